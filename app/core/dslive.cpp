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
    KV_DsTreeNode* now = tree.find(info->id());
    return now == info->orig() ? now : nullptr;
}
