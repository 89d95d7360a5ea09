/*
 * Shows the transfer manager's requests as a single-selection, four-column list over a
 * CTransListModel, which looks each row's request up by id in the pool's request-info table. The
 * constructor registers a receiver with that table; notices pass through CReqInfoTransNtf to
 * OnReqNtf and on to the model. The destructor unregisters only while the application still holds
 * the same pool. Mouse, key and menu actions work on the selected row's id and become tasks added
 * to the transfer manager. The removing record and the sorting flag carry the selection through
 * row removal and sorting. Column 0's width follows the viewport until the user drags a header
 * section.
 */
#include "monitor/translistview.h"

#include "core/reqmonitor.h"
#include "core/settings.h"
#include "core/timetext.h"
#include "dialogs/dlgappinfo.h"
#include "menus/commands.h"
#include "menus/menufind.h"
#include "menus/newmenu.h"
#include "monitor/dlgreqinfolog.h"
#include "monitor/tlmenu.h"
#include "requests/kv_filereq.h"
#include "requests/kv_filereqtasks.h"
#include "res/ids.h"
#include "res/resources.h"
#include "root/kv_filemanpool.h"
#include "shell/kivrelapp.h"
#include "shell/mainfrm.h"
#include "transfers/kv_filereqtaskstrans.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QHeaderView>
#include <QKeyEvent>
#include <QProxyStyle>
#include <algorithm>
#include <utility>

namespace {

// Factory given to classCTransListView below, so the pane can be built from its runtime class with
// no parent.
QWidget* MakeTransListView()
{
    return new CTransListView;
}

// The list's tips come up after half a second, sooner than the style's
// usual delay: a request's tip is what a user hovering over it looks for.
class CTipDelayStyle : public QProxyStyle
{
public:
    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* ret) const override
    {
        // Every other hint goes to the base style unchanged.
        if (hint == QStyle::SH_ToolTip_WakeUpDelay) {
            return CTransListView::kTipDelayMs;
        }
        return QProxyStyle::styleHint(hint, option, widget, ret);
    }
};

} // namespace

// Runtime class record naming the view, its factory and classCView as base; CMainFrm::AnyListed
// finds the pane through it.
const CRuntimeClass classCTransListView("CTransListView", &MakeTransListView, &classCView);

// The destructor sets view to null first, so a notice that arrives after that point is dropped
// here.
void CTransListView::CReqInfoTransNtf::notify(unsigned int id, KV_REQ_NTF kind)
{
    if (view != nullptr) {
        view->OnReqNtf(id, kind);
    }
}

