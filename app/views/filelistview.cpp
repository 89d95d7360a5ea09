/*
 * Puts a pane's file list on screen: one model is shown by a details tree and an icon list stacked
 * in one layout, and both share one selection model. Tree notices reach the list through OnTreeMsg
 * and OnTreeNode; entries of the shown folder go in through InsertNode, which inserts a slice at
 * once and queues the rest for InsertQueued on a zero-interval timer. The item-view template hands
 * keys, clicks, edits and drags to the owning view. A rename or new folder opens a name editor
 * whose commit asks the pool for the change instead of writing the model. Column widths start from
 * the column table and are fitted to the viewport by FitColumns until the user drags a column
 * edge.
 */
#include "views/filelistview.h"

#include "browse/browsefrm.h"
#include "browse/browsesplt.h"
#include "browse/filemandata.h"
#include "core/fileclip.h"
#include "core/settings.h"
#include "dialogs/dlgselcols.h"
#include "requests/kv_fileman.h"
#include "root/kv_filemanpool.h"
#include "shell/innerfrm.h"
#include "shell/kivrelapp.h"
#include "shell/wndutil.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QDragEnterEvent>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListView>
#include <QMimeData>
#include <QMouseEvent>
#include <QStackedLayout>
#include <QStyle>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QTreeView>
#include <algorithm>
#include <utility>

namespace {

// The factory given to the runtime class record below: a new list view with no parent.
QWidget* MakeFileListView()
{
    return new CFileListView;
}

// Null when there is no application instance; every caller checks for null before asking the pool.
KV_FileManPool* Pool()
{
    return CKivrelApp::Instance() ? CKivrelApp::Instance()->GetPool() : nullptr;
}

} // namespace

// The view's runtime class record: its name, its factory, and classCView's record as its base.
const CRuntimeClass classCFileListView("CFileListView", &MakeFileListView, &classCView);

// ---------------------------------------------------------------------------
// CNameDelegate: the name editor is filled once, when it opens. A listing
// that updates the entry while the user types (one that follows a transfer's
// end, say) changes the row's data, and the view would write the old name
// over what was typed.

class CNameDelegate : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    // The flag is a property of the editor widget, so the next editor opened starts without it and
    // is filled once again. Later calls made while the same editor is open find the flag and leave
    // its text alone.
    void setEditorData(QWidget* editor, const QModelIndex& index) const override
    {
        if (editor->property(kFilled).toBool()) {
            return;
        }
        editor->setProperty(kFilled, true);
        QStyledItemDelegate::setEditorData(editor, index);
    }

private:
    static constexpr const char* kFilled = "kvNameFilled";
};

// ---------------------------------------------------------------------------
// CFileItemView: the widgets that show a list's model hand what the user
// does to the list, whichever of them is shown.

template <class Base> class CFileItemView : public Base
{
public:
    // Each of the two item views gets its own name delegate, parented to the view.
    explicit CFileItemView(CFileListView* owner) : Base(owner), owner(owner)
    {
        this->setItemDelegate(new CNameDelegate(this));
    }

    // Closes an open name editor as Escape would.
    void CancelEdit()
    {
        // Outside editing there is nothing to close. The editors are the viewport's direct
        // line-edit children; only shown ones are closed, with RevertModelCache, so the typed text
        // is dropped.
        if (this->state() != QAbstractItemView::EditingState) {
            return;
        }
        for (QLineEdit* e :
             this->viewport()->template findChildren<QLineEdit*>(Qt::FindDirectChildrenOnly)) {
            if (e->isVisible()) {
                closeEditor(e, QAbstractItemDelegate::RevertModelCache);
            }
        }
    }

protected:
    // While a name editor is open every key goes to the base view, so Enter commits the name
    // instead of opening the entry. Otherwise the owner sees the key first (OnKey takes Enter and
    // Delete) and only keys it leaves reach the base. An Enter it took also drops a pending click
    // rename.
    void keyPressEvent(QKeyEvent* e) override
    {
        if (this->state() == QAbstractItemView::EditingState) {
            Base::keyPressEvent(e);
            return;
        }
        const bool enter = e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter;
        if (!owner->OnKey(e)) {
            Base::keyPressEvent(e);
        } else if (enter) {
            DropClickRename();
        }
    }
    // The base handles the double click first; then the pending click rename is taken back before
    // the owner opens the entry under the cursor.
    void mouseDoubleClickEvent(QMouseEvent* e) override
    {
        Base::mouseDoubleClickEvent(e);
        DropClickRename();
        owner->OnDoubleClick(this, e);
    }
    // The base's own menu handling is never used.
    void contextMenuEvent(QContextMenuEvent* e) override { owner->OnContextMenu(this, e); }
    // The base first, then the owner, which picks a current row if there is none and reports the
    // active folder.
    void focusInEvent(QFocusEvent* e) override
    {
        Base::focusInEvent(e);
        owner->OnFocusIn();
    }
    // Every event is noted before the base sees it, so edit can ask later whether a click only
    // brought the window to the front.
    bool event(QEvent* e) override
    {
        activation.Note(this, e);
        return Base::event(e);
    }
    void mousePressEvent(QMouseEvent* e) override
    {
        activation.Note(this, e);
        Base::mousePressEvent(e);
    }
    bool edit(const QModelIndex& index, QAbstractItemView::EditTrigger trigger, QEvent* e) override
    {
        // Triggers this view has not enabled (a double click, say) go to the base as they are.
        // AllEditTriggers is what a plain edit(index) call and the view's delayed click-rename
        // timer pass.
        if (trigger != QAbstractItemView::AllEditTriggers &&
            (this->editTriggers() & trigger) == 0) {
            return Base::edit(index, trigger, e);
        }
        if (trigger == QAbstractItemView::SelectedClicked && activation.Activating()) {
            // The click brought the window to the front; that is all it does.
            return false;
        }
        // Any AllEditTriggers edit reads and clears the flag. The time limit keeps an old flag
        // from refusing a later rename: with a 400 ms double-click interval, only an edit within
        // 1400 ms of the click is refused.
        if (trigger == QAbstractItemView::AllEditTriggers &&
            std::exchange(click_rename_dropped, false) &&
            click_rename.elapsed() < QApplication::doubleClickInterval() + 1000) {
            // The click's rename, due now, was taken back.
            return false;
        }
        if (!index.isValid() || !owner->CanEdit(index.row())) {
            return false;
        }
        // The editor always opens on column 0, the name, whichever cell was clicked.
        if (!Base::edit(this->model()->index(index.row(), 0), trigger, e)) {
            return false;
        }
        // The base has only armed its delayed edit here; the time is kept so DropClickRename can
        // tell whether that edit is still due.
        if (trigger == QAbstractItemView::SelectedClicked) {
            click_rename.start();
            click_rename_dropped = false;
        }
        owner->OnEditStarted(index.row());
        return true;
    }
    // The base's commit is never called; the owner reads the text.
    void commitData(QWidget* editor) override { owner->OnCommit(editor); }
    // The editing node is taken before the base closes the editor and handed to OnEditorClosed
    // once it is closed, which may reopen an editor or remove the temporary entry.
    void closeEditor(QWidget* editor, QAbstractItemDelegate::EndEditHint hint) override
    {
        KV_FileTreeNode* node = owner->TakeEditing();
        Base::closeEditor(editor, hint);
        owner->OnEditorClosed(node);
    }
    // A drag carries the owner's clip of the selected files, never the model's rows; the offered
    // actions are not used.
    void startDrag(Qt::DropActions) override { owner->OnStartDrag(); }
    void dragEnterEvent(QDragEnterEvent* e) override { owner->OnDragEnter(this, e); }
    void dragMoveEvent(QDragMoveEvent* e) override { owner->OnDragMove(this, e); }
    void dropEvent(QDropEvent* e) override { owner->OnDropEvent(this, e); }

private:
    // A click on a selected name starts its rename only once the time of a
    // double click has passed (the view's own timer, which then asks for an
    // edit of the current row). Enter or a double click before that opens
    // the entry instead: the rename is taken back, or a slow folder's
    // listing would come with a name box over the folder it leaves.
    void DropClickRename()
    {
        // Set only while the click's edit may still be pending: with a 500 ms interval, Enter 300
        // ms after the click drops it, Enter 700 ms after does not, since the editor is already
        // open.
        click_rename_dropped =
            click_rename.isValid() && click_rename.elapsed() < QApplication::doubleClickInterval();
    }

    // The list view that owns both item views and answers for what the user does.
    CFileListView* owner;
    // Tells edit whether the click that would start a rename only activated the window.
    CActivationClick activation;
    // Started when a click rename is armed; invalid until the first one.
    QElapsedTimer click_rename;
    // Set by DropClickRename; cleared when edit reads it or when a new click rename is armed.
    bool click_rename_dropped = false;
};

