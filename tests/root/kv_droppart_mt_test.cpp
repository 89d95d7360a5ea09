// What a download leaves under its temporary name in the destination
// folder goes with its request once the request ends for good: cancelled,
// deleted from the list, or removed automatically. A request kept in the
// list keeps it, and nothing but the request's own file is ever removed.
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/kv_informer.h"
#include "local/kv_filemanstd.h"
#include "requests/kv_filereqinfo.h"
#include "requests/kv_filereqtasks.h"
#include "root/kv_filemanpool.h"
#include "root/kv_rootfixture.h"
#include "support/kv_ftpscript.h"
#include "support/kv_smalldisk.h"
#include "support/kv_testtools.h"
#include "transfers/kv_filereqtaskstrans.h"

namespace {

namespace fs = std::filesystem;
using Names = KVTL::KV_ListVal<KV_String>;

// How the server sends big.bin: a first piece, then it holds the transfer
// until the client gives it up, or fails it at once. Once released, it
// sends the whole file from where it is asked to begin.
struct Gate
{
    std::atomic<bool> fail{false};
    std::atomic<bool> release{false};
    std::atomic<int> entered{0};
};

class PartsFtp : public roottest::ServerRootTest
{
protected:
    std::string ds_text() const override { return ftp_tree("Parts", srv.dest()); }
    const char* server() const override { return "Parts"; }
    void TearDown() override
    {
        gate->release.store(true);
        ServerRootTest::TearDown();
        srv.set_hook(nullptr);
    }

    // Requests stay in the list when they end, unless `auto_rm` says
    // otherwise; a failed request is not tried again and a failed file not
    // given up, so its part stays for a later attempt.
    void options(uint8_t auto_rm)
    {
        KV_FileTransManOpts o;
        o.set_auto_rm_req(auto_rm);
        o.set_auto_rm_req_st(0);
        o.set_nretries(1);
        o.set_nfretries(0);
        pool->man_trans().set_opts(o);
    }

    static KV_PathDef path(KV_FileMan* m, const std::string& text)
    {
        KV_PathDef p;
        EXPECT_TRUE(m->man_path().split_path(KV_String(text.c_str()), p, true));
        EXPECT_TRUE(p.prepend(m->man_path().dir_pre()));
        return p;
    }

    // Opens a fetch's data connection and sends the first quarter of the
    // file of kSize; a closed one once 425 is answered.
    static kvtest::Fd send_a_quarter(kvtest::FtpScript::Session& s)
    {
        kvtest::Fd d = s.data();
        if (!d.ok()) {
            s.reply("425 No data connection.");
            return d;
        }
        s.reply("150 Opening data connection.");
        d.write_all(std::string(kSize / 4, 'b'));
        return d;
    }

    // Starts the download of /pub/<id>/tree (big.bin, held or failed by
    // the gate) into <work>/<id>/dst and waits until its bytes flow.
    // Returns the part's path.
    std::string start(const std::string& id)
    {
        const std::string pub = "/pub/" + id;
        srv.set_listing(pub, kvtest::FtpScript::unix_line("tree", 4096, true));
        srv.set_listing(pub + "/tree", kvtest::FtpScript::unix_line("big.bin", kSize));
        srv.set_file(pub + "/tree/big.bin", std::string(kSize, 'b'));
        const auto g = gate;
        srv.set_hook([g](const std::string& cmd, kvtest::FtpScript::Session& s) {
            if (cmd.rfind("RETR", 0) != 0 || g->release.load())
                return false;
            kvtest::Fd d = send_a_quarter(s);
            if (!d.ok())
                return true;
            ++g->entered;
            // Held until the client closes its end (a cancel) or the test
            // lets it go.
            while (!g->fail.load() && !g->release.load()) {
                pollfd p{d.get(), POLLIN, 0};
                if (::poll(&p, 1, 20) > 0)
                    break;
            }
            d.reset();
            s.reply("426 Connection closed; transfer aborted.");
            return true;
        });
        const std::string dst = work + "/" + id + "/dst";
        fs::create_directories(dst);
        Names names;
        names.add("tree");
        EXPECT_TRUE(pool->copy(remote->id(), local->id(), path(remote, pub), path(local, dst),
                               names, KV_FileReqTransParamsCp(), false, false, false));
        EXPECT_TRUE(pump_until([&] { return gate->entered.load() > 0; })) << "no transfer began";
        return dst + "/tree/.big.bin.kivrel-part";
    }

