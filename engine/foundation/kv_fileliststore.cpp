/*
 * Holds one listing's nodes in an owned pointer list and, when given a wanted list, answers
 * whether a name is wanted. The constructor indexes the wanted names once in a hash set of views:
 * the raw names when case counts, otherwise ASCII-lowered copies kept in folded_. is_wanted folds
 * the asked name the same way through key. find, contains and missing instead walk the stored
 * nodes with KV_String::compare.
 */
#include "foundation/kv_fileliststore.h"

#include <utility>

#include "foundation/kv_filetreenode.h"
#include "foundation/kv_showntext.h"

namespace {

char ascii_lower(char c)
{
    // Only A to Z change, so bytes of multibyte UTF-8 sequences pass as they are; 'Q' becomes 'q'.
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

} // namespace

KV_FileListStore::KV_FileListStore(bool case_sens, const KVTL::KV_ListVal<KV_String>* wanted)
    : wanted_(wanted), case_sens_(case_sens)
{
    nodes.set_grow(256);
    if (!wanted_) {
        return;
    }
    index_.reserve(wanted_->size());
    if (case_sens_) {
        for (const KV_String& w : *wanted_) {
            index_.insert(std::string_view(w.data()));
        }
        return;
    }
    // Every string is made before the first view into one is taken.
    folded_.reserve(wanted_->size());
    for (const KV_String& w : *wanted_) {
        std::string f;
        key(w, f);
        folded_.push_back(std::move(f));
    }
    for (const std::string& f : folded_) {
        index_.insert(f);
    }
}

std::string_view KV_FileListStore::key(const KV_String& name, std::string& folded) const
{
    std::string_view raw(name.data());
    if (case_sens_) {
        return raw;
    }
    // The returned view points into the caller's buffer and lasts only as long as that buffer;
    // "ReadMe.TXT" gives "readme.txt".
    folded.assign(raw);
    for (char& c : folded) {
        c = ascii_lower(c);
    }
    return folded;
}

KV_FileListStore::~KV_FileListStore()
{
    clear();
}

void KV_FileListStore::clear()
{
    for (KV_FileTreeNode* node : nodes) {
        delete node;
    }
    nodes.clear();
}

bool KV_FileListStore::add(KV_FileTreeNode* node)
{
    return node && nodes.add(node);
}

bool KV_FileListStore::remove_at(uint32_t index)
{
    return nodes.remove_at(index);
}

bool KV_FileListStore::find(const KV_String& name, KV_FileTreeNode** out) const
{
    for (KV_FileTreeNode* node : nodes) {
        if (node && node->name().compare(name, case_sens_) == 0) {
            if (out) {
                *out = node;
            }
            return true;
        }
    }
    return false;
}

bool KV_FileListStore::contains(const KV_FileTreeNode* node, KV_FileTreeNode** out) const
{
    if (!node) {
        return false;
    }
    for (KV_FileTreeNode* stored : nodes) {
        // A file and a folder of one name do not match here, unlike in find.
        if (stored && stored->is_dir() == node->is_dir() &&
            stored->name().compare(node->name(), case_sens_) == 0) {
            if (out) {
                *out = stored;
            }
            return true;
        }
    }
    return false;
}

bool KV_FileListStore::is_wanted(const KV_String& name) const
{
    if (!wanted_) {
        return true;
    }
    std::string folded;
    return index_.count(key(name, folded)) != 0;
}

KV_String KV_FileListStore::missing() const
{
    KV_String text;
    if (!wanted_) {
        return text;
    }
    bool first = true;
    for (const KV_String& w : *wanted_) {
        // This goes by compare, not by the index, so each wanted name costs a walk over every
        // stored node.
        if (find(w)) {
            continue;
        }
        if (!first) {
            text += ", ";
        }
        text += kv_shown_text(w);
        first = false;
    }
    return text;
}
