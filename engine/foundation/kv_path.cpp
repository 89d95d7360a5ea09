/*
 * Holds a path as a list of entry strings plus a root-entry flag, and converts between such lists
 * and text. KV_PathMan splits text at its folder separator, stopping at a parameter separator, and
 * builds text back with an optional prefix and a "..." abbreviation. KV_ComplPath pairs a manager
 * with a path. Operations that can fail to grow a list or string report it by returning false
 * rather than stopping halfway silently. Paths are stored as a byte flag, a 32-bit entry count and
 * each entry in turn.
 */
#include "foundation/kv_path.h"

#include <cstdint>
#include <cstring>

#include "foundation/kv_storage.h"

namespace {

// Paths are short: a small growth step keeps each path's array small.
constexpr uint32_t k_path_grow = 4;

// A shared empty string, so first() and last() can return a reference when the path has no such
// entry.
const KV_String& empty_entry()
{
    static const KV_String empty;
    return empty;
}

bool is_dot(const KV_String& s)
{
    return s.length() == 1 && s.data(0) == '.';
}

bool is_dotdot(const KV_String& s)
{
    return s.length() == 2 && s.data(0) == '.' && s.data(1) == '.';
}

bool ends_with(const KV_String& s, char c)
{
    return !s.empty() && s.data(s.length() - 1) == c;
}

// Appends all of s's bytes, not only those before a NUL.
bool append_all(KV_String& out, const KV_String& s)
{
    return out.append(reinterpret_cast<const unsigned char*>(s.data()), s.length());
}

} // namespace

// ---------------------------------------------------------------- KV_PathDef

KV_PathDef::KV_PathDef()
{
    // Set before any entry is added, so copies and reads grow by the same small step.
    list_.set_grow(k_path_grow);
}

// Delegates to the default constructor so the list has its growth step before copying; a failed
// copy cannot be reported from here.
KV_PathDef::KV_PathDef(const KV_PathDef& other) : KV_PathDef()
{
    *this = other;
}

KV_PathDef::~KV_PathDef()
{
    list_.clear();
}

// Returns false when an entry cannot be added; the root flag is then already copied and the list
// holds only the entries copied so far. Self-assignment succeeds and changes nothing.
bool KV_PathDef::operator=(const KV_PathDef& other)
{
    if (this == &other)
        return true;
    root_entry_ = other.root_entry_;
    list_.clear();
    // Only a hint: the copy goes on entry by entry even when it fails.
    list_.reserve(other.entries());
    for (uint32_t i = 0; i < other.entries(); ++i) {
        if (!list_.add(other.list_.at(i)))
            return false;
    }
    return true;
}

void KV_PathDef::clear()
{
    list_.clear();
}

// Rejects null, empty, "." and "..", and any name with a '/' or NUL byte, whatever the manager's
// separator: "a.b" passes, "a/b" does not.
bool KV_PathDef::is_entry_name(const unsigned char* name, uint32_t n)
{
    if (name == nullptr || n == 0)
        return false;
    if (name[0] == '.' && (n == 1 || (n == 2 && name[1] == '.')))
        return false;
    return std::memchr(name, '/', n) == nullptr && std::memchr(name, 0, n) == nullptr;
}

// Passes the full length so that a NUL inside the string is caught.
bool KV_PathDef::is_entry_name(const KV_String& name)
{
    return is_entry_name(reinterpret_cast<const unsigned char*>(name.data()), name.length());
}

bool KV_PathDef::append(const KV_String& entry)
{
    return list_.add(entry);
}

bool KV_PathDef::prepend(const KV_String& entry)
{
    return list_.insert(0, entry);
}

// Removing from an empty path succeeds and does nothing.
bool KV_PathDef::remove_last()
{
    if (list_.size() == 0)
        return true;
    return list_.remove_at(list_.size() - 1);
}

uint32_t KV_PathDef::entries() const
{
    return list_.size();
}

const KV_String& KV_PathDef::at(uint32_t i) const
{
    return list_.at(i);
}

// Entries before first_ind() are skipped; past the end the shared empty string is returned.
const KV_String& KV_PathDef::first() const
{
    return first_ind() < entries() ? list_.at(first_ind()) : empty_entry();
}

const KV_String& KV_PathDef::last() const
{
    return entries() > 0 ? list_.at(entries() - 1) : empty_entry();
}

// The root flag takes no part in equality or ordering.
bool KV_PathDef::operator==(const KV_PathDef& other) const
{
    if (entries() != other.entries())
        return false;
    for (uint32_t i = 0; i < entries(); ++i) {
        if (!(list_.at(i) == other.list_.at(i)))
            return false;
    }
    return true;
}

// Orders by entry count first, so ["zzz"] sorts before ["a","b"].
bool KV_PathDef::operator<(const KV_PathDef& other) const
{
    if (entries() != other.entries())
        return entries() < other.entries();
    for (uint32_t i = 0; i < entries(); ++i) {
        // One comparison per entry pair: sorted lists of paths compare
        // them many times per lookup.
        const int c = list_.at(i).compare(other.list_.at(i));
        if (c != 0)
            return c < 0;
    }
    return false;
}