    // How serve_quarters() answers the fetches.
    struct Quarters
    {
        std::atomic<bool> fail{false}; // a fetch fails after its quarter
        std::atomic<int> held{0};      // fetches that wait after their quarter
        std::atomic<bool> go{false};   // the waiting fetches send the rest
    };
    // Every fetch of a file of kSize sends a quarter of it, then fails while
    // `fail` holds, else waits for `go` to send the rest; one whose client
    // closes its end meanwhile ends with 426.
    std::shared_ptr<Quarters> serve_quarters()
    {
        auto q = std::make_shared<Quarters>();
        srv.set_hook([q](const std::string& cmd, kvtest::FtpScript::Session& s) {
            if (cmd.rfind("RETR", 0) != 0)
                return false;
            kvtest::Fd d = send_a_quarter(s);
            if (!d.ok())
                return true;
            if (q->fail.load()) {
                d.reset();
                s.reply("426 Connection closed; transfer aborted.");
                return true;
            }
            ++q->held;
            while (!q->go.load()) {
                pollfd p{d.get(), POLLIN, 0};
                if (::poll(&p, 1, 20) > 0) {
                    d.reset();
                    s.reply("426 Connection closed; transfer aborted.");
                    return true;
                }
            }
            d.write_all(std::string(kSize - kSize / 4, 'b'));
            d.reset();
            s.reply("226 Transfer complete.");
            return true;
        });
        return q;
    }

    // The one request of the test and its status once `done` holds for it.
    bool request(unsigned& id, const std::function<bool(KV_REQ_STAT)>& done)
    {
        return pump_until([&] {
            KVTL::KV_HMapPtrIterator<unsigned int, KV_FileReqInfo> it(
                pool->man_trans().man_info().map());
            for (it.first(); !it.end(); it.next()) {
                id = it.key();
                return done(it.value()->status());
            }
            return false;
        });
    }
    bool ended(unsigned& id, KV_REQ_STAT want)
    {
        return request(id, [want](KV_REQ_STAT st) { return st == want; });
    }
    // The program ends, then starts again with a rule that removes the
    // finished requests of the statuses `rm_at_start` at start.
    void end_program()
    {
        remote->unlock(false);
        local->unlock(false);
        remote = nullptr;
        local = nullptr;
        ASSERT_TRUE(wait_term());
        pool.reset();
    }
    void start_program(uint8_t rm_at_start)
    {
        pool = std::make_unique<KV_FileManPool>();
        ASSERT_TRUE(pool->load_ds());
        KV_FileTransManOpts o;
        o.set_auto_rm_req(0);
        o.set_auto_rm_req_st(rm_at_start);
        pool->man_trans().set_opts(o);
        ASSERT_TRUE(start_requests());
    }
    // The request log and its sub-logs are gone: the request was removed.
    bool removed()
    {
        return pump_until([&] { return fs::is_empty(tmp / "tmp"); });
    }

