/*
 * Builds file entries and lists local folders. KV_FileData holds an entry's name, raw and parsed
 * time, size and flag bits, and KV_FileDataExt adds access, owner and group texts. Both compare
 * for sorting and KV_FileData saves itself in a binary record. KV_FileFind splits a pattern, opens
 * the folder and reads ahead one matching entry into find_data; get() turns that record into a
 * KV_FileDataExt, then reads ahead again and closes the folder after the last one. The display
 * format, the folder-not-empty hook and the read hook are process-wide state that all entries and
 * searches share.
 */
#include "foundation/kv_filedata.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <fnmatch.h>
#include <new>
#include <sys/stat.h>
#include <utility>

#include "foundation/src_file.h"

namespace {

// A function-local static exists before any constructor first uses it; replacing it changes only
// display texts made afterwards.
KV_String& disp_form()
{
    static KV_String form("%c");
    return form;
}

// While this is null, update_nempty never sets KV_FD_NEMPTY.
bool (*dir_nempty_impl)(const KV_String& path) = nullptr;

// Reduces any compare result to -1, 0 or +1, for example sign(-7) is -1.
int sign(int v)
{
    return v < 0 ? -1 : (v > 0 ? 1 : 0);
}

bool is_dot_name(const KV_String& name)
{
    return name == "." || name == "..";
}

// Reads a string into a scratch copy, so that a failed read never leaves half
// an entry behind.
bool read_str(KV_Storage& st, KV_String& out)
{
    KV_String s;
    if (!s.read_bin(st)) {
        return false;
    }
    out = std::move(s);
    return true;
}

} // namespace

// ---------------------------------------------------------------- KV_FileSeen

bool KV_FileSeen::link() const
{
    return kind == S_IFLNK;
}

bool KV_FileSeen::regular() const
{
    return kind == S_IFREG;
}

bool KV_FileSeen::dir() const
{
    return kind == S_IFDIR;
}

KV_FileIdent KV_FileSeen::ident() const
{
    KV_FileIdent id;
    id.dev = dev;
    id.ino = ino;
    return id;
}

// ---------------------------------------------------------------- KV_FileData

KV_FileData::KV_FileData(const KV_String& name, bool is_dir)
    : flags_(is_dir ? KV_FD_DIR : 0), name_(name)
{
}

// Flags start at 0, so size and time count as invalid until the caller sets KV_FD_SIZE or
// KV_FD_TIME.
KV_FileData::KV_FileData(const KV_String& name, const KV_String& time, int64_t size,
                         const KV_Time& tm)
    : name_(name), time_(time), tm_disp_(tm.as_str(disp_form().data())), size_(size), tm_(tm)
{
}

// The base is default-built first, then every field is filled by the one assignment, so a field
// added there is copied here too.
KV_FileData::KV_FileData(const KV_FileData& other) : KV_SafeObj()
{
    KV_FileData::operator=(other);
}

KV_FileData::~KV_FileData() = default;

KV_FD_TYPE KV_FileData::type() const
{
    return KV_FD_DATA;
}

KV_FileData* KV_FileData::clone() const
{
    // On allocation failure this returns null instead of throwing, so callers must check.
    return new (std::nothrow) KV_FileData(*this);
}

KV_FileData& KV_FileData::operator=(const KV_FileData& other)
{
    if (this != &other) {
        name_ = other.name_;
        time_ = other.time_;
        size_ = other.size_;
        tm_disp_ = other.tm_disp_;
        tm_ = other.tm_;
        flags_ = other.flags_;
        mode_ = other.mode_;
        seen_ = other.seen_;
    }
    return *this;
}

bool KV_FileData::operator==(const KV_FileData& other) const
{
    // Sizes go through size(false), so two entries whose sizes are both invalid compare equal
    // whatever size_ holds; tm_, mode and seen are ignored.
    return name_ == other.name_ && time_ == other.time_ && size(false) == other.size(false) &&
           flags_ == other.flags_;
}