// ---------------------------------------------------------------------------
// CFileListView

namespace {
// Rows a pass of the event loop inserts: a few milliseconds of work.
constexpr size_t kInsertSlice = 2000;
} // namespace

CFileListView::CFileListView(QWidget* parent) : QWidget(parent), model(new CFileListModel(this))
{
    // Single shot with no interval: InsertQueued runs on a later pass of the event loop, after the
    // notices of the current one.
    insert_timer = new QTimer(this);
    insert_timer->setSingleShot(true);
    insert_timer->setInterval(0);
    connect(insert_timer, &QTimer::timeout, this, &CFileListView::InsertQueued);
    CKivrelApp::SetHelpTopic(this, QStringLiteral("html\\browsewnd.htm#filelist"));
    // Both views show the same model; the details view is the one whose row range ShownRows
    // reports.
    details = new CFileItemView<QTreeView>(this);
    icons = new CFileItemView<QListView>(this);
    details->setModel(model);
    // The model asks for the shown rows whenever it tells of a large change, so it needs the view
    // to exist first.
    model->SetShownRows([this] { return ShownRows(); });
    selection = details->selectionModel();
    icons->setModel(model);
    // The icon view's own selection model is replaced by the details view's and then deleted, so
    // the selection and current row carry over when the style changes.
    QItemSelectionModel* own = icons->selectionModel();
    icons->setSelectionModel(selection);
    delete own;
    // Rows taken out of a selected range split it in two, and a selection
    // of thousands of rows deleted a batch at a time became thousands of
    // ranges, which every later change and every paint of the column
    // titles went through: once the rows have gone, the runs are joined.
    connect(model, &QAbstractItemModel::rowsRemoved, this, [this] {
        // One queued join per pass however many removals the model signals; JoinSelection clears
        // the flag.
        if (!merge_posted) {
            merge_posted = true;
            QMetaObject::invokeMethod(this, &CFileListView::JoinSelection, Qt::QueuedConnection);
        }
    });
    // Editing opens by the platform's edit key or a click on a selected entry only; a double click
    // opens the entry. The drop target is the folder under the cursor, so no drop indicator is
    // drawn.
    for (QAbstractItemView* view :
         {static_cast<QAbstractItemView*>(details), static_cast<QAbstractItemView*>(icons)}) {
        view->setSelectionMode(QAbstractItemView::ExtendedSelection);
        view->setEditTriggers(QAbstractItemView::EditKeyPressed |
                              QAbstractItemView::SelectedClicked);
        view->setDragEnabled(true);
        view->setAcceptDrops(true);
        view->setDropIndicatorShown(false);
        view->setDragDropMode(QAbstractItemView::DragDrop);
    }
    // A flat list: no tree decoration or expanding, and uniform row heights let the view skip
    // measuring each of many rows.
    details->setRootIsDecorated(false);
    details->setItemsExpandable(false);
    details->setUniformRowHeights(true);
    details->setAllColumnsShowFocus(true);
    details->setSelectionBehavior(QAbstractItemView::SelectRows);
    details->header()->setSectionsClickable(true);
    details->header()->setStretchLastSection(false);
    connect(details->header(), &QHeaderView::sectionClicked, this, &CFileListView::OnColumnClick);
    // Automatic widths end only when the user drags a column edge: a resize made while fitting, or
    // without a mouse button held over the header, leaves them on.
    connect(details->header(), &QHeaderView::sectionResized, this, [this] {
        if (!fitting && QApplication::mouseButtons() != Qt::NoButton &&
            details->header()->underMouse()) {
            auto_width = false;
        }
    });

    // Details first and current; the focus proxy follows whichever view the stack shows.
    stack = new QStackedLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->addWidget(details);
    stack->addWidget(icons);
    stack->setCurrentWidget(details);
    setFocusProxy(details);
}

