// The Linux calls behind a copy's source: the look, the open that follows
// no link and never waits, and the thread that makes the calls a file
// system off this machine may keep waiting.
#include "foundation/src_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "foundation/kv_stoppable.h"

namespace {

// File systems whose files lie on this machine's disks or in its memory:
// their calls end whatever any server does. Everything else (NFS, SMB,
// FUSE, file systems not known here) may keep a call waiting for good.
constexpr uint32_t kOnDisk[] = {
    0xEF53,     // ext2, ext3, ext4
    0x58465342, // XFS
    0x9123683E, // Btrfs
    0x01021994, // tmpfs
    0x858458f6, // ramfs
    0xF2F52010, // F2FS
    0x4d44,     // FAT
    0x2011BAB0, // exFAT
    0x7366746e, // NTFS (ntfs3)
    0x5346544e, // NTFS (the older driver)
    0x3153464a, // JFS
    0x52654973, // ReiserFS
    0x482b,     // HFS+
    0x4244,     // HFS
    0x9660,     // ISO 9660
    0x15013346, // UDF
    0x73717368, // SquashFS
    0xE0F5E1E2, // EROFS
    0x28cd3d45, // cramfs
    0x3434,     // NILFS
    0x2fc12fc1, // ZFS
    0xca451a4e, // bcachefs
    0x794c7630, // overlay (of this machine's own layers)
    0x137F,     // Minix
    0x138F,     // Minix
    0x2468,     // Minix 2
    0x2478,     // Minix 2
    0x4d5a,     // Minix 3
};

// close(2) that keeps the errno of the failure being reported.
void close_quietly(int fd)
{
    const int err = errno;
    ::close(fd);
    errno = err;
}

KV_SrcOdd odd_of_kind(uint32_t kind)
{
    switch (kind) {
    case S_IFREG:
        return KV_SrcOdd::NONE;
    case S_IFIFO:
        return KV_SrcOdd::PIPE;
    case S_IFSOCK:
        return KV_SrcOdd::SOCKET;
    case S_IFCHR:
    case S_IFBLK:
        return KV_SrcOdd::DEVICE;
    case S_IFDIR:
        return KV_SrcOdd::FOLDER;
    case S_IFLNK:
        return KV_SrcOdd::LINK;
    default:
        return KV_SrcOdd::CHANGED;
    }
}

bool same_file(const struct stat& st, const KV_FileSeen& seen)
{
    return static_cast<uint64_t>(st.st_dev) == seen.dev &&
           static_cast<uint64_t>(st.st_ino) == seen.ino;
}

// The text of the link open as `lfd` (O_PATH); false with errno.
bool link_text(int lfd, std::string& out)
{
    std::vector<char> buf(256);
    for (;;) {
        const ssize_t n = ::readlinkat(lfd, "", buf.data(), buf.size());
        if (n < 0)
            return false;
        if (static_cast<size_t>(n) < buf.size()) {
            out.assign(buf.data(), static_cast<size_t>(n));
            return true;
        }
        if (buf.size() >= 1u << 16) {
            errno = ENAMETOOLONG;
            return false;
        }
        buf.resize(buf.size() * 2);
    }
}

// What the open of a source found: a descriptor open for reading, or the
// reason it was refused (with a link's text), or errno.
struct Opened
{
    int fd = -1;
    KV_SrcOdd odd = KV_SrcOdd::NONE;
    int err = 0;
    std::string link;
    KV_FileIdent ident;
    mode_t mode = 0; // the permission bits of the file opened
};

// The regular file `name` of dir_fd, opened without following a link at
// the name (unless `follow`) and without waiting (a pipe's open does not
// wait for a writer), and kept only while it is a regular file and, when
// `want` is known, that file. The blocking mode comes back once it is known
// to be one.
void open_regular(int dir_fd, const char* name, const KV_FileIdent& want, Opened& out,
                  bool follow = false)
{
    const int fd = ::openat(
        dir_fd, name, O_RDONLY | (follow ? 0 : O_NOFOLLOW) | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        // O_NOFOLLOW: a link stands at the name now.
        if (!follow && errno == ELOOP)
            out.odd = KV_SrcOdd::CHANGED;
        else
            out.err = errno;
        return;
    }
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        out.err = errno;
        ::close(fd);
        return;
    }
    if (!S_ISREG(st.st_mode) || (want.known() && !(static_cast<uint64_t>(st.st_dev) == want.dev &&
                                                   static_cast<uint64_t>(st.st_ino) == want.ino))) {
        out.odd = KV_SrcOdd::CHANGED;
        ::close(fd);
        return;
    }
    const int fl = ::fcntl(fd, F_GETFL);
    if (fl >= 0)
        ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
    out.fd = fd;
    out.ident.dev = static_cast<uint64_t>(st.st_dev);
    out.ident.ino = static_cast<uint64_t>(st.st_ino);
    out.mode = st.st_mode & 07777;
}

