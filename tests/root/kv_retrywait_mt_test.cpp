// Downloads that meet a failure another attempt may or may not cure, through
// the engine root as the program runs it: a server that goes away in the
// middle of a file (the request tries again, each attempt after the data
// source's restart wait and no more often than the retry setting allows; a
// cancel during a wait ends the request at once), a server that refuses the
// login and a destination disk that fills up (the request ends in Error with
// the reason, without trying again). Uploads of files whose names can never
// be stored (a line feed, which FTP cannot carry; a name the server refuses)
// skip those files at once, while a busy server or a lost connection is
// tried again; so do deletes and renames of names the server refuses.
// Uploads of folders that another user could have filled read no link that
// user owns, no pipe, socket or device, nor what took a listed file's place,
// and are never held for good by a source that does not answer.
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "datasources/kv_dstreenodeds.h"
#include "foundation/kv_filedata.h"
#include "foundation/kv_informer.h"
#include "requests/kv_filereqinfo.h"
#include "requests/kv_filereqtasks.h"
#include "requests/kv_reqmsg.h"
#include "root/kv_filemanpool.h"
#include "root/kv_rootfixture.h"
#include "support/kv_foldfs.h"
#include "support/kv_ftpscript.h"
#include "support/kv_smalldisk.h"
#include "support/kv_testtools.h"
#include "transfers/kv_filereqtaskstrans.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The first character of `text` that could hide or reorder what is shown
// around it (a C0 or C1 control, DEL, a bidirectional control), as its
// bytes in hex; empty when there is none.
std::string hiding(const std::string& text)
{
    for (size_t i = 0; i < text.size(); ++i) {
        const auto b = static_cast<unsigned char>(text[i]);
        const auto next = [&](size_t k) {
            return i + k < text.size() ? static_cast<unsigned char>(text[i + k]) : 0;
        };
        size_t len = 0;
        if (b < 0x20 || b == 0x7F)
            len = 1;
        else if (b == 0xC2 && next(1) >= 0x80 && next(1) <= 0x9F)
            len = 2;
        else if (b == 0xE2 && next(1) == 0x80 && next(2) >= 0xAA && next(2) <= 0xAE)
            len = 3;
        if (len != 0) {
            std::string hex;
            for (size_t k = 0; k < len; ++k) {
                char buf[4];
                std::snprintf(buf, sizeof buf, "%02X", next(k));
                hex += buf;
            }
            return hex + " at " + std::to_string(i);
        }
    }
    return std::string();
}

// One FTP data source on a scripted server, with the restart wait and the
// transfer retry limit a derived fixture chooses.
class Retry : public roottest::ServerRootTest
{
protected:
    // `nthreads` 0: the data source's own number of workers.
    Retry(uint32_t rest_wait, uint32_t nretries, uint32_t nthreads = 0)
        : rest_wait_(rest_wait), nretries_(nretries), nthreads_(nthreads)
    {
    }

    std::string ds_text() const override
    {
        return ftp_tree(
            "Server", srv->dest(), "SET NRETRIES " + std::to_string(nretries_) + "\n",
            "SET INH_PARAMS NO\nSET REST_WAIT " + std::to_string(rest_wait_) + "\n" +
                (nthreads_ != 0 ? "SET NTHREADS " + std::to_string(nthreads_) + "\n" : ""));
    }
    const char* server() const override { return "Server"; }
    void SetUp() override
    {
        ServerRootTest::SetUp();
        if (HasFatalFailure())
            return;
        ASSERT_EQ(remote->opts().rest_wait(), rest_wait_);
        srv->set_listing("/", kvtest::FtpScript::unix_line("pub", 4096, true));
        srv->set_listing("/pub", kvtest::FtpScript::unix_line("big.bin", kBig.size()) +
                                     kvtest::FtpScript::unix_line("one.bin", kOne.size()));
        srv->set_file("/pub/big.bin", kBig);
        srv->set_file("/pub/one.bin", kOne);
    }

    static KV_PathDef path(KV_FileMan* m, const std::string& text)
    {
        KV_PathDef p;
        EXPECT_TRUE(m->man_path().split_path(KV_String(text.c_str()), p, true));
        EXPECT_TRUE(p.prepend(m->man_path().dir_pre()));
        return p;
    }

    // Starts the download of /pub/`name` into `dst`.
    void download(const std::string& dst, const char* name = "big.bin")
    {
        fs::create_directories(dst);
        KVTL::KV_ListVal<KV_String> names;
        names.add(name);
        ASSERT_TRUE(pool->copy(remote->id(), local->id(), path(remote, "/pub"), path(local, dst),
                               names, KV_FileReqTransParamsCp(), false, false, false));
        ASSERT_TRUE(pump_until([this] { return request() != nullptr; }));
    }