// Only a bound view unregisters.
CFileListView::~CFileListView()
{
    if (bound) {
        Unregister(this, true);
    }
}

// Registering needs a browse frame among the ancestors, so it fails until the view sits in one; it
// is tried again on each parent change and each show. Once bound, the model gets the pane, and the
// columns are read from the profile key for the file manager's type, or the defaults when there is
// no file manager.
bool CFileListView::EnsureRegistered()
{
    if (bound) {
        return true;
    }
    if (CBrowseFrm::FromChild(this) == nullptr || !Register(this, true)) {
        return false;
    }
    bound = true;
    model->SetPane(GetPane());
    CFileManData* data = GetData();
    std::vector<int> columns = DefaultFileColumns();
    if (data->GetFileMan() != nullptr) {
        columns = ParseFileColumns(
            GetProfileString(QStringLiteral("UI"),
                             FileColumnsProfileKey(static_cast<int>(data->GetFileMan()->type()))));
    }
    SetColumns(&columns);
    return true;
}

// A view moved into a browse frame binds as soon as its parent changes.
bool CFileListView::event(QEvent* e)
{
    if (e->type() == QEvent::ParentChange) {
        EnsureRegistered();
    }
    return QWidget::event(e);
}

void CFileListView::showEvent(QShowEvent* e)
{
    EnsureRegistered();
    QWidget::showEvent(e);
}

void CFileListView::resizeEvent(QResizeEvent* e)
{
    // The details view's viewport width changes with the view, so the columns are fitted again.
    QWidget::resizeEvent(e);
    FitColumns();
}

namespace {

// What a cell keeps free beside its text, both sides, with a little air.
int CellTextMargin(const QWidget* view)
{
    // The focus frame's horizontal margin plus one, each side, and 4 pixels more: a margin of 2
    // gives 2 * (2 + 1) + 4 = 10.
    return 2 * (view->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, view) + 1) + 4;
}

} // namespace

// Each column starts at the width its contents want (100 for an index the table lacks) and has a
// least width from its title. While the sum is wider than the room, up to five rounds narrow one
// group of columns each, every column giving in proportion to what it has above its floor.
void CFileListView::FitColumns()
{
    const std::vector<int> columns = GetColumns();
    // The width rows have beside a vertical scroll bar.
    const int room = details->maximumViewportSize().width() -
                     details->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, details);
    // Nothing changes once the user has sized a column, with no columns, or while there is no
    // room.
    if (!auto_width || columns.empty() || room <= 0) {
        return;
    }
    const QFontMetrics fm = details->fontMetrics();
    const QFontMetrics header_fm = details->header()->fontMetrics();
    // The header shows no sort arrow: a title needs its margins alone.
    const int title_margin = 2 * details->style()->pixelMetric(QStyle::PM_HeaderMargin) + 6;
    const int text_margin = CellTextMargin(details);
    const auto advance = [&fm](const QString& text) { return fm.horizontalAdvance(text); };
    std::vector<int> width(columns.size());
    std::vector<int> least(columns.size());
    int total = 0;
    for (size_t i = 0; i < columns.size(); ++i) {
        const CFileColumnDef* def = GetFileColumnDef(columns[i]);
        width[i] = def != nullptr
                       ? FileColumnWidth(columns[i], advance, fm.averageCharWidth(), text_margin)
                       : 100;
        least[i] = FileColumnLeastWidth(
            columns[i], width[i],
            [&header_fm](const QString& text) { return header_fm.horizontalAdvance(text); },
            title_margin);
        total += width[i];
    }
    // What a narrow list gives up first: the type and the columns beside
    // it, then the size, then the name down to what tells files apart,
    // then the time, and last the rest of the name.
    const auto code_of = [&](size_t i) {
        const CFileColumnDef* def = GetFileColumnDef(columns[i]);
        return def != nullptr ? def->code : 0;
    };
    const int name_least = FileNameLeastWidth(fm.averageCharWidth(), text_margin);
    // Rounds stop as soon as the columns fit. Round 2 keeps the name at least name_least wide (or
    // its own width if less); round 4 lets it go down to its title's least.
    for (int round = 0; round < 5 && total > room; ++round) {
        const auto in_round = [&](size_t i) {
            const int code = code_of(i);
            switch (round) {
            case 0:
                return code != kColName && code != kColSize && code != kColTime;
            case 1:
                return code == kColSize;
            case 2:
            case 4:
                return code == kColName;
            default:
                return code == kColTime;
            }
        };
        const auto floor_of = [&](size_t i) {
            return round == 2 ? std::max(least[i], std::min(width[i], name_least)) : least[i];
        };
        int spare = 0;
        for (size_t i = 0; i < columns.size(); ++i) {
            if (in_round(i)) {
                spare += std::max(0, width[i] - floor_of(i));
            }
        }
        // A round whose columns are all at their floors passes to the next.
        if (spare <= 0) {
            continue;
        }
        // The cut is shared in proportion, each share plus 1 for the rounding down, capped by what
        // is left and by the column's own spare. Spares 30 and 10 with a cut of 20: the first
        // gives min(20, 15 + 1) = 16, the second min(4, 5 + 1) = 4, 20 in all.
        const int cut = std::min(spare, total - room);
        int left = cut;
        for (size_t i = 0; i < columns.size() && left > 0; ++i) {
            if (!in_round(i)) {
                continue;
            }
            const int give =
                std::min(left, static_cast<int>(static_cast<int64_t>(cut) *
                                                std::max(0, width[i] - floor_of(i)) / spare) +
                                   1);
            const int taken = std::min(give, std::max(0, width[i] - floor_of(i)));
            width[i] -= taken;
            left -= taken;
            total -= taken;
        }
    }
    // A list wider than its columns gives the rest to the name: a window
    // made larger shows more of each name.
    if (total < room) {
        // Only the first name column widens; with no name column the rest stays unused.
        for (size_t i = 0; i < columns.size(); ++i) {
            if (code_of(i) == kColName) {
                width[i] += room - total;
                break;
            }
        }
    }
    // Set while sizing, so the sectionResized handler does not take these for the user's own.
    fitting = true;
    for (size_t i = 0; i < columns.size(); ++i) {
        details->header()->resizeSection(static_cast<int>(i), width[i]);
    }
    fitting = false;
}