CTransListView::CTransListView(QWidget* parent) : QTreeView(parent)
{
    setObjectName("translist");
    CKivrelApp::SetHelpTopic(this, "html\\ctrlwnd.htm#requests");
    setRootIsDecorated(false);
    setUniformRowHeights(true);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setAllColumnsShowFocus(true);
    setSortingEnabled(false);
    setFont(CKivrelApp::Instance()->GetFont(0));
    // Each row's icon area is PictureWidth() wide, room for the traffic light and the request icon
    // side by side.
    setIconSize(QSize(PictureWidth(), CTransListModel::kPictureHeight));
    // The pool is kept so the destructor can tell whether the application still holds this same
    // one.
    pool = CKivrelApp::Instance()->GetPool();
    // Rows hold only ids; the model resolves each id through this lambda every time it reads one,
    // and with no pool every lookup gives null.
    rows = new CTransListModel(
        [this](unsigned int id) {
            KV_FileReqInfoMan* man = InfoMan();
            return man != nullptr ? man->at(id) : nullptr;
        },
        this);
    setModel(rows);
    // Connected after setModel, so this runs after the view's own handling of the removal and can
    // read what rowsAboutToBeRemoved recorded.
    connect(rows, &QAbstractItemModel::rowsRemoved, this, [this] { OnRowsRemoved(); });
    // The widths were chosen for a narrower font than the desktop's: the
    // status and start-time columns grow to the longest text they show, so
    // "Completed" or a full start time is never cut.
    int widths[] = {300, 60, 50, 90};
    const QFontMetrics metrics(font());
    // Slack per cell is the focus frame's margin on both sides plus 8 pixels; a 1-pixel frame
    // margin gives 10.
    const int margin = 2 * style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, this) + 8;
    // Every status text from queued to cancelled is measured; the status column takes the widest
    // plus the margin, but no less than 60.
    for (uint32_t stat = KV_REQ_STAT_QUEUED; stat <= KV_REQ_STAT_CANCELLED; ++stat) {
        KV_REQ_TL light = KV_REQ_TL_NONE;
        const QString text = QString::fromUtf8(
            KV_FileReq::status_str(static_cast<KV_REQ_STAT>(stat), &light, nullptr));
        widths[1] = std::max(widths[1], metrics.horizontalAdvance(text) + margin);
    }
    // The start-time column grows to DisplayTimeWidth, measured with this font, plus the margin,
    // when that is above 90.
    widths[3] = std::max(widths[3], DisplayTimeWidth([&](const QString& text) {
                                        return metrics.horizontalAdvance(text);
                                    }) + margin);
    // FitRequestColumn lets column 0 shrink below this width and grow back to it, but no further
    // unless its least width is larger.
    request_width = widths[0];
    // fitting marks widths set by code, so the sectionResized handler does not take them for the
    // user's.
    fitting = true;
    for (int i = 0; i < 4; ++i) {
        setColumnWidth(i, widths[i]);
    }
    fitting = false;
    connect(header(), &QHeaderView::sectionResized, this, [this] {
        // Only a resize while a mouse button is down over the header turns auto width off; nothing
        // in this file turns it back on.
        if (!fitting && QApplication::mouseButtons() != Qt::NoButton && header()->underMouse()) {
            auto_width = false;
        }
    });
    // The application asks the style of the widget under the mouse, the
    // viewport, when to wake the tip.
    auto* tip_style = new CTipDelayStyle;
    // Parented to the view so the style is deleted with it; setStyle does not take ownership.
    tip_style->setParent(this);
    viewport()->setStyle(tip_style);
    header()->setSectionsClickable(true);
    // The last column keeps its own width, so FitRequestColumn's sum over the four widths holds.
    header()->setStretchLastSection(false);
    connect(header(), &QHeaderView::sectionClicked, this,
            [this](int column) { OnHeaderClicked(column); });
    // While SortRows runs, the model reorders rows and the selection moves with them; those
    // changes skip OnSelectionChanged, so sorting does not close the information window.
    connect(selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
        if (!sorting) {
            OnSelectionChanged();
        }
    });

    tl_menu = new CTlMenu(this);
    tl_menu->setObjectName("tl_menu");
    // The traffic-light menu sends the three lamp commands that RegisterCommands handles.
    tl_menu->Create(this, ID_LAMP_RED, ID_LAMP_YELLOW, ID_LAMP_GREEN);
    RegisterCommands();

    // Registered last, once the model exists, because notices go straight to rows; registered
    // tells the destructor whether to unregister.
    if (KV_FileReqInfoMan* man = InfoMan()) {
        registered = man->reg(&receiver);
    }
}

CTransListView::~CTransListView()
{
    receiver.view = nullptr;
    // When the application's pool has changed, the table registered with is left alone.
    if (registered && CKivrelApp::Instance()->GetPool() == pool) {
        if (KV_FileReqInfoMan* man = InfoMan()) {
            man->unreg(&receiver);
        }
    }
}

KV_FileReqInfoMan* CTransListView::InfoMan() const
{
    return pool != nullptr ? &pool->man_trans().man_info() : nullptr;
}

unsigned int CTransListView::IdOf(const QModelIndex& index)
{
    // The id is stored under IdRole in column 0, so any cell of a row yields it; an invalid index
    // gives 0, the no-request id.
    return index.isValid() ? index.siblingAtColumn(0).data(IdRole).toUInt() : 0;
}