    // The one transfer request, as the program sees it; null before it is
    // there.
    const KV_FileReqInfo* request()
    {
        KVTL::KV_HMapPtrIterator<unsigned int, KV_FileReqInfo> it(
            pool->man_trans().man_info().map());
        it.first();
        if (it.end())
            return nullptr;
        id = it.key();
        return it.value();
    }
    // Also when it is gone: a cancelled request leaves the list at once.
    bool ended()
    {
        const KV_FileReqInfo* r = request();
        return r == nullptr ? id != 0 : KV_FileReq::processed(r->status());
    }
    // What the program says about the request: its last error, the lines
    // of its log and the error notices.
    std::string said()
    {
        const KV_FileReqInfo* r = request();
        std::string s = r != nullptr ? r->last_err().data() : "no request";
        KV_Informer inf;
        if (id != 0 &&
            pool->man_trans().add_task(KV_FileReqTaskInfo(id, inf, KV_FileReqTaskInfo::INFO_LOG))) {
            const auto until = Clock::now() + std::chrono::seconds(10);
            bool got = false;
            while (!got && Clock::now() < until) {
                KV_Msg* m = inf.pop();
                if (m == nullptr) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                    continue;
                }
                if (m->type() == KV_MSG_REQ_LOG) {
                    got = true;
                    for (const KV_FileReqLogElem* e :
                         static_cast<KV_MsgReqLog*>(m)->log.list_elems())
                        s += std::string(" | ") + e->text.data();
                }
                KV_Informer::destroy(m);
            }
        }
        for (const std::string& e : errors)
            s += " | " + e;
        return s;
    }
    // Pumps the informer for `d`.
    void pump_for(std::chrono::milliseconds d)
    {
        const auto until = Clock::now() + d;
        pump_until([&] { return Clock::now() >= until; });
    }

    // The server serves the first part of the file and then goes away: the
    // connection that fetched it is closed, and every later one is closed
    // at its first command (until the test closes the port as well).
    void go_away_during_the_download()
    {
        srv->set_hook([this](const std::string& cmd, kvtest::FtpScript::Session& s) {
            if (gone.load()) {
                s.close();
                return true;
            }
            if (cmd.rfind("RETR", 0) != 0)
                return false;
            // Only the first fetch gets any data.
            if (gone.exchange(true)) {
                s.close();
                return true;
            }
            kvtest::Fd d = s.data();
            s.reply("150 Opening data connection.");
            d.write_all(kBig.substr(0, kBig.size() / 4));
            d.reset();
            s.close();
            return true;
        });
    }

    // Fetched in fragments by several connections at once.
    const std::string kBig = kvtest::pattern(8u << 20, 5);
    // Fetched whole, by one connection.
    const std::string kOne = kvtest::pattern(600000, 6);
    std::unique_ptr<kvtest::FtpScript> srv = std::make_unique<kvtest::FtpScript>();
    std::atomic<bool> gone{false};
    unsigned int id = 0;

private:
    uint32_t rest_wait_;
    uint32_t nretries_;
    uint32_t nthreads_;
};

// A wait of 1 s between attempts, retried without limit.
class RetryEverySecond : public Retry
{
protected:
    RetryEverySecond() : Retry(1, 0) {}
};

// A wait of 1 s, at most 3 runs of the request.
class RetryThreeTimes : public Retry
{
protected:
    RetryThreeTimes() : Retry(1, 3) {}
};

// A wait far longer than any test.
class RetryAfterAnHour : public Retry
{
protected:
    RetryAfterAnHour() : Retry(3600, 0) {}
};

// How the server goes away: it closes every connection at its first
// command, or nothing listens on its port any more.
class ServerAway : public RetryEverySecond, public ::testing::WithParamInterface<bool>
{
};

TEST_P(ServerAway, IsAskedAgainOncePerWaitNotAtOnce)
{
    go_away_during_the_download();
    download(work + "/dst");
    ASSERT_TRUE(pump_until([this] { return gone.load(); })) << said();
    if (GetParam())
        srv.reset();
    // From the first failure that the request counts on.
    ASSERT_TRUE(pump_until([this] { return request()->err_cnt() != 0; })) << said();
    const uint32_t before = request()->err_cnt();
    pump_for(std::chrono::milliseconds(6000));
    ASSERT_NE(request(), nullptr);
    const uint32_t tries = request()->err_cnt() - before;
    // At most about one attempt a second, where trying again at once made
    // thousands.
    EXPECT_LT(tries, 16u) << said();
    EXPECT_GE(tries, 1u) << "never tried again: " << said();
    EXPECT_FALSE(ended()) << said();
}

INSTANTIATE_TEST_SUITE_P(Retry, ServerAway, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& p) {
                             return p.param ? "PortClosed" : "ConnectionsClosed";
                         });

TEST_F(RetryThreeTimes, AServerThatWentAwayEndsTheRequestAfterTheRetryLimit)
{
    go_away_during_the_download();
    download(work + "/dst");
    ASSERT_TRUE(pump_until([this] { return gone.load(); })) << said();
    srv.reset();
    ASSERT_TRUE(pump_until([this] { return ended(); })) << said();
    EXPECT_EQ(request()->status(), KV_REQ_STAT_ERROR) << said();
    // Each level of the walk counts the failure that ends it.
    EXPECT_LT(request()->err_cnt(), 6u) << said();
    // What came stays under its temporary name, for a restart to go on from.
    EXPECT_FALSE(fs::exists(work + "/dst/big.bin"));
}

TEST_F(RetryAfterAnHour, ACancelDuringTheWaitEndsTheRequestAtOnce)
{
    go_away_during_the_download();
    download(work + "/dst");
    ASSERT_TRUE(pump_until([this] { return gone.load(); })) << said();
    srv.reset();
    // Well into the wait.
    pump_for(std::chrono::milliseconds(500));
    ASSERT_FALSE(ended()) << said();
    const auto asked = Clock::now();
    ASSERT_TRUE(pool->man_trans().add_task(KV_FileReqTaskCancel(id, false)));
    ASSERT_TRUE(pump_until([this] { return ended(); })) << said();
    if (request() != nullptr) {
        EXPECT_EQ(request()->status(), KV_REQ_STAT_CANCELLED) << said();
    }
    EXPECT_LT(Clock::now() - asked, std::chrono::seconds(10));
}

TEST_F(RetryEverySecond, ARefusedLoginEndsTheRequestWithTheServersWords)
{
    srv->set_hook([](const std::string& cmd, kvtest::FtpScript::Session& s) {
        if (cmd.rfind("PASS", 0) != 0)
            return false;
        s.reply("530 Login incorrect.");
        return true;
    });
    download(work + "/dst");
    ASSERT_TRUE(pump_until([this] { return ended(); })) << said();
    EXPECT_EQ(request()->status(), KV_REQ_STAT_ERROR) << said();
    EXPECT_NE(said().find("Login incorrect"), std::string::npos) << said();
    EXPECT_LE(srv->count("PASS"), 3) << said();
}

TEST_F(RetryEverySecond, AFullDiskEndsTheRequestSayingSoWithoutTryingAgain)
{
    kvtest::SmallDisk disk(work + "/small", "256k");
    if (!disk.mounted())
        GTEST_SKIP() << "no small disk: mount says " << std::strerror(disk.error());
    download(work + "/small/dst", "one.bin");
    ASSERT_TRUE(pump_until([this] { return ended(); })) << said();
    EXPECT_EQ(request()->status(), KV_REQ_STAT_ERROR) << said();
    EXPECT_NE(said().find(std::strerror(ENOSPC)), std::string::npos) << said();
    EXPECT_EQ(srv->count("RETR"), 1) << said();
    EXPECT_FALSE(fs::exists(work + "/small/dst/one.bin"));
}

