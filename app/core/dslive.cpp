#include "core/dslive.h"

#include "datasources/kv_dstree.h"
#include "datasources/kv_dstreeinfo.h"

KV_DsTreeNode* LiveDsNode(const KV_DsTree& tree, const KV_DsTreeNodeInfo* info)
{
    if (info == nullptr) {
        return nullptr;
    }
    if (info->new_node()) {
        return info->orig();
    }
    KV_DsTreeNode* node = info->orig();
    if (!tree.holds(node)) {
        return nullptr;
    }
    // In the tree, so safe to read. A node made later at a freed one's
    // address is not the one found: the lookup's clone tells them apart.
    const KV_DsTreeNode* clone = info->clone();
    if (clone != nullptr && (clone->type() != node->type() || !(clone->name() == node->name()))) {
        return nullptr;
    }
    return node;
}
