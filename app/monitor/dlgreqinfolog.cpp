/*
 * Builds and runs the request information window. ShowRequest makes the single window on first
 * use, clears it, records the request id, tells the transfer log which request is shown and queues
 * an information task. The engine's request-log notices then come back through
 * CMainFrm::AddToRequestLog, which hands Fill only those for the shown id. Fill applies a notice's
 * change bits to the header fields and the log list, and calls FitTexts to grow the window to the
 * texts. Closing saves the placement, drops the static instance at once and schedules the
 * deletion.
 */
#include "monitor/dlgreqinfolog.h"

#include "core/reqmonitor.h"
#include "core/settings.h"
#include "core/strconv.h"
#include "core/timetext.h"
#include "requests/kv_filereqtasks.h"
#include "requests/kv_reqmsg.h"
#include "res/ids.h"
#include "res/resources.h"
#include "root/kv_filemanpool.h"
#include "shell/kivrelapp.h"
#include "shell/mainfrm.h"
#include "shell/wndutil.h"
#include "transfers/kv_filereqtaskstrans.h"
#include "transfers/kv_translogtrans.h"

#include <QFontMetrics>
#include <QGridLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QSettings>
#include <QShowEvent>
#include <QStyle>
#include <QTextCursor>
#include <QTextEdit>
#include <QTreeWidget>
#include <algorithm>
#include <cmath>

namespace {

QTextEdit* ReadOnlyField(int id, bool multi_line, QWidget* parent)
{
    auto* edit = new QTextEdit(parent);
    // Each field is named by its control id in decimal.
    edit->setObjectName(QString::number(id));
    edit->setReadOnly(true);
    edit->setAcceptRichText(false);
    edit->setLineWrapMode(multi_line ? QTextEdit::WidgetWidth : QTextEdit::NoWrap);
    if (!multi_line) {
        edit->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        edit->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        // A one-line field has no wrapping and no scroll bars, so it is one text line plus 8
        // pixels high.
        edit->setFixedHeight(edit->fontMetrics().height() + 8);
    }
    return edit;
}

void Append(QTextEdit* edit, const QString& text, const QTextCharFormat& format)
{
    // A cursor of its own on the document appends at the end with the given format, without moving
    // the field's visible cursor.
    QTextCursor cursor(edit->document());
    cursor.movePosition(QTextCursor::End);
    cursor.insertText(text, format);
}

KV_FileManPool* Pool()
{
    CKivrelApp* app = CKivrelApp::Instance();
    // Null while no application object exists; every caller then skips its engine call.
    return app != nullptr ? app->GetPool() : nullptr;
}

// The log window shows request `id` now (0: none). A finished request that
// waited while its log was shown goes now.
void ShowLogOf(uint32_t id)
{
    KV_TransLogTrans::set_id_log(id);
    if (KV_FileManPool* pool = Pool()) {
        pool->man_trans().man_info().rm_ended(&pool->man_trans());
    }
}

} // namespace

CDlgReqInfoLog* CDlgReqInfoLog::instance = nullptr;

