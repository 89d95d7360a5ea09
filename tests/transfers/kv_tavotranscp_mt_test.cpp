// Copy and move requests end to end on the local disk: the transfer manager
// runs them through its worker, the local-disk file manager does the copy
// steps, all in real temporary folders.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include "foundation/kv_file.h"
#include "foundation/kv_filedata.h"
#include "local/kv_filemanstd.h"
#include "support/kv_foldfs.h"
#include "support/kv_testdir.h"
#include "transfers/kv_filereqtaskstrans.h"
#include "transfers/kv_filereqtranscp.h"
#include "transfers/kv_filereqtransren.h"
#include "transfers/kv_filetransman.h"
#include "transfers/kv_tavotrans.h"
#include "transfers/kv_translogfilegrp.h"
#include "transfers/kv_transmantest.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

std::string content(size_t n, unsigned seed)
{
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i)
        s[i] = static_cast<char>((i * 131 + seed) ^ (i >> 9));
    return s;
}

void put(const std::string& path, const std::string& data)
{
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << data;
}

std::string get(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class LocalTransfer : public kvtest::TempDirTest
{
protected:
    void SetUp() override
    {
        kvtest::TempDirTest::SetUp();
        root = dir.path();
        fs::create_directories(root + "/tmp");
        fs::create_directories(root + "/src");
        fs::create_directories(root + "/dst");
        ASSERT_TRUE(KV_File::set_path(KV_PATH_TMP, (root + "/tmp").c_str()));
        fm = std::make_unique<KV_FileManStd>(KV_FileManId(KV_DsId(1, "Local", "", ""), 1));
        params.set_name("Local");
        params.opts_std().set_ntavos(4);
        // Deletions walk the folders themselves rather than handing whole
        // trees to the desktop's recycle bin.
        params.opts_std().set_recycle(false);
        ASSERT_TRUE(fm->init(&params));
        ASSERT_TRUE(fm->start());
        tm = std::make_unique<KV_FileTransMan>();
        KV_FileTransManOpts o;
        o.set_auto_rm_req(0);
        o.set_auto_rm_req_st(0);
        o.set_ntmpfiles(2);
        tm->set_opts(o);
        ASSERT_TRUE(tm->init());
        ASSERT_TRUE(tm->start());
    }
    void TearDown() override
    {
        tm.reset();
        fm.reset();
        KV_FileFind::set_read_hook(nullptr);
        kvtest::TempDirTest::TearDown();
    }

    // Runs `change` once the listing of `folder` has read all its entries,
    // before anything in it is copied: what stands at a name then is no
    // longer what the listing saw.
    void once_listed(const std::string& folder, std::function<void()> change)
    {
        struct stat st;
        ASSERT_EQ(::stat(folder.c_str(), &st), 0);
        change_ = std::move(change);
        change_ino_ = st.st_ino;
        KV_FileFind::set_read_hook(change_at_end);
    }
    static inline std::atomic<uint64_t> change_ino_{0};
    static inline std::function<void()> change_;
    static struct dirent* change_at_end(DIR* d)
    {
        struct dirent* e = readdir(d);
        struct stat st;
        const uint64_t ino = change_ino_.load();
        if (e == nullptr && ino != 0 && fstat(dirfd(d), &st) == 0 &&
            static_cast<uint64_t>(st.st_ino) == ino && change_ino_.exchange(0) == ino)
            change_();
        return e;
    }

    // Makes `path` a file that no attempt can read, however privileged the
    // test runs: every listing of its folder shows it, and it is gone by
    // the time the copy opens it (made as a listing begins, removed as it
    // ends).
    void unreadable(const std::string& path)
    {
        struct stat st;
        ASSERT_EQ(::stat(fs::path(path).parent_path().c_str(), &st), 0);
        gone_ = path;
        gone_ino_ = st.st_ino;
        KV_FileFind::set_read_hook(gone_when_read);
    }
    static inline std::atomic<uint64_t> gone_ino_{0};
    static inline std::string gone_;
    static struct dirent* gone_when_read(DIR* d)
    {
        struct stat st;
        const bool there =
            fstat(dirfd(d), &st) == 0 && static_cast<uint64_t>(st.st_ino) == gone_ino_.load();
        // A listing's first reading starts at the folder's beginning.
        if (there && telldir(d) == 0)
            put(gone_, "listed");
        struct dirent* e = readdir(d);
        if (there && e == nullptr)
            fs::remove(gone_);
        return e;
    }

    KV_PathDef local(const std::string& abs) const
    {
        KV_PathDef p;
        EXPECT_TRUE(params.opts().man_path().split_path(abs.c_str(), p, true));
        p.prepend("Local");
        return p;
    }

    static void list_of(KVTL::KV_ListVal<KV_String>& list, const std::vector<std::string>& names)
    {
        for (const auto& n : names)
            list.add(n.c_str());
    }

    // Queues a copy request over `names` of src into dst.
    bool add(const std::vector<std::string>& names, const KV_FileReqTransParamsCp& p)
    {
        KVTL::KV_ListVal<KV_String> list;
        list_of(list, names);
        const KVTL::KV_ListVal<KV_String> none;
        return tm->add_req(new KV_FileReqTransCp(fm.get(), fm.get(), local(root + "/src"),
                                                 local(root + "/dst"), list, none, p));
    }

    // Polls until there is one request log of `type` for which `done`
    // holds, then collects its messages; false after two minutes.
    template <class R, class F> bool poll(uint8_t type, F done)
    {
        const auto until = std::chrono::steady_clock::now() + 120s;
        // Reading a log costs as much as its records: a long request is
        // looked at less often, and a log that takes long to read is read
        // at most a quarter of the time, so the look does not slow what it
        // waits for (a tree 500 folders deep logs paths of 500 names).
        auto pause = 20ms;
        while (std::chrono::steady_clock::now() < until) {
            const auto looked = std::chrono::steady_clock::now();
            const auto logs = transtest::log_files(root + "/tmp", type);
            if (logs.size() == 1 && done(logs[0])) {
                for (const auto& m : transtest::log_msgs<R>(logs[0]))
                    msgs += m + "\n";
                return true;
            }
            const auto took = std::chrono::steady_clock::now() - looked;
            std::this_thread::sleep_for(
                std::max<std::chrono::steady_clock::duration>(pause, took * 3));
            pause = std::min(pause * 2, std::chrono::milliseconds(320));
        }
        return false;
    }

    // Waits for the one request log of `type` to reach a final status.
    template <class R> KV_REQ_STAT wait(uint8_t type)
    {
        KV_REQ_STAT st = KV_REQ_STAT_RUNNING;
        const bool ended = poll<R>(type, [&st](const std::string& path) {
            st = transtest::log_status<R>(path);
            return st == KV_REQ_STAT_COMPLETED || st == KV_REQ_STAT_ERROR ||
                   st == KV_REQ_STAT_CANCELLED;
        });
        return ended ? st : KV_REQ_STAT_RUNNING;
    }

    // src holds "good" (1,000 bytes) and "bad", listed as a file but
    // unreadable (unreadable()); a file is given up after its first failure
    // and ended requests stay listed.
    void give_up_bad_files_at_once()
    {
        KV_FileTransManOpts o;
        o.set_auto_rm_req(0);
        o.set_auto_rm_req_st(0);
        o.set_nfretries(1);
        tm->set_opts(o);
        put(root + "/src/good", content(1000, 1));
        unreadable(root + "/src/bad");
    }

    // Runs a request over `names` of src into dst and returns its final
    // status as its log records it.
    KV_REQ_STAT run(const std::vector<std::string>& names, const KV_FileReqTransParamsCp& p)
    {
        return add(names, p) ? wait<KV_FileReqTransCp>(2) : KV_REQ_STAT_ERROR;
    }

    // Starts a mirror request that repeats an hour after each pass and
    // waits until its first pass has been recorded.
    bool mirror_pass(const std::vector<std::string>& names, KV_FileReqTransParamsCp p)
    {
        p.set_tm_type(1);
        p.set_tm_def(3600);
        return add(names, p) && poll<KV_FileReqTransCp>(2, [](const std::string& path) {
                   KV_FileReqTransCp saved(path.c_str());
                   return saved.log_trans().restore(nullptr) && saved.log().tm_last_cp().valid();
               });
    }

    // Makes src/<rel> a chain of `levels` nested folders "d" ending in a
    // file; returns the deepest folder.
    std::string chain(const std::string& rel, int levels)
    {
        std::string p = root + "/" + rel;
        for (int i = 0; i < levels; ++i)
            p += "/d";
        fs::create_directories(p);
        put(p + "/leaf", "x");
        return p;
    }
    // Sub-logs left in the temporary folder.
    size_t sublogs() const { return transtest::log_files(root + "/tmp", 1).size(); }
    // Copies src/big (3,000 files of 4 KiB, and a file "large" of
    // `large_size` bytes unless 0) to dst on every thread it can take, and
    // cancels the copy once the first file has landed; `st` is how it ended.
    void cancel_big_copy(uint64_t large_size, KV_REQ_STAT& st)
    {
        KV_FileTransManOpts o;
        o.set_auto_rm_req(0);
        o.set_auto_rm_req_st(0);
        o.set_ntmpfiles(0);
        tm->set_opts(o);
        for (unsigned i = 0; i < 3000; ++i)
            put(root + "/src/big/f" + std::to_string(i), content(4096, i));
        if (large_size != 0)
            put(root + "/src/big/large", content(large_size, 7));
        KVTL::KV_ListVal<KV_String> list;
        list_of(list, {"big"});
        const KVTL::KV_ListVal<KV_String> none;
        KV_FileReqTransParamsCp p;
        p.set_forced_exec(KV_FEXEC_FORCED);
        auto* r = new KV_FileReqTransCp(fm.get(), fm.get(), local(root + "/src"),
                                        local(root + "/dst"), list, none, p);
        const uint32_t id = r->id();
        ASSERT_TRUE(tm->add_req(r));
        const auto until = std::chrono::steady_clock::now() + 60s;
        while (std::chrono::steady_clock::now() < until &&
               (!fs::exists(root + "/dst/big") || fs::is_empty(root + "/dst/big")))
            std::this_thread::sleep_for(1ms);
        ASSERT_TRUE(tm->add_task(KV_FileReqTaskCancel(id, false)));
        st = wait<KV_FileReqTransCp>(2);
    }

    std::string root;
    std::string msgs;
    KV_FileManParamsStd params;
    std::unique_ptr<KV_FileManStd> fm;
    std::unique_ptr<KV_FileTransMan> tm;
};

TEST_F(LocalTransfer, ACopyOfATreeArrivesWholeInBatches)
{
    std::vector<std::pair<std::string, std::string>> files = {
        {"a.bin", content(300000, 1)}, {"b.txt", content(5, 2)},   {"empty", ""},
        {"d/c", content(70000, 3)},    {"d/e/f", content(123, 4)}, {"d/e/g", content(9, 5)},
        {"d/h", content(1, 6)},
    };
    for (const auto& f : files)
        put(root + "/src/" + f.first, f.second);
    fs::create_directories(root + "/src/d/void");

    EXPECT_EQ(run({"a.bin", "b.txt", "empty", "d"}, KV_FileReqTransParamsCp()),
              KV_REQ_STAT_COMPLETED);
    for (const auto& f : files)
        EXPECT_EQ(get(root + "/dst/" + f.first), f.second) << f.first;
    EXPECT_TRUE(fs::is_directory(root + "/dst/d/void"));
    EXPECT_EQ(sublogs(), 0u);
    for (const auto& f : files)
        EXPECT_TRUE(fs::exists(root + "/src/" + f.first)) << "a copy keeps its sources";
}

// A copy or move made from a listing of a folder that another user owns:
// the folder is swapped while it is listed, once its listing has it open,
// for a link to the user's own folder or for another folder put in its
// place. No file of what now stands at its path is read into the
// destination, the move deletes nothing, and the request ends Error with
// the reason.
struct HeldCase
{
    const char* what;
    bool move;
    bool link;
    // The folder is swapped at this listing of it: the first is the copy's,
    // the second a move's before it deletes the sources.
    int at_listing;
    // Only a folder is copied: nothing is read before its walk begins.
    bool folder_only = false;
};

class HeldSource : public LocalTransfer, public ::testing::WithParamInterface<HeldCase>
{
protected:
    void TearDown() override
    {
        KV_FileFind::set_read_hook(nullptr);
        LocalTransfer::TearDown();
    }
    // The folder swapped at the first reading of its entries, and how.
    static inline std::string swap_dir;
    static inline std::string swap_to;
    static inline bool swap_link = false;
    static inline std::atomic<uint64_t> swap_ino{0};
    static inline std::atomic<int> swap_listing{1};
    static struct dirent* swap_on_read(DIR* d)
    {
        struct stat st;
        const uint64_t ino = swap_ino.load();
        if (ino == 0 || fstat(dirfd(d), &st) != 0 || static_cast<uint64_t>(st.st_ino) != ino)
            return readdir(d);
        // A listing's first reading starts at the folder's beginning.
        if (telldir(d) != 0 || --swap_listing != 0)
            return readdir(d);
        if (swap_ino.exchange(0) == ino) {
            fs::rename(swap_dir, swap_dir + ".moved");
            if (swap_link)
                fs::create_directory_symlink(swap_to, swap_dir);
            else
                fs::rename(swap_to, swap_dir);
        }
        return readdir(d);
    }
};

TEST_P(HeldSource, NothingOfTheFolderNowThereIsRead)
{
    const HeldCase& c = GetParam();
    const std::string theirs = root + "/shared";
    const std::string mine = root + "/mine";
    const std::string dst = root + "/dst";
    put(theirs + "/sub/f", "theirs");
    put(theirs + "/top", "theirs");
    put(mine + "/sub/f", "mine");
    put(mine + "/top", "mine");
    struct stat st;
    ASSERT_EQ(::stat(theirs.c_str(), &st), 0);
    KV_FileIdent held;
    held.dev = static_cast<uint64_t>(st.st_dev);
    held.ino = static_cast<uint64_t>(st.st_ino);
    swap_dir = theirs;
    swap_to = mine;
    swap_link = c.link;
    swap_ino = held.ino;
    swap_listing = c.at_listing;
    KV_FileFind::set_read_hook(swap_on_read);

    KV_FileReqTransParamsCp p;
    p.set_forced_exec(KV_FEXEC_FORCED);
    p.set_del_src(c.move);
    KVTL::KV_ListVal<KV_String> list;
    if (c.folder_only)
        list_of(list, {"sub"});
    else
        list_of(list, {"sub", "top"});
    const KVTL::KV_ListVal<KV_String> none;
    auto* r = new KV_FileReqTransCp(fm.get(), fm.get(), local(theirs), local(dst), list, none, p);
    r->set_src_held(held);
    ASSERT_TRUE(tm->add_req(r));
    EXPECT_EQ(wait<KV_FileReqTransCp>(2), KV_REQ_STAT_ERROR) << msgs;
    EXPECT_EQ(swap_ino.load(), 0u) << "never swapped";
    EXPECT_NE(msgs.find("The folder " + theirs + " is no longer the one listed; list it again."),
              std::string::npos)
        << msgs;
    if (c.at_listing == 1) {
        // Refused before anything was copied: not even a folder is made.
        EXPECT_FALSE(fs::exists(dst + "/top"));
        EXPECT_FALSE(fs::exists(dst + "/sub"));
    } else {
        // Copied from the folder listed before the swap; not deleted there.
        if (!c.folder_only) {
            EXPECT_EQ(get(dst + "/top"), "theirs");
        }
        EXPECT_EQ(get(dst + "/sub/f"), "theirs");
    }
    const std::string now = c.link ? mine : theirs;
    EXPECT_EQ(get(now + "/top"), "mine");
    EXPECT_EQ(get(now + "/sub/f"), "mine");
    EXPECT_EQ(get(theirs + ".moved/top"), "theirs");
    EXPECT_EQ(get(theirs + ".moved/sub/f"), "theirs");
}

INSTANTIATE_TEST_SUITE_P(
    Swaps, HeldSource,
    ::testing::Values(HeldCase{"CopyLink", false, true, 1}, HeldCase{"CopyOther", false, false, 1},
                      HeldCase{"MoveLink", true, true, 1}, HeldCase{"MoveOther", true, false, 1},
                      HeldCase{"MoveLinkBeforeTheDeletion", true, true, 2},
                      HeldCase{"MoveOtherBeforeTheDeletion", true, false, 2},
                      HeldCase{"CopyLinkFolderOnly", false, true, 1, true},
                      HeldCase{"CopyOtherFolderOnly", false, false, 1, true},
                      HeldCase{"MoveLinkFolderOnly", true, true, 1, true},
                      HeldCase{"MoveOtherFolderOnly", true, false, 1, true},
                      HeldCase{"MoveLinkFolderOnlyBeforeTheDeletion", true, true, 2, true}),
    [](const ::testing::TestParamInfo<HeldCase>& i) { return std::string(i.param.what); });

TEST_F(LocalTransfer, AMoveDeletesTheCopiedSourcesOnly)
{
    put(root + "/src/d/one", content(1000, 1));
    put(root + "/src/d/two", content(2000, 2));
    put(root + "/src/top", content(10, 3));
    KV_FileReqTransParamsCp p;
    p.set_del_src(true);
    p.set_forced_exec(KV_FEXEC_FORCED);
    EXPECT_EQ(run({"d", "top"}, p), KV_REQ_STAT_COMPLETED) << msgs;
    EXPECT_EQ(get(root + "/dst/d/two"), content(2000, 2));
    EXPECT_EQ(get(root + "/dst/top"), content(10, 3));
    EXPECT_FALSE(fs::exists(root + "/src/d/one"));
    EXPECT_FALSE(fs::exists(root + "/src/top"));
}

// ---------------------------------------------------------------------------
// The plan: what the destination holds decides what a file or folder does.

struct PlanCase
{
    const char* name;
    enum { NONE, SAME_SIZE, OTHER_SIZE, FOLDER } dst_f; // what dst/f is
    bool dst_g_file;                                    // dst/g a file
    bool skip_sz;
    uint8_t mirror;
    KV_REQ_STAT want;     // normal requests only
    const char* want_f;   // content of dst/f afterwards; null: a folder
    bool want_g_copied;   // dst/g/x arrived
    const char* want_msg; // in the log, or null
};

class Plan : public LocalTransfer, public ::testing::WithParamInterface<PlanCase>
{
};

TEST_P(Plan, DecidesPerEntry)
{
    const PlanCase& c = GetParam();
    const std::string src_f = content(1000, 1);
    put(root + "/src/m/f", src_f);
    put(root + "/src/m/g/x", "gx");
    put(root + "/dst/m/keep", "k");
    switch (c.dst_f) {
    case PlanCase::NONE:
        break;
    case PlanCase::SAME_SIZE:
        put(root + "/dst/m/f", std::string(1000, 'o'));
        break;
    case PlanCase::OTHER_SIZE:
        put(root + "/dst/m/f", "old");
        break;
    case PlanCase::FOLDER:
        fs::create_directories(root + "/dst/m/f");
        break;
    }
    if (c.dst_g_file)
        put(root + "/dst/m/g", "a file");
    KV_FileReqTransParamsCp p;
    p.set_forced_exec(KV_FEXEC_FORCED);
    p.set_skip_sz(c.skip_sz);
    p.set_mirror(c.mirror);
    // Within a folder: a mirror with deletion looks at every destination
    // entry of the folders it walks.
    const std::vector<std::string> all{"m"};
    if (c.mirror == 0) {
        EXPECT_EQ(run(all, p), c.want) << msgs;
    } else {
        ASSERT_TRUE(mirror_pass(all, p)) << msgs;
    }
    if (c.want_f == nullptr) {
        EXPECT_TRUE(fs::is_directory(root + "/dst/m/f"));
    } else {
        const std::string f = get(root + "/dst/m/f");
        EXPECT_TRUE(f == (std::string(c.want_f) == "src" ? src_f : c.want_f))
            << f.size() << " bytes";
    }
    EXPECT_EQ(fs::exists(root + "/dst/m/g/x") && get(root + "/dst/m/g/x") == "gx", c.want_g_copied);
    EXPECT_EQ(fs::exists(root + "/dst/m/keep"), c.mirror != 2) << "only a mirror with deletion "
                                                                  "removes extra entries";
    if (c.want_msg != nullptr) {
        EXPECT_NE(msgs.find(c.want_msg), std::string::npos) << msgs;
        // A mirror warns and leaves the entry: it never tries to put one
        // kind onto the other (which failed, and was tried again and again).
        if (c.mirror != 0) {
            EXPECT_EQ(msgs.find("Couldn't"), std::string::npos) << msgs;
        }
    }
}

const std::string same_size(1000, 'o');

INSTANTIATE_TEST_SUITE_P(
    Cases, Plan,
    ::testing::Values(PlanCase{"NewFile", PlanCase::NONE, false, false, 0, KV_REQ_STAT_COMPLETED,
                               "src", true, nullptr},
                      PlanCase{"SameSizeSkipped", PlanCase::SAME_SIZE, false, true, 0,
                               KV_REQ_STAT_COMPLETED, same_size.c_str(), true, nullptr},
                      PlanCase{"SameSizeOverwritten", PlanCase::SAME_SIZE, false, false, 0,
                               KV_REQ_STAT_COMPLETED, "src", true, nullptr},
                      PlanCase{"OtherSizeOverwritten", PlanCase::OTHER_SIZE, false, true, 0,
                               KV_REQ_STAT_COMPLETED, "src", true, nullptr},
                      PlanCase{"FileOntoFolderFails", PlanCase::FOLDER, false, false, 0,
                               KV_REQ_STAT_ERROR, nullptr, false,
                               "The directory f already exists."},
                      // The folder fails as a whole: f is not copied either.
                      PlanCase{"FolderOntoFileFails", PlanCase::NONE, true, false, 0,
                               KV_REQ_STAT_ERROR, "", false, "The file g already exists."},
                      PlanCase{"MirrorNewFile", PlanCase::NONE, false, false, 1,
                               KV_REQ_STAT_RUNNING, "src", true, nullptr},
                      PlanCase{"MirrorSameSizeSkipped", PlanCase::SAME_SIZE, false, true, 1,
                               KV_REQ_STAT_RUNNING, same_size.c_str(), true, nullptr},
                      PlanCase{"MirrorFileOntoFolderWarns", PlanCase::FOLDER, false, false, 1,
                               KV_REQ_STAT_RUNNING, nullptr, true,
                               "The directory f already exists."},
                      PlanCase{"MirrorFolderOntoFileWarns", PlanCase::NONE, true, false, 1,
                               KV_REQ_STAT_RUNNING, "src", false, "The file g already exists."},
                      PlanCase{"MirrorDeletingReplacesAll", PlanCase::OTHER_SIZE, false, false, 2,
                               KV_REQ_STAT_RUNNING, "src", true, nullptr}),
    [](const ::testing::TestParamInfo<PlanCase>& i) { return std::string(i.param.name); });

// ---------------------------------------------------------------------------
// Moves, mirrors and deep trees

TEST_F(LocalTransfer, AMoveLeavesAGivenUpSourceInPlace)
{
    KV_FileTransManOpts o;
    o.set_auto_rm_req(0);
    o.set_auto_rm_req_st(0);
    o.set_ntmpfiles(2);
    o.set_nfretries(1);
    tm->set_opts(o);
    put(root + "/src/one", content(1000, 1));
    put(root + "/src/two", content(2000, 2));
    // Listed as a file, but a pipe when it is read: never read, however
    // privileged the test runs.
    put(root + "/src/bad", "listed");
    once_listed(root + "/src", [this] {
        fs::remove(root + "/src/bad");
        ::mkfifo((root + "/src/bad").c_str(), 0600);
    });
    KV_FileReqTransParamsCp p;
    p.set_del_src(true);
    p.set_forced_exec(KV_FEXEC_FORCED);
    run({"one", "two", "bad"}, p);
    EXPECT_EQ(get(root + "/dst/one"), content(1000, 1)) << msgs;
    EXPECT_EQ(get(root + "/dst/two"), content(2000, 2));
    EXPECT_FALSE(fs::exists(root + "/src/one")) << "copied sources go";
    EXPECT_FALSE(fs::exists(root + "/src/two"));
    EXPECT_TRUE(fs::is_fifo(root + "/src/bad")) << "the given-up one stays\n" << msgs;
    EXPECT_EQ(sublogs(), 0u);
}

TEST_F(LocalTransfer, AGivenUpFileFailsTheRequestAndLeavesTheTargetAsItWas)
{
    give_up_bad_files_at_once();
    put(root + "/dst/bad", "the file as it was");
    KV_FileReqTransParamsCp p;
    p.set_forced_exec(KV_FEXEC_FORCED);
    EXPECT_EQ(run({"good", "bad"}, p), KV_REQ_STAT_ERROR) << msgs;
    EXPECT_EQ(get(root + "/dst/good"), content(1000, 1));
    EXPECT_EQ(get(root + "/dst/bad"), "the file as it was");
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(root + "/dst"))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"bad", "good"})) << "no temporary file is left";
    EXPECT_NE(msgs.find("Some files were not copied"), std::string::npos) << msgs;
    EXPECT_EQ(sublogs(), 0u);
}

