/*
 * Exposes the browse tree's folders to a Qt view as a one-column tree model. Each CFileTreeData
 * item holds a node, its parent and its owned children, and the item pointer is carried in each
 * index; the invalid index stands for the root item. Insert places every child at its sorted place
 * by binary search, and ChildOf finds a node's item the same way. Remove and RemoveChildren drop
 * whole branches and clear the drop highlight. Icons, tooltips and colours come from the pane when
 * one is set.
 */
#include "views/filetreemodel.h"

#include "core/filecols.h"
#include "core/strconv.h"
#include "shell/wndutil.h"
#include "views/fileview.h"

#include <QApplication>
#include <QColor>
#include <QPalette>

namespace {

// Whether `a` sorts after `b` among siblings: folders first, "." and ".."
// first, names without case.
bool SortsAfter(const CFileTreeData& a, const KV_FileTreeNode* b)
{
    // Only a strictly greater comparison counts, so items whose names compare equal to `b` are not
    // after it; a null item or node on either side never sorts after.
    return a.node != nullptr && b != nullptr &&
           a.node->fdc().compare(b->fdc(), KV_SORT_FD_NAME, false) > 0;
}

} // namespace

CFileTreeData* CFileTreeData::ChildOf(const KV_FileTreeNode* wanted) const
{
    if (wanted == nullptr) {
        return nullptr;
    }
    // The children stay sorted, so the items that sort as `wanted` stand
    // just before its insertion place: a folder of 100,000 files shown in
    // the tree asked this for every file, and a walk of the whole list made
    // that quadratic.
    const int at = SortedInsertPos(static_cast<int>(children.size()), [&](int i) {
        return SortsAfter(*children[static_cast<size_t>(i)], wanted);
    });
    // Walks back from the insertion place through the run of equal names only. With children A, B,
    // C and `wanted` being B's node, the walk checks B first and returns it.
    for (int i = at - 1; i >= 0; --i) {
        const CFileTreeData& c = *children[static_cast<size_t>(i)];
        if (c.node == wanted) {
            return children[static_cast<size_t>(i)].get();
        }
        // A null node or a different name ends the run, because `wanted` cannot stand any further
        // back.
        if (c.node == nullptr ||
            c.node->fdc().compare(wanted->fdc(), KV_SORT_FD_NAME, false) != 0) {
            break;
        }
    }
    return nullptr;
}

