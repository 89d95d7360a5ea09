/*
 * Holds the results of a data-source tree lookup. Each KV_DsTreeNodeInfo pairs a node with an
 * owned clone and keeps the node's id from construction. KV_DsTreeInfo keeps the results in a
 * KV_ListPtrSrt in the order operator< defines. add() locks the file manager of an instance result
 * through the engine root before keeping it. clear() releases those locks, deletes the results,
 * then asks the root to delete managers nobody holds.
 */
#include "datasources/kv_dstreeinfo.h"

#include "datasources/kv_dsroot.h"
#include "datasources/kv_dstreenode.h"

// ---------------------------------------------------------------------------
// KV_DsTreeNodeInfo

KV_DsTreeNodeInfo::KV_DsTreeNodeInfo(KV_DsTreeNode* const orig, KV_DsTreeNode* const clone,
                                     bool new_node)
    : orig_(orig), clone_(clone), new_node_(new_node)
{
    // The id is copied now because a found node may leave the tree later; with a null orig, id_
    // stays default-constructed.
    if (orig_)
        id_ = orig_->id();
}

KV_DsTreeNodeInfo::~KV_DsTreeNodeInfo()
{
    // Frees only the clone: orig is either a tree node that is not owned here or the same node as
    // the clone.
    KV_DsTreeNode::destr_clone(clone_);
}

bool KV_DsTreeNodeInfo::operator==(KV_DsTreeNodeInfo* const other) const
{
    if (!other || !orig_ || !other->orig_)
        return false;
    if (new_node_ != other->new_node_)
        return false;
    const KV_FileManId a = orig_->id();
    const KV_FileManId b = other->orig_->id();
    return a.type() == b.type() && orig_->name() == other->orig_->name() && a.impl() == b.impl();
}

bool KV_DsTreeNodeInfo::operator<(KV_DsTreeNodeInfo* const other) const
{
    if (!other || !orig_ || !other->orig_)
        return false;
    // Found nodes sort first: when this one is found and other is new, the result is true.
    if (new_node_ != other->new_node_)
        return !new_node_;
    const KV_FileManId a = orig_->id();
    const KV_FileManId b = other->orig_->id();
    if (a.type() != b.type())
        return a.type() < b.type();
    if (orig_->name() != other->orig_->name())
        return orig_->name() < other->orig_->name();
    // The instances of a data source, newest first, then the data source
    // itself (instance number 0).
    return a.impl() > b.impl();
}

// ---------------------------------------------------------------------------
// KV_DsTreeInfo

KV_DsTreeInfo::KV_DsTreeInfo(KV_DsRoot& pool) : pool(pool)
{
    list_.set_grow(256);
}

KV_DsTreeInfo::~KV_DsTreeInfo()
{
    clear();
}

bool KV_DsTreeInfo::add(KV_DsTreeNodeInfo* const info)
{
    if (!info)
        return false;
    // Every result names a node; the order and find_man rely on it.
    if (!info->orig()) {
        delete info;
        return false;
    }
    const KV_FileManId id = info->orig()->id();
    const bool man = id.valid_man();
    if (man) {
        // A manager that is already gone could not be locked, so the result is deleted here, which
        // keeps add's rule of always taking ownership.
        if (!pool.man_lives(id)) {
            delete info;
            return false;
        }
    }
    // The lock is taken only after the list accepts the info, so a failed insert leaves no lock
    // that clear() would never release.
    if (!list_.add(info)) {
        delete info;
        return false;
    }
    if (man)
        pool.hold_man(id, true);
    return true;
}

void KV_DsTreeInfo::clear()
{
    for (KV_DsTreeNodeInfo* info : list_) {
        // Unlocks through the stored id, not orig(), because an instance node may have left the
        // tree by now.
        if (info->id().valid_man())
            pool.hold_man(info->id(), false);
    }
    for (KV_DsTreeNodeInfo* info : list_)
        delete info;
    list_.clear();
    pool.delete_zombies();
}

KV_FileManId KV_DsTreeInfo::find_man() const
{
    KV_FileManId result;
    for (KV_DsTreeNodeInfo* info : list_) {
        const KV_FileManId id = info->id();
        // The first result is the fallback, and any live instance replaces it and ends the scan;
        // results [data source D, instance E#1] give E#1.
        if (!result.valid()) {
            result = id;
            if (id.valid_man())
                break;
        } else if (id.valid_man()) {
            result = id;
            break;
        }
    }
    return result;
}
