// A folder made immutable for as long as the object lives: no entry is
// made, renamed or removed in it, by root either. Needs root (the
// CAP_LINUX_IMMUTABLE capability) and a file system that keeps the
// attribute (ext2/3/4, XFS, Btrfs); set() says whether it took.
#pragma once

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <string>

namespace kvtest {

class Immutable
{
public:
    explicit Immutable(const std::string& dir) : dir_(dir) { set_ = flags(true); }
    ~Immutable()
    {
        if (set_)
            flags(false);
    }
    Immutable(const Immutable&) = delete;
    Immutable& operator=(const Immutable&) = delete;
    bool set() const { return set_; }

private:
    bool flags(bool on)
    {
        const int fd = ::open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        long f = 0;
        bool ok = fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &f) == 0;
        f = on ? f | FS_IMMUTABLE_FL : f & ~static_cast<long>(FS_IMMUTABLE_FL);
        ok = ok && ::ioctl(fd, FS_IOC_SETFLAGS, &f) == 0;
        if (fd >= 0)
            ::close(fd);
        return ok;
    }
    std::string dir_;
    bool set_ = false;
};

} // namespace kvtest
