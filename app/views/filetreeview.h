#ifndef KIVREL_VIEWS_FILETREEVIEW_H
#define KIVREL_VIEWS_FILETREEVIEW_H

// The folder tree of a browse pane: the folders of the data source as the
// engine's browse tree knows them, expanded on demand (an expansion asks
// the engine to list the folder; its entries arrive as notices). Selecting
// a folder shows it in the pane. Files appear only while the pane shows no
// file list. The same file operations as the list work on the selected
// item. User-interface thread only.

// Qt's headers first: moc reads the engine headers' standard includes only
// after Qt's have set the library's configuration macros.
#include <QTreeView>

#include "views/filetreemodel.h"
#include "views/fileview.h"

#include <memory>

class CFileTreeView : public QTreeView, public CFileView
{
    Q_OBJECT
public:
    explicit CFileTreeView(QWidget* parent = nullptr);
    ~CFileTreeView() override;

    CFileTreeModel* GetModel() const { return model; }

    // The full path of an item (the names from the top level down).
    KV_PathDef PathOf(const CFileTreeData* item) const;
    // The item of a path; the top level compares exactly, below it the file
    // manager's case sensitivity counts. Null when not shown.
    CFileTreeData* ItemOf(const KV_PathDef& path) const;
    CFileTreeData* GetSelectedItem() const;
    CFileTreeData* GetPendingItem() const { return pending; }

    // Fills the tree anew, keeping the expanded folders and the selection
    // (the pane started or stopped showing a file list).
    void Rebuild();

    // ---- CFileView
    void Unregister(QWidget* view, bool update_adapter) override;
    void NewDirectory() override;
    void Rename() override;
    void Delete(bool extended) override;
    void CopyToClipboard(bool cut) override;
    void Paste(bool extended) override;
    void FileOperation(KV_FILEOP op) override;
    bool UpdateStatus() override;
    void OnTreeMsg(const KV_MsgTreeNtf* msg) override;
    void OnTreeNode(KV_FileTreeNode* node, KV_TREE_NODE_NTF kind, const KV_PathDef& folder,
                    uint32_t view_number) override;
    bool GetSelection(uint32_t refuse_flags, KV_PathDef* path, uint32_t* type,
                      bool files_only) override;
    KV_FileData* GetSelectedEntry() const override;
    bool CanNewDirectory() override;
    bool CanRename() override;
    KV_PathDef GetTargetPath() override;

    // Binds the view to its pane when it was not yet (once it sits inside
    // one); the first binding fills it. False without a pane or adapter.
    bool EnsureRegistered();

    // Shows the item's label whole: its row and, sideways, the label rather
    // than the start of the column.
    void scrollTo(const QModelIndex& index, ScrollHint hint = EnsureVisible) override;

protected:
    bool event(QEvent* e) override;
    void updateGeometries() override;
    void showEvent(QShowEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override;
    void contextMenuEvent(QContextMenuEvent* e) override;
    void focusInEvent(QFocusEvent* e) override;
    bool edit(const QModelIndex& index, EditTrigger trigger, QEvent* e) override;
    void commitData(QWidget* editor) override;
    void closeEditor(QWidget* editor, QAbstractItemDelegate::EndEditHint hint) override;
    void startDrag(Qt::DropActions actions) override;
    void dragEnterEvent(QDragEnterEvent* e) override;
    void dragMoveEvent(QDragMoveEvent* e) override;
    void dragLeaveEvent(QDragLeaveEvent* e) override;
    void dropEvent(QDropEvent* e) override;
    void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;

private:
    void InitialFill();
    // Makes the one column as wide as the widest label shown (with its
    // indent); true when its width changed.
    bool FitColumn();
    void OnExpanded(const QModelIndex& index);
    void Select(CFileTreeData* item);
    void DeleteItem(CFileTreeData* item);
    void OnEndLabelEdit(CFileTreeData* item, const QString& text);
    void OnEnter();
    // The folder under a drop point whose path lies below the top level;
    // empty elsewhere.
    KV_PathDef DropFolder(const QPoint& pt) const;

    CFileTreeModel* model;
    CFileTreeData* pending = nullptr;
    bool internal_change = false;
    bool bound = false;
    std::unique_ptr<KV_FileTreeNode> temp_node;
    CFileTreeData* editing = nullptr;
    bool reopen = false;
    CActivationClick activation;
};

#endif