// Uploads over one connection, retried each second without a limit of the
// request. The server stores into /pub and the folders made below it, and
// lists and sizes what it stored at once; it refuses STOR into a folder that
// is not there with 553, as vsftpd does. `refusal` says what it answers to
// the n-th STOR of a path instead: "" store it, "close" end the connection,
// "gone" take the folder away first, else that reply.
class Upload : public Retry
{
protected:
    Upload() : Retry(1, 0, 1) {}

    void TearDown() override
    {
        Retry::TearDown();
        // The server's sessions write the folders below, also after a
        // request that was cancelled mid-file has ended: they end before
        // the folders go. (They reach the server through `server`, which
        // this does not change.)
        srv.reset();
    }

    void SetUp() override
    {
        Retry::SetUp();
        if (HasFatalFailure())
            return;
        server = srv.get();
        folders["/pub"];
        relist();
        server->set_hook([this](const std::string& cmd, kvtest::FtpScript::Session& s) {
            if (cmd.rfind("MKD ", 0) == 0) {
                const std::string path = kvtest::FtpScript::absolute(s.cwd, cmd.substr(4));
                {
                    std::lock_guard<std::mutex> g(m);
                    folders[path];
                }
                relist();
                s.reply("257 \"" + path + "\" created.");
                return true;
            }
            // A folder that is not there (any more) is neither entered nor
            // listed.
            const bool cwd = cmd.rfind("CWD ", 0) == 0;
            if (cwd || cmd.rfind("LIST", 0) == 0) {
                const std::string at =
                    cwd ? kvtest::FtpScript::absolute(s.cwd, cmd.substr(4)) : s.cwd;
                std::lock_guard<std::mutex> g(m);
                if (at.rfind("/pub/", 0) != 0 || folders.count(at) != 0)
                    return false;
                s.reply("550 No such folder.");
                return true;
            }
            if (cmd.rfind("STOR ", 0) != 0)
                return false;
            const std::string path = kvtest::FtpScript::absolute(s.cwd, cmd.substr(5));
            const std::string folder = path.substr(0, path.rfind('/'));
            std::string said;
            bool gone = false;
            {
                std::lock_guard<std::mutex> g(m);
                said = refusal ? refusal(path, ++stors[path]) : std::string();
                if (said == "gone") {
                    gone = folders.erase(folder) != 0;
                    said.clear();
                }
                if (said.empty() && folders.count(folder) == 0)
                    said = "553 Could not create file.";
            }
            if (gone)
                relist();
            if (said == "close") {
                s.close();
                return true;
            }
            if (!said.empty()) {
                s.reply(said);
                return true;
            }
            kvtest::Fd d = s.data();
            s.reply("150 Send it.");
            bool eof = false;
            const std::string bytes = d.read_to_eof(eof);
            d.reset();
            {
                std::lock_guard<std::mutex> g(m);
                folders[folder][path.substr(folder.size() + 1)] = bytes;
            }
            server->set_file(path, bytes);
            relist();
            s.reply(eof ? "226 Stored." : "426 No end.");
            return true;
        });
    }

    // The listings of the folders as they now are.
    void relist()
    {
        std::map<std::string, std::string> listings;
        {
            std::lock_guard<std::mutex> g(m);
            for (const auto& [folder, files] : folders) {
                std::string& text = listings[folder];
                for (const auto& [name, bytes] : files)
                    text +=
                        kvtest::FtpScript::unix_line(name, static_cast<long long>(bytes.size()));
                const std::string parent = folder.substr(0, folder.rfind('/'));
                if (listings.count(parent) != 0)
                    listings[parent] +=
                        kvtest::FtpScript::unix_line(folder.substr(parent.size() + 1), 4096, true);
            }
        }
        for (const auto& [folder, text] : listings)
            server->set_listing(folder, text);
    }

    // Starts the upload of `names`, files of the local folder src, into the
    // server's folder `to`.
    void upload(const std::vector<std::string>& names, const std::string& to = "/pub")
    {
        const std::string src = work + "/src";
        fs::create_directories(src);
        KVTL::KV_ListVal<KV_String> list;
        for (const std::string& n : names) {
            ASSERT_TRUE(kvtest::write_file(src + "/" + n, "bytes of " + n));
            list.add(KV_String(n.c_str()));
        }
        ASSERT_TRUE(pool->copy(local->id(), remote->id(), path(local, src), path(remote, to), list,
                               KV_FileReqTransParamsCp(), false, false, false));
        ASSERT_TRUE(pump_until([this] { return request() != nullptr; }));
    }

    // What the server holds at `path`.
    std::string stored_as(const std::string& path)
    {
        std::lock_guard<std::mutex> g(m);
        const std::string folder = path.substr(0, path.rfind('/'));
        const auto f = folders.find(folder);
        if (f == folders.end())
            return "(no folder)";
        const auto it = f->second.find(path.substr(folder.size() + 1));
        return it == f->second.end() ? std::string("(not stored)") : it->second;
    }
    int stors_of(const std::string& path)
    {
        std::lock_guard<std::mutex> g(m);
        return stors[path];
    }

    kvtest::FtpScript* server = nullptr;
    std::mutex m;
    std::function<std::string(const std::string& path, int nth)> refusal;
    std::map<std::string, int> stors;
    // Folder -> name -> bytes; the folder "/" and its "pub" are always there.
    std::map<std::string, std::map<std::string, std::string>> folders;
};

