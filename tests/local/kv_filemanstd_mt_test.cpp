// The local-disk file manager and its workers, end to end on real temporary
// folders: listings and their notices, folders made, renames that must never
// lose a destination, moves to another file system, the read-only
// attribute, deletes to the trash and for good, the current folder.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "datasources/kv_filereqtransparams.h"
#include "foundation/kv_filedata.h"
#include "foundation/kv_fileliststore.h"
#include "foundation/kv_filetreenode.h"
#include "foundation/kv_informer.h"
#include "foundation/kv_msg.h"
#include "foundation/trash.h"
#include "local/kv_filemanstd.h"
#include "requests/kv_filereqs.h"
#include "requests/kv_filereqtask.h"
#include "requests/kv_filereqtasks.h"
#include "support/kv_reqtest.h"
#include "support/kv_testdir.h"
#include "transfers/kv_filereqtaskstrans.h"
#include "transfers/kv_filereqtrans.h"
#include "transfers/kv_translogtrans.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Two minutes: the bound on every wait for a request's end in run, and on the polling loop of the
// cancelled move.
constexpr uint32_t LONG_WAIT_MS = 120000;

using kvtest::LogErr;
using TransParams = reqtest::TestParams;

// A transfer with its own test log, handed to the manager's create_dir_chck and dir_exists calls,
// which take a transfer rather than a queued request.
class TestTrans : public KV_FileReqTrans
{
public:
    TestTrans() : KV_FileReqTrans(log), log(TransParams()) {}
    ~TestTrans() override { set_term_status(); }
    // Compares unequal to every request, so no request is ever taken as a duplicate of it.
    bool operator==(const KV_FileReq&) const override { return false; }
    const char* get_descr(KV_String&, bool) const override { return "Transfer"; }
    KV_REQ_TYPE type() const override { return KV_REQ_TYPE_TRANS_CP; }
    // No worker of these tests dispatches it.
    bool run_on(KV_Tavo&) override { return false; }
    // Returns the mutable member, so even a const transfer hands out a writable log.
    KV_TransLogTrans& log_trans() const override { return log; }

    mutable reqtest::TestLog log;
};

// Parameters of some other kind of data source.
class OtherParams : public KV_FileManParams
{
public:
    // Equality looks only at the type, so any two of these compare equal whatever their options
    // hold.
    bool operator==(const KV_FileManParams& other) const override { return other.type() == type(); }
    const KV_FileManOpts& opts() const override { return opts_; }
    KV_FileManOpts& opts() override { return opts_; }
    KV_FileManParams* clone() const override { return new OtherParams(*this); }
    // Reports the SFTP type, which is not the local-disk type; the last test relies on this to see
    // init refuse them.
    KV_FILE_MAN_TYPE type() const override { return KV_FILE_MAN_TYPE_SFTP; }

private:
    KV_FileManOpts opts_;
};

using kvtest::read_file;
using kvtest::write_file;

// Names of the direct entries of `dir` only, not recursive; std::filesystem::directory_iterator
// throws if `dir` cannot be opened.
std::set<std::string> names_in(const std::string& dir)
{
    std::set<std::string> out;
    for (const auto& e : fs::directory_iterator(dir))
        out.insert(e.path().filename().string());
    return out;
}

