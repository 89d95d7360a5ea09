// A copy's source: what a folder listed on this machine's disk holds at a
// name when the copy opens it, and what is read of it. Only the regular
// file listed is read, or the one the user's own link leads to; a link is
// otherwise never followed, and a pipe or a device that the listing or a
// look shows is never opened.
#include "foundation/src_file.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <string>

#include "foundation/kv_filedata.h"
#include "support/kv_testdir.h"

namespace {

namespace fs = std::filesystem;

using kvtest::read_file;
using kvtest::write_file;

// A source read back from a log, or followed through a link, is read by a
// thread of its own: these tests start threads.
using SrcFile_MT = kvtest::TempDirTest;

// What the local folder search saw at each entry of `folder`.
std::map<std::string, KV_FileSeen> listed(const fs::path& folder)
{
    std::map<std::string, KV_FileSeen> seen;
    KV_FileFind find;
    for (bool ok = find.begin((folder / "*.*").c_str()); ok && !find.end();) {
        const KV_FileDataExt& e = find.get();
        seen[e.name().data()] = e.seen();
    }
    return seen;
}

// Everything `src` gives from its start.
std::string all_of(KV_SrcFile& src)
{
    std::string out;
    char buf[7];
    for (ssize_t n; (n = src.read(buf, sizeof buf)) > 0;)
        out.append(buf, static_cast<size_t>(n));
    return out;
}

TEST_F(SrcFile_MT, OnlyTheRegularFileListedIsReadAndOnlyTheUsersOwnLinkIsFollowed)
{
    const fs::path d = dir / "shared";
    const fs::path top = dir.path();
    fs::create_directories(d / "folder");
    write_file(d / "file", "the file listed");
    write_file(top / "secret", "the user's secret");
    fs::create_symlink(top / "secret", d / "own");
    fs::create_symlink("file", d / "relative");
    fs::create_symlink(d / "folder", d / "to_folder");
    fs::create_symlink(dir / "nowhere", d / "to_nothing");
    const passwd* pw = ::getpwnam("nobody");
    const bool theirs = pw != nullptr && ::geteuid() == 0 && pw->pw_uid != 0;
    if (theirs) {
        fs::create_symlink(dir / "secret", d / "theirs");
        ASSERT_EQ(::lchown((d / "theirs").c_str(), pw->pw_uid, pw->pw_gid), 0);
    }
    ASSERT_EQ(::mkfifo((d / "pipe").c_str(), 0600), 0);
    {
        const int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        const std::string p = (d / "sock").string();
        ASSERT_LT(p.size(), sizeof a.sun_path);
        std::memcpy(a.sun_path, p.c_str(), p.size() + 1);
        ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        ::close(s);
    }
    const bool dev = ::mknod((d / "dev").c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0;
    const auto seen = listed(d);
    ASSERT_TRUE(seen.at("file").on_disk) << "a temporary folder of this machine's disk";

    const KV_SrcLinks MAKE = KV_SrcLinks::MAKE;
    const KV_SrcLinks FOLLOW = KV_SrcLinks::FOLLOW_OWN;
    const KV_FileSeen unknown;
    const struct Case
    {
        const char* name;
        KV_SrcLinks links;
        bool from_listing; // else as read back from a log: nothing seen
        KV_SrcOdd odd;
        const char* read; // what is read when opened, or the link's text
    } cases[] = {
        {"file", MAKE, true, KV_SrcOdd::NONE, "the file listed"},
        {"file", MAKE, false, KV_SrcOdd::NONE, "the file listed"},
        {"own", MAKE, true, KV_SrcOdd::LINK, nullptr},
        {"own", MAKE, false, KV_SrcOdd::LINK, nullptr},
        {"own", FOLLOW, true, KV_SrcOdd::NONE, "the user's secret"},
        {"own", FOLLOW, false, KV_SrcOdd::NONE, "the user's secret"},
        {"relative", FOLLOW, true, KV_SrcOdd::NONE, "the file listed"},
        {"to_folder", FOLLOW, true, KV_SrcOdd::LINK_TO_DIR, nullptr},
        {"to_folder", FOLLOW, false, KV_SrcOdd::LINK_TO_DIR, nullptr},
        {"to_nothing", FOLLOW, true, KV_SrcOdd::LINK_NO_FILE, nullptr},
        {"theirs", FOLLOW, true, KV_SrcOdd::LINK_THEIRS, nullptr},
        {"theirs", FOLLOW, false, KV_SrcOdd::LINK_THEIRS, nullptr},
        {"theirs", MAKE, true, KV_SrcOdd::LINK, nullptr},
        {"pipe", MAKE, true, KV_SrcOdd::PIPE, nullptr},
        {"pipe", FOLLOW, false, KV_SrcOdd::PIPE, nullptr},
        {"sock", MAKE, true, KV_SrcOdd::SOCKET, nullptr},
        {"sock", MAKE, false, KV_SrcOdd::SOCKET, nullptr},
        {"dev", MAKE, true, KV_SrcOdd::DEVICE, nullptr},
        {"dev", MAKE, false, KV_SrcOdd::DEVICE, nullptr},
        {"folder", MAKE, false, KV_SrcOdd::FOLDER, nullptr},
    };
    // Any open of the pipe or the device shows here.
    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(::inotify_add_watch(watch, (d / "pipe").c_str(), IN_OPEN), 0);
    if (dev) {
        ASSERT_GE(::inotify_add_watch(watch, (d / "dev").c_str(), IN_OPEN), 0);
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + (c.links == MAKE ? " taken as it is" : " followed") +
                     (c.from_listing ? ", as listed" : ", as read back"));
        if ((std::string(c.name) == "theirs" && !theirs) || (std::string(c.name) == "dev" && !dev))
            continue;
        KV_SrcFile src;
        const bool opened = src.open(AT_FDCWD, (d / c.name).c_str(),
                                     c.from_listing ? seen.at(c.name) : unknown, c.links, nullptr);
        EXPECT_EQ(src.odd(), c.odd);
        EXPECT_EQ(opened, c.odd == KV_SrcOdd::NONE);
        if (opened) {
            EXPECT_EQ(all_of(src), c.read);
        }
        if (c.odd == KV_SrcOdd::LINK) {
            EXPECT_EQ(src.link_target(), fs::read_symlink(d / c.name).string());
        }
    }
    char events[4096];
    EXPECT_LT(::read(watch, events, sizeof events), 0) << "a pipe or a device was opened";
    ::close(watch);
}

// What took the listed file's name since the listing is not read: a link
// (also the user's own), another file, a pipe (opened without waiting for
// a writer, and closed unread).
TEST_F(SrcFile_MT, WhatTookTheListedFilesNameIsNotRead)
{
    write_file(dir / "secret", "the user's secret");
    for (const char* n : {"to_link", "to_other", "to_pipe", "kept"})
        write_file(dir / n, "listed");
    const auto seen = listed(dir.path());
    fs::remove(dir / "to_link");
    fs::create_symlink(dir / "secret", dir / "to_link");
    write_file(dir / "new", "put in its place");
    fs::rename(dir / "new", dir / "to_other");
    fs::remove(dir / "to_pipe");
    ASSERT_EQ(::mkfifo((dir / "to_pipe").c_str(), 0600), 0);
    for (const KV_SrcLinks links : {KV_SrcLinks::MAKE, KV_SrcLinks::FOLLOW_OWN}) {
        for (const char* n : {"to_link", "to_other", "to_pipe"}) {
            SCOPED_TRACE(n);
            KV_SrcFile src;
            EXPECT_FALSE(src.open(AT_FDCWD, (dir / n).c_str(), seen.at(n), links, nullptr));
            EXPECT_EQ(src.odd(), KV_SrcOdd::CHANGED);
        }
        KV_SrcFile kept;
        ASSERT_TRUE(kept.open(AT_FDCWD, (dir / "kept").c_str(), seen.at("kept"), links, nullptr));
        EXPECT_EQ(all_of(kept), "listed");
    }
    EXPECT_EQ(read_file(dir / "secret"), "the user's secret");
}

} // namespace
