/*
 * Shows a pane's workers on two detail pages built on CFileTavoPage, each a list with one row per
 * worker id, kept current from the worker table's notices. The base class registers a receiver
 * with the table, finds or makes rows, draws each worker's light, sorts the list by a clicked
 * column and handles focus and context-menu events. CFileTavoMain fills status, bytes, speed and
 * error columns. CFileTavoLog shows only the status and, beside it, the session log of the
 * selected worker, replayed whenever the selection changes and extended one line per log notice.
 */
#include "monitor/filetavo.h"

#include "core/reqmonitor.h"
#include "core/strconv.h"
#include "monitor/listbitmap.h"
#include "res/ids.h"
#include "shell/kivrelapp.h"
#include "shell/wndutil.h"

#include <QContextMenuEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QImage>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTreeWidget>
#include <algorithm>

namespace {

enum class WorkerLight { kIdle, kRunning, kFailed };

// The pictures of a worker: running (bitmap 6), not running (7), and
// running while its last request failed: bitmap 6 turned red, so that a
// failed worker never looks as well as a working one. White is clear.
QIcon WorkerIcon(WorkerLight light)
{
    // The three icons are made on first use and kept; a null pixmap leaves the icon null, and the
    // next call tries again.
    static QIcon icons[3];
    QIcon& icon = icons[static_cast<int>(light)];
    if (icon.isNull()) {
        QPixmap pixmap =
            ListBitmap(light == WorkerLight::kIdle ? IDB_WORKER_IDLE : IDB_WORKER_RUNNING);
        if (light == WorkerLight::kFailed && !pixmap.isNull()) {
            QImage image = pixmap.toImage().convertToFormat(QImage::Format_ARGB32);
            for (int y = 0; y < image.height(); ++y) {
                auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
                for (int x = 0; x < image.width(); ++x) {
                    const QRgb c = line[x];
                    // Swapping red and green turns green pixels red and leaves white, grey and
                    // blue ones as they were.
                    line[x] = qRgba(qGreen(c), qRed(c), qBlue(c), qAlpha(c));
                }
            }
            pixmap = QPixmap::fromImage(image);
        }
        if (!pixmap.isNull()) {
            icon = QIcon(pixmap);
        }
    }
    return icon;
}

} // namespace

void CFileTavoPage::CTavoInfoNtf::notify(unsigned int id, KV_TAVO_NTF_TYPE type)
{
    // The destructor nulls page first, so a late notice does nothing.
    if (page != nullptr) {
        page->OnTavoNtf(id, type);
    }
}

CFileTavoPage::CFileTavoPage(const CPaneLink& link, int id, const QString& title, QWidget* parent)
    : QWidget(parent), link(link)
{
    setObjectName(QString::number(id));
    setWindowTitle(title);
    list = new QTreeWidget(this);
    list->setObjectName(QString::number(IDC_WORKERS));
    list->setRootIsDecorated(false);
    list->setUniformRowHeights(true);
    list->setSelectionMode(QAbstractItemView::SingleSelection);
    list->setSelectionBehavior(QAbstractItemView::SelectRows);
    list->setAllColumnsShowFocus(true);
    list->setIconSize(QSize(10, 10));
    // Qt's own sorting is off: OnHeaderClicked sorts by hand, with the program's text comparison.
    list->setSortingEnabled(false);
    list->header()->setSectionsClickable(true);
    list->setContextMenuPolicy(Qt::DefaultContextMenu);
    connect(list->header(), &QHeaderView::sectionClicked, this,
            [this](int column) { OnHeaderClicked(column); });
    // Focus arrives at the list and context-menu events at its viewport, so both are watched.
    list->installEventFilter(this);
    list->viewport()->installEventFilter(this);
}

CFileTavoPage::~CFileTavoPage()
{
    receiver.page = nullptr;
    if (registered && link.Alive()) {
        link.tavo->unreg(&receiver);
    }
}

void CFileTavoPage::Register()
{
    // Each derived constructor calls this after setting its columns; the flag keeps a second call
    // from registering twice.
    SetChildFont(this, CKivrelApp::Instance()->GetFont(0));
    if (link.tavo != nullptr && !registered) {
        registered = link.tavo->reg(&receiver);
    }
}

QTreeWidgetItem* CFileTavoPage::FindRow(unsigned int id) const
{
    // A linear scan over the rows; an unknown id gives null.
    for (int i = 0; i < list->topLevelItemCount(); ++i) {
        if (list->topLevelItem(i)->data(0, IdRole).toUInt() == id) {
            return list->topLevelItem(i);
        }
    }
    return nullptr;
}

