/*
 * Tests the file manager pool's facade against a local data source: tree copies, moves, path-text
 * copies, single requests, file operations and the can-move and can-copy checks. `Facade` opens a
 * local manager on a small fixed tree and adds helpers that turn host paths into the pool's paths
 * and wait for results. `FacadeHeld` adds a pump that records each transfer request's status and
 * last error by request id, plus a routine that lists a folder before requests are queued from it.
 * The `FacadeHeld` tests swap the listed folder for a link or another folder, before or during the
 * request, and check that work happens only in the folder listed. `CopyModes` checks the
 * permission bits a local copy gives under two umasks.
 */
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "datasources/kv_filemanopts.h"
#include "datasources/kv_filemanparamshttp.h"
#include "datasources/kv_filemanparamsstd.h"
#include "foundation/kv_path.h"
#include "foundation/posix_fs.h"
#include "local/kv_filemanstd.h"
#include "requests/kv_fileman.h"
#include "requests/kv_filereqinfo.h"
#include "requests/kv_reqmsg.h"
#include "root/kv_filemanpool.h"
#include "root/kv_rootfixture.h"
#include "support/kv_poolthreads.h"

namespace {

using Names = KVTL::KV_ListVal<KV_String>;

// Lets a call build a `Names` list inline, as `names({"a.txt", "sub"})`, adding the entries in the
// order given.
struct names : Names
{
    names(std::initializer_list<const char*> l)
    {
        for (const char* s : l)
            add(s);
    }
};

// Fixture with an opened local manager and a fixed tree: work/src holding a.txt ("alpha\n") and
// sub/b.bin (70000 bytes of one value), and an empty work/dst.
class Facade : public roottest::RootTest
{
protected:
    void SetUp() override
    {
        RootTest::SetUp();
        // If the base setup failed fatally, nothing below may run, because it relies on what the
        // base set up.
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(start_requests());
        // The manager is opened only after the request machinery has started; the later test steps
        // go through this manager.
        local = open_fm(local_ds());
        ASSERT_NE(local, nullptr);
        ASSERT_TRUE(KV_File::mkdir((work + "/src").c_str()));
        ASSERT_TRUE(kvtest::write_file(work + "/src/a.txt", "alpha\n"));
        ASSERT_TRUE(KV_File::mkdir((work + "/src/sub").c_str()));
        ASSERT_TRUE(kvtest::write_file(work + "/src/sub/b.bin", std::string(70000, '\x5a')));
        ASSERT_TRUE(KV_File::mkdir((work + "/dst").c_str()));
    }
    void TearDown() override
    {
        // `local` is still null when `SetUp` stopped before `open_fm`, and gtest runs `TearDown`
        // even then.
        if (local)
            local->unlock(false);
        RootTest::TearDown();
    }

    // Turns a host path into the pool's path form. The text is split with the local manager's
    // rules and the manager's folder prefix is put in front. A failed step is reported, but the
    // path built so far is still returned.
    KV_PathDef path(const std::string& text)
    {
        KV_PathDef p;
        EXPECT_TRUE(local->man_path().split_path(KV_String(text.c_str()), p, true));
        EXPECT_TRUE(p.prepend(local->man_path().dir_pre()));
        return p;
    }
    // Waits with `pump_until` until `file` holds exactly `bytes`. On timeout it reports every
    // request in the transfer manager's info map with its description, status and last error, so
    // the log shows why nothing arrived.
    bool arrives(const std::string& file, const std::string& bytes)
    {
        if (pump_until([&] { return kvtest::read_file(file) == bytes; }))
            return true;
        KVTL::KV_HMapPtrIterator<unsigned int, KV_FileReqInfo> it(
            pool->man_trans().man_info().map());
        for (it.first(); !it.end(); it.next())
            ADD_FAILURE() << it.value()->descr().data() << ": " << it.value()->status_str() << " "
                          << it.value()->last_err().data();
        return false;
    }