// Like == but with a chosen case sensitivity; the root flag is ignored.
bool KV_PathDef::is_equal(const KV_PathDef& other, bool case_sens) const
{
    if (entries() != other.entries())
        return false;
    for (uint32_t i = 0; i < entries(); ++i) {
        if (list_.at(i).compare(other.list_.at(i), case_sens) != 0)
            return false;
    }
    return true;
}

// True when this path's entries begin other's, equal paths included. With this = ["a"] and other =
// ["a","b","c"] the result is true and child gets "b"; child is left alone when the paths are
// equally long.
bool KV_PathDef::is_parent(const KV_PathDef& other, bool case_sens, KV_String* child) const
{
    if (entries() > other.entries())
        return false;
    for (uint32_t i = 0; i < entries(); ++i) {
        if (list_.at(i).compare(other.list_.at(i), case_sens) != 0)
            return false;
    }
    if (child != nullptr && other.entries() > entries())
        *child = other.list_.at(entries());
    return true;
}

// A path whose flag already matches is untouched. Turning root on prepends prefix, if any; turning
// it off drops a leading entry equal to prefix and returns false when there is none, with the flag
// changed anyway.
bool KV_PathDef::adjust(const KV_PathDef& other, const KV_String& prefix)
{
    if (root_entry_ == other.root_entry_)
        return true;
    root_entry_ = other.root_entry_;
    if (root_entry_)
        return prefix.empty() || prepend(prefix);
    if (entries() > 0 && list_.at(0) == prefix)
        return list_.remove_at(0);
    return false;
}

// From first_ind() on, "." is dropped and ".." removes itself and the entry before it, restarting
// the scan after each change. With first 0, ["a","b","..","c"] becomes ["a","c"]; a ".." at index
// 0 or 1 fails. Succeeds only if an entry remains past first; a failure may leave earlier removals
// done.
bool KV_PathDef::validate()
{
    const uint32_t first = first_ind();
    // Each pass removes at least one entry, so the scan ends.
    for (;;) {
        bool changed = false;
        for (uint32_t i = first; i < entries(); ++i) {
            const KV_String& e = list_.at(i);
            if (is_dot(e)) {
                if (!list_.remove_at(i))
                    return false;
                changed = true;
                break;
            }
            if (is_dotdot(e)) {
                if (i < first + 2)
                    return false;
                // Removing at i - 1 twice takes the entry before the ".." and
                // then the ".." itself.
                if (!list_.remove_at(i - 1) || !list_.remove_at(i - 1))
                    return false;
                changed = true;
                break;
            }
        }
        if (!changed)
            break;
    }
    return entries() > first;
}

// Layout: one byte, 1 for a root path and 0 otherwise, a little-endian 32-bit count, then each
// entry's own binary form.
bool KV_PathDef::write_bin(KV_Storage& st) const
{
    if (!st.write_le(static_cast<uint8_t>(root_entry_ ? 1 : 0)))
        return false;
    const uint32_t n = entries();
    if (!st.write_le(n))
        return false;
    for (uint32_t i = 0; i < n; ++i) {
        if (!list_.at(i).write_bin(st))
            return false;
    }
    return true;
}

bool KV_PathDef::read_bin(KV_Storage& st)
{
    uint8_t root = 0;
    if (!st.read_le(root))
        return false;
    root_entry_ = root != 0;
    uint32_t n = 0;
    if (!st.read_le(n))
        return false;
    // The count comes from a file: nothing is reserved for it, entries are
    // added only as they are actually read, so a forged count costs no more
    // memory than the bytes behind it. Room is doubled as entries arrive (the
    // step of 4 would make a long forged path cost quadratic time) and the
    // spare room given back at the end.
    bool ok = true;
    for (uint32_t i = 0; ok && i < n; ++i) {
        KV_String entry;
        ok = entry.read_bin(st);
        if (!ok)
            break;
        const uint32_t size = list_.size();
        // Doubling starts at 64 entries and only when the list is full: 64 in 64 reserves 128. The
        // bound keeps size * 2 from overflowing.
        if (size >= 64 && size == list_.capacity() && size <= UINT32_MAX / 2)
            list_.reserve(size * 2); // on failure add() still grows by its step
        ok = list_.add(entry);
    }
    // Spare room beyond one step is given back: 130 entries in room for 256 are shrunk to 130.
    if (list_.capacity() > list_.size() + k_path_grow)
        list_.reserve(list_.size());
    return ok;
}

// ------------------------------------------------------------- KV_PathDefDir

KV_PathDefDir::KV_PathDefDir(const KV_PathDef& path, bool is_dir)
    : KV_PathDef(path), is_dir_(is_dir)
{
}

KV_PathDefDir::KV_PathDefDir(const KV_PathDefDir& other) : KV_PathDef(other), is_dir_(other.is_dir_)
{
}

// The flag is copied first, so it is set even when copying the entries fails.
bool KV_PathDefDir::operator=(const KV_PathDefDir& other)
{
    is_dir_ = other.is_dir_;
    return KV_PathDef::operator=(other);
}