int CFileTreeData::Row() const
{
    if (parent == nullptr) {
        return 0;
    }
    // Linear search of the siblings. The root, having no parent, is row 0, and -1 means the item
    // is not among its parent's children.
    for (size_t i = 0; i < parent->children.size(); ++i) {
        if (parent->children[i].get() == this) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

CFileTreeModel::CFileTreeModel(QObject* parent) : QAbstractItemModel(parent) {}

CFileTreeModel::~CFileTreeModel() = default;

CFileTreeData* CFileTreeModel::DataOf(const QModelIndex& index) const
{
    // The invalid index maps to the root, which is why IndexOf never creates an index for the
    // root.
    return index.isValid() ? static_cast<CFileTreeData*>(index.internalPointer())
                           : const_cast<CFileTreeData*>(&root);
}

QModelIndex CFileTreeModel::IndexOf(const CFileTreeData* item) const
{
    if (item == nullptr || item == &root) {
        return QModelIndex();
    }
    // Row() scans the siblings, so every index built here costs the parent's child count.
    return createIndex(item->Row(), 0, const_cast<CFileTreeData*>(item));
}

void CFileTreeModel::FillIcons(CFileTreeData* item) const
{
    // Resetting first means a model without a pane, or a pane that sets nothing, shows no stale
    // icons.
    item->icon = QIcon();
    item->open_icon = QIcon();
    item->shown_icon = QIcon();
    if (pane != nullptr) {
        pane->GetNodeIcons(item->node, item->icon, item->open_icon, item->parent == &root);
    }
    // An open icon that is missing or shares the closed icon's cache key adds nothing, so the
    // closed icon is shown alone.
    if (item->open_icon.isNull() || item->open_icon.cacheKey() == item->icon.cacheKey()) {
        item->shown_icon = item->icon;
        return;
    }
    // A selected folder shows itself open. Theme icons take no pixmaps of
    // another mode, so the pair becomes one icon of pixmaps.
    for (const int size : {16, 22, 24, 32}) {
        item->shown_icon.addPixmap(item->icon.pixmap(size), QIcon::Normal);
        item->shown_icon.addPixmap(item->open_icon.pixmap(size), QIcon::Selected);
    }
}

void CFileTreeModel::SetDropItem(const CFileTreeData* item)
{
    // Setting the same item again signals nothing. Otherwise both the old and the new item
    // repaint, and either may be null.
    if (item == drop_item) {
        return;
    }
    const CFileTreeData* old = drop_item;
    drop_item = item;
    for (const CFileTreeData* changed : {old, item}) {
        if (changed != nullptr) {
            const QModelIndex i = IndexOf(changed);
            emit dataChanged(i, i);
        }
    }
}

CFileTreeData* CFileTreeModel::Insert(CFileTreeData* parent, KV_FileTreeNode* node)
{
    const int at = SortedInsertPos(static_cast<int>(parent->children.size()), [&](int i) {
        return SortsAfter(*parent->children[static_cast<size_t>(i)], node);
    });
    auto item = std::make_unique<CFileTreeData>(node, parent);
    // Taken from the node so that the view can show an expander before any children are inserted.
    item->has_children = node->fdc().not_empty();
    CFileTreeData* raw = item.get();
    FillIcons(raw);
    // Read before the insertion, so the parent's change is signalled only when its first child
    // arrives.
    const bool first = parent->children.empty();
    beginInsertRows(IndexOf(parent), at, at);
    parent->children.insert(parent->children.begin() + at, std::move(item));
    endInsertRows();
    if (first && parent != &root) {
        // The parent's expander appears.
        const QModelIndex p = IndexOf(parent);
        emit dataChanged(p, p);
    }
    return raw;
}

void CFileTreeModel::Remove(CFileTreeData* item)
{
    CFileTreeData* parent = item->parent;
    const int row = item->Row();
    // An item that is not found is left alone. Erasing the unique_ptr destroys the item together
    // with its whole branch.
    if (parent == nullptr || row < 0) {
        return;
    }
    // The highlight could name an item of the branch that goes.
    drop_item = nullptr;
    beginRemoveRows(IndexOf(parent), row, row);
    parent->children.erase(parent->children.begin() + row);
    endRemoveRows();
}

void CFileTreeModel::RemoveChildren(CFileTreeData* item)
{
    if (item->children.empty()) {
        return;
    }
    drop_item = nullptr;
    // The root has no index to remove rows under, so emptying it resets the whole model.
    if (item == &root) {
        beginResetModel();
        item->children.clear();
        endResetModel();
        return;
    }
    beginRemoveRows(IndexOf(item), 0, static_cast<int>(item->children.size()) - 1);
    item->children.clear();
    endRemoveRows();
}

void CFileTreeModel::Update(CFileTreeData* item)
{
    FillIcons(item);
    const QModelIndex i = IndexOf(item);
    emit dataChanged(i, i);
}

void CFileTreeModel::SetHasChildren(CFileTreeData* item, bool has)
{
    item->has_children = has;
    const QModelIndex i = IndexOf(item);
    emit dataChanged(i, i);
}

int CFileTreeModel::rowCount(const QModelIndex& parent) const
{
    return static_cast<int>(DataOf(parent)->children.size());
}

int CFileTreeModel::columnCount(const QModelIndex&) const
{
    return 1;
}

bool CFileTreeModel::hasChildren(const QModelIndex& parent) const
{
    const CFileTreeData* item = DataOf(parent);
    // The root's own has_children flag is ignored: it reports children only when it actually has
    // them.
    return !item->children.empty() || (item != &root && item->has_children);
}

QModelIndex CFileTreeModel::index(int row, int column, const QModelIndex& parent) const
{
    const CFileTreeData* p = DataOf(parent);
    // Only column 0 exists, and out-of-range rows give the invalid index.
    if (column != 0 || row < 0 || row >= static_cast<int>(p->children.size())) {
        return QModelIndex();
    }
    return createIndex(row, 0, p->children[static_cast<size_t>(row)].get());
}

QModelIndex CFileTreeModel::parent(const QModelIndex& child) const
{
    if (!child.isValid()) {
        return QModelIndex();
    }
    return IndexOf(DataOf(child)->parent);
}

QVariant CFileTreeModel::data(const QModelIndex& index, int role) const
{
    const CFileTreeData* item = index.isValid() ? DataOf(index) : nullptr;
    // An invalid index yields no data, rather than the root's data.
    if (item == nullptr || item->node == nullptr) {
        return QVariant();
    }
    switch (role) {
    case Qt::DisplayRole:
        return ToShownQ(item->node->name());
    case Qt::EditRole:
        // The rename editor starts from the name itself.
        return ToQ(item->node->name());
    case Qt::DecorationRole:
        return item->shown_icon;
    case Qt::ToolTipRole: {
        // The path counts only for "." and "..", which the tree leaves out.
        QString info;
        // Without a pane, or when the pane gives no info, there is no tooltip.
        if (pane == nullptr || !pane->GetNodeInfo(item->node, false, info)) {
            return QVariant();
        }
        return PlainToolTip(info);
    }
    case Qt::BackgroundRole:
        // The drop target is drawn in the palette's highlight colours, so the highlight shows
        // while dragging over a folder.
        return item == drop_item ? QVariant(QApplication::palette().brush(QPalette::Highlight))
                                 : QVariant();
    case Qt::ForegroundRole: {
        if (item == drop_item) {
            return QApplication::palette().brush(QPalette::HighlightedText);
        }
        if (pane == nullptr) {
            return QVariant();
        }
        uint32_t c = 0;
        // `c` starts at 0, so it stays black if the pane does not set it.
        pane->GetNodeColour(&c, item->node, false, 0);
        // Red is in the low byte, then green, then blue; for example, 0x00FF00 gives pure green.
        return QColor(static_cast<int>(c & 0xFF), static_cast<int>((c >> 8) & 0xFF),
                      static_cast<int>((c >> 16) & 0xFF));
    }
    default:
        return QVariant();
    }
}

Qt::ItemFlags CFileTreeModel::flags(const QModelIndex& index) const
{
    if (!index.isValid()) {
        return Qt::NoItemFlags;
    }
    // Every valid item can be selected, edited, dragged and dropped on, with no check per node
    // here.
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsEditable | Qt::ItemIsDragEnabled |
           Qt::ItemIsDropEnabled;
}