    static constexpr size_t kSize = 1 << 20;
    kvtest::FtpScript srv;
    std::shared_ptr<Gate> gate = std::make_shared<Gate>();
};

bool exists(const std::string& path)
{
    return fs::exists(fs::symlink_status(path));
}

// Cancelled mid-file: the part goes at once, and deleting the request
// afterwards finds nothing more to remove.
TEST_F(PartsFtp, ACancelledDownloadTakesItsPartWithIt)
{
    options(0);
    const std::string part = start("cancel");
    ASSERT_TRUE(exists(part));
    unsigned id = 0;
    ASSERT_TRUE(request(id, [](KV_REQ_STAT st) { return st == KV_REQ_STAT_RUNNING; }));
    ASSERT_TRUE(pool->man_trans().add_task(KV_FileReqTaskCancel(id, false)));
    ASSERT_TRUE(ended(id, KV_REQ_STAT_CANCELLED));
    EXPECT_FALSE(exists(part)) << "a cancelled request left its part";
    ASSERT_TRUE(pool->man_trans().add_task(KV_FileReqTaskDelete(id, false, false)));
    EXPECT_TRUE(removed());
    EXPECT_FALSE(exists(part));
}

// A request that failed stays in the list with its part, so that it can go
// on from it; deleted from the list, or removed by the automatic removal
// of failed requests, it takes the part with it.
TEST_F(PartsFtp, AFailedDownloadKeepsItsPartUntilTheRequestIsRemoved)
{
    gate->fail.store(true);
    {
        SCOPED_TRACE("deleted from the list");
        options(0);
        const std::string part = start("deleted");
        unsigned id = 0;
        ASSERT_TRUE(ended(id, KV_REQ_STAT_ERROR));
        EXPECT_TRUE(exists(part)) << "a request kept in the list lost its part";
        ASSERT_TRUE(pool->man_trans().add_task(KV_FileReqTaskDelete(id, false, false)));
        EXPECT_TRUE(removed());
        EXPECT_FALSE(exists(part));
    }
    {
        SCOPED_TRACE("removed automatically");
        gate->entered.store(0);
        const std::string part = start("auto");
        unsigned id = 0;
        ASSERT_TRUE(ended(id, KV_REQ_STAT_ERROR));
        EXPECT_TRUE(exists(part));
        // The rule now removes failed requests: the one that failed goes.
        options(2);
        EXPECT_TRUE(removed());
        EXPECT_FALSE(exists(part));
    }
}

// After a restart the request no longer knows which file it wrote: the
// automatic removal at start takes the part of a failed request when it is
// a file of the user's own of the length the sub-log vouches for, and
// leaves a file of another length that took its place.
TEST_F(PartsFtp, ARequestRemovedAtTheNextStartTakesOnlyItsOwnPart)
{
    gate->fail.store(true);
    options(0);
    const std::string kept = start("kept");
    unsigned id = 0;
    ASSERT_TRUE(ended(id, KV_REQ_STAT_ERROR));
    gate->entered.store(0);
    const std::string swapped = start("swapped");
    ASSERT_TRUE(request(id, [&](KV_REQ_STAT) {
        unsigned n = 0;
        bool all = true;
        KVTL::KV_HMapPtrIterator<unsigned int, KV_FileReqInfo> it(
            pool->man_trans().man_info().map());
        for (it.first(); !it.end(); it.next()) {
            ++n;
            all = all && it.value()->status() == KV_REQ_STAT_ERROR;
        }
        return n == 2 && all;
    }));
    ASSERT_TRUE(exists(kept));
    ASSERT_TRUE(exists(swapped));
    ASSERT_TRUE(kvtest::write_file(swapped, "not the download"));

    // The program ends with both requests in the list, and starts again
    // with a rule that removes failed requests at start.
    end_program();
    start_program(2);
    EXPECT_TRUE(removed());
    EXPECT_FALSE(exists(kept));
    ASSERT_TRUE(exists(swapped));
    EXPECT_EQ(kvtest::read_file(swapped), "not the download");
}

// A request that the program's end cut short has not ended: it keeps its
// part and goes on from it at the next start, also where every finished
// request is removed at start.
TEST_F(PartsFtp, ADownloadCutShortByTheProgramsEndGoesOnFromItsPart)
{
    options(0);
    const std::string part = start("resume");
    unsigned id = 0;
    ASSERT_TRUE(request(id, [](KV_REQ_STAT st) { return st == KV_REQ_STAT_RUNNING; }));
    std::error_code ec;
    ASSERT_TRUE(pump_until([&] { return fs::file_size(part, ec) >= kSize / 4; }));
    const size_t before = srv.cmds().size();
    end_program();
    ASSERT_TRUE(exists(part)) << "the program's end removed a part";
    // The server sends the whole file from now on, from where it is asked
    // to begin.
    gate->release.store(true);
    start_program(1 | 2 | 4);
    const std::string file = work + "/resume/dst/tree/big.bin";
    ASSERT_TRUE(ended(id, KV_REQ_STAT_COMPLETED));
    EXPECT_EQ(kvtest::read_file(file), std::string(kSize, 'b'));
    EXPECT_FALSE(exists(part));
    bool resumed = false;
    const std::vector<std::string> cmds = srv.cmds();
    for (size_t i = before; i < cmds.size(); ++i)
        resumed = resumed || (cmds[i].rfind("REST ", 0) == 0 && cmds[i] != "REST 0");
    EXPECT_TRUE(resumed) << "the download started again from its start";
}

// Whatever stands at the part's name when the request is cancelled and is
// not the file its download wrote stays, and so does what a link names.
TEST_F(PartsFtp, WhatTookThePartsPlaceStaysWhenTheRequestIsCancelled)
{
    options(0);
    const struct
    {
        const char* what;
        bool link;
    } cases[] = {{"another file of the same length", false}, {"a link", true}};
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        gate->entered.store(0);
        gate->release.store(false);
        const std::string id = "swap" + std::to_string(n++);
        const std::string part = start(id);
        ASSERT_TRUE(exists(part));
        const std::string other = work + "/" + id + "/other";
        const std::string bytes(static_cast<size_t>(fs::file_size(part)), 'o');
        ASSERT_TRUE(kvtest::write_file(other, bytes));
        if (c.link) {
            fs::remove(part);
            fs::create_symlink(other, part);
        } else {
            fs::rename(other, part);
        }
        unsigned id_req = 0;
        ASSERT_TRUE(request(id_req, [](KV_REQ_STAT st) { return st == KV_REQ_STAT_RUNNING; }));
        ASSERT_TRUE(pool->man_trans().add_task(KV_FileReqTaskCancel(id_req, true)));
        EXPECT_TRUE(removed());
        ASSERT_TRUE(exists(part));
        EXPECT_EQ(fs::is_symlink(part), c.link);
        EXPECT_EQ(kvtest::read_file(c.link ? other : part), bytes);
    }
}

