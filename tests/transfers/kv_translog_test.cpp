// KV_TransLog: the frame of every transfer-log file, byte for byte, and the
// files a restore must refuse.
#include "transfers/kv_translog.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "foundation/kv_storage.h"
#include "foundation/kv_tmpfile.h"
#include "support/kv_testdir.h"
#include "transfers/kv_transtest.h"

namespace {

namespace fs = std::filesystem;
using transtest::Bytes;
using transtest::frame;
using transtest::read_all;
using transtest::write_all;

// The shared error log, with the priority of each error beside it.
class ErrLog : public kvtest::LogErr
{
public:
    // Priorities in the order the errors arrived; a failed open is expected to leave exactly one
    // entry, 2.
    std::vector<int> prios;

protected:
    // Records the priority first, then hands the error to the base so that count() and last()
    // still see it.
    void process_err(uint8_t prio, const KV_String& text) override
    {
        prios.push_back(prio);
        kvtest::LogErr::process_err(prio, text);
    }
};

// A kind with a four-byte body.
class TestLog : public KV_TransLog
{
public:
    // kind defaults to 2, the type most tests write and restore; the same class can stand in for
    // another kind by passing a different value.
    explicit TestLog(const KV_String& name, uint8_t kind = 2) : KV_TransLog(name), kind(kind) {}

    // This is the byte that create writes after the header, and the type a full restore demands
    // the file carry.
    uint8_t type() const override { return kind; }

    // The file as the kind sees it, under the lock.
    bool opened()
    {
        std::lock_guard<KV_Lock> hold(lock);
        return file.opened();
    }
    // p starts at -1, and -1 is also returned when pos() fails, so both a closed file and an
    // unreadable position read as -1.
    int64_t position()
    {
        std::lock_guard<KV_Lock> hold(lock);
        int64_t p = -1;
        return file.pos(p) ? p : -1;
    }
    std::string mode()
    {
        std::lock_guard<KV_Lock> hold(lock);
        return file.mode().data();
    }
    // An in-place rewrite of the body, as the kinds do it.
    bool rewrite(unsigned char b)
    {
        std::lock_guard<KV_Lock> hold(lock);
        // reopen() comes first because close() leaves the file shut. FRAME_SIZE is the offset just
        // past the header and type byte, so the single byte overwrites the body's first byte. The
        // call fails when reopen() fails, as after a restore that only peeked.
        return reopen() && file.set_pos(KV_TransLog::FRAME_SIZE) && file.write(&b, 1) == 1;
    }

    uint8_t kind;
    // When set, write_data fails without writing anything, which cuts create short after the
    // frame.
    bool fail_write = false;
    // Counts read_data calls: a full restore makes one, a peek none.
    int reads = 0;
    Bytes body{'b', 'o', 'd', 'y'};
    Bytes read_back;

protected:
    // The body is always exactly four bytes; a shorter write counts as failure.
    bool write_data() override { return !fail_write && file.write(body.data(), 4) == 4; }
    bool read_data() override
    {
        ++reads;
        // Zeroes the buffer first so a short read cannot leave bytes from an earlier restore
        // behind.
        read_back.assign(4, 0);
        return file.read(read_back.data(), 4) == 4;
    }
};

// Each test gets a fresh temporary directory in dir and a fresh error log.
class TransLog : public kvtest::TempDirTest
{
protected:
    ErrLog eh;
};

TEST_F(TransLog, CreateWritesTheFrameAndStaysOpenForRewrites)
{
    const std::string path = dir / "log";
    TestLog log(path.c_str());
    EXPECT_EQ(log.type(), 2);
    EXPECT_TRUE(log.has_name());
    EXPECT_FALSE(log.ok());
    ASSERT_TRUE(log.create(eh));
    EXPECT_TRUE(eh.count() == 0);
    EXPECT_TRUE(log.ok());
    // frame(type, body) builds the expected header, type byte and body, so the whole file is
    // compared byte for byte.
    EXPECT_EQ(read_all(path), frame(2, {'b', 'o', 'd', 'y'}));

    // Open for reading and writing, right after the type byte.
    EXPECT_TRUE(log.opened());
    EXPECT_EQ(log.mode(), "r+b");
    // 53 is the 52-byte header (51 characters and a NUL) plus the one type byte.
    EXPECT_EQ(log.position(), 53);

    // Closing keeps the log usable: a rewrite reopens the file.
    log.close();
    EXPECT_FALSE(log.opened());
    EXPECT_TRUE(log.ok());
    ASSERT_TRUE(log.rewrite('B'));
    EXPECT_EQ(read_all(path), frame(2, {'B', 'o', 'd', 'y'}));
    EXPECT_TRUE(fs::exists(path));
}

TEST_F(TransLog, ALogIsTheUsersAloneWhateverTheUmask)
{
    // A new log, and one at a name an earlier version wrote readable by all.
    const mode_t old_mask = ::umask(022);
    // Under umask 022 a plain new file would keep group and others read bits. Both a fresh file
    // and an existing 0644 one must end up at 0600.
    for (const bool existed : {false, true}) {
        SCOPED_TRACE(existed ? "existed" : "new");
        const std::string path = dir / (existed ? "old-log" : "new-log");
        if (existed) {
            write_all(path, frame(2, {'o', 'l', 'd'}));
            fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write |
                                      fs::perms::group_read | fs::perms::others_read);
        }
        TestLog log(path.c_str());
        EXPECT_TRUE(log.create(eh));
        log.close();
        EXPECT_EQ(fs::status(path).permissions(), fs::perms::owner_read | fs::perms::owner_write);
    }
    ::umask(old_mask);
}