// A name FTP cannot carry (a line feed would end the command early) is
// refused before it is sent; a name the server refuses (553) is refused
// again at every attempt. Either file is skipped at once, with its reason,
// and the request ends naming the first files it skipped and counting the
// rest, without a second login and well before the file-retry limit.
TEST_F(Upload, ANameThatCanNeverBeStoredIsSkippedAtOnce)
{
    refusal = [](const std::string& path, int) {
        return path == "/pub/refused.txt" ? std::string("553 File name not allowed.")
                                          : std::string();
    };
    std::vector<std::string> names = {"refused.txt", "ok.txt"};
    for (char c = 'a'; c <= 'f'; ++c)
        names.push_back(std::string("line\nfeed ") + c);
    upload(names);
    ASSERT_TRUE(pump_until([this] { return ended(); })) << said();
    EXPECT_EQ(request()->status(), KV_REQ_STAT_ERROR) << said();
    EXPECT_EQ(stored_as("/pub/ok.txt"), "bytes of ok.txt");
    EXPECT_EQ(srv->count("PASS"), 1) << said();
    EXPECT_EQ(stors_of("/pub/refused.txt"), 1) << said();
    EXPECT_EQ(srv->count("STOR"), 2) << said();
    const std::string s = said();
    EXPECT_NE(s.find("Skipped a file that no attempt can copy (FTP: Invalid character in a "
                     "command argument.): \"/pub/line\\nfeed a\""),
              std::string::npos)
        << s;
    EXPECT_NE(s.find("Skipped a file that no attempt can copy (FTP: File name not allowed.): "
                     "\"/pub/refused.txt\""),
              std::string::npos)
        << s;
    // The first five are named, in the order the request met them; a line
    // feed shows as "\n", so that one name never reads as two.
    const std::string summary = request()->last_err().data();
    const std::string head =
        "Some files were not copied: they were skipped after errors. Skipped: ";
    const std::string end = " and 2 more. Reason: FTP: Invalid character in a command argument.";
    ASSERT_EQ(summary.rfind(head, 0), 0u) << summary;
    ASSERT_GT(summary.size(), head.size() + end.size()) << summary;
    EXPECT_EQ(summary.substr(summary.size() - end.size()), end) << summary;
    const std::string named =
        summary.substr(head.size(), summary.size() - head.size() - end.size());
    int n = 0;
    for (size_t at = 0; (at = named.find("\"line\\nfeed ", at)) != std::string::npos; ++at)
        ++n;
    n += named.find("\"refused.txt\"") != std::string::npos ? 1 : 0;
    EXPECT_EQ(n, 5) << summary;
    EXPECT_EQ(named.find('\n'), std::string::npos) << summary;
}

// A busy server (a 4xx reply) and a connection lost at the command are
// passing: the file is sent again and the request completes.
TEST_F(Upload, APassingRefusalIsTriedAgain)
{
    refusal = [](const std::string& path, int nth) {
        if (nth > 1)
            return std::string();
        if (path == "/pub/busy.txt")
            return std::string("450 Busy, try later.");
        if (path == "/pub/lost.txt")
            return std::string("close");
        return std::string();
    };
    upload({"busy.txt", "lost.txt", "ok.txt"});
    ASSERT_TRUE(pump_until([this] { return ended(); })) << said();
    EXPECT_EQ(request()->status(), KV_REQ_STAT_COMPLETED) << said();
    for (const char* n : {"busy.txt", "lost.txt", "ok.txt"}) {
        SCOPED_TRACE(n);
        EXPECT_EQ(stored_as(std::string("/pub/") + n), std::string("bytes of ") + n);
    }
    EXPECT_EQ(stors_of("/pub/busy.txt"), 2) << said();
    EXPECT_EQ(stors_of("/pub/lost.txt"), 2) << said();
}

// vsftpd answers 553 also when the folder to store in has gone: that
// refusal passes once the folder is made again.
TEST_F(Upload, ARefusalOfAFolderThatHasGoneIsTriedAgain)
{
    {
        std::lock_guard<std::mutex> g(m);
        folders["/pub/sub"];
    }
    relist();
    // Someone deletes the folder while the file is on its way.
    refusal = [](const std::string& path, int nth) {
        return path == "/pub/sub/one.txt" && nth == 1 ? std::string("gone") : std::string();
    };
    upload({"one.txt"}, "/pub/sub");
    ASSERT_TRUE(pump_until([this] { return ended(); })) << said();
    EXPECT_EQ(request()->status(), KV_REQ_STAT_COMPLETED) << said();
    EXPECT_EQ(stored_as("/pub/sub/one.txt"), "bytes of one.txt") << said();
    EXPECT_EQ(stors_of("/pub/sub/one.txt"), 2) << said();
    EXPECT_EQ(srv->count("MKD"), 1) << said();
}

// Uploads of a folder that another user could have filled: a link is
// followed only when it is the user's own, and pipes, sockets and devices
// are never opened; what is not sent is named among the skipped files.
class UploadOdd : public Upload
{
protected:
    void SetUp() override
    {
        Upload::SetUp();
        if (HasFatalFailure())
            return;
        fs::create_directories(work + "/outside/dir");
        fs::create_directories(work + "/src/m");
        ASSERT_TRUE(kvtest::write_file(work + "/outside/secret", secret));
        ASSERT_TRUE(kvtest::write_file(work + "/outside/mine", "the user's own file"));
    }
    void TearDown() override
    {
        KV_FileFind::set_read_hook(nullptr);
        Upload::TearDown();
    }