// Two requests of one file into one folder write one part, by its name.
// An older request that ends for good while a newer one writes that part
// leaves it: the newer one goes on without a break and completes with no
// error. The older one ends deleted from the list after a restart, never
// run since, or cancelled while it waits to try again.
TEST_F(PartsFtp, AnOlderRequestThatEndsLeavesThePartANewerOneWrites)
{
    const struct
    {
        const char* what;
        bool restart;
    } cases[] = {{"deleted after a restart", true},
                 {"cancelled while it waits to try again", false}};
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string id = "older" + std::to_string(n++);
        const std::string pub = "/pub/" + id;
        const std::string dst = work + "/" + id + "/dst";
        const std::string part = dst + "/tree/.big.bin.kivrel-part";
        srv.set_listing(pub, kvtest::FtpScript::unix_line("tree", 4096, true));
        srv.set_listing(pub + "/tree", kvtest::FtpScript::unix_line("big.bin", kSize));
        srv.set_file(pub + "/tree/big.bin", std::string(kSize, 'b'));
        // Every fetch sends a quarter of the file; the older request's
        // then fails, the newer one's waits for the test before it sends
        // the rest.
        const auto q = serve_quarters();
        q->fail.store(true);
        fs::create_directories(dst);
        KV_FileTransManOpts o;
        o.set_auto_rm_req(0);
        o.set_auto_rm_req_st(0);
        o.set_nfretries(0);
        // Once, or again after an hour.
        o.set_nretries(c.restart ? 1 : 0);
        o.set_rest_wait(c.restart ? 0 : 3600);
        pool->man_trans().set_opts(o);

        // The older request copies the folder, and its fetch fails.
        Names folder;
        folder.add("tree");
        ASSERT_TRUE(pool->copy(remote->id(), local->id(), path(remote, pub), path(local, dst),
                               folder, KV_FileReqTransParamsCp(), false, false, false));
        unsigned older = 0;
        if (c.restart) {
            ASSERT_TRUE(ended(older, KV_REQ_STAT_ERROR));
            end_program();
            start_program(0);
            KV_DsTreeNode* node = tree().find(KV_String(server()));
            ASSERT_NE(node, nullptr);
            pool->tree().set_pass(node->id(), KV_String("guest@"));
            remote = open_fm(node->id());
            local = open_fm(local_ds());
            ASSERT_NE(remote, nullptr);
            ASSERT_NE(local, nullptr);
            ASSERT_TRUE(ended(older, KV_REQ_STAT_ERROR));
        } else {
            ASSERT_TRUE(request(older, [](KV_REQ_STAT st) { return st == KV_REQ_STAT_RUNNING; }));
            ASSERT_TRUE(pump_until([&] {
                const KV_FileReqInfo* i = pool->man_trans().man_info().at(older);
                return i != nullptr && i->status() == KV_REQ_STAT_RUNNING && i->err_cnt() != 0;
            }));
        }
        ASSERT_TRUE(exists(part));

        // The newer request copies the file alone into the same folder.
        q->fail.store(false);
        const size_t before = srv.cmds().size();
        Names file;
        file.add("big.bin");
        ASSERT_TRUE(pool->copy(remote->id(), local->id(), path(remote, pub + "/tree"),
                               path(local, dst + "/tree"), file, KV_FileReqTransParamsCp(), false,
                               false, false));
        std::error_code ec;
        ASSERT_TRUE(pump_until(
            [&] { return q->held.load() > 0 && fs::file_size(part, ec) >= kSize / 4 && !ec; }));
        unsigned newer = 0;
        {
            KVTL::KV_HMapPtrIterator<unsigned int, KV_FileReqInfo> it(
                pool->man_trans().man_info().map());
            for (it.first(); !it.end(); it.next()) {
                if (it.key() != older)
                    newer = it.key();
            }
        }
        ASSERT_NE(newer, 0u);

        // The older one ends for good.
        if (c.restart) {
            ASSERT_TRUE(pool->man_trans().add_task(KV_FileReqTaskDelete(older, false, false)));
            ASSERT_TRUE(
                pump_until([&] { return pool->man_trans().man_info().at(older) == nullptr; }));
        } else {
            ASSERT_TRUE(pool->man_trans().add_task(KV_FileReqTaskCancel(older, false)));
            ASSERT_TRUE(pump_until([&] {
                const KV_FileReqInfo* i = pool->man_trans().man_info().at(older);
                return i != nullptr && i->status() == KV_REQ_STAT_CANCELLED;
            }));
        }
        EXPECT_TRUE(exists(part)) << "the older request removed the part the newer one writes";

        q->go.store(true);
        ASSERT_TRUE(pump_until([&] {
            const KV_FileReqInfo* i = pool->man_trans().man_info().at(newer);
            return i != nullptr && KV_FileReq::processed(i->status());
        }));
        const KV_FileReqInfo* done = pool->man_trans().man_info().at(newer);
        EXPECT_EQ(done->status(), KV_REQ_STAT_COMPLETED);
        EXPECT_EQ(std::string(done->last_err().data()), "");
        EXPECT_EQ(kvtest::read_file(dst + "/tree/big.bin"), std::string(kSize, 'b'));
        EXPECT_FALSE(exists(part));
        // The newer one fetched the file once, without a break.
        int retr = 0;
        const std::vector<std::string> cmds = srv.cmds();
        for (size_t i = before; i < cmds.size(); ++i)
            retr += cmds[i].rfind("RETR", 0) == 0 ? 1 : 0;
        EXPECT_EQ(retr, 1);
        if (!c.restart) {
            ASSERT_TRUE(pool->man_trans().add_task(KV_FileReqTaskDelete(older, false, false)));
            ASSERT_TRUE(
                pump_until([&] { return pool->man_trans().man_info().at(older) == nullptr; }));
        }
        ASSERT_TRUE(pool->man_trans().add_task(KV_FileReqTaskDelete(newer, false, false)));
        EXPECT_TRUE(removed());
    }
}

