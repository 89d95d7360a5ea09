/*
 * Keeps a Qt tree widget in step with the engine's data-source tree and turns the user's actions
 * on it into tree operations. The engine tree reports changes through the nested receiver to
 * OnDsTreeNtf, which inserts, updates or deletes items. Each item holds only the address of its
 * node. Attach fills the whole view by asking the tree to refresh while `building` is set, so that
 * items collect in `built` and `built_top` and enter the widget in one step. Renames, deletions,
 * new nodes and drag moves all go to the pool's tree, and the tree's own notices then change the
 * items. Menu and toolbar commands are registered with the command layer together with their
 * enable rules.
 */
#include "shell/dsview.h"

#include "core/fileclip.h"
#include "core/settings.h"
#include "core/strconv.h"
#include "core/wndregistry.h"
#include "datasources/kv_dstreenodeds.h"
#include "datasources/kv_dstreenodegrp.h"
#include "menus/commands.h"
#include "menus/menufind.h"
#include "menus/newframe.h"
#include "res/ids.h"
#include "root/kv_filemanpool.h"
#include "shell/innerfrm.h"
#include "shell/kivrelapp.h"
#include "shell/wndutil.h"

#include <QDrag>
#include <QHeaderView>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QStyledItemDelegate>
#include <QToolTip>
#include <algorithm>

namespace {

// Factory handed to the runtime class record below, so that the view can be made from its class
// name; it always uses the default parent.
QWidget* MakeDsView()
{
    return new CDsView;
}

// The role under which each item stores its node's address as a quintptr. NodeOf casts it back,
// and the item never owns the node.
constexpr int kNodeRole = Qt::UserRole;

// Items order themselves as the view sorts its nodes.
class CDsItem : public QTreeWidgetItem
{
public:
    // QTreeWidget's sorting calls this operator, so sortItems and sortChildren order items by
    // CompareNodes instead of by their text.
    bool operator<(const QTreeWidgetItem& other) const override
    {
        return CDsView::CompareNodes(CDsView::NodeOf(this), CDsView::NodeOf(&other));
    }
};

// The label editor: its text is committed whichever way the edit ends, and
// the item's text is left to the engine tree's notice.
class CLabelDelegate : public QStyledItemDelegate
{
public:
    // The delegate is a child of the view, so `view` lives at least as long as any call made on
    // the delegate.
    explicit CLabelDelegate(CDsView* view) : QStyledItemDelegate(view), view(view) {}

    // The model is never written here: the rename goes to the engine, and the tree's CHANGED
    // notice then sets the item text through UpdateNodeItem.
    void setModelData(QWidget* editor, QAbstractItemModel*, const QModelIndex& index) const override
    {
        auto* edit = qobject_cast<QLineEdit*>(editor);
        // The mark lives on the editor itself: a list of committed editors
        // would take a later editor made at a freed one's address for it.
        if (edit == nullptr || editor->property(kCommitted).toBool()) {
            return;
        }
        editor->setProperty(kCommitted, true);
        // itemFromIndex gives null when the index no longer names an item, and nothing is
        // committed then.
        QTreeWidgetItem* item = view->itemFromIndex(index);
        if (item != nullptr) {
            view->CommitLabel(item, edit->text());
        }
    }

protected:
    // The base delegate filters the events of every editor it creates; this override catches
    // Escape before the base can treat it as a cancel.
    bool eventFilter(QObject* object, QEvent* event) override
    {
        auto* editor = qobject_cast<QWidget*>(object);
        if (editor != nullptr && event->type() == QEvent::KeyPress &&
            static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
            // Escape commits: a new node must not stay without its name.
            emit commitData(editor);
            // NoHint closes without moving to another item. Returning true keeps the base from
            // handling the same key press.
            emit closeEditor(editor, QAbstractItemDelegate::NoHint);
            return true;
        }
        return QStyledItemDelegate::eventFilter(object, event);
    }

private:
    static constexpr const char* kCommitted = "kv_committed";
    CDsView* view;
};

// Null counts as no group, so callers may pass NodeOf of any item, including a null one.
bool IsGroup(const KV_DsTreeNode* node)
{
    return node != nullptr && node->type() == KV_DS_NODE_GRP;
}

} // namespace