    // Uploads src/m into /pub and waits for its end. A request that a pipe
    // holds is let go after 20 s (a writer opens each pipe under src and
    // closes it again), so that it ends all the same: `held` says so.
    void upload_m(bool& held)
    {
        held = false;
        KVTL::KV_ListVal<KV_String> list;
        list.add(KV_String("m"));
        KV_FileReqTransParamsCp p;
        p.set_forced_exec(KV_FEXEC_FORCED);
        ASSERT_TRUE(pool->copy(local->id(), remote->id(), path(local, work + "/src"),
                               path(remote, "/pub"), list, p, false, false, false));
        ASSERT_TRUE(pump_until([this] { return request() != nullptr; }));
        if (pump_until([this] { return ended(); }))
            return;
        held = true;
        const auto until = Clock::now() + std::chrono::seconds(60);
        while (!ended() && Clock::now() < until) {
            for (const auto& e : fs::recursive_directory_iterator(work + "/src")) {
                if (e.is_fifo()) {
                    const int w = ::open(e.path().c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
                    if (w >= 0)
                        ::close(w);
                }
            }
            pump_for(std::chrono::milliseconds(10));
        }
        ASSERT_TRUE(ended()) << said();
    }
    // The paths the server stored the secret's bytes at.
    std::vector<std::string> secret_stored()
    {
        std::vector<std::string> at;
        std::lock_guard<std::mutex> g(m);
        for (const auto& [folder, files] : folders) {
            for (const auto& [name, bytes] : files) {
                if (bytes == secret)
                    at.push_back(folder + "/" + name);
            }
        }
        return at;
    }
    static bool make_socket(const std::string& path)
    {
        const int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        if (s < 0 || path.size() >= sizeof(a.sun_path)) {
            if (s >= 0)
                ::close(s);
            return false;
        }
        std::memcpy(a.sun_path, path.c_str(), path.size() + 1);
        const bool ok = ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        ::close(s);
        return ok;
    }

    // Swaps the files of `swap_dir` once its listing has read all its
    // entries: to_link for a link to the secret, to_pipe for a pipe,
    // to_other for another file.
    static inline std::atomic<uint64_t> swap_ino{0};
    static inline std::string swap_dir;
    static inline std::string swap_outside;
    static struct dirent* swap_at_end(DIR* d)
    {
        struct dirent* e = readdir(d);
        struct stat at;
        const uint64_t ino = swap_ino.load();
        if (e == nullptr && ino != 0 && fstat(dirfd(d), &at) == 0 &&
            static_cast<uint64_t>(at.st_ino) == ino && swap_ino.exchange(0) == ino) {
            fs::remove(swap_dir + "/to_link");
            fs::create_symlink(swap_outside + "/secret", swap_dir + "/to_link");
            fs::remove(swap_dir + "/to_pipe");
            ::mkfifo((swap_dir + "/to_pipe").c_str(), 0600);
            kvtest::write_file(swap_dir + "/to_other.new", "put in its place");
            fs::rename(swap_dir + "/to_other.new", swap_dir + "/to_other");
        }
        return e;
    }

    const std::string secret = "the user's secret";
};

TEST_F(UploadOdd, OnlyTheUsersOwnLinksAreFollowedAndSpecialFilesAreSkippedByName)
{
    const std::string m = work + "/src/m";
    ASSERT_TRUE(kvtest::write_file(m + "/file", "plain"));
    fs::create_symlink(work + "/outside/mine", m + "/mine");
    fs::create_symlink(work + "/outside/dir", m + "/dlink");
    // Another user's link to the user's secret, where this process can give
    // a link to another user.
    const passwd* pw = ::getpwnam("nobody");
    const bool theirs = pw != nullptr && pw->pw_uid != ::geteuid() && ::geteuid() == 0;
    if (theirs) {
        fs::create_symlink(work + "/outside/secret", m + "/theirs");
        ASSERT_EQ(::lchown((m + "/theirs").c_str(), pw->pw_uid, pw->pw_gid), 0);
    } else {
        std::cout << "no link of another user's: that needs root and a user \"nobody\"\n";
    }
    ASSERT_EQ(::mkfifo((m + "/fifo").c_str(), 0600), 0);
    ASSERT_TRUE(make_socket(m + "/sock"));

    bool held = false;
    ASSERT_NO_FATAL_FAILURE(upload_m(held));
    EXPECT_FALSE(held) << "a pipe held the upload\n" << said();
    EXPECT_EQ(request()->status(), KV_REQ_STAT_ERROR) << said();
    EXPECT_EQ(stored_as("/pub/m/file"), "plain");
    EXPECT_EQ(stored_as("/pub/m/mine"), "the user's own file") << "the user's own link is followed";
    EXPECT_EQ(secret_stored(), std::vector<std::string>{}) << said();
    for (const char* n : {"theirs", "dlink", "fifo", "sock"})
        EXPECT_EQ(stors_of(std::string("/pub/m/") + n), 0) << n;
    const std::string summary = request()->last_err().data();
    std::vector<std::string> skipped = {"\"m/dlink\"", "\"m/fifo\"", "\"m/sock\""};
    if (theirs)
        skipped.push_back("\"m/theirs\"");
    for (const std::string& n : skipped)
        EXPECT_NE(summary.find(n), std::string::npos) << n << "\n" << summary;
    const std::string s = said();
    std::vector<std::string> reasons = {"(a link to a folder)", "(a pipe)", "(a socket)"};
    if (theirs)
        reasons.push_back("(a link of another user's)");
    for (const std::string& r : reasons)
        EXPECT_NE(s.find(r), std::string::npos) << r << "\n" << s;
}

// The folder's files are swapped once its listing has read all its
// entries: for a link to the user's secret (the user's own link: what
// counts is that it is no longer the file listed), for a pipe, for another
// file.
TEST_F(UploadOdd, AFileSwappedAfterTheListingIsNotReadThroughWhatTookItsPlace)
{
    const std::string m = work + "/src/m";
    for (const char* n : {"to_link", "to_pipe", "to_other", "kept"})
        ASSERT_TRUE(kvtest::write_file(m + "/" + n, std::string("listed ") + n));
    swap_dir = m;
    swap_outside = work + "/outside";
    struct stat st;
    ASSERT_EQ(::stat(m.c_str(), &st), 0);
    swap_ino = st.st_ino;
    KV_FileFind::set_read_hook(swap_at_end);

    bool held = false;
    ASSERT_NO_FATAL_FAILURE(upload_m(held));
    EXPECT_EQ(swap_ino.load(), 0u) << "never swapped";
    EXPECT_FALSE(held) << "a pipe held the upload\n" << said();
    EXPECT_EQ(request()->status(), KV_REQ_STAT_ERROR) << said();
    EXPECT_EQ(stored_as("/pub/m/kept"), "listed kept");
    EXPECT_EQ(secret_stored(), std::vector<std::string>{}) << said();
    for (const char* n : {"to_link", "to_pipe", "to_other"})
        EXPECT_EQ(stored_as(std::string("/pub/m/") + n), "(not stored)") << n;
    const std::string summary = request()->last_err().data();
    for (const char* n : {"\"m/to_link\"", "\"m/to_pipe\"", "\"m/to_other\""})
        EXPECT_NE(summary.find(n), std::string::npos) << n << "\n" << summary;
    EXPECT_NE(said().find("(no longer the file listed)"), std::string::npos) << said();
}

// An upload from a file system whose server stops answering: the source's
// open or read waits, and a cancel, or the engine's stop, ends the request
// all the same, at once.
class UploadBlocked : public Upload, public ::testing::WithParamInterface<kvtest::StallCase>
{
};

TEST_P(UploadBlocked, EndsAtOnceAllTheSame)
{
    const kvtest::StallCase& c = GetParam();
    const std::string backing = work + "/backing";
    const std::string mount = work + "/mnt";
    const std::string hold = work + "/hold";
    fs::create_directories(backing + "/m");
    fs::create_directories(mount);
    ASSERT_TRUE(kvtest::write_file(backing + "/m/stall", kvtest::pattern(100000, 3)));
    ASSERT_TRUE(kvtest::write_file(hold, ""));
    const kvtest::FoldFs::Stall stall{"stall", c.read, hold};
    const kvtest::FoldFs fold(backing, mount, &stall);
    if (!fold.why_not().empty())
        GTEST_SKIP() << fold.why_not();
    KVTL::KV_ListVal<KV_String> list;
    list.add(KV_String("m"));
    KV_FileReqTransParamsCp p;
    p.set_forced_exec(KV_FEXEC_FORCED);
    ASSERT_TRUE(pool->copy(local->id(), remote->id(), path(local, mount), path(remote, "/pub"),
                           list, p, false, false, false));
    ASSERT_TRUE(pump_until([&] { return fs::exists(hold + ".waiting"); }))
        << "the source was never waited for\n"
        << said();
    const auto t0 = Clock::now();
    bool ended_now = false;
    if (c.stop) {
        // The engine's stop, as the program's end asks for it.
        const auto until = t0 + std::chrono::seconds(10);
        while (!(ended_now = pool->term()) && Clock::now() < until)
            pump_for(std::chrono::milliseconds(5));
    } else {
        ASSERT_TRUE(pool->man_trans().add_task(KV_FileReqTaskCancel(id, false)));
        const auto until = t0 + std::chrono::seconds(10);
        while (!(ended_now = ended()) && Clock::now() < until)
            pump_for(std::chrono::milliseconds(5));
    }
    const auto took = Clock::now() - t0;
    // The server answers again: whatever still waits on it ends.
    fs::remove(hold);
    EXPECT_TRUE(ended_now) << "still waiting after "
                           << std::chrono::duration_cast<std::chrono::milliseconds>(took).count()
                           << " ms\n"
                           << said();
    EXPECT_TRUE(wait_term());
}

INSTANTIATE_TEST_SUITE_P(Waits, UploadBlocked, kvtest::StallCases(), kvtest::StallCaseName);

// What the request shows (its last error and the error box, the lines of
// its log) quotes the names of files and the server's reply as escapes
// wherever they hold a control or bidirectional character: a C1 control, a
// right-to-left override, a terminal escape, a bell or a backspace neither
// hides nor reorders what the person reads.
TEST_F(Upload, NamesAndTheServersReplyAreShownEscaped)
{
    refusal = [](const std::string&, int) {
        return std::string("553 \x1b[2J\x07No\x08 such\xc2\x9b"
                           "1m name.");
    };
    upload({"gpj\xe2\x80\xae.exe", "next\xc2\x85line.txt"});
    ASSERT_TRUE(pump_until([this] { return ended(); })) << said();
    EXPECT_EQ(request()->status(), KV_REQ_STAT_ERROR) << said();
    const std::string reason = "FTP: \\x1B[2J\\x07No\\x08 such\\u009B1m name.";
    const std::string summary = request()->last_err().data();
    EXPECT_EQ(
        summary.rfind("Some files were not copied: they were skipped after errors. Skipped: ", 0),
        0u)
        << summary;
    EXPECT_NE(summary.find("\"gpj\\u202E.exe\""), std::string::npos) << summary;
    EXPECT_NE(summary.find("\"next\\u0085line.txt\""), std::string::npos) << summary;
    const std::string end = ". Reason: " + reason;
    ASSERT_GT(summary.size(), end.size()) << summary;
    EXPECT_EQ(summary.substr(summary.size() - end.size()), end) << summary;
    const std::string s = said();
    EXPECT_NE(
        s.find("Skipped a file that no attempt can copy (" + reason + "): \"/pub/gpj\\u202E.exe\""),
        std::string::npos)
        << s;
    EXPECT_EQ(hiding(s), "") << s;
    ASSERT_FALSE(errors.empty()) << s;
    for (const std::string& box : errors)
        EXPECT_EQ(hiding(box), "") << box;
}

// A request that skipped files names them in its end, whatever its
// status: also one that ran out of attempts on another file (before, with
// the skipped files' lines last in its log, it ended in Error with no
// text at all), and one cancelled while it tried that file again.
TEST_F(Upload, ARequestThatSkippedFilesNamesThemWhateverItsStatus)
{
    refusal = [](const std::string& path, int) {
        return path.rfind("/pub/refused", 0) == 0 ? std::string("553 File name not allowed.")
                                                  : std::string("450 Busy, try later.");
    };
    const struct
    {
        const char* what;
        uint32_t attempts; // 0: without a limit, until the cancel
        KV_REQ_STAT end;
    } cases[] = {{"failed after its attempts", 2, KV_REQ_STAT_ERROR},
                 {"cancelled", 0, KV_REQ_STAT_CANCELLED}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        KV_FileTransManOpts o;
        o.set_nretries(c.attempts);
        o.set_nfretries(50);
        o.set_rest_wait(1);
        o.set_auto_rm_req(0);
        pool->man_trans().set_opts(o);
        id = 0;
        upload({"refused1.txt", "refused2.txt", "refused3.txt", "busy.txt"});
        if (c.end == KV_REQ_STAT_CANCELLED) {
            // Once the refused ones are skipped.
            ASSERT_TRUE(pump_until([&] {
                const std::string s = said();
                int n = 0;
                for (size_t at = 0; (at = s.find("Skipped a file", at)) != std::string::npos; ++at)
                    ++n;
                return n == 3;
            })) << said();
            ASSERT_TRUE(pool->man_trans().add_task(KV_FileReqTaskCancel(id, false)));
        }
        ASSERT_TRUE(pump_until([this] { return ended(); })) << said();
        ASSERT_NE(request(), nullptr);
        EXPECT_EQ(request()->status(), c.end) << said();
        const std::string summary = request()->last_err().data();
        EXPECT_EQ(summary.rfind(
                      "Some files were not copied: they were skipped after errors. Skipped: ", 0),
                  0u)
            << said();
        for (const char* n : {"\"refused1.txt\"", "\"refused2.txt\"", "\"refused3.txt\""})
            EXPECT_NE(summary.find(n), std::string::npos) << n << " in " << summary;
        EXPECT_EQ(summary.find("busy.txt"), std::string::npos) << summary;
        ASSERT_TRUE(pool->man_trans().add_task(KV_FileReqTaskDelete(id, false, false)));
        ASSERT_TRUE(pump_until([this] { return request() == nullptr; }));
    }
}

// Deletes and renames on one connection, retried each second without a
// limit of the request. The server holds the files of /pub (a folder /pub/to
// beside them); `refusal` says what it answers to the n-th DELE, RNFR or
// RNTO of a path: "" do it, else that reply.
class Walk : public Retry
{
protected:
    Walk() : Retry(1, 0, 1) {}