// Equal entries are not enough: a folder and a file with the same path differ.
bool KV_PathDefDir::is_equal(const KV_PathDefDir& other, bool case_sens) const
{
    return is_dir_ == other.is_dir_ && KV_PathDef::is_equal(other, case_sens);
}

// ---------------------------------------------------------------- KV_PathMan

KV_PathMan::KV_PathMan(const char& dir_sep) : dir_sep_(dir_sep) {}

// With '/', "/a/b" gives ["/","a","b"], "a//b" gives ["a","/","b"], and "a/" gives ["a"]: a
// separator right after another, or at the start, becomes an entry holding the separator itself.
bool KV_PathMan::split_path(const KV_String& in, KV_PathDef& path, bool root) const
{
    // The text may be one of path's own entries, which clear() destroys.
    const KV_String text(in);
    // A copy shorter than its source means the copy could not be made.
    if (text.length() != in.length())
        return false;
    path.clear();
    path.set_root_entry(root);

    // Separators inside the parameters do not split. The limit is an index
    // into the whole text, so it holds however far the splitting has gone.
    uint32_t limit = text.length();
    if (par_sep_ != 0) {
        uint32_t p = 0;
        if (text.contains(par_sep_, 0, &p))
            limit = p;
    }

    uint32_t pos = 0;
    uint32_t sep = 0;
    // A separator at or past the limit ends the split: with '?' as parameter separator, "a/b?x/y"
    // gives ["a","b?x/y"].
    while (pos < text.length() && text.contains(dir_sep_, pos, &sep) && sep < limit) {
        const bool ok =
            sep == pos ? path.append(KV_String(dir_sep_)) : path.append(text.part(pos, sep));
        if (!ok)
            return false;
        pos = sep + 1;
    }
    if (pos < text.length())
        return path.append(text.part(pos, text.length()));
    return true;
}

// Non-empty entries are joined by the separator, never doubling one already at the end, so
// ["/","a","b"] gives "/a/b". A non-empty prefix is written for a non-root path when with_pre is
// set, and a root path's first entry is skipped without it. nabbrev writes "..." and skips that
// many non-empty entries: ["/","a","b","c"] with 2 gives ".../b/c".
bool KV_PathMan::build_path(KV_String& out, const KV_PathDef& path, bool with_pre,
                            uint32_t nabbrev) const
{
    out.clear();
    bool first = true;
    uint32_t i = 0;
    const char sep[2] = {dir_sep_, 0};

    if (!dir_pre_.empty()) {
        if (with_pre && !path.root_entry()) {
            if (!append_all(out, dir_pre_))
                return false;
            first = false;
        } else if (!with_pre && path.root_entry()) {
            i = 1;
        }
    }

    if (nabbrev != 0) {
        if (!first && !ends_with(out, dir_sep_) && !out.append(sep))
            return false;
        first = false;
        if (!out.append("..."))
            return false;
        for (uint32_t skipped = 0; i < path.entries() && skipped < nabbrev; ++i) {
            if (!path.at(i).empty())
                ++skipped;
        }
    }

    for (; i < path.entries(); ++i) {
        const KV_String& e = path.at(i);
        if (e.empty())
            continue;
        if (!first && !ends_with(out, dir_sep_) && !out.append(sep))
            return false;
        first = false;
        if (!append_all(out, e))
            return false;
    }
    return true;
}

// An empty name fails; the name is appended to a copy so the caller's path is unchanged.
bool KV_PathMan::build_path(KV_String& out, const KV_PathDef& path, const KV_String& name,
                            bool with_pre, uint32_t nabbrev) const
{
    if (name.empty())
        return false;
    KV_PathDef full;
    if (!(full = path) || !full.append(name))
        return false;
    return build_path(out, full, with_pre, nabbrev);
}

// An empty folder stays empty rather than becoming a lone separator; otherwise the trimmed text
// gets one separator appended.
KV_String KV_PathMan::compl_dir(const KV_String& dir) const
{
    if (dir.empty())
        return KV_String();
    const char sep[2] = {dir_sep_, 0};
    return dir.trim(2, sep) + sep;
}

// Text names a file when it is non-empty and does not end with the separator: "a/b" does, "a/"
// does not.
bool KV_PathMan::is_fname(const KV_String& text) const
{
    return !text.empty() && !ends_with(text, dir_sep_);
}

// -------------------------------------------------------------- KV_ComplPath

KV_ComplPath::KV_ComplPath(const KV_PathMan& man, const KV_PathDef& path) : man_(man), path_(path)
{
}

KV_ComplPath::KV_ComplPath(const KV_ComplPath& other) : man_(other.man_), path_(other.path_) {}

// The result is that of copying the path.
bool KV_ComplPath::operator=(const KV_ComplPath& other)
{
    man_ = other.man_;
    return path_ = other.path_;
}

// Builds the text with this object's manager, so its separator, prefix and parameter rules apply.
bool KV_ComplPath::build_path(KV_String& out, bool with_pre, uint32_t nabbrev) const
{
    return man_.build_path(out, path_, with_pre, nabbrev);
}
