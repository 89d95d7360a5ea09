// The Linux calls behind the engine's renames, moves, tree removals, copies
// of attributes and folder syncs.
#include "foundation/posix_fs.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <linux/openat2.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "foundation/kv_errhandler.h"
#include "foundation/kv_file.h"
#include "foundation/kv_partholds.h"
#include "foundation/kv_stagetimes.h"
#include "foundation/kv_stoppable.h"
#include "foundation/src_file.h"
#include "foundation/trash.h"

namespace {

// A file the transfer may write over or rename: a regular file of this
// user's that no other name shares (a hard link planted at a part's name
// would carry the writes to the file it names).
bool own_file(const struct stat& st)
{
    return S_ISREG(st.st_mode) && st.st_uid == geteuid() && st.st_nlink == 1;
}

bool is_dot_or_dotdot(const char* name)
{
    return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

// Calls visit with the name of each entry of the open folder but "." and
// "..", until visit returns false. True when every entry was visited; false,
// with errno set, when visit or the reading failed.
bool each_entry(DIR* dir, const std::function<bool(const char*)>& visit)
{
    for (;;) {
        errno = 0;
        const dirent* entry = readdir(dir);
        if (entry == nullptr) {
            return errno == 0;
        }
        if (!is_dot_or_dotdot(entry->d_name) && !visit(entry->d_name)) {
            return false;
        }
    }
}

bool empty_dir_fd(int fd);

// Removes name (relative to dir_fd) and, for a folder, what it holds. Every
// step goes through the folder's descriptor opened with O_NOFOLLOW, so a
// folder swapped for a link half-way is not entered either.
bool remove_tree_at(int dir_fd, const char* name)
{
    struct stat st;
    if (fstatat(dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        return false;
    }
    if (!S_ISDIR(st.st_mode)) {
        return unlinkat(dir_fd, name, 0) == 0;
    }
    const int fd = openat(dir_fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    return fd >= 0 && empty_dir_fd(fd) && unlinkat(dir_fd, name, AT_REMOVEDIR) == 0;
}

// Removes everything in the folder open as `fd` (taken over and closed).
bool empty_dir_fd(int fd)
{
    DIR* dir = fdopendir(fd);
    if (dir == nullptr) {
        const int err = errno;
        ::close(fd);
        errno = err;
        return false;
    }
    const bool ok =
        each_entry(dir, [dir](const char* entry) { return remove_tree_at(dirfd(dir), entry); });
    const int err = errno;
    closedir(dir);
    errno = err;
    return ok;
}

// A name next to path (same folder, so a rename to it stays on one file
// system) that no other step of this process uses.
std::string side_name(const char* path, const char* what)
{
    static std::atomic<uint32_t> seq{0};
    return std::string(path) + ".kivrel-" + what + "-" + std::to_string(::getpid()) + "-" +
           std::to_string(seq.fetch_add(1, std::memory_order_relaxed));
}

// close(2) that keeps the errno of the failure being reported.
void close_quietly(int fd)
{
    const int err = errno;
    ::close(fd);
    errno = err;
}

bool write_all(int fd, const char* data, size_t size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// The bytes of the open regular file `in` to the new name dst, which must
// not exist yet (O_EXCL: nothing is ever replaced), with st's permissions
// and times; on the disk before it returns true. `stop`, when given, is
// asked before each piece (a stop fails the copy with errno ECANCELED).
bool copy_file(int in, const std::string& dst, const struct stat& st, KV_Stoppable* stop = nullptr)
{
    const int out = ::open(dst.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (out < 0) {
        return false;
    }
    bool ok = true;
    std::vector<char> buf(256 * 1024);
    for (;;) {
        if (stop != nullptr && stop->stopped(nullptr, false)) {
            errno = ECANCELED;
            ok = false;
            break;
        }
        const ssize_t n = ::read(in, buf.data(), buf.size());
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            ok = n == 0;
            break;
        }
        if (!write_all(out, buf.data(), static_cast<size_t>(n))) {
            ok = false;
            break;
        }
    }
    if (ok) {
        ok = ::fchmod(out, st.st_mode & 07777) == 0;
        const struct timespec times[2] = {st.st_atim, st.st_mtim};
        const int err = errno;
        ::futimens(out, times);
        errno = err;
    }
    ok = ok && ::fsync(out) == 0;
    if (::close(out) != 0 && ok) {
        ok = false;
    }
    return ok;
}

// Copies the item `name` of the folder dir_fd (AT_FDCWD: a path) to dst.
// The item is opened once, without following a link, and copied through
// that descriptor, so whatever is swapped in at the name after it was
// looked at is never read; a folder's entries are reached through its
// descriptor the same way. Each copy is synced before it counts as done.
// `seen`, when given, receives the lstat of what was copied.
bool copy_tree_at(int dir_fd, const char* name, const std::string& dst, struct stat* seen = nullptr)
{
    struct stat st;
    if (fstatat(dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        return false;
    }
    if (seen != nullptr) {
        *seen = st;
    }
    if (S_ISLNK(st.st_mode)) {
        std::vector<char> target(static_cast<size_t>(st.st_size) + 1 > 4096
                                     ? static_cast<size_t>(st.st_size) + 1
                                     : 4096);
        const ssize_t n = readlinkat(dir_fd, name, target.data(), target.size() - 1);
        if (n < 0) {
            return false;
        }
        target[static_cast<size_t>(n)] = '\0';
        return symlink(target.data(), dst.c_str()) == 0 && kv_keep_attrs(dst.c_str(), st);
    }
    if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
        // Devices, pipes and sockets cannot be carried over by copying.
        errno = EOPNOTSUPP;
        return false;
    }
    // O_NONBLOCK: a pipe swapped in must not hold the open.
    const int fd = openat(dir_fd, name,
                          O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC |
                              (S_ISDIR(st.st_mode) ? O_DIRECTORY : 0));
    if (fd < 0) {
        return false;
    }
    struct stat now;
    if (fstat(fd, &now) != 0 || now.st_dev != st.st_dev || now.st_ino != st.st_ino ||
        (now.st_mode & S_IFMT) != (st.st_mode & S_IFMT)) {
        // Something else took the name between the look and the open.
        close_quietly(fd);
        errno = EAGAIN;
        return false;
    }
    if (S_ISREG(st.st_mode)) {
        const int flags = fcntl(fd, F_GETFL);
        const bool ok =
            (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0) && copy_file(fd, dst, now);
        close_quietly(fd);
        return ok;
    }
    if (::mkdir(dst.c_str(), 0700) != 0) {
        close_quietly(fd);
        return false;
    }
    DIR* dir = fdopendir(fd);
    if (dir == nullptr) {
        close_quietly(fd);
        return false;
    }
    bool ok = each_entry(
        dir, [&](const char* entry) { return copy_tree_at(dirfd(dir), entry, dst + "/" + entry); });
    const int err = errno;
    closedir(dir);
    errno = err;
    // A file system that cannot sync folders (EINVAL) keeps them as it can.
    return ok && kv_keep_attrs(dst.c_str(), now) && (kv_sync_dir(dst.c_str()) || errno == EINVAL);
}

// The folder that holds path: what comes before its last '/', "/" for an
// entry of the root, "." for a bare name.
std::string folder_of(const char* path)
{
    const std::string text(path);
    const size_t slash = text.find_last_of('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? std::string("/") : text.substr(0, slash);
}

// unlink(2) that keeps the errno of the failure being reported.
void unlink_quietly(const char* path)
{
    const int err = errno;
    ::unlink(path);
    errno = err;
}

} // namespace

bool kv_rename_noreplace(const char* src, const char* dst)
{
    return kv_rename_noreplace_at(AT_FDCWD, src, dst);
}

bool kv_rename_noreplace_at(int dir_fd, const char* name, const char* dst)
{
    if (renameat2(dir_fd, name, AT_FDCWD, dst, RENAME_NOREPLACE) == 0) {
        return true;
    }
    if (errno != EINVAL && errno != ENOSYS) {
        return false;
    }
    struct stat st;
    if (lstat(dst, &st) == 0) {
        errno = EEXIST;
        return false;
    }
    return ::renameat(dir_fd, name, AT_FDCWD, dst) == 0;
}

bool kv_remove_tree(const char* path)
{
    if (path == nullptr || path[0] == '\0') {
        errno = ENOENT;
        return false;
    }
    return remove_tree_at(AT_FDCWD, path);
}

bool kv_copy_tree(const char* src, const char* dst)
{
    if (src == nullptr || src[0] == '\0' || dst == nullptr || dst[0] == '\0') {
        errno = ENOENT;
        return false;
    }
    return copy_tree_at(AT_FDCWD, src, dst);
}

bool kv_copy_tree_at(int dir_fd, const char* name, const char* dst, KV_FileIdent& copied)
{
    copied = KV_FileIdent();
    if (name == nullptr || name[0] == '\0' || dst == nullptr || dst[0] == '\0') {
        errno = ENOENT;
        return false;
    }
    struct stat seen;
    std::memset(&seen, 0, sizeof seen);
    const bool ok = copy_tree_at(dir_fd, name, dst, &seen);
    copied.dev = static_cast<uint64_t>(seen.st_dev);
    copied.ino = static_cast<uint64_t>(seen.st_ino);
    return ok;
}

bool kv_remove_tree_at(int dir_fd, const char* name, const KV_FileIdent& copied)
{
    auto is_copied = [&copied](const struct stat& st) {
        return static_cast<uint64_t>(st.st_dev) == copied.dev &&
               static_cast<uint64_t>(st.st_ino) == copied.ino;
    };
    struct stat st;
    if (fstatat(dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        return false;
    }
    if (!copied.known() || !is_copied(st)) {
        errno = ESTALE;
        return false;
    }
    if (!S_ISDIR(st.st_mode)) {
        return unlinkat(dir_fd, name, 0) == 0;
    }
    const int fd = openat(dir_fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    struct stat now;
    if (fstat(fd, &now) != 0 || !is_copied(now)) {
        close_quietly(fd);
        errno = ESTALE;
        return false;
    }
    if (!empty_dir_fd(fd)) {
        return false;
    }
    // The name still has to be the folder just emptied: one swapped in
    // since keeps whatever it holds.
    if (fstatat(dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        return false;
    }
    if (!is_copied(st)) {
        errno = ESTALE;
        return false;
    }
    return unlinkat(dir_fd, name, AT_REMOVEDIR) == 0;
}

bool kv_keep_attrs(const char* path, const struct stat& st)
{
    const bool ok = S_ISLNK(st.st_mode) || ::chmod(path, st.st_mode & 07777) == 0;
    const int err = errno;
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    utimensat(AT_FDCWD, path, times, AT_SYMLINK_NOFOLLOW);
    errno = err;
    return ok;
}

bool kv_rename_replace(const char* src, const char* dst)
{
    if (::rename(src, dst) == 0) {
        return true;
    }
    const int err = errno;
    if (err != EEXIST && err != ENOTEMPTY && err != EISDIR && err != ENOTDIR) {
        return false;
    }
    const std::string aside = side_name(dst, "old");
    if (!kv_rename_noreplace(dst, aside.c_str())) {
        errno = err;
        return false;
    }
    if (::rename(src, dst) != 0) {
        const int err2 = errno;
        ::rename(aside.c_str(), dst);
        errno = err2;
        return false;
    }
    // The old destination goes for good, never to the trash: it was
    // replaced. Should that fail, a hidden leftover stays, nothing is lost.
    kv_remove_tree(aside.c_str());
    errno = 0;
    return true;
}

bool kv_copy_file_to(const char* src, int out, KV_Stoppable* stop, KV_ProgressMan* progress)
{
    if (out < 0) {
        return false;
    }
    if (!kv_copy_file_into(src, out, stop, progress)) {
        close_quietly(out);
        return false;
    }
    kv_start_writeback(out);
    return ::close(out) == 0;
}

namespace {

// The bytes of `in` from its offset to its end, written to `out`, as
// kv_copy_file_into says. `read_in` reads the next bytes (a count, 0 at the
// end, -1 with errno); `kernel_in`, when not -1, is the descriptor the
// kernel may copy from itself.
template <class ReadIn>
bool copy_into(ReadIn&& read_in, int kernel_in, int out, KV_Stoppable* stop,
               KV_ProgressMan* progress, int64_t listed)
{
    // A small file is read whole into the stack buffer; a file that fills
    // it goes on in large pieces from the heap. Copies of many small files
    // then allocate nothing: freeing a block this large each time makes the
    // allocator sort its free lists every file.
    constexpr size_t first = 16 * 1024;
    constexpr size_t piece = 256 * 1024;
    // Past the first read the kernel copies between the two files itself
    // (no trip of the bytes through this process), in pieces that leave
    // room for progress reports and a stop. Where it cannot (another file
    // system, a target opened for appending) read and write go on.
    constexpr size_t kernel_piece = 1024 * 1024;
    bool kernel = kernel_in >= 0;
    char small[first];
    std::unique_ptr<char[]> large;
    char* buf = small;
    size_t size = first;
    bool ok = true;
    int64_t done = 0;
    while (ok) {
        if (stop != nullptr && stop->stopped(nullptr, false)) {
            errno = ECANCELED;
            ok = false;
            break;
        }
        if (kernel && done >= static_cast<int64_t>(first)) {
            const ssize_t n = ::copy_file_range(kernel_in, nullptr, out, nullptr, kernel_piece, 0);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n > 0) {
                done += n;
                if (progress != nullptr) {
                    progress->progress(done);
                }
                continue;
            }
            if (n < 0 && errno != EXDEV && errno != ENOSYS && errno != EINVAL &&
                errno != EOPNOTSUPP && errno != EBADF && errno != EPERM) {
                ok = false;
                break;
            }
            // Refused, or 0: the end of the file, or a file whose size the
            // kernel does not know (some pseudo files say 0). The read below
            // tells which.
            kernel = false;
        }
        if (done >= static_cast<int64_t>(first) && large == nullptr) {
            large.reset(new (std::nothrow) char[piece]);
            if (large == nullptr) {
                errno = ENOMEM;
                ok = false;
                break;
            }
            buf = large.get();
            size = piece;
        }
        const ssize_t n = read_in(buf, size);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            ok = n == 0;
            break;
        }
        ok = write_all(out, buf, static_cast<size_t>(n));
        done += n;
        if (ok && progress != nullptr) {
            progress->progress(done);
        }
        // A regular file gives a short read only at its end: one that ends
        // at the listed size is the whole file (one that grew since reads
        // on, as one that reads past the listed size does).
        if (ok && done == n && done == listed && static_cast<size_t>(n) < size) {
            break;
        }
    }
    return ok;
}

} // namespace

bool kv_copy_file_into(const char* src, int out, KV_Stoppable* stop, KV_ProgressMan* progress,
                       int64_t listed)
{
    if (out < 0) {
        return false;
    }
    const int in = ::open(src, O_RDONLY | O_CLOEXEC);
    if (in < 0) {
        return false;
    }
    const bool ok = copy_into([in](char* buf, size_t n) { return ::read(in, buf, n); }, in, out,
                              stop, progress, listed);
    close_quietly(in);
    return ok;
}

bool kv_copy_src_into(KV_SrcFile& src, int out, KV_Stoppable* stop, KV_ProgressMan* progress,
                      int64_t listed)
{
    if (out < 0 || !src.opened()) {
        errno = EBADF;
        return false;
    }
    return copy_into([&src](char* buf, size_t n) { return src.read(buf, n); }, src.direct_fd(), out,
                     stop, progress, listed);
}

bool kv_move_file_across(const char* src, const char* dst, bool replace, KV_Stoppable* stop)
{
    struct stat st;
    if (lstat(src, &st) != 0) {
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        errno = EXDEV;
        return false;
    }
    // O_NONBLOCK: a pipe swapped in must not hold the open.
    const int in = ::open(src, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (in < 0) {
        return false;
    }
    struct stat now;
    if (fstat(in, &now) != 0 || now.st_dev != st.st_dev || now.st_ino != st.st_ino ||
        !S_ISREG(now.st_mode)) {
        // Something else took the name between the look and the open.
        close_quietly(in);
        errno = EAGAIN;
        return false;
    }
    const int flags = fcntl(in, F_GETFL);
    const std::string part = side_name(dst, "part");
    // A move keeps what the file was: its permissions and times. The copy's
    // bytes are on the disk (fsync) before it takes its name.
    const bool copied = (flags < 0 || fcntl(in, F_SETFL, flags & ~O_NONBLOCK) == 0) &&
                        copy_file(in, part, now, stop);
    close_quietly(in);
    if (!copied) {
        unlink_quietly(part.c_str());
        return false;
    }
    if (!(replace ? ::rename(part.c_str(), dst) == 0 : kv_rename_noreplace(part.c_str(), dst))) {
        unlink_quietly(part.c_str());
        return false;
    }
    // The source goes only once the copy stands under its name on the disk:
    // a power cut at any moment leaves at least one whole file. A file
    // system that cannot sync folders (EINVAL) keeps them as it can.
    if (!kv_sync_dir(folder_of(dst).c_str()) && errno != EINVAL) {
        if (!replace) {
            unlink_quietly(dst);
        }
        return false;
    }
    if (::unlink(src) != 0) {
        // Without a replacement, taking the copy back leaves things as they
        // were; a replaced destination cannot come back, so the copy stays.
        if (!replace) {
            unlink_quietly(dst);
        }
        return false;
    }
    // The move is done; a source that a power cut brings back is a second
    // copy, nothing lost, so the sync's result changes nothing.
    kv_sync_dir(folder_of(src).c_str());
    errno = 0;
    return true;
}

bool kv_set_rdonly(const char* path, bool rdonly)
{
    struct stat st;
    if (stat(path, &st) != 0) {
        return false;
    }
    mode_t mode = st.st_mode & 07777;
    mode = rdonly ? (mode & ~static_cast<mode_t>(S_IWUSR | S_IWGRP | S_IWOTH)) : (mode | S_IWUSR);
    return ::chmod(path, mode) == 0;
}

bool kv_file_system(const char* path, bool follow, uint64_t& id)
{
    struct stat st;
    if ((follow ? stat(path, &st) : lstat(path, &st)) != 0) {
        return false;
    }
    id = static_cast<uint64_t>(st.st_dev);
    return true;
}

bool kv_sync_dir(const char* dir)
{
    KV_StageScope stage(KV_Stage::DURABLE);
    const int fd = ::open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    const bool ok = ::fsync(fd) == 0;
    const int err = errno;
    ::close(fd);
    errno = err;
    return ok;
}

KV_String kv_part_name(const KV_String& name)
{
    static const char suffix[] = ".kivrel-part";
    if (1 + name.length() + (sizeof(suffix) - 1) <= NAME_MAX)
        return KV_String(".") + name + suffix;
    // No room for the suffix: a digest of the name stands in for it.
    uint64_t h = 14695981039346656037ull;
    for (uint32_t i = 0; i < name.length(); ++i) {
        h ^= static_cast<unsigned char>(name.data(i));
        h *= 1099511628211ull;
    }
    char text[48];
    std::snprintf(text, sizeof(text), ".kivrel-part-%016llx", static_cast<unsigned long long>(h));
    return KV_String(text);
}

std::string kv_fold_name(const KV_String& name)
{
    // As a folder that folds case sees it (FAT, exFAT, SMB shares, ext4's
    // case-folding folders: ".X.KIVREL-PART" is the entry ".x.kivrel-part"),
    // and without the trailing dots and blanks that FAT and SMB drop from a
    // name. ASCII letters fold; of the other letters, the Kelvin sign folds
    // to 'k' (ext4) and the dotless i has 'I' for its capital (exFAT, SMB).
    static const struct
    {
        const char* utf8;
        char ascii;
    } others[] = {{"\xE2\x84\xAA", 'k'}, {"\xC4\xB1", 'i'}};
    std::string text;
    text.reserve(name.length());
    const std::string raw(name.data(), name.length());
    for (size_t i = 0; i < raw.size(); ++i) {
        const char c = raw[i];
        bool other = false;
        for (const auto& o : others) {
            const size_t n = std::strlen(o.utf8);
            if (raw.compare(i, n, o.utf8) == 0) {
                text += o.ascii;
                i += n - 1;
                other = true;
                break;
            }
        }
        if (!other)
            text += c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    }
    while (!text.empty() && (text.back() == '.' || text.back() == ' '))
        text.pop_back();
    return text;
}

bool kv_is_part_name(const KV_String& name)
{
    static const char suffix[] = ".kivrel-part";
    constexpr uint32_t n = sizeof(suffix) - 1;
    const std::string text = kv_fold_name(name);
    if (text.rfind(".kivrel-part-", 0) == 0)
        return true;
    return text.size() > n + 1 && text[0] == '.' && text.compare(text.size() - n, n, suffix) == 0;
}

namespace {

// The umask, or kNoMask before it was read. Constant-initialised, so that a
// static initialiser elsewhere that makes a folder finds it unread rather
// than zero.
constexpr unsigned kNoMask = 01000;
std::atomic<unsigned> g_umask{kNoMask};

// Read while the program starts, before main and so before any thread.
[[maybe_unused]] const bool g_umask_read = (kv_read_umask(), true);

} // namespace

void kv_read_umask()
{
    const mode_t mask = ::umask(077);
    ::umask(mask);
    g_umask.store(static_cast<unsigned>(mask) & 0777, std::memory_order_relaxed);
}

mode_t kv_user_mode(bool dir)
{
    unsigned mask = g_umask.load(std::memory_order_relaxed);
    if (mask == kNoMask) {
        kv_read_umask();
        mask = g_umask.load(std::memory_order_relaxed);
    }
    return static_cast<mode_t>((dir ? 0777u : 0666u) & ~mask);
}

mode_t kv_copy_mode(mode_t src, bool dir)
{
    const mode_t user = kv_user_mode(true);
    return (src & 0777 & user) | (dir ? (S_IRWXU & user) : 0);
}

bool kv_name_too_long(const KV_String& name)
{
    return name.length() > NAME_MAX;
}

bool kv_sync_fs(const char* dir)
{
    KV_StageScope stage(KV_Stage::DURABLE);
    const int fd = ::open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = ::syncfs(fd) == 0;
    const int err = errno;
    ::close(fd);
    errno = err;
    return ok;
}

void kv_start_writeback(int fd)
{
    KV_StageScope stage(KV_Stage::DURABLE);
    if (fd >= 0)
        ::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
}

namespace {

// The thread of kv_start_writeback_later, made when first asked for and
// never ended: it only waits while nothing is queued, and a process that
// forks and ends in the child never joins a thread that is not there. The
// fields below the mutex are guarded by it.
class WritebackStarter
{
public:
    void add(int fd)
    {
        std::lock_guard<std::mutex> hold(mutex_);
        // Past this many waiting, the caller is faster than the disk takes
        // the starts: its own rename starts what is left.
        if (queue_.size() >= MAX_WAITING)
            return;
        if (!started_) {
            try {
                std::thread([this] { run(); }).detach();
            } catch (...) {
                return;
            }
            started_ = true;
        }
        queue_.push_back(fd);
        // The thread hears of files a few at a time: a wake-up per file
        // would cost the copying thread a call per file. What a batch's
        // last few leave unstarted, their renames start.
        if (queue_.size() == WAKE_AT)
            more_.notify_all();
    }

    void forget(int fd)
    {
        std::unique_lock<std::mutex> hold(mutex_);
        for (auto it = queue_.begin(); it != queue_.end(); ++it) {
            if (*it == fd) {
                queue_.erase(it);
                break;
            }
        }
        done_.wait(hold, [&] { return current_ != fd; });
    }

private:
    static constexpr size_t MAX_WAITING = 4096;
    static constexpr size_t WAKE_AT = 16;

    void run()
    {
        std::unique_lock<std::mutex> hold(mutex_);
        for (;;) {
            more_.wait(hold, [this] { return !queue_.empty(); });
            current_ = queue_.front();
            queue_.pop_front();
            hold.unlock();
            {
                KV_StageScope stage(KV_Stage::DURABLE);
                ::sync_file_range(current_, 0, 0, SYNC_FILE_RANGE_WRITE);
            }
            hold.lock();
            current_ = -1;
            done_.notify_all();
        }
    }

    std::mutex mutex_;
    std::condition_variable more_;
    std::condition_variable done_;
    std::deque<int> queue_;
    int current_ = -1;
    bool started_ = false;
};

WritebackStarter& writeback_starter()
{
    // Never destroyed: its thread may still wait on it when the program
    // ends.
    static WritebackStarter* const starter = new WritebackStarter;
    return *starter;
}

} // namespace

void kv_start_writeback_later(int fd)
{
    if (fd >= 0)
        writeback_starter().add(fd);
}

void kv_forget_writeback(int fd)
{
    if (fd >= 0)
        writeback_starter().forget(fd);
}

bool kv_wait_writeback(int fd)
{
    KV_StageScope stage(KV_Stage::DURABLE);
    constexpr unsigned int all =
        SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER;
    if (::sync_file_range(fd, 0, 0, all) == 0)
        return true;
    return (errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP) && ::fdatasync(fd) == 0;
}

// ---------------------------------------------------------------------------
// KV_DirBeneath

KV_DirBeneath::~KV_DirBeneath()
{
    close();
}

void KV_DirBeneath::close()
{
    if (fd >= 0) {
        const int err = errno;
        ::close(fd);
        errno = err;
        fd = -1;
    }
}

bool KV_DirBeneath::open(const char* base, const char* const* below, uint32_t n,
                         const KV_FileIdent& held)
{
    close();
    if (base == nullptr || base[0] == '\0') {
        errno = ENOENT;
        return false;
    }
    std::string rel;
    for (uint32_t i = 0; i < n; ++i) {
        const char* name = below[i];
        if (name == nullptr || name[0] == '\0' || is_dot_or_dotdot(name) ||
            std::strchr(name, '/') != nullptr) {
            errno = EINVAL;
            return false;
        }
        if (i != 0)
            rel += '/';
        rel += name;
    }
    // Opened as it was listed, links and all (the user may browse a folder
    // through a link of his): what counts is which folder that reaches.
    int cur = ::open(base, O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (cur >= 0 && held.known()) {
        // The folder listed, or nothing: another folder at its name, or a
        // link there or on the way that now leads elsewhere, is not it.
        // The walk goes on from the folder compared, never by its name.
        struct stat st;
        if (fstat(cur, &st) != 0 || static_cast<uint64_t>(st.st_dev) != held.dev ||
            static_cast<uint64_t>(st.st_ino) != held.ino) {
            ::close(cur);
            cur = -1;
            errno = ESTALE;
        }
    } else if (cur < 0 && held.known()) {
        // No folder at its name now (a file, a link to a file or to
        // nothing): not the folder listed either. A name with nothing at
        // it says so.
        struct stat st;
        if (errno == ENOTDIR || (errno == ENOENT && lstat(base, &st) == 0))
            errno = ESTALE;
    }
    if (cur < 0 || n == 0) {
        fd = cur;
        return fd >= 0;
    }
    // One call for the whole walk where the kernel can refuse every link on
    // the way itself: a file in a deep folder otherwise pays an open and a
    // close per level, twice per file (writing it, then renaming it).
    struct open_how how;
    std::memset(&how, 0, sizeof how);
    how.flags = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    how.resolve = RESOLVE_NO_SYMLINKS;
    const int whole = static_cast<int>(::syscall(SYS_openat2, cur, rel.c_str(), &how, sizeof how));
    // Without the call (an older kernel, a filter that refuses it), the walk
    // goes level by level.
    if (whole >= 0 || (errno != ENOSYS && errno != EPERM && errno != E2BIG && errno != EAGAIN)) {
        // A link met on the way reads as the level-by-level walk reports
        // it: not a folder.
        const int err = whole < 0 && errno == ELOOP ? ENOTDIR : errno;
        ::close(cur);
        errno = err;
        fd = whole;
        return fd >= 0;
    }
    for (uint32_t i = 0; cur >= 0 && i < n; ++i) {
        const int next = openat(cur, below[i], O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        const int err = errno;
        ::close(cur);
        errno = err;
        cur = next;
    }
    fd = cur;
    return fd >= 0;
}

std::string KV_DirBeneath::at_path(const char* name) const
{
    std::string path = "/proc/self/fd/" + std::to_string(fd);
    if (name != nullptr && name[0] != '\0') {
        path += '/';
        path += name;
    }
    return path;
}

int KV_DirBeneath::create(const char* name, bool fresh)
{
    if (fd < 0) {
        errno = EBADF;
        return -1;
    }
    constexpr int flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
    // The name is nearly always free (a part left by an earlier run is the
    // exception): clearing it only when the creation finds it taken saves
    // every small file a call.
    const int f = openat(fd, name, flags, 0600);
    if (f >= 0 || !fresh || errno != EEXIST) {
        return f;
    }
    if (!remove(name)) {
        return -1;
    }
    return openat(fd, name, flags, 0600);
}

int KV_DirBeneath::open_rw(const char* name)
{
    if (fd < 0) {
        errno = EBADF;
        return -1;
    }
    const int f = openat(fd, name, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
    if (f < 0)
        return -1;
    struct stat st;
    if (fstat(f, &st) != 0 || !own_file(st)) {
        ::close(f);
        errno = EPERM;
        return -1;
    }
    // Non-blocking only so that a device or pipe at the name could not hold
    // the open; a regular file ignores the flag, but it is cleared anyway.
    const int fl = fcntl(f, F_GETFL);
    if (fl >= 0)
        fcntl(f, F_SETFL, fl & ~O_NONBLOCK);
    return f;
}

bool KV_DirBeneath::make_link(const char* name, const char* target, KV_FileIdent& made)
{
    made = KV_FileIdent();
    if (fd < 0) {
        errno = EBADF;
        return false;
    }
    if (symlinkat(target, fd, name) != 0) {
        if (errno != EEXIST || !remove(name) || symlinkat(target, fd, name) != 0)
            return false;
    }
    struct stat st;
    if (fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
        return false;
    made.dev = static_cast<uint64_t>(st.st_dev);
    made.ino = static_cast<uint64_t>(st.st_ino);
    return true;
}

bool KV_DirBeneath::rename(const char* from, const char* to)
{
    if (fd < 0) {
        errno = EBADF;
        return false;
    }
    return renameat(fd, from, fd, to) == 0;
}

bool KV_DirBeneath::rename_own(const char* from, const char* to, const KV_FileIdent& ident,
                               mode_t mode)
{
    if (fd < 0) {
        errno = EBADF;
        return false;
    }
    // Looked at before it is opened: a device or pipe at the name is never
    // opened.
    struct stat st;
    if (fstatat(fd, from, &st, AT_SYMLINK_NOFOLLOW) != 0)
        return false;
    if (S_ISLNK(st.st_mode) && ident.known()) {
        // A link that a copy made again: it has no bytes and no
        // permissions of its own, only who it is to compare.
        if (static_cast<uint64_t>(st.st_dev) != ident.dev ||
            static_cast<uint64_t>(st.st_ino) != ident.ino) {
            errno = ESTALE;
            return false;
        }
        return renameat(fd, from, fd, to) == 0;
    }
    if (!S_ISREG(st.st_mode)) {
        errno = ESTALE;
        return false;
    }
    // A part stays private while it is written; it takes its final
    // permissions only as it takes its name.
    const auto give_mode = [&](int f) {
        return (st.st_mode & 07777) == (mode & 07777) || ::fchmod(f, mode & 07777) == 0;
    };
    if (ident.fd >= 0 && ident.known()) {
        // The writer still holds the file open: what stands at the name is
        // compared with it, and its write-back waited for through it.
        if (static_cast<uint64_t>(st.st_dev) != ident.dev ||
            static_cast<uint64_t>(st.st_ino) != ident.ino) {
            errno = ESTALE;
            return false;
        }
        return kv_wait_writeback(ident.fd) && give_mode(ident.fd) &&
               renameat(fd, from, fd, to) == 0;
    }
    const int f = openat(fd, from, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (f < 0)
        return false;
    struct stat now;
    bool ok = fstat(f, &now) == 0;
    if (ok && !(now.st_dev == st.st_dev && now.st_ino == st.st_ino &&
                (ident.known() ? static_cast<uint64_t>(now.st_dev) == ident.dev &&
                                     static_cast<uint64_t>(now.st_ino) == ident.ino
                               : own_file(now)))) {
        errno = ESTALE;
        ok = false;
    }
    ok = ok && kv_wait_writeback(f) && give_mode(f) && renameat(fd, from, fd, to) == 0;
    const int err = errno;
    ::close(f);
    errno = err;
    return ok;
}

bool KV_DirBeneath::holds_other(const char* name) const
{
    struct stat st;
    return fd >= 0 && fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && !own_file(st);
}

bool KV_DirBeneath::mkdir(const char* name, mode_t mode)
{
    if (fd < 0) {
        errno = EBADF;
        return false;
    }
    return mkdirat(fd, name, mode) == 0;
}

bool KV_DirBeneath::del(const char* name, bool dir)
{
    if (fd < 0) {
        errno = EBADF;
        return false;
    }
    return unlinkat(fd, name, dir ? AT_REMOVEDIR : 0) == 0;
}

bool KV_DirBeneath::trash(const char* name, const KV_String& path, bool dir)
{
    if (fd < 0) {
        errno = EBADF;
        return false;
    }
    if (dir) {
        struct stat st;
        if (fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
            return false;
        }
        if (!S_ISDIR(st.st_mode)) {
            errno = ENOTDIR;
            return false;
        }
    }
    return KV_Trash::put_at(fd, name, path);
}

bool KV_DirBeneath::remove_own(const char* name, const KV_FileIdent& ident, int64_t min_size,
                               int64_t max_size)
{
    if (fd < 0) {
        errno = EBADF;
        return false;
    }
    // No writer takes the file as its part between the look and the
    // unlink.
    const KV_PartHolds::Look look;
    struct stat st;
    if (fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno != ENOENT)
            return false;
        errno = 0;
        return true;
    }
    const auto dev = static_cast<uint64_t>(st.st_dev);
    const auto ino = static_cast<uint64_t>(st.st_ino);
    if (look.held(dev, ino)) {
        // Another transfer writes it as its part.
        errno = EBUSY;
        return false;
    }
    const bool same = !ident.known() || (dev == ident.dev && ino == ident.ino);
    if (S_ISLNK(st.st_mode) && ident.known() && same)
        return unlink_file(name);
    const int64_t size = st.st_size;
    if (!own_file(st) || !same || size < min_size || (max_size >= 0 && size > max_size)) {
        errno = ESTALE;
        return false;
    }
    return unlink_file(name);
}

bool KV_DirBeneath::remove(const char* name)
{
    if (fd < 0) {
        errno = EBADF;
        return false;
    }
    // No writer takes the file as its part between the look and the
    // unlink.
    const KV_PartHolds::Look look;
    struct stat st;
    if (fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        look.held(static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino))) {
        errno = EBUSY;
        return false;
    }
    return unlink_file(name);
}

bool KV_DirBeneath::unlink_file(const char* name)
{
    if (unlinkat(fd, name, 0) == 0 || errno == ENOENT) {
        errno = 0;
        return true;
    }
    return false;
}