CDlgReqInfoLog::CDlgReqInfoLog(QWidget* parent) : CKVDialog(IDD_REQ_INFO, parent)
{
    setWindowTitle("Request info");
    setWindowIcon(kvres::LoadIcon(IDR_MAIN));
    setSizeGripEnabled(true);
    setModal(false);
    CKivrelApp::SetHelpTopic(this, "html\\reqinfownd.htm");

    type = ReadOnlyField(IDC_REQ_TYPE, false, this);
    status = ReadOnlyField(IDC_REQ_STATUS, false, this);
    start = ReadOnlyField(IDC_REQ_START, false, this);
    last_err = ReadOnlyField(IDC_REQ_LAST_ERROR, false, this);
    descr = ReadOnlyField(IDC_REQ_DESCR, true, this);
    // Three lines plus 10 pixels is the description's least height; FitTexts uses the same floor
    // and only grows it from there.
    descr->setFixedHeight(descr->fontMetrics().height() * 3 + 10);
    auto* browse = new QPushButton("&Browse", this);
    browse->setObjectName(QString::number(IDC_REQ_BROWSE));
    // Not auto-default, so these buttons do not take Enter when they have focus.
    browse->setAutoDefault(false);
    auto* params = new QPushButton("&Parameters", this);
    params->setObjectName(QString::number(IDC_REQ_PARAMS));
    params->setAutoDefault(false);
    list = new QTreeWidget(this);
    list->setObjectName(QString::number(IDC_REQ_LOG));
    list->setRootIsDecorated(false);
    list->setUniformRowHeights(true);
    list->setSelectionBehavior(QAbstractItemView::SelectRows);
    list->setAllColumnsShowFocus(true);
    list->setHeaderLabels({"Time", "Type", "Status", "File"});
    int widths[] = {120, 60, 150, 500};
    // A log line's time is never cut.
    const QFontMetrics metrics(list->font());
    const int margin =
        2 * list->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, list) + 8;
    // Example: if the widest display time measures 130 pixels and the focus frame margin is 1, the
    // column is max(120, 130 + 2 + 8) = 140 wide.
    widths[0] = std::max(widths[0], DisplayTimeWidth([&](const QString& text) {
                                        return metrics.horizontalAdvance(text);
                                    }) + margin);
    for (int i = 0; i < 4; ++i) {
        list->setColumnWidth(i, widths[i]);
    }
    // The text fields and the list on the tool-tip background.
    for (QWidget* w : {static_cast<QWidget*>(type), static_cast<QWidget*>(status),
                       static_cast<QWidget*>(start), static_cast<QWidget*>(last_err),
                       static_cast<QWidget*>(descr), static_cast<QWidget*>(list)}) {
        QPalette pal = w->palette();
        pal.setColor(QPalette::Base, pal.color(QPalette::ToolTipBase));
        w->setPalette(pal);
    }

    auto* grid = new QGridLayout(this);
    grid->addWidget(new QLabel("Type:", this), 0, 0);
    grid->addWidget(type, 0, 1);
    grid->addWidget(new QLabel("Status:", this), 0, 2);
    grid->addWidget(status, 0, 3);
    grid->addWidget(new QLabel("Start time:", this), 1, 0);
    grid->addWidget(start, 1, 1);
    // An error names a file and the system's reason: it takes a row of its
    // own, as wide as the window.
    grid->addWidget(new QLabel("Last error:", this), 2, 0);
    grid->addWidget(last_err, 2, 1, 1, 3);
    grid->addWidget(descr, 3, 0, 1, 4);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(browse);
    buttons->addWidget(params);
    grid->addLayout(buttons, 4, 0, 1, 4);
    grid->addWidget(list, 5, 0, 1, 4);
    grid->setRowStretch(5, 1);
    // Columns 1 and 3 stretch alike, so the short fields in them share any spare width equally;
    // FitTexts relies on this when it doubles their shortfall.
    grid->setColumnStretch(1, 1);
    grid->setColumnStretch(3, 1);
    resize(560, 380);

    // Green marks the description's first line, blue the rest of it, and red the last error (see
    // Fill).
    fmt_red.setFontWeight(QFont::Bold);
    fmt_red.setForeground(QColor(255, 0, 0));
    fmt_green.setFontWeight(QFont::Bold);
    fmt_green.setForeground(QColor(55, 157, 31));
    fmt_blue.setForeground(QColor(0, 0, 0xA0));

    connect(browse, &QPushButton::clicked, this, [this] { AddBrowseTask(); });
    connect(params, &QPushButton::clicked, this, [this] { AddParamsTask(); });
}

CDlgReqInfoLog::~CDlgReqInfoLog()
{
    // A window deleted without going through OnCancel still clears the static pointer and stops
    // the log.
    if (instance == this) {
        instance = nullptr;
        ShowLogOf(0);
    }
}

void CDlgReqInfoLog::OnInitDialog()
{
    CKVDialog::OnInitDialog();
    // The size it opens with is the smallest it may take.
    min_size = size();
    setMinimumSize(min_size);
    QSettings settings(SettingsEnv().user_conf, QSettings::IniFormat);
    // The placement is loaded after the minimum is set, so a saved size smaller than the opening
    // size is held to that minimum.
    LoadWndPlacement(settings, "LayoutWndReqInfo", this);
}

void CDlgReqInfoLog::OnOK()
{
    // Enter closes the window the same way as Escape, so the placement is saved either way.
    OnCancel();
}