// The browse tree of the local disk beside the requests: what the lists of
// a folder show. A listing made while a part stood shows its row; once the
// program removes the part, the row goes with it, without another listing.
class PartsInTree : public PartsFtp
{
protected:
    // The local disk's own notices (its tree's), as its pane takes them.
    void pump_local()
    {
        while (KV_Msg* m = local->informer().pop()) {
            local->process_ntf(m);
            KV_Informer::destroy(m);
        }
    }
    bool until(const std::function<bool()>& done)
    {
        return pump_until([&] {
            pump_local();
            return done();
        });
    }
    KV_FileTree& browse() { return static_cast<KV_FileManStd*>(local)->tree(); }
    // Whether the tree holds `name` in `folder`.
    bool shows(const std::string& folder, const std::string& name)
    {
        KV_FileTreeNode* node = browse().find(path(local, folder).list());
        return node != nullptr && browse().find(node, KV_String(name.c_str())) != nullptr;
    }
    // Lists `folder` as a pane does, until the tree holds `name` there.
    bool listed(const std::string& folder, const std::string& name)
    {
        if (!pool->pwd(local->id()) || !until([&] { return browse().root() != nullptr; }))
            return false;
        return pool->scan(local->id(), path(local, folder), false, true) &&
               until([&] { return shows(folder, name); });
    }
};

