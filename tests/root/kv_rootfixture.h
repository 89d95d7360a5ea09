// The engine root on a temporary settings folder, its data-source file loaded
// from a given text, with the messages of its informer handed back to it.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "datasources/kv_dstree.h"
#include "datasources/kv_dstreenode.h"
#include "datasources/kv_dstreenodeds.h"
#include "foundation/kv_file.h"
#include "foundation/kv_informer.h"
#include "foundation/kv_msg.h"
#include "requests/kv_fileman.h"
#include "requests/kv_filereqinfo.h"
#include "root/kv_filemanpool.h"
#include "support/kv_testdir.h"

namespace roottest {

class RootTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(tmp.ok());
        for (const char* sub : {"settings", "tmp", "systmp", "work"})
            ASSERT_TRUE(KV_File::mkdir((tmp / sub).c_str()));
        ASSERT_TRUE(KV_File::set_path(KV_PATH_SETTINGS, (tmp / "settings").c_str()));
        ASSERT_TRUE(KV_File::set_path(KV_PATH_TMP, (tmp / "tmp").c_str()));
        ASSERT_TRUE(KV_File::set_path(KV_PATH_SYS_TMP, (tmp / "systmp").c_str()));
        work = tmp / "work";
        ASSERT_TRUE(kvtest::write_file(tmp / "settings/kivrel.ds", ds_text()));
        pool = std::make_unique<KV_FileManPool>();
        ASSERT_TRUE(pool->load_ds());
    }
    void TearDown() override
    {
        if (pool) {
            pump();
            expect_reasons();
            wait_term();
            pool.reset();
        }
    }

    // Whatever a server or the disk did, a transfer request that failed
    // says why: none has ended in Error without a text.
    void expect_reasons()
    {
        KVTL::KV_HMapPtrIterator<unsigned int, KV_FileReqInfo> it(
            pool->man_trans().man_info().map());
        for (it.first(); !it.end(); it.next()) {
            if (it.value()->status() == KV_REQ_STAT_ERROR && it.value()->last_err().empty() &&
                unreasoned.insert(it.key()).second)
                ADD_FAILURE() << "the request \"" << it.value()->descr().data()
                              << "\" ended in Error without a reason";
        }
    }

    // The data-source file the pool loads; empty gives the default tree.
    virtual std::string ds_text() const { return std::string(); }

    KV_DsTree& tree() { return pool->tree(); }
    // Loads the saved requests and starts the transfer manager, as the
    // program does once its data sources are in.
    bool start_requests() { return pool->load_req() && pool->man_trans().start(); }
    // The file manager of data source `ds`, registered and locked for the
    // test (the test unlocks it); null when the pool makes none for it.
    KV_FileMan* open_fm(const KV_DsId& ds)
    {
        KV_FileMan* m = pool->reg(KV_FileManId(ds, 0));
        if (m != nullptr)
            m->lock(false);
        return m;
    }
    KV_DsId local_ds() { return tree().find(KV_DS_NODE_STD, false)->id(); }

    // A data source of `node`'s kind in its protocol group.
    KV_DsTreeNode* add_ds(KV_DsTreeNode& node) { return pool->new_ds(&node, 0); }
    KV_DsTreeNode* add_ftp(const char* name, const char* addr, bool temporary = false)
    {
        KV_DsTreeNodeFtp n;
        n.set_name(name);
        n.params_ftp().set_dst_addr(addr);
        n.params_ftp().opts().set_temporary(temporary);
        return add_ds(n);
    }

    // Hands every queued message of the engine root's informer to the pool.
    void pump()
    {
        while (KV_Msg* m = pool->informer().pop()) {
            if (m->type() == KV_MSG_ERR)
                errors.emplace_back(static_cast<KV_MsgErrNtf*>(m)->text.data());
            else if (m->type() == KV_MSG_FILEOP)
                fileops.push_back(m);
            pool->process_ntf(m);
            if (m->type() == KV_MSG_FILEOP)
                continue;
            KV_Informer::destroy(m);
        }
    }
    // Pumps until `done` holds or 30 s have passed.
    bool pump_until(const std::function<bool()>& done)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        for (;;) {
            pump();
            if (done())
                return true;
            if (std::chrono::steady_clock::now() > end)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    bool wait_term()
    {
        return pump_until([this] { return pool->term(); });
    }

    // The error texts and the file-operation messages (owned) popped so far.
    std::vector<std::string> errors;
    std::vector<KV_Msg*> fileops;
    // The requests expect_reasons found without a reason (each told once).
    std::set<unsigned int> unreasoned;
    ~RootTest() override
    {
        for (KV_Msg* m : fileops)
            KV_Informer::destroy(m);
    }

    kvtest::TempDir tmp{"kv_root"};
    std::string work;
    std::unique_ptr<KV_FileManPool> pool;
};

// One remote data source of the loaded tree (named by server(), password
// "guest@") beside the local disk, both open for the test, with the
// requests started.
class ServerRootTest : public RootTest
{
protected:
    virtual const char* server() const = 0;

    // A data-source file with one FTP data source `name` at `dest`, logged
    // in anonymously; `group_sets` and `ds_sets` are more "SET" lines, each
    // ending in a line feed, of the top group and of the data source.
    static std::string ftp_tree(const std::string& name, const std::string& dest,
                                const std::string& group_sets = {}, const std::string& ds_sets = {})
    {
        return "### Node definition: Kivrel ###\n"
               "NODE: TYPE = GROUP|DS NAME = Kivrel\n" +
               group_sets +
               "\n"
               "### Node definition: Ftp ###\n"
               "NODE: TYPE = GROUP|FTP NAME = Kivrel|Ftp\n\n"
               "### Node definition: " +
               name + " ###\nNODE: TYPE = FTP NAME = Kivrel|Ftp|" + name + "\nSET DST_ADDR " +
               dest + "\nSET USER anonymous\n" + ds_sets + "\n";
    }

    void SetUp() override
    {
        RootTest::SetUp();
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(start_requests());
        KV_DsTreeNode* node = tree().find(KV_String(server()));
        ASSERT_NE(node, nullptr);
        tree().set_pass(node->id(), KV_String("guest@"));
        remote = open_fm(node->id());
        ASSERT_NE(remote, nullptr);
        local = open_fm(local_ds());
        ASSERT_NE(local, nullptr);
    }
    void TearDown() override
    {
        if (remote)
            remote->unlock(false);
        if (local)
            local->unlock(false);
        RootTest::TearDown();
    }

    KV_FileMan* remote = nullptr;
    KV_FileMan* local = nullptr;
};

} // namespace roottest
