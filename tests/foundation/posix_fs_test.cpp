// The engine's internal file-system steps: renames that never replace, tree
// removal that never follows links, attributes carried over to a copy.
#include "foundation/posix_fs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "foundation/kv_errhandler.h"
#include "foundation/kv_filedata.h"
#include "foundation/kv_partholds.h"
#include "foundation/kv_stoppable.h"
#include "support/kv_testdir.h"

namespace {

namespace fs = std::filesystem;

using kvtest::read_file;
using kvtest::write_file;

using PosixFs = kvtest::TempDirTest;

TEST_F(PosixFs, RemoveTreeNeverFollowsLinks)
{
    fs::create_directories(dir / "outside/sub");
    write_file(dir / "outside/sub/keep", "keep");
    write_file(dir / "outside/file", "file");
    fs::create_directories(dir / "tree/a/b");
    write_file(dir / "tree/a/b/f", "x");
    fs::create_directory_symlink(dir / "outside", dir / "tree/a/to_folder");
    fs::create_symlink(dir / "outside/file", dir / "tree/a/b/to_file");
    fs::create_symlink(dir / "gone", dir / "tree/dangling");

    EXPECT_TRUE(kv_remove_tree((dir / "tree").c_str()));
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "tree")));
    EXPECT_EQ(read_file(dir / "outside/sub/keep"), "keep");
    EXPECT_EQ(read_file(dir / "outside/file"), "file");

    // A link given as the tree itself goes alone.
    fs::create_directory_symlink(dir / "outside", dir / "link");
    EXPECT_TRUE(kv_remove_tree((dir / "link").c_str()));
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "link")));
    EXPECT_EQ(read_file(dir / "outside/sub/keep"), "keep");

    // A plain file is a tree of one.
    EXPECT_TRUE(kv_remove_tree((dir / "outside/file").c_str()));
    EXPECT_FALSE(fs::exists(dir / "outside/file"));

    errno = 0;
    EXPECT_FALSE(kv_remove_tree((dir / "none").c_str()));
    EXPECT_EQ(errno, ENOENT);
    EXPECT_FALSE(kv_remove_tree(""));
}

TEST_F(PosixFs, CopyTreeCopiesLinksAsLinks)
{
    fs::create_directories(dir / "outside");
    write_file(dir / "outside/keep", "keep");
    fs::create_directories(dir / "tree/sub");
    write_file(dir / "tree/sub/f", "data");
    fs::permissions(dir / "tree/sub/f", fs::perms::owner_read);
    fs::create_directory_symlink(dir / "outside", dir / "tree/to_folder");
    fs::create_symlink("sub/f", dir / "tree/rel");

    ASSERT_TRUE(kv_copy_tree((dir / "tree").c_str(), (dir / "copy").c_str()));
    EXPECT_EQ(read_file(dir / "copy/sub/f"), "data");
    EXPECT_EQ(fs::status(dir / "copy/sub/f").permissions() & fs::perms::all, fs::perms::owner_read);
    EXPECT_EQ(fs::read_symlink(dir / "copy/to_folder"), dir / "outside");
    EXPECT_EQ(fs::read_symlink(dir / "copy/rel"), "sub/f");

    // Nothing is replaced: an existing name refuses the copy.
    write_file(dir / "taken", "taken");
    EXPECT_FALSE(kv_copy_tree((dir / "outside/keep").c_str(), (dir / "taken").c_str()));
    EXPECT_EQ(read_file(dir / "taken"), "taken");

    ASSERT_EQ(mkfifo((dir / "pipe").c_str(), 0600), 0);
    errno = 0;
    EXPECT_FALSE(kv_copy_tree((dir / "pipe").c_str(), (dir / "pipe2").c_str()));
    EXPECT_EQ(errno, EOPNOTSUPP);
    EXPECT_FALSE(fs::exists(dir / "pipe2"));
}

// A file that another program swaps for a link while the copy runs (the
// trash copies what a person deletes, in folders others may write) is never
// followed: the copy holds the file's bytes, a link, or nothing.
using PosixFs_MT = kvtest::TempDirTest;

TEST_F(PosixFs_MT, CopyTreeNeverFollowsALinkSwappedIn)
{
    write_file(dir / "secret", "secret");
    const std::string src = dir / "src";
    write_file(src, "plain");
    std::atomic<bool> stop{false};
    std::thread swapper([&] {
        const std::string f = dir / "f.tmp";
        const std::string l = dir / "l.tmp";
        const std::string secret = dir / "secret";
        while (!stop.load()) {
            write_file(f, "plain");
            ::rename(f.c_str(), src.c_str());
            ::symlink(secret.c_str(), l.c_str());
            ::rename(l.c_str(), src.c_str());
        }
    });
    int copies = 0;
    int followed = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (std::chrono::steady_clock::now() < end && followed == 0) {
        const std::string dst = dir / ("copy" + std::to_string(copies++));
        if (kv_copy_tree(src.c_str(), dst.c_str()) && !fs::is_symlink(dst) &&
            read_file(dst) != "plain")
            ++followed;
        kv_remove_tree(dst.c_str());
    }
    stop = true;
    swapper.join();
    EXPECT_EQ(followed, 0) << "a link swapped in was followed, in " << copies << " copies";
}

