/*
 * The pane's folder tree view. It registers with the enclosing browse frame once it has a parent
 * or is shown, then fills its model by asking the browse tree to refresh under this view's number,
 * and keeps the model in step through the notices OnTreeNode receives. Selections the view makes
 * itself are marked by internal_change so that currentChanged ignores them; a selection the user
 * makes sets the pane's folder. Expanding a folder whose children are not loaded starts a scan and
 * remembers the folder in pending, so that the first child to arrive opens it. Label editing
 * handles both renames and a temporary "New directory" node and sends the results to the pool;
 * clipboard, drag and drop go through the shared file-view helpers.
 */
#include "views/filetreeview.h"

#include "browse/browsefrm.h"
#include "browse/browsesplt.h"
#include "browse/filemandata.h"
#include "core/fileclip.h"
#include "core/filecols.h"
#include "root/kv_filemanpool.h"
#include "shell/innerfrm.h"
#include "shell/kivrelapp.h"
#include "shell/wndutil.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QDragEnterEvent>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMimeData>
#include <QMouseEvent>
#include <QScrollBar>
#include <QTimer>
#include <algorithm>

namespace {

// Factory handed to the runtime class record below.
QWidget* MakeFileTreeView()
{
    return new CFileTreeView;
}

// Null when there is no application instance; the can-checks and OnEndLabelEdit read null as
// "cannot" or "do nothing".
KV_FileManPool* Pool()
{
    return CKivrelApp::Instance() ? CKivrelApp::Instance()->GetPool() : nullptr;
}

} // namespace

// Ties the class name and factory to this view, with classCView as the base record.
const CRuntimeClass classCFileTreeView("CFileTreeView", &MakeFileTreeView, &classCView);

// ---------------------------------------------------------------------------
// CFileTreeView

CFileTreeView::CFileTreeView(QWidget* parent) : QTreeView(parent), model(new CFileTreeModel(this))
{
    CKivrelApp::SetHelpTopic(this, QStringLiteral("html\\browsewnd.htm#filetree"));
    setModel(model);
    setHeaderHidden(true);
    setUniformRowHeights(true);
    setSelectionMode(QAbstractItemView::SingleSelection);
    // A click on the already selected item starts editing, but edit() refuses such a click when it
    // only brought the window to the front.
    setEditTriggers(QAbstractItemView::EditKeyPressed | QAbstractItemView::SelectedClicked);
    setDragEnabled(true);
    setAcceptDrops(true);
    setDropIndicatorShown(false);
    setDragDropMode(QAbstractItemView::DragDrop);
    setExpandsOnDoubleClick(true);
    // Deep folders are indented past a narrow pane: the column is as wide
    // as its labels and the view scrolls sideways, rather than cutting
    // every label short.
    header()->setStretchLastSection(false);
    setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    // Scrolling brings other rows into Qt's measured range, so the width is fitted again;
    // geometries, and with them the horizontal scroll bar, are updated only when the width
    // actually changed.
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, [this] {
        if (FitColumn()) {
            QTreeView::updateGeometries();
        }
    });
    // OnExpanded starts a scan for folders whose children are not loaded yet.
    connect(this, &QTreeView::expanded, this, &CFileTreeView::OnExpanded);
}

bool CFileTreeView::FitColumn()
{
    // Qt measures the rows shown and those around them, not every row of
    // a folder of thousands. Not the view's width: the column would then
    // change with the vertical scroll bar coming and going, and bring the
    // horizontal one for a moment, moving the rows under the user.
    const int width = sizeHintForColumn(0);
    // A zero or negative hint, as with no rows, leaves the width alone; an unchanged width reports
    // false, so callers skip a needless geometry update.
    if (width <= 0 || header()->sectionSize(0) == width) {
        return false;
    }
    header()->resizeSection(0, width);
    return true;
}

// Every layout pass fits the column first, so the base then sets the scroll ranges from the new
// width.
void CFileTreeView::updateGeometries()
{
    FitColumn();
    QTreeView::updateGeometries();
}