// Registers the class name, the factory and the base class record.
const CRuntimeClass CDsView::classCDsView("CDsView", &MakeDsView, &classCView);

// The pool is taken once, from the application; every later operation checks it for null.
CDsView::CDsView(QWidget* parent) : QTreeWidget(parent), pool(CKivrelApp::Instance()->GetPool())
{
    setHeaderHidden(true);
    setColumnCount(1);
    setRootIsDecorated(true);
    // With no edit triggers, an edit starts only through EditLabel, which checks first whether the
    // node is read-only.
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setItemDelegate(new CLabelDelegate(this));
    setDragEnabled(true);
    setAcceptDrops(true);
    // A drop always means "into the group of the target", never "between two items", so no
    // indicator is drawn.
    setDropIndicatorShown(false);
    setDragDropMode(QAbstractItemView::DragDrop);
    setMouseTracking(true);
    CKivrelApp::SetHelpTopic(this, "html\\ctrlwnd.htm#datasrc");
    RegisterCommands();
    // Attach comes last: the refresh sends notices straight into OnDsTreeNtf, so every member must
    // already be set up.
    Attach();
}

CDsView::~CDsView()
{
    // Clearing the owner first turns any notice that still reaches the receiver during destruction
    // into a no-op.
    receiver.owner = nullptr;
    // The tree is touched only while the application still hands out the pool this view was built
    // with.
    if (pool != nullptr && CKivrelApp::Instance()->GetPool() == pool) {
        pool->tree().set_ntf(nullptr);
    }
}

void CDsView::Detach()
{
    if (pool != nullptr) {
        pool->tree().set_ntf(nullptr);
    }
    // Clearing deletes every item, so no item keeps a node address while another thread changes
    // the tree.
    clear();
}

void CDsView::Attach()
{
    clear();
    if (pool == nullptr) {
        return;
    }
    pool->tree().set_ntf(&receiver);
    // While `building` is set, InsertNodeItem collects items instead of adding them, and
    // OnDsTreeNtf finds parents through the `built` hash.
    building = true;
    // The refresh reports every node through the receiver, which calls OnDsTreeNtf once per node.
    pool->tree().refresh();
    building = false;
    // The hash serves only during the refresh; after it, its addresses would go stale.
    built.clear();
    // Children already hang on their top-level items, so this single call brings in the whole
    // tree.
    addTopLevelItems(built_top);
    built_top.clear();
    // One sort at the end, because UpdateNodeItem skips sorting while building.
    sortItems(0, Qt::AscendingOrder);
}

bool CDsView::CompareNodes(const KV_DsTreeNode* a, const KV_DsTreeNode* b)
{
    // Null sorts before any node, which keeps the order strict. For example, (null, X) gives true,
    // (X, null) false and (null, null) false.
    if (a == nullptr || b == nullptr) {
        return a == nullptr && b != nullptr;
    }
    const bool ga = IsGroup(a);
    const bool gb = IsGroup(b);
    if (ga != gb) {
        // When exactly one of the two is a group, the result is true only if `a` is that group.
        return ga;
    }
    // Equal names give false in both directions, so such siblings have no set order between them.
    return a->disp_name().compare(b->disp_name(), false) < 0;
}

KV_DsTreeNode* CDsView::NodeOf(const QTreeWidgetItem* item)
{
    // An item without the role reads as 0, which gives a null node.
    return item == nullptr
               ? nullptr
               : reinterpret_cast<KV_DsTreeNode*>(item->data(0, kNodeRole).value<quintptr>());
}

QTreeWidgetItem* CDsView::FindChildItem(QTreeWidgetItem* parent, const KV_DsTreeNode* node) const
{
    if (parent == nullptr) {
        // At the top level, only the first item is compared with `node`.
        QTreeWidgetItem* first = topLevelItem(0);
        return first != nullptr && NodeOf(first) == node ? first : nullptr;
    }
    // A linear search over the direct children only, with one NodeOf per child.
    for (int i = 0; i < parent->childCount(); ++i) {
        if (NodeOf(parent->child(i)) == node) {
            return parent->child(i);
        }
    }
    return nullptr;
}