// Opens the source `name` of dir_fd as KV_SrcFile::open says. Touches only
// what it is handed: it runs on the caller's thread or on the source's own.
void open_source(int dir_fd, const char* name, const KV_FileSeen& seen, KV_SrcLinks links,
                 Opened& out)
{
    uint32_t kind = seen.kind;
    if (!seen.known()) {
        // Read back from a log: looked at first, so that a pipe or a
        // device is not opened.
        struct stat st;
        if (::fstatat(dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
            out.err = errno;
            return;
        }
        kind = st.st_mode & S_IFMT;
        const KV_SrcOdd odd = odd_of_kind(kind);
        if (odd != KV_SrcOdd::NONE && odd != KV_SrcOdd::LINK) {
            out.odd = odd;
            return;
        }
    }
    // Who the entry was counts where the file system keeps its numbers: a
    // FUSE file system may number a file anew each time it is looked up.
    const bool same_known = seen.known() && seen.on_disk;
    if (kind != S_IFLNK) {
        open_regular(dir_fd, name, same_known ? seen.ident() : KV_FileIdent(), out);
        return;
    }
    // The link itself, as one object: who it is, its owner and its text
    // are read through one descriptor, so that another link put at the
    // name between two looks is not taken for it.
    const int lfd = ::openat(dir_fd, name, O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (lfd < 0) {
        out.err = errno;
        return;
    }
    struct stat st;
    std::string text;
    const bool looked = ::fstat(lfd, &st) == 0 && (!S_ISLNK(st.st_mode) || link_text(lfd, text));
    const int err = errno;
    ::close(lfd);
    if (!looked) {
        out.err = err;
        return;
    }
    if (!S_ISLNK(st.st_mode) || (same_known && !same_file(st, seen))) {
        out.odd = KV_SrcOdd::CHANGED;
        return;
    }
    if (links == KV_SrcLinks::MAKE) {
        out.odd = KV_SrcOdd::LINK;
        out.link = std::move(text);
        return;
    }
    // Who put the link there decides whether it is followed: a link of the
    // user's own leads where the user chose; any other could lead a copy
    // of a folder someone else can write to the user's own files.
    if (st.st_uid != ::geteuid()) {
        out.odd = KV_SrcOdd::LINK_THEIRS;
        return;
    }
    // What the link's text leads to, from the link's own folder: the name
    // is not looked up again, so a link put in its place is not followed.
    std::string to = text;
    if (!to.empty() && to[0] != '/' && dir_fd == AT_FDCWD) {
        const char* slash = std::strrchr(name, '/');
        if (slash != nullptr)
            to = std::string(name, static_cast<size_t>(slash - name) + 1) + to;
    }
    struct stat ts;
    if (to.empty() || ::fstatat(dir_fd, to.c_str(), &ts, 0) != 0) {
        out.odd = KV_SrcOdd::LINK_NO_FILE;
        return;
    }
    if (!S_ISREG(ts.st_mode)) {
        out.odd = S_ISDIR(ts.st_mode) ? KV_SrcOdd::LINK_TO_DIR : KV_SrcOdd::LINK_NO_FILE;
        return;
    }
    KV_FileIdent target;
    target.dev = static_cast<uint64_t>(ts.st_dev);
    target.ino = static_cast<uint64_t>(ts.st_ino);
    // The file looked at, or nothing: the open follows the text again.
    open_regular(dir_fd, to.c_str(), target, out, true);
}

ssize_t read_some(int fd, void* buf, size_t n)
{
    for (;;) {
        const ssize_t got = ::read(fd, buf, n);
        if (got >= 0 || errno != EINTR)
            return got;
    }
}

} // namespace

// The state a source read by a thread of its own shares with that thread.
// The thread makes one call at a time, posted by the source's owner, who
// waits for it unless a stop ends the wait; a given-up guard's thread ends
// once its call returns, closing whatever it holds.
struct KV_SrcFile::Guard
{
    std::mutex m;
    std::condition_variable cv;
    // Guarded by m.
    void (*job)(Guard&) = nullptr;
    uint64_t posted = 0;
    uint64_t done = 0;
    bool cancelled = false; // a stop ended the owner's wait
    bool quit = false;      // the thread ends once no call is left

    // The calls' arguments and results: written by the owner before a call
    // is posted and read after it is done, or by the call in between.
    int fd = -1;
    int dir_fd = AT_FDCWD;
    std::string name;
    KV_FileSeen seen;
    KV_SrcLinks links = KV_SrcLinks::MAKE;
    Opened opened;
    std::vector<char> buf;
    size_t want = 0;
    ssize_t got = 0;
    int64_t seek_to = 0;
    int err = 0;

    ~Guard()
    {
        if (fd >= 0)
            ::close(fd);
        if (dir_fd >= 0)
            ::close(dir_fd);
    }
};

namespace {

using Guard = KV_SrcFile::Guard;

void guard_run(std::shared_ptr<Guard> g)
{
    std::unique_lock<std::mutex> hold(g->m);
    for (;;) {
        g->cv.wait(hold, [&g] { return g->job != nullptr || g->quit; });
        if (g->job == nullptr)
            return;
        void (*job)(Guard&) = g->job;
        g->job = nullptr;
        hold.unlock();
        job(*g);
        hold.lock();
        ++g->done;
        g->cv.notify_all();
    }
}

// A guard whose thread waits for calls, kept by the thread that closed its
// source for the next one it opens: a copy of many small files off this
// machine does not start a thread per file. Its thread ends with the
// keeper's.
struct Spare
{
    std::shared_ptr<Guard> g;
    ~Spare() { end(); }
    void end()
    {
        if (g == nullptr)
            return;
        {
            std::lock_guard<std::mutex> hold(g->m);
            g->quit = true;
        }
        g->cv.notify_all();
        g.reset();
    }
};

thread_local Spare t_spare;

std::shared_ptr<Guard> take_guard()
{
    std::shared_ptr<Guard> g = std::move(t_spare.g);
    if (g != nullptr)
        return g;
    g.reset(new (std::nothrow) Guard);
    if (g == nullptr)
        return nullptr;
    try {
        std::thread(guard_run, g).detach();
    } catch (...) {
        return nullptr;
    }
    return g;
}

void call_open(Guard& g)
{
    g.opened = Opened();
    open_source(g.dir_fd, g.name.c_str(), g.seen, g.links, g.opened);
    g.fd = g.opened.fd;
    if (g.dir_fd >= 0) {
        ::close(g.dir_fd);
        g.dir_fd = AT_FDCWD;
    }
}

void call_read(Guard& g)
{
    g.got = read_some(g.fd, g.buf.data(), g.want);
    g.err = g.got < 0 ? errno : 0;
}

void call_seek(Guard& g)
{
    g.got = ::lseek(g.fd, static_cast<off_t>(g.seek_to), SEEK_SET) < 0 ? -1 : 0;
    g.err = g.got < 0 ? errno : 0;
}

void call_close(Guard& g)
{
    if (g.fd >= 0)
        ::close(g.fd);
    g.fd = -1;
}

} // namespace

// Registered with the stop object of a source read by its own thread: a
// stop ends the owner's wait. Called under the stop object's lock, it only
// takes the guard's.
class KV_SrcFile::Waker : public KV_Stoppable
{
public:
    explicit Waker(std::shared_ptr<Guard> g) : g_(std::move(g)) {}

protected:
    void stop_done(KV_STOP_TYPE type, KV_STOP_TYPE) override
    {
        if (type == KV_STOP_NONE)
            return;
        {
            std::lock_guard<std::mutex> hold(g_->m);
            g_->cancelled = true;
        }
        g_->cv.notify_all();
    }

private:
    std::shared_ptr<Guard> g_;
};

// ---------------------------------------------------------------------------

const char* kv_src_odd_text(KV_SrcOdd why)
{
    switch (why) {
    case KV_SrcOdd::NONE:
        return "";
    case KV_SrcOdd::PIPE:
        return "a pipe";
    case KV_SrcOdd::SOCKET:
        return "a socket";
    case KV_SrcOdd::DEVICE:
        return "a device";
    case KV_SrcOdd::FOLDER:
        return "a folder";
    case KV_SrcOdd::LINK:
        return "a link";
    case KV_SrcOdd::LINK_THEIRS:
        return "a link of another user's";
    case KV_SrcOdd::LINK_TO_DIR:
        return "a link to a folder";
    case KV_SrcOdd::LINK_NO_FILE:
        return "a link to no file";
    case KV_SrcOdd::CHANGED:
        return "no longer the file listed";
    }
    return "";
}

const char* kv_src_odd_sentence(KV_SrcOdd why)
{
    switch (why) {
    case KV_SrcOdd::NONE:
        return "";
    case KV_SrcOdd::PIPE:
    case KV_SrcOdd::SOCKET:
    case KV_SrcOdd::DEVICE:
        return "Pipes, sockets and devices are not copied.";
    case KV_SrcOdd::FOLDER:
    case KV_SrcOdd::CHANGED:
        return "A file that is no longer the one listed is not read; list it again.";
    case KV_SrcOdd::LINK:
        return "A link is not followed.";
    case KV_SrcOdd::LINK_THEIRS:
        return "A link that another user owns is not followed.";
    case KV_SrcOdd::LINK_TO_DIR:
        return "A link to a folder is not followed.";
    case KV_SrcOdd::LINK_NO_FILE:
        return "A link that leads to no file is not followed.";
    }
    return "";
}

KV_SrcOdd kv_src_odd_of(const KV_FileSeen& seen, KV_SrcLinks links)
{
    const KV_SrcOdd odd = odd_of_kind(seen.kind);
    if (odd != KV_SrcOdd::LINK || links == KV_SrcLinks::MAKE)
        return odd;
    if (seen.uid != ::geteuid())
        return KV_SrcOdd::LINK_THEIRS;
    if (seen.target_kind == S_IFDIR)
        return KV_SrcOdd::LINK_TO_DIR;
    return seen.target_kind == S_IFREG ? KV_SrcOdd::NONE : KV_SrcOdd::LINK_NO_FILE;
}

bool kv_fs_on_disk(int fd)
{
    struct statfs sfs;
    if (::fstatfs(fd, &sfs) != 0)
        return false;
    const auto type = static_cast<uint32_t>(sfs.f_type);
    for (const uint32_t t : kOnDisk) {
        if (t == type)
            return true;
    }
    return false;
}

// ---------------------------------------------------------------------------
// KV_SrcFile

KV_SrcFile::KV_SrcFile() = default;

KV_SrcFile::~KV_SrcFile()
{
    close();
}

bool KV_SrcFile::opened() const
{
    return fd_ >= 0 || guard_ != nullptr;
}

bool KV_SrcFile::open(int dir_fd, const char* name, const KV_FileSeen& seen, KV_SrcLinks links,
                      KV_Stoppable* stop)
{
    close();
    odd_ = KV_SrcOdd::NONE;
    link_.clear();
    ident_ = KV_FileIdent();
    mode_ = 0;
    if (name == nullptr || name[0] == '\0') {
        errno = ENOENT;
        return false;
    }
    // What the listing saw is never opened when it is no file to read.
    if (seen.known()) {
        const KV_SrcOdd odd = kv_src_odd_of(seen, links);
        if (odd != KV_SrcOdd::NONE && odd != KV_SrcOdd::LINK) {
            odd_ = odd;
            return false;
        }
    }
    // On this machine's disks every call returns: they are made here. A
    // link followed may lead anywhere.
    if (seen.known() && seen.on_disk && !(seen.link() && links == KV_SrcLinks::FOLLOW_OWN)) {
        Opened out;
        open_source(dir_fd, name, seen, links, out);
        fd_ = out.fd;
        odd_ = out.odd;
        link_ = std::move(out.link);
        ident_ = out.ident;
        mode_ = out.mode;
        errno = out.err;
        return fd_ >= 0;
    }
    guard_ = take_guard();
    if (guard_ == nullptr) {
        errno = ENOMEM;
        return false;
    }
    Guard& g = *guard_;
    // The thread gets a folder descriptor of its own: the caller's may be
    // closed while the thread still waits to use it.
    g.dir_fd = dir_fd == AT_FDCWD ? AT_FDCWD : ::fcntl(dir_fd, F_DUPFD_CLOEXEC, 0);
    if (g.dir_fd < 0 && dir_fd != AT_FDCWD) {
        const int err = errno;
        g.dir_fd = AT_FDCWD;
        close();
        errno = err;
        return false;
    }
    g.name = name;
    g.seen = seen;
    g.links = links;
    g.cancelled = false;
    if (stop != nullptr) {
        waker_.reset(new (std::nothrow) Waker(guard_));
        if (waker_ == nullptr) {
            close();
            errno = ENOMEM;
            return false;
        }
        stop_ = stop;
        // Stopped already: the waker is stopped as it registers.
        stop->stop_reg(waker_.get());
    }
    if (!call(call_open))
        return false;
    odd_ = g.opened.odd;
    link_ = std::move(g.opened.link);
    ident_ = g.opened.ident;
    mode_ = g.opened.mode;
    if (g.fd >= 0)
        return true;
    const int err = g.opened.err;
    close();
    errno = err;
    return false;
}

bool KV_SrcFile::call(void (*fn)(Guard&))
{
    Guard& g = *guard_;
    {
        std::unique_lock<std::mutex> hold(g.m);
        if (!g.cancelled) {
            g.job = fn;
            const uint64_t ticket = ++g.posted;
            g.cv.notify_all();
            g.cv.wait(hold, [&g, ticket] { return g.done >= ticket || g.cancelled; });
            if (g.done >= ticket)
                return true;
        }
    }
    give_up();
    errno = ECANCELED;
    return false;
}

void KV_SrcFile::give_up()
{
    if (waker_ != nullptr) {
        stop_->stop_unreg(waker_.get());
        waker_.reset();
        stop_ = nullptr;
    }
    if (guard_ != nullptr) {
        // The thread ends once its call returns, and the guard closes what
        // it holds as the last of the two lets it go. A call it has not
        // taken yet is not made: what it names may be gone by then.
        {
            std::lock_guard<std::mutex> hold(guard_->m);
            guard_->job = nullptr;
            guard_->quit = true;
        }
        guard_->cv.notify_all();
        guard_.reset();
    }
}

ssize_t KV_SrcFile::read(void* buf, size_t n)
{
    if (fd_ >= 0)
        return read_some(fd_, buf, n);
    if (guard_ == nullptr || guard_->fd < 0) {
        errno = EBADF;
        return -1;
    }
    Guard& g = *guard_;
    try {
        if (g.buf.size() < n)
            g.buf.resize(n);
    } catch (...) {
        errno = ENOMEM;
        return -1;
    }
    g.want = n;
    if (!call(call_read))
        return -1;
    if (g.got > 0)
        std::memcpy(buf, g.buf.data(), static_cast<size_t>(g.got));
    errno = g.err;
    return g.got;
}

bool KV_SrcFile::seek(int64_t pos)
{
    if (fd_ >= 0)
        return ::lseek(fd_, static_cast<off_t>(pos), SEEK_SET) >= 0;
    if (guard_ == nullptr || guard_->fd < 0) {
        errno = EBADF;
        return false;
    }
    guard_->seek_to = pos;
    if (!call(call_seek))
        return false;
    errno = guard_->err;
    return guard_->got == 0;
}

int KV_SrcFile::direct_fd() const
{
    return fd_;
}

void KV_SrcFile::close()
{
    if (fd_ >= 0) {
        close_quietly(fd_);
        fd_ = -1;
    }
    if (guard_ == nullptr)
        return;
    const int err = errno;
    // A close may wait for the server too (a flush); a guard whose close
    // returned waits for the next source of this thread.
    if (guard_->fd < 0 || call(call_close)) {
        if (waker_ != nullptr) {
            stop_->stop_unreg(waker_.get());
            waker_.reset();
            stop_ = nullptr;
        }
        t_spare.end();
        t_spare.g = std::move(guard_);
    }
    errno = err;
}