// Permission bits plus the setuid, setgid and sticky bits (mask 07777); 0 when stat fails, so a
// missing file reads as mode 0.
mode_t mode_of(const std::string& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// The folders where a test may look at the folder-not-empty question.
std::mutex nempty_m;
std::vector<std::string> nempty_asked;
// Records each path it is asked about and always answers true, meaning "holds something"; the
// mutex guards the list against calls from threads other than the test's own.
bool nempty_hook(const KV_String& path)
{
    std::lock_guard<std::mutex> g(nempty_m);
    nempty_asked.emplace_back(path.data());
    return true;
}

// Each test gets a fresh case folder under one folder shared by the whole suite, and a fresh
// manager with ntavos set to 2 and recycling on. The suite folder also holds the XDG data home, so
// the trash shares a file system with every case folder.
class LocalDisk : public testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        // Made once, before any test, so that every case folder and the trash can live below it.
        suite = std::make_unique<kvtest::TempDir>("kvfmstd");
        ASSERT_TRUE(suite->ok());
        suite_dir = suite->path();
        // Deletes to the trash land in a trash of the tests' own.
        ASSERT_EQ(::setenv("XDG_DATA_HOME", (suite_dir + "/xdg").c_str(), 1), 0);
    }
    // Releases the suite's folder object after the last test of the suite.
    static void TearDownTestSuite() { suite.reset(); }

    void SetUp() override
    {
        ASSERT_TRUE(tmp.ok());
        // Both the data source and the manager carry the name "Local", which local() and root()
        // also put first in every path.
        id = KV_FileManId(KV_DsId(1, "Local", "", ""), 1);
        fm = std::make_unique<KV_FileManStd>(id);
        params.set_name("Local");
        params.opts_std().set_ntavos(2);
        params.opts_std().set_recycle(true);
        // init takes the parameters and must succeed before start; a failure ends the test here
        // rather than leaving a half-built manager.
        ASSERT_TRUE(fm->init(&params));
        ASSERT_TRUE(fm->start());
    }
    // Runs before the fixture's members are destroyed, so the manager is gone before the case
    // folder object is.
    void TearDown() override { fm.reset(); }

    // The engine's path of a local absolute path.
    KV_PathDef local(const std::string& abs) const
    {
        KV_PathDef p;
        // The third argument is true. Any split failure is reported and the test goes on with
        // whatever path came out.
        EXPECT_TRUE(params.opts().man_path().split_path(abs.c_str(), p, true));
        // The data source's name goes first, so an absolute path becomes "Local" followed by the
        // elements of that path.
        p.prepend("Local");
        return p;
    }
    KV_PathDef root() const
    {
        KV_PathDef p;
        p.append("Local");
        return p;
    }

    // Runs `r` and waits for its end; its final status.
    KV_REQ_STAT run(KV_FileReq* r)
    {
        KV_FileReqObs obs;
        // If the manager refuses the request, no observer ever fires, so ERROR is returned at once
        // instead of waiting.
        if (!fm->add_req(r, nullptr, &obs, KV_REQ_STAT_QUEUED))
            return KV_REQ_STAT_ERROR;
        // wait returns false once the request has ended; true means the two minutes ran out, and
        // the status read after it may then not be a final one.
        EXPECT_FALSE(obs.wait(LONG_WAIT_MS)) << "request did not end";
        return obs.status();
    }

    // Pops every queued message; the test owns them until it destroys them.
    std::vector<KV_Msg*> drain()
    {
        std::vector<KV_Msg*> out;
        // pop returns null once the informer's queue is empty; messages queued by earlier requests
        // are drained along with the rest.
        while (KV_Msg* m = fm->informer().pop())
            out.push_back(m);
        return out;
    }
    static void destroy(std::vector<KV_Msg*>& msgs)
    {
        for (KV_Msg* m : msgs)
            KV_Informer::destroy(m);
        msgs.clear();
    }
    // The tree messages about `path`, as text: "ntf:<kind>:<flag>" for the
    // notices, "scan:<names>" for the listings, "pwd", "exp:<kind>".
    static std::vector<std::string> tree_msgs(const std::vector<KV_Msg*>& msgs,
                                              const KV_PathDef& path)
    {
        std::vector<std::string> out;
        for (KV_Msg* m : msgs) {
            // Relies on every tree message type sorting at or after KV_MSG_TREE_SCAN; lower types
            // are not about the tree and are skipped.
            if (m->type() < KV_MSG_TREE_SCAN)
                continue;
            auto* t = static_cast<KV_MsgTree*>(m);
            // Only messages about exactly `path` count, so notices about other folders do not
            // disturb the expected sequences.
            if (!(t->path == path))
                continue;
            if (m->type() == KV_MSG_TREE_NTF) {
                auto* n = static_cast<KV_MsgTreeNtf*>(m);
                out.push_back("ntf:" + std::to_string(n->ntf) + ":" + (n->flag ? "1" : "0"));
            } else if (m->type() == KV_MSG_TREE_SCAN) {
                // The names are sorted by the set and each is followed by a comma. For example,
                // entries sub and a.txt give "scan:a.txt,sub,".
                std::set<std::string> names;
                for (KV_FileTreeNode* node : static_cast<KV_MsgTreeScan*>(m)->nodes)
                    names.insert(node->name().data());
                std::string s = "scan:";
                for (const auto& n : names)
                    s += n + ",";
                out.push_back(s);
            } else if (m->type() == KV_MSG_TREE_PWD) {
                out.push_back("pwd");
            } else {
                // Every tree type not matched above is read as the "exp" message, with its `exp`
                // field.
                out.push_back("exp:" + std::to_string(static_cast<KV_MsgTreeExp*>(m)->exp));
            }
        }
        return out;
    }

    // Shared by every test of the suite; set in SetUpTestSuite before any fixture object exists.
    static inline std::unique_ptr<kvtest::TempDir> suite;
    static inline std::string suite_dir;
    // Each test's folder, below the suite's: the trash is on its file system.
    kvtest::TempDir tmp{"case", suite_dir.c_str()};
    // Declared after `tmp`, so it is initialised from a folder that has already been made.
    const std::string dir = tmp.path();
    KV_FileManId id;
    KV_FileManParamsStd params;
    std::unique_ptr<KV_FileManStd> fm;
    // Collects the error text of each request run with it; tests clear it before a run whose
    // errors they check.
    LogErr eh;
};

// ---------------------------------------------------------------------------
// Listings

TEST_F(LocalDisk, ListingForTheTreeSendsItsNoticesAndOneScan)
{
    write_file(dir + "/a.txt", "a");
    write_file(dir + "/.hidden", "h");
    fs::create_directory(dir + "/sub");
    write_file(dir + "/sub/inner", "i");
    // Hooked in only around the listing and unhooked straight after the run, so no later test gets
    // the always-true answer.
    KV_FileData::set_impl_dir_nempty(nempty_hook);
    {
        std::lock_guard<std::mutex> g(nempty_m);
        nempty_asked.clear();
    }

    const KV_PathDef path = local(dir);
    EXPECT_EQ(run(new KV_FileReqScan(eh, path, nullptr, true, true)), KV_REQ_STAT_COMPLETED);
    KV_FileData::set_impl_dir_nempty(nullptr);

    std::vector<KV_Msg*> msgs = drain();
    // Hidden entries are listed, and "." and ".." are not, unlike a listing into a store.
    EXPECT_EQ(tree_msgs(msgs, path),
              (std::vector<std::string>{"ntf:1:1", "ntf:2:1", "scan:.hidden,a.txt,sub,", "ntf:3:1",
                                        "ntf:5:1"}));
    // Only the subfolder was asked whether it holds anything, by its path.
    {
        std::lock_guard<std::mutex> g(nempty_m);
        EXPECT_EQ(nempty_asked, std::vector<std::string>{dir + "/sub"});
    }
    // Only the subfolder reports not_empty, matching the single question the hook was asked; plain
    // files are never asked and report false.
    for (KV_Msg* m : msgs) {
        if (m->type() != KV_MSG_TREE_SCAN)
            continue;
        for (KV_FileTreeNode* node : static_cast<KV_MsgTreeScan*>(m)->nodes)
            EXPECT_EQ(node->fdc().not_empty(), node->name() == "sub") << node->name().data();
    }
    destroy(msgs);
}

