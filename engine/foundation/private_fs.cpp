// Private files and folders: where Linux's modes stand in for the per-user
// protection that the user's profile folders had.
#include "foundation/private_fs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "foundation/posix_fs.h"

namespace {

constexpr mode_t kOthers = S_IRWXG | S_IRWXO;

void close_keeping_errno(int fd)
{
    const int err = errno;
    ::close(fd);
    errno = err;
}

// Narrows the open file fd (whose fstat is st) to its owner, unless it is
// somebody else's.
bool tighten_fd(int fd, const struct stat& st)
{
    if (st.st_uid != geteuid()) {
        errno = EPERM;
        return false;
    }
    if ((st.st_mode & kOthers) == 0)
        return true;
    return ::fchmod(fd, st.st_mode & S_IRWXU) == 0;
}

} // namespace

bool kv_private_mkdirs(const char* path)
{
    if (path == nullptr || path[0] == '\0') {
        errno = ENOENT;
        return false;
    }
    const std::string full(path);
    for (size_t at = 1; at <= full.size(); ++at) {
        if (at < full.size() && full[at] != '/')
            continue;
        const std::string part = full.substr(0, at);
        if (::mkdir(part.c_str(), 0700) == 0) {
            // The umask may only take bits away; this makes sure of the rest.
            if (::chmod(part.c_str(), 0700) != 0)
                return false;
        } else if (errno != EEXIST) {
            return false;
        }
    }
    struct stat st;
    if (::stat(path, &st) != 0)
        return false;
    if (!S_ISDIR(st.st_mode)) {
        errno = ENOTDIR;
        return false;
    }
    return true;
}

bool kv_private_dir_check(const char* path, std::string* why)
{
    struct stat st;
    const auto fail = [&](int err, const char* what) {
        if (why != nullptr)
            *why = std::string(path) + what;
        errno = err;
        return false;
    };
    if (::lstat(path, &st) != 0)
        return fail(errno, ": cannot be looked at.");
    if (!S_ISDIR(st.st_mode))
        return fail(ENOTDIR, " is not a folder.");
    if (st.st_uid != geteuid())
        return fail(EPERM, " belongs to another user.");
    if ((st.st_mode & kOthers) != 0 && ::chmod(path, 0700) != 0)
        return fail(errno, ": others may use it, and its mode cannot be narrowed.");
    return true;
}

int kv_private_open(const char* path, int flags)
{
    const int fd = ::open(path, flags | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return -1;
    struct stat st;
    if (::fstat(fd, &st) != 0 || !tighten_fd(fd, st)) {
        close_keeping_errno(fd);
        return -1;
    }
    return fd;
}

bool kv_private_tighten(const char* path)
{
    struct stat st;
    if (::lstat(path, &st) != 0)
        return errno == ENOENT;
    if (S_ISLNK(st.st_mode)) {
        errno = ELOOP;
        return false;
    }
    if ((st.st_mode & kOthers) == 0)
        return true;
    if (st.st_uid != geteuid()) {
        errno = EPERM;
        return false;
    }
    // A name swapped for a link between the look and the change fails the
    // open instead of narrowing what the link points at.
    const int fd = ::open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat now;
    const bool ok = ::fstat(fd, &now) == 0 && tighten_fd(fd, now);
    close_keeping_errno(fd);
    return ok;
}

bool kv_link_new(const char* tmp, const char* dst, int (*link_fn)(const char*, const char*))
{
    if (link_fn == nullptr)
        link_fn = ::link;
    if (link_fn(tmp, dst) == 0)
        return true;
    if (errno != EPERM && errno != ENOSYS && errno != EOPNOTSUPP)
        return false;
    const int out = kv_private_open(dst, O_WRONLY | O_CREAT | O_EXCL);
    if (out < 0)
        return false;
    // kv_copy_file_to closes out.
    if (kv_copy_file_to(tmp, out, nullptr, nullptr))
        return true;
    const int err = errno;
    ::unlink(dst);
    errno = err;
    return false;
}