const KV_FileReqInfo* CTransListView::InfoOf(const QModelIndex& index) const
{
    KV_FileReqInfoMan* man = InfoMan();
    return man != nullptr && index.isValid() ? man->at(IdOf(index)) : nullptr;
}

QModelIndex CTransListView::FindRow(unsigned int id) const
{
    const int row = rows->RowOf(id);
    return row >= 0 ? rows->index(row, 0) : QModelIndex();
}

unsigned int CTransListView::SelectedId() const
{
    const QModelIndexList selected = selectionModel()->selectedIndexes();
    // Selection is single and by rows, and selectedIndexes lists one index per column, so the
    // first index belongs to the one selected row.
    return selected.isEmpty() ? 0 : IdOf(selected.front());
}

bool CTransListView::AnyListed(int what) const
{
    for (int i = 0; i < rows->rowCount(); ++i) {
        const KV_FileReqInfo* info = InfoOf(rows->index(i, 0));
        if (info != nullptr && kvmon::ReqMatches(what, *info)) {
            return true;
        }
    }
    return false;
}

void CTransListView::AcknowledgeSelected()
{
    const unsigned int id = SelectedId();
    if (id != 0 && InfoMan() != nullptr) {
        InfoMan()->add_stop(id);
    }
}

int CTransListView::PictureWidth()
{
    return CTransListModel::kLightWidth + CTransListModel::kIconWidth;
}

bool CTransListView::IsBlinkLit() const
{
    // The view's own window is tried first; when the list sits in another window, the
    // application's main frame supplies the blink phase.
    auto* frm = qobject_cast<const CMainFrm*>(window());
    if (frm == nullptr) {
        frm = CKivrelApp::Instance()->GetMainFrm();
    }
    return frm != nullptr && frm->IsBlinkLit();
}

// ---------------------------------------------------------------- notices

void CTransListView::OnReqNtf(unsigned int id, KV_REQ_NTF kind)
{
    if (InfoMan() == nullptr) {
        return;
    }
    bool blink_lit = false;
    // Flash notices carry the blink phase, so the row's overlay is drawn lit or dark in step with
    // the window.
    if (kind == KV_REQ_NTF_FLASH || kind == KV_REQ_NTF_FLASH_END) {
        // Results blink with a control window only.
        if (qobject_cast<CMainFrm*>(window()) == nullptr &&
            CKivrelApp::Instance()->GetMainFrm() == nullptr) {
            return;
        }
        blink_lit = IsBlinkLit();
    }
    rows->OnReqNtf(id, kind, blink_lit);
    // The hint shows only for a request newly entered into the table, while the view is on screen
    // and the request lacks the silent flag.
    if (kind == KV_REQ_NTF_INIT && isVisible()) {
        const KV_FileReqInfo* info = InfoMan()->at(id);
        if (info != nullptr && (info->flags() & kvmon::kReqInfoSilent) == 0) {
            ShowAddHint();
        }
    }
}