// The thread that merges a listing is the user-interface thread: a large
// folder comes in slices, between which its event loop turns, each entry
// once; a full last slice sends no empty one after it.
TEST_F(LocalDisk, ListingOfALargeFolderComesInSlices)
{
    // For 4500 files with 2000 per slice, slices of 2000, 2000 and 500; for 4000 files, exactly
    // 2000 and 2000, and no third, empty slice.
    for (const int files : {4500, 4000}) {
        SCOPED_TRACE(files);
        const std::string folder = dir + "/many" + std::to_string(files);
        fs::create_directory(folder);
        for (int i = 0; i < files; ++i)
            write_file(folder + "/f" + std::to_string(i), "");
        const KV_PathDef path = local(folder);
        EXPECT_EQ(run(new KV_FileReqScan(eh, path, nullptr, true, false)), KV_REQ_STAT_COMPLETED);
        std::vector<KV_Msg*> msgs = drain();
        std::vector<uint32_t> sizes;
        std::set<std::string> names;
        for (KV_Msg* m : msgs) {
            if (m->type() != KV_MSG_TREE_SCAN)
                continue;
            sizes.push_back(static_cast<KV_MsgTreeScan*>(m)->nodes.size());
            for (KV_FileTreeNode* node : static_cast<KV_MsgTreeScan*>(m)->nodes)
                EXPECT_TRUE(names.insert(node->name().data()).second) << node->name().data();
        }
        EXPECT_EQ(sizes, files == 4500 ? (std::vector<uint32_t>{2000, 2000, 500})
                                       : (std::vector<uint32_t>{2000, 2000}));
        EXPECT_EQ(names.size(), static_cast<size_t>(files));
        destroy(msgs);
    }
}

TEST_F(LocalDisk, RootListsTheOneRootAsADrive)
{
    const KV_PathDef r = root();
    EXPECT_EQ(run(new KV_FileReqScan(eh, r, nullptr, false, false)), KV_REQ_STAT_COMPLETED);
    std::vector<KV_Msg*> msgs = drain();
    EXPECT_EQ(tree_msgs(msgs, r),
              (std::vector<std::string>{"ntf:1:1", "ntf:2:1", "scan:/,", "ntf:3:1"}));
    for (KV_Msg* m : msgs)
        if (m->type() == KV_MSG_TREE_SCAN) {
            EXPECT_TRUE(static_cast<KV_MsgTreeScan*>(m)->nodes.at(0)->is_dir());
        }
    destroy(msgs);

    // The same root listing into a store holds that single entry, with no "." or "..".
    KV_FileListStore store(true, nullptr);
    EXPECT_EQ(run(new KV_FileReqScan(eh, r, &store, false, false)), KV_REQ_STAT_COMPLETED);
    ASSERT_EQ(store.entries().size(), 1u);
    EXPECT_STREQ(store.entries().at(0)->name().data(), "/");
    EXPECT_TRUE(store.entries().at(0)->is_dir());
}

TEST_F(LocalDisk, ListingIntoAStoreSendsNothingAndKeepsWhatTheStoreWants)
{
    write_file(dir + "/a.txt", "a");
    write_file(dir + "/b.txt", "b");
    fs::create_directory(dir + "/sub");
    // A sparse file far beyond 32 bits lists with its whole size.
    const int64_t big = int64_t{5} << 30;
    write_file(dir + "/huge", "");
    fs::resize_file(dir + "/huge", static_cast<uintmax_t>(big));
    // Discards whatever the manager queued before these listings, so the final check sees only
    // what they sent.
    std::vector<KV_Msg*> before = drain();
    destroy(before);

    // A store with no wanted list keeps every entry, "." and ".." included.
    KV_FileListStore all(true, nullptr);
    EXPECT_EQ(run(new KV_FileReqScan(eh, local(dir), &all, false, false)), KV_REQ_STAT_COMPLETED);
    std::set<std::string> names;
    for (KV_FileTreeNode* n : all.entries()) {
        names.insert(n->name().data());
        if (n->name() == "huge") {
            EXPECT_EQ(n->fdc().size(false), big);
        }
    }
    EXPECT_EQ(names, (std::set<std::string>{".", "..", "a.txt", "b.txt", "huge", "sub"}));

    KVTL::KV_ListVal<KV_String> wanted;
    wanted.add("b.txt");
    wanted.add("sub");
    // With a wanted list of b.txt and sub, only those two of the six entries are kept.
    KV_FileListStore some(true, &wanted);
    EXPECT_EQ(run(new KV_FileReqScan(eh, local(dir), &some, false, false)), KV_REQ_STAT_COMPLETED);
    EXPECT_EQ(some.entries().size(), 2u);

    std::vector<KV_Msg*> msgs = drain();
    // Listings into a store send no tree messages about the folder at all.
    EXPECT_TRUE(tree_msgs(msgs, local(dir)).empty());
    destroy(msgs);
}