TEST_F(PosixFs, RenameNoReplaceKeepsWhatIsThere)
{
    write_file(dir / "src", "src");
    write_file(dir / "taken", "taken");
    fs::create_symlink(dir / "gone", dir / "dangling");

    // Anything at the destination, even a link to nothing, keeps its name.
    for (const char* dst : {"taken", "dangling"}) {
        SCOPED_TRACE(dst);
        errno = 0;
        EXPECT_FALSE(kv_rename_noreplace((dir / "src").c_str(), (dir / dst).c_str()));
        EXPECT_EQ(errno, EEXIST);
        EXPECT_EQ(read_file(dir / "src"), "src");
    }
    EXPECT_EQ(read_file(dir / "taken"), "taken");
    EXPECT_TRUE(fs::is_symlink(dir / "dangling"));

    EXPECT_TRUE(kv_rename_noreplace((dir / "src").c_str(), (dir / "free").c_str()));
    EXPECT_EQ(read_file(dir / "free"), "src");
    EXPECT_FALSE(fs::exists(dir / "src"));
    EXPECT_FALSE(kv_rename_noreplace((dir / "src").c_str(), (dir / "other").c_str()));
}

TEST_F(PosixFs, KeepAttrsCarriesPermissionsAndTimes)
{
    write_file(dir / "orig", "o");
    fs::permissions(dir / "orig", fs::perms::owner_read | fs::perms::group_read);
    struct timespec times[2] = {{1000000000, 0}, {1200000000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, (dir / "orig").c_str(), times, 0), 0);
    struct stat st;
    ASSERT_EQ(lstat((dir / "orig").c_str(), &st), 0);

    write_file(dir / "copy", "o");
    EXPECT_TRUE(kv_keep_attrs((dir / "copy").c_str(), st));
    struct stat got;
    ASSERT_EQ(lstat((dir / "copy").c_str(), &got), 0);
    EXPECT_EQ(got.st_mode & 07777, 0440u);
    EXPECT_EQ(got.st_mtim.tv_sec, 1200000000);

    // A link gets the times of the link it copies, its target nothing.
    fs::create_symlink(dir / "copy", dir / "link");
    struct stat link_st = st;
    link_st.st_mode = S_IFLNK | 0777;
    EXPECT_TRUE(kv_keep_attrs((dir / "link").c_str(), link_st));
    ASSERT_EQ(lstat((dir / "link").c_str(), &got), 0);
    EXPECT_EQ(got.st_mtim.tv_sec, 1200000000);
    ASSERT_EQ(stat((dir / "copy").c_str(), &got), 0);
    EXPECT_EQ(got.st_mode & 07777, 0440u);

    EXPECT_FALSE(kv_keep_attrs((dir / "none").c_str(), st));
}