QTreeWidgetItem* CDsView::FindItemByPath(const KV_DsTreePath& path) const
{
    QTreeWidgetItem* item = nullptr;
    // Each entry descends one level. For example, the path [root, grp] finds root at the top
    // level, then grp among root's children.
    for (uint32_t i = 0; i < path.size(); ++i) {
        item = FindChildItem(item, path.at(i));
        if (item == nullptr) {
            return nullptr;
        }
    }
    return item;
}

QTreeWidgetItem* CDsView::GetGroupItem(QTreeWidgetItem* item) const
{
    // The climb starts at `item`, or at the selection when `item` is null; a group item returns
    // itself.
    for (item = item != nullptr ? item : SelectedItem(); item != nullptr; item = item->parent()) {
        if (IsGroup(NodeOf(item))) {
            return item;
        }
    }
    return nullptr;
}

QTreeWidgetItem* CDsView::SelectedItem() const
{
    return currentItem();
}
KV_DsTreeNode* CDsView::SelectedNode() const
{
    return NodeOf(currentItem());
}

QTreeWidgetItem* CDsView::InsertNodeItem(QTreeWidgetItem* parent, KV_DsTreeNode* node)
{
    auto* item = new CDsItem;
    // ItemIsEditable lets editItem open the editor even with NoEditTriggers set.
    item->setFlags(item->flags() | Qt::ItemIsEditable | Qt::ItemIsDragEnabled |
                   Qt::ItemIsDropEnabled);
    item->setData(0, kNodeRole, QVariant::fromValue(reinterpret_cast<quintptr>(node)));
    // Recorded by node, so later notices of the same refresh can find their parent without walking
    // a path through items that are not yet in the widget.
    if (building) {
        built.insert(node, item);
    }
    // Top-level items wait in `built_top` until Attach inserts them all at once.
    if (parent == nullptr && building) {
        built_top.append(item);
    } else if (parent == nullptr) {
        addTopLevelItem(item);
    } else {
        parent->addChild(item);
    }
    // Text, icon and colour are set after the item is placed, so that a sort can see its siblings.
    UpdateNodeItem(item, node);
    return item;
}

void CDsView::UpdateNodeItem(QTreeWidgetItem* item, const KV_DsTreeNode* node)
{
    // The old text is kept so that a re-sort happens only when the shown name really changed.
    const QString old = item->text(0);
    if (node != nullptr) {
        item->setText(0, ToQ(node->disp_name()));
    }
    int image = 0;
    int selected = 0;
    CKivrelApp* app = CKivrelApp::Instance();
    // When GetNodeImages fails, the icon stays as it was. The selected image is not used here.
    if (app->GetNodeImages(NodeOf(item), image, selected, false)) {
        item->setIcon(0, app->GetDsImageList().Icon(image));
    }
    // Greyed: temporary data sources and protocol groups.
    const KV_DsTreeNode* n = NodeOf(item);
    // A default brush resets the foreground to the style's colour, so a node that stops being
    // temporary loses its grey.
    QBrush brush;
    if (IsGroup(n)) {
        if (static_cast<const KV_DsTreeNodeGrp*>(n)->type_grp() != KV_DS_NODE_NONE) {
            brush = QColor(96, 96, 96);
        }
    } else if (n != nullptr && n->opts() != nullptr && n->opts()->temporary()) {
        brush = QColor(160, 160, 160);
    }
    item->setForeground(0, brush);
    // A named node takes its place among its siblings; a new node, still
    // without a name, stays at the end until the user names it. While the
    // whole tree is heard at once it is sorted once, at the end.
    if (item->text(0) == old || building) {
        return;
    }
    // Only the item's siblings are re-sorted, not the whole tree.
    if (item->parent() != nullptr) {
        item->parent()->sortChildren(0, Qt::AscendingOrder);
    } else {
        sortItems(0, Qt::AscendingOrder);
    }
}

