// kv_foldfs BACKING MOUNTPOINT [--stall NAME open|read HOLD] [fuse options]:
// a model of a folder that folds names, as FAT, exFAT and SMB shares do, for
// the tests. It mirrors BACKING at MOUNTPOINT and resolves every name
// case-insensitively (ASCII letters) and without its trailing dots and
// blanks: "DATA.BIN." opens the entry stored as "data.bin". A new entry
// keeps the case it was made with, less the trailing dots and blanks.
//
// With --stall, it is also a file system whose server stops answering, as a
// network share or a FUSE mount whose peer has gone does: each open (or
// read) of an entry named NAME waits while the file HOLD (a path outside the
// mirror) exists, and makes the file HOLD.waiting as it begins to wait, so
// that a test knows the call is held.
//
// Nothing is cached by the kernel (entries, attributes, pages), so that every
// name is resolved here; inode numbers are the backing folder's, so that
// two names of one entry show as one file.
#define FUSE_USE_VERSION 35

#include <dirent.h>
#include <fcntl.h>
#include <fuse.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

std::string g_backing;
std::string g_stall_name;
bool g_stall_read = false;
std::string g_hold;

// Waits while the hold stands when `path` names the entry to stall.
void stall(const char* path, bool read)
{
    if (g_stall_name.empty() || read != g_stall_read)
        return;
    const char* last = std::strrchr(path, '/');
    if (g_stall_name != (last != nullptr ? last + 1 : path))
        return;
    struct stat st;
    if (::stat(g_hold.c_str(), &st) != 0)
        return;
    const int marker = ::open((g_hold + ".waiting").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (marker >= 0)
        ::close(marker);
    while (::stat(g_hold.c_str(), &st) == 0)
        ::usleep(10000);
}

std::string fold(const std::string& name)
{
    std::string f = name;
    while (!f.empty() && (f.back() == '.' || f.back() == ' '))
        f.pop_back();
    for (char& c : f) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return f;
}

// The stored name in folder `dir` (a backing path) that `name` stands for,
// or "" when there is none.
std::string match(const std::string& dir, const std::string& name)
{
    if (name == "." || name == "..")
        return name;
    DIR* d = ::opendir(dir.c_str());
    if (d == nullptr)
        return std::string();
    const std::string want = fold(name);
    std::string found;
    while (dirent* e = ::readdir(d)) {
        const std::string n = e->d_name;
        if (n == "." || n == "..")
            continue;
        if (n == name) {
            found = n;
            break;
        }
        if (found.empty() && fold(n) == want)
            found = n;
    }
    ::closedir(d);
    return found;
}

// The backing path of `path`. Every folder on the way must exist; the last
// name, when no entry answers to it, is taken as a new one (less its
// trailing dots and blanks), and `exists` says which.
std::string resolve(const char* path, bool* exists = nullptr)
{
    std::string real = g_backing;
    const std::string p = path;
    size_t at = 1;
    bool found = true;
    while (at <= p.size()) {
        size_t end = p.find('/', at);
        if (end == std::string::npos)
            end = p.size();
        const std::string name = p.substr(at, end - at);
        at = end + 1;
        if (name.empty())
            continue;
        std::string stored = match(real, name);
        const bool last = at > p.size();
        if (stored.empty()) {
            found = false;
            stored = name;
            if (last) {
                while (!stored.empty() && (stored.back() == '.' || stored.back() == ' '))
                    stored.pop_back();
            }
        }
        real += "/" + stored;
        if (!found && !last)
            break;
    }
    if (exists != nullptr)
        *exists = found;
    return real;
}

int err(int r)
{
    return r < 0 ? -errno : r;
}

void* fs_init(fuse_conn_info*, fuse_config* cfg)
{
    cfg->use_ino = 1;
    cfg->readdir_ino = 1;
    cfg->entry_timeout = 0;
    cfg->attr_timeout = 0;
    cfg->negative_timeout = 0;
    cfg->direct_io = 1;
    cfg->hard_remove = 1;
    return nullptr;
}

int fs_getattr(const char* path, struct stat* st, fuse_file_info* fi)
{
    if (fi != nullptr)
        return err(::fstat(static_cast<int>(fi->fh), st));
    return err(::lstat(resolve(path).c_str(), st));
}

int fs_readdir(const char* path, void* buf, fuse_fill_dir_t fill, off_t, fuse_file_info*,
               fuse_readdir_flags)
{
    DIR* d = ::opendir(resolve(path).c_str());
    if (d == nullptr)
        return -errno;
    while (dirent* e = ::readdir(d)) {
        struct stat st;
        std::memset(&st, 0, sizeof st);
        st.st_ino = e->d_ino;
        st.st_mode = static_cast<mode_t>(DTTOIF(e->d_type));
        if (fill(buf, e->d_name, &st, 0, static_cast<fuse_fill_dir_flags>(0)) != 0)
            break;
    }
    ::closedir(d);
    return 0;
}

int fs_mkdir(const char* path, mode_t mode)
{
    bool exists = false;
    const std::string real = resolve(path, &exists);
    if (exists)
        return -EEXIST;
    return err(::mkdir(real.c_str(), mode));
}

int fs_unlink(const char* path)
{
    return err(::unlink(resolve(path).c_str()));
}

int fs_rmdir(const char* path)
{
    return err(::rmdir(resolve(path).c_str()));
}

int fs_symlink(const char* target, const char* path)
{
    bool exists = false;
    const std::string real = resolve(path, &exists);
    if (exists)
        return -EEXIST;
    return err(::symlink(target, real.c_str()));
}

int fs_readlink(const char* path, char* buf, size_t size)
{
    const ssize_t n = ::readlink(resolve(path).c_str(), buf, size - 1);
    if (n < 0)
        return -errno;
    buf[n] = '\0';
    return 0;
}

int fs_rename(const char* from, const char* to, unsigned int flags)
{
    const std::string src = resolve(from);
    bool exists = false;
    const std::string dst = resolve(to, &exists);
    if (exists && (flags & RENAME_NOREPLACE) != 0)
        return -EEXIST;
    if ((flags & RENAME_EXCHANGE) != 0)
        return err(::renameat2(AT_FDCWD, src.c_str(), AT_FDCWD, dst.c_str(), RENAME_EXCHANGE));
    // Onto an entry that answers to the new name: it is replaced, and the
    // entry takes the name as given (less its trailing dots and blanks).
    if (::rename(src.c_str(), dst.c_str()) != 0)
        return -errno;
    if (exists) {
        const std::string given = dst.substr(0, dst.rfind('/') + 1);
        std::string last = std::strrchr(to, '/') + 1;
        while (!last.empty() && (last.back() == '.' || last.back() == ' '))
            last.pop_back();
        if (given + last != dst)
            ::rename(dst.c_str(), (given + last).c_str());
    }
    return 0;
}

int fs_chmod(const char* path, mode_t mode, fuse_file_info* fi)
{
    if (fi != nullptr)
        return err(::fchmod(static_cast<int>(fi->fh), mode));
    return err(::chmod(resolve(path).c_str(), mode));
}

int fs_chown(const char* path, uid_t uid, gid_t gid, fuse_file_info* fi)
{
    if (fi != nullptr)
        return err(::fchown(static_cast<int>(fi->fh), uid, gid));
    return err(::lchown(resolve(path).c_str(), uid, gid));
}

int fs_truncate(const char* path, off_t size, fuse_file_info* fi)
{
    if (fi != nullptr)
        return err(::ftruncate(static_cast<int>(fi->fh), size));
    return err(::truncate(resolve(path).c_str(), size));
}

int fs_utimens(const char* path, const timespec tv[2], fuse_file_info* fi)
{
    if (fi != nullptr)
        return err(::futimens(static_cast<int>(fi->fh), tv));
    return err(::utimensat(AT_FDCWD, resolve(path).c_str(), tv, AT_SYMLINK_NOFOLLOW));
}

int fs_create(const char* path, mode_t mode, fuse_file_info* fi)
{
    bool exists = false;
    const std::string real = resolve(path, &exists);
    if (exists && (fi->flags & O_EXCL) != 0)
        return -EEXIST;
    const int fd = ::open(real.c_str(), (fi->flags & ~O_EXCL) | O_NOFOLLOW, mode);
    if (fd < 0)
        return -errno;
    fi->fh = static_cast<uint64_t>(fd);
    return 0;
}

int fs_open(const char* path, fuse_file_info* fi)
{
    stall(path, false);
    const int fd = ::open(resolve(path).c_str(), fi->flags | O_NOFOLLOW);
    if (fd < 0)
        return -errno;
    fi->fh = static_cast<uint64_t>(fd);
    return 0;
}

int fs_read(const char* path, char* buf, size_t size, off_t off, fuse_file_info* fi)
{
    stall(path, true);
    return err(static_cast<int>(::pread(static_cast<int>(fi->fh), buf, size, off)));
}

int fs_write(const char*, const char* buf, size_t size, off_t off, fuse_file_info* fi)
{
    return err(static_cast<int>(::pwrite(static_cast<int>(fi->fh), buf, size, off)));
}

int fs_statfs(const char*, struct statvfs* st)
{
    return err(::statvfs(g_backing.c_str(), st));
}

int fs_release(const char*, fuse_file_info* fi)
{
    ::close(static_cast<int>(fi->fh));
    return 0;
}

int fs_fsync(const char*, int data, fuse_file_info* fi)
{
    const int fd = static_cast<int>(fi->fh);
    return err(data != 0 ? ::fdatasync(fd) : ::fsync(fd));
}

int fs_fsyncdir(const char*, int, fuse_file_info*)
{
    return 0;
}

int fs_fallocate(const char*, int mode, off_t off, off_t len, fuse_file_info* fi)
{
    return err(::fallocate(static_cast<int>(fi->fh), mode, off, len));
}

off_t fs_lseek(const char*, off_t off, int whence, fuse_file_info* fi)
{
    const off_t r = ::lseek(static_cast<int>(fi->fh), off, whence);
    return r < 0 ? -errno : r;
}

} // namespace