void CFileTreeView::scrollTo(const QModelIndex& index, ScrollHint hint)
{
    QTreeView::scrollTo(index, hint);
    if (!index.isValid()) {
        return;
    }
    if (FitColumn()) {
        QTreeView::updateGeometries();
    }
    // The column is wider than the view, and Qt then shows its left edge:
    // the label is brought into view instead, with as much of the tree
    // left of it as fits.
    const QRect item = visualRect(index);
    if (!item.isValid()) {
        return;
    }
    QScrollBar* bar = horizontalScrollBar();
    // start and end are the label's edges in column coordinates. Example: viewport 200, bar at 0,
    // label left 300, hint 80: end 380 > 200, so value becomes 180 and the label ends at the right
    // edge. A label 300 wide gives end 600 and value 400, which min() cuts back to 300, so the
    // label's start stays visible.
    const int start = item.left() + bar->value();
    const int end = start + sizeHintForIndex(index).width();
    int value = bar->value();
    if (end > value + viewport()->width()) {
        value = end - viewport()->width();
    }
    value = std::min(value, start);
    bar->setValue(value);
}

CFileTreeView::~CFileTreeView()
{
    // bound is true only after a successful Register, so an unregistered view does not unregister.
    if (bound) {
        Unregister(this, false);
    }
}

// Needs an enclosing browse frame; event() and showEvent keep calling this until it succeeds, and
// once bound later calls return at once. The pane is handed to the model before the fill because
// it supplies each item's look.
bool CFileTreeView::EnsureRegistered()
{
    if (bound) {
        return true;
    }
    if (CBrowseFrm::FromChild(this) == nullptr || !Register(this, false)) {
        return false;
    }
    bound = true;
    model->SetPane(GetPane());
    InitialFill();
    return true;
}

bool CFileTreeView::event(QEvent* e)
{
    // Records activation and clicks so that edit() can tell a click that only raised the window.
    activation.Note(this, e);
    if (e->type() == QEvent::ParentChange) {
        // Reparenting can put the view inside a browse frame, so registration is tried again.
        EnsureRegistered();
    }
    return QTreeView::event(e);
}

void CFileTreeView::showEvent(QShowEvent* e)
{
    EnsureRegistered();
    QTreeView::showEvent(e);
}

void CFileTreeView::Unregister(QWidget* view, bool update_adapter)
{
    CFileView::Unregister(view, update_adapter);
    bound = false;
    // pending and editing point into the model and would dangle after the removal; internal_change
    // keeps the selection loss from setting the pane's folder. temp_node is released only once its
    // item is gone.
    internal_change = true;
    pending = nullptr;
    editing = nullptr;
    model->RemoveChildren(model->Root());
    temp_node.reset();
    internal_change = false;
}

void CFileTreeView::InitialFill()
{
    CFileManData* data = GetData();
    if (data == nullptr || data->GetFileTree() == nullptr) {
        return;
    }
    // The old items are dropped without the resulting selection change reaching currentChanged;
    // the new ones arrive through OnTreeNode as the tree announces nodes under this view's number.
    internal_change = true;
    pending = nullptr;
    model->RemoveChildren(model->Root());
    internal_change = false;
    data->GetFileTree()->refresh(KV_PathDef(), GetNumber(), true);
    // ItemOf returns null when the data's path has no item, and Select then clears the selection.
    Select(ItemOf(data->GetPath()));
}

// Collects names while walking up to the invisible root, whose node is null, then appends them
// root-first. Example: item "b" under "a" under the top-level "src" gives src, a, b; a null item
// or the root gives an empty path.
KV_PathDef CFileTreeView::PathOf(const CFileTreeData* item) const
{
    std::vector<const KV_String*> names;
    for (const CFileTreeData* i = item; i != nullptr && i->node != nullptr; i = i->parent) {
        names.push_back(&i->node->name());
    }
    KV_PathDef path;
    // The browse tree's paths start with the root node's name as an
    // ordinary entry.
    for (auto it = names.rbegin(); it != names.rend(); ++it) {
        path.append(**it);
    }
    return path;
}