    // Null until `SetUp` opens the manager; `TearDown` checks it before unlocking.
    KV_FileMan* local = nullptr;
};

TEST_F(Facade, CopiesATreeBetweenTwoLocalInstances)
{
    const KV_FileManId src = local->id();
    // The destination is named by the data source's id with instance 0, not by the opened
    // manager's id.
    const KV_FileManId dst(local_ds(), 0);
    ASSERT_TRUE(pool->copy(src, dst, path(work + "/src"), path(work + "/dst"),
                           names({"a.txt", "sub"}), KV_FileReqTransParamsCp(), false, false,
                           false));
    EXPECT_TRUE(arrives(work + "/dst/a.txt", "alpha\n"));
    EXPECT_TRUE(arrives(work + "/dst/sub/b.bin", std::string(70000, '\x5a')));
    // The streamed message is evaluated only when the expectation fails, so `front()` is reached
    // only when `errors` holds something.
    EXPECT_TRUE(errors.empty()) << errors.front();
}

TEST_F(Facade, AMoveInsideOneDataSourceIsARename)
{
    const KV_FileManId id = local->id();
    // The same id on both sides, with the first and last flags set as `queue_sub` sets them for a
    // move. The subfolder must reach dst and leave src.
    ASSERT_TRUE(pool->copy(id, id, path(work + "/src"), path(work + "/dst"), names({"sub"}),
                           KV_FileReqTransParamsCp(), true, false, true));
    EXPECT_TRUE(arrives(work + "/dst/sub/b.bin", std::string(70000, '\x5a')));
    EXPECT_TRUE(pump_until([&] { return !KV_File::exists((work + "/src/sub").c_str()); }));
}

TEST_F(Facade, PathTextCopies)
{
    const KV_FileManId id = local->id();
    const KV_FileReqTransParamsCp params;
    // A destination ending in the separator is a folder; otherwise its last
    // entry names the copy.
    ASSERT_TRUE(pool->copy(id, id, KV_String(("  " + work + "/src/a.txt ").c_str()),
                           KV_String((work + "/dst/").c_str()), params, KV_FILEOP_COPY));
    // On the first path the source text has spaces on both sides and must still resolve to a.txt.
    EXPECT_TRUE(arrives(work + "/dst/a.txt", "alpha\n")) << (errors.empty() ? "" : errors[0]);
    ASSERT_TRUE(pool->copy(id, id, KV_String((work + "/src/a.txt").c_str()),
                           KV_String((work + "/dst/other.txt").c_str()), params, KV_FILEOP_COPY));
    EXPECT_TRUE(arrives(work + "/dst/other.txt", "alpha\n"));

    // Source and destination texts that name nothing (empty or blank), with the one error text
    // each must raise.
    struct Bad
    {
        std::string src, dst, err;
    } bad[] = {
        {"   ", work + "/dst/", "Invalid source file name ."},
        {"", work + "/dst/", "Invalid source file name ."},
        {work + "/src/a.txt", "  ", "Invalid destination file name ."},
    };
    for (const Bad& b : bad) {
        // Cleared for each case, so the single error counted below belongs to this case alone.
        errors.clear();
        EXPECT_FALSE(pool->copy(id, id, KV_String(b.src.c_str()), KV_String(b.dst.c_str()), params,
                                KV_FILEOP_COPY))
            << b.src << " -> " << b.dst;
        // The error comes as a notice, so it is pumped before it is counted.
        pump();
        ASSERT_EQ(errors.size(), 1u) << b.src << " -> " << b.dst;
        EXPECT_EQ(errors[0], b.err);
    }
}

TEST_F(Facade, AFileOperationOnTheLocalDiskUsesTheItemInPlace)
{
    KV_FileManId used;
    // `used` receives the id of the manager that served the operation.
    ASSERT_TRUE(pool->fileop(local->id(), KV_String((work + "/src/a.txt").c_str()),
                             KV_FileReqTransParamsCp(), KV_FILEOP_OPEN, &used));
    EXPECT_TRUE(used == local->id());
    // The operation shows up as a message in `fileops`.
    ASSERT_TRUE(pump_until([&] { return !fileops.empty(); }));
    const auto* op = static_cast<const KV_MsgFileOp*>(fileops[0]);
    EXPECT_EQ(op->fileop, KV_FILEOP_OPEN);
    // The local item itself, named without the root's separator.
    const std::string p1 = op->path1.data();
    const std::string tail = "work/src/a.txt";
    // `std::min` keeps `substr` in range when the path is shorter than the tail. A 5-character
    // path is then compared whole and fails, instead of throwing.
    EXPECT_EQ(p1.substr(p1.size() - std::min(p1.size(), tail.size())), tail) << p1;
    // The fixture's systmp folder stays empty, so the item was not copied anywhere before it was
    // opened.
    EXPECT_TRUE(std::filesystem::is_empty(tmp / "systmp")) << "nothing copied";
}

TEST_F(Facade, SingleRequestsNeedALiveManager)
{
    const KV_FileManId id = local->id();
    // The same data source with instance 77, for which the test opened no manager.
    const KV_FileManId none(local_ds(), 77);
    ASSERT_TRUE(pool->mkdir(id, path(work + "/made")));
    EXPECT_TRUE(pump_until([&] { return KV_File::exists((work + "/made").c_str()); }));
    ASSERT_TRUE(pool->rename(id, path(work + "/made"), path(work + "/named"), false));
    EXPECT_TRUE(pump_until([&] { return KV_File::exists((work + "/named").c_str()); }));
    // Only the return values are checked for scan, chmod and can_mkdir; no result on disk is
    // awaited.
    EXPECT_TRUE(pool->scan(id, path(work + "/src"), false, true));
    EXPECT_TRUE(pool->chmod(id, path(work + "/src/a.txt"), KV_String("644"), KV_String("644")));
    EXPECT_TRUE(pool->can_mkdir(id, path(work)));

    // With the id that has no manager, each request and check returns false.
    EXPECT_FALSE(pool->mkdir(none, path(work + "/x")));
    EXPECT_FALSE(pool->rename(none, path(work), path(work + "/y"), false));
    EXPECT_FALSE(pool->scan(none, path(work), false, false));
    EXPECT_FALSE(pool->pwd(none));
    EXPECT_FALSE(pool->tavo_man(none, 1, KV_MANAGE_CMD_DISCONNECT, KV_String()));
    EXPECT_FALSE(pool->can_mkdir(none, path(work)));
    EXPECT_FALSE(pool->can_rename(none, path(work)));
    EXPECT_FALSE(pool->remove(none, path(work), names({"a"}), KV_FileReqTransParamsRm()));
    EXPECT_FALSE(pool->copy(none, id, path(work), path(work), names({"a"}), Names(),
                            KV_FileReqTransParamsCp()));
}

TEST_F(Facade, PwdOnceTheFolderIsKnownQueuesNothing)
{
    // Marks the folder as known, so `pwd` has nothing left to ask.
    local->set_pwd_done(true);
    const uint32_t before = local->nbusy();
    EXPECT_TRUE(pool->pwd(local->id()));
    // The manager's busy count is unchanged: `pwd` returned true without queueing anything.
    EXPECT_EQ(local->nbusy(), before);
}

TEST_F(Facade, CanMoveTable)
{
    // A second local manager, so a move can name a different manager of the same data source.
    KV_FileMan* other = pool->reg(KV_FileManId(local_ds(), 0));
    ASSERT_NE(other, nullptr);
    // An FTP data source, used only as another data source in the last row; its address points at
    // port 1.
    KV_DsTreeNode* ftp = add_ftp("Srv", "127.0.0.1:1");
    ASSERT_NE(ftp, nullptr);
    KV_FileMan* remote = pool->reg(KV_FileManId(ftp->id(), 0));
    ASSERT_NE(remote, nullptr);
    const std::string w = work;
    struct Row
    {
        const char* what;
        KV_FileManId dst;
        std::string from, to;
        std::vector<const char*> items;
        bool ok;
    } rows[] = {
        {"another folder", other->id(), w + "/src", w + "/dst", {"a.txt"}, true},
        {"the same folder", other->id(), w + "/src", w + "/src", {"a.txt"}, false},
        {"a folder into itself", other->id(), w, w + "/src/sub", {"src"}, false},
        {"onto its own folder", other->id(), w + "/src", w, {"src"}, false},
        {"to another data source", remote->id(), w + "/src", w + "/dst", {"a.txt"}, false},
    };
    for (const Row& r : rows) {
        Names n;
        for (const char* i : r.items)
            n.add(i);
        // Each row's item names are collected into a fresh list before the check.
        EXPECT_EQ(pool->can_move(local->id(), r.dst, path(r.from), path(r.to), n, false), r.ok)
            << r.what;
    }
}

TEST_F(Facade, CanCopyToAPlainHttpFolderNeedsTheServerToMakeFolders)
{
    // One pass with an HTTP server that makes folders and one without. Each pass's node has its
    // own name and address.
    for (bool auto_mkdir : {true, false}) {
        KV_DsTreeNodeHttp n;
        n.set_name(auto_mkdir ? "Web auto" : "Web plain");
        n.params_http().set_dst_addr(auto_mkdir ? "127.0.0.1:1" : "127.0.0.2:1");
        n.set_inh_params(false);
        n.params_http().opts_http().set_auto_mkdir(auto_mkdir);
        // A folder that holds a listed document is a plain-HTTP one.
        ASSERT_TRUE(n.params_http().set_docs("/pub/index.html"));
        KV_DsTreeNode* node = add_ds(n);
        ASSERT_NE(node, nullptr);
        KV_FileMan* web = pool->reg(KV_FileManId(node->id(), 0));
        ASSERT_NE(web, nullptr);
        // Registering the node gives a manager of the HTTP type.
        EXPECT_EQ(web->type(), KV_FILE_MAN_TYPE_HTTP);
        KV_PathDef to;
        // The destination /pub/ is built with the HTTP manager's own path rules and prefix, as
        // `path()` does for the local one.
        ASSERT_TRUE(web->man_path().split_path(KV_String("/pub/"), to, true));
        ASSERT_TRUE(to.prepend(web->man_path().dir_pre()));
        // The local source without an instance is checked by the pool's own
        // manager, which is never started.
        const KV_FileManId src(local_ds(), 0);
        // Copying the folder "sub" is allowed only when the server makes folders. The single file
        // "a.txt" may be copied in both passes.
        EXPECT_EQ(pool->can_copy(src, web->id(), path(work + "/src"), to, names({"sub"}), true),
                  auto_mkdir)
            << auto_mkdir;
        EXPECT_TRUE(
            pool->can_copy(src, web->id(), path(work + "/src"), to, names({"a.txt"}), false));
    }
    // A source instance (55) with no manager makes can_copy false.
    EXPECT_FALSE(pool->can_copy(KV_FileManId(local_ds(), 55), local->id(), path(work),
                                path(work + "/dst"), names({"a"}), false));
}

// Another local user who owns the folder the user browses swaps it, after
// the listing, for a link to the user's own folder, or puts another folder
// in its place. What the user then asks of the entries shown is done in
// the folder listed or not at all: the request ends Error with the reason,
// and whatever is at the folder's path now stays as it was. Without a swap
// the same requests do their work.
class FacadeHeld : public Facade
{
protected:
    // `Op` lists the requests `queue_sub` can make. `Swap` says what stands at the listed folder's
    // path when the request runs: the folder itself, a link to the user's folder, or the user's
    // folder renamed into its place.
    enum class Op : uint8_t { remove, rename, move, copy };
    enum class Swap : uint8_t { none, link, other };

