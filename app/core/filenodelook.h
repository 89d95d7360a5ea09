#ifndef KIVREL_CORE_FILENODELOOK_H
#define KIVREL_CORE_FILENODELOOK_H

// What the models of a pane's file list and folder tree show of a node of
// the pane's browse tree that the node alone does not tell: its pictures,
// its colour and its information text, which depend on the pane's file
// manager and the folder it shows. The browse pane provides them; the
// models hold this interface instead of the pane, so that a model can be
// made, filled and checked without a pane. User-interface thread only.

#include <QString>

// The models read their nodes' entries (names, sort keys, flags) themselves.
#include "foundation/kv_filetreenode.h"

#include <cstdint>

class QIcon;

class CFileNodeLook
{
public:
    virtual ~CFileNodeLook() = default;

    // The pictures of a tree node: the root's by the manager's kind, a
    // folder's closed and open, a drive's, any other entry's by its name.
    // True when both were found.
    virtual bool GetNodeIcons(const KV_FileTreeNode* node, QIcon& icon, QIcon& open_icon,
                              bool root) const = 0;
    // The colour (0x00BBGGRR) of an entry: red, orange or green by the
    // node's listing status, else `*colour` (`keep`) or black for a valid
    // entry and dark yellow for an invalid one; variants 2 and 3 lighten it.
    virtual void GetNodeColour(uint32_t* colour, const KV_FileTreeNode* node, bool keep,
                               int variant) const = 0;
    // The node's information text, its path taken in the folder the pane
    // shows (`in_folder`) or in none; false when the pane has no file
    // manager to name it.
    virtual bool GetNodeInfo(const KV_FileTreeNode* node, bool in_folder, QString& info) const = 0;
};

#endif