CFileTreeData* CFileTreeView::ItemOf(const KV_PathDef& path) const
{
    CFileManData* data = GetData();
    // Without data the comparison is case-sensitive.
    const bool case_sens = data == nullptr || data->IsCaseSens();
    CFileTreeData* item = model->Root();
    for (uint32_t i = 0; i < path.entries(); ++i) {
        const KV_String& entry = path.at(i);
        CFileTreeData* found = nullptr;
        for (const auto& c : item->children) {
            const bool same =
                i == 0 ? c->node->name() == entry : c->node->name().compare(entry, case_sens) == 0;
            if (same) {
                found = c.get();
                break;
            }
        }
        if (found == nullptr) {
            // One unmatched entry ends the search; an empty path returns the invisible root, which
            // Select treats as "no selection".
            return nullptr;
        }
        item = found;
    }
    return item;
}

CFileTreeData* CFileTreeView::GetSelectedItem() const
{
    const QModelIndex i = currentIndex();
    return i.isValid() ? model->DataOf(i) : nullptr;
}

void CFileTreeView::Select(CFileTreeData* item)
{
    // internal_change keeps currentChanged from setting the pane's folder again for a selection
    // the view itself makes.
    internal_change = true;
    if (item == nullptr || item == model->Root()) {
        selectionModel()->clearCurrentIndex();
        selectionModel()->clearSelection();
    } else {
        const QModelIndex i = model->IndexOf(item);
        scrollTo(i);
        selectionModel()->setCurrentIndex(i, QItemSelectionModel::ClearAndSelect);
    }
    internal_change = false;
}

void CFileTreeView::DeleteItem(CFileTreeData* item)
{
    internal_change = true;
    // Selection and pending are dropped first so that neither keeps pointing at the removed item.
    if (GetSelectedItem() == item) {
        selectionModel()->clearCurrentIndex();
        selectionModel()->clearSelection();
    }
    if (pending == item) {
        pending = nullptr;
    }
    CFileTreeData* parent = item->parent;
    model->Remove(item);
    // When a folder's last child goes, its expander is cleared too; the invisible root has no flag
    // to clear.
    if (parent != nullptr && parent != model->Root() && parent->children.empty()) {
        model->SetHasChildren(parent, false);
    }
    internal_change = false;
}

// folder is the path of the folder holding node; a notice for a folder that has no item is
// ignored.
void CFileTreeView::OnTreeNode(KV_FileTreeNode* node, KV_TREE_NODE_NTF kind,
                               const KV_PathDef& folder, uint32_t view_number)
{
    CFileManData* data = GetData();
    if (data == nullptr) {
        return;
    }
    // Files are the list's while it is shown: a listing announces each
    // one, and finding its folder in the tree for each cost more than the
    // list's own work (so did reading each one's name first).
    // Nor has the tree an item of a file then (it is rebuilt when the list
    // comes or goes), so a file's removal is not looked for either.
    if (node != nullptr && !node->is_dir() && !data->IsListHidden() &&
        (kind == KV_TREE_NODE_ADDED || kind == KV_TREE_NODE_REFRESH ||
         kind == KV_TREE_NODE_CHANGED || kind == KV_TREE_NODE_REMOVED)) {
        return;
    }
    // "." and ".." never get items.
    if (node != nullptr && (node->name() == "." || node->name() == "..")) {
        return;
    }
    CFileTreeData* parent = ItemOf(folder);
    if (parent == nullptr) {
        return;
    }
    // mine marks notices caused by this view's own request; REFRESH and REFRESH_BEGIN obey only
    // those, so another view's refresh does not rebuild this tree.
    const bool mine = view_number == GetNumber();
    switch (kind) {
    case KV_TREE_NODE_ADDED:
    case KV_TREE_NODE_REFRESH: {
        if (node == nullptr || (kind == KV_TREE_NODE_REFRESH && !mine) ||
            (!node->is_dir() && !data->IsListHidden()) || parent->ChildOf(node) != nullptr) {
            return;
        }
        CFileTreeData* item = model->Insert(parent, node);
        // The folder was expanded or double-clicked while empty; its first arriving child opens
        // it.
        if (parent == pending) {
            expand(model->IndexOf(parent));
        }
        // OnEndLabelEdit clears the selection before a mkdir, so the new folder, if the node is
        // marked expected, can be selected here.
        if (node->expected() && GetSelectedItem() == nullptr && RequesterHasFocus()) {
            Select(item);
        }
        return;
    }
    case KV_TREE_NODE_REMOVED:
        if (CFileTreeData* item = parent->ChildOf(node)) {
            DeleteItem(item);
        }
        return;
    case KV_TREE_NODE_CHANGED:
        if (node != nullptr && (node->is_dir() || data->IsListHidden())) {
            if (CFileTreeData* item = parent->ChildOf(node)) {
                model->Update(item);
            }
        }
        return;
    case KV_TREE_NODE_STATUS:
        // Status changes only redraw folder items, and only when a pane exists to give their look.
        if (node != nullptr && node->is_dir() && GetPane() != nullptr) {
            if (CFileTreeData* item = parent->ChildOf(node)) {
                model->Update(item);
            }
        }
        return;
    case KV_TREE_NODE_REFRESH_BEGIN:
        if (mine) {
            internal_change = true;
            // Drops pending when the refreshed folder is the root, or when is_parent reports it
            // above pending, before the subtree's items are removed.
            if (pending != nullptr &&
                (parent == model->Root() || PathOf(parent).is_parent(PathOf(pending), true))) {
                pending = nullptr;
            }
            model->RemoveChildren(parent);
            internal_change = false;
        }
        return;
    default:
        return;
    }
}

