/*
 * Builds and tears down browse-tree nodes: each owns a clone of its file data, which may be
 * absent, and its sorted children, which are deleted with it. Copies take the file data alone.
 * Comparisons against a node pointer go by name with this node's case sensitivity, while comparing
 * two nodes themselves goes by file data. info assembles the tool-tip text from the file data and
 * the last error.
 */
#include "foundation/kv_filetreenode.h"

#include <cinttypes>

#include "foundation/kv_showntext.h"

namespace {

// The entry of nodes without file data; built at load time, read-only.
const KV_FileData empty_fd;

} // namespace

KV_FileTreeNode::KV_FileTreeNode(bool case_sens, const KV_FileData& fd_in, KV_TREE_NODE_STAT status)
    : fd(fd_in.clone()), status_(status), case_sens_(case_sens)
{
    list_.set_grow(32);
}

KV_FileTreeNode::KV_FileTreeNode(const KV_FileTreeNode& other)
    : fd(other.fd ? other.fd->clone() : nullptr), case_sens_(other.case_sens_)
{
    list_.set_grow(32);
}

KV_FileTreeNode& KV_FileTreeNode::operator=(const KV_FileTreeNode& other)
{
    if (this != &other) {
        // The clone is made before the old data go; the target keeps its own children, flags,
        // status, counters and case sensitivity.
        KV_FileData* copy = other.fd ? other.fd->clone() : nullptr;
        KV_FileData::destr_clone(fd);
        fd = copy;
    }
    return *this;
}

KV_FileTreeNode::~KV_FileTreeNode()
{
    // Each child's destructor deletes its own children in turn, so the whole subtree goes.
    for (KV_FileTreeNode* child : list_) {
        delete child;
    }
    list_.clear();
    KV_FileData::destr_clone(fd);
}

bool KV_FileTreeNode::operator==(const KV_FileTreeNode& other) const
{
    return fdc() == other.fdc();
}

bool KV_FileTreeNode::operator==(const KV_FileTreeNode* other) const
{
    return other && name().compare(other->name(), case_sens_) == 0;
}

bool KV_FileTreeNode::operator<(const KV_FileTreeNode* other) const
{
    return other && name().compare(other->name(), case_sens_) < 0;
}

const KV_FileData& KV_FileTreeNode::fdc() const
{
    return fd ? *fd : empty_fd;
}

uint8_t KV_FileTreeNode::node_flags() const
{
    // For a folder with only KV_TN_TEMP stored, 4 | 32 gives 36.
    return static_cast<uint8_t>(node_flags_ | (is_dir() ? KV_TN_DIR : 0));
}

void KV_FileTreeNode::set_node_flags(uint8_t set, uint8_t clear)
{
    // Set wins over clear: flags 5 (MARKED, TEMP) with set 2 and clear 1 give 2 | (5 & ~1) = 6.
    node_flags_ = static_cast<uint8_t>(set | (node_flags_ & ~clear));
}

void KV_FileTreeNode::set_temp(bool temp)
{
    set_node_flags(temp ? KV_TN_TEMP : 0, temp ? 0 : KV_TN_TEMP);
}

void KV_FileTreeNode::set_fd_flags(uint8_t set, uint8_t clear)
{
    if (fd) {
        fd->set_fd_flags(set, clear);
    }
}

void KV_FileTreeNode::set_accf(const KV_String& accf)
{
    // The type tag is checked first, which is what makes the downcast valid.
    if (fd && fd->type() == KV_FD_DATA_EXT) {
        static_cast<KV_FileDataExt*>(fd)->set_accf(accf);
    }
}

void KV_FileTreeNode::update_nempty(const KV_String& path)
{
    if (fd) {
        fd->update_nempty(path);
    }
}

KV_String KV_FileTreeNode::info(const KV_PathMan& path_man, const KV_PathDef& path) const
{
    const KV_FileData& d = fdc();
    // These are chosen by name alone, whether or not the entry is a folder.
    if (d.name() == "." || d.name() == "..") {
        KV_String dir;
        if (!path_man.build_path(dir, path, false, 0)) {
            return KV_String();
        }
        return KV_String::format_impl("Current directory: %s", kv_shown_text(dir).data());
    }
    // Every piece but the tip's own words is what a listing gave, or an
    // error quoting a server: none may add a line, hide one or read
    // backwards.
    KV_String text = kv_shown_text(d.name());
    // Each piece is preceded by a line break, so the text never ends with one.
    auto line = [&text](const KV_String& piece) {
        text += "\r\n";
        text += piece;
    };
    if (d.valid_time()) {
        line(KV_String::format_impl("last changed: %s", kv_shown_text(d.tm_disp()).data()));
    }
    if (d.valid_size(true)) {
        line(KV_String::format_impl("size: %" PRId64 " byte(s)", d.size(false)));
    }
    if (d.type() == KV_FD_DATA_EXT) {
        const auto& ext = static_cast<const KV_FileDataExt&>(d);
        if (!ext.accf().empty()) {
            line(KV_String::format_impl("permissions: %s", kv_shown_text(ext.accf()).data()));
        }
        if (!ext.user().empty()) {
            line(KV_String::format_impl("user: %s", kv_shown_text(ext.user()).data()));
        }
        if (!ext.group().empty()) {
            line(KV_String::format_impl("group: %s", kv_shown_text(ext.group()).data()));
        }
    }
    if (!err_str_.empty()) {
        line(KV_String::format_impl("last error: %s", kv_shown_text(err_str_).data()));
    }
    return text;
}