    static void SetUpTestSuite()
    {
        // A single temporary folder shared by the whole suite, which holds the trash the
        // trash-delete cases count.
        suite = std::make_unique<kvtest::TempDir>("kv_held");
        ASSERT_TRUE(suite->ok());
        // Deletes to the trash land in a trash of the tests' own. Set before
        // any engine thread runs.
        ASSERT_EQ(::setenv("XDG_DATA_HOME", (*suite / "xdg").c_str(), 1), 0);
    }
    // Removing the suite's folder also removes the trash the tests used.
    static void TearDownTestSuite() { suite.reset(); }
    static inline std::unique_ptr<kvtest::TempDir> suite;

    // The local disk deletes to the trash, or for good.
    void set_recycle(bool recycle)
    {
        // The manager's parameters are changed on a clone and applied with `set_params`. The clone
        // is released with `destr_clone` once the call returns. A failed ASSERT returns from this
        // function before anything is applied.
        KV_FileManParams* p = local->clone_params();
        ASSERT_NE(p, nullptr);
        static_cast<KV_FileManParamsStd*>(p)->opts_std().set_recycle(recycle);
        EXPECT_TRUE(local->set_params(p, nullptr));
        KV_FileManParams::destr_clone(p);
    }

    // Pumps the root's informer and the local disk's, noting the transfer
    // requests' notices and the error texts.
    void pump_reqs()
    {
        // Notices other than ENDED update the request's status and last error, so each map entry
        // keeps the latest state seen. Every message is handed to the pool's processing before it
        // is destroyed.
        while (KV_Msg* m = pool->informer().pop()) {
            if (m->type() == KV_MSG_REQ) {
                const auto* n = static_cast<const KV_MsgReqNtf*>(m);
                if (n->ntf != KV_REQ_NTF_ENDED) {
                    status[n->req_id] = n->info.status();
                    last_err[n->req_id] = n->info.last_err().data();
                }
            } else if (m->type() == KV_MSG_ERR) {
                errors.emplace_back(static_cast<KV_MsgErrNtf*>(m)->text.data());
            }
            pool->process_ntf(m);
            KV_Informer::destroy(m);
        }
        // The local disk's own notices: its tree's listings, and the
        // errors of its single requests.
        while (KV_Msg* m = local->informer().pop()) {
            if (m->type() == KV_MSG_ERR)
                errors.emplace_back(static_cast<KV_MsgErrNtf*>(m)->text.data());
            local->process_ntf(m);
            KV_Informer::destroy(m);
        }
    }
    // Checks `done` after each pump, every 2 ms, for at most 60 seconds. It returns false only on
    // timeout, and a condition already true returns after one pump.
    bool pump_reqs_until(const std::function<bool()>& done)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        for (;;) {
            pump_reqs();
            if (done())
                return true;
            if (std::chrono::steady_clock::now() > end)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    // The local tree's node of `folder` once it has been listed (with its
    // entry `child`).
    bool listed(const std::string& folder, const char* child = "sub")
    {
        // The manager's current folder must be known and its tree must have a root before the
        // folder can be scanned into that tree.
        if (!pool->pwd(local->id()))
            return false;
        if (!pump_reqs_until([&] { return static_cast<KV_FileManStd*>(local)->tree().root(); }))
            return false;
        if (!pool->scan(local->id(), path(folder), false, true))
            return false;
        const KV_PathDef p = path(folder);
        // Walks the tree one path entry at a time from the top. For example, work/case0/shared is
        // found entry by entry down to "shared". Waits until that node has a known listing and
        // holds `child`.
        return pump_reqs_until([&] {
            const KV_FileTree& tree = static_cast<KV_FileManStd*>(local)->tree();
            KV_FileTreeNode* node = tree.find(nullptr, p.at(0));
            for (uint32_t i = 1; node != nullptr && i < p.entries(); ++i)
                node = tree.find(node, p.at(i));
            return node != nullptr && node->listed_ident().known() &&
                   tree.find(node, KV_String(child)) != nullptr;
        });
    }

    // Queues `op` of the entry "sub" of `folder`, forced, a move or copy
    // into `dst` (a move by copying and deleting when `by_copy`), once what
    // the last request noted is cleared.
    bool queue_sub(Op op, const std::string& folder, const std::string& dst, bool by_copy = false)
    {
        // Cleared before queueing, so later checks such as `status.size() == 1` refer to this
        // request only.
        status.clear();
        last_err.clear();
        errors.clear();
        const KV_FileManId id = local->id();
        switch (op) {
        case Op::remove: {
            KV_FileReqTransParamsRm p;
            p.set_forced_exec(KV_FEXEC_FORCED);
            // A forced delete of folder/sub.
            return pool->remove(id, path(folder), names({"sub"}), p);
        }
        case Op::rename:
            // A single rename of folder/sub to folder/sub2; it leaves no status entry and shows
            // only on disk or as an error.
            return pool->rename(id, path(folder + "/sub"), path(folder + "/sub2"), false);
        case Op::move:
        case Op::copy: {
            KV_FileReqTransParamsCp p;
            p.set_forced_exec(KV_FEXEC_FORCED);
            // With `by_copy` the copy deletes its source, so a copy becomes a move made by
            // copying.
            p.set_del_src(by_copy);
            const bool move = op == Op::move;
            return pool->copy(id, id, path(folder), path(dst), names({"sub"}), p, move, false,
                              move);
        }
        }
        // Reached only with a value outside the enum.
        return false;
    }

    // Latest status for each request id seen by `pump_reqs`; `last_err` holds the matching error
    // text.
    std::map<uint32_t, KV_REQ_STAT> status;
    std::map<uint32_t, std::string> last_err;
};

TEST_F(FacadeHeld, ARequestMadeFromAListingWorksInTheFolderListedOrNotAtAll)
{
    struct Case
    {
        const char* what;
        Op op;
        Swap swap;
    };
    const Case cases[] = {
        {"delete, a link swapped in", Op::remove, Swap::link},
        {"delete, another folder put in its place", Op::remove, Swap::other},
        {"delete, no swap", Op::remove, Swap::none},
        {"rename, a link swapped in", Op::rename, Swap::link},
        {"rename, another folder put in its place", Op::rename, Swap::other},
        {"rename, no swap", Op::rename, Swap::none},
        {"move, a link swapped in", Op::move, Swap::link},
        {"move, another folder put in its place", Op::move, Swap::other},
        {"move, no swap", Op::move, Swap::none},
        {"copy, a link swapped in", Op::copy, Swap::link},
        {"copy, another folder put in its place", Op::copy, Swap::other},
        {"copy, no swap", Op::copy, Swap::none},
    };
    const KV_FileManId id = local->id();
    int n = 0;
    // Each case works in its own folder case<n>, so no case sees what an earlier one left.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string base = work + "/case" + std::to_string(n++);
        const std::string theirs = base + "/shared";
        const std::string mine = base + "/mine";
        const std::string dst = base + "/dst";
        ASSERT_TRUE(KV_File::mkdir(base.c_str()));
        for (const std::string& d : {theirs, theirs + "/sub", mine, mine + "/sub", dst})
            ASSERT_TRUE(KV_File::mkdir(d.c_str()));
        // Both folders hold sub/f, with different text, so the checks can tell which folder a
        // request touched.
        ASSERT_TRUE(kvtest::write_file(theirs + "/sub/f", "theirs"));
        ASSERT_TRUE(kvtest::write_file(mine + "/sub/f", "mine"));
        // The folder is listed before any swap, so the listing belongs to the original folder.
        ASSERT_TRUE(listed(theirs));

        // What stands at the folder's path when the request runs.
        std::string now = theirs;
        if (c.swap != Swap::none) {
            // The listed folder is moved aside rather than deleted, so the checks can confirm it
            // was not touched.
            std::filesystem::rename(theirs, theirs + ".moved");
            if (c.swap == Swap::link) {
                std::filesystem::create_directory_symlink(mine, theirs);
                // With a link, the folder now reached at the path is `mine`. With `Swap::other`,
                // `mine` is renamed onto the path and `now` stays `theirs`.
                now = mine;
            } else {
                std::filesystem::rename(mine, theirs);
            }
        }
        ASSERT_TRUE(queue_sub(c.op, theirs, dst));
        // The exact text expected whenever the folder at the path is no longer the one listed.
        const std::string moved =
            "The folder " + theirs + " is no longer the one listed; list it again.";
        if (c.op == Op::rename) {
            // A single rename is no transfer: its end shows in the folder,
            // or as the error it raises.
            if (c.swap == Swap::none) {
                EXPECT_TRUE(pump_reqs_until(
                    [&] { return kvtest::read_file(theirs + "/sub2/f") == "theirs"; }));
            } else {
                ASSERT_TRUE(pump_reqs_until([&] { return !errors.empty(); }));
                EXPECT_EQ(errors[0], moved);
            }
        } else {
            // A transfer is done once its one recorded request has a processed status.
            ASSERT_TRUE(pump_reqs_until([&] {
                return status.size() == 1 && KV_FileReq::processed(status.begin()->second);
            }));
            if (c.swap == Swap::none) {
                EXPECT_EQ(status.begin()->second, KV_REQ_STAT_COMPLETED)
                    << last_err.begin()->second;
            } else {
                EXPECT_EQ(status.begin()->second, KV_REQ_STAT_ERROR);
                EXPECT_EQ(last_err.begin()->second, moved);
            }
        }

        if (c.swap == Swap::none) {
            // Without a swap, delete, rename and move take sub from the folder; only copy leaves
            // it there.
            const bool gone = c.op == Op::remove || c.op == Op::rename || c.op == Op::move;
            EXPECT_EQ(std::filesystem::exists(theirs + "/sub"), !gone);
            if (c.op == Op::move || c.op == Op::copy) {
                EXPECT_EQ(kvtest::read_file(dst + "/sub/f"), "theirs");
            }
        } else {
            // The folder now at the path is untouched, and nothing of it
            // went anywhere.
            EXPECT_EQ(kvtest::read_file(now + "/sub/f"), "mine");
            // Neither the rename's new name nor a copy in dst may exist for the swapped-in folder.
            EXPECT_FALSE(std::filesystem::exists(now + "/sub2"));
            EXPECT_FALSE(std::filesystem::exists(dst + "/sub"));
            // The original folder, moved aside, still holds its own file.
            EXPECT_EQ(kvtest::read_file(theirs + ".moved/sub/f"), "theirs");
        }
    }
}

// The user's own folder browsed through the user's own link (~/lnk ->
// ~/own): every request made from that listing does its work there, as in
// any folder listed. Named with a slash after the link, too; a folder below
// the link was never in doubt.
TEST_F(FacadeHeld, AFolderBrowsedThroughALinkTakesEveryRequest)
{
    // `rename_req` is the rename request that moves entries into another folder; `rename` is the
    // single rename of one entry's name.
    enum class Do : uint8_t { trash, remove, rename_req, rename, move, move_by_copy, copy };
    const struct
    {
        const char* what;
        Do op;
    } ops[] = {
        {"delete to the trash", Do::trash},
        {"delete for good", Do::remove},
        {"rename into another folder", Do::rename_req},
        {"rename of the name", Do::rename},
        {"move", Do::move},
        {"move by copying", Do::move_by_copy},
        {"copy", Do::copy},
    };
    const struct
    {
        const char* named; // the folder listed, below the case's folder
        const char* real;  // the same folder, by its own name
    } folders[] = {{"lnk", "own"}, {"lnk/", "own"}, {"lnk/inner", "own/inner"}};
    const KV_FileManId id = local->id();
    // The trash's files folder, inside the suite's data folder set in `SetUpTestSuite`.
    const std::string trash = *suite / "xdg/Trash/files";
    auto in_trash = [&trash] {
        std::error_code ec;
        // Built with an error code, a trash that does not exist yet counts as 0 entries instead of
        // throwing.
        return static_cast<size_t>(std::distance(std::filesystem::directory_iterator(trash, ec),
                                                 std::filesystem::directory_iterator()));
    };
    int n = 0;
    for (const auto& f : folders) {
        for (const auto& o : ops) {
            SCOPED_TRACE(std::string(o.what) + " in " + f.named);
            const std::string base = work + "/link" + std::to_string(n++);
            const std::string folder = base + "/" + f.named;
            const std::string real = base + "/" + f.real;
            const std::string dst = base + "/dst";
            // Creating real/sub also creates own (and own/inner for the third form). The link is
            // made after own exists.
            std::filesystem::create_directories(real + "/sub");
            std::filesystem::create_directories(dst);
            std::filesystem::create_directory_symlink(base + "/own", base + "/lnk");
            ASSERT_TRUE(kvtest::write_file(real + "/sub/f", "own"));
            ASSERT_TRUE(listed(folder));
            // Applied before the trash is counted, so only this case's delete can change the
            // count.
            set_recycle(o.op == Do::trash);
            const size_t trashed = in_trash();
            status.clear();
            last_err.clear();
            errors.clear();
            bool queued = false;
            switch (o.op) {
            case Do::trash:
            case Do::remove: {
                KV_FileReqTransParamsRm p;
                p.set_forced_exec(KV_FEXEC_FORCED);
                queued = pool->remove(id, path(folder), names({"sub"}), p);
                break;
            }
            case Do::rename_req:
                queued = pool->rename(id, path(folder), path(dst), names({"sub"}),
                                      KV_FileReqTransParamsRen());
                break;
            case Do::rename: {
                // The entry's path, as the list puts it together.
                std::string at = folder;
                // A trailing slash is dropped so "lnk/" gives lnk/sub rather than lnk//sub.
                if (at.back() == '/')
                    at.pop_back();
                queued = pool->rename(id, path(at + "/sub"), path(at + "/sub2"), false);
                break;
            }
            case Do::move:
            case Do::move_by_copy:
            case Do::copy: {
                KV_FileReqTransParamsCp p;
                p.set_forced_exec(KV_FEXEC_FORCED);
                p.set_del_src(o.op == Do::move_by_copy);
                const bool move = o.op == Do::move;
                queued = pool->copy(id, id, path(folder), path(dst), names({"sub"}), p, move, false,
                                    move);
                break;
            }
            }
            ASSERT_TRUE(queued);
            if (o.op == Do::rename) {
                // An error also ends the wait; the next check then requires the rename to have
                // happened anyway.
                EXPECT_TRUE(pump_reqs_until([&] {
                    return !errors.empty() || kvtest::read_file(real + "/sub2/f") == "own";
                }));
                EXPECT_EQ(kvtest::read_file(real + "/sub2/f"), "own");
            } else {
                ASSERT_TRUE(pump_reqs_until([&] {
                    return status.size() == 1 && KV_FileReq::processed(status.begin()->second);
                }));
                EXPECT_EQ(status.begin()->second, KV_REQ_STAT_COMPLETED)
                    << last_err.begin()->second;
            }
            EXPECT_TRUE(errors.empty()) << errors.front();
            // Only a copy keeps sub in the real folder. Trash and delete remove it, the single
            // rename turns it into sub2, and the rename request and both moves take it to dst.
            const bool stays = o.op == Do::copy;
            EXPECT_EQ(std::filesystem::exists(real + "/sub"), stays);
            if (o.op == Do::trash) {
                EXPECT_EQ(in_trash(), trashed + 1);
            }
            // The rename request, both moves and the copy put sub into dst.
            if (o.op != Do::trash && o.op != Do::remove && o.op != Do::rename) {
                EXPECT_EQ(kvtest::read_file(dst + "/sub/f"), "own");
            }
            // The link stays a link to the folder it named.
            EXPECT_TRUE(std::filesystem::is_symlink(base + "/lnk"));
        }
    }
}

// The folder listed trades places with a link to the user's own folder, or
// with that folder itself, over and over while the request runs: whatever
// the request does, it does in the folder listed; the other is never read,
// moved or deleted, and a request that could not finish says why.
TEST_F(FacadeHeld, AFolderSwappedToAndFroWhileTheRequestRunsNeverLeadsItElsewhere)
{
    const struct
    {
        const char* what;
        Op op;
        bool by_copy; // a move that copies, then deletes
    } ops[] = {
        {"delete", Op::remove, false}, {"rename", Op::rename, false},
        {"move", Op::move, false},     {"move by copying", Op::copy, true},
        {"copy", Op::copy, false},
    };
    const KV_FileManId id = local->id();
    int n = 0;
    for (const bool link : {true, false}) {
        for (const auto& o : ops) {
            SCOPED_TRACE(std::string(o.what) + (link ? ", a link" : ", another folder"));
            const std::string base = work + "/loop" + std::to_string(n++);
            const std::string theirs = base + "/shared";
            const std::string mine = base + "/mine";
            const std::string other = base + "/other";
            const std::string dst = base + "/dst";
            // Each folder gets three files, so a request that switches folders partway shows up in
            // some files but not others.
            for (const std::string& d : {theirs + "/sub", mine + "/sub", dst})
                std::filesystem::create_directories(d);
            for (const char* f : {"f", "g", "h"}) {
                ASSERT_TRUE(kvtest::write_file(theirs + "/sub/" + f, "theirs"));
                ASSERT_TRUE(kvtest::write_file(mine + "/sub/" + f, "mine"));
            }
            // What trades places with the folder listed.
            if (link)
                std::filesystem::create_directory_symlink(mine, other);
            else
                std::filesystem::rename(mine, other);
            // Where the user's own files really live: the link's target, or the renamed folder.
            const std::string mine_now = link ? mine : other;
            ASSERT_TRUE(listed(theirs));

            std::atomic<bool> stop{false};
            std::atomic<unsigned> swaps{0};
            // Exchanges `theirs` and `other` in one atomic step about every 50 microseconds,
            // counting each exchange that succeeds, until told to stop.
            std::thread swapper([&] {
                while (!stop.load()) {
                    if (::renameat2(AT_FDCWD, theirs.c_str(), AT_FDCWD, other.c_str(),
                                    RENAME_EXCHANGE) == 0)
                        ++swaps;
                    std::this_thread::sleep_for(std::chrono::microseconds(50));
                }
            });
            // The request comes in the midst of the swaps.
            while (swaps.load() < 3)
                std::this_thread::sleep_for(std::chrono::microseconds(50));
            const bool queued = queue_sub(o.op, theirs, dst, o.by_copy);
            bool ended = false;
            // A rename ends with an error or with sub2 at either path, since the swapper may have
            // exchanged the two.
            if (queued && o.op == Op::rename) {
                ended = pump_reqs_until([&] {
                    return !errors.empty() || std::filesystem::exists(theirs + "/sub2") ||
                           std::filesystem::exists(other + "/sub2");
                });
            } else if (queued) {
                ended = pump_reqs_until([&] {
                    return status.size() == 1 && KV_FileReq::processed(status.begin()->second);
                });
            }
            // The thread is stopped and joined before any ASSERT, so a failed ASSERT never leaves
            // a joinable thread to be destroyed.
            stop = true;
            swapper.join();
            // Each in its own place again.
            if (swaps.load() % 2 != 0) {
                ASSERT_EQ(
                    ::renameat2(AT_FDCWD, theirs.c_str(), AT_FDCWD, other.c_str(), RENAME_EXCHANGE),
                    0);
            }
            // Checked only after the paths are restored, so a failure leaves the folders in place.
            ASSERT_TRUE(queued);
            ASSERT_TRUE(ended);

            const std::string moved =
                "The folder " + theirs + " is no longer the one listed; list it again.";
            if (o.op == Op::rename) {
                // A rename may succeed in the listed folder or fail with the expected text; any
                // error raised must be that text.
                if (!errors.empty()) {
                    EXPECT_EQ(errors[0], moved);
                }
            } else if (status.begin()->second != KV_REQ_STAT_COMPLETED) {
                EXPECT_EQ(status.begin()->second, KV_REQ_STAT_ERROR);
                EXPECT_EQ(last_err.begin()->second, moved);
            }
            // The user's own folder is as it was, and nothing of it went
            // anywhere.
            EXPECT_TRUE(std::filesystem::is_directory(mine_now + "/sub"));
            EXPECT_FALSE(std::filesystem::exists(mine_now + "/sub2"));
            for (const char* f : {"f", "g", "h"}) {
                EXPECT_EQ(kvtest::read_file(mine_now + "/sub/" + f), "mine") << f;
                const std::string copied = dst + "/sub/" + f;
                // A file that reached dst must come from the listed folder, never from the user's.
                if (std::filesystem::exists(copied)) {
                    EXPECT_EQ(kvtest::read_file(copied), "theirs") << f;
                }
            }
            if (link) {
                // A link case must still leave `other` as a link after the exchanges.
                EXPECT_TRUE(std::filesystem::is_symlink(other));
            }
        }
    }
}

// What a local copy makes of a file or folder that only its owner, or its
// group, may read: the source's permission bits less the umask, as cp
// leaves them, never the wider modes of a new file. A move that copies (as
// one to another file system does) makes the same.
using CopyModes = FacadeHeld;

// The permission bits, in octal, of what stands at `path` (a link itself).
std::string octal(unsigned mode)
{
    char text[16];
    // At least three octal digits after a leading 0. For example, 0600 gives "0600" and 04755
    // gives "04755".
    std::snprintf(text, sizeof text, "0%03o", mode);
    return text;
}
std::string mode_of(const std::string& path)
{
    struct stat st;
    // `lstat` reports a link's own bits instead of its target's. The mask keeps the setuid, setgid
    // and sticky bits, and a missing path gives "nothing".
    return ::lstat(path.c_str(), &st) == 0 ? octal(st.st_mode & 07777u) : "nothing";
}

TEST_F(CopyModes, ACopyNeverWidensWhatItsSourceAllows)
{
    const struct
    {
        const char* name;
        unsigned mode;
        bool dir;
    } items[] = {
        {"secret", 0600, false},
        {"team", 0640, false},
        {"tool", 0755, false},
        {"private", 0700, true},
    };
    const KV_FileManId id = local->id();
    int n = 0;
    // Both umasks are run, each with a plain copy and with a copy that deletes its source.
    for (const mode_t mask : {mode_t(022), mode_t(077)}) {
        for (const bool move : {false, true}) {
            SCOPED_TRACE(std::string(move ? "move" : "copy") + " under umask 0" +
                         (mask == 022 ? "22" : "77"));
            const std::string base = work + "/modes" + std::to_string(n++);
            const std::string src = base + "/src";
            const std::string dst = base + "/dst";
            std::filesystem::create_directories(src);
            std::filesystem::create_directories(dst);
            Names all;
            for (const auto& it : items) {
                const std::string at = src + "/" + it.name;
                if (it.dir) {
                    std::filesystem::create_directory(at);
                    ASSERT_TRUE(kvtest::write_file(at + "/inside", "inside"));
                    ASSERT_EQ(::chmod((at + "/inside").c_str(), 0644), 0);
                } else {
                    ASSERT_TRUE(kvtest::write_file(at, it.name));
                }
                // The mode is set after the content is written, so 0600 and 0700 hold whatever the
                // umask did at creation.
                ASSERT_EQ(::chmod(at.c_str(), it.mode), 0);
                all.add(it.name);
            }
            // Waits until "secret" shows in the listing of src.
            ASSERT_TRUE(listed(src, "secret"));
            status.clear();
            last_err.clear();
            {
                // Set while no engine thread makes a file, as the
                // program's start reads it.
                const mode_t old = ::umask(mask);
                kv_read_umask();
                KV_FileReqTransParamsCp p;
                p.set_forced_exec(KV_FEXEC_FORCED);
                p.set_del_src(move);
                const bool queued =
                    pool->copy(id, id, path(src), path(dst), all, p, false, false, false);
                const bool ended =
                    queued && pump_reqs_until([&] {
                        return status.size() == 1 && KV_FileReq::processed(status.begin()->second);
                    });
                ::umask(old);
                kv_read_umask();
                ASSERT_TRUE(ended);
            }
            EXPECT_EQ(status.begin()->second, KV_REQ_STAT_COMPLETED) << last_err.begin()->second;
            for (const auto& it : items) {
                SCOPED_TRACE(it.name);
                const std::string at = dst + "/" + it.name;
                // The source mode less the umask. For example, team (0640) under 077 gives 0600,
                // and tool (0755) under 022 stays 0755.
                EXPECT_EQ(mode_of(at), octal(it.mode & ~mask & 0777u));
                if (it.dir) {
                    // The file inside the folder was 0644, so under 077 it must be 0600.
                    EXPECT_EQ(mode_of(at + "/inside"), octal(0644u & ~mask));
                }
                // The source remains only after a plain copy.
                EXPECT_EQ(std::filesystem::exists(src + "/" + it.name), !move);
            }
        }
    }
}

} // namespace