void CFileTreeView::OnExpanded(const QModelIndex& index)
{
    // Expansions made by the view itself (Rebuild, NewDirectory) never start scans.
    if (internal_change) {
        return;
    }
    CFileTreeData* item = model->DataOf(index);
    CFileManData* data = GetData();
    // Scans only an item that shows an expander but has no children yet; pending is set only if
    // the scan was accepted.
    if (data == nullptr || item == nullptr || item->node == nullptr || !item->has_children ||
        !item->children.empty() || !item->node->is_dir()) {
        return;
    }
    if (data->Scan(PathOf(item), false)) {
        pending = item;
    }
}

void CFileTreeView::Rebuild()
{
    CFileManData* data = GetData();
    if (data == nullptr || data->GetFileTree() == nullptr) {
        return;
    }
    // Item pointers do not survive the refresh, so the selection and the expanded folders are kept
    // as paths.
    const KV_PathDef selected = PathOf(GetSelectedItem());
    std::vector<KV_PathDef> expanded;
    std::vector<CFileTreeData*> stack{model->Root()};
    while (!stack.empty()) {
        CFileTreeData* item = stack.back();
        stack.pop_back();
        // Only expanded items are descended into, and each path is recorded before its children's,
        // so parents are expanded again before their children.
        for (auto it = item->children.rbegin(); it != item->children.rend(); ++it) {
            if (isExpanded(model->IndexOf(it->get()))) {
                expanded.push_back(PathOf(it->get()));
                stack.push_back(it->get());
            }
        }
    }
    // If the refresh reports failure, nothing is restored.
    if (!data->GetFileTree()->refresh(KV_PathDef(), GetNumber(), true)) {
        return;
    }
    // Re-expanding under internal_change keeps OnExpanded from starting scans.
    internal_change = true;
    for (const KV_PathDef& path : expanded) {
        if (CFileTreeData* item = ItemOf(path)) {
            expand(model->IndexOf(item));
        }
    }
    internal_change = false;
    Select(ItemOf(selected));
}

bool CFileTreeView::UpdateStatus()
{
    CFileManData* data = GetData();
    // A name being typed keeps its item: selecting another would end the
    // edit and use the half-typed name.
    if (data == nullptr || state() == QAbstractItemView::EditingState) {
        return false;
    }
    // Follows the data's current path; false is returned either way.
    Select(ItemOf(data->GetPath()));
    return false;
}