    void SetUp() override
    {
        Retry::SetUp();
        if (HasFatalFailure())
            return;
        for (const char* n : {"refused.txt", "ok.txt", "busy.txt", "bad arg.txt"})
            files.insert(std::string("/pub/") + n);
        relist();
        srv->set_hook([this](const std::string& cmd, kvtest::FtpScript::Session& s) {
            const size_t sp = cmd.find(' ');
            const std::string verb = cmd.substr(0, sp);
            if (verb != "DELE" && verb != "RNFR" && verb != "RNTO")
                return false;
            const std::string path = kvtest::FtpScript::absolute(
                s.cwd, sp == std::string::npos ? "" : cmd.substr(sp + 1));
            std::string said;
            {
                std::lock_guard<std::mutex> g(m);
                const int nth = ++tries[verb + " " + path];
                said = refusal ? refusal(verb, path, nth) : std::string();
                if (said.empty() && verb != "RNTO" && files.count(path) == 0)
                    said = "550 No such file.";
                if (said.empty() && verb == "DELE") {
                    files.erase(path);
                    said = "250 Deleted.";
                } else if (said.empty() && verb == "RNFR") {
                    from = path;
                    said = "350 Ready for RNTO.";
                } else if (said.empty()) {
                    files.erase(from);
                    files.insert(path);
                    said = "250 Renamed.";
                }
            }
            relist();
            s.reply(said);
            return true;
        });
    }