void KV_FileData::destr_clone(KV_FileData* fd)
{
    delete fd;
}

bool KV_FileData::compare_kind(const KV_FileData& other, int* result) const
{
    bool dir = is_dir();
    bool other_dir = other.is_dir();
    // A folder sorts before a file: folder against file gives -1, file against folder +1.
    if (dir != other_dir) {
        *result = dir ? -1 : 1;
        return true;
    }
    if (dir) {
        bool dots = is_dot_name(name_);
        bool other_dots = is_dot_name(other.name_);
        // Among folders ".." against "src" gives -1; two dot names, or two others, fall through to
        // the key.
        if (dots != other_dots) {
            *result = dots ? -1 : 1;
            return true;
        }
    }
    return false;
}

int KV_FileData::compare(const KV_FileData& other, KV_SORT_FD key, bool descending) const
{
    int r = 0;
    if (!compare_kind(other, &r)) {
        switch (key) {
        case KV_SORT_FD_SIZE: {
            int64_t a = size(false);
            int64_t b = other.size(false);
            // Explicit comparisons instead of a - b avoid overflow with 64-bit sizes.
            r = a < b ? -1 : (a > b ? 1 : 0);
            break;
        }
        case KV_SORT_FD_TIME:
            // Parsed times are used only when both are valid; otherwise the raw time texts decide.
            if (tm_.valid() && other.tm_.valid()) {
                r = tm_ < other.tm_ ? -1 : (other.tm_ < tm_ ? 1 : 0);
            } else {
                r = sign(time_.compare(other.time_, true));
            }
            break;
        case KV_SORT_FD_EXT:
            r = sign(fext().compare(other.fext(), false));
            break;
        default:
            break;
        }
        // A key that ties, or KV_SORT_FD_NAME (the default case), falls back to the names.
        if (r == 0) {
            r = sign(name_.compare(other.name_, false));
        }
    }
    // Negated after the folder steps, so a descending listing puts folders last as well.
    return descending ? -r : r;
}

void KV_FileData::set_tm(const KV_Time& tm)
{
    tm_ = tm;
    tm_disp_ = tm.as_str(disp_form().data());
}

void KV_FileData::set_fd_flags(uint8_t set, uint8_t clear)
{
    // Example: flags 0x09 with set 0x10 and clear 0x08 gives 0x10 | 0x01 = 0x11; a bit in both set
    // and clear ends up set.
    flags_ = static_cast<uint8_t>(set | (flags_ & ~clear));
}

void KV_FileData::update_nempty(const KV_String& path)
{
    // Only ever sets the bit; an entry already flagged stays flagged even if the hook now says
    // empty.
    if (dir_nempty_impl && dir_nempty_impl(path)) {
        flags_ |= KV_FD_NEMPTY;
    }
}

bool KV_FileData::valid_size(bool on_request) const
{
    return (flags_ & KV_FD_SIZE) != 0 || (on_request && (flags_ & KV_FD_SIZE_ONREQ) != 0);
}

bool KV_FileData::multifrag() const
{
    // An entry without a valid size is never multi-fragment, because size(false) is then 0.
    return (flags_ & KV_FD_MULTIFRAG) != 0 && size(false) != 0;
}

int64_t KV_FileData::size(bool on_request) const
{
    return valid_size(on_request) ? size_ : 0;
}

bool KV_FileData::cmp_size(const KV_FileData& other, bool strict) const
{
    // Lenient mode treats an unknown size as matching anything; strict mode needs both sizes
    // known.
    bool both = valid_size(false) && other.valid_size(false);
    if (!both) {
        return !strict;
    }
    return size_ == other.size_;
}

KV_String KV_FileData::fext() const
{
    uint32_t pos = 0;
    bool found = false;
    // The whole name is scanned, so the last dot wins: "a.tar.gz" gives "gz", ".bashrc" gives
    // "bashrc", "a." gives an empty text.
    for (uint32_t i = 0; i < name_.length(); ++i) {
        if (name_.data(i) == '.') {
            pos = i;
            found = true;
        }
    }
    if (!found) {
        return KV_String();
    }
    return name_.part(pos + 1, name_.length());
}