void CFileTreeView::OnTreeMsg(const KV_MsgTreeNtf* msg)
{
    if (msg == nullptr || msg->ntf != KV_TREE_NTF_PWD_BUILT) {
        return;
    }
    if (CFileTreeData* item = ItemOf(msg->path)) {
        const QModelIndex i = model->IndexOf(item);
        scrollTo(i);
        // A selection by the engine's notice shows the folder in the pane.
        selectionModel()->setCurrentIndex(i, QItemSelectionModel::ClearAndSelect);
    }
}

void CFileTreeView::currentChanged(const QModelIndex& current, const QModelIndex& previous)
{
    QTreeView::currentChanged(current, previous);
    if (internal_change || !current.isValid()) {
        return;
    }
    CFileTreeData* item = model->DataOf(current);
    // Files and the temporary new-folder item never set the pane's folder.
    if (item == nullptr || item->node == nullptr || !item->node->is_dir() || item->node->temp()) {
        return;
    }
    if (CBrowseSplt* browse = CBrowseSplt::FromChild(this)) {
        browse->SetStatusText(QStringLiteral("Ready"), 0);
    }
    SetFolder(this, PathOf(item), true);
}

bool CFileTreeView::GetSelection(uint32_t refuse_flags, KV_PathDef* path, uint32_t* type,
                                 bool files_only)
{
    const CFileTreeData* item = GetSelectedItem();
    // Fails with no data or no selection, when the node has any of refuse_flags set, or, with
    // files_only, when its data is not a valid file; path and type are filled only when given.
    if (GetData() == nullptr || item == nullptr || item->node == nullptr ||
        (item->node->node_flags() & refuse_flags) != 0 ||
        (files_only && !item->node->fdc().valid_file())) {
        return false;
    }
    if (path != nullptr) {
        *path = PathOf(item);
    }
    if (type != nullptr) {
        *type = item->node->fdc().type();
    }
    return true;
}

KV_FileData* CFileTreeView::GetSelectedEntry() const
{
    const CFileTreeData* item = GetSelectedItem();
    // Null when nothing is selected.
    return item != nullptr && item->node != nullptr ? item->node->fdc().clone() : nullptr;
}

bool CFileTreeView::CanNewDirectory()
{
    CFileManData* data = GetData();
    KV_FileManPool* pool = Pool();
    const CFileTreeData* item = GetSelectedItem();
    // A new folder goes inside the selected item, so mkdir is asked about its own path.
    return data != nullptr && pool != nullptr && item != nullptr &&
           pool->can_mkdir(data->GetManId(), PathOf(item));
}

bool CFileTreeView::CanRename()
{
    CFileManData* data = GetData();
    KV_FileManPool* pool = Pool();
    const CFileTreeData* item = GetSelectedItem();
    return data != nullptr && pool != nullptr && item != nullptr &&
           pool->can_rename(data->GetManId(), PathOf(item->parent));
}

KV_PathDef CFileTreeView::GetTargetPath()
{
    const CFileTreeData* item = GetSelectedItem();
    if (item == nullptr || item->node == nullptr || !item->node->is_dir()) {
        // An empty path means there is no target; Paste then does nothing.
        return KV_PathDef();
    }
    return PathOf(item);
}

void CFileTreeView::NewDirectory()
{
    CFileManData* data = GetData();
    CFileTreeData* parent = GetSelectedItem();
    // Only one temporary folder can exist at a time; its node lives in temp_node, not in the
    // browse tree.
    if (data == nullptr || parent == nullptr || temp_node != nullptr) {
        return;
    }
    temp_node = std::make_unique<KV_FileTreeNode>(data->IsCaseSens(),
                                                  KV_FileData(KV_String("New directory"), true));
    temp_node->set_temp(true);
    // internal_change keeps the insertion and the parent's expansion from starting a scan.
    internal_change = true;
    CFileTreeData* item = model->Insert(parent, temp_node.get());
    expand(model->IndexOf(parent));
    internal_change = false;
    const QModelIndex i = model->IndexOf(item);
    scrollTo(i);
    // If no editor opens, the temporary item and its node are removed again.
    if (!edit(i, QAbstractItemView::AllEditTriggers, nullptr)) {
        DeleteItem(item);
        temp_node.reset();
    }
}