// However a download's part comes to its end: cancelled, failed and then
// deleted from the list, or named as the file once its bytes are all in.
TEST_F(PartsInTree, APartThatEndsLeavesTheTreeOfItsFolder)
{
    options(0);
    enum class End : uint8_t { cancel, remove, complete };
    const struct
    {
        const char* what;
        End end;
    } cases[] = {
        {"cancelled", End::cancel},
        {"failed, then deleted from the list", End::remove},
        {"completed", End::complete},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        gate->entered.store(0);
        gate->release.store(false);
        gate->fail.store(c.end == End::remove);
        const std::string id = "tree" + std::to_string(n++);
        const std::string part = start(id);
        const std::string folder = work + "/" + id + "/dst/tree";
        unsigned req = 0;
        ASSERT_TRUE(ended(req, c.end == End::remove ? KV_REQ_STAT_ERROR : KV_REQ_STAT_RUNNING));
        ASSERT_TRUE(exists(part));
        ASSERT_TRUE(listed(folder, ".big.bin.kivrel-part"));
        switch (c.end) {
        case End::cancel:
            ASSERT_TRUE(pool->man_trans().add_task(KV_FileReqTaskCancel(req, false)));
            ASSERT_TRUE(ended(req, KV_REQ_STAT_CANCELLED));
            break;
        case End::remove:
            ASSERT_TRUE(pool->man_trans().add_task(KV_FileReqTaskDelete(req, false, false)));
            ASSERT_TRUE(removed());
            break;
        case End::complete: {
            // The held fetch is cut; the next attempt fetches the rest.
            KV_FileTransManOpts o;
            o.set_auto_rm_req(0);
            o.set_auto_rm_req_st(0);
            o.set_nretries(3);
            o.set_nfretries(0);
            pool->man_trans().set_opts(o);
            gate->release.store(true);
            ASSERT_TRUE(ended(req, KV_REQ_STAT_COMPLETED));
            options(0);
            break;
        }
        }
        EXPECT_FALSE(exists(part));
        EXPECT_TRUE(until([&] { return !shows(folder, ".big.bin.kivrel-part"); }))
            << "the part's row stayed";
        if (c.end == End::complete) {
            EXPECT_TRUE(shows(folder, "big.bin"));
        }
        // The next case's request is the only one in the list.
        if (c.end != End::remove) {
            ASSERT_TRUE(pool->man_trans().add_task(KV_FileReqTaskDelete(req, false, false)));
            ASSERT_TRUE(removed());
        }
    }
}

// A local copy that cannot finish on a full disk removes what it wrote under
// the temporary name, and a part left there before (listed in the folder)
// went when the copy began anew: no row of it stays.
TEST_F(PartsInTree, APartWrittenInVainLeavesTheTreeOfItsFolder)
{
    options(0);
    kvtest::SmallDisk disk(work + "/full", "256k");
    if (!disk.mounted())
        GTEST_SKIP() << "no small disk: mount says " << std::strerror(disk.error());
    const std::string src = work + "/src";
    fs::create_directories(src);
    ASSERT_TRUE(kvtest::write_file(src + "/big.bin", std::string(1 << 20, 'x')));
    const std::string dst = work + "/full";
    ASSERT_TRUE(kvtest::write_file(dst + "/.big.bin.kivrel-part", "left before"));
    ASSERT_TRUE(listed(dst, ".big.bin.kivrel-part"));
    Names names;
    names.add("big.bin");
    ASSERT_TRUE(pool->copy(local->id(), local->id(), path(local, src), path(local, dst), names,
                           KV_FileReqTransParamsCp(), false, false, false));
    unsigned id = 0;
    ASSERT_TRUE(ended(id, KV_REQ_STAT_ERROR));
    EXPECT_FALSE(exists(dst + "/.big.bin.kivrel-part"));
    EXPECT_TRUE(until([&] { return !shows(dst, ".big.bin.kivrel-part"); }))
        << "the part's row stayed";
}