void CDlgReqInfoLog::OnCancel()
{
    QSettings settings(SettingsEnv().user_conf, QSettings::IniFormat);
    SaveWndPlacement(settings, "LayoutWndReqInfo", this);
    // Gone at once for everyone: the next ShowRequest makes a new window
    // while this one waits for its deletion.
    if (instance == this) {
        instance = nullptr;
        // Nothing shows a log any more: the transfer logs stop sending.
        ShowLogOf(0);
    }
    CKVDialog::OnCancel();
    // deleteLater rather than delete, because the window is still inside its own event handling
    // here.
    deleteLater();
}

void CDlgReqInfoLog::ShowRequest(uint32_t id)
{
    // Only one window exists; a later call reuses it for the new id.
    if (instance == nullptr) {
        instance = new CDlgReqInfoLog(nullptr);
    }
    // The window is cleared before the new id is set, so no row of the previous request stays;
    // notices still arriving for that request fail AddToRequestLog's id check.
    instance->Clear();
    instance->show();
    instance->raise();
    instance->activateWindow();
    // The id is set before the information task is queued, so the notices that task brings back
    // already match RequestId.
    instance->req_id = id;
    ShowLogOf(id);
    if (KV_FileManPool* pool = Pool()) {
        pool->man_trans().add_task(
            KV_FileReqTaskInfo(id, pool->informer(),
                               KV_FileReqTaskInfo::INFO_SNAPSHOT | KV_FileReqTaskInfo::INFO_LOG));
    }
}

void CDlgReqInfoLog::CloseIf(uint32_t id, bool same)
{
    // Example: CloseIf(7, true) closes a window showing request 7; CloseIf(7, false) closes it
    // when it shows any other request.
    if (instance != nullptr && (instance->req_id == id) == same) {
        instance->reject();
    }
}

void CDlgReqInfoLog::Clear()
{
    list->clear();
    for (QTextEdit* edit : {type, status, start, last_err, descr}) {
        edit->clear();
    }
}

void CDlgReqInfoLog::FitTexts()
{
    // The one-line fields scroll no further than their width, so the window
    // grows until each shows its text whole (the short ones share the
    // window's width with another column, the last error has the whole
    // width), and the description takes the lines it holds, up to eight;
    // the screen is the limit, and nothing shrinks.
    const auto missing = [](const QTextEdit* f) {
        // The pixels by which a field's text is wider than its visible area; negative when it
        // fits.
        return static_cast<int>(std::ceil(f->document()->size().width())) - f->viewport()->width();
    };
    int wider = missing(last_err);
    for (const QTextEdit* f : {type, status, start}) {
        // Doubled because each short field gets only half of any extra window width. Example: a
        // status that needs 30 more pixels asks the window for 60.
        wider = std::max(wider, 2 * missing(f));
    }
    const int line = descr->fontMetrics().lineSpacing();
    const int frame = descr->height() - descr->viewport()->height();
    const int lines_height = static_cast<int>(std::ceil(descr->document()->size().height()));
    const int descr_height =
        std::clamp(lines_height + frame, descr->fontMetrics().height() * 3 + 10, line * 8 + frame);
    const int taller = descr_height - descr->height();
    // A smaller computed height is ignored, so the description never shrinks here.
    if (taller > 0) {
        descr->setFixedHeight(descr_height);
    }
    if (wider <= 0 && taller <= 0) {
        return;
    }
    // Only growth is added: a negative wider or taller counts as 0.
    QSize want = size() + QSize(std::max(wider, 0), std::max(taller, 0));
    if (const QScreen* screen = this->screen()) {
        want = want.boundedTo(screen->availableSize());
    }
    // expandedTo restores the current size wherever the screen bound is smaller, so the window
    // never shrinks.
    ResizeWnd(this, want.expandedTo(size()));
}

void CDlgReqInfoLog::AddBrowseTask()
{
    if (KV_FileManPool* pool = Pool()) {
        // Both buttons act on the request the window shows at the moment of the click.
        pool->man_trans().add_task(KV_FileReqTaskBrowse(req_id));
    }
}

void CDlgReqInfoLog::AddParamsTask()
{
    if (KV_FileManPool* pool = Pool()) {
        pool->man_trans().add_task(KV_FileReqTaskPropReq(req_id, 0));
    }
}