    void relist()
    {
        std::map<std::string, std::string> listings{{"/pub", ""}, {"/pub/to", ""}};
        {
            std::lock_guard<std::mutex> g(m);
            for (const std::string& f : files) {
                const size_t cut = f.rfind('/');
                listings[f.substr(0, cut)] += kvtest::FtpScript::unix_line(f.substr(cut + 1), 5);
            }
        }
        listings["/pub"] += kvtest::FtpScript::unix_line("to", 4096, true);
        for (const auto& [folder, text] : listings)
            srv->set_listing(folder, text);
    }

    static void names(KVTL::KV_ListVal<KV_String>& out, const std::vector<std::string>& list)
    {
        for (const std::string& n : list)
            out.add(KV_String(n.c_str()));
    }
    // Deletes `list` of /pub, without asking.
    void remove(const std::vector<std::string>& list)
    {
        KV_FileReqTransParamsRm p;
        p.set_forced_exec(KV_FEXEC_FORCED);
        KVTL::KV_ListVal<KV_String> n;
        names(n, list);
        ASSERT_TRUE(pool->remove(remote->id(), path(remote, "/pub"), n, p));
        ASSERT_TRUE(pump_until([this] { return request() != nullptr; }));
    }
    // Moves `list` of /pub into /pub/to, without asking.
    void rename(const std::vector<std::string>& list)
    {
        KV_FileReqTransParamsRen p;
        p.set_forced_exec(KV_FEXEC_FORCED);
        KVTL::KV_ListVal<KV_String> n;
        names(n, list);
        ASSERT_TRUE(
            pool->rename(remote->id(), path(remote, "/pub"), path(remote, "/pub/to"), n, p));
        ASSERT_TRUE(pump_until([this] { return request() != nullptr; }));
    }
    bool holds(const std::string& path)
    {
        std::lock_guard<std::mutex> g(m);
        return files.count(path) != 0;
    }
    int tries_of(const std::string& what)
    {
        std::lock_guard<std::mutex> g(m);
        return tries[what];
    }