// A local copy of a file into the folder where a download of a file of
// the same name writes its part: the copy neither replaces nor removes
// that part, but waits for its turn with the reason and is made once the
// download is done. Each request that completes leaves its own bytes.
TEST_F(PartsFtp, ALocalCopyWaitsWhileADownloadWritesThePart)
{
    const std::string pub = "/pub/mixed";
    const std::string dst = work + "/mixed/dst";
    const std::string src = work + "/mixed/src";
    const std::string file = dst + "/big.bin";
    const std::string part = dst + "/.big.bin.kivrel-part";
    srv.set_listing(pub, kvtest::FtpScript::unix_line("big.bin", kSize));
    srv.set_file(pub + "/big.bin", std::string(kSize, 'b'));
    // The fetch sends a quarter, then the rest once the test says so.
    const auto q = serve_quarters();
    fs::create_directories(dst);
    fs::create_directories(src);
    ASSERT_TRUE(kvtest::write_file(src + "/big.bin", "the local file"));
    KV_FileTransManOpts o;
    o.set_auto_rm_req(0);
    o.set_auto_rm_req_st(0);
    o.set_nfretries(0);
    // Tried again without end, a second after each failed attempt.
    o.set_nretries(0);
    o.set_rest_wait(1);
    pool->man_trans().set_opts(o);
    Names names;
    names.add("big.bin");
    ASSERT_TRUE(pool->copy(remote->id(), local->id(), path(remote, pub), path(local, dst), names,
                           KV_FileReqTransParamsCp(), false, false, false));
    std::error_code ec;
    ASSERT_TRUE(pump_until([&] { return fs::file_size(part, ec) >= kSize / 4 && !ec; }));
    unsigned download = 0;
    ASSERT_TRUE(request(download, [](KV_REQ_STAT st) { return st == KV_REQ_STAT_RUNNING; }));

    ASSERT_TRUE(pool->copy(local->id(), local->id(), path(local, src), path(local, dst), names,
                           KV_FileReqTransParamsCp(), false, false, false));
    unsigned copy = 0;
    KV_String why;
    ASSERT_TRUE(pump_until([&] {
        KVTL::KV_HMapPtrIterator<unsigned int, KV_FileReqInfo> it(
            pool->man_trans().man_info().map());
        for (it.first(); !it.end(); it.next()) {
            if (it.key() == download)
                continue;
            copy = it.key();
            if (it.value()->err_cnt() != 0)
                why = it.value()->last_err();
            return it.value()->err_cnt() != 0 || KV_FileReq::processed(it.value()->status());
        }
        return false;
    }));
    EXPECT_NE(std::string(why.data()).find("Another request is writing the file"),
              std::string::npos)
        << why.data();
    EXPECT_TRUE(kvtest::read_file(part) == std::string(kSize / 4, 'b'))
        << "the copy replaced the part the download writes";

    q->go.store(true);
    for (const unsigned id : {download, copy}) {
        ASSERT_TRUE(pump_until([&] {
            const KV_FileReqInfo* i = pool->man_trans().man_info().at(id);
            return i != nullptr && KV_FileReq::processed(i->status());
        }));
        EXPECT_EQ(pool->man_trans().man_info().at(id)->status(), KV_REQ_STAT_COMPLETED);
        if (id == download) {
            EXPECT_TRUE(kvtest::read_file(file) == std::string(kSize, 'b'));
        }
    }
    EXPECT_TRUE(kvtest::read_file(file) == "the local file") << "the copy was not made last";
    EXPECT_FALSE(exists(part));
    for (const unsigned id : {download, copy})
        ASSERT_TRUE(pool->man_trans().add_task(KV_FileReqTaskDelete(id, false, false)));
    EXPECT_TRUE(removed());
}

// The server of PartsFtp under a second name, whose downloads of a file of
// kSize go in fragments, several at once.
class PartsFtpTwoNames : public PartsFtp
{
protected:
    std::string ds_text() const override
    {
        return PartsFtp::ds_text() +
               "### Node definition: Mirror ###\nNODE: TYPE = FTP NAME = Kivrel|Ftp|Mirror\n"
               "SET DST_ADDR " +
               srv.dest() + "\nSET USER anonymous\nSET INH_PARAMS NO\nSET MIN_FRAG_SIZE 128\n\n";
    }
    void SetUp() override
    {
        PartsFtp::SetUp();
        if (HasFatalFailure())
            return;
        KV_DsTreeNode* node = tree().find(KV_String("Mirror"));
        ASSERT_NE(node, nullptr);
        tree().set_pass(node->id(), KV_String("guest@"));
        mirror = open_fm(node->id());
        ASSERT_NE(mirror, nullptr);
    }
    void TearDown() override
    {
        if (mirror)
            mirror->unlock(false);
        PartsFtp::TearDown();
    }

    KV_FileMan* mirror = nullptr;
};