// A request that gave a file up ends with its summary as the last error,
// which the transfer list shows: the summary names the file and carries the
// error that gave it up, so a person sees which and why (a full disk says
// so) without opening the request's log.
TEST_F(LocalTransfer, AGivenUpFilesErrorStaysInTheRequestsLastError)
{
    give_up_bad_files_at_once();
    KV_FileReqTransParamsCp p;
    p.set_forced_exec(KV_FEXEC_FORCED);
    ASSERT_EQ(run({"good", "bad"}, p), KV_REQ_STAT_ERROR) << msgs;
    const auto logs = transtest::log_files(root + "/tmp", 2);
    ASSERT_EQ(logs.size(), 1u);
    KV_FileReqTransCp saved(logs[0].c_str());
    ASSERT_TRUE(saved.log_trans().restore(nullptr));
    const std::string last = saved.log_trans().last_err().data();
    // The reason is the message logged just before the summary.
    const std::string summary = "Some files were not copied: they were skipped after errors.";
    std::string why;
    std::string before;
    for (size_t at = 0, end; (end = msgs.find('\n', at)) != std::string::npos; at = end + 1) {
        const std::string line = msgs.substr(at, end - at);
        if (line.starts_with(summary))
            why = before;
        before = line;
    }
    ASSERT_FALSE(why.empty()) << msgs;
    ASSERT_NE(why, "Started") << msgs;
    EXPECT_EQ(last, summary + " Skipped: \"bad\". Reason: " + why) << msgs;
}