const KV_String& KV_FileData::tm_disp() const
{
    return tm_disp_.empty() ? time_ : tm_disp_;
}

void KV_FileData::set_tm_form_disp(const KV_String& form)
{
    disp_form() = form;
}

const KV_String& KV_FileData::tm_form_disp()
{
    return disp_form();
}

void KV_FileData::set_impl_dir_nempty(bool (*impl)(const KV_String& path))
{
    dir_nempty_impl = impl;
}

bool KV_FileData::write_bin(KV_Storage& st) const
{
    if (!name_.write_bin(st) || !time_.write_bin(st)) {
        return false;
    }
    // The field order must match read_bin exactly.
    return st.write_le(size_) && st.write_le(flags_);
}

bool KV_FileData::read_bin(KV_Storage& st)
{
    KV_String name;
    KV_String time;
    // Fields are read into locals, so a short or failed record leaves this entry untouched.
    if (!read_str(st, name) || !read_str(st, time)) {
        return false;
    }
    int64_t size = 0;
    uint8_t flags = 0;
    if (!st.read_le(size) || !st.read_le(flags)) {
        return false;
    }
    name_ = std::move(name);
    time_ = std::move(time);
    size_ = size;
    flags_ = flags;
    // Display text and tm are not part of the record, so stale values are dropped and tm_disp()
    // falls back to the raw time.
    tm_disp_.clear();
    tm_ = KV_Time();
    return true;
}

// ------------------------------------------------------------- KV_FileDataExt

KV_FileDataExt::KV_FileDataExt(const KV_String& name, const KV_String& time, int64_t size,
                               const KV_String& accf, const KV_String& user, const KV_String& group,
                               const KV_Time& tm)
    : KV_FileData(name, time, size, tm), accf_(accf), user_(user), group_(group)
{
}

KV_FileDataExt::KV_FileDataExt(const KV_FileDataExt& other) : KV_FileData()
{
    KV_FileDataExt::operator=(other);
}

KV_FD_TYPE KV_FileDataExt::type() const
{
    return KV_FD_DATA_EXT;
}

KV_FileData* KV_FileDataExt::clone() const
{
    return new (std::nothrow) KV_FileDataExt(*this);
}

KV_FileData& KV_FileDataExt::operator=(const KV_FileData& other)
{
    if (this == &other) {
        return *this;
    }
    KV_FileData::operator=(other);
    // type() is checked before the static_cast; a plain entry keeps this entry's texts as they
    // were.
    if (other.type() == KV_FD_DATA_EXT) {
        const auto& ext = static_cast<const KV_FileDataExt&>(other);
        accf_ = ext.accf_;
        user_ = ext.user_;
        group_ = ext.group_;
    }
    return *this;
}

KV_FileDataExt& KV_FileDataExt::operator=(const KV_FileDataExt& other)
{
    // Routes through the virtual overload so both assignments copy the same fields.
    KV_FileDataExt::operator=(static_cast<const KV_FileData&>(other));
    return *this;
}

bool KV_FileDataExt::operator==(const KV_FileData& other) const
{
    if (!KV_FileData::operator==(other)) {
        return false;
    }
    // Against a plain entry only the base fields count.
    if (other.type() != KV_FD_DATA_EXT) {
        return true;
    }
    const auto& ext = static_cast<const KV_FileDataExt&>(other);
    return accf_ == ext.accf_ && user_ == ext.user_ && group_ == ext.group_;
}