unsigned int CFileTavoPage::SelectedId() const
{
    const QList<QTreeWidgetItem*> selected = list->selectedItems();
    // 0 when nothing is selected.
    return selected.isEmpty() ? 0 : selected.front()->data(0, IdRole).toUInt();
}

QTreeWidgetItem* CFileTavoPage::RowOf(unsigned int id)
{
    QTreeWidgetItem* item = FindRow(id);
    if (item == nullptr) {
        item = new QTreeWidgetItem;
        item->setData(0, IdRole, id);
        list->addTopLevelItem(item);
    }
    return item;
}

void CFileTavoPage::SetRunning(QTreeWidgetItem* item, const KV_TavoInfo& info)
{
    // A worker reports the end of a request that failed with the status
    // "Error" (and the reason as detail); its connection may well stay
    // open, which alone would light it green beside that word.
    const bool failed = info.status_text.compare(KV_String("Error")) == 0;
    // A worker that is not running is always idle, whatever its status; a running worker is red
    // only with the exact status "Error".
    item->setIcon(0, WorkerIcon(!info.sess_ctrl.running() ? WorkerLight::kIdle
                                : failed                  ? WorkerLight::kFailed
                                                          : WorkerLight::kRunning));
}

void CFileTavoPage::OnHeaderClicked(int column)
{
    if (column == sort_column) {
        // Clicking the sorted column again flips the direction; another column keeps the current
        // direction.
        sort_flag = !sort_flag;
    } else {
        sort_column = column;
    }
    if (list->topLevelItemCount() < 2) {
        // With fewer than two rows only the sort state changes.
        return;
    }
    const unsigned int selected = SelectedId();
    QList<QTreeWidgetItem*> rows;
    {
        // The list's signals stay blocked while all rows are taken out and put back, so the
        // protocol page does not reload its log for each change of selection. The selected worker
        // is found again by its id afterwards.
        const QSignalBlocker block(list);
        while (list->topLevelItemCount() > 0) {
            rows.append(list->takeTopLevelItem(0));
        }
        // stable_sort keeps rows with equal texts in their former order, so ties keep the order of
        // the previous sort.
        std::stable_sort(rows.begin(), rows.end(), [&](QTreeWidgetItem* a, QTreeWidgetItem* b) {
            return kvmon::CompareTexts(a->text(column), b->text(column), sort_flag) < 0;
        });
        list->addTopLevelItems(rows);
        if (QTreeWidgetItem* item = FindRow(selected)) {
            list->setCurrentItem(item);
        }
    }
}

