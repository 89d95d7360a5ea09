// KV_TransSink with several fragments of one sub-log written at once, each
// from a thread of its own, as the workers of a segmented download do: every
// fragment keeps its own bytes whatever the others write meanwhile. And the
// sink's sync thread: the count never names bytes before their sync has
// returned, the receiving thread never waits for a sync, and a failed sync
// stops the sink with its reason.
#include "transfers/kv_transsink.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "foundation/kv_file.h"
#include "foundation/kv_filedata.h"
#include "foundation/kv_le.h"
#include "support/kv_testdir.h"
#include "transfers/kv_filefrag.h"
#include "transfers/kv_translogcp.h"
#include "transfers/kv_transtest.h"

namespace {

using transtest::Bytes;
using transtest::path_of;
using transtest::read_all;

class TransSinkThreads : public kvtest::TempDirTest
{
protected:
    kvtest::LogErr eh;
};

TEST_F(TransSinkThreads, FragmentsWrittenAtOnceKeepTheirOwnBytes)
{
    constexpr int64_t size = 400000;
    constexpr int nfrags = 4;
    Bytes file(size);
    for (size_t i = 0; i < file.size(); ++i)
        file[i] = static_cast<unsigned char>((i * 7 + 3) ^ (i >> 11));
    KV_FileData fd("file.bin", "Jan 01 2024", size, KV_Time());
    fd.set_fd_flags(KV_FD_SIZE, 0);
    KV_TransLogCp log(nullptr, "", fd, path_of({"/", "f.bin"}), path_of({"/", "g.bin"}));
    log.set_flags_init(true, true, KV_TRANS_MODE_BINARY, KV_TRANS_MODE_BINARY);
    ASSERT_TRUE(log.set_name((dir / "seg").c_str()));
    ASSERT_TRUE(log.create(eh));
    log.man_frag().clear();
    const int64_t part = size / nfrags;
    for (int i = 0; i < nfrags; ++i)
        ASSERT_TRUE(log.man_frag().add_new(i * part, (i + 1) * part, KV_FileFrag::IN_TRANSFER));

    std::vector<std::thread> workers;
    std::vector<int> ok(nfrags, 0);
    for (int i = 0; i < nfrags; ++i) {
        KV_FileFrag* f = nullptr;
        ASSERT_TRUE(log.man_frag().find_pos(&f, i * part));
        ASSERT_NE(f, nullptr);
        workers.emplace_back([&, f, i] {
            KV_TransSink sink(&log, f);
            // Held and direct writes side by side, in pieces of odd sizes,
            // and each server sends on past its fragment's end.
            sink.set_hold(i % 2 == 0 ? 0 : 10000);
            bool good = sink.open(nullptr);
            int64_t at = f->begin();
            const uint32_t chunk = 997 + 1000 * static_cast<uint32_t>(i);
            while (good && !sink.full() && at < size) {
                const uint32_t n = static_cast<uint32_t>(std::min<int64_t>(chunk, size - at));
                good = sink.write(file.data() + at, n);
                at += n;
            }
            good = sink.close() && good && sink.complete();
            ok[i] = good ? 1 : 0;
        });
    }
    for (std::thread& t : workers)
        t.join();
    for (int i = 0; i < nfrags; ++i)
        EXPECT_EQ(ok[i], 1) << "fragment " << i;

    const std::string out = dir / "out";
    KV_File target(out.c_str(), "wb");
    ASSERT_TRUE(target.open());
    ASSERT_TRUE(log.copy_frags(target, nullptr));
    ASSERT_TRUE(target.close());
    EXPECT_TRUE(read_all(out) == file);
}

// The sync hook of the tests below: it waits while the gate is shut, notes
// how many bytes the data file held when each sync began and ended, and
// checks at each call that the count on disk names no byte past what an
// earlier sync covered (below the interval a count may go unsynced).
struct SyncProbe
{
    std::mutex m;
    std::condition_variable cv;
    bool open = true;
    bool fail = false;
    int calls = 0;
    bool timed_out = false;
    // Bytes covered by syncs that have returned.
    int64_t synced = 0;
    // Where the data starts in the data file, and the sub-log with the
    // count.
    int64_t data_at = 0;
    std::string log_name;
    int64_t count_at = 0;
    int64_t worst = 0; // the highest count seen past the synced bytes