TEST_F(LocalDisk, FailedListingSendsNoScanAndTellsWhy)
{
    const KV_PathDef path = local(dir + "/missing");
    EXPECT_EQ(run(new KV_FileReqScan(eh, path, nullptr, false, false)), KV_REQ_STAT_ERROR);
    std::vector<KV_Msg*> msgs = drain();
    // The third notice carries flag 0 on failure, and no scan message comes before it.
    EXPECT_EQ(tree_msgs(msgs, path), (std::vector<std::string>{"ntf:1:1", "ntf:2:1", "ntf:3:0"}));
    for (KV_Msg* m : msgs)
        if (m->type() == KV_MSG_TREE_NTF && static_cast<KV_MsgTreeNtf*>(m)->ntf == 3) {
            // The notice's text is the system's message for ENOENT.
            EXPECT_STREQ(static_cast<KV_MsgTreeNtf*>(m)->text.data(), "No such file or directory");
        }
    destroy(msgs);
    EXPECT_NE(eh.all().find("No such file or directory"), std::string::npos);
}

// A folder that opens but whose entries cannot be read (EIO from a failing
// disk, EACCES from some pseudo folders) is no empty folder: the listing
// ends with the reason, whether the reading fails at once or part-way.
std::atomic<int> reads_left{0};
std::atomic<int> read_errno{0};
struct dirent* failing_read(DIR* d)
{
    // fetch_sub returns the count before the decrement: with 3, the first three calls read for
    // real and every later call fails, even once the count goes below zero.
    if (reads_left.fetch_sub(1) > 0)
        return ::readdir(d);
    // readdir signals both the end and an error by returning null; only errno tells them apart, so
    // the hook sets it before returning null.
    errno = read_errno.load();
    return nullptr;
}