void CDsView::OnDsTreeNtf(KV_DsTreeNode* node, KV_TREE_NODE_NTF ntf, const KV_DsTreePath& path,
                          uint8_t flags)
{
    // An empty path means the node sits at the top level.
    QTreeWidgetItem* parent = nullptr;
    if (path.size() != 0) {
        // A refresh announces parents first: their items are known already.
        parent = building ? built.value(path.at(path.size() - 1)) : FindItemByPath(path);
        if (parent == nullptr) {
            return; // a path the view does not know
        }
    }
    QTreeWidgetItem* item = nullptr;
    switch (ntf) {
    case KV_TREE_NODE_REMOVED:
        // Deleting an item also removes its children; when no item is found, null is deleted and
        // nothing happens.
        delete FindChildItem(parent, node);
        return;
    case KV_TREE_NODE_CHANGED:
        item = FindChildItem(parent, node);
        if (item != nullptr) {
            UpdateNodeItem(item, node);
        }
        break;
    // A status notice changes nothing shown, but its flags may still select the item.
    case KV_TREE_NODE_STATUS:
        item = FindChildItem(parent, node);
        break;
    // Any other kind of notice is handled as an insertion.
    default:
        item = InsertNodeItem(parent, node);
        break;
    }
    // Either of the two low bits selects the item, and the lowest bit also queues Properties. For
    // example, flags 2 only selects; flags 1 or 3 selects and opens the properties.
    if (item != nullptr && (flags & 3) != 0) {
        setCurrentItem(item);
        if ((flags & 1) != 0) {
            // Queued, so the command runs after the tree's notice has returned. With the view as
            // context object, Qt drops the call if the view is destroyed first.
            QMetaObject::invokeMethod(
                this, [this] { CCommandLayer::Execute(window(), ID_TREE_PROPERTIES); },
                Qt::QueuedConnection);
        }
    }
}

void CDsView::EditLabel(QTreeWidgetItem* item)
{
    const KV_DsTreeNode* node = NodeOf(item);
    // Passing false for `in_use` gives the rename rule, the same one CanChangeSelected(false)
    // applies.
    if (node == nullptr || pool == nullptr || pool->tree().rdonly(node->id(), false)) {
        return;
    }
    setCurrentItem(item);
    scrollToItem(item);
    editItem(item, 0);
}

void CDsView::CommitLabel(QTreeWidgetItem* item, const QString& text)
{
    KV_DsTreeNode* node = NodeOf(item);
    if (node == nullptr || pool == nullptr) {
        return;
    }
    // The name is set on a clone, and pool->update applies it, so the tree reports the change
    // itself. The clone is destroyed here whether or not the update succeeds.
    KV_DsTreeNode* clone = pool->tree().clone(node, false);
    bool ok = false;
    if (clone != nullptr) {
        clone->set_name(ToKv(text.trimmed()));
        // The last argument is 1 when the node had no name yet, as a freshly made node does, and 0
        // otherwise.
        ok = pool->update(node, clone, node->name().length() == 0 ? 1 : 0);
        KV_DsTreeNode::destr_clone(clone);
    }
    // The editor is reopened through a queued call, once the current editor has finished closing.
    if (!ok) {
        // QPointer makes the queued call do nothing if the view is deleted before it runs.
        QPointer<CDsView> self(this);
        QMetaObject::invokeMethod(
            this,
            [self, node] {
                if (self != nullptr) {
                    // The item may have gone meanwhile; find it again.
                    for (QTreeWidgetItemIterator it(self); *it != nullptr; ++it) {
                        // The item is found again by its node address, because the captured item
                        // pointer could be stale by then.
                        if (NodeOf(*it) == node) {
                            self->EditLabel(*it);
                            return;
                        }
                    }
                }
            },
            Qt::QueuedConnection);
    }
}

bool CDsView::CanChangeSelected(bool in_use) const
{
    const KV_DsTreeNode* node = SelectedNode();
    // Delete and rename act only while the tree has the focus.
    return node != nullptr && pool != nullptr && IsFocusIn(this) &&
           !pool->tree().rdonly(node->id(), in_use);
}

void CDsView::DeleteSelected()
{
    KV_DsTreeNode* node = SelectedNode();
    if (node == nullptr || pool == nullptr) {
        return;
    }
    const QString q =
        QString("Are you sure you want to delete the data source %1?").arg(ToQ(node->name()));
    // Yes is the default answer. On removal, the tree's REMOVED notice deletes the item.
    if (pool->informer().ask(ToKv(q), KV_ANS_YES, KV_ASK_YES_NO, nullptr) == KV_ANS_YES) {
        pool->tree().remove(node);
    }
}