int main(int argc, char* argv[])
{
    if (argc < 3) {
        std::fprintf(stderr,
                     "usage: %s BACKING MOUNTPOINT [--stall NAME open|read HOLD] [fuse options]\n",
                     argv[0]);
        return 2;
    }
    int first_opt = 3;
    if (argc >= 7 && std::strcmp(argv[3], "--stall") == 0) {
        g_stall_name = argv[4];
        g_stall_read = std::strcmp(argv[5], "read") == 0;
        g_hold = argv[6];
        first_opt = 7;
    }
    char* real = ::realpath(argv[1], nullptr);
    if (real == nullptr) {
        std::perror(argv[1]);
        return 2;
    }
    g_backing = real;
    ::free(real);
    ::umask(0);

    fuse_operations ops;
    std::memset(&ops, 0, sizeof ops);
    ops.init = fs_init;
    ops.getattr = fs_getattr;
    ops.readdir = fs_readdir;
    ops.mkdir = fs_mkdir;
    ops.unlink = fs_unlink;
    ops.rmdir = fs_rmdir;
    ops.symlink = fs_symlink;
    ops.readlink = fs_readlink;
    ops.rename = fs_rename;
    ops.chmod = fs_chmod;
    ops.chown = fs_chown;
    ops.truncate = fs_truncate;
    ops.utimens = fs_utimens;
    ops.create = fs_create;
    ops.open = fs_open;
    ops.read = fs_read;
    ops.write = fs_write;
    ops.statfs = fs_statfs;
    ops.release = fs_release;
    ops.fsync = fs_fsync;
    ops.fsyncdir = fs_fsyncdir;
    ops.fallocate = fs_fallocate;
    ops.lseek = fs_lseek;

    // fuse_main takes the program's name and the mount point, then the
    // options; the backing folder is ours.
    char* args[64];
    int n = 0;
    args[n++] = argv[0];
    args[n++] = argv[2];
    for (int i = first_opt; i < argc && n < 63; ++i)
        args[n++] = argv[i];
    args[n] = nullptr;
    return fuse_main(n, args, &ops, nullptr);
}