TEST_F(LocalDisk, AFolderWhoseEntriesCannotBeReadFailsItsListing)
{
    for (int i = 0; i < 5; ++i)
        write_file(dir + "/f" + std::to_string(i), "x");
    struct Case
    {
        int reads; // entries read before the failure
        int err;
        const char* text;
    };
    const Case cases[] = {
        {0, EACCES, "Permission denied"},
        {3, EIO, "Input/output error"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // Reset for each case; read_errno keeps its value until the next case sets it.
        reads_left = c.reads;
        read_errno = c.err;
        KV_FileFind::set_read_hook(failing_read);
        eh.clear();
        const KV_PathDef path = local(dir);
        const KV_REQ_STAT tree = run(new KV_FileReqScan(eh, path, nullptr, false, false));
        // The first listing used up the count, so it is reset for the second listing to fail in
        // the same place.
        reads_left = c.reads;
        KV_FileListStore store(true, nullptr);
        const KV_REQ_STAT stored = run(new KV_FileReqScan(eh, path, &store, false, false));
        // Cleared before any check, so a failing expectation cannot leave later listings broken.
        KV_FileFind::set_read_hook(nullptr);

        EXPECT_EQ(tree, KV_REQ_STAT_ERROR);
        // A listing into a store is what a transfer reads, so a partial result must be an error,
        // not a shorter folder.
        EXPECT_EQ(stored, KV_REQ_STAT_ERROR) << "a transfer would take part of the folder";
        std::vector<KV_Msg*> msgs = drain();
        EXPECT_EQ(tree_msgs(msgs, path),
                  (std::vector<std::string>{"ntf:1:1", "ntf:2:1", "ntf:3:0"}));
        for (KV_Msg* m : msgs)
            if (m->type() == KV_MSG_TREE_NTF && static_cast<KV_MsgTreeNtf*>(m)->ntf == 3) {
                EXPECT_STREQ(static_cast<KV_MsgTreeNtf*>(m)->text.data(), c.text);
            }
        destroy(msgs);
        EXPECT_NE(eh.all().find(c.text), std::string::npos) << eh.all();
    }
}

TEST_F(LocalDisk, BrowseTreeFollowsTheWorkersMessages)
{
    write_file(dir + "/a.txt", "a");
    // Sets the manager's current folder to the case folder; pwd_done reports that this has been
    // done.
    EXPECT_EQ(run(new KV_FileReqPwd(eh, *fm, dir.c_str())), KV_REQ_STAT_COMPLETED);
    EXPECT_TRUE(fm->pwd_done());
    EXPECT_EQ(run(new KV_FileReqScan(eh, local(dir), nullptr, false, true)), KV_REQ_STAT_COMPLETED);
    std::vector<KV_Msg*> msgs = drain();
    // The current folder names the path; the file system is not touched.
    EXPECT_EQ(tree_msgs(msgs, local(dir)).front(), "pwd");
    for (KV_Msg* m : msgs)
        EXPECT_TRUE(fm->process_ntf(m));
    destroy(msgs);

    KV_PathDef file = local(dir + "/a.txt");
    ASSERT_NE(fm->tree().root(), nullptr);
    EXPECT_STREQ(fm->tree().root()->name().data(), "Local");
    // After processing, the file is found by its path elements below the root "Local", as a file,
    // not a folder.
    KV_FileTreeNode* node = fm->tree().find(file.list());
    ASSERT_NE(node, nullptr);
    EXPECT_FALSE(node->is_dir());
}

// ---------------------------------------------------------------------------
// Folders, renames and moves

TEST_F(LocalDisk, MakeFolderAndCreateDirChck)
{
    EXPECT_EQ(run(new KV_FileReqMkDir(eh, local(dir + "/new"))), KV_REQ_STAT_COMPLETED);
    EXPECT_TRUE(fs::is_directory(dir + "/new"));
    // Making the same folder twice fails with the EEXIST text.
    EXPECT_EQ(run(new KV_FileReqMkDir(eh, local(dir + "/new"))), KV_REQ_STAT_ERROR);
    EXPECT_NE(eh.all().find("File exists"), std::string::npos);

    // A transfer makes a deep folder level by level.
    TestTrans trans;
    // Cleared first, so executed() can only be true if create_dir_chck itself set it.
    trans.reset_executed();
    // The last three levels a/b/c do not exist yet; all of them are made under the existing "new".
    ASSERT_TRUE(fm->create_dir_chck(trans, local(dir + "/new/a/b/c"), local(dir)));
    EXPECT_TRUE(trans.executed());
    EXPECT_TRUE(fs::is_directory(dir + "/new/a/b/c"));

    bool exists = false;
    ASSERT_TRUE(fm->dir_exists(trans, local(dir + "/new/a/b"), exists));
    EXPECT_TRUE(exists);
    // A missing path, even with missing parents, is still a successful call; only the out value
    // says false.
    ASSERT_TRUE(fm->dir_exists(trans, local(dir + "/gone/a/b"), exists));
    EXPECT_FALSE(exists);
}

TEST_F(LocalDisk, RenameNeverLosesTheDestination)
{
    // One rename per case: the source and destination names, whether the source is a folder,
    // whether the destination may be replaced, the expected status, and the state of the folder
    // afterwards.
    struct Case
    {
        const char* what;
        std::function<void(const std::string&)> setup;
        const char* src;
        const char* dst;
        bool dir;
        bool dst_exists;
        KV_REQ_STAT status;
        std::function<void(const std::string&)> check;
    };
    const Case cases[] = {
        {"file to a new name", [](const std::string& d) { write_file(d + "/a", "A"); }, "a", "b",
         false, false, KV_REQ_STAT_COMPLETED,
         [](const std::string& d) {
             EXPECT_EQ(read_file(d + "/b"), "A");
             EXPECT_EQ(names_in(d), std::set<std::string>{"b"});
         }},
        {"file over a file, replacing",
         [](const std::string& d) {
             write_file(d + "/a", "A");
             write_file(d + "/b", "B");
         },
         "a", "b", false, true, KV_REQ_STAT_COMPLETED,
         [](const std::string& d) {
             EXPECT_EQ(read_file(d + "/b"), "A");
             EXPECT_EQ(names_in(d), std::set<std::string>{"b"});
         }},
        {"file over a file, not asked to replace",
         [](const std::string& d) {
             write_file(d + "/a", "A");
             write_file(d + "/b", "B");
         },
         "a", "b", false, false, KV_REQ_STAT_ERROR,
         [](const std::string& d) {
             EXPECT_EQ(read_file(d + "/a"), "A");
             EXPECT_EQ(read_file(d + "/b"), "B");
         }},
        {"missing source over a file, replacing",
         [](const std::string& d) { write_file(d + "/b", "B"); }, "a", "b", false, true,
         KV_REQ_STAT_ERROR,
         [](const std::string& d) {
             // A rename that fails for lack of a source must leave the destination it was allowed
             // to replace.
             EXPECT_EQ(read_file(d + "/b"), "B");
             EXPECT_EQ(names_in(d), std::set<std::string>{"b"});
         }},
        {"folder over a full folder, replacing",
         [](const std::string& d) {
             fs::create_directories(d + "/da");
             write_file(d + "/da/x", "X");
             fs::create_directories(d + "/db/deep");
             write_file(d + "/db/deep/y", "Y");
         },
         "da", "db", true, true, KV_REQ_STAT_COMPLETED,
         [](const std::string& d) {
             // The old destination's contents, down to db/deep/y, are gone; only the source's x
             // remains.
             EXPECT_EQ(read_file(d + "/db/x"), "X");
             EXPECT_EQ(names_in(d + "/db"), std::set<std::string>{"x"});
             EXPECT_EQ(names_in(d), std::set<std::string>{"db"});
         }},
        {"file over a full folder, replacing",
         [](const std::string& d) {
             write_file(d + "/a", "A");
             fs::create_directories(d + "/db");
             write_file(d + "/db/y", "Y");
         },
         "a", "db", false, true, KV_REQ_STAT_COMPLETED,
         [](const std::string& d) {
             EXPECT_EQ(read_file(d + "/db"), "A");
             EXPECT_EQ(names_in(d), std::set<std::string>{"db"});
         }},
        {"folder into itself, replacing",
         [](const std::string& d) {
             fs::create_directories(d + "/da/in");
             write_file(d + "/da/in/keep", "K");
         },
         "da", "da/in", true, true, KV_REQ_STAT_ERROR,
         [](const std::string& d) {
             // Moving a folder into its own subfolder fails and leaves both untouched.
             EXPECT_EQ(read_file(d + "/da/in/keep"), "K");
             EXPECT_EQ(names_in(d + "/da"), std::set<std::string>{"in"});
         }},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case works in its own subfolder, case0, case1 and so on, so setups and checks do
        // not see each other's files.
        const std::string d = dir + "/case" + std::to_string(n++);
        fs::create_directory(d);
        c.setup(d);
        eh.clear();
        EXPECT_EQ(run(new KV_FileReqRen(eh, local(d + "/" + c.src), local(d + "/" + c.dst), c.dir,
                                        c.dst_exists)),
                  c.status)
            << eh.all();
        if (c.status == KV_REQ_STAT_ERROR) {
            // Every failed rename must say why in the error log.
            EXPECT_FALSE(eh.all().empty());
        }
        c.check(d);
    }
}

class LocalDiskTwoFs : public LocalDisk
{
protected:
    void SetUp() override
    {
        // The base set-up runs first, so the manager exists even when the test is then skipped.
        LocalDisk::SetUp();
        struct stat a, b;
        // A test is skipped unless /dev/shm exists and lies on a different device (st_dev) from
        // the case folder.
        if (::stat(dir.c_str(), &a) != 0 || ::stat("/dev/shm", &b) != 0 || a.st_dev == b.st_dev)
            GTEST_SKIP() << "no second file system at /dev/shm";
        other_tmp = std::make_unique<kvtest::TempDir>("kvfmstd", "/dev/shm");
        ASSERT_TRUE(other_tmp->ok());
        other = other_tmp->path();
    }

    std::unique_ptr<kvtest::TempDir> other_tmp;
    std::string other;
};

TEST_F(LocalDiskTwoFs, MoveToAnotherFileSystemCopiesThenDeletes)
{
    write_file(dir + "/f", "content");
    ::chmod((dir + "/f").c_str(), 0640);
    // The time is moved back an hour, so a copy that takes the current time instead of the
    // source's cannot pass.
    const fs::file_time_type mtime = fs::last_write_time(dir + "/f") - 1h;
    fs::last_write_time(dir + "/f", mtime);
    // Across file systems can_move is false, so the rename has to copy and then delete; on one
    // file system it is true.
    EXPECT_FALSE(fm->can_move(local(dir + "/f"), local(other + "/f"), false));
    EXPECT_TRUE(fm->can_move(local(dir + "/f"), local(dir + "/g"), false));

    EXPECT_EQ(run(new KV_FileReqRen(eh, local(dir + "/f"), local(other + "/f"), false, false)),
              KV_REQ_STAT_COMPLETED)
        << eh.all();
    EXPECT_FALSE(fs::exists(dir + "/f"));
    EXPECT_EQ(read_file(other + "/f"), "content");
    EXPECT_EQ(mode_of(other + "/f"), 0640u);
    EXPECT_EQ(fs::last_write_time(other + "/f"), mtime);
    // Only the moved file is there, with no leftover temporary file from the copy.
    EXPECT_EQ(names_in(other), std::set<std::string>{"f"});

    // Not asked to replace: both stay.
    write_file(dir + "/f", "new");
    eh.clear();
    EXPECT_EQ(run(new KV_FileReqRen(eh, local(dir + "/f"), local(other + "/f"), false, false)),
              KV_REQ_STAT_ERROR);
    EXPECT_NE(eh.all().find("File exists"), std::string::npos);
    EXPECT_EQ(read_file(dir + "/f"), "new");
    EXPECT_EQ(read_file(other + "/f"), "content");

    // Asked to replace.
    EXPECT_EQ(run(new KV_FileReqRen(eh, local(dir + "/f"), local(other + "/f"), false, true)),
              KV_REQ_STAT_COMPLETED);
    EXPECT_EQ(read_file(other + "/f"), "new");
    EXPECT_FALSE(fs::exists(dir + "/f"));

    // A sparse file of many chunks arrives whole, its data where it was.
    const auto sparse = uintmax_t{64} << 20;
    write_file(dir + "/sparse", "");
    fs::resize_file(dir + "/sparse", sparse);
    {
        std::fstream f(dir + "/sparse", std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(48 << 20);
        f << "marker";
    }
    EXPECT_EQ(
        run(new KV_FileReqRen(eh, local(dir + "/sparse"), local(other + "/sparse"), false, false)),
        KV_REQ_STAT_COMPLETED);
    EXPECT_EQ(fs::file_size(other + "/sparse"), sparse);
    {
        std::ifstream f(other + "/sparse", std::ios::binary);
        f.seekg(48 << 20);
        std::string got(6, '\0');
        f.read(got.data(), 6);
        EXPECT_EQ(got, "marker");
    }
    fs::remove(other + "/sparse");

    // A folder is refused with a reason, and nothing moves.
    fs::create_directories(dir + "/d");
    write_file(dir + "/d/x", "x");
    eh.clear();
    EXPECT_EQ(run(new KV_FileReqRen(eh, local(dir + "/d"), local(other + "/d"), true, false)),
              KV_REQ_STAT_ERROR);
    // Moving a folder to another file system is refused outright, with the source left whole and
    // nothing new on the other side.
    EXPECT_NE(eh.all().find("another file system"), std::string::npos) << eh.all();
    EXPECT_EQ(read_file(dir + "/d/x"), "x");
    EXPECT_EQ(names_in(other), std::set<std::string>{"f"});
}

TEST_F(LocalDiskTwoFs, CancelledMoveLeavesTheSourceAndNoPartialFile)
{
    // Sparse: cheap to make, long to copy.
    const auto size = uintmax_t{1} << 30;
    write_file(dir + "/big", "");
    fs::resize_file(dir + "/big", size);
    KV_FileReqObs obs;
    ASSERT_TRUE(
        fm->add_req(new KV_FileReqRen(eh, local(dir + "/big"), local(other + "/big"), false, false),
                    nullptr, &obs, KV_REQ_STAT_QUEUED));

    // Cancel once the copy is under way.
    bool seen = false;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(LONG_WAIT_MS);
    // obs.wait(0) is true while the request is still running; the loop stops once a non-empty
    // ".kivrel-part" file appears, the request ends, or two minutes pass.
    while (!seen && std::chrono::steady_clock::now() < end && obs.wait(0)) {
        for (const auto& e : fs::directory_iterator(other)) {
            std::error_code ec;
            if (e.path().filename().string().find(".kivrel-part") != std::string::npos &&
                fs::file_size(e.path(), ec) > 0)
                seen = true;
        }
        std::this_thread::sleep_for(1ms);
    }
    ASSERT_TRUE(seen) << "the copy was never seen under way";
    // The cancel goes in only after the copy has been seen under way, so it stops a copy in
    // progress, not a request still waiting in the queue.
    ASSERT_TRUE(fm->add_task(KV_FileReqTaskCancel(0, false)));
    ASSERT_FALSE(obs.wait(LONG_WAIT_MS));
    EXPECT_EQ(obs.status(), KV_REQ_STAT_CANCELLED);
    EXPECT_EQ(fs::file_size(dir + "/big"), size);
    // The partial file is gone too, and the source keeps its full size.
    EXPECT_TRUE(names_in(other).empty());
}

// Another user who owns the folder that holds the chosen one swaps it for a
// link to the user's own folder of the same name while the delete moves the
// chosen folder to the trash: what goes (to the trash, or for good once
// copied there) is the chosen folder, never the user's own. On one file
// system the trash takes it by a rename; across file systems by a copy and a
// removal, and the swap may come before either.
std::string swap_dir;    // swapped for a link once the hook is called at swap_at
// The hook is called at each step of a move to the trash, but acts only at swap_at and only once:
// clearing swap_dir disarms it.
std::string swap_target; // where the link leads
KV_Trash::Step swap_at = KV_Trash::Step::move;
void swap_hook(KV_Trash::Step at)
{
    if (at != swap_at || swap_dir.empty())
        return;
    // The chosen folder's parent moves aside to ".moved" and a link to the other folder takes its
    // name, so the original path now leads elsewhere.
    fs::rename(swap_dir, swap_dir + ".moved");
    fs::create_directory_symlink(swap_target, swap_dir);
    swap_dir.clear();
}

TEST_F(LocalDiskTwoFs, TheTrashTakesTheChosenFolderWhateverIsSwappedInAboveIt)
{
    struct Case
    {
        const char* what;
        std::string base;
        KV_Trash::Step at;
    };
    const Case cases[] = {
        {"one file system", dir, KV_Trash::Step::move},
        {"across file systems, before the copy", other, KV_Trash::Step::move},
        {"across file systems, after the copy", other, KV_Trash::Step::remove},
    };
    const std::string trash = suite_dir + "/xdg/Trash";
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string base = c.base + "/case" + std::to_string(n++);
        const std::string theirs = base + "/shared/work";
        const std::string mine = base + "/mine/work";
        fs::create_directories(theirs + "/sub/deep");
        write_file(theirs + "/sub/deep/f", "theirs");
        fs::create_directories(mine + "/sub/deep");
        write_file(mine + "/sub/deep/f", "mine");
        swap_dir = theirs;
        swap_target = mine;
        swap_at = c.at;
        KV_Trash::set_step_hook(swap_hook);
        eh.clear();
        const KV_REQ_STAT st =
            run(new KV_FileReqRm(eh, KV_PathDefDir(local(theirs + "/sub"), true)));
        KV_Trash::set_step_hook(nullptr);

        // An empty swap_dir proves the hook ran at the chosen step, so the checks below do test a
        // swap.
        EXPECT_TRUE(swap_dir.empty()) << "the hook never swapped";
        EXPECT_EQ(read_file(mine + "/sub/deep/f"), "mine") << "the user's own folder was taken";
        EXPECT_EQ(st, KV_REQ_STAT_COMPLETED) << eh.all();
        EXPECT_FALSE(fs::exists(theirs + ".moved/sub")) << "the chosen folder stayed";
        EXPECT_EQ(read_file(trash + "/files/sub/deep/f"), "theirs");
        // Emptied after each case, since every case trashes a folder named sub and the next would
        // otherwise land under another name.
        fs::remove_all(trash);
    }
}

TEST_F(LocalDiskTwoFs, CanMoveRefusesOtherRootsAndOtherFileSystems)
{
    write_file(dir + "/f", "f");
    KV_PathDef elsewhere = local(dir + "/f");
    KV_PathDef other_root;
    other_root.append("Local");
    // "X:" under "Local" is a root other than the single "/", so moving to it is refused.
    other_root.append("X:");
    other_root.append("f");
    EXPECT_FALSE(fm->can_move(elsewhere, other_root, false));
    EXPECT_FALSE(fm->can_move(local(dir + "/f"), local(other + "/not/yet/there"), false));
    EXPECT_TRUE(fm->can_move(local(dir + "/f"), local(dir + "/not/yet/there"), false));
    // A source that cannot be looked at is left to the rename to judge.
    EXPECT_TRUE(fm->can_move(local(dir + "/none"), local(other + "/x"), false));
}

// ---------------------------------------------------------------------------
// Attributes, deletes, the current folder

TEST_F(LocalDisk, ReadOnlyAttributeIsTheWritePermission)
{
    struct Case
    {
        mode_t start;
        const char* accf;
        mode_t expect;
    };
    // Any R, in either case, clears all three write bits: 0644 to 0444, 0640 to 0440, 0666 to
    // 0444. Without R only the owner's write bit is added: 0444 to 0644. Other letters change
    // nothing.
    const Case cases[] = {
        {0644, "R", 0444},   {0644, "r", 0444}, {0640, "xRq", 0440}, {0444, "", 0644},
        {0444, "AHS", 0644}, {0444, "a", 0644}, {0444, "h", 0644},   {0666, "SR", 0444},
    };
    const std::string f = dir + "/f";
    write_file(f, "f");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.accf);
        ASSERT_EQ(::chmod(f.c_str(), c.start), 0);
        // The same text is passed for both flag arguments.
        EXPECT_EQ(run(new KV_FileReqChmod(eh, local(f), c.accf, c.accf)), KV_REQ_STAT_COMPLETED);
        EXPECT_EQ(mode_of(f), c.expect);
    }
    eh.clear();
    EXPECT_EQ(run(new KV_FileReqChmod(eh, local(dir + "/none"), "R", "R")), KV_REQ_STAT_ERROR);
    EXPECT_NE(eh.all().find("No such file or directory"), std::string::npos);
}