void CFileTreeView::Rename()
{
    if (CFileTreeData* item = GetSelectedItem()) {
        // edit() still checks read-only and CanRename.
        edit(model->IndexOf(item), QAbstractItemView::AllEditTriggers, nullptr);
    }
}

void CFileTreeView::mousePressEvent(QMouseEvent* e)
{
    // Noted before the base runs, so a SelectedClicked trigger raised by this press sees it.
    activation.Note(this, e);
    QTreeView::mousePressEvent(e);
}

bool CFileTreeView::edit(const QModelIndex& index, EditTrigger trigger, QEvent* e)
{
    // Three cases: a click that only activated the window is refused; explicit or enabled triggers
    // pass the checks below; any other trigger goes to the base unchanged.
    if (trigger == QAbstractItemView::SelectedClicked && activation.Activating()) {
        // The click brought the window to the front; that is all it does.
        return false;
    }
    if (trigger == QAbstractItemView::AllEditTriggers || (editTriggers() & trigger) != 0) {
        CFileTreeData* item = model->DataOf(index);
        // Read-only nodes are never edited.
        if (!index.isValid() || item == nullptr || item->node == nullptr || item->node->rdonly()) {
            return false;
        }
        // The new folder goes under the caret item, which the temporary one
        // is not.
        const bool allowed = item->node->temp() ? temp_node != nullptr : CanRename();
        if (!allowed || !QTreeView::edit(index, trigger, e)) {
            return false;
        }
        // editing remembers the item for commitData and closeEditor; reopen starts false for each
        // edit.
        editing = item;
        reopen = false;
        return true;
    }
    return QTreeView::edit(index, trigger, e);
}

void CFileTreeView::commitData(QWidget* editor)
{
    // The base is not called: the typed name goes to OnEndLabelEdit, and the item changes only
    // through the engine's notices.
    auto* line = qobject_cast<QLineEdit*>(editor);
    if (editing != nullptr && line != nullptr) {
        OnEndLabelEdit(editing, line->text());
    }
}

void CFileTreeView::closeEditor(QWidget* editor, QAbstractItemDelegate::EndEditHint hint)
{
    CFileTreeData* item = editing;
    // Cleared before the base closes the editor, so a later commitData with no edit under way does
    // nothing.
    editing = nullptr;
    QTreeView::closeEditor(editor, hint);
    if (item == nullptr) {
        return;
    }
    // The temporary item is always removed, committed or not; a created folder appears through its
    // own ADDED notice.
    if (item->node->temp()) {
        DeleteItem(item);
        temp_node.reset();
        return;
    }
    if (reopen) {
        reopen = false;
        KV_FileTreeNode* node = item->node;
        const KV_PathDef path = PathOf(item);
        // Reopened on a later event-loop turn, after Qt has finished closing the editor; the item
        // is found again by path and must still show the same node, since the tree may have
        // changed in between.
        QTimer::singleShot(0, this, [this, node, path] {
            CFileTreeData* again = ItemOf(path);
            if (again != nullptr && again->node == node) {
                edit(model->IndexOf(again), QAbstractItemView::AllEditTriggers, nullptr);
            }
        });
    }
}