// A hidden view shows no rows: {0, -1}. In details the rows at the viewport's top and bottom left
// corners are taken; no row at the bottom means the rows end above it, so the last row counts: 10
// rows that all fit give {0, 9}.
std::pair<int, int> CFileListView::ShownRows() const
{
    QAbstractItemView* view = GetItemView();
    if (!view->isVisible()) {
        return {0, -1};
    }
    // Among icons a corner may fall between cells: every row counts there
    // (not narrowed yet).
    if (view != details) {
        return {0, model->rowCount() - 1};
    }
    const QRect area = view->viewport()->rect();
    const QModelIndex top = details->indexAt(area.topLeft());
    const QModelIndex bottom = details->indexAt(QPoint(area.left(), area.bottom()));
    return {top.isValid() ? top.row() : 0, bottom.isValid() ? bottom.row() : model->rowCount() - 1};
}

QAbstractItemView* CFileListView::GetItemView() const
{
    // Details for kStyleDetails, the icon view for any other style.
    if (style == kStyleDetails) {
        return details;
    }
    return icons;
}

void CFileListView::clearSelection()
{
    selection->clearSelection();
}

void CFileListView::SetStyle(int new_style)
{
    // A style outside kStyleIcons to kStyleList, or the one already set, changes nothing. Open
    // editors in both views are closed, their text dropped, before the switch.
    if (new_style < kStyleIcons || new_style > kStyleList || new_style == style) {
        return;
    }
    QAbstractItemView* old = GetItemView();
    const bool had_focus = old->hasFocus();
    details->CancelEdit();
    icons->CancelEdit();
    style = new_style;
    switch (style) {
    case kStyleIcons:
        icons->setViewMode(QListView::IconMode);
        icons->setIconSize(QSize(32, 32));
        icons->setFlow(QListView::LeftToRight);
        // Cells 96 pixels wide, tall enough for the 32-pixel icon and three lines of text.
        icons->setGridSize(QSize(96, 32 + 3 * fontMetrics().height()));
        icons->setWordWrap(true);
        break;
    case kStyleSmallIcons:
        icons->setViewMode(QListView::ListMode);
        icons->setIconSize(QSize(16, 16));
        icons->setFlow(QListView::LeftToRight);
        // Cells 180 pixels wide and the font's height plus 4 tall, at least 20.
        icons->setGridSize(QSize(180, qMax(20, fontMetrics().height() + 4)));
        icons->setWordWrap(false);
        break;
    case kStyleList:
        icons->setViewMode(QListView::ListMode);
        icons->setIconSize(QSize(16, 16));
        icons->setFlow(QListView::TopToBottom);
        // An empty size clears the grid, so each item takes its own size.
        icons->setGridSize(QSize());
        icons->setWordWrap(false);
        break;
    default:
        break;
    }
    if (style != kStyleDetails) {
        // The icons stay where the layout puts them: a drag moves files,
        // never icons.
        icons->setMovement(QListView::Static);
        icons->setWrapping(true);
        icons->setResizeMode(QListView::Adjust);
        icons->setTextElideMode(style == kStyleIcons ? Qt::ElideNone : Qt::ElideRight);
    } else {
        // Entries selected among icons cover their name only; the details
        // show whole rows.
        selection->select(WholeRows(SelectedRows()), QItemSelectionModel::ClearAndSelect);
    }
    QAbstractItemView* view = GetItemView();
    stack->setCurrentWidget(view);
    setFocusProxy(view);
    if (view != old) {
        // The view coming forward lays out its items again.
        view->doItemsLayout();
    }
    if (selection->currentIndex().isValid()) {
        view->scrollTo(selection->currentIndex());
    }
    if (had_focus) {
        view->setFocus(Qt::OtherFocusReason);
    }
}

// Only the two icon styles have icons to lay out; the result tells whether it did.
bool CFileListView::ArrangeIcons()
{
    if (style != kStyleIcons && style != kStyleSmallIcons) {
        return false;
    }
    icons->doItemsLayout();
    return true;
}

void CFileListView::Unregister(QWidget* view, bool update_adapter)
{
    // The rows, the queue and the temporary entry go with the binding; EnsureRegistered binds
    // again later.
    CFileView::Unregister(view, update_adapter);
    bound = false;
    ClearRows();
    temp_node.reset();
}

void CFileListView::SetColumns(const std::vector<int>* columns)
{
    // Null keeps the columns (a new sort order). Either way the rows and queue go, and the shown
    // folder is refreshed for this view's number; the model has its new columns before that, so
    // rows inserted afterwards get texts for them.
    ClearRows();
    temp_node.reset();
    if (columns != nullptr) {
        model->SetColumns(*columns);
        fitting = true;
        const QFontMetrics fm = details->fontMetrics();
        const int margin = CellTextMargin(details);
        // Each column first takes its natural width; FitColumns then narrows or widens them.
        for (size_t i = 0; i < columns->size(); ++i) {
            details->header()->resizeSection(
                static_cast<int>(i),
                FileColumnWidth((*columns)[i],
                                [&fm](const QString& text) { return fm.horizontalAdvance(text); },
                                fm.averageCharWidth(), margin));
        }
        fitting = false;
        FitColumns();
    }
    CFileManData* data = GetData();
    if (data != nullptr && data->GetFileTree() != nullptr) {
        data->GetFileTree()->refresh(data->GetPath(), GetNumber(), false);
    }
}

void CFileListView::ChooseColumns()
{
    CFileManData* data = GetData();
    if (data == nullptr || data->GetFileMan() == nullptr) {
        return;
    }
    // The dialog offers only columns the table knows and the data does not hide; the choice is
    // written to the profile only when the dialog marks it as the default.
    CDlgSelCols dlg(
        GetColumns(),
        [data](int index) {
            const CFileColumnDef* def = GetFileColumnDef(index);
            return def != nullptr && !data->IsColumnHidden(def->code);
        },
        this);
    if (dlg.exec() != QDialog::Accepted) {
        return;
    }
    const std::vector<int> chosen = dlg.GetColumns();
    SetColumns(&chosen);
    if (dlg.IsDefault()) {
        WriteProfileString(QStringLiteral("UI"),
                           FileColumnsProfileKey(static_cast<int>(data->GetFileMan()->type())),
                           FormatFileColumns(chosen));
    }
}

