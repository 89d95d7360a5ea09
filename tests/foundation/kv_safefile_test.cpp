// KV_SafeFile: a stored file is replaced whole or not at all.
#include "foundation/kv_safefile.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <sys/stat.h>

#include "support/kv_testdir.h"

namespace {

namespace fs = std::filesystem;

using kvtest::read_file;
using kvtest::write_file;

uint32_t put(KV_Storage& st, const std::string& bytes)
{
    return st.write(reinterpret_cast<const unsigned char*>(bytes.data()),
                    static_cast<uint32_t>(bytes.size()));
}

class KV_SafeFileTest : public kvtest::TempDirTest
{
protected:
    KV_String name() const { return KV_String((dir / "store").c_str()); }
    std::string next() const { return dir / "store.new"; }
};

TEST_F(KV_SafeFileTest, CommitReplacesTheFileWhole)
{
    // A new file, then a replacement: the reader of the old version keeps
    // reading it whole.
    for (const char* text : {"first version", "second, longer version"}) {
        SCOPED_TRACE(text);
        std::ifstream reader(dir / "store", std::ios::binary);
        KV_SafeFile file(name());
        EXPECT_EQ(file.next_name(), KV_String(next().c_str()));
        ASSERT_TRUE(file.open());
        EXPECT_TRUE(file.opened());
        EXPECT_EQ(put(file, text), std::string(text).size());
        EXPECT_TRUE(fs::exists(next()));
        EXPECT_TRUE(file.commit());
        EXPECT_FALSE(file.opened());
        EXPECT_EQ(read_file(dir / "store"), text);
        EXPECT_FALSE(fs::exists(next()));
        if (reader) {
            std::string seen;
            std::getline(reader, seen);
            EXPECT_EQ(seen, "first version");
        }
    }

    // A storage like any other: binary forms go straight in. sync() before
    // commit() leaves the file where it was until the rename.
    KV_SafeFile file(name());
    ASSERT_TRUE(file.open());
    EXPECT_TRUE(file.write_le(uint32_t{0x64636261}));
    EXPECT_TRUE(file.sync());
    EXPECT_EQ(read_file(dir / "store"), "second, longer version");
    EXPECT_EQ(read_file(next()), "abcd");
    EXPECT_TRUE(file.commit());
    EXPECT_EQ(read_file(dir / "store"), "abcd");
    unsigned char b;
    EXPECT_EQ(file.read(&b, 1), 0u);
}

TEST_F(KV_SafeFileTest, FailedSaveLeavesTheOldFile)
{
    struct Case
    {
        const char* what;
        size_t size;  // bytes written
        rlim_t limit; // largest file this process may write
    };
    // A write refused at once, and one that shows only when the buffer goes
    // out (as a full disk often does).
    const Case cases[] = {
        {"write", 1 << 20, 4096},
        {"flush", 100, 50},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        write_file(dir / "store", "old");
        KV_SafeFile file(name());
        ASSERT_TRUE(file.open());
        bool committed;
        {
            kvtest::FileSizeLimit limit(c.limit);
            ASSERT_TRUE(limit.ok());
            put(file, std::string(c.size, 'n'));
            committed = file.commit();
        }
        EXPECT_FALSE(committed);
        EXPECT_EQ(read_file(dir / "store"), "old");
        EXPECT_FALSE(fs::exists(next()));
    }

    // A rename that fails (a folder holds the name) costs nothing either.
    fs::remove(dir / "store");
    fs::create_directories(dir / "store/inside");
    KV_SafeFile file(name());
    ASSERT_TRUE(file.open());
    put(file, "new");
    EXPECT_FALSE(file.commit());
    EXPECT_TRUE(fs::is_directory(dir / "store/inside"));
    EXPECT_FALSE(fs::exists(next()));

    // No folder to write in: nothing to open.
    KV_SafeFile lost(KV_String((dir / "none/store").c_str()));
    EXPECT_FALSE(lost.open());
    EXPECT_FALSE(lost.commit());
    EXPECT_FALSE(KV_SafeFile(KV_String()).open());
}

TEST_F(KV_SafeFileTest, UncommittedVersionIsDiscarded)
{
    write_file(dir / "store", "old");
    {
        KV_SafeFile file(name());
        ASSERT_TRUE(file.open());
        put(file, "half");
    }
    EXPECT_EQ(read_file(dir / "store"), "old");
    EXPECT_FALSE(fs::exists(next()));

    KV_SafeFile file(name());
    ASSERT_TRUE(file.open());
    put(file, "half");
    EXPECT_TRUE(file.close());
    EXPECT_FALSE(fs::exists(next()));
    EXPECT_FALSE(file.commit());
    EXPECT_EQ(read_file(dir / "store"), "old");
}

TEST_F(KV_SafeFileTest, LeftoverOfAnInterruptedSaveIsReplaced)
{
    fs::create_directories(dir / "outside");
    write_file(dir / "outside/target", "target");
    struct Case
    {
        const char* what;
        void (*make)(const std::string& next, const std::string& outside);
    };
    const Case cases[] = {
        {"half-written file",
         [](const std::string& next, const std::string&) { write_file(next, "half-writ"); }},
        // The new bytes never go through a link planted under the name.
        {"link to a file",
         [](const std::string& next, const std::string& outside) {
             fs::create_symlink(outside + "/target", next);
         }},
        {"dangling link",
         [](const std::string& next, const std::string& outside) {
             fs::create_symlink(outside + "/gone", next);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        write_file(dir / "store", "old");
        c.make(next(), dir / "outside");
        KV_SafeFile file(name());
        ASSERT_TRUE(file.open());
        put(file, "new");
        EXPECT_TRUE(file.commit());
        EXPECT_EQ(read_file(dir / "store"), "new");
        EXPECT_FALSE(fs::exists(fs::symlink_status(next())));
        EXPECT_EQ(read_file(dir / "outside/target"), "target");
        EXPECT_FALSE(fs::exists(dir / "outside/gone"));
    }
}

TEST_F(KV_SafeFileTest, TheStoredFileIsTheUsersAloneWhateverTheUmask)
{
    // The stores hold passwords: a new one, and one an earlier version made
    // readable by all, are 0600 once saved.
    const mode_t old_mask = ::umask(022);
    const auto owner_only = fs::perms::owner_read | fs::perms::owner_write;
    for (const bool existed : {false, true}) {
        SCOPED_TRACE(existed ? "existed" : "new");
        if (existed) {
            fs::permissions(dir / "store",
                            owner_only | fs::perms::group_read | fs::perms::others_read);
        }
        KV_SafeFile file(name());
        ASSERT_TRUE(file.open());
        EXPECT_EQ(fs::status(next()).permissions(), owner_only);
        ASSERT_EQ(put(file, "PASS=secret"), 11u);
        ASSERT_TRUE(file.commit());
        EXPECT_EQ(fs::status(dir / "store").permissions(), owner_only);
    }
    ::umask(old_mask);
}

} // namespace
