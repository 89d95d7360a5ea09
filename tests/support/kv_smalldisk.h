// A disk that fills up: a tmpfs of a chosen size mounted on a folder while
// the object lives (needs the right to mount; mounted() says whether it
// worked, error() why not).
#pragma once

#include <sys/mount.h>

#include <cerrno>
#include <filesystem>
#include <string>

namespace kvtest {

class SmallDisk
{
public:
    // `size` as mount takes it: "256k", "8m".
    SmallDisk(const std::string& dir, const char* size) : dir_(dir)
    {
        std::error_code ec;
        std::filesystem::create_directories(dir, ec);
        const std::string opts = std::string("size=") + size;
        mounted_ = ::mount("tmpfs", dir.c_str(), "tmpfs", 0, opts.c_str()) == 0;
        error_ = mounted_ ? 0 : errno;
    }
    ~SmallDisk()
    {
        if (mounted_)
            ::umount2(dir_.c_str(), MNT_DETACH);
    }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    bool mounted() const { return mounted_; }
    int error() const { return error_; }

private:
    std::string dir_;
    bool mounted_ = false;
    int error_ = 0;
};

} // namespace kvtest