bool CDsView::MoveNode(KV_DsTreeNode* node, QTreeWidgetItem* target, bool test)
{
    // The target need not be a group: the node goes to the target's nearest group ancestor. A null
    // target would make GetGroupItem fall back to the selection, and the check below refuses it.
    QTreeWidgetItem* group = GetGroupItem(target);
    if (node == nullptr || group == nullptr || pool == nullptr || target == nullptr) {
        return false;
    }
    // With `test` set, the tree only answers whether the move is allowed.
    return pool->tree().move(node, NodeOf(group), test);
}

void CDsView::OpenOrToggle(QTreeWidgetItem* item, bool open_nongroups)
{
    if (item == nullptr) {
        return;
    }
    if (open_nongroups) {
        // BrowseNode receives the node as it is; callers decide whether groups get here.
        CKivrelApp::Instance()->BrowseNode(NodeOf(item));
    } else {
        item->setExpanded(!item->isExpanded());
    }
}

void CDsView::mouseDoubleClickEvent(QMouseEvent* event)
{
    QTreeWidgetItem* item = SelectedItem();
    if (item == nullptr) {
        QTreeWidget::mouseDoubleClickEvent(event);
        return;
    }
    // The setting UI/DsDblclckNew defaults to 1. When it is nonzero, any non-group opens; when it
    // is 0, only a childless item opens. Any other double-click goes to the base, which toggles
    // expansion.
    const bool open = GetProfileInt("UI", "DsDblclckNew", 1) != 0 ? !IsGroup(NodeOf(item))
                                                                  : item->childCount() == 0;
    if (open) {
        OpenOrToggle(item, true);
    } else {
        QTreeWidget::mouseDoubleClickEvent(event);
    }
}

void CDsView::keyPressEvent(QKeyEvent* event)
{
    // While an editor is open, Return and Delete belong to the editor.
    if (state() != QAbstractItemView::EditingState) {
        if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
            QTreeWidgetItem* item = SelectedItem();
            // Return opens a non-group and toggles a group.
            OpenOrToggle(item, item != nullptr && !IsGroup(NodeOf(item)));
            return;
        }
        if (event->key() == Qt::Key_Delete) {
            // Delete goes through the command layer, which reaches the handler registered for
            // ID_ITEM_DELETE.
            CCommandLayer::Execute(window(), ID_ITEM_DELETE);
            return;
        }
    }
    QTreeWidget::keyPressEvent(event);
}

void CDsView::focusInEvent(QFocusEvent* event)
{
    QTreeWidget::focusInEvent(event);
    // Gives keyboard users a current item, so that commands that need a selection can act.
    if (currentItem() == nullptr && topLevelItemCount() > 0) {
        setCurrentItem(topLevelItem(0));
    }
}

void CDsView::contextMenuEvent(QContextMenuEvent* event)
{
    // A right-click selects the item under the pointer, so the Tree menu's commands act on that
    // item.
    if (QTreeWidgetItem* item = itemAt(event->pos())) {
        setCurrentItem(item);
    }
    auto* frame = qobject_cast<CNewFrameWnd*>(window());
    if (frame == nullptr) {
        return;
    }
    // The menu is found by its text, "&Tree", in the frame's default menu.
    if (CNewMenu* popup = FindMenuByText(&frame->DefaultMenu(), "&Tree", nullptr, true)) {
        if (QMenu* menu = popup->GetSafeHmenu()) {
            menu->popup(event->globalPos());
        }
    }
}

bool CDsView::viewportEvent(QEvent* event)
{
    if (event->type() == QEvent::ToolTip) {
        auto* help = static_cast<QHelpEvent*>(event);
        const KV_DsTreeNode* node = NodeOf(itemAt(help->pos()));
        if (node != nullptr && pool != nullptr) {
            // The address and folders in it are whatever the user was given:
            // text, never markup.
            QToolTip::showText(help->globalPos(), PlainToolTip(ToQ(node->info(*pool))), this);
        } else {
            QToolTip::hideText();
        }
        // Returning true keeps the base from showing a tooltip of its own.
        return true;
    }
    return QTreeWidget::viewportEvent(event);
}

bool CDsView::IsSelGroupOfType(KV_DS_NODE_TYPE type) const
{
    // GetGroupItem returns only a group item or null, and the cast relies on that.
    const auto* group = static_cast<const KV_DsTreeNodeGrp*>(NodeOf(GetGroupItem(nullptr)));
    return group != nullptr && group->type_grp() == type;
}