TEST_F(TransLog, CreationCutShortLeavesTypeZeroThatNoRestoreTakes)
{
    const std::string path = dir / "log";
    TestLog log(path.c_str());
    log.fail_write = true;
    // A failing body makes create return false and close the file, and no error is logged.
    EXPECT_FALSE(log.create(eh));
    EXPECT_FALSE(log.ok());
    EXPECT_FALSE(log.opened());
    EXPECT_TRUE(eh.count() == 0) << "a failing body has no message of its own";
    // Only a frame with type 0 and no body remains, so the file cannot pass as a finished log.
    EXPECT_EQ(read_all(path), frame(0, {}));

    // Appending a body afterwards does not make it a log either.
    write_all(path, frame(0, {'b', 'o', 'd', 'y'}));
    TestLog again(path.c_str());
    EXPECT_FALSE(again.restore(eh, nullptr));
    KV_TransLog bare(path.c_str());
    // Even the base class, with no kind of its own, refuses type 0 on a full restore.
    EXPECT_FALSE(bare.restore(eh, nullptr)) << "not even the bare frame takes type 0";
    uint8_t type = 9;
    // A peek does accept type 0 and reports it through the pointer.
    EXPECT_TRUE(bare.restore(eh, &type));
    EXPECT_EQ(type, 0);
}

TEST_F(TransLog, OpenFailureIsReportedWithTheSystemsReason)
{
    const std::string path = dir / "missing/log";
    TestLog log(path.c_str());
    EXPECT_FALSE(log.create(eh));
    EXPECT_FALSE(log.ok());
    ASSERT_EQ(eh.count(), 1u);
    EXPECT_EQ(eh.prios, std::vector<int>{2});
    EXPECT_EQ(eh.last(),
              "Couldn't open the file " + path + " for writing (No such file or directory).");
}

TEST_F(TransLog, RestoreReadsTheBodyOfItsOwnKind)
{
    const std::string path = dir / "log";
    write_all(path, frame(2, {'d', 'a', 't', 'a', 'x'}));
    TestLog log(path.c_str());
    ASSERT_TRUE(log.restore(eh, nullptr));
    EXPECT_TRUE(log.ok());
    EXPECT_EQ(log.reads, 1);
    EXPECT_EQ(log.read_back, (Bytes{'d', 'a', 't', 'a'}));
    EXPECT_TRUE(log.opened());
    EXPECT_EQ(log.mode(), "r+b");
    EXPECT_TRUE(log.rewrite('D'));
    EXPECT_EQ(read_all(path), frame(2, {'D', 'a', 't', 'a', 'x'}));
    // The name is registered as in use.
    EXPECT_TRUE(KV_TransLog::tmp_file_man().unreg(path.c_str()));
}