TEST_F(LocalDisk, DeleteGoesToTheTrashOrForGoodAsTheOptionsSay)
{
    const std::string trash = suite_dir + "/xdg/Trash";
    // The case folder's own name prefixes the file and folder names, so the trash, shared by the
    // whole suite, cannot hold an older item of the same name.
    const std::string tag = fs::path(dir).filename().string();
    const std::string file = dir + "/" + tag + "-file";
    const std::string folder = dir + "/" + tag + "-folder";
    auto make = [&] {
        write_file(file, "f");
        fs::create_directories(folder + "/deep");
        write_file(folder + "/deep/x", "x");
    };
    auto in_trash = [&](const std::string& p) {
        const std::string name = fs::path(p).filename().string();
        // An item counts as trashed only with both its entry under files and its .trashinfo record
        // under info.
        return fs::exists(trash + "/files/" + name) &&
               fs::exists(trash + "/info/" + name + ".trashinfo");
    };

    make();
    // With recycling on, del_subdirs is false: a folder goes to the trash whole, contents and all.
    EXPECT_FALSE(fm->del_subdirs());
    EXPECT_EQ(run(new KV_FileReqRm(eh, KV_PathDefDir(local(file), false))), KV_REQ_STAT_COMPLETED);
    EXPECT_EQ(run(new KV_FileReqRm(eh, KV_PathDefDir(local(folder), true))), KV_REQ_STAT_COMPLETED);
    EXPECT_FALSE(fs::exists(file));
    EXPECT_FALSE(fs::exists(folder));
    EXPECT_TRUE(in_trash(file));
    EXPECT_TRUE(in_trash(folder));
    EXPECT_EQ(read_file(trash + "/files/" + tag + "-folder/deep/x"), "x");
    fs::remove_all(trash);

    // The workers take the new options before their next request. Deleting
    // for good takes a folder only once it is empty: the caller empties it
    // item by item (del_subdirs), and nothing it did not list goes unasked.
    params.opts_std().set_recycle(false);
    // set_params must succeed before the new recycle option is checked.
    ASSERT_TRUE(fm->set_params(&params, nullptr));
    EXPECT_TRUE(fm->del_subdirs());
    make();
    EXPECT_EQ(run(new KV_FileReqRm(eh, KV_PathDefDir(local(file), false))), KV_REQ_STAT_COMPLETED);
    // With recycling off, a non-empty folder is refused and its contents stay.
    EXPECT_EQ(run(new KV_FileReqRm(eh, KV_PathDefDir(local(folder), true))), KV_REQ_STAT_ERROR);
    EXPECT_EQ(read_file(folder + "/deep/x"), "x");
    fs::remove_all(folder + "/deep");
    EXPECT_EQ(run(new KV_FileReqRm(eh, KV_PathDefDir(local(folder), true))), KV_REQ_STAT_COMPLETED);
    EXPECT_FALSE(fs::exists(file));
    EXPECT_FALSE(fs::exists(folder));
    EXPECT_FALSE(in_trash(file));
    EXPECT_FALSE(in_trash(folder));

    eh.clear();
    // Deleting a file that is already gone fails and logs a reason.
    EXPECT_EQ(run(new KV_FileReqRm(eh, KV_PathDefDir(local(file), false))), KV_REQ_STAT_ERROR);
    EXPECT_FALSE(eh.all().empty());
}