// Two requests of one file into one folder that run at once: the older
// one copies the folder in one piece, the newer one the file alone from
// the second name, in fragments. The part the older one writes is never
// cut or written by the newer one, which waits for its turn with the
// reason and tries again once the older one is done. A request that ends
// Completed has the file's bytes whole.
TEST_F(PartsFtpTwoNames, ANewerRequestWaitsWhileAnOlderOneWritesThePart)
{
    const std::string pub = "/pub/both";
    const std::string dst = work + "/both/dst";
    const std::string file = dst + "/tree/big.bin";
    const std::string part = dst + "/tree/.big.bin.kivrel-part";
    std::string bytes(kSize, '\0');
    for (size_t i = 0; i < kSize; ++i)
        bytes[i] = static_cast<char>('a' + i % 23);
    srv.set_listing(pub, kvtest::FtpScript::unix_line("tree", 4096, true));
    srv.set_listing(pub + "/tree", kvtest::FtpScript::unix_line("big.bin", kSize));
    srv.set_file(pub + "/tree/big.bin", bytes);
    // The first fetch sends half the file, then waits for the test before
    // it sends the rest. Every later one waits for the test before it
    // begins.
    struct Held
    {
        std::atomic<int> entered{0};
        std::atomic<bool> go[2] = {false, false};
    };
    auto h = std::make_shared<Held>();
    srv.set_hook([h, bytes](const std::string& cmd, kvtest::FtpScript::Session& s) {
        if (cmd.rfind("RETR", 0) != 0)
            return false;
        if (h->entered++ != 0) {
            while (!h->go[1].load())
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            return false;
        }
        kvtest::Fd d = s.data();
        if (!d.ok()) {
            s.reply("425 No data connection.");
            return true;
        }
        s.reply("150 Opening data connection.");
        const size_t first = kSize / 2;
        d.write_all(bytes.substr(0, first));
        while (!h->go[0].load()) {
            pollfd p{d.get(), POLLIN, 0};
            if (::poll(&p, 1, 20) > 0) {
                d.reset();
                s.reply("426 Connection closed; transfer aborted.");
                return true;
            }
        }
        d.write_all(bytes.substr(first));
        d.reset();
        s.reply("226 Transfer complete.");
        return true;
    });
    fs::create_directories(dst);
    KV_FileTransManOpts o;
    o.set_auto_rm_req(0);
    o.set_auto_rm_req_st(0);
    o.set_nfretries(0);
    // Tried again without end, a second after each failed attempt.
    o.set_nretries(0);
    o.set_rest_wait(1);
    pool->man_trans().set_opts(o);
    const auto copy = [&](KV_FileMan* from_fm, const std::string& from, const std::string& to,
                          const char* name) {
        Names names;
        names.add(name);
        return pool->copy(from_fm->id(), local->id(), path(from_fm, from), path(local, to), names,
                          KV_FileReqTransParamsCp(), false, false, false);
    };
    const auto other = [&](unsigned not_this) {
        unsigned id = 0;
        KVTL::KV_HMapPtrIterator<unsigned int, KV_FileReqInfo> it(
            pool->man_trans().man_info().map());
        for (it.first(); !it.end(); it.next()) {
            if (it.key() != not_this)
                id = it.key();
        }
        return id;
    };
    std::error_code ec;

    // The older request has written half the file into the part.
    ASSERT_TRUE(copy(remote, pub, dst, "tree"));
    ASSERT_TRUE(pump_until(
        [&] { return h->entered.load() == 1 && fs::file_size(part, ec) >= kSize / 2 && !ec; }));
    const unsigned older = other(0);
    ASSERT_NE(older, 0u);

    // The newer one starts while the older one still writes.
    ASSERT_TRUE(copy(mirror, pub + "/tree", dst + "/tree", "big.bin"));
    unsigned newer = 0;
    ASSERT_TRUE(pump_until([&] { return (newer = other(older)) != 0; }));
    KV_String why;
    ASSERT_TRUE(pump_until([&] {
        const KV_FileReqInfo* i = pool->man_trans().man_info().at(newer);
        if (i != nullptr && i->err_cnt() != 0) {
            why = i->last_err();
            return true;
        }
        return h->entered.load() > 1;
    }));
    EXPECT_NE(std::string(why.data()).find("Another request is writing the file"),
              std::string::npos)
        << why.data();
    EXPECT_EQ(h->entered.load(), 1) << "the newer request fetched into the part the older writes";

    // The older one sends the rest and completes with the whole file.
    h->go[0].store(true);
    ASSERT_TRUE(pump_until([&] {
        const KV_FileReqInfo* i = pool->man_trans().man_info().at(older);
        return i != nullptr && KV_FileReq::processed(i->status());
    }));
    EXPECT_EQ(pool->man_trans().man_info().at(older)->status(), KV_REQ_STAT_COMPLETED);
    EXPECT_TRUE(kvtest::read_file(file) == bytes) << "the older request completed a spoilt file";

    // The newer one, let go as well, completes on its next attempt.
    h->go[1].store(true);
    ASSERT_TRUE(pump_until([&] {
        const KV_FileReqInfo* i = pool->man_trans().man_info().at(newer);
        return i != nullptr && KV_FileReq::processed(i->status());
    }));
    EXPECT_EQ(pool->man_trans().man_info().at(newer)->status(), KV_REQ_STAT_COMPLETED);
    EXPECT_TRUE(kvtest::read_file(file) == bytes) << "the newer request completed a spoilt file";
    EXPECT_FALSE(exists(part));
    for (const unsigned id : {older, newer})
        ASSERT_TRUE(pool->man_trans().add_task(KV_FileReqTaskDelete(id, false, false)));
    EXPECT_TRUE(removed());
}

} // namespace