bool CDsView::NewNode(KV_DsTreeNode* templ)
{
    QTreeWidgetItem* group_item = GetGroupItem(nullptr);
    KV_DsTreeNode* group = NodeOf(group_item);
    if (pool == nullptr || group == nullptr || templ == nullptr) {
        return false;
    }
    // Gives null when the tree refuses to create the node.
    KV_DsTreeNode* node = pool->tree().create(group, templ, 0, false);
    // The tree's notice has inserted the item already.
    QTreeWidgetItem* item = node != nullptr ? FindChildItem(group_item, node) : nullptr;
    if (item == nullptr) {
        return false;
    }
    setCurrentItem(item);
    scrollToItem(item);
    // EditLabel checks again for read-only; NewNode returns true even if no edit starts.
    EditLabel(item);
    return true;
}

bool CDsView::NewDataSource(KV_DS_NODE_TYPE type)
{
    if (!IsSelGroupOfType(type)) {
        return false;
    }
    switch (type) {
    case KV_DS_NODE_FTP: {
        // The templates live on the stack only for the NewNode call.
        KV_DsTreeNodeFtp templ;
        return NewNode(&templ);
    }
    case KV_DS_NODE_HTTP: {
        KV_DsTreeNodeHttp templ;
        return NewNode(&templ);
    }
    case KV_DS_NODE_SFTP: {
        KV_DsTreeNodeSftp templ;
        return NewNode(&templ);
    }
    default:
        return false;
    }
}

bool CDsView::NewFolder()
{
    const auto* group = static_cast<const KV_DsTreeNodeGrp*>(NodeOf(GetGroupItem(nullptr)));
    // A folder needs the selection itself to be a group, and that group must allow children.
    if (pool == nullptr || group == nullptr || !IsGroup(SelectedNode()) || !group->add_chldrn()) {
        return false;
    }
    switch (group->type_grp()) {
    case KV_DS_NODE_FTP: {
        KV_DsTreeNodeGrpFtp templ(pool->tree());
        return NewNode(&templ);
    }
    case KV_DS_NODE_SFTP: {
        KV_DsTreeNodeGrpSftp templ(pool->tree());
        return NewNode(&templ);
    }
    case KV_DS_NODE_HTTP: {
        KV_DsTreeNodeGrpHttp templ(pool->tree());
        return NewNode(&templ);
    }
    default:
        return false;
    }
}

