#ifndef KIVREL_VIEWS_FILETREEMODEL_H
#define KIVREL_VIEWS_FILETREEMODEL_H

// The model of a pane's folder tree: one item per node of the browse tree
// the tree shows, each under its folder's item. The tree view inserts,
// updates and removes items as the browse tree's notices arrive; what an
// item shows besides its node's name (pictures, colour, tip) comes from the
// pane through CFileNodeLook. User-interface thread only.

// Qt's headers first: moc reads the engine headers' standard includes only
// after Qt's have set the library's configuration macros.
#include <QAbstractItemModel>
#include <QIcon>

#include "core/filenodelook.h"

#include <memory>
#include <vector>

// The item of one tree node: the node, its children sorted as folders
// before files, "." and ".." first, then by name without case; the has-
// children flag shows an expander before the children are known.
class CFileTreeData
{
public:
    CFileTreeData(KV_FileTreeNode* node, CFileTreeData* parent) : node(node), parent(parent) {}

    KV_FileTreeNode* node;
    CFileTreeData* parent;
    std::vector<std::unique_ptr<CFileTreeData>> children;
    bool has_children = false;
    QIcon icon;
    QIcon open_icon;
    // What the tree draws: `icon`, and `open_icon` while selected.
    QIcon shown_icon;

    // The child showing `node`, or null.
    CFileTreeData* ChildOf(const KV_FileTreeNode* node) const;
    int Row() const;
};

class CFileTreeModel : public QAbstractItemModel
{
    Q_OBJECT
public:
    explicit CFileTreeModel(QObject* parent = nullptr);
    ~CFileTreeModel() override;

    // The invisible root holds the top-level items.
    CFileTreeData* Root() { return &root; }
    CFileTreeData* DataOf(const QModelIndex& index) const;
    QModelIndex IndexOf(const CFileTreeData* item) const;
    void SetPane(CFileNodeLook* pane) { this->pane = pane; }

    // Inserts an item for `node` under `parent` at its sorted place.
    CFileTreeData* Insert(CFileTreeData* parent, KV_FileTreeNode* node);
    void Remove(CFileTreeData* item);
    void RemoveChildren(CFileTreeData* item);
    void Update(CFileTreeData* item);
    void SetHasChildren(CFileTreeData* item, bool has);
    // The folder a drag hovers over is drawn highlighted; null for none.
    void SetDropItem(const CFileTreeData* item);
    const CFileTreeData* GetDropItem() const { return drop_item; }

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    bool hasChildren(const QModelIndex& parent = QModelIndex()) const override;
    QModelIndex index(int row, int column,
                      const QModelIndex& parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

private:
    void FillIcons(CFileTreeData* item) const;

    CFileTreeData root{nullptr, nullptr};
    CFileNodeLook* pane = nullptr;
    const CFileTreeData* drop_item = nullptr;
};

#endif