    int64_t count_on_disk() const
    {
        unsigned char raw[8];
        const int fd = ::open(log_name.c_str(), O_RDONLY);
        const bool ok = fd >= 0 && ::pread(fd, raw, 8, count_at) == 8;
        if (fd >= 0)
            ::close(fd);
        return ok ? kv_get_le<int64_t>(raw) : -1;
    }
    void check(int64_t synced_now)
    {
        const int64_t c = count_on_disk();
        if (c >= KV_TransSink::vouch_every && c > synced_now)
            worst = std::max(worst, c);
    }
    bool sync(int fd)
    {
        struct stat st;
        const int64_t held = ::fstat(fd, &st) == 0 ? st.st_size - data_at : 0;
        std::unique_lock<std::mutex> hold(m);
        ++calls;
        check(synced);
        cv.notify_all();
        if (!cv.wait_for(hold, std::chrono::seconds(30), [this] { return open; }))
            timed_out = true;
        if (fail) {
            errno = ENOSPC;
            return false;
        }
        if (::fdatasync(fd) != 0)
            return false;
        synced = std::max(synced, held);
        return true;
    }
    void set_open(bool o)
    {
        std::lock_guard<std::mutex> hold(m);
        open = o;
        cv.notify_all();
    }
    // Waits until `n` syncs have begun; false after a long while.
    bool wait_calls(int n)
    {
        std::unique_lock<std::mutex> hold(m);
        return cv.wait_for(hold, std::chrono::seconds(30), [&] { return calls >= n; });
    }
};

SyncProbe* probe = nullptr;

class TransSinkSync : public kvtest::TempDirTest
{
protected:
    void SetUp() override
    {
        kvtest::TempDirTest::SetUp();
        probe = &p;
        KV_TransSink::set_sync_hook([](int fd) { return probe->sync(fd); });
    }
    void TearDown() override
    {
        KV_TransSink::set_sync_hook(nullptr);
        probe = nullptr;
    }
    // A sub-log for a whole file of `size` bytes, its bytes in the part
    // file or in its own data area.
    std::unique_ptr<KV_TransLogCp> make(int64_t size, bool in_part)
    {
        KV_FileData fd("file.bin", "Jan 01 2024", size, KV_Time());
        fd.set_fd_flags(KV_FD_SIZE, 0);
        auto log = std::make_unique<KV_TransLogCp>(nullptr, "", fd, path_of({"/", "f.bin"}),
                                                   path_of({"/", "g.bin"}));
        log->set_flags_init(true, false, KV_TRANS_MODE_BINARY, KV_TRANS_MODE_BINARY);
        EXPECT_TRUE(log->set_name((dir / "sub").c_str()));
        EXPECT_TRUE(log->create(eh));
        if (in_part) {
            EXPECT_TRUE(log->set_status(KV_TransLogCp::ST_RECEIVING));
            bool afresh = false;
            const std::string part = dir / ".g.bin.part";
            EXPECT_TRUE(log->use_part(::open(part.c_str(), O_RDWR | O_CREAT, 0600), afresh));
        }
        p.data_at = in_part ? 0 : log->data_offset();
        p.log_name = dir / "sub";
        p.count_at = log->data_offset() - 8;
        return log;
    }

    kvtest::LogErr eh;
    SyncProbe p;
};

TEST_F(TransSinkSync, TheReceivingThreadNeverWaitsAndTheCountFollowsTheSync)
{
    constexpr int64_t size = 3 * KV_TransSink::vouch_every + 12345;
    struct Case
    {
        bool in_part;
        uint32_t hold; // HTTP holds its pieces
    };
    for (const Case c : {Case{true, 0}, Case{false, 0}, Case{true, 256 << 10}}) {
        SCOPED_TRACE(testing::Message() << (c.in_part ? "part" : "sub-log") << " hold " << c.hold);
        Bytes data(size);
        for (size_t i = 0; i < data.size(); ++i)
            data[i] = static_cast<unsigned char>(i * 13 + (i >> 12));
        auto log = make(size, c.in_part);
        KV_TransSink sink(KV_TransSink::Dir::get, log.get(), 0);
        sink.set_hold(c.hold);
        ASSERT_TRUE(sink.open(&eh));
        // Every sync waits at the gate: the writes go on regardless.
        p.set_open(false);
        for (int64_t at = 0; at < size;) {
            const uint32_t n = static_cast<uint32_t>(std::min<int64_t>(65536 + 7, size - at));
            ASSERT_TRUE(sink.write(data.data() + at, n));
            at += n;
        }
        ASSERT_TRUE(p.wait_calls(1)) << "a sync is asked for while the data comes";
        {
            std::lock_guard<std::mutex> hold(p.m);
            EXPECT_LT(p.count_on_disk(), KV_TransSink::vouch_every)
                << "nothing past the interval is vouched for before its sync returns";
        }
        p.set_open(true);
        ASSERT_TRUE(sink.close());
        std::lock_guard<std::mutex> hold(p.m);
        EXPECT_FALSE(p.timed_out) << "a write waited for a sync";
        EXPECT_EQ(p.worst, 0) << "a count ran ahead of the synced bytes";
        EXPECT_EQ(p.count_on_disk(), size);
        // A sync per interval at most, and one for the end: held pieces
        // are no reason for one of their own.
        EXPECT_LE(p.calls, size / KV_TransSink::vouch_every + 1);
        p.calls = 0;
        p.synced = 0;
    }
}

TEST_F(TransSinkSync, AFailedSyncStopsTheSinkWithItsReason)
{
    constexpr int64_t size = 3 * KV_TransSink::vouch_every;
    const Bytes data(size, 0x5a);
    auto log = make(size, true);
    KV_TransSink sink(KV_TransSink::Dir::get, log.get(), 0);
    ASSERT_TRUE(sink.open(&eh));
    p.fail = true;
    // The first sync fails on the other thread; a later write, or at the
    // latest the close, says so.
    bool good = true;
    for (int64_t at = 0; good && at < size; at += 65536)
        good = sink.write(data.data() + at, 65536);
    good = sink.close() && good;
    EXPECT_FALSE(good);
    const std::string why =
        std::string(KV_TransSink::write_err) + " ( " + std::strerror(ENOSPC) + " )";
    EXPECT_STREQ(sink.err().data(), why.c_str());
    EXPECT_TRUE(log->take_lasting_err()) << "a full disk ends the transfer";
    std::lock_guard<std::mutex> hold(p.m);
    EXPECT_LT(p.count_on_disk(), KV_TransSink::vouch_every);
}

} // namespace