int KV_FileDataExt::compare(const KV_FileData& other, KV_SORT_FD key, bool descending) const
{
    // Other keys, or a plain other entry that has no texts, use the base ordering.
    if (other.type() != KV_FD_DATA_EXT ||
        (key != KV_SORT_FD_ACCF && key != KV_SORT_FD_USER && key != KV_SORT_FD_GROUP)) {
        return KV_FileData::compare(other, key, descending);
    }
    const auto& ext = static_cast<const KV_FileDataExt&>(other);
    int r = 0;
    if (!compare_kind(other, &r)) {
        const KV_String& a =
            key == KV_SORT_FD_ACCF ? accf_ : (key == KV_SORT_FD_USER ? user_ : group_);
        const KV_String& b =
            key == KV_SORT_FD_ACCF ? ext.accf_ : (key == KV_SORT_FD_USER ? ext.user_ : ext.group_);
        r = sign(a.compare(b, true));
        if (r == 0) {
            r = sign(name().compare(other.name(), false));
        }
    }
    return descending ? -r : r;
}

// ---------------------------------------------------------------- KV_FileFind

KV_FileFind::KV_FileFind() = default;

KV_FileFind::~KV_FileFind()
{
    close();
}

namespace {
// Atomic so a test may swap the hook from another thread while a search reads it.
std::atomic<KV_FileFind::ReadFn> read_hook{nullptr};
} // namespace

void KV_FileFind::set_read_hook(ReadFn fn)
{
    read_hook.store(fn, std::memory_order_release);
}

bool KV_FileFind::begin(const KV_String& pattern)
{
    close();
    read_err_ = 0;
    uint32_t slash = 0;
    bool has_slash = false;
    for (uint32_t i = 0; i < pattern.length(); ++i) {
        if (pattern.data(i) == '/') {
            slash = i;
            has_slash = true;
        }
    }
    if (has_slash) {
        // "/x" lists the root itself, so the folder part keeps its slash there.
        dir_path = pattern.part(0, slash == 0 ? 1 : slash);
        name_pattern = pattern.part(slash + 1, pattern.length());
    } else {
        dir_path = ".";
        name_pattern = pattern;
    }
    // "*.*" is the "every entry" pattern of the system, dot or no dot.
    if (name_pattern == "*.*" || name_pattern == "*") {
        // An empty pattern skips fnmatch, so dot names match too.
        name_pattern.clear();
    }
    dir_ident_ = KV_FileIdent();
    handle = opendir(dir_path.data());
    if (!handle) {
        return false;
    }
    struct stat st;
    // fstat on the open descriptor identifies the folder actually opened; when it fails dir_ident_
    // stays default.
    if (fstat(dirfd(handle), &st) == 0) {
        dir_ident_.dev = static_cast<uint64_t>(st.st_dev);
        dir_ident_.ino = static_cast<uint64_t>(st.st_ino);
    }
    // Asked once per folder, while its entries are being read anyway: a
    // copy of its files later knows whether their reads can keep it
    // waiting without asking the file system again.
    dir_on_disk_ = kv_fs_on_disk(dirfd(handle));
    // Reads ahead to the first match so that the first get() has a record to hand out.
    return next_match();
}

