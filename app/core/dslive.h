#ifndef KIVREL_CORE_DSLIVE_H
#define KIVREL_CORE_DSLIVE_H

// The data source a lookup found, while it is still in the tree: a dialog
// that stays open may outlive a data source the engine removes meanwhile
// (a temporary one whose manager ended), and its lookup then holds a freed
// pointer. User-interface thread only.

class KV_DsTree;
class KV_DsTreeNode;
class KV_DsTreeNodeInfo;

// The lookup's node as the tree holds it now: a new node (owned by the
// lookup) always; a found one only while the tree still holds it (the same
// address, and the type and name of the lookup's clone). Null otherwise. The
// found node is never read before it is known to be in the tree.
KV_DsTreeNode* LiveDsNode(const KV_DsTree& tree, const KV_DsTreeNodeInfo* info);

#endif