void CFileTreeView::OnEndLabelEdit(CFileTreeData* item, const QString& text)
{
    CFileManData* data = GetData();
    KV_FileManPool* pool = Pool();
    if (data == nullptr || pool == nullptr) {
        return;
    }
    // Surrounding spaces are dropped; an empty name for the temporary folder creates nothing.
    const KV_String name = QStringToKv(text.trimmed());
    KV_PathDef parent_path = PathOf(item->parent);
    if (item->node->temp()) {
        if (name.length() != 0) {
            Select(nullptr);
            requester = this;
            // A path that cannot take the name sends no request.
            if (parent_path.append(name)) {
                pool->mkdir(data->GetManId(), parent_path);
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
    // No request for read-only nodes or an unchanged name; the comparison is exact.
    if (item->node->rdonly() || name == item->node->name()) {
        return;
    }
    requester = this;
    const KV_PathDef from = PathOf(item);
    if (parent_path.append(name)) {
        pool->rename(data->GetManId(), from, parent_path, item->node->is_dir());
    }
}

void CFileTreeView::Delete(bool extended)
{
    CFileManData* data = GetData();
    const CFileTreeData* item = GetSelectedItem();
    if (data == nullptr || item == nullptr || item->node == nullptr || item->node->temp()) {
        return;
    }
    KVTL::KV_ListVal<KV_String> names;
    names.add(item->node->name());
    // Removes the selected item by name from its parent folder; extended passes this view,
    // otherwise null.
    data->Remove(PathOf(item->parent), names, extended ? this : nullptr);
}

void CFileTreeView::CopyToClipboard(bool cut)
{
    const CFileTreeData* item = GetSelectedItem();
    if (item == nullptr || item->node == nullptr || item->node->temp()) {
        return;
    }
    KVTL::KV_ListVal<KV_String> names;
    names.add(item->node->name());
    CFileClipData clip;
    // The clip holds the parent folder and the single name; is_dir marks whether it is a folder.
    if (MakeClip(PathOf(item->parent), names, item->node->is_dir(), cut, clip)) {
        PutOnClipboard(clip);
    }
}

void CFileTreeView::Paste(bool extended)
{
    const KV_PathDef target = GetTargetPath();
    if (target.empty()) {
        return;
    }
    // Pastes into the selected folder only, with -1 as the effect.
    Receive(QApplication::clipboard()->mimeData(), CKivrelApp::GetClipFormatBrCl(), target, -1,
            extended ? this : nullptr);
}

void CFileTreeView::FileOperation(KV_FILEOP op)
{
    CFileManData* data = GetData();
    const CFileTreeData* item = GetSelectedItem();
    if (data == nullptr || item == nullptr || item->node == nullptr || item->node->temp()) {
        return;
    }
    KVTL::KV_ListVal<KV_String> names;
    names.add(item->node->name());
    data->FileOp(PathOf(item->parent), names, op);
}

void CFileTreeView::OnEnter()
{
    CFileTreeData* item = GetSelectedItem();
    if (item == nullptr || item->node == nullptr) {
        return;
    }
    // Enter opens a file or toggles a folder's expansion.
    if (!item->node->is_dir()) {
        FileOperation(KV_FILEOP_OPEN);
        return;
    }
    const QModelIndex i = model->IndexOf(item);
    setExpanded(i, !isExpanded(i));
}

void CFileTreeView::keyPressEvent(QKeyEvent* e)
{
    // Return, Enter and Delete are taken only outside editing, so the line editor still gets them.
    if (state() != QAbstractItemView::EditingState) {
        if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) {
            OnEnter();
            return;
        }
        if (e->key() == Qt::Key_Delete) {
            Delete(false);
            return;
        }
    }
    QTreeView::keyPressEvent(e);
}

void CFileTreeView::mouseDoubleClickEvent(QMouseEvent* e)
{
    // After the base has handled the expansion, a folder becomes pending so that its arriving
    // children open it; a file is opened.
    QTreeView::mouseDoubleClickEvent(e);
    CFileTreeData* item = GetSelectedItem();
    if (item == nullptr || item->node == nullptr) {
        return;
    }
    if (item->node->is_dir()) {
        pending = item;
    } else {
        FileOperation(KV_FILEOP_OPEN);
    }
}

void CFileTreeView::contextMenuEvent(QContextMenuEvent* e)
{
    const QModelIndex i = indexAt(e->pos());
    if (i.isValid()) {
        // The clicked row becomes current first so the menu acts on it; that change is not
        // internal, so it also sets the pane's folder.
        selectionModel()->setCurrentIndex(i, QItemSelectionModel::ClearAndSelect);
    }
    PopupFileMenu(this, e->globalPos());
}

void CFileTreeView::focusInEvent(QFocusEvent* e)
{
    QTreeView::focusInEvent(e);
    // With nothing selected, the first top-level row is picked, which through currentChanged also
    // sets the pane's folder.
    if (GetSelectedItem() == nullptr && model->rowCount() > 0) {
        selectionModel()->setCurrentIndex(model->index(0, 0), QItemSelectionModel::ClearAndSelect);
    }
    CFileManData* data = GetData();
    const CFileTreeData* item = GetSelectedItem();
    if (data != nullptr && data->GetFileTree() != nullptr && item != nullptr) {
        // Through the window, so its counts, its "&Data Source" popup and the
        // control window's selection follow the focus too.
        if (CBrowseSplt* browse = CBrowseSplt::FromChild(this)) {
            browse->OnPaneActivated(item->node);
        } else {
            data->GetFileTree()->set_act_inf(item->node);
        }
    }
}

void CFileTreeView::startDrag(Qt::DropActions)
{
    // Replaces Qt's own drag: the dragged item is always the selected one, and the temporary
    // folder is never dragged.
    const CFileTreeData* item = GetSelectedItem();
    if (item == nullptr || item->node == nullptr || item->node->temp()) {
        return;
    }
    KVTL::KV_ListVal<KV_String> names;
    names.add(item->node->name());
    CFileClipData clip;
    if (MakeClip(PathOf(item->parent), names, item->node->is_dir(), false, clip)) {
        StartDrag(clip, this);
    }
}

KV_PathDef CFileTreeView::DropFolder(const QPoint& pt) const
{
    const QModelIndex i = indexAt(pt);
    // An empty path means no drop: no item, a file, or the top level.
    const CFileTreeData* item = i.isValid() ? model->DataOf(i) : nullptr;
    if (item == nullptr || item->node == nullptr || !item->node->is_dir()) {
        return KV_PathDef();
    }
    KV_PathDef path = PathOf(item);
    // The top level (the data source itself) takes no drop.
    return path.entries() > path.first_ind() ? path : KV_PathDef();
}

void CFileTreeView::dragEnterEvent(QDragEnterEvent* e)
{
    dragMoveEvent(e);
    // As in the file list: a refused entry would end the view's part in the
    // drag, and a drag from the tree enters over the dragged folder itself.
    if (!e->isAccepted() && CanTake(e->mimeData())) {
        e->accept();
    }
}

void CFileTreeView::dragMoveEvent(QDragMoveEvent* e)
{
    const QPoint pt = e->position().toPoint();
    const KV_PathDef target = DropFolder(pt);
    // Effect 0 refuses, 2 moves and any other value copies; Control is passed on to GetDropEffect.
    const int effect = target.empty() ? 0
                                      : GetDropEffect(e->mimeData(), target,
                                                      (e->modifiers() & Qt::ControlModifier) != 0);
    // The item under the cursor shows where the drop would go.
    const QModelIndex under = indexAt(pt);
    // The highlight is shown only while the drop would be taken.
    model->SetDropItem(effect != 0 && under.isValid() ? model->DataOf(under) : nullptr);
    if (effect == 0) {
        e->ignore();
        return;
    }
    e->setDropAction(effect == 2 ? Qt::MoveAction : Qt::CopyAction);
    e->accept();
}

void CFileTreeView::dragLeaveEvent(QDragLeaveEvent* e)
{
    model->SetDropItem(nullptr);
    QTreeView::dragLeaveEvent(e);
}

void CFileTreeView::dropEvent(QDropEvent* e)
{
    // The highlight goes first so it never stays, even when the drop is refused; the effect is
    // worked out again for the drop's own position and modifiers.
    model->SetDropItem(nullptr);
    const KV_PathDef target = DropFolder(e->position().toPoint());
    const int effect = target.empty() ? 0
                                      : GetDropEffect(e->mimeData(), target,
                                                      (e->modifiers() & Qt::ControlModifier) != 0);
    if (effect == 0) {
        e->ignore();
        return;
    }
    const bool alt = (e->modifiers() & Qt::AltModifier) != 0;
    // Alt passes this view to Receive, otherwise null.
    Receive(e->mimeData(), CKivrelApp::GetClipFormatBrDd(), target, effect, alt ? this : nullptr);
    e->setDropAction(effect == 2 ? Qt::MoveAction : Qt::CopyAction);
    e->accept();
}