TEST_F(PosixFs, AFolderBeneathIsReachedAndWrittenWithoutLinks)
{
    fs::create_directories(dir / "outside");
    write_file(dir / "outside/victim", "victim");
    fs::create_directories(dir / "base/a/b");
    fs::create_directory_symlink(dir / "outside", dir / "base/a/link");
    // A link is refused even where it stays inside the base.
    fs::create_directory_symlink("b", dir / "base/a/inner");
    // The base itself is taken as named, a link included.
    fs::create_directory_symlink(dir / "base", dir / "chosen");

    const struct
    {
        const char* what;
        std::vector<const char*> below;
        int err; // 0: opens
    } walks[] = {
        {"the base alone", {}, 0},
        {"folders below", {"a", "b"}, 0},
        {"a link on the way", {"a", "link"}, ENOTDIR},
        {"a link further up", {"a", "link", "x"}, ENOTDIR},
        {"a link to a folder inside", {"a", "inner"}, ENOTDIR},
        {"a link inside, further up", {"a", "inner", "x"}, ENOTDIR},
        {"no such folder", {"a", "none"}, ENOENT},
        {"a name that climbs", {"a", ".."}, EINVAL},
        {"a name with a separator", {"a/b"}, EINVAL},
        {"an empty name", {""}, EINVAL},
    };
    for (const auto& w : walks) {
        SCOPED_TRACE(w.what);
        KV_DirBeneath d;
        errno = 0;
        const bool ok =
            d.open((dir / "chosen").c_str(), w.below.data(), static_cast<uint32_t>(w.below.size()));
        EXPECT_EQ(ok, w.err == 0);
        EXPECT_EQ(d.opened(), ok);
        if (w.err != 0) {
            EXPECT_EQ(errno, w.err);
        }
    }

    KV_DirBeneath d;
    const char* ab[] = {"a", "b"};
    ASSERT_TRUE(d.open((dir / "base").c_str(), ab, 2));
    fs::create_symlink(dir / "outside/victim", dir / "base/a/b/at");
    fs::create_symlink(dir / "outside/made", dir / "base/a/b/dangling");
    // Without `fresh` nothing at the name is written through, nor made.
    for (const char* name : {"at", "dangling"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(d.create(name, false), -1);
        EXPECT_EQ(errno, EEXIST);
    }
    EXPECT_FALSE(fs::exists(dir / "outside/made"));
    // With it, the link goes and a new file takes its place.
    const int fd = d.create("at", true);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(::write(fd, "new", 3), 3);
    ::close(fd);
    EXPECT_FALSE(fs::is_symlink(dir / "base/a/b/at"));
    EXPECT_EQ(read_file(dir / "base/a/b/at"), "new");
    EXPECT_EQ(read_file(dir / "outside/victim"), "victim");
    // A rename replaces a link at the new name itself.
    EXPECT_TRUE(d.rename("at", "dangling"));
    EXPECT_FALSE(fs::is_symlink(dir / "base/a/b/dangling"));
    EXPECT_EQ(read_file(dir / "base/a/b/dangling"), "new");
    EXPECT_FALSE(fs::exists(dir / "outside/made"));
    EXPECT_TRUE(d.remove("dangling"));
    EXPECT_TRUE(d.remove("dangling")) << "nothing there is nothing left";
    EXPECT_TRUE(fs::is_empty(dir / "base/a/b"));
}

// A folder held by who it was when it was listed (its device and inode, as
// the listing's search read them): opened only while it is that folder,
// whatever now stands at its name or on the way to it; the entries below
// it are reached through it.
TEST_F(PosixFs, AHeldFolderOpensOnlyWhileItIsTheFolderListed)
{
    fs::create_directories(dir / "parent/shared/sub");
    fs::create_directories(dir / "mine/sub");
    write_file(dir / "parent/shared/sub/f", "theirs");
    write_file(dir / "mine/sub/f", "mine");
    KV_FileFind find;
    ASSERT_TRUE(find.begin(KV_String((dir / "parent/shared/*.*").c_str())));
    const KV_FileIdent held = find.dir_ident();
    find.close();
    ASSERT_TRUE(held.known());
    const char* sub[] = {"sub"};
    const std::string shared = dir / "parent/shared";
    {
        KV_DirBeneath d;
        ASSERT_TRUE(d.open(shared.c_str(), sub, 1, held));
        // A path through the descriptor reaches the folder held.
        EXPECT_EQ(read_file(d.at_path("f")), "theirs");
    }
    // The parent, reached by a link on the way, leads to the same folder.
    fs::create_directory_symlink(dir / "parent", dir / "up");
    KV_DirBeneath via;
    EXPECT_TRUE(via.open((dir / "up/shared").c_str(), nullptr, 0, held));
    // So does a link the user browses the folder through, as its listing
    // reached it, with a slash after it or without.
    fs::create_directory_symlink(dir / "parent/shared", dir / "lnk");
    for (const char* named : {"lnk", "lnk/"}) {
        SCOPED_TRACE(named);
        KV_FileFind through;
        ASSERT_TRUE(through.begin(KV_String((dir / named + "/*.*").c_str())));
        EXPECT_TRUE(through.dir_ident() == held);
        KV_DirBeneath d;
        EXPECT_TRUE(d.open((dir / named).c_str(), sub, 1, held)) << std::strerror(errno);
        EXPECT_EQ(read_file(d.at_path("f")), "theirs");
    }

    const struct
    {
        const char* what;
        const char* at; // the path the folder is opened by
        void (*swap)(const fs::path& d);
    } swaps[] = {
        {"a link at its name", "parent/shared",
         [](const fs::path& d) { fs::create_directory_symlink(d / "mine", d / "parent/shared"); }},
        {"another folder at its name", "parent/shared",
         [](const fs::path& d) { fs::create_directories(d / "parent/shared/sub"); }},
        {"a link above it", "up/shared",
         [](const fs::path& d) {
             fs::create_directories(d / "other/shared/sub");
             fs::remove(d / "up");
             fs::create_directory_symlink(d / "other", d / "up");
         }},
    };
    for (const auto& s : swaps) {
        SCOPED_TRACE(s.what);
        fs::rename(shared, dir / "held");
        s.swap(fs::path(dir.path()));
        const std::string at = dir / s.at;
        for (uint32_t n : {0u, 1u}) {
            KV_DirBeneath d;
            errno = 0;
            EXPECT_FALSE(d.open(at.c_str(), sub, n, held));
            EXPECT_EQ(errno, ESTALE);
            EXPECT_FALSE(d.opened());
        }
        // Without who it was, the folder is taken as named.
        KV_DirBeneath named;
        EXPECT_TRUE(named.open(at.c_str(), sub, 1));
        fs::remove_all(shared);
        fs::rename(dir / "held", shared);
    }
    EXPECT_EQ(read_file(dir / "mine/sub/f"), "mine");
}

TEST_F(PosixFs, AFreshFileReplacesAFileOrLinkButNeverAFolder)
{
    fs::create_directories(dir / "base");
    fs::create_directories(dir / "outside");
    write_file(dir / "outside/victim", "victim");
    KV_DirBeneath d;
    ASSERT_TRUE(d.open((dir / "base").c_str(), nullptr, 0));

    // What an earlier run may have left at a part's name, and what a fresh
    // creation makes of it.
    const struct
    {
        const char* what;
        void (*make)(const fs::path& at, const fs::path& outside);
        int err; // 0: a new empty file takes the name
    } cases[] = {
        {"nothing", [](const fs::path&, const fs::path&) {}, 0},
        {"a file with old bytes",
         [](const fs::path& at, const fs::path&) { write_file(at, "old"); }, 0},
        {"a link to a file outside",
         [](const fs::path& at, const fs::path& o) { fs::create_symlink(o / "victim", at); }, 0},
        {"a dangling link",
         [](const fs::path& at, const fs::path& o) { fs::create_symlink(o / "made", at); }, 0},
        {"a folder", [](const fs::path& at, const fs::path&) { fs::create_directory(at); }, EISDIR},
    };
    int i = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string name = "p" + std::to_string(i++);
        const fs::path at = dir / ("base/" + name);
        c.make(at, dir / "outside");
        errno = 0;
        const int fd = d.create(name.c_str(), true);
        if (c.err != 0) {
            EXPECT_EQ(fd, -1);
            EXPECT_EQ(errno, c.err);
            EXPECT_TRUE(fs::is_directory(fs::symlink_status(at)));
            continue;
        }
        ASSERT_GE(fd, 0);
        EXPECT_EQ(::write(fd, "new", 3), 3);
        ::close(fd);
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(at)));
        EXPECT_EQ(read_file(at), "new");
    }
    EXPECT_EQ(read_file(dir / "outside/victim"), "victim");
    EXPECT_FALSE(fs::exists(dir / "outside/made"));
}

} // namespace