void CDsView::RegisterCommands()
{
    CCommandLayer::On(
        this, ID_FILE_NEW,
        [this](uint32_t) {
            // At most one type can match, since the group has a single type_grp; the first match
            // wins.
            for (KV_DS_NODE_TYPE t : {KV_DS_NODE_FTP, KV_DS_NODE_HTTP, KV_DS_NODE_SFTP}) {
                if (IsSelGroupOfType(t)) {
                    NewDataSource(t);
                    return;
                }
            }
        },
        [this](CCmdUI& ui) {
            ui.Enable(IsSelGroupOfType(KV_DS_NODE_FTP) || IsSelGroupOfType(KV_DS_NODE_HTTP) ||
                      IsSelGroupOfType(KV_DS_NODE_SFTP));
        });
    CCommandLayer::On(
        this, ID_TREE_NEW_FOLDER, [this](uint32_t) { NewFolder(); },
        [this](CCmdUI& ui) {
            const KV_DsTreeNode* node = SelectedNode();
            // The cast follows IsGroup's check in the same expression.
            ui.Enable(IsGroup(node) && static_cast<const KV_DsTreeNodeGrp*>(node)->add_chldrn());
        });
    // Maps each New menu id to the protocol that its group must have.
    const std::pair<uint32_t, KV_DS_NODE_TYPE> news[] = {{ID_TREE_NEW_FTP, KV_DS_NODE_FTP},
                                                         {ID_TREE_NEW_HTTP, KV_DS_NODE_HTTP},
                                                         {ID_TREE_NEW_SFTP, KV_DS_NODE_SFTP}};
    for (const auto& [id, type] : news) {
        CCommandLayer::On(
            this, id, [this, type](uint32_t) { NewDataSource(type); },
            [this, type](CCmdUI& ui) { ui.Enable(IsSelGroupOfType(type)); });
    }
    for (uint32_t id : {ID_TREE_PROPERTIES, ID_ITEM_PROPERTIES}) {
        CCommandLayer::On(
            this, id,
            [this](uint32_t) {
                CKivrelApp::Instance()->EditProperties(SelectedNode(), nullptr, this);
            },
            [this](CCmdUI& ui) {
                const KV_DsTreeNode* node = SelectedNode();
                // Properties are off for live instances, whose ids pass valid_man.
                ui.Enable(IsFocusIn(this) && node != nullptr && !node->id().valid_man());
            });
    }
    // A range with the same first and last id covers ID_ITEM_DELETE alone.
    CCommandLayer::OnRange(
        this, ID_ITEM_DELETE, ID_ITEM_DELETE, [this](uint32_t) { DeleteSelected(); },
        [this](CCmdUI& ui) { ui.Enable(CanChangeSelected(true)); });
    CCommandLayer::On(
        this, ID_TREE_DELETE, [this](uint32_t) { DeleteSelected(); },
        [this](CCmdUI& ui) { ui.Enable(CanChangeSelected(true)); });
    CCommandLayer::On(
        this, ID_TREE_RENAME, [this](uint32_t) { EditLabel(SelectedItem()); },
        [this](CCmdUI& ui) { ui.Enable(CanChangeSelected(false)); });
    CCommandLayer::On(
        this, ID_TREE_OPEN, [this](uint32_t) { OpenOrToggle(SelectedItem(), true); },
        [this](CCmdUI& ui) {
            ui.Enable(IsFocusIn(this) && SelectedNode() != nullptr && !IsGroup(SelectedNode()));
        });
    // Properties (the menu's and the toolbar's): a live instance has no
    // settings of its own to edit.
    for (uint32_t id : {ID_TREE_PROPERTIES, ID_ITEM_PROPERTIES}) {
        CCommandLayer::On(
            this, id,
            [this](uint32_t) {
                if (CKivrelApp* app = CKivrelApp::Instance()) {
                    app->EditProperties(SelectedNode(), nullptr, this);
                }
            },
            [this](CCmdUI& ui) {
                const KV_DsTreeNode* node = SelectedNode();
                ui.Enable(IsFocusIn(this) && node != nullptr && !node->id().valid_man());
            });
    }
    CCommandLayer::On(
        this, ID_TREE_CLOSE,
        [this](uint32_t) {
            if (QWidget* wnd = LiveBrowseWnd(SelectedNode())) {
                // Queued, so the window closes after the command handler has returned.
                QMetaObject::invokeMethod(wnd, &QWidget::close, Qt::QueuedConnection);
            }
        },
        [this](CCmdUI& ui) { ui.Enable(LiveBrowseWnd(SelectedNode()) != nullptr); });
    CCommandLayer::On(
        this, ID_TREE_TEMPORARY,
        [this](uint32_t) {
            KV_DsTreeNode* node = SelectedNode();
            if (node != nullptr && node->opts() != nullptr) {
                node->opts()->set_temporary(!node->opts()->temporary());
                // The tree sends no notice for an option: redraw the item
                // in its new colour here.
                UpdateNodeItem(SelectedItem(), node);
            }
        },
        [this](CCmdUI& ui) {
            const KV_DsTreeNode* node = SelectedNode();
            const bool on = node != nullptr && !node->rdonly() && node->opts() != nullptr &&
                            node->opts()->temporary();
            ui.Enable(on);
            ui.SetCheck(on ? 1 : 0);
        });
}