void CDlgReqInfoLog::Fill(const KV_MsgReqLog& msg)
{
    const KV_FileReqLog& log = msg.log;
    const KV_FileReqInfo& info = log.info;
    // A restart drops every row before this notice's elements come in.
    if ((log.chg & kFillRestart) != 0) {
        list->clear();
    }
    if ((log.chg & kFillHeader) != 0) {
        type->setPlainText(ToQ(info.operation()));
        start->setPlainText(DisplayTime(info.tm_start()));
        descr->clear();
        const QString text = ToQ(info.descr());
        // Example: "Upload\r\na.txt" gives "Upload" in green and "a.txt" plus a newline in blue. A
        // break at position 0 gives no green part, and with no break the whole text is blue.
        const int br = text.indexOf("\r\n");
        if (br >= 0) {
            if (br > 0) {
                Append(descr, text.left(br), fmt_green);
            }
            Append(descr, text.mid(br + 2) + "\n", fmt_blue);
        } else {
            Append(descr, text + "\n", fmt_blue);
        }
    }
    if ((log.chg & kFillStatus) != 0) {
        status->setPlainText(ToQ(info.status_str()));
    }
    if ((log.chg & kFillLastErr) != 0) {
        last_err->clear();
        Append(last_err, ToQ(info.last_err()), fmt_red);
    }
    if ((log.chg & (kFillHeader | kFillStatus | kFillLastErr)) != 0) {
        // Only header, status and error changes alter the field texts, so only they refit the
        // window.
        FitTexts();
    }
    if ((log.chg & kFillElems) == 0) {
        return;
    }
    QScrollBar* bar = list->verticalScrollBar();
    // Following new rows only when the user looks at the last ones.
    const bool at_bottom = bar->value() >= bar->maximum() - 1;
    list->setUpdatesEnabled(false);
    const int rows_shown = list->topLevelItemCount();
    const int in_notice = static_cast<int>(log.list_elems().size());
    for (const KV_FileReqLogElem* elem : log.list_elems()) {
        // Each element's row comes from the rows already shown and the number of elements in this
        // notice; a negative row skips the element, and a row past the end adds empty rows up to
        // it.
        const int row = kvmon::LogElemRow(*elem, rows_shown, in_notice);
        if (row < 0) {
            continue;
        }
        while (list->topLevelItemCount() <= row) {
            list->addTopLevelItem(new QTreeWidgetItem);
        }
        QTreeWidgetItem* item = list->topLevelItem(row);
        const kvmon::LogCells cells = kvmon::LogElemCells(*elem);
        item->setText(0, DisplayTime(elem->time));
        item->setText(1, cells.type);
        item->setText(2, ToQ(elem->note));
        item->setText(3, ToQ(elem->text));
        // Column 0 always takes the black code; the other three come from the element.
        const int codes[4] = {kvmon::kClrBlack, cells.type_clr, cells.status_clr, cells.file_clr};
        uint32_t packed = 0;
        for (int c = 0; c < 4; ++c) {
            // Each code keeps its low 4 bits. Example: codes b, 2, 5 and 3 pack to b | 0x20 |
            // 0x500 | 0x3000.
            packed |= static_cast<uint32_t>(codes[c] & 0xF) << (4 * c);
            const int64_t rgb = kvmon::LogColourRgb(codes[c]);
            if (rgb >= 0) {
                item->setForeground(c, QColor(static_cast<QRgb>(rgb)));
            } else {
                // A negative colour clears the cell's foreground, so a reused row does not keep an
                // earlier colour.
                item->setData(c, Qt::ForegroundRole, QVariant());
            }
        }
        item->setData(0, ColourRole, packed);
    }
    list->setUpdatesEnabled(true);
    // A list too short to scroll has maximum 0 and value 0, so it counts as at the bottom and
    // keeps following new rows.
    if (at_bottom) {
        list->scrollToBottom();
    }
}

// The control window takes every request-log notice from the engine root's
// informer; it hands them on from here, as shell/ ranks below this window.
void CMainFrm::AddToRequestLog(const KV_Msg& msg)
{
    CDlgReqInfoLog* dlg = CDlgReqInfoLog::Instance();
    // The cast only names the notice; its fields are read only after the type check below passes.
    const auto& log = static_cast<const KV_MsgReqLog&>(msg);
    // A notice still on its way for the request shown before must not mix
    // into the window.
    if (msg.type() == KV_MSG_REQ_LOG && dlg != nullptr && dlg->RequestId() == log.req_id) {
        dlg->Fill(log);
    }
}