void CFileListView::OnColumnClick(int section)
{
    const std::vector<int>& columns = GetColumns();
    // Sections are numbered in the order of the visible columns.
    if (section < 0 || section >= static_cast<int>(columns.size())) {
        return;
    }
    const CFileColumnDef* def = GetFileColumnDef(columns[static_cast<size_t>(section)]);
    if (def == nullptr) {
        return;
    }
    // The clicked column's key goes to the sort order; the list is then cleared and refreshed so
    // the rows come in sorted again.
    order.Click(SortKeyOfColumn(def->code));
    SetColumns(nullptr);
}

bool CFileListView::UpdateStatus()
{
    CFileManData* data = GetData();
    KV_FileTree* tree = data != nullptr ? data->GetFileTree() : nullptr;
    if (tree == nullptr) {
        return false;
    }
    const KV_FileTreeNode* node = tree->find(data->GetPath().list());
    if (node == nullptr) {
        return false;
    }
    // Only requested and running count; any other status is kept as 0. The result tells whether it
    // differs from the last, so callers redraw only on a change.
    const uint32_t status =
        node->status() == KV_TREE_NODE_STAT_REQUESTED || node->status() == KV_TREE_NODE_STAT_RUNNING
            ? static_cast<uint32_t>(node->status())
            : 0u;
    const bool changed = status != folder_status;
    folder_status = status;
    model->SetFolderStatus(status);
    return changed;
}

void CFileListView::RefreshStatus(bool select_first)
{
    if (UpdateStatus()) {
        // All rows are asked for; the model narrows the change to the rows shown when it can.
        model->Redraw(0, model->rowCount() - 1);
    }
    // The current index moves to the first row without selecting it, and only when the list has
    // focus and nothing is selected.
    if (select_first && hasFocus() && model->rowCount() > 0 && !selection->hasSelection()) {
        selection->setCurrentIndex(model->index(0, 0), QItemSelectionModel::NoUpdate);
    }
}

void CFileListView::OnTreeMsg(const KV_MsgTreeNtf* msg)
{
    CFileManData* data = GetData();
    if (data == nullptr || msg == nullptr) {
        return;
    }
    // The scan notices count only for the shown folder; the end of a scan may also make the first
    // row current.
    if (msg->ntf == KV_TREE_NTF_PWD_BUILT) {
        data->SetFolder(msg->path, true);
    } else if (msg->ntf == KV_TREE_NTF_SCAN_REQ || msg->ntf == KV_TREE_NTF_SCAN_BEGIN ||
               msg->ntf == KV_TREE_NTF_SCAN_END) {
        if (msg->path.is_equal(data->GetPath(), data->IsCaseSens())) {
            RefreshStatus(msg->ntf == KV_TREE_NTF_SCAN_END);
        }
    }
}

void CFileListView::OnTreeNode(KV_FileTreeNode* node, KV_TREE_NODE_NTF kind,
                               const KV_PathDef& folder, uint32_t view_number)
{
    CFileManData* data = GetData();
    if (data == nullptr) {
        return;
    }
    // A notice for view number 0 counts as every view's.
    const bool mine = view_number == 0 || view_number == GetNumber();
    if (node != nullptr) {
        const bool shown = folder.is_equal(data->GetPath(), data->IsCaseSens());
        // "." never gets a row. An entry that comes is looked at when its
        // row goes in (InsertRow), one that goes when it leaves the queue or
        // the rows: reading the name of each of 100,000 entries here, when
        // they are announced together, cost the window more than the rest
        // of this.
        const bool looked_up = kind == KV_TREE_NODE_CHANGED || kind == KV_TREE_NODE_STATUS;
        // Notices for other folders are passed over, except the removal of a folder whose path
        // covers the shown one: shown /a/b, with a removed from /, gives /a, and the rows go.
        if (!shown || (looked_up && node->name() == ".")) {
            if (kind == KV_TREE_NODE_REMOVED && node->is_dir()) {
                // The shown folder went with a folder above it.
                KV_PathDef removed;
                removed = folder;
                if (removed.append(node->name()) &&
                    removed.is_parent(data->GetPath(), data->IsCaseSens())) {
                    ClearRows();
                }
            }
            return;
        }
    } else if (kind != KV_TREE_NODE_REFRESH_BEGIN && kind != KV_TREE_NODE_REFRESH_END) {
        return;
    }
    switch (kind) {
    // Added entries go in for every view; refreshed ones only for the view that asked.
    case KV_TREE_NODE_ADDED:
        InsertNode(node);
        break;
    case KV_TREE_NODE_REFRESH:
        if (mine) {
            InsertNode(node);
        }
        break;
    case KV_TREE_NODE_REMOVED:
        // A queued entry leaves the set only: its place in the queue is
        // passed over.
        if (queued_set.erase(node) == 0) {
            model->RemoveNode(node);
        }
        break;
    case KV_TREE_NODE_CHANGED:
        model->Update(model->RowOf(node));
        break;
    case KV_TREE_NODE_STATUS:
        // Status changes redraw folders only.
        if (node->is_dir()) {
            model->Update(model->RowOf(node));
        }
        break;
    case KV_TREE_NODE_REFRESH_BEGIN:
        // Only the view that asked for the refresh empties its rows.
        if (mine) {
            ClearRows();
        }
        break;
    case KV_TREE_NODE_REFRESH_END:
        RefreshStatus(true);
        break;
    default:
        break;
    }
}

void CFileListView::InsertNode(KV_FileTreeNode* node)
{
    // A node the list shows already is not shown twice (a refresh for
    // another view may re-announce it).
    if (model->Contains(node) || queued_set.count(node) != 0) {
        return;
    }
    // The first insertion of a pass starts the timer, so the next pass resets the pass's count in
    // InsertQueued.
    if (!insert_timer->isActive()) {
        insert_timer->start();
    }
    // Within the slice of this pass an entry goes in at once; beyond it, it
    // waits for a later pass.
    if (queued_next == queued.size() && inserted_in_pass < kInsertSlice) {
        InsertRow(node);
        return;
    }
    queued_set.insert(node);
    queued.push_back(node);
}