bool KV_FileFind::next_match()
{
    while (handle) {
        // Cleared first: readdir returns null both at the end and on failure, and only errno tells
        // them apart.
        errno = 0;
        const ReadFn hook = read_hook.load(std::memory_order_acquire);
        struct dirent* de = hook != nullptr ? hook(handle) : readdir(handle);
        if (!de) {
            // The end of the folder leaves errno alone; a failure to read
            // (EIO on a failing disk, EACCES on some pseudo folders) is kept,
            // so that the caller does not take part of a folder for all of it.
            read_err_ = errno;
            close();
            errno = read_err_;
            return false;
        }
        if (!name_pattern.empty() && fnmatch(name_pattern.data(), de->d_name, 0) != 0) {
            continue;
        }
        // Looked at in the folder read, whatever its path names by now.
        struct stat sb;
        if (fstatat(dirfd(handle), de->d_name, &sb, AT_SYMLINK_NOFOLLOW) != 0) {
            // Gone between readdir and lstat: not an entry any more.
            continue;
        }
        FindRecord rec;
        rec.name = de->d_name;
        KV_FileSeen& seen = rec.seen;
        seen.dev = static_cast<uint64_t>(sb.st_dev);
        seen.ino = static_cast<uint64_t>(sb.st_ino);
        seen.uid = static_cast<uint32_t>(sb.st_uid);
        seen.kind = static_cast<uint32_t>(sb.st_mode & S_IFMT);
        // A file mounted over in the folder lies on a file system of its
        // own.
        seen.on_disk = dir_on_disk_ && seen.dev == dir_ident_.dev;
        struct stat target;
        // The second fstatat follows the link; only a link to a folder takes its target's stat, so
        // other links keep their own time, size and mode.
        if (S_ISLNK(sb.st_mode) && fstatat(dirfd(handle), de->d_name, &target, 0) == 0) {
            seen.target_kind = static_cast<uint32_t>(target.st_mode & S_IFMT);
            seen.target_size = static_cast<int64_t>(target.st_size);
            if (S_ISDIR(target.st_mode)) {
                sb = target;
                rec.dir_link = true;
            }
        }
        // Folder, read-only and hidden bits as the FindRecord comment defines them; "." and ".."
        // are not marked hidden.
        if (S_ISDIR(sb.st_mode)) {
            rec.attrib |= 0x10;
        }
        if ((sb.st_mode & S_IWUSR) == 0) {
            rec.attrib |= 0x01;
        }
        if (de->d_name[0] == '.' && !is_dot_name(rec.name)) {
            rec.attrib |= 0x02;
        }
        rec.time_write = static_cast<int64_t>(sb.st_mtime);
        rec.size = static_cast<int64_t>(sb.st_size);
        // 07777 keeps the permission bits plus setuid, setgid and sticky, without the file-type
        // bits.
        rec.mode = static_cast<int32_t>(sb.st_mode & 07777);
        // find_data changes only on a match, so a failed read leaves the last record in place.
        find_data = std::move(rec);
        return true;
    }
    return false;
}

const KV_FileDataExt& KV_FileFind::get()
{
    // With no open search there is no read-ahead record, so an empty entry is handed out.
    if (!handle) {
        entry = KV_FileDataExt();
        return entry;
    }
    bool dir = (find_data.attrib & 0x10) != 0;
    // Folders get no KV_FD_SIZE, so their size(false) is 0 and sorting by size ranks them by name
    // alone.
    uint8_t flags = dir ? (KV_FD_DIR | KV_FD_ACCF) : (KV_FD_ACCF | KV_FD_SIZE);
    if (find_data.dir_link) {
        flags |= KV_FD_INVALID;
    }
    KV_Time tm;
    if (find_data.time_write != -1) {
        tm = KV_Time(static_cast<long>(find_data.time_write));
        flags |= KV_FD_TIME;
    }
    KV_String accf;
    if (find_data.attrib & 0x01) {
        accf += 'R';
    }
    if (find_data.attrib & 0x02) {
        accf += 'H';
    }
    if (find_data.attrib & 0x04) {
        accf += 'S';
    }
    if (find_data.attrib & 0x20) {
        accf += 'A';
    }
    // The raw time text always uses "%c", while the display text follows the current display
    // format through the constructor.
    entry = KV_FileDataExt(find_data.name, tm.as_str("%c"), find_data.size, accf, KV_String(),
                           KV_String(), tm);
    // The constructor leaves flags at 0, so the validity bits have to be added here.
    entry.set_fd_flags(flags, 0);
    entry.set_mode(find_data.mode);
    entry.set_seen(find_data.seen);
    // Reads ahead after the entry is built; when nothing is left the folder closes and end() turns
    // true.
    next_match();
    return entry;
}

void KV_FileFind::close()
{
    if (handle) {
        closedir(handle);
        // Cleared so that close() can run again from begin() and the destructor without closing
        // twice.
        handle = nullptr;
    }
}
