// A folder that folds names as FAT, exFAT and SMB shares do, for the tests:
// the helper kv_foldfs (tests/support/foldfs, built where libfuse3 is found)
// mounts a mirror of a backing folder that resolves every name
// case-insensitively and without trailing dots and blanks. Unmounted when
// the object goes. Where FUSE cannot be mounted, why_not() says why, for the
// test to skip with.
//
// Given `stall`, the mirror is also a file system whose server stops
// answering: an open (or a read) of an entry of that name waits while the
// file `hold` exists, and the file `hold` + ".waiting" appears as it begins
// to wait (see kv_foldfs.cpp).
#pragma once

#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/kv_childproc.h"

namespace kvtest {

class FoldFs
{
public:
    // Which calls the mirror holds: those on the entry `name`, its opens or
    // (`read`) its reads, while the file `hold` (absolute, outside the
    // mirror) exists.
    struct Stall
    {
        std::string name;
        bool read = false;
        std::string hold;
    };

    // Mounts the mirror of `backing` (an existing folder) at `mount` (an
    // existing empty folder); both absolute.
    FoldFs(const std::string& backing, const std::string& mount, const Stall* stall = nullptr)
        : mount_(mount)
    {
#ifndef KV_FOLDFS
        why_ = "the folding file system was not built (no libfuse3 at build time)";
        (void)backing;
        (void)stall;
#else
        if (::access("/dev/fuse", R_OK | W_OK) != 0) {
            why_ = "no usable /dev/fuse";
            return;
        }
        if (::geteuid() != 0) {
            why_ = "mounting the folding file system needs root";
            return;
        }
        fusermount_ = find_program("fusermount3");
        if (fusermount_.empty()) {
            why_ = "fuse3 is not installed (no fusermount3)";
            return;
        }
        // Without -f the helper returns once the mount stands, and serves it
        // from a process of its own until it is unmounted.
        std::vector<std::string> args = {KV_FOLDFS, backing, mount};
        if (stall != nullptr)
            args.insert(args.end(),
                        {"--stall", stall->name, stall->read ? "read" : "open", stall->hold});
        args.insert(args.end(), {"-o", "fsname=kv_foldfs"});
        const int rc = run(args, mount + ".log");
        if (rc != 0) {
            why_ = "the folding file system could not be mounted (exit " + std::to_string(rc) +
                   ", see " + mount + ".log)";
            return;
        }
        mounted_ = true;
#endif
    }
    ~FoldFs()
    {
        if (!mounted_)
            return;
        if (run({fusermount_, "-u", mount_}, "/dev/null") != 0)
            ::umount2(mount_.c_str(), MNT_DETACH);
    }
    FoldFs(const FoldFs&) = delete;
    FoldFs& operator=(const FoldFs&) = delete;

    const std::string& why_not() const
    {
        return why_;
    }

private:
    // Runs a program to its end; its exit status, or -1.
    static int run(const std::vector<std::string>& args, const std::string& log)
    {
        const pid_t pid = ::fork();
        if (pid < 0)
            return -1;
        if (pid == 0) {
            std::vector<char*> argv;
            for (const std::string& a : args)
                argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
            const int in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
            if (out >= 0) {
                ::dup2(out, 1);
                ::dup2(out, 2);
            }
            if (in >= 0)
                ::dup2(in, 0);
            // The helper serves the mount past this test's end: what it
            // holds then is no leak of the test's.
            ::setenv("ASAN_OPTIONS", ("detect_leaks=0:log_path=" + log).c_str(), 1);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0) {
            if (errno != EINTR)
                return -1;
        }
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    std::string mount_;
    std::string fusermount_;
    std::string why_;
    bool mounted_ = false;
};

// How a test stands a copy before a stalled mirror: waiting in its source's
// open or its read, and ended by a cancel or by the engine's stop.
struct StallCase
{
    const char* what;
    bool read; // the read waits, else the open
    bool stop; // the engine stops, else the request is cancelled
};

// Every way, each named by what it does.
inline auto StallCases()
{
    return ::testing::Values(
        StallCase{"OpenThenCancel", false, false}, StallCase{"ReadThenCancel", true, false},
        StallCase{"OpenThenStop", false, true}, StallCase{"ReadThenStop", true, true});
}
inline std::string StallCaseName(const ::testing::TestParamInfo<StallCase>& i)
{
    return i.param.what;
}

} // namespace kvtest