void CTransListView::rowsInserted(const QModelIndex& parent, int start, int end)
{
    QTreeView::rowsInserted(parent, start, end);
    // Of several rows inserted at once, only the last is selected and scrolled to.
    const QModelIndex added = rows->index(end, 0);
    // With the information window open a new row must not take the
    // selection: the window would close on it.
    if (CDlgReqInfoLog::Instance() == nullptr) {
        selectionModel()->select(added,
                                 QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    }
    scrollTo(added);
}

void CTransListView::rowsAboutToBeRemoved(const QModelIndex& parent, int start, int end)
{
    // Before the view moves the current row away from the rows going.
    removing = {start, false, {}};
    // Records the first removed row, whether any removed row was selected, and each removed id.
    for (int row = start; row <= end; ++row) {
        removing.selected = removing.selected || selectionModel()->isSelected(rows->index(row, 0));
        removing.ids.push_back(rows->IdAt(row));
    }
    // The base call comes last so the selection is still intact while it is read.
    QTreeView::rowsAboutToBeRemoved(parent, start, end);
}

void CTransListView::OnRowsRemoved()
{
    // exchange also resets removing, so the next removal starts clean.
    const Removing gone = std::exchange(removing, {});
    // The row that moved into the first removed row's place is selected: removing rows 2 to 3 of 5
    // selects old row 4, now row 2. With no row left there, the selection is cleared.
    if (gone.selected && gone.row < rows->rowCount()) {
        setCurrentIndex(rows->index(gone.row, 0));
    } else if (gone.selected) {
        clearSelection();
    }
    // Here CloseIf gets true as its second argument; OnSelectionChanged passes false.
    for (unsigned int id : gone.ids) {
        CDlgReqInfoLog::CloseIf(id, true);
    }
}

void CTransListView::ShowAddHint()
{
    QWidget* owner = CKivrelApp::Instance()->GetMainFrm();
    // The hint is parented on the main frame when there is one, else on the view's window.
    CDlgAppInfo::Info("InfoReqAdd", IDS_REQ_ADDED_HINT, owner != nullptr ? owner : window(), false);
}

// ---------------------------------------------------------------- sorting

void CTransListView::SortByStartTime()
{
    // Column 3 holds start times; the direction is whatever sort_flag holds.
    sort_column = 3;
    SortRows();
}

void CTransListView::OnHeaderClicked(int column)
{
    // A second click on the same column flips the direction; a click on another column changes
    // only the column.
    if (column == sort_column) {
        sort_flag = !sort_flag;
    } else {
        sort_column = column;
    }
    SortRows();
}

void CTransListView::SortRows()
{
    // -1, the value until a column is chosen, leaves the rows in the model's order.
    if (sort_column < 0) {
        return;
    }
    sorting = true;
    rows->Sort(sort_column, sort_flag);
    sorting = false;
}

// ---------------------------------------------------------------- commands

void CTransListView::RegisterCommands()
{
    // Every request command is enabled only while a row is selected and ReqCommandEnabled allows
    // that command id for its request.
    auto enabler = [this](CCmdUI& ui) {
        const unsigned int id = SelectedId();
        ui.Enable(id != 0 && kvmon::ReqCommandEnabled(ui.m_nID, InfoOf(FindRow(id))));
    };
    // Without a pool, tasks are dropped.
    auto add_task = [this](const KV_FileReqTask& task) {
        if (pool != nullptr) {
            pool->man_trans().add_task(task);
        }
    };
    CCommandLayer::On(
        this, ID_REQ_CANCEL, [this](uint32_t) { CancelSelected(); }, enabler);
    // The red lamp cancels exactly as ID_REQ_CANCEL does, question included.
    CCommandLayer::On(
        this, ID_LAMP_RED, [this](uint32_t) { CancelSelected(); }, enabler);
    for (uint32_t cmd : {ID_REQ_DELETE, ID_ITEM_DELETE}) {
        CCommandLayer::On(
            this, cmd,
            [this, add_task](uint32_t) {
                add_task(KV_FileReqTaskDelete(SelectedId(), false, false));
            },
            enabler);
    }
    CCommandLayer::On(
        this, ID_REQ_RESTART,
        [this, add_task](uint32_t) { add_task(KV_FileReqTaskRestart(SelectedId())); }, enabler);
    for (uint32_t cmd : {ID_REQ_PAUSE, ID_LAMP_YELLOW}) {
        CCommandLayer::On(
            this, cmd,
            [this, add_task](uint32_t) { add_task(KV_FileReqTaskPause(SelectedId(), true)); },
            enabler);
    }
    CCommandLayer::On(
        this, ID_REQ_CONTINUE,
        [this, add_task](uint32_t) { add_task(KV_FileReqTaskPause(SelectedId(), false)); },
        enabler);
    // The green lamp continues a paused request and restarts any other.
    CCommandLayer::On(
        this, ID_LAMP_GREEN,
        [this, add_task](uint32_t) {
            const unsigned int id = SelectedId();
            const KV_FileReqInfo* info = InfoOf(FindRow(id));
            if (info != nullptr && info->status() == KV_REQ_STAT_PAUSED) {
                add_task(KV_FileReqTaskPause(id, false));
            } else {
                add_task(KV_FileReqTaskRestart(id));
            }
        },
        enabler);
    CCommandLayer::On(
        this, ID_REQ_SKIP_ERRORS,
        [this, add_task](uint32_t) { add_task(KV_FileReqTaskSkipErr(SelectedId())); }, enabler);
    CCommandLayer::On(
        this, ID_REQ_INFO,
        [this](uint32_t) {
            // The id is read first, then the result is marked seen before the window opens on it.
            const unsigned int id = SelectedId();
            AcknowledgeSelected();
            CDlgReqInfoLog::ShowRequest(id);
        },
        enabler);
    CCommandLayer::On(
        this, ID_REQ_BROWSE,
        [this, add_task](uint32_t) { add_task(KV_FileReqTaskBrowse(SelectedId())); }, enabler);
    for (uint32_t cmd : {ID_REQ_PARAMETERS, ID_ITEM_PROPERTIES}) {
        CCommandLayer::On(
            this, cmd,
            [this, add_task](uint32_t) { add_task(KV_FileReqTaskPropReq(SelectedId(), 0)); },
            enabler);
    }
}

void CTransListView::CancelSelected()
{
    const unsigned int id = SelectedId();
    if (id == 0 || pool == nullptr) {
        return;
    }
    // The question defaults to yes; only a yes answer adds the cancel task.
    if (pool->informer().ask("Are you sure you want to cancel the selected request?", KV_ANS_YES,
                             KV_ASK_YES_NO, nullptr) == KV_ANS_YES) {
        pool->man_trans().add_task(KV_FileReqTaskCancel(id, false));
    }
}

// ---------------------------------------------------------------- mouse and keys

bool CTransListView::OnPicture(const QPoint& pos, QModelIndex* row) const
{
    const QModelIndex at = indexAt(pos);
    if (!at.isValid() || at.column() != 0) {
        return false;
    }
    // x is measured from the cell's left edge; with a PictureWidth() of 40, presses at 0 to 46
    // pixels count as on the picture.
    const int x = pos.x() - visualRect(at).left();
    // The pictures follow the cell's margin; a few pixels either side count.
    if (x < 0 || x > PictureWidth() + 6) {
        return false;
    }
    *row = at;
    return true;
}

void CTransListView::mousePressEvent(QMouseEvent* event)
{
    // A right press is swallowed, so it neither moves the selection nor reaches the base class;
    // contextMenuEvent picks the row itself.
    if (event->button() == Qt::RightButton) {
        event->accept();
        return;
    }
    if (event->button() != Qt::LeftButton) {
        QTreeView::mousePressEvent(event);
        return;
    }
    QModelIndex row;
    // A left press on the picture makes its row current and opens the traffic-light menu at the
    // cursor, bypassing the base handling.
    if (OnPicture(event->position().toPoint(), &row)) {
        setFocus(Qt::MouseFocusReason);
        setCurrentIndex(row);
        tl_menu->Open(event->globalPosition().toPoint());
        AcknowledgeSelected();
        return;
    }
    QTreeView::mousePressEvent(event);
    // Any other left press selects as usual, then marks the selected request's result as seen.
    AcknowledgeSelected();
}

void CTransListView::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton && indexAt(event->position().toPoint()).isValid()) {
        // Goes through the window's command layer, so the enabler and handler registered for
        // ID_REQ_INFO apply, as from the menu.
        CCommandLayer::Execute(window(), ID_REQ_INFO);
        return;
    }
    QTreeView::mouseDoubleClickEvent(event);
}