TEST_F(LocalDisk, RequestsTheLocalDiskCannotRunFail)
{
    // The local manager fails this request.
    EXPECT_EQ(run(new KV_FileReqDTrans(eh, 0, "/x", 0)), KV_REQ_STAT_ERROR);
    // A connection command has nothing to do here.
    EXPECT_EQ(run(new KV_FileReqUMan(eh, 0, KV_MANAGE_CMD_CONNECT, "")), KV_REQ_STAT_COMPLETED);
}

TEST_F(LocalDisk, ManagerAnswersForTheLocalDisk)
{
    EXPECT_EQ(fm->type(), KV_FILE_MAN_TYPE_STD);
    // Each of these fixed answers is checked against the local manager.
    EXPECT_FALSE(fm->log_incl_data(local(dir), local(dir), nullptr));
    EXPECT_FALSE(fm->can_resume_get());
    EXPECT_TRUE(fm->can_copy(local(dir), local(dir), false));
    uint32_t n = 5;
    // Returns 0 and leaves its argument at 5.
    EXPECT_EQ(fm->min_frag_size(n), 0);
    EXPECT_EQ(n, 5u);
    EXPECT_EQ(fm->scan_cache(), 0u);
    params.opts_std().set_scan_cache(9);
    // The new scan_cache option takes effect through set_params.
    ASSERT_TRUE(fm->set_params(&params, nullptr));
    EXPECT_EQ(fm->scan_cache(), 9u);

    KV_FileManParamsStd a, b;
    b.opts_std().set_recycle(false);
    // Two parameter sets that differ only in the recycle option compare equal.
    EXPECT_TRUE(a == b);
    KV_FileManParams* clone = b.clone();
    ASSERT_NE(clone, nullptr);
    EXPECT_EQ(clone->type(), KV_FILE_MAN_TYPE_STD);
    EXPECT_FALSE(static_cast<KV_FileManParamsStd*>(clone)->opts_std().recycle());
    // The clone keeps the copied option and is released through destr_clone.
    KV_FileManParams::destr_clone(clone);

    // Only local-disk parameters start a local-disk manager.
    KV_FileManStd other(KV_FileManId(KV_DsId(1, "Other", "", ""), 1));
    // Null or non-local parameters make init fail; after that, clone_params returns null.
    EXPECT_FALSE(other.init(nullptr));
    OtherParams sftp;
    EXPECT_FALSE(other.init(&sftp));
    EXPECT_EQ(other.clone_params(), nullptr);
}

} // namespace