TEST_F(LocalTransfer, LinksInTheDestinationAreNeverFollowed)
{
    const std::string outside = root + "/outside";
    const struct
    {
        const char* what;
        const char* link; // below dst, a link to outside/<to>
        const char* to;
        KV_REQ_STAT want;
    } cases[] = {
        {"a link at the file's name", "m/f", "victim", KV_REQ_STAT_COMPLETED},
        {"a dangling link at the file's name", "m/f", "made", KV_REQ_STAT_COMPLETED},
        {"a link at a folder on the way", "m", "", KV_REQ_STAT_ERROR},
    };
    put(root + "/src/m/f", content(5000, 1));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        tm.reset();
        for (const std::string& d : {root + "/dst", root + "/tmp", outside}) {
            fs::remove_all(d);
            fs::create_directories(d);
        }
        tm = std::make_unique<KV_FileTransMan>();
        KV_FileTransManOpts o;
        o.set_auto_rm_req(0);
        o.set_auto_rm_req_st(0);
        o.set_nfretries(1);
        tm->set_opts(o);
        ASSERT_TRUE(tm->init());
        ASSERT_TRUE(tm->start());
        msgs.clear();
        put(outside + "/victim", "untouched");
        fs::create_directories(fs::path(root + "/dst/" + c.link).parent_path());
        fs::create_symlink(outside + "/" + c.to, root + "/dst/" + c.link);
        KV_FileReqTransParamsCp p;
        p.set_forced_exec(KV_FEXEC_FORCED);
        EXPECT_EQ(run({"m"}, p), c.want) << msgs;
        std::vector<std::string> there;
        for (const auto& e : fs::directory_iterator(outside))
            there.push_back(e.path().filename().string());
        EXPECT_EQ(there, std::vector<std::string>{"victim"}) << "nothing is made through a link";
        EXPECT_EQ(get(outside + "/victim"), "untouched");
        if (c.want == KV_REQ_STAT_COMPLETED) {
            EXPECT_FALSE(fs::is_symlink(root + "/dst/m/f"));
            EXPECT_EQ(get(root + "/dst/m/f"), content(5000, 1));
        }
    }
}