void CFileListView::InsertRow(KV_FileTreeNode* node)
{
    // "." is checked here, not when added or refreshed entries are announced.
    if (node->name() == ".") {
        return;
    }
    ++inserted_in_pass;
    const int row = model->Insert(node, order);
    // A node marked expected becomes the current, selected row, but only when nothing is selected
    // yet and RequesterHasFocus holds.
    if (node->expected() && !selection->hasSelection() && RequesterHasFocus()) {
        selection->setCurrentIndex(model->index(row, 0),
                                   QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    }
}

void CFileListView::InsertQueued()
{
    // 5,000 entries announced in one pass: 2,000 go in at once and 3,000 wait; then 2,000 go in on
    // the next pass, 1,000 on the one after, and a pass that inserts none stops the timer.
    inserted_in_pass = 0;
    const size_t end = std::min(queued.size(), queued_next + kInsertSlice);
    for (; queued_next < end; ++queued_next) {
        // A node removed since it was queued has left the set and is passed over.
        if (queued_set.erase(queued[queued_next]) != 0) {
            InsertRow(queued[queued_next]);
        }
    }
    // Once every waiting entry is done the queue empties, so its storage does not keep growing.
    if (queued_next == queued.size()) {
        queued.clear();
        queued_next = 0;
    }
    // Once more after rows went in: the next pass starts a new slice.
    if (inserted_in_pass != 0) {
        insert_timer->start();
    }
}

void CFileListView::ClearRows()
{
    // The queue goes with the rows, so no waiting entry of the old listing comes in later.
    queued.clear();
    queued_set.clear();
    queued_next = 0;
    model->Clear();
}

std::vector<int> CFileListView::SelectedRows() const
{
    // Among icons only the name of an entry is selected, so rows are
    // counted by any selected cell.
    std::vector<int> rows;
    // A row selected in several columns is counted once after the sort and unique.
    for (const QItemSelectionRange& range : selection->selection()) {
        for (int row = range.top(); row <= range.bottom(); ++row) {
            rows.push_back(row);
        }
    }
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    return rows;
}

void CFileListView::SelectedNames(KVTL::KV_ListVal<KV_String>& names, bool* has_dir) const
{
    names.clear();
    if (has_dir != nullptr) {
        *has_dir = false;
    }
    for (int row : SelectedRows()) {
        const KV_FileTreeNode* node = model->NodeAt(row);
        // Rows whose node was removed and the temporary new-folder entry give no name.
        if (node == nullptr || node->temp()) {
            continue;
        }
        names.add(node->name());
        if (has_dir != nullptr && node->is_dir()) {
            *has_dir = true;
        }
    }
}

bool CFileListView::FolderWritable() const
{
    CFileManData* data = GetData();
    KV_String text;
    // Whatever GetPathText answers for the shown folder; the text itself is not used.
    return data != nullptr && data->GetPathText(text, data->GetPath(), false, 0);
}

bool CFileListView::GetSelection(uint32_t refuse_flags, KV_PathDef* path, uint32_t* type,
                                 bool files_only)
{
    CFileManData* data = GetData();
    const std::vector<int> rows = SelectedRows();
    if (data == nullptr || rows.empty()) {
        return false;
    }
    // Every selected row must have a node, none of the refused flags and, with files_only, a valid
    // file. When neither path nor type is asked for, that is the answer; otherwise exactly one row
    // must be selected.
    for (int row : rows) {
        const KV_FileTreeNode* node = model->NodeAt(row);
        if (node == nullptr || (node->node_flags() & refuse_flags) != 0 ||
            (files_only && !node->fdc().valid_file())) {
            return false;
        }
    }
    if (path == nullptr && type == nullptr) {
        return true;
    }
    if (rows.size() != 1) {
        return false;
    }
    const KV_FileTreeNode* first = model->NodeAt(rows.front());
    if (path != nullptr) {
        *path = data->GetPath();
        path->append(first->name());
    }
    if (type != nullptr) {
        *type = first->fdc().type();
    }
    return true;
}

KV_FileData* CFileListView::GetSelectedEntry() const
{
    // Exactly one selected row with a node; the caller gets what clone() returns.
    const std::vector<int> rows = SelectedRows();
    if (rows.size() != 1) {
        return nullptr;
    }
    const KV_FileTreeNode* node = model->NodeAt(rows.front());
    return node != nullptr ? node->fdc().clone() : nullptr;
}

bool CFileListView::CanNewDirectory()
{
    CFileManData* data = GetData();
    KV_FileManPool* pool = Pool();
    // The pool answers for the data's file manager and the shown folder.
    return data != nullptr && pool != nullptr && pool->can_mkdir(data->GetManId(), data->GetPath());
}

bool CFileListView::CanRename()
{
    CFileManData* data = GetData();
    KV_FileManPool* pool = Pool();
    return data != nullptr && pool != nullptr &&
           pool->can_rename(data->GetManId(), data->GetPath());
}

bool CFileListView::CanGoUp()
{
    CFileManData* data = GetData();
    // True while the path has entries beyond its first_ind.
    return data != nullptr && data->GetPath().entries() > data->GetPath().first_ind();
}

KV_PathDef CFileListView::GetTargetPath()
{
    CFileManData* data = GetData();
    const std::vector<int> rows = SelectedRows();
    // Two or more selected rows give an empty path, and Paste does nothing. One folder row gives
    // that folder; a file or no selection gives the shown folder.
    if (data == nullptr || rows.size() >= 2) {
        return KV_PathDef();
    }
    KV_PathDef target;
    target = data->GetPath();
    if (rows.size() == 1) {
        const KV_FileTreeNode* node = model->NodeAt(rows.front());
        if (node != nullptr && node->is_dir()) {
            target.append(node->name());
        }
    }
    return target;
}

// Shown /a/b: over ".." it gives /a, over folder c /a/b/c, over a file or empty space /a/b. ".."
// at a path of one entry gives an empty path, which no drop takes.
KV_PathDef CFileListView::HitTestFolder(const QPoint& pt) const
{
    CFileManData* data = GetData();
    if (data == nullptr) {
        return KV_PathDef();
    }
    KV_PathDef target;
    target = data->GetPath();
    const QModelIndex at = GetItemView()->indexAt(pt);
    if (at.isValid()) {
        const KV_FileTreeNode* node = model->NodeAt(at.row());
        if (node != nullptr && node->is_dir() && !node->temp()) {
            const KV_String& name = node->name();
            // ".." stands for the parent, which a path names by dropping its
            // last entry; the root has none.
            if (name == "..") {
                if (target.entries() <= 1 || !target.remove_last()) {
                    return KV_PathDef();
                }
            } else if (!(name == ".")) {
                target.append(name);
            }
        }
    }
    return target;
}

void CFileListView::SelectAll()
{
    std::vector<int> rows;
    rows.reserve(static_cast<size_t>(model->rowCount()));
    for (int row = 0; row < model->rowCount(); ++row) {
        const KV_FileTreeNode* node = model->NodeAt(row);
        // Rows without a node and read-only entries stay out; the rest go as one range per run.
        if (node != nullptr && !node->rdonly()) {
            rows.push_back(row);
        }
    }
    selection->select(WholeRows(rows), QItemSelectionModel::ClearAndSelect);
    setFocus();
}

void CFileListView::JoinSelection()
{
    // Cleared first, so a removal during this join posts another.
    merge_posted = false;
    const QItemSelection now = selection->selection();
    if (now.size() < 2) {
        return;
    }
    // Among icons a range covers the name only.
    const QItemSelection joined = WholeRows(SelectedRows(), now.front().right());
    if (joined.size() < now.size()) {
        selection->select(joined, QItemSelectionModel::ClearAndSelect);
    }
}

QItemSelection CFileListView::WholeRows(const std::vector<int>& rows, int last_column) const
{
    // One range per run of neighbouring rows: the selection model and the
    // views go through the ranges on every change of the rows, and a range
    // per row made deleting a selection of thousands take minutes.
    QItemSelection ranges;
    // -1 stands for every column.
    if (last_column < 0) {
        last_column = model->columnCount() - 1;
    }
    // The rows must be sorted: {2, 3, 4, 7} gives the ranges 2 to 4 and 7 to 7.
    for (size_t i = 0; i < rows.size();) {
        size_t j = i;
        while (j + 1 < rows.size() && rows[j + 1] == rows[j] + 1) {
            ++j;
        }
        ranges.append(
            QItemSelectionRange(model->index(rows[i], 0), model->index(rows[j], last_column)));
        i = j + 1;
    }
    return ranges;
}

void CFileListView::NewDirectory()
{
    CFileManData* data = GetData();
    // One temporary entry at a time.
    if (data == nullptr || temp_node != nullptr) {
        return;
    }
    // The entry is no tree node; temp_node owns it, and the model holds its pointer until
    // RemoveTemp.
    temp_node = std::make_unique<KV_FileTreeNode>(data->IsCaseSens(),
                                                  KV_FileData(KV_String("New directory"), true));
    temp_node->set_temp(true);
    const int row = model->Insert(temp_node.get(), order);
    const QModelIndex at = model->index(row, 0);
    GetItemView()->scrollTo(at);
    selection->setCurrentIndex(at, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    // When no editor opens, the temporary entry goes at once.
    if (!EditRow(row)) {
        RemoveTemp();
    }
}

void CFileListView::Rename()
{
    const std::vector<int> rows = SelectedRows();
    if (rows.empty()) {
        return;
    }
    // The first selected row becomes current without changing the selection, then is edited.
    selection->setCurrentIndex(model->index(rows.front(), 0), QItemSelectionModel::NoUpdate);
    EditRow(rows.front());
}

bool CFileListView::EditRow(int row)
{
    // OnEditStarted sets the node only when an edit starts, so it tells whether one opened.
    editing = nullptr;
    GetItemView()->edit(model->index(row, 0));
    return editing != nullptr;
}

void CFileListView::RemoveTemp()
{
    if (temp_node == nullptr) {
        return;
    }
    // The row goes at once, before the node it points to is freed.
    model->RemoveRow(model->RowOf(temp_node.get()));
    temp_node.reset();
}

bool CFileListView::CanEdit(int row)
{
    KV_FileTreeNode* node = model->NodeAt(row);
    // The temporary entry needs folder creation allowed, any other entry renaming.
    return node != nullptr && !node->rdonly() && (node->temp() ? CanNewDirectory() : CanRename());
}

void CFileListView::OnEditStarted(int row)
{
    editing = model->NodeAt(row);
    // A new edit starts without a pending reopen.
    reopen = false;
}

void CFileListView::OnCommit(QWidget* editor)
{
    // The delegate's own commit would write into the model: the entry keeps
    // its name until the engine reports the change.
    auto* line = qobject_cast<QLineEdit*>(editor);
    if (editing != nullptr && line != nullptr) {
        OnEndLabelEdit(editing, line->text());
    }
}

KV_FileTreeNode* CFileListView::TakeEditing()
{
    KV_FileTreeNode* node = editing;
    editing = nullptr;
    return node;
}

void CFileListView::OnEditorClosed(KV_FileTreeNode* node)
{
    if (node == nullptr) {
        return;
    }
    if (node->temp()) {
        // Committed or cancelled, the temporary entry goes; a new folder
        // shows up when the engine reports it.
        RemoveTemp();
        return;
    }
    if (reopen) {
        reopen = false;
        if (model->RowOf(node) >= 0) {
            // Reopened on a later pass, after this close is done; the row is looked up again since
            // rows may have moved or gone.
            QTimer::singleShot(0, this, [this, node] {
                const int r = model->RowOf(node);
                if (r >= 0) {
                    EditRow(r);
                }
            });
        }
    }
}

void CFileListView::OnEndLabelEdit(KV_FileTreeNode* node, const QString& text)
{
    CFileManData* data = GetData();
    KV_FileManPool* pool = Pool();
    if (data == nullptr || pool == nullptr) {
        return;
    }
    // Surrounding spaces are dropped from the name.
    const KV_String name = QStringToKv(text.trimmed());
    if (node->temp()) {
        if (name.length() != 0) {
            // The view is set as the requester before each request.
            requester = this;
            KV_PathDef path;
            path = data->GetPath();
            if (path.append(name)) {
                pool->mkdir(data->GetManId(), path);
            }
        }
        return;
    }
    if (name.length() == 0) {
        // Only a committed empty name opens the editor again; Escape never
        // commits, so it always leaves.
        reopen = true;
        return;
    }
    // A read-only entry or an unchanged name sends nothing.
    if (node->rdonly() || name == node->name()) {
        return;
    }
    requester = this;
    KV_PathDef from;
    from = data->GetPath();
    KV_PathDef to;
    to = data->GetPath();
    // Both paths are the shown folder plus a name; if either cannot take its name, nothing is
    // sent.
    if (from.append(node->name()) && to.append(name)) {
        pool->rename(data->GetManId(), from, to, node->is_dir());
    }
}

void CFileListView::Delete(bool extended)
{
    CFileManData* data = GetData();
    if (data == nullptr || !FolderWritable()) {
        return;
    }
    KVTL::KV_ListVal<KV_String> names;
    SelectedNames(names, nullptr);
    if (names.size() == 0) {
        return;
    }
    // With extended the view goes along to Remove; otherwise null.
    data->Remove(data->GetPath(), names, extended ? this : nullptr);
}

void CFileListView::CopyToClipboard(bool cut)
{
    CFileManData* data = GetData();
    if (data == nullptr || !FolderWritable()) {
        return;
    }
    bool has_dir = false;
    KVTL::KV_ListVal<KV_String> names;
    SelectedNames(names, &has_dir);
    CFileClipData clip;
    // The clipboard is set only when MakeClip succeeds.
    if (MakeClip(data->GetPath(), names, has_dir, cut, clip)) {
        PutOnClipboard(clip);
    }
}

void CFileListView::Paste(bool extended)
{
    const KV_PathDef target = GetTargetPath();
    if (target.empty()) {
        return;
    }
    // No drop effect is given here (-1); the clipboard's own format is read.
    Receive(QApplication::clipboard()->mimeData(), CKivrelApp::GetClipFormatBrCl(), target, -1,
            extended ? this : nullptr);
}

void CFileListView::FileOperation(KV_FILEOP op)
{
    CFileManData* data = GetData();
    if (data == nullptr || !FolderWritable()) {
        return;
    }
    KVTL::KV_ListVal<KV_String> names;
    SelectedNames(names, nullptr);
    if (names.size() != 0) {
        data->FileOp(data->GetPath(), names, op);
    }
}

void CFileListView::OnEnter()
{
    const std::vector<int> rows = SelectedRows();
    if (rows.empty()) {
        return;
    }
    // Only the first selected row decides: a folder is entered, and a file opens every selected
    // name through FileOperation.
    const KV_FileTreeNode* node = model->NodeAt(rows.front());
    if (node == nullptr || node->temp()) {
        return;
    }
    if (node->is_dir()) {
        if (CBrowseSplt* browse = CBrowseSplt::FromChild(this)) {
            browse->SetStatusText(QStringLiteral("Ready"), 0);
        }
        ChangeFolder(this, node->name(), true);
    } else {
        FileOperation(KV_FILEOP_OPEN);
    }
}

bool CFileListView::OnKey(QKeyEvent* e)
{
    // True means the key was taken and the base view never sees it.
    if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) {
        OnEnter();
        return true;
    }
    if (e->key() == Qt::Key_Delete) {
        Delete(false);
        return true;
    }
    return false;
}

void CFileListView::OnDoubleClick(QAbstractItemView* view, QMouseEvent* e)
{
    // A double click on empty space does nothing.
    if (view->indexAt(e->position().toPoint()).isValid()) {
        OnEnter();
    }
}

void CFileListView::OnContextMenu(QAbstractItemView* view, QContextMenuEvent* e)
{
    PopupFileMenu(view, e->globalPos());
}

void CFileListView::OnFocusIn()
{
    // With no current row, the first becomes current and selected.
    if (!selection->currentIndex().isValid() && model->rowCount() > 0) {
        selection->setCurrentIndex(model->index(0, 0),
                                   QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    }
    CFileManData* data = GetData();
    if (data != nullptr && data->GetFileTree() != nullptr) {
        KV_FileTreeNode* node = data->GetFileTree()->find(data->GetPath().list());
        // Through the window, so its counts, its "&Data Source" popup and the
        // control window's selection follow the focus too.
        if (CBrowseSplt* browse = CBrowseSplt::FromChild(this)) {
            browse->OnPaneActivated(node);
        } else {
            data->GetFileTree()->set_act_inf(node);
        }
    }
}

void CFileListView::OnStartDrag()
{
    CFileManData* data = GetData();
    if (data == nullptr || !FolderWritable()) {
        return;
    }
    bool has_dir = false;
    KVTL::KV_ListVal<KV_String> names;
    SelectedNames(names, &has_dir);
    CFileClipData clip;
    if (MakeClip(data->GetPath(), names, has_dir, false, clip)) {
        StartDrag(clip, this);
    }
}

namespace {

Qt::DropAction ToAction(int effect)
{
    // Effect 2 is a move; any other effect is a copy.
    return effect == 2 ? Qt::MoveAction : Qt::CopyAction;
}

} // namespace

void CFileListView::OnDragEnter(QAbstractItemView* view, QDragEnterEvent* e)
{
    OnDragMove(view, e);
    // A view that turns the entry down hears nothing more of the drag, and
    // a drag mostly enters over the dragged rows, whose own folder takes no
    // drop: files the view can read are let in, and each move then answers
    // for the place under the cursor.
    if (!e->isAccepted() && CanTake(e->mimeData())) {
        e->accept();
    }
}

void CFileListView::OnDragMove(QAbstractItemView*, QDragMoveEvent* e)
{
    // The effect is worked out again for every position, with Ctrl passed along.
    const int effect = GetDropEffect(e->mimeData(), HitTestFolder(e->position().toPoint()),
                                     (e->modifiers() & Qt::ControlModifier) != 0);
    if (effect == 0) {
        e->ignore();
        return;
    }
    e->setDropAction(ToAction(effect));
    e->accept();
}

int CFileListView::OnDrop(const QMimeData* data, const QPoint& pt, Qt::KeyboardModifiers keys)
{
    const KV_PathDef target = HitTestFolder(pt);
    const int effect = GetDropEffect(data, target, (keys & Qt::ControlModifier) != 0);
    // An empty target refuses the drop even if an effect was offered.
    if (effect == 0 || target.empty()) {
        return 0;
    }
    // Alt: the parameters dialog first.
    const bool alt = (keys & Qt::AltModifier) != 0;
    // The drag-and-drop format is read, where Paste reads the clipboard's.
    return Receive(data, CKivrelApp::GetClipFormatBrDd(), target, effect, alt ? this : nullptr)
               ? effect
               : 0;
}

void CFileListView::OnDropEvent(QAbstractItemView*, QDropEvent* e)
{
    // A refused drop is ignored, so the source sees no action done.
    const int effect = OnDrop(e->mimeData(), e->position().toPoint(), e->modifiers());
    if (effect == 0) {
        e->ignore();
        return;
    }
    e->setDropAction(ToAction(effect));
    e->accept();
}
