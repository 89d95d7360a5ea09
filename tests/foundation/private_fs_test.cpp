// Private files and folders: 0700 folders, 0600 files whatever the umask,
// wider ones narrowed, other users' refused; and a new file linked in, or
// created exclusively where the file system has no hard links.
#include "foundation/private_fs.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "support/kv_testdir.h"

namespace {

using kvtest::read_file;
using kvtest::write_file;

// The umask a fresh Debian account has, for the test's life.
class Umask022
{
public:
    Umask022() : old_(::umask(022)) {}
    ~Umask022() { ::umask(old_); }
    Umask022(const Umask022&) = delete;
    Umask022& operator=(const Umask022&) = delete;

private:
    mode_t old_;
};

mode_t mode_of(const std::string& path)
{
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : static_cast<mode_t>(-1);
}

// A user other than this one, for files that must be refused; -1 when none
// can be given a file (the test then skips that case).
uid_t other_uid()
{
    const passwd* pw = ::getpwnam("nobody");
    return pw != nullptr && pw->pw_uid != ::geteuid() ? pw->pw_uid : static_cast<uid_t>(-1);
}

bool give_away(const std::string& path)
{
    const uid_t uid = other_uid();
    return uid != static_cast<uid_t>(-1) &&
           ::lchown(path.c_str(), uid, static_cast<gid_t>(-1)) == 0;
}

class KV_PrivateFsTest : public kvtest::TempDirTest
{
protected:
    Umask022 mask;
};

TEST_F(KV_PrivateFsTest, MakesEveryMissingFolderOfTheChain0700)
{
    // The base exists with the umask's mode and stays as it is; the rest is
    // made, each folder private.
    ASSERT_EQ(::chmod(dir.c_str(), 0755), 0);
    const std::string leaf = dir / "home/.local/share/kivrel";
    ASSERT_TRUE(kv_private_mkdirs(leaf.c_str()));
    for (const char* part :
         {"home", "home/.local", "home/.local/share", "home/.local/share/kivrel"}) {
        SCOPED_TRACE(part);
        EXPECT_EQ(mode_of(dir / part), 0700u);
    }
    EXPECT_EQ(mode_of(dir.path()), 0755u);
    // Again: nothing to make, true.
    EXPECT_TRUE(kv_private_mkdirs(leaf.c_str()));
    // A file in the way.
    ASSERT_TRUE(write_file(dir / "file", "x"));
    EXPECT_FALSE(kv_private_mkdirs((dir / "file").c_str()));
    EXPECT_FALSE(kv_private_mkdirs((dir / "file/below").c_str()));
}

TEST_F(KV_PrivateFsTest, AFolderOfOursIsNarrowedAnyOtherRefused)
{
    ASSERT_EQ(::mkdir((dir / "wide").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((dir / "target").c_str(), 0755), 0);
    ASSERT_EQ(::symlink((dir / "target").c_str(), (dir / "link").c_str()), 0);
    ASSERT_TRUE(write_file(dir / "file", "x"));
    ASSERT_EQ(::mkdir((dir / "theirs").c_str(), 0700), 0);
    const bool theirs = give_away(dir / "theirs");
    struct Case
    {
        const char* name;
        bool ok;
        int err;
        const char* why;
    } const cases[] = {
        {"wide", true, 0, ""},
        {"link", false, ENOTDIR, " is not a folder."},
        {"file", false, ENOTDIR, " is not a folder."},
        {"missing", false, ENOENT, ": cannot be looked at."},
        {"theirs", false, EPERM, " belongs to another user."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (std::string(c.name) == "theirs" && !theirs) {
            continue; // no other user to give the folder to
        }
        std::string why;
        errno = 0;
        EXPECT_EQ(kv_private_dir_check((dir / c.name).c_str(), &why), c.ok);
        if (!c.ok) {
            EXPECT_EQ(errno, c.err);
            EXPECT_EQ(why, (dir / c.name) + c.why);
        }
    }
    EXPECT_EQ(mode_of(dir / "wide"), 0700u);
    // The link's target is not touched.
    EXPECT_EQ(mode_of(dir / "target"), 0755u);
}

TEST_F(KV_PrivateFsTest, FilesAreWritten0600AndWiderOnesNarrowed)
{
    const std::string fresh = dir / "fresh";
    int fd = kv_private_open(fresh.c_str(), O_WRONLY | O_CREAT | O_TRUNC);
    ASSERT_GE(fd, 0);
    ::close(fd);
    EXPECT_EQ(mode_of(fresh), 0600u);

    // One an earlier version left readable by all keeps its bytes until it
    // is truncated, but loses the others' bits at once.
    const std::string wide = dir / "wide";
    ASSERT_TRUE(write_file(wide, "secret"));
    ASSERT_EQ(::chmod(wide.c_str(), 0664), 0);
    fd = kv_private_open(wide.c_str(), O_WRONLY | O_CREAT);
    ASSERT_GE(fd, 0);
    ::close(fd);
    EXPECT_EQ(mode_of(wide), 0600u);
    EXPECT_EQ(read_file(wide), "secret");

    // A link planted at the name is not written through.
    const std::string target = dir / "target";
    ASSERT_TRUE(write_file(target, "theirs"));
    ASSERT_EQ(::chmod(target.c_str(), 0644), 0);
    ASSERT_EQ(::symlink(target.c_str(), (dir / "planted").c_str()), 0);
    errno = 0;
    EXPECT_EQ(kv_private_open((dir / "planted").c_str(), O_WRONLY | O_CREAT | O_TRUNC), -1);
    EXPECT_EQ(errno, ELOOP);
    EXPECT_EQ(read_file(target), "theirs");
    EXPECT_EQ(mode_of(target), 0644u);

    // Another user's file at the name is not ours to write.
    const std::string other = dir / "other";
    ASSERT_TRUE(write_file(other, "theirs"));
    if (give_away(other)) {
        errno = 0;
        EXPECT_EQ(kv_private_open(other.c_str(), O_WRONLY | O_CREAT), -1);
        EXPECT_EQ(errno, EPERM);
        EXPECT_FALSE(kv_private_tighten(other.c_str()));
    }
}

TEST_F(KV_PrivateFsTest, TightenNarrowsWhatIsThereAndNeverFollowsALink)
{
    ASSERT_TRUE(write_file(dir / "conf", "[Init]\n"));
    ASSERT_EQ(::chmod((dir / "conf").c_str(), 0644), 0);
    ASSERT_EQ(::mkdir((dir / "folder").c_str(), 0755), 0);
    ASSERT_EQ(::symlink((dir / "conf").c_str(), (dir / "link").c_str()), 0);

    EXPECT_FALSE(kv_private_tighten((dir / "link").c_str()));
    EXPECT_EQ(mode_of(dir / "conf"), 0644u);
    EXPECT_TRUE(kv_private_tighten((dir / "conf").c_str()));
    EXPECT_EQ(mode_of(dir / "conf"), 0600u);
    EXPECT_TRUE(kv_private_tighten((dir / "folder").c_str()));
    EXPECT_EQ(mode_of(dir / "folder"), 0700u);
    EXPECT_TRUE(kv_private_tighten((dir / "missing").c_str()));
}

int link_eperm(const char*, const char*)
{
    errno = EPERM;
    return -1;
}
int link_enosys(const char*, const char*)
{
    errno = ENOSYS;
    return -1;
}
int link_eopnotsupp(const char*, const char*)
{
    errno = EOPNOTSUPP;
    return -1;
}
int link_eacces(const char*, const char*)
{
    errno = EACCES;
    return -1;
}

TEST_F(KV_PrivateFsTest, ANewFileIsLinkedInOrCreatedExclusivelyWithoutHardLinks)
{
    struct Case
    {
        const char* what;
        int (*link_fn)(const char*, const char*);
        bool made;
    } const cases[] = {
        {"link(2)", nullptr, true},
        // vfat and exFAT answer EPERM; others ENOSYS or EOPNOTSUPP.
        {"EPERM", link_eperm, true},
        {"ENOSYS", link_enosys, true},
        {"EOPNOTSUPP", link_eopnotsupp, true},
        // Any other refusal is a failure, not a reason to copy.
        {"EACCES", link_eacces, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string dst = dir / (std::string("out-") + c.what);
        // A link makes the two names one file: each case has its own.
        const std::string tmp = dst + ".new";
        ASSERT_TRUE(write_file(tmp, "NODE: TYPE = ROOT\r\n"));
        ASSERT_EQ(::chmod(tmp.c_str(), 0600), 0);
        errno = 0;
        EXPECT_EQ(kv_link_new(tmp.c_str(), dst.c_str(), c.link_fn), c.made);
        if (!c.made) {
            EXPECT_EQ(errno, EACCES);
            EXPECT_EQ(::access(dst.c_str(), F_OK), -1);
            continue;
        }
        EXPECT_EQ(read_file(dst), "NODE: TYPE = ROOT\r\n");
        EXPECT_EQ(mode_of(dst), 0600u);
        // A name that is taken is never replaced, either way.
        ASSERT_TRUE(write_file(dst, "kept"));
        errno = 0;
        EXPECT_FALSE(kv_link_new(tmp.c_str(), dst.c_str(), c.link_fn));
        EXPECT_EQ(errno, EEXIST);
        EXPECT_EQ(read_file(dst), "kept");
    }
}

} // namespace