// ---------------------------------------------------------------------------
// One batch of many small files, copied by several threads at once (the
// manager has four workers and the batch is unlimited).

// The names in `folder`, sorted.
std::vector<std::string> names_in(const std::string& folder)
{
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

TEST_F(LocalTransfer, ABatchSharedAmongWorkersCopiesEachFileOnceAndRecordsIt)
{
    KV_FileTransManOpts o;
    o.set_auto_rm_req(0);
    o.set_auto_rm_req_st(0);
    o.set_ntmpfiles(0);
    o.set_nfretries(1);
    tm->set_opts(o);
    const std::string outside = root + "/outside";
    fs::create_directories(outside);
    put(outside + "/victim", "untouched");
    std::vector<std::string> good;
    for (unsigned i = 0; i < 80; ++i) {
        const std::string name = "f" + std::to_string(i);
        put(root + "/src/many/" + name, content(i * 97 % 5000, i));
        good.push_back(name);
    }
    // Among them: one the copy must give up (listed as a file but
    // unreadable) and destination links at some names, which are replaced,
    // never written through.
    unreadable(root + "/src/many/bad");
    put(root + "/dst/many/bad", "the file as it was");
    for (const char* name : {"f3", "f40", "f79"})
        fs::create_symlink(outside + "/victim", root + "/dst/many/" + name);
    fs::create_symlink(outside + "/made", root + "/dst/many/f41");

    KV_FileReqTransParamsCp p;
    p.set_forced_exec(KV_FEXEC_FORCED);
    EXPECT_EQ(run({"many"}, p), KV_REQ_STAT_ERROR) << msgs;
    for (unsigned i = 0; i < good.size(); ++i) {
        const std::string path = root + "/dst/many/" + good[i];
        EXPECT_FALSE(fs::is_symlink(path)) << good[i];
        EXPECT_EQ(get(path), content(i * 97 % 5000, i)) << good[i];
    }
    EXPECT_EQ(get(root + "/dst/many/bad"), "the file as it was");
    EXPECT_EQ(names_in(outside), std::vector<std::string>{"victim"});
    EXPECT_EQ(get(outside + "/victim"), "untouched");
    std::vector<std::string> want = good;
    want.push_back("bad");
    std::sort(want.begin(), want.end());
    EXPECT_EQ(names_in(root + "/dst/many"), want) << "no temporary file is left";
    EXPECT_EQ(sublogs(), 0u);

    // The request log shows each file's end as the sequential copy records
    // it, one line per file (the folders have lines of their own).
    const auto logs = transtest::log_files(root + "/tmp", 2);
    ASSERT_EQ(logs.size(), 1u);
    KV_FileReqTransCp saved(logs[0].c_str());
    ASSERT_TRUE(saved.log_trans().restore(nullptr));
    saved.log_trans().set_id(0x7FFFFFF0);
    KV_FileReqLog lines;
    ASSERT_TRUE(saved.log_trans().get_log(0x7FFFFFF0, lines));
    KV_TransLogTrans::set_id_log(0);
    std::map<std::string, std::string> ends;
    for (const KV_FileReqLogElem* e : lines.list_elems()) {
        if (e->kind == KV_FILE_REQ_LOG_ELEM_FILEOP_CP &&
            std::binary_search(want.begin(), want.end(), std::string(e->text.data()))) {
            EXPECT_TRUE(ends.emplace(e->text.data(), e->note.data()).second) << e->text.data();
        }
    }
    for (const std::string& name : good)
        EXPECT_EQ(ends[name], "Transferred") << name;
    EXPECT_TRUE(ends["bad"].starts_with("Skipped")) << ends["bad"];
}

// The descriptors of this process open on `folder` or below it.
std::vector<std::string> open_below(const std::string& folder)
{
    std::vector<std::string> found;
    for (const auto& e : fs::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        const std::string target = fs::read_symlink(e.path(), ec).string();
        if (!ec && (target == folder || target.starts_with(folder + "/")))
            found.push_back(target);
    }
    return found;
}

// A batch of small files with one worker (a helper copies each file and
// gives it its name, no check being due, while the transfer's thread
// records them) and with four (the batch's end names them). Every file
// arrives whole and recorded, no part is left, and no thread keeps a
// folder of the destination open once the request has ended (pooled
// threads would otherwise hold it for good, even once it is deleted).
TEST_F(LocalTransfer, FilesNamedByTheThreadsThatCopiedThemArriveRecordedAndLeaveNothingOpen)
{
    for (const uint32_t workers : {1u, 4u}) {
        SCOPED_TRACE(workers);
        tm.reset();
        fm.reset();
        for (const std::string& d : {root + "/dst", root + "/tmp", root + "/src"}) {
            fs::remove_all(d);
            fs::create_directories(d);
        }
        params.opts_std().set_ntavos(workers);
        fm = std::make_unique<KV_FileManStd>(KV_FileManId(KV_DsId(1, "Local", "", ""), 1));
        ASSERT_TRUE(fm->init(&params));
        ASSERT_TRUE(fm->start());
        tm = std::make_unique<KV_FileTransMan>();
        KV_FileTransManOpts o;
        o.set_auto_rm_req(0);
        o.set_auto_rm_req_st(0);
        o.set_ntmpfiles(0);
        o.set_nfretries(1);
        tm->set_opts(o);
        ASSERT_TRUE(tm->init());
        ASSERT_TRUE(tm->start());
        msgs.clear();
        std::vector<std::string> names;
        for (unsigned i = 0; i < 120; ++i) {
            names.push_back("f" + std::to_string(i));
            put(root + "/src/many/" + names.back(), content(4096 + i, i));
        }
        KV_FileReqTransParamsCp p;
        p.set_forced_exec(KV_FEXEC_FORCED);
        EXPECT_EQ(run({"many"}, p), KV_REQ_STAT_COMPLETED) << msgs;
        for (unsigned i = 0; i < names.size(); ++i)
            EXPECT_EQ(get(root + "/dst/many/" + names[i]), content(4096 + i, i)) << names[i];
        std::vector<std::string> want = names;
        std::sort(want.begin(), want.end());
        EXPECT_EQ(names_in(root + "/dst/many"), want) << "no temporary file is left";
        EXPECT_EQ(open_below(root + "/dst"), std::vector<std::string>{});
        EXPECT_EQ(sublogs(), 0u);

        const auto logs = transtest::log_files(root + "/tmp", 2);
        ASSERT_EQ(logs.size(), 1u);
        KV_FileReqTransCp saved(logs[0].c_str());
        ASSERT_TRUE(saved.log_trans().restore(nullptr));
        saved.log_trans().set_id(0x7FFFFFF0);
        KV_FileReqLog lines;
        ASSERT_TRUE(saved.log_trans().get_log(0x7FFFFFF0, lines));
        KV_TransLogTrans::set_id_log(0);
        std::map<std::string, std::string> ends;
        for (const KV_FileReqLogElem* e : lines.list_elems()) {
            if (e->kind == KV_FILE_REQ_LOG_ELEM_FILEOP_CP)
                ends[e->text.data()] = e->note.data();
        }
        for (const std::string& name : names)
            EXPECT_EQ(ends[name], "Transferred") << name;
    }
}

// A cancel while several threads copy one batch: the request ends, and
// every name in the destination holds its whole file.
TEST_F(LocalTransfer, ACancelDuringASharedBatchLeavesOnlyWholeFiles)
{
    KV_REQ_STAT st = KV_REQ_STAT_QUEUED;
    ASSERT_NO_FATAL_FAILURE(cancel_big_copy(0, st));
    EXPECT_TRUE(st == KV_REQ_STAT_CANCELLED || st == KV_REQ_STAT_COMPLETED) << st << msgs;
    for (const auto& e : fs::directory_iterator(root + "/dst/big")) {
        const std::string name = e.path().filename().string();
        if (name.starts_with("."))
            continue; // a part, under its temporary name
        ASSERT_TRUE(name.starts_with("f")) << name;
        EXPECT_EQ(get(e.path().string()), content(4096, std::stoul(name.substr(1)))) << name;
    }
}

// A cancel ends the request for good: the files it had written under their
// temporary names but not yet named go with it, large or small, whether
// they were being written or waited for their checks.
TEST_F(LocalTransfer, ACancelledCopyLeavesNoPartBehind)
{
    KV_REQ_STAT st = KV_REQ_STAT_QUEUED;
    ASSERT_NO_FATAL_FAILURE(cancel_big_copy(64 << 20, st));
    EXPECT_TRUE(st == KV_REQ_STAT_CANCELLED || st == KV_REQ_STAT_COMPLETED) << st << msgs;
    std::vector<std::string> parts;
    for (const auto& e : fs::directory_iterator(root + "/dst/big")) {
        const std::string name = e.path().filename().string();
        if (name.starts_with("."))
            parts.push_back(name);
    }
    EXPECT_EQ(parts, std::vector<std::string>{}) << st;
}

// ---------------------------------------------------------------------------
// Links and special files in a copied folder. Another user who owns a folder
// that the user copies can put in it a link to the user's own files, a pipe,
// a socket or a device, or swap one in for a file once it is listed: none is
// read through, none holds the copy up, and whatever is not copied is named
// among the request's skipped files.

// A socket bound at `path`; its name stays once it is closed.
bool make_socket(const std::string& path)
{
    const int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (s < 0)
        return false;
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    if (path.size() >= sizeof(a.sun_path)) {
        ::close(s);
        return false;
    }
    std::memcpy(a.sun_path, path.c_str(), path.size() + 1);
    const bool ok = ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(s);
    return ok;
}

// The user id of another user, or -1 (with the reason) where this process
// cannot give a file to one.
int other_user(std::string& why)
{
    const passwd* pw = ::getpwnam("nobody");
    if (pw == nullptr || pw->pw_uid == ::geteuid()) {
        why = "no user \"nobody\" beside this one";
        return -1;
    }
    if (::geteuid() != 0) {
        why = "giving a link to another user needs root";
        return -1;
    }
    return static_cast<int>(pw->pw_uid);
}

class OddSources : public LocalTransfer
{
protected:
    void SetUp() override
    {
        LocalTransfer::SetUp();
        KV_FileTransManOpts o;
        o.set_auto_rm_req(0);
        o.set_auto_rm_req_st(0);
        o.set_nfretries(1);
        tm->set_opts(o);
        put(root + "/outside/secret", secret);
        put(root + "/outside/dir/inner", "inner");
    }
    // Copies src/m into dst and waits for the end. A request that a pipe
    // holds is let go after 20 s (a writer opens each pipe under src and
    // closes it again), so that it ends all the same: `held` says so.
    KV_REQ_STAT copy_m(bool& held)
    {
        held = false;
        KV_FileReqTransParamsCp p;
        p.set_forced_exec(KV_FEXEC_FORCED);
        if (!add({"m"}, p))
            return KV_REQ_STAT_ERROR;
        const auto ended = [this](KV_REQ_STAT& st) {
            const auto logs = transtest::log_files(root + "/tmp", 2);
            if (logs.size() != 1)
                return false;
            st = transtest::log_status<KV_FileReqTransCp>(logs[0]);
            return KV_FileReq::processed(st);
        };
        KV_REQ_STAT st = KV_REQ_STAT_RUNNING;
        const auto start = std::chrono::steady_clock::now();
        while (!ended(st) && std::chrono::steady_clock::now() < start + 120s) {
            if (std::chrono::steady_clock::now() > start + 20s) {
                held = true;
                for (const auto& e : fs::recursive_directory_iterator(root + "/src")) {
                    if (e.is_fifo()) {
                        const int w = ::open(e.path().c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
                        if (w >= 0)
                            ::close(w);
                    }
                }
            }
            std::this_thread::sleep_for(10ms);
        }
        msgs.clear();
        poll<KV_FileReqTransCp>(2, [](const std::string&) { return true; });
        return st;
    }
    // The request's last error, as the transfer list shows it.
    std::string last_err()
    {
        const auto logs = transtest::log_files(root + "/tmp", 2);
        if (logs.size() != 1)
            return "no request";
        KV_FileReqTransCp saved(logs[0].c_str());
        if (!saved.log_trans().restore(nullptr))
            return "unreadable";
        return saved.log_trans().last_err().data();
    }
    // Every regular file under dst that holds the secret's bytes (links are
    // not followed).
    std::vector<std::string> secret_copies()
    {
        std::vector<std::string> found;
        for (const auto& e : fs::recursive_directory_iterator(root + "/dst")) {
            if (e.is_regular_file() && !e.is_symlink() && get(e.path().string()) == secret)
                found.push_back(e.path().string());
        }
        return found;
    }

    const std::string secret = "the user's secret";
};

TEST_F(OddSources, ACopyMakesLinksAgainAndSkipsPipesSocketsAndDevicesByName)
{
    const std::string m = root + "/src/m";
    put(m + "/file", "plain");
    fs::create_symlink(root + "/outside/secret", m + "/flink");
    fs::create_symlink(root + "/outside/dir", m + "/dlink");
    fs::create_symlink("nowhere", m + "/dangling");
    std::string why;
    const int theirs = other_user(why);
    if (theirs >= 0) {
        fs::create_symlink(root + "/outside/secret", m + "/theirs");
        ASSERT_EQ(::lchown((m + "/theirs").c_str(), static_cast<uid_t>(theirs),
                           static_cast<gid_t>(theirs)),
                  0);
    } else {
        std::cout << "no link of another user's: " << why << "\n";
    }
    ASSERT_EQ(::mkfifo((m + "/fifo").c_str(), 0600), 0);
    ASSERT_TRUE(make_socket(m + "/sock"));
    // A device, where this process may make one (the null device).
    const bool dev = ::mknod((m + "/dev").c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0;

    bool held = false;
    EXPECT_EQ(copy_m(held), KV_REQ_STAT_ERROR) << msgs;
    EXPECT_FALSE(held) << "a pipe held the copy\n" << msgs;
    const std::string d = root + "/dst/m";
    EXPECT_EQ(get(d + "/file"), "plain");
    const struct
    {
        const char* name;
        std::string to;
    } links[] = {{"flink", root + "/outside/secret"},
                 {"dlink", root + "/outside/dir"},
                 {"dangling", "nowhere"},
                 {"theirs", root + "/outside/secret"}};
    for (const auto& l : links) {
        SCOPED_TRACE(l.name);
        if (std::string(l.name) == "theirs" && theirs < 0)
            continue;
        ASSERT_TRUE(fs::is_symlink(d + "/" + l.name)) << "made again as a link\n" << msgs;
        EXPECT_EQ(fs::read_symlink(d + "/" + l.name).string(), l.to);
    }
    EXPECT_EQ(secret_copies(), std::vector<std::string>{}) << "nothing is read through a link";
    for (const char* n : {"fifo", "sock", "dev"})
        EXPECT_FALSE(fs::exists(fs::symlink_status(d + "/" + n))) << n;
    std::vector<std::string> want{"dangling", "dlink", "file", "flink"};
    if (theirs >= 0)
        want.push_back("theirs");
    EXPECT_EQ(names_in(d), want) << "no part is left";
    const std::string summary = last_err();
    for (const char* n : {"\"m/fifo\"", "\"m/sock\""})
        EXPECT_NE(summary.find(n), std::string::npos) << n << "\n" << summary;
    if (dev) {
        EXPECT_NE(summary.find("\"m/dev\""), std::string::npos) << summary;
    }
    for (const char* reason : {"(a pipe)", "(a socket)"})
        EXPECT_NE(msgs.find(reason), std::string::npos) << reason << "\n" << msgs;
    if (dev) {
        EXPECT_NE(msgs.find("(a device)"), std::string::npos) << msgs;
    }
}

// The files of src/m are swapped for something else once the folder's
// listing has read all its entries, before any is copied.
TEST_F(OddSources, AFileSwappedAfterTheListingIsNotReadThroughWhatTookItsPlace)
{
    const std::string m = root + "/src/m";
    for (const char* n : {"to_link", "to_pipe", "to_other", "kept"})
        put(m + "/" + n, std::string("listed ") + n);
    once_listed(m, [&] {
        fs::remove(m + "/to_link");
        fs::create_symlink(root + "/outside/secret", m + "/to_link");
        fs::remove(m + "/to_pipe");
        ::mkfifo((m + "/to_pipe").c_str(), 0600);
        put(m + "/to_other.new", "put in its place");
        fs::rename(m + "/to_other.new", m + "/to_other");
    });

    bool held = false;
    EXPECT_EQ(copy_m(held), KV_REQ_STAT_ERROR) << msgs;
    EXPECT_EQ(change_ino_.load(), 0u) << "never swapped";
    EXPECT_FALSE(held) << "a pipe held the copy\n" << msgs;
    const std::string d = root + "/dst/m";
    EXPECT_EQ(get(d + "/kept"), "listed kept");
    EXPECT_EQ(secret_copies(), std::vector<std::string>{}) << "nothing is read through a link";
    EXPECT_EQ(names_in(d), std::vector<std::string>{"kept"}) << msgs;
    const std::string summary = last_err();
    for (const char* n : {"\"m/to_link\"", "\"m/to_pipe\"", "\"m/to_other\""})
        EXPECT_NE(summary.find(n), std::string::npos) << n << "\n" << summary;
    EXPECT_NE(msgs.find("(no longer the file listed)"), std::string::npos) << msgs;
}

// A source on a file system whose server stops answering (a network share,
// a FUSE mount whose peer has gone): the copy waits in the source's open or
// read, and a cancel, or the engine's stop, ends it all the same, at once.
class BlockedSource : public LocalTransfer, public ::testing::WithParamInterface<kvtest::StallCase>
{
};

TEST_P(BlockedSource, EndsAtOnceAllTheSame)
{
    const kvtest::StallCase& c = GetParam();
    const std::string backing = root + "/backing";
    const std::string mount = root + "/mnt";
    const std::string hold = root + "/hold";
    put(backing + "/m/ok", "ok");
    put(backing + "/m/stall", content(100000, 1));
    fs::create_directories(mount);
    put(hold, "");
    const kvtest::FoldFs::Stall stall{"stall", c.read, hold};
    const kvtest::FoldFs fold(backing, mount, &stall);
    if (!fold.why_not().empty())
        GTEST_SKIP() << fold.why_not();

    KVTL::KV_ListVal<KV_String> list;
    list_of(list, {"m"});
    const KVTL::KV_ListVal<KV_String> none;
    KV_FileReqTransParamsCp p;
    p.set_forced_exec(KV_FEXEC_FORCED);
    auto* r = new KV_FileReqTransCp(fm.get(), fm.get(), local(mount), local(root + "/dst"), list,
                                    none, p);
    const uint32_t id = r->id();
    ASSERT_TRUE(tm->add_req(r));
    const auto until = std::chrono::steady_clock::now() + 60s;
    while (!fs::exists(hold + ".waiting") && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(5ms);
    ASSERT_TRUE(fs::exists(hold + ".waiting")) << "the source was never waited for";

    const auto t0 = std::chrono::steady_clock::now();
    const auto bound = 10s;
    bool ended = false;
    std::thread stopper;
    std::atomic<bool> stopped{false};
    if (c.stop) {
        // The engine's stop: both managers end their threads.
        stopper = std::thread([&] {
            tm.reset();
            fm.reset();
            stopped = true;
        });
        while (!stopped && std::chrono::steady_clock::now() < t0 + bound)
            std::this_thread::sleep_for(5ms);
        ended = stopped;
    } else {
        ASSERT_TRUE(tm->add_task(KV_FileReqTaskCancel(id, false)));
        KV_REQ_STAT st = KV_REQ_STAT_RUNNING;
        while (std::chrono::steady_clock::now() < t0 + bound) {
            const auto logs = transtest::log_files(root + "/tmp", 2);
            if (logs.size() == 1 &&
                (st = transtest::log_status<KV_FileReqTransCp>(logs[0])) != KV_REQ_STAT_RUNNING)
                break;
            std::this_thread::sleep_for(5ms);
        }
        EXPECT_EQ(st, KV_REQ_STAT_CANCELLED);
        ended = st == KV_REQ_STAT_CANCELLED;
    }
    const auto took = std::chrono::steady_clock::now() - t0;
    // The server answers again: whatever still waits on it ends.
    fs::remove(hold);
    if (stopper.joinable())
        stopper.join();
    EXPECT_TRUE(ended) << "still waiting after "
                       << std::chrono::duration_cast<std::chrono::milliseconds>(took).count()
                       << " ms";
}

INSTANTIATE_TEST_SUITE_P(Waits, BlockedSource, kvtest::StallCases(), kvtest::StallCaseName);

TEST_F(LocalTransfer, AMirrorLogsTheExtraEntriesItDeletes)
{
    put(root + "/src/m/a", "a");
    put(root + "/dst/m/a", "a");
    put(root + "/dst/m/extra1", "1");
    put(root + "/dst/m/gone/extra2", "2");
    KV_FileReqTransParamsCp p;
    p.set_mirror(2);
    p.set_forced_exec(KV_FEXEC_FORCED);
    ASSERT_TRUE(mirror_pass({"m"}, p)) << msgs;
    EXPECT_FALSE(fs::exists(root + "/dst/m/extra1"));
    EXPECT_FALSE(fs::exists(root + "/dst/m/gone"));
    EXPECT_EQ(get(root + "/dst/m/a"), "a");
    const auto logs = transtest::log_files(root + "/tmp", 2);
    ASSERT_EQ(logs.size(), 1u);
    KV_FileReqTransCp saved(logs[0].c_str());
    ASSERT_TRUE(saved.log_trans().restore(nullptr));
    EXPECT_NE(saved.log().status(local(root + "/dst/m/extra1")), 0) << "the deletion is recorded";
    EXPECT_NE(saved.log().status(local(root + "/dst/m/gone")), 0);
}

TEST_F(LocalTransfer, TooDeepATreeIsRefusedByTheCopyWalker)
{
    const int levels = static_cast<int>(KV_TavoTrans::MAX_DEPTH) + 3;
    chain("src/deep", levels);
    EXPECT_EQ(run({"deep"}, KV_FileReqTransParamsCp()), KV_REQ_STAT_ERROR);
    EXPECT_NE(msgs.find("levels deep"), std::string::npos) << msgs;
}

TEST_F(LocalTransfer, TooDeepATreeIsRefusedByTheDeleteWalker)
{
    const std::string bottom = chain("src/deep", static_cast<int>(KV_TavoTrans::MAX_DEPTH) + 3);
    KVTL::KV_ListVal<KV_String> list;
    list_of(list, {"deep"});
    KV_FileReqTransParamsRm p;
    p.set_forced_exec(KV_FEXEC_FORCED);
    auto* r = new KV_FileReqTransRm(fm.get(), local(root + "/src"), list, p);
    ASSERT_TRUE(tm->add_req(r));
    EXPECT_EQ(wait<KV_FileReqTransRm>(3), KV_REQ_STAT_ERROR);
    EXPECT_NE(msgs.find("levels deep"), std::string::npos) << msgs;
    EXPECT_TRUE(fs::exists(bottom + "/leaf")) << "nothing below the limit was touched";
}

TEST_F(LocalTransfer, TooDeepATreeIsRefusedByTheRenameWalker)
{
    // Folders on both sides are merged level by level.
    const int levels = static_cast<int>(KV_TavoTrans::MAX_DEPTH) + 3;
    const std::string bottom = chain("src/deep", levels);
    chain("dst/deep", levels);
    KVTL::KV_ListVal<KV_String> list;
    list_of(list, {"deep"});
    KV_FileReqTransParamsRen p;
    p.set_forced_exec(KV_FEXEC_FORCED);
    auto* r = new KV_FileReqTransRen(fm.get(), local(root + "/src"), local(root + "/dst"), list, p);
    ASSERT_TRUE(tm->add_req(r));
    EXPECT_EQ(wait<KV_FileReqTransRen>(4), KV_REQ_STAT_ERROR);
    EXPECT_NE(msgs.find("levels deep"), std::string::npos) << msgs;
    EXPECT_TRUE(fs::exists(bottom + "/leaf"));
}

} // namespace