bool CTransListView::event(QEvent* event)
{
    // Enter and Delete are the list's own keys, whatever the window's
    // shortcuts say (its menus give Enter to more than one command).
    if (event->type() == QEvent::ShortcutOverride) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        // Accepting the override makes Qt deliver the key to keyPressEvent instead of firing a
        // shortcut.
        if (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Delete) {
            event->accept();
            return true;
        }
    }
    return QTreeView::event(event);
}

void CTransListView::keyPressEvent(QKeyEvent* event)
{
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        CCommandLayer::Execute(window(), ID_REQ_INFO);
        return;
    case Qt::Key_Delete:
        CCommandLayer::Execute(window(), ID_REQ_DELETE);
        return;
    default:
        QTreeView::keyPressEvent(event);
    }
}

void CTransListView::contextMenuEvent(QContextMenuEvent* event)
{
    QModelIndex row;
    // Only a menu raised by the mouse over the picture moves the current row; from the keyboard
    // the menu acts on the present selection.
    if (event->reason() == QContextMenuEvent::Mouse && OnPicture(event->pos(), &row)) {
        setCurrentIndex(row);
    }
    if (SelectedId() == 0) {
        return;
    }
    AcknowledgeSelected();
    auto* frame = qobject_cast<CNewFrameWnd*>(window());
    if (frame == nullptr) {
        return;
    }
    // The frame's Request menu is found by its text and shown as the popup, so the same commands
    // and enablers apply.
    if (CNewMenu* popup = FindMenuByText(&frame->DefaultMenu(), "Re&quest", nullptr, true)) {
        if (QMenu* menu = popup->GetSafeHmenu()) {
            menu->popup(event->globalPos());
        }
    }
}