TEST_F(TransLog, RestoreRefusesWhatIsNotAFinishedLogOfItsKind)
{
    // Index 51 is the header's NUL, index 50 its last character and index 0 its first; each copy
    // breaks one of them.
    Bytes nul51 = frame(2, {'b', 'o', 'd', 'y'});
    nul51[51] = '!';
    Bytes first = frame(2, {'b', 'o', 'd', 'y'});
    first[0] = 's';
    Bytes dot = frame(2, {'b', 'o', 'd', 'y'});
    dot[50] = ',';
    const Bytes valid = frame(2, {'b', 'o', 'd', 'y'});
    struct Case
    {
        const char* what;
        Bytes bytes;
    };
    const Case cases[] = {
        {"empty file", {}},
        {"header only, no type byte", Bytes(valid.begin(), valid.begin() + 52)},
        {"header without its NUL", Bytes(valid.begin(), valid.begin() + 51)},
        {"a character instead of the NUL", nul51},
        {"first character differs", first},
        {"last character differs", dot},
        {"unfinished creation", frame(0, {'b', 'o', 'd', 'y'})},
        {"a copy sub-log", frame(1, {'b', 'o', 'd', 'y'})},
        {"short body", frame(2, {'b', 'o'})},
    };
    // Every case reuses the same path and overwrites the file before each restore.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = dir / "bad";
        write_all(path, c.bytes);
        TestLog log(path.c_str());
        EXPECT_FALSE(log.restore(eh, nullptr));
        EXPECT_FALSE(log.ok());
        EXPECT_FALSE(log.opened());
        // A refused restore must not truncate or repair the file.
        EXPECT_EQ(read_all(path), c.bytes) << "the file is left as it was";
        // The result is ignored, so the loop holds whether or not a refused restore registered the
        // name.
        KV_TransLog::tmp_file_man().unreg(path.c_str());
    }
    // A file that does not exist is refused too, and no case adds a message to the error log.
    TestLog none((dir / "none").c_str());
    EXPECT_FALSE(none.restore(eh, nullptr));
    EXPECT_TRUE(eh.count() == 0) << "a restore reports nothing";
}

TEST_F(TransLog, PeekTellsTheTypeWithoutReadingTheBody)
{
    const std::string path = dir / "log";
    write_all(path, frame(3, {}));
    TestLog log(path.c_str());
    uint8_t type = 0;
    // Given a type pointer, restore stops after the type byte: read_data is never called and the
    // file is left closed.
    ASSERT_TRUE(log.restore(eh, &type));
    EXPECT_EQ(type, 3);
    EXPECT_EQ(log.reads, 0);
    EXPECT_FALSE(log.opened());
    EXPECT_FALSE(log.ok());
    EXPECT_FALSE(log.rewrite('x')) << "a peeked log is not open for rewrites";
    EXPECT_TRUE(KV_TransLog::tmp_file_man().unreg(path.c_str()));

    // A foreign file keeps its type byte to itself.
    Bytes foreign = frame(3, {});
    // Byte 10 falls inside the header; with the header changed, restore fails before writing
    // *type, so 7 survives.
    foreign[10] = 'x';
    write_all(path, foreign);
    type = 7;
    EXPECT_FALSE(log.restore(eh, &type));
    EXPECT_EQ(type, 7);
    KV_TransLog::tmp_file_man().unreg(path.c_str());
}

TEST_F(TransLog, RecordHeadsAreValues)
{
    KV_TransLogRec rec;
    // A default record has position 0 and id 0.
    EXPECT_EQ(rec.pos(), 0);
    EXPECT_EQ(rec.id(), 0u);
    // A position of 2^40 checks that pos is kept past 32 bits and survives copy assignment along
    // with the id.
    rec.set_pos(int64_t{1} << 40);
    rec.set_id(7);
    KV_TransLogRec copy;
    copy = rec;
    EXPECT_EQ(copy.pos(), int64_t{1} << 40);
    EXPECT_EQ(copy.id(), 7u);
}

} // namespace