    std::mutex m;
    std::function<std::string(const std::string& verb, const std::string& path, int nth)> refusal;
    std::map<std::string, int> tries;
    std::set<std::string> files;
    std::string from;
};

// A name the server refuses (553 "file name not allowed", or 501 to a
// command whose one argument is the path) is refused again at every
// attempt: the entry is skipped at once, with its reason, the other entries
// are done, and the request completes with the skipped entries named,
// without a second login.
TEST_F(Walk, ADeleteOfANameTheServerRefusesIsSkippedAtOnce)
{
    refusal = [](const std::string& verb, const std::string& path, int) {
        if (verb == "DELE" && path == "/pub/refused.txt")
            return std::string("553 File name not allowed.");
        if (verb == "DELE" && path == "/pub/bad arg.txt")
            return std::string("501 Bad file name.");
        return std::string();
    };
    remove({"refused.txt", "ok.txt", "bad arg.txt"});
    ASSERT_TRUE(pump_until([this] { return ended(); })) << said();
    EXPECT_EQ(request()->status(), KV_REQ_STAT_COMPLETED) << said();
    EXPECT_FALSE(holds("/pub/ok.txt"));
    EXPECT_TRUE(holds("/pub/refused.txt"));
    EXPECT_EQ(tries_of("DELE /pub/refused.txt"), 1) << said();
    EXPECT_EQ(tries_of("DELE /pub/bad arg.txt"), 1) << said();
    EXPECT_EQ(srv->count("DELE"), 3) << said();
    EXPECT_EQ(srv->count("PASS"), 1) << said();
    const std::string s = said();
    EXPECT_NE(s.find("Skipped a file that no attempt can delete (FTP: File name not allowed.): "
                     "\"/pub/refused.txt\""),
              std::string::npos)
        << s;
    const std::string summary = request()->last_err().data();
    EXPECT_EQ(summary.rfind("Some files were not deleted: they were skipped after errors. "
                            "Skipped: \"",
                            0),
              0u)
        << summary;
    EXPECT_NE(summary.find("\"refused.txt\""), std::string::npos) << summary;
    EXPECT_NE(summary.find("\"bad arg.txt\""), std::string::npos) << summary;
}

// The same for a rename: the server refuses the new name (553 to RNTO) or
// the old one (501 to RNFR).
TEST_F(Walk, ARenameOfANameTheServerRefusesIsSkippedAtOnce)
{
    refusal = [](const std::string& verb, const std::string& path, int) {
        if (verb == "RNTO" && path == "/pub/to/refused.txt")
            return std::string("553 File name not allowed.");
        if (verb == "RNFR" && path == "/pub/bad arg.txt")
            return std::string("501 Bad file name.");
        return std::string();
    };
    rename({"refused.txt", "ok.txt", "bad arg.txt"});
    ASSERT_TRUE(pump_until([this] { return ended(); })) << said();
    EXPECT_EQ(request()->status(), KV_REQ_STAT_COMPLETED) << said();
    EXPECT_TRUE(holds("/pub/to/ok.txt"));
    EXPECT_TRUE(holds("/pub/refused.txt"));
    EXPECT_TRUE(holds("/pub/bad arg.txt"));
    EXPECT_EQ(tries_of("RNTO /pub/to/refused.txt"), 1) << said();
    EXPECT_EQ(tries_of("RNFR /pub/bad arg.txt"), 1) << said();
    EXPECT_EQ(srv->count("PASS"), 1) << said();
    const std::string s = said();
    EXPECT_NE(s.find("Skipped a file that no attempt can rename (FTP: File name not allowed.): "
                     "\"/pub/to/refused.txt\""),
              std::string::npos)
        << s;
    const std::string summary = request()->last_err().data();
    EXPECT_EQ(summary.rfind("Some files were not renamed: they were skipped after errors. "
                            "Skipped: \"",
                            0),
              0u)
        << summary;
    EXPECT_NE(summary.find("\"refused.txt\""), std::string::npos) << summary;
}

// A busy server (450) and a refusal that may pass (550: a permission may
// be given, a file may come back) are tried again; the request completes
// with nothing skipped.
TEST_F(Walk, APassingRefusalIsTriedAgain)
{
    refusal = [](const std::string& verb, const std::string& path, int nth) {
        if (nth > 1)
            return std::string();
        if (verb == "DELE" && path == "/pub/busy.txt")
            return std::string("450 Busy, try later.");
        if (verb == "DELE" && path == "/pub/ok.txt")
            return std::string("550 Permission denied.");
        return std::string();
    };
    remove({"busy.txt", "ok.txt"});
    ASSERT_TRUE(pump_until([this] { return ended(); })) << said();
    EXPECT_EQ(request()->status(), KV_REQ_STAT_COMPLETED) << said();
    EXPECT_FALSE(holds("/pub/busy.txt"));
    EXPECT_FALSE(holds("/pub/ok.txt"));
    EXPECT_EQ(tries_of("DELE /pub/busy.txt"), 2) << said();
    EXPECT_EQ(tries_of("DELE /pub/ok.txt"), 2) << said();
}

// A delete that skipped a name the server refuses and then ran out of
// attempts on a busy one fails naming the name it skipped.
TEST_F(Walk, ADeleteThatFailsAfterSkippingNamesWhatItSkipped)
{
    KV_FileTransManOpts o;
    o.set_nretries(2);
    o.set_nfretries(50);
    o.set_rest_wait(1);
    o.set_auto_rm_req(0);
    pool->man_trans().set_opts(o);
    refusal = [](const std::string& verb, const std::string& path, int) {
        if (verb == "DELE" && path == "/pub/refused.txt")
            return std::string("553 File name not allowed.");
        if (verb == "DELE" && path == "/pub/busy.txt")
            return std::string("450 Busy, try later.");
        return std::string();
    };
    remove({"refused.txt", "busy.txt"});
    ASSERT_TRUE(pump_until([this] { return ended(); })) << said();
    EXPECT_EQ(request()->status(), KV_REQ_STAT_ERROR) << said();
    const std::string summary = request()->last_err().data();
    EXPECT_EQ(summary.rfind("Some files were not deleted: they were skipped after errors. "
                            "Skipped: \"refused.txt\".",
                            0),
              0u)
        << said();
    EXPECT_TRUE(holds("/pub/refused.txt"));
    EXPECT_TRUE(holds("/pub/busy.txt"));
}

TEST_F(Walk, APassingRefusalOfARenameIsTriedAgain)
{
    refusal = [](const std::string& verb, const std::string& path, int nth) {
        return verb == "RNTO" && path == "/pub/to/refused.txt" && nth == 1
                   ? std::string("450 Busy, try later.")
                   : std::string();
    };
    rename({"refused.txt"});
    ASSERT_TRUE(pump_until([this] { return ended(); })) << said();
    EXPECT_EQ(request()->status(), KV_REQ_STAT_COMPLETED) << said();
    EXPECT_TRUE(holds("/pub/to/refused.txt"));
    EXPECT_EQ(tries_of("RNTO /pub/to/refused.txt"), 2) << said();
}

} // namespace