bool CFileTavoPage::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == list && event->type() == QEvent::FocusIn) {
        if (list->currentItem() == nullptr && list->topLevelItemCount() > 0) {
            list->setCurrentItem(list->topLevelItem(0));
        }
        link.ClearActiveNode();
    } else if (watched == list->viewport() && event->type() == QEvent::ContextMenu) {
        link.OpenConnPopup(static_cast<QContextMenuEvent*>(event)->globalPos());
        // The event is consumed, so the list shows no menu of its own.
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

// ---------------------------------------------------------------- Overview

CFileTavoMain::CFileTavoMain(const CPaneLink& link, QWidget* parent)
    : CFileTavoPage(link, IDD_TAVO_OVERVIEW, "Overview", parent)
{
    list->setHeaderLabels({"Status", "Trans.", "Speed", "Error"});
    const int widths[] = {200, 60, 60, 200};
    for (int i = 0; i < 4; ++i) {
        list->setColumnWidth(i, widths[i]);
    }
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(list);
    // Registered last, so the first notice finds the columns in place.
    Register();
}

void CFileTavoMain::OnTavoNtf(unsigned int id, KV_TAVO_NTF_TYPE type)
{
    if (type == KV_TAVO_NTF_TYPE_REMOVED) {
        delete FindRow(id);
        return;
    }
    if (type != KV_TAVO_NTF_TYPE_CHANGED || link.tavo == nullptr) {
        return;
    }
    const KV_TavoInfo* info = link.tavo->at(id);
    if (info == nullptr) {
        return;
    }
    QTreeWidgetItem* item = RowOf(id);
    SetRunning(item, *info);
    const kvmon::TavoAmount amount = kvmon::TavoTransferred(info->sess_data);
    item->setText(0, ToQ(info->status_text));
    item->setText(1, QString::number(amount.bytes));
    item->setText(2,
                  amount.speed > 0.0001 ? FormatByteAmount(amount.speed, true, true) : QString());
    item->setText(3, ToQ(info->detail_text));
}

// ---------------------------------------------------------------- Protocol

CFileTavoLog::CFileTavoLog(const CPaneLink& link, QWidget* parent)
    : CFileTavoPage(link, IDD_TAVO_PROTOCOL, "Protocol", parent)
{
    list->setHeaderLabels({"Status"});
    list->setColumnWidth(0, 300);
    // The list keeps its width; the log takes the rest.
    list->setFixedWidth(180);
    // A plain-text view lays out only the lines it adds: a rich-text view
    // laid out its whole document again for every line, and the protocol
    // of a thousand small uploads held a browse window's event loop seconds
    // behind the engine (a server's lines are plain text either way).
    log = new QPlainTextEdit(this);
    log->setObjectName(QString::number(IDC_PROTOCOL_LOG));
    log->setReadOnly(true);
    log->setLineWrapMode(QPlainTextEdit::NoWrap);
    // The document keeps at most kMaxLines blocks and drops the oldest first.
    log->document()->setMaximumBlockCount(kMaxLines);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(list);
    layout->addWidget(log, 1);
    connect(list, &QTreeWidget::itemSelectionChanged, this, [this] { ReloadLog(); });
    Register();
}

QTextCharFormat CFileTavoLog::FormatOf(KV_SESS_LOG kind, bool err) const
{
    QTextCharFormat format;
    const bool line = kind == KV_SESS_LOG_SENT || kind == KV_SESS_LOG_RECV;
    // Sent and received lines are upright; every other kind is italic.
    format.setFontItalic(!line);
    // An error is red whatever its kind.
    if (err) {
        format.setForeground(QColor(255, 0, 0));
    } else if (kind == KV_SESS_LOG_SENT) {
        format.setForeground(palette().color(QPalette::Disabled, QPalette::Text));
    } else if (kind == KV_SESS_LOG_RECV) {
        format.setForeground(palette().color(QPalette::Text));
    } else {
        format.setForeground(QColor(0, 0, 128));
    }
    return format;
}

void CFileTavoLog::AppendLine(const KV_SessLogInfo& line)
{
    const char* prefix = line.kind() == KV_SESS_LOG_SENT   ? "<<< "
                         : line.kind() == KV_SESS_LOG_RECV ? ">>> "
                                                           : "";
    QTextCursor cursor(log->document());
    cursor.movePosition(QTextCursor::End);
    // One line per block, so that the document's block limit drops the
    // oldest line.
    if (!log->document()->isEmpty()) {
        // No block is inserted before the first line, so the document does not begin with an empty
        // line.
        cursor.insertBlock();
    }
    cursor.insertText(QString::fromLatin1(prefix) + ToQ(line.text()),
                      FormatOf(line.kind(), line.err()));
    QScrollBar* bar = log->verticalScrollBar();
    // Each appended line scrolls the view to the end.
    bar->setValue(bar->maximum());
}

void CFileTavoLog::ReloadLog()
{
    // Painting stays off while the whole log is replayed.
    log->setUpdatesEnabled(false);
    log->clear();
    // When at() gives null, for example with nothing selected, the log stays empty.
    const KV_TavoInfo* info = link.tavo != nullptr ? link.tavo->at(SelectedId()) : nullptr;
    if (info != nullptr) {
        for (const KV_SessLogInfo& line : info->list_log()) {
            AppendLine(line);
        }
    }
    log->setUpdatesEnabled(true);
}

void CFileTavoLog::OnTavoNtf(unsigned int id, KV_TAVO_NTF_TYPE type)
{
    const KV_TavoInfo* info = link.tavo != nullptr ? link.tavo->at(id) : nullptr;
    switch (type) {
    case KV_TAVO_NTF_TYPE_REMOVED:
        delete FindRow(id);
        break;
    case KV_TAVO_NTF_TYPE_CHANGED:
        if (info != nullptr) {
            QTreeWidgetItem* item = RowOf(id);
            SetRunning(item, *info);
            item->setText(0, ToQ(info->status_text));
        }
        break;
    case KV_TAVO_NTF_TYPE_LOG:
        // Only the newest line of the selected worker is added. A log notice for any other worker
        // leaves the view alone, since ReloadLog replays the whole log when that worker is
        // selected.
        if (info != nullptr && id == SelectedId() && !info->list_log().empty()) {
            AppendLine(info->list_log().at(info->list_log().size() - 1));
        }
        break;
    default:
        break;
    }
    // After any notice, a list with rows but no selection selects row 0, and itemSelectionChanged
    // then reloads the log for it.
    if (list->topLevelItemCount() > 0 && list->selectedItems().isEmpty()) {
        list->setCurrentItem(list->topLevelItem(0));
    }
}