namespace {

// Records every progress value it hears.
struct Heard : KV_ProgressMan
{
    std::vector<int64_t> at;
    void progress(int64_t done) override { at.push_back(done); }
};

// Whether `fd` is still an open descriptor.
bool still_open(int fd)
{
    return ::fcntl(fd, F_GETFD) != -1;
}

TEST_F(PosixFs, CopyFileToWritesTheWholeFileAndClosesTheTarget)
{
    // Empty, one small piece, sizes around the first read (a small file is
    // read whole on the stack, a larger one goes on from the heap or in the
    // kernel), and around and past the pieces.
    const size_t sizes[] = {0,
                            1,
                            4096,
                            16 * 1024 - 1,
                            16 * 1024,
                            16 * 1024 + 1,
                            256 * 1024,
                            256 * 1024 + 1,
                            3 * 256 * 1024 + 8315,
                            9 * 1024 * 1024 + 77};
    // A target opened for appending cannot take the kernel's copy between
    // files: the bytes go through read and write all the same.
    for (const int append : {0, O_APPEND})
        for (const size_t n : sizes) {
            SCOPED_TRACE(testing::Message() << n << (append ? " appending" : ""));
            std::string data(n, '\0');
            for (size_t i = 0; i < n; ++i)
                data[i] = static_cast<char>(i * 131 + n);
            write_file(dir / "src", data);
            const int out =
                ::open((dir / "dst").c_str(), O_WRONLY | O_CREAT | O_TRUNC | append, 0600);
            ASSERT_GE(out, 0);
            Heard heard;
            ASSERT_TRUE(kv_copy_file_to((dir / "src").c_str(), out, nullptr, &heard));
            EXPECT_FALSE(still_open(out));
            EXPECT_EQ(read_file(dir / "dst"), data);
            if (n == 0) {
                EXPECT_TRUE(heard.at.empty());
            } else {
                ASSERT_FALSE(heard.at.empty());
                EXPECT_EQ(heard.at.back(), static_cast<int64_t>(n));
            }
        }
}

TEST_F(PosixFs, CopyFileToFailsWithTheReasonAndStillClosesTheTarget)
{
    write_file(dir / "src", std::string(1000, 'x'));
    KV_Stoppable stopped;
    stopped.stop(KV_STOP_CANCEL);
    struct Case
    {
        const char* what;
        std::string src;
        KV_Stoppable* stop;
        int err;
    } cases[] = {
        {"missing source", dir / "none", nullptr, ENOENT},
        {"source is a folder", dir.path(), nullptr, EISDIR},
        {"stopped", dir / "src", &stopped, ECANCELED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const int out = ::open((dir / "dst").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(out, 0);
        errno = 0;
        EXPECT_FALSE(kv_copy_file_to(c.src.c_str(), out, c.stop, nullptr));
        EXPECT_EQ(errno, c.err);
        EXPECT_FALSE(still_open(out));
    }
    // The variant that leaves the target to its caller keeps it open, after
    // a failure as after a success.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.what) + ", target kept");
        const int out = ::open((dir / "dst").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(out, 0);
        errno = 0;
        EXPECT_FALSE(kv_copy_file_into(c.src.c_str(), out, c.stop, nullptr));
        EXPECT_EQ(errno, c.err);
        EXPECT_TRUE(still_open(out));
        ::close(out);
    }
    {
        const int out = ::open((dir / "dst").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(out, 0);
        EXPECT_TRUE(kv_copy_file_into((dir / "src").c_str(), out, nullptr, nullptr));
        EXPECT_TRUE(still_open(out));
        ::close(out);
        EXPECT_EQ(read_file(dir / "dst"), std::string(1000, 'x'));
    }
    // No target at all (its creation failed): the copy fails, errno kept.
    errno = EEXIST;
    EXPECT_FALSE(kv_copy_file_to((dir / "src").c_str(), -1, nullptr, nullptr));
    EXPECT_EQ(errno, EEXIST);
}

// The size a source was listed with only spares the read that finds its
// end: a source that has grown or shrunk since it was listed still arrives
// as it is now, whole.
TEST_F(PosixFs, ACopyTakesTheSourceAsItIsWhateverSizeItWasListedWith)
{
    for (const size_t real : {size_t{0}, size_t{1000}, size_t{16384}, size_t{70000}}) {
        write_file(dir / "src", std::string(real, 'y'));
        for (const int64_t listed :
             {int64_t{-1}, int64_t{0}, static_cast<int64_t>(real), static_cast<int64_t>(real / 2),
              static_cast<int64_t>(real + 1), int64_t{16384}}) {
            SCOPED_TRACE(std::to_string(real) + " bytes listed as " + std::to_string(listed));
            const int out = ::open((dir / "dst").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            ASSERT_GE(out, 0);
            EXPECT_TRUE(kv_copy_file_into((dir / "src").c_str(), out, nullptr, nullptr, listed));
            ::close(out);
            EXPECT_EQ(read_file(dir / "dst"), std::string(real, 'y'));
        }
    }
}

// A part file is private, and one met at its name again is written only
// when it is a regular file of ours that no other name shares: a hard link
// planted there would carry the writes to the file it names.
TEST_F(PosixFs, APartIsReopenedOnlyWhenItIsOurOwnFileWithOneLink)
{
    fs::create_directories(dir / "base");
    fs::create_directories(dir / "outside");
    write_file(dir / "outside/victim", "victim");
    KV_DirBeneath d;
    ASSERT_TRUE(d.open((dir / "base").c_str(), nullptr, 0));

    const int made = d.create("made", false);
    ASSERT_GE(made, 0);
    ::close(made);
    const int opened = d.open_rw("opened");
    ASSERT_GE(opened, 0);
    ::close(opened);
    for (const char* name : {"made", "opened"}) {
        SCOPED_TRACE(name);
        struct stat st;
        ASSERT_EQ(::stat((dir / "base/" + name).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
    }
    const int again = d.open_rw("opened");
    EXPECT_GE(again, 0) << "our own part is resumed";
    ::close(again);

    fs::create_hard_link(dir / "outside/victim", dir / "base/hard");
    fs::create_symlink(dir / "outside/victim", dir / "base/soft");
    ASSERT_EQ(::mkfifo((dir / "base/fifo").c_str(), 0600), 0);
    write_file(dir / "base/theirs", "theirs");
    const bool root = ::geteuid() == 0;
    if (root) {
        ASSERT_EQ(::chown((dir / "base/theirs").c_str(), 65534, 65534), 0);
    }
    const struct
    {
        const char* name;
        int err;
    } refused[] = {
        {"hard", EPERM},
        {"soft", ELOOP},
        {"fifo", EPERM},
        {"theirs", EPERM},
    };
    for (const auto& r : refused) {
        if (std::string(r.name) == "theirs" && !root)
            continue;
        SCOPED_TRACE(r.name);
        errno = 0;
        EXPECT_EQ(d.open_rw(r.name), -1);
        EXPECT_EQ(errno, r.err);
    }
    EXPECT_EQ(read_file(dir / "outside/victim"), "victim");
}

// Only the file a transfer wrote takes the final name: another one put at
// the part's name meanwhile stays where it is. The same whether the writer
// still holds the part open (the rename waits for its write-back through
// that descriptor) or not.
TEST_F(PosixFs, OnlyTheFileWrittenTakesTheName)
{
    for (const bool held : {false, true}) {
        SCOPED_TRACE(held ? "part held open" : "part closed");
        const fs::path base = dir / (held ? "held" : "closed");
        fs::create_directories(base);
        KV_DirBeneath d;
        ASSERT_TRUE(d.open(base.c_str(), nullptr, 0));
        const int fd = d.create("part", false);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, "mine", 4), 4);
        struct stat st;
        ASSERT_EQ(::fstat(fd, &st), 0);
        KV_FileIdent mine{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
        if (held) {
            mine.fd = fd;
        } else {
            ::close(fd);
        }

        // Swapped for another file of the same name, or for a pipe.
        fs::rename(base / "part", base / "kept");
        write_file(base / "part", "other");
        EXPECT_FALSE(d.rename_own("part", "final", mine, 0640));
        EXPECT_EQ(errno, ESTALE);
        fs::remove(base / "part");
        ASSERT_EQ(::mkfifo((base / "part").c_str(), 0600), 0);
        EXPECT_FALSE(d.rename_own("part", "final", mine, 0640));
        EXPECT_EQ(errno, ESTALE);
        EXPECT_FALSE(fs::exists(base / "final"));

        fs::remove(base / "part");
        fs::rename(base / "kept", base / "part");
        EXPECT_TRUE(d.rename_own("part", "final", mine, 0640));
        EXPECT_EQ(read_file(base / "final"), "mine");
        // Private while it was written, the file's own once named.
        ASSERT_EQ(::stat((base / "final").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0640u);
        if (held) {
            ::close(fd);
            continue;
        }

        // Unknown: a file of ours with one link will do, a hard link will not.
        write_file(base / "part", "restored");
        EXPECT_TRUE(d.rename_own("part", "final2", KV_FileIdent(), 0600));
        fs::create_hard_link(base / "final2", base / "part");
        EXPECT_FALSE(d.rename_own("part", "final3", KV_FileIdent(), 0600));
        EXPECT_EQ(errno, ESTALE);
    }
}

// A part goes only when it is the file a transfer wrote: the one it knows,
// or else a file of the user's own with one link and a length its log
// vouches for. A link, a hard link, a pipe, another user's file or another
// file put at the name stays, and what a link names is never touched.
TEST_F(PosixFs, APartIsRemovedOnlyWhenItIsTheTransfersOwn)
{
    fs::create_directories(dir / "base");
    fs::create_directories(dir / "outside");
    write_file(dir / "outside/victim", "victim");
    KV_DirBeneath d;
    ASSERT_TRUE(d.open((dir / "base").c_str(), nullptr, 0));
    const auto ident_of = [&](const std::string& name) {
        struct stat st
        {
        };
        EXPECT_EQ(::lstat((dir / ("base/" + name)).c_str(), &st), 0);
        return KV_FileIdent{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
    };
    const bool root = ::geteuid() == 0;
    const struct
    {
        const char* what;
        std::function<void(const fs::path&)> plant;
        bool known; // the test passes the file's own identity
        bool other; // another file's identity instead
        int64_t min;
        int64_t max;
        bool removed;
    } cases[] = {
        {"our file, its length vouched for", [](const fs::path& at) { write_file(at, "12345"); },
         false, false, 5, 5, true},
        {"our file, at least the count", [](const fs::path& at) { write_file(at, "12345"); }, false,
         false, 3, -1, true},
        {"our file, known", [](const fs::path& at) { write_file(at, "1"); }, true, false, 0, -1,
         true},
        {"shorter than vouched", [](const fs::path& at) { write_file(at, "12"); }, false, false, 3,
         -1, false},
        {"longer than the file", [](const fs::path& at) { write_file(at, "123456"); }, false, false,
         5, 5, false},
        {"another file than the known one", [](const fs::path& at) { write_file(at, "12345"); },
         false, true, 0, -1, false},
        {"a link", [&](const fs::path& at) { fs::create_symlink(dir / "outside/victim", at); },
         false, false, 0, -1, false},
        {"a hard link",
         [&](const fs::path& at) { fs::create_hard_link(dir / "outside/victim", at); }, false,
         false, 0, -1, false},
        {"a pipe", [](const fs::path& at) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); }, false,
         false, 0, -1, false},
        {"another user's file",
         [&](const fs::path& at) {
             write_file(at, "theirs");
             if (root) {
                 ASSERT_EQ(::chown(at.c_str(), 65534, 65534), 0);
             }
         },
         false, false, 0, -1, !root},
    };
    write_file(dir / "base/elsewhere", "x");
    const KV_FileIdent elsewhere = ident_of("elsewhere");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path at = dir / "base/part";
        c.plant(at);
        const KV_FileIdent ident = c.known   ? ident_of("part")
                                   : c.other ? elsewhere
                                             : KV_FileIdent();
        errno = 0;
        EXPECT_EQ(d.remove_own("part", ident, c.min, c.max), c.removed);
        EXPECT_EQ(fs::exists(fs::symlink_status(at)), !c.removed);
        if (!c.removed) {
            EXPECT_EQ(errno, ESTALE);
        }
        fs::remove(at);
    }
    EXPECT_EQ(read_file(dir / "outside/victim"), "victim");
    // Nothing there: nothing left to remove.
    EXPECT_TRUE(d.remove_own("part", KV_FileIdent(), 0, -1));
}

// A part that a writer holds stays as it is, even where the removal knows
// it as its very file and of a length it vouches for: two requests of one
// file into one folder share the part's name. A second writer is turned
// away, and nothing removes or replaces the file, until the writer lets it
// go; a hold taken after it went says so and holds nothing.
TEST_F(PosixFs, APartThatAWriterHoldsStaysAsItIs)
{
    fs::create_directories(dir / "base");
    fs::create_directories(dir / "elsewhere");
    KV_DirBeneath d;
    ASSERT_TRUE(d.open((dir / "base").c_str(), nullptr, 0));
    const int fd = d.open_rw("part");
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, "12345", 5), 5);
    struct stat st;
    ASSERT_EQ(::fstat(fd, &st), 0);
    const KV_FileIdent ident{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
    ASSERT_EQ(KV_PartHolds::hold(fd, ident), KV_PartHolds::Got::HELD);
    const struct
    {
        const char* what;
        std::function<bool()> run;
    } tries[] = {
        {"a second writer",
         [&] {
             const int other = d.open_rw("part");
             const bool got = KV_PartHolds::hold(other, ident) != KV_PartHolds::Got::BUSY;
             ::close(other);
             errno = got ? 0 : EBUSY;
             return got;
         }},
        {"the removal of a request's own part", [&] { return d.remove_own("part", ident, 5, 5); }},
        {"the removal of a failed copy's part", [&] { return d.remove("part"); }},
        {"a copy that makes its part afresh",
         [&] {
             const int made = d.create("part", true);
             if (made >= 0)
                 ::close(made);
             return made >= 0;
         }},
        {"a copy that makes a link at the part's name",
         [&] {
             KV_FileIdent made;
             return d.make_link("part", (dir / "elsewhere").c_str(), made);
         }},
    };
    for (const auto& t : tries) {
        SCOPED_TRACE(t.what);
        errno = 0;
        EXPECT_FALSE(t.run());
        EXPECT_EQ(errno, EBUSY);
        EXPECT_FALSE(fs::is_symlink(dir / "base/part"));
        EXPECT_EQ(read_file(dir / "base/part"), "12345");
    }
    KV_PartHolds::release(ident);
    EXPECT_TRUE(d.remove_own("part", ident, 5, 5));
    EXPECT_FALSE(fs::exists(dir / "base/part"));
    EXPECT_EQ(KV_PartHolds::hold(fd, ident), KV_PartHolds::Got::GONE);
    ::close(fd);
    // Nothing was held by that last try: a file given the same inode goes.
    write_file(dir / "base/part", "new");
    EXPECT_TRUE(d.remove_own("part", KV_FileIdent(), 0, -1));
}

// A removal and a writer taking its part meet at every point: the writer
// either holds a file that keeps its name until the writer lets it go, or
// learns that its file went and opens the name again.
TEST_F(PosixFs_MT, APartIsNeverRemovedUnderAWriterThatHoldsIt)
{
    fs::create_directories(dir / "base");
    const fs::path part = dir / "base/part";
    std::atomic<bool> stop{false};
    std::atomic<int> removed{0};
    std::thread remover([&] {
        KV_DirBeneath r;
        if (!r.open((dir / "base").c_str(), nullptr, 0))
            return;
        while (!stop.load()) {
            if (r.remove_own("part", KV_FileIdent(), 0, -1))
                ++removed;
        }
    });
    KV_DirBeneath d;
    ASSERT_TRUE(d.open((dir / "base").c_str(), nullptr, 0));
    int lost = 0;
    int again = 0;
    // Until the remover has had its turns, however late its thread starts.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (int i = 0; i < 3000 || (removed.load() < 300 && std::chrono::steady_clock::now() < until);
         ++i) {
        const int fd = d.open_rw("part");
        if (fd < 0) {
            // Removed within the open: the file has no link left (EPERM).
            ASSERT_EQ(errno, EPERM);
            ++again;
            continue;
        }
        struct stat st;
        ASSERT_EQ(::fstat(fd, &st), 0);
        const KV_FileIdent ident{static_cast<uint64_t>(st.st_dev),
                                 static_cast<uint64_t>(st.st_ino)};
        if (KV_PartHolds::hold(fd, ident) != KV_PartHolds::Got::HELD) {
            ++again;
            ::close(fd);
            continue;
        }
        // Held: the name stays this file.
        struct stat at;
        if (::lstat(part.c_str(), &at) != 0 || at.st_ino != st.st_ino)
            ++lost;
        KV_PartHolds::release(ident);
        ::close(fd);
    }
    stop.store(true);
    remover.join();
    EXPECT_EQ(lost, 0) << again << " holds came too late, " << removed.load() << " removals";
    EXPECT_GE(removed.load(), 300);
}

// Parts written on several threads have their write-back started on the
// starter's thread and are forgotten and closed at once, as a batch's
// renames do with files the starter may be at: no start reaches a closed
// number, and the bytes are what was written.
TEST_F(PosixFs_MT, WritebackStartedLaterIsForgottenBeforeTheClose)
{
    constexpr int threads = 4;
    constexpr int files = 300;
    std::vector<std::thread> writers;
    std::atomic<int> failed{0};
    for (int t = 0; t < threads; ++t) {
        writers.emplace_back([&, t] {
            for (int i = 0; i < files; ++i) {
                const std::string name = dir / ("f" + std::to_string(t * files + i));
                const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
                if (fd < 0 ||
                    ::write(fd, name.data(), name.size()) != static_cast<ssize_t>(name.size())) {
                    ++failed;
                    continue;
                }
                kv_start_writeback_later(fd);
                // Every few files the starter has time to reach them.
                if (i % 16 == 0)
                    std::this_thread::sleep_for(std::chrono::microseconds(200));
                if (i % 2 == 0 && !kv_wait_writeback(fd))
                    ++failed;
                kv_forget_writeback(fd);
                ::close(fd);
            }
        });
    }
    for (std::thread& w : writers)
        w.join();
    EXPECT_EQ(failed.load(), 0);
    for (int f = 0; f < threads * files; ++f) {
        const std::string name = dir / ("f" + std::to_string(f));
        EXPECT_EQ(read_file(name), name);
    }
}

TEST_F(PosixFs, FoldersAreMadeAndRemovedInTheFolderReached)
{
    fs::create_directories(dir / "base");
    fs::create_directories(dir / "outside/d");
    fs::create_directory_symlink(dir / "outside", dir / "base/link");
    fs::create_directory_symlink(dir / "outside/d", dir / "base/dlink");
    KV_DirBeneath d;
    ASSERT_TRUE(d.open((dir / "base").c_str(), nullptr, 0));

    EXPECT_TRUE(d.mkdir("new"));
    struct stat st;
    ASSERT_EQ(::stat((dir / "base/new").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, kv_user_mode(true));
    EXPECT_FALSE(d.mkdir("link"));
    EXPECT_EQ(errno, EEXIST);

    // A link is removed as the link it is, never as the folder it names.
    EXPECT_FALSE(d.del("dlink", true));
    EXPECT_EQ(errno, ENOTDIR);
    EXPECT_FALSE(d.del("new", false));
    EXPECT_EQ(errno, EISDIR);
    EXPECT_TRUE(d.del("new", true));
    EXPECT_TRUE(d.del("dlink", false));
    EXPECT_TRUE(fs::is_directory(dir / "outside/d"));
    EXPECT_FALSE(d.del("none", false));
    EXPECT_EQ(errno, ENOENT);
}

TEST(PartName, ThePartFormIsKnownAgain)
{
    const std::string long_name(250, 'x');
    for (const char* name : {"data.bin", ".hidden", "a", long_name.c_str()}) {
        SCOPED_TRACE(std::string(name).substr(0, 20));
        const KV_String part = kv_part_name(KV_String(name));
        EXPECT_TRUE(kv_is_part_name(part));
        EXPECT_FALSE(kv_is_part_name(KV_String(name)));
        EXPECT_LE(part.length(), 255u);
    }
    EXPECT_FALSE(kv_is_part_name(KV_String(".kivrel-part")));
    EXPECT_FALSE(kv_is_part_name(KV_String("x.kivrel-part")));
    EXPECT_FALSE(kv_name_too_long(KV_String(std::string(255, 'n').c_str())));
    EXPECT_TRUE(kv_name_too_long(KV_String(std::string(256, 'n').c_str())));
}

// A folder that folds case (a USB stick, an SMB share) takes each of these
// for ".data.bin.kivrel-part"; FAT and SMB also drop trailing dots and blanks.
TEST(PartName, ThePartFormIsKnownAsAFoldingFolderSeesIt)
{
    const struct
    {
        const char* name;
        bool part;
    } cases[] = {
        {".data.bin.KIVREL-PART", true},
        {".DATA.BIN.Kivrel-Part", true},
        {".data.bin.kivrel-part.", true},
        {".data.bin.kivrel-part ", true},
        {".data.bin.kivrel-part . .", true},
        {".data.bin.\xE2\x84\xAAivrel-part", true}, // the Kelvin sign
        {".data.bin.k\xC4\xB1vrel-part", true},     // the dotless i
        {".data.bin.k\xC4vrel-part", false},
        {".KIVREL-PART-0123456789ABCDEF", true},
        {".kivrel-part-0123456789abcdef.", true},
        {"DATA.BIN.KIVREL-PART", false},
        {".data.bin.kivrel-partx", false},
        {".data.bin.kivrel-par.t", false},
        {". .kivrel-part", true},
        {".KIVREL-PART", false},
        {".kivrel-part.", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(kv_is_part_name(KV_String(c.name)), c.part) << c.name;
}

} // namespace