QWidget* CDsView::LiveBrowseWnd(const KV_DsTreeNode* node) const
{
    // A node without a valid id has no window.
    if (node == nullptr || pool == nullptr || !node->id().valid()) {
        return nullptr;
    }
    if (!node->id().valid_man()) {
        // A data source's own row names the window of its shown instances
        // when there is exactly one: with more, which one to close is not
        // said.
        QWidget* found = nullptr;
        // The recursion goes only one level deep: it is entered only for children that pass
        // valid_man, and those take the informer branch below.
        for (uint32_t i = 0; i < node->list().size(); ++i) {
            const KV_DsTreeNode* child = node->list().at(i);
            QWidget* wnd =
                child != nullptr && child->id().valid_man() ? LiveBrowseWnd(child) : nullptr;
            // For example, two children both showing window W leave `found` at W, while children
            // showing W1 and W2 give null.
            if (wnd != nullptr && found != nullptr && wnd != found) {
                return nullptr;
            }
            found = wnd != nullptr ? wnd : found;
        }
        return found;
    }
    const KV_Informer* informer = pool->informer(node->id());
    // The informer's window handle is mapped back to a widget through CWndRegistry.
    auto* wnd = informer != nullptr ? qobject_cast<QWidget*>(CWndRegistry::Find(informer->hwnd()))
                                    : nullptr;
    if (wnd == nullptr || !wnd->isVisible()) {
        return nullptr;
    }
    // Climbs from the informer's widget to the first inner frame that is a browse window; that
    // frame is the one returned.
    for (QWidget* w = wnd; w != nullptr; w = w->parentWidget()) {
        if (auto* frame = qobject_cast<CInnerFrm*>(w); frame != nullptr && frame->IsBrowseWnd()) {
            return frame;
        }
    }
    return nullptr;
}

KV_DsTreeNode* CDsView::DraggedNode(const QMimeData* data) const
{
    // Only this view's own drag names a node: another program's bytes are
    // never taken for a pointer.
    CDsClipData clip;
    // The drag's event loop lets engine notices delete the item: the
    // persistent index is then invalid, never a freed item.
    QTreeWidgetItem* item = dragged.isValid() ? itemFromIndex(dragged) : nullptr;
    if (data == nullptr || item == nullptr ||
        !clip.Read(data->data(CKivrelApp::GetClipFormatDs())) || clip.item != drag_handle) {
        return nullptr;
    }
    return NodeOf(item);
}

void CDsView::startDrag(Qt::DropActions)
{
    QTreeWidgetItem* item = currentItem();
    if (item == nullptr) {
        return;
    }
    // Each drag gets a fresh handle, so a stale drag's bytes name nothing.
    if (++drag_handle == 0) {
        drag_handle = 1;
    }
    CDsClipData clip;
    clip.item = drag_handle;
    auto* data = new QMimeData;
    data->setData(CKivrelApp::GetClipFormatDs(), clip.Write());
    auto* drag = new QDrag(this);
    drag->setMimeData(data);
    // A persistent index follows its item through row moves and becomes invalid if the item is
    // deleted.
    dragged = QPersistentModelIndex(indexFromItem(item));
    // exec runs a nested event loop until the drop or the cancel, with Move as the default action.
    drag->exec(Qt::CopyAction | Qt::MoveAction | Qt::LinkAction, Qt::MoveAction);
    // Reset after the drag, so that later drop events find no dragged item.
    dragged = QPersistentModelIndex();
}

bool CDsView::EvaluateDrop(QDropEvent* event)
{
    // Only drags started from this view can name a node.
    KV_DsTreeNode* node = event->source() == this ? DraggedNode(event->mimeData()) : nullptr;
    QTreeWidgetItem* target = itemAt(event->position().toPoint());
    // The drop is offered only where the tree would allow the move.
    if (node != nullptr && target != nullptr && MoveNode(node, target, true)) {
        event->setDropAction(Qt::MoveAction);
        event->accept();
        return true;
    }
    event->ignore();
    return false;
}

void CDsView::dragEnterEvent(QDragEnterEvent* event)
{
    // Entry is accepted only for this view's own drags in its format; each move event then decides
    // by position.
    if (event->source() == this && event->mimeData()->hasFormat(CKivrelApp::GetClipFormatDs())) {
        event->acceptProposedAction();
        return;
    }
    event->ignore();
}

void CDsView::dragMoveEvent(QDragMoveEvent* event)
{
    EvaluateDrop(event);
}

void CDsView::dropEvent(QDropEvent* event)
{
    KV_DsTreeNode* node = event->source() == this ? DraggedNode(event->mimeData()) : nullptr;
    QTreeWidgetItem* target = itemAt(event->position().toPoint());
    if (node != nullptr && target != nullptr) {
        MoveNode(node, target, false);
    }
    // The tree's notices have moved the item; nothing for the base to do.
    event->setDropAction(Qt::IgnoreAction);
    event->accept();
}