void CTransListView::resizeEvent(QResizeEvent* event)
{
    QTreeView::resizeEvent(event);
    FitRequestColumn();
}

void CTransListView::FitRequestColumn()
{
    // The room always leaves a scroll bar's width free, whether or not one shows.
    const int room = maximumViewportSize().width() -
                     style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this);
    if (!auto_width || room <= 0) {
        return;
    }
    // least is the header title's width plus the pictures, both header margins and 16 pixels.
    const int least =
        fontMetrics().horizontalAdvance(rows->headerData(0, Qt::Horizontal).toString()) +
        PictureWidth() + 2 * style()->pixelMetric(QStyle::PM_HeaderMargin) + 16;
    // Room for every column where there is; else for the status at least.
    int width = room - columnWidth(1) - columnWidth(2) - columnWidth(3);
    // With room 500 and other columns 60, 50 and 90, column 0 gets 300. With room 300 only 100 is
    // left, and if least is 120, column 0 takes 300 - 60 = 240 and the last two columns run past
    // the edge.
    if (width < least) {
        width = room - columnWidth(1);
    }
    width = std::max(least, std::min(request_width, width));
    fitting = true;
    setColumnWidth(0, width);
    fitting = false;
}

void CTransListView::focusInEvent(QFocusEvent* event)
{
    QTreeView::focusInEvent(event);
    // Gaining focus with no current row makes the first row current, so keys act on a row at once.
    if (!currentIndex().isValid() && rows->rowCount() > 0) {
        setCurrentIndex(rows->index(0, 0));
    }
}

void CTransListView::OnSelectionChanged()
{
    const unsigned int id = SelectedId();
    // Only while the information window is open and the ReqInfoClose profile setting (1 by
    // default) is not 0 is CloseIf given the newly selected id.
    if (id != 0 && CDlgReqInfoLog::Instance() != nullptr &&
        GetProfileInt("UI", "ReqInfoClose", 1) != 0) {
        CDlgReqInfoLog::CloseIf(id, false);
    }
}

// Asked by the control window's "all requests" commands; here because
// shell/ ranks below the transfer list and does not know its class.
bool CMainFrm::AnyListed(int what) const
{
    // The pane is found in the splitter by runtime class; with no transfer list there, nothing
    // counts as listed.
    auto* list =
        qobject_cast<CTransListView*>(GetSplitter()->FindPane(&classCTransListView, nullptr, true));
    return list != nullptr && list->AnyListed(what);
}
