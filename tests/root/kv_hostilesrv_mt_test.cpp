// Folder downloads through the façade from servers that list what no
// honest server would: names that climb out of the folder ("..", "../x"),
// that cross folders ("a/b", "/etc/x"), that hold a NUL, and sizes below
// zero. Whatever the listing says, nothing may appear outside the chosen
// destination, the honest files arrive with their bytes, and the request
// says how it ended.
#include <fcntl.h>
#include <pwd.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "datasources/kv_dstreenodeds.h"
#include "foundation/kv_informer.h"
#include "foundation/posix_fs.h"
#include "http/kv_httptest.h"
#include "net/kv_listbound.h"
#include "requests/kv_filereqinfo.h"
#include "requests/kv_filereqtasks.h"
#include "requests/kv_reqmsg.h"
#include "root/kv_filemanpool.h"
#include "root/kv_init.h"
#include "root/kv_rootfixture.h"
#include "ssh/kv_sshkeyman.h"
#include "ssh/kv_sshsess.h"
#include "support/kv_foldfs.h"
#include "support/kv_ftpscript.h"
#include "support/kv_immutable.h"
#include "support/kv_poolthreads.h"
#include "support/kv_sshscript.h"
#include "support/kv_testtools.h"
#include "support/kv_tlstest.h"
#include "transfers/kv_filereqtaskstrans.h"

namespace {

namespace fs = std::filesystem;
using Names = KVTL::KV_ListVal<KV_String>;
// Relative path -> what is there: "/" for a folder, else the file's
// length and a hash of its bytes (short enough to print).
using Tree = std::map<std::string, std::string>;

const std::string kOk = "the honest file\n";
const std::string kHostile = "HOSTILE BYTES\n";

std::string desc(const std::string& bytes)
{
    return std::to_string(bytes.size()) + " bytes #" +
           std::to_string(std::hash<std::string>()(bytes));
}

// Every file and folder below `root`, relative to it; folders as "name/".
Tree snapshot(const std::string& root)
{
    Tree t;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != end(it);
         it.increment(ec)) {
        const std::string rel = fs::relative(it->path(), root).string();
        if (it->is_symlink() || !it->is_directory())
            t[rel] = desc(kvtest::read_file(it->path().string()));
        else
            t[rel + "/"] = "/";
    }
    return t;
}

// One entry of a hostile listing: its name as the server sends it (NUL
// bytes and all), its size and kind.
struct Line
{
    std::string name;
    long long size;
    bool dir;
};

// The modes a download leaves under a umask: what cp, curl and sftp leave.
struct UmaskCase
{
    const char* what;
    mode_t mask;
    unsigned file;
    unsigned dir;
};
const UmaskCase kUmaskCases[] = {
    {"umask022", 022, 0644, 0755},
    {"umask027", 027, 0640, 0750},
};

// The process's umask for one case, read again by the engine as the
// program's start reads it, and put back after. Set between requests, while
// no engine thread makes a file.
class UmaskFor
{
public:
    explicit UmaskFor(mode_t mask) : old_(::umask(mask)) { kv_read_umask(); }
    ~UmaskFor()
    {
        ::umask(old_);
        kv_read_umask();
    }
    UmaskFor(const UmaskFor&) = delete;
    UmaskFor& operator=(const UmaskFor&) = delete;

private:
    mode_t old_;
};

unsigned mode_of(const std::string& path)
{
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

std::string octal(unsigned mode)
{
    char text[8];
    std::snprintf(text, sizeof text, "%04o", mode);
    return text;
}

// The files and folders (relative to `root`; "" is root) have the modes of
// case `c`.
void expect_modes(const std::string& root, const std::vector<std::string>& files,
                  const std::vector<std::string>& dirs, const UmaskCase& c)
{
    for (const std::string& f : files)
        EXPECT_EQ(octal(mode_of(root + "/" + f)), octal(c.file)) << f;
    for (const std::string& d : dirs)
        EXPECT_EQ(octal(mode_of(d.empty() ? root : root + "/" + d)), octal(c.dir)) << d << "/";
}

struct Case
{
    const char* what;
    std::vector<Line> hostile;
    Tree arrives; // below the destination's "tree", besides ok.txt
};

class HostileFtp : public roottest::ServerRootTest
{
protected:
    std::string ds_text() const override { return ftp_tree("Evil", srv.dest()); }
    const char* server() const override { return "Evil"; }
    void SetUp() override
    {
        ServerRootTest::SetUp();
        if (HasFatalFailure())
            return;
        ASSERT_EQ(remote->type(), kind());
        // A hostile server answers for every folder and file it is asked
        // for, so that a name that led astray would be followed all the way.
        const std::string inner = kvtest::FtpScript::unix_line("inner.txt", 14);
        srv.set_any(&inner, &kHostile);
    }

    virtual KV_FILE_MAN_TYPE kind() const { return KV_FILE_MAN_TYPE_FTP; }
    // Serves /pub/<id>/tree holding ok.txt and the hostile entries.
    virtual void serve(const std::string& id, const std::vector<Line>& hostile)
    {
        const std::string pub = "/pub/" + id;
        srv.set_listing(pub, kvtest::FtpScript::unix_line("tree", 4096, true));
        std::string listing = kvtest::FtpScript::unix_line("ok.txt", kOk.size());
        for (const Line& l : hostile)
            listing += kvtest::FtpScript::unix_line(l.name, l.size, l.dir);
        srv.set_listing(pub + "/tree", listing);
        srv.set_file(pub + "/tree/ok.txt", kOk);
    }

    static KV_PathDef path(KV_FileMan* m, const std::string& text)
    {
        KV_PathDef p;
        EXPECT_TRUE(m->man_path().split_path(KV_String(text.c_str()), p, true));
        EXPECT_TRUE(p.prepend(m->man_path().dir_pre()));
        return p;
    }

    // Until every request not judged before has ended: the texts of those
    // that did not complete, or a note that some still run.
    std::string requests_done()
    {
        std::string failed;
        std::set<unsigned int> now;
        const bool all = pump_until([&] {
            failed.clear();
            now.clear();
            bool done = true;
            KVTL::KV_HMapPtrIterator<unsigned int, KV_FileReqInfo> it(
                pool->man_trans().man_info().map());
            for (it.first(); !it.end(); it.next()) {
                if (judged.count(it.key()) != 0)
                    continue;
                now.insert(it.key());
                const KV_REQ_STAT st = it.value()->status();
                if (!KV_FileReq::processed(st))
                    done = false;
                else if (st != KV_REQ_STAT_COMPLETED)
                    failed += std::string(it.value()->descr().data()) + ": " +
                              it.value()->status_str() + " " + it.value()->last_err().data() + "\n";
            }
            return done;
        });
        expect_reasons();
        judged.insert(now.begin(), now.end());
        return all ? failed : "requests still running\n" + failed;
    }

    // Downloads the folder "tree" of /pub/<id> into <work>/<id>/a/b/dst and
    // checks what is where.
    void run(const std::string& id, const Case& c)
    {
        SCOPED_TRACE(c.what);
        serve(id, c.hostile);
        const std::string pub = "/pub/" + id;

        const std::string base = work + "/" + id;
        const std::string dst = base + "/a/b/dst";
        fs::create_directories(dst);
        Names names;
        names.add("tree");
        ASSERT_TRUE(pool->copy(remote->id(), local->id(), path(remote, pub), path(local, dst),
                               names, KV_FileReqTransParamsCp(), false, false, false));
        EXPECT_EQ(requests_done(), "") << (errors.empty() ? "" : errors.back());

        // Nothing beside the destination on the way up to the test's root.
        Tree outside = snapshot(base);
        for (auto it = outside.begin(); it != outside.end();) {
            const bool on_way =
                it->first == "a/" || it->first == "a/b/" || it->first.rfind("a/b/dst/", 0) == 0;
            it = on_way ? outside.erase(it) : std::next(it);
        }
        EXPECT_EQ(outside, Tree{}) << "written outside the destination";
        // Nor further up, where a name that climbed higher would land.
        for (const auto& [rel, bytes] : snapshot(tmp.path())) {
            if (rel.find("ESC") != std::string::npos && escaped.insert(rel).second)
                ADD_FAILURE() << "escaped: " << rel;
        }

        Tree want = c.arrives;
        want["ok.txt"] = desc(kOk);
        EXPECT_EQ(snapshot(dst + "/tree"), want);
    }

    // The lines of the log of request `id`.
    std::string log_of(unsigned int id)
    {
        std::string s;
        KV_Informer inf;
        if (!pool->man_trans().add_task(KV_FileReqTaskInfo(id, inf, KV_FileReqTaskInfo::INFO_LOG)))
            return "no log";
        pump_until([&] {
            KV_Msg* m = inf.pop();
            if (m == nullptr)
                return false;
            const bool log = m->type() == KV_MSG_REQ_LOG;
            if (log) {
                for (const KV_FileReqLogElem* e : static_cast<KV_MsgReqLog*>(m)->log.list_elems())
                    s += std::string(e->text.data()) + "\n";
            }
            KV_Informer::destroy(m);
            return log;
        });
        return s;
    }

    // Downloads "tree" (ok.txt and the folder sub, which the server fills
    // with inner.txt) under each umask of the table and checks the modes
    // of what arrived: the user's own files, as cp leaves them.
    void download_under_umasks(const std::string& id)
    {
        for (const UmaskCase& c : kUmaskCases) {
            SCOPED_TRACE(c.what);
            const UmaskFor mask(c.mask);
            const std::string run_id = id + "_" + c.what;
            run(run_id, {"a file and a folder",
                         {{"sub", 0, true}},
                         {{"sub/", "/"}, {"sub/inner.txt", desc(kHostile)}}});
            expect_modes(work + "/" + run_id + "/a/b/dst/tree", {"ok.txt", "sub/inner.txt"},
                         {"", "sub"}, c);
        }
    }

    kvtest::FtpScript srv;
    std::set<unsigned int> judged;
    std::set<std::string> escaped;
};

TEST_F(HostileFtp, ListedNamesNeverLeaveTheDestination)
{
    const std::string nul(1, '\0');
    // The server also serves the file that a name cut at its NUL would
    // name: it must not arrive.
    srv.set_file("/pub/nul/tree/cut.txt", kHostile);
    const Case cases[] = {
        {"file ..", {{"..", 14, false}}, {}},
        {"folder ..", {{"..", 4096, true}}, {}},
        {"file .", {{".", 14, false}}, {}},
        {"folder .", {{".", 4096, true}}, {}},
        {"file ../x", {{"../x", 14, false}, {"../../ESC_file.txt", 14, false}}, {}},
        {"folder ../x", {{"../x", 4096, true}, {"../../ESC_dir", 4096, true}}, {}},
        {"file a/b", {{"a/b", 14, false}}, {}},
        {"folder a/b", {{"a/b", 4096, true}}, {}},
        {"file /etc/x", {{"/etc/x", 14, false}}, {}},
        {"folder /etc/x", {{"/etc/x", 4096, true}}, {}},
        {"NUL inside a file name", {{"cut.txt" + nul + "/../../ESC_nul", 14, false}}, {}},
        {"NUL inside a folder name", {{"sub" + nul + "/../../ESC_nul", 4096, true}}, {}},
    };
    const std::string ids[] = {"dotdot_f", "dotdot_d", "dot_f", "dot_d", "up_f", "up_d",
                               "slash_f",  "slash_d",  "abs_f", "abs_d", "nul",  "nul_d"};
    static_assert(std::size(cases) == std::size(ids));
    for (size_t i = 0; i < std::size(cases); ++i)
        run(ids[i], cases[i]);
}

TEST_F(HostileFtp, AFileWithANegativeSizeIsCopied)
{
    const std::string bytes = kvtest::pattern(70000, 3);
    srv.set_file("/pub/neg/tree/neg.bin", bytes);
    run("neg", {"negative size", {{"neg.bin", -5, false}}, {{"neg.bin", desc(bytes)}}});
}

// Two workers fetch side by side, so that a listed file and the one whose
// temporary name it takes are written at the same time.
class HostileFtpTwo : public HostileFtp
{
protected:
    std::string ds_text() const override
    {
        std::string text = HostileFtp::ds_text();
        text.insert(text.rfind("\n\n"), "\nSET NTHREADS 2");
        return text;
    }
};

TEST_F(HostileFtpTwo, AListedNameInThePartFormNeverStandsForAnotherFile)
{
    const std::string big = kvtest::pattern(1 << 20, 5);
    const std::string small = kvtest::pattern(34, 6);
    const Case cases[] = {
        {"listed before its file",
         {{".data.bin.kivrel-part", 34, false}, {"data.bin", 1 << 20, false}},
         {{"data.bin", desc(big)}}},
        {"listed after its file",
         {{"data.bin", 1 << 20, false}, {".data.bin.kivrel-part", 34, false}},
         {{"data.bin", desc(big)}}},
        {"the digest form of a long name's part",
         {{".kivrel-part-0123456789abcdef", 34, false}, {"data.bin", 1 << 20, false}},
         {{"data.bin", desc(big)}}},
        // What a folder that folds case, or drops trailing dots and
        // blanks (a USB stick, an SMB share), takes for data.bin's part.
        {"the part form in capitals",
         {{".data.bin.KIVREL-PART", 34, false}, {"data.bin", 1 << 20, false}},
         {{"data.bin", desc(big)}}},
        {"the part form with a trailing dot",
         {{"data.bin", 1 << 20, false}, {".data.bin.kivrel-part.", 34, false}},
         {{"data.bin", desc(big)}}},
        {"the part form with trailing blanks and dots",
         {{".Data.Bin.Kivrel-Part . ", 34, false}, {"data.bin", 1 << 20, false}},
         {{"data.bin", desc(big)}}},
    };
    const std::string ids[] = {"before", "after", "digest", "caps", "dot", "blanks"};
    static_assert(std::size(cases) == std::size(ids));
    for (size_t i = 0; i < std::size(cases); ++i) {
        const std::string tree = "/pub/" + ids[i] + "/tree/";
        srv.set_file(tree + "data.bin", big);
        for (const Line& l : cases[i].hostile) {
            if (l.name != "data.bin")
                srv.set_file(tree + l.name, small);
        }
        errors.clear();
        run(ids[i], cases[i]);
        // Completed, but not without saying which file was left out.
        bool told = false;
        for (const std::string& e : errors)
            told = told || e.find("the name has the form of a file being written here") !=
                               std::string::npos;
        EXPECT_TRUE(told) << (errors.empty() ? std::string("no error") : errors.back());
    }
}

// On a folder that folds names (a USB stick, an SMB share), "data.bin" and
// "DATA.BIN" are one entry, and so are their temporary names: the two
// downloads, side by side, would write one file, and the second would take
// the name, and the place, of the first. The first listed arrives whole;
// the other is refused and the request says so.
TEST_F(HostileFtpTwo, TwoNamesOfOneEntryOnAFoldingFolderNeverShareIt)
{
    const std::string backing = work + "/fold_backing";
    const std::string mount = work + "/fold";
    fs::create_directories(backing + "/dst");
    fs::create_directories(mount);
    const kvtest::FoldFs fold(backing, mount);
    if (!fold.why_not().empty())
        GTEST_SKIP() << fold.why_not();

    const std::string big = kvtest::pattern(1 << 20, 5);
    const std::string small = kvtest::pattern(34, 6);
    const struct
    {
        const char* what;
        const char* id;
        std::vector<Line> listed; // besides ok.txt; the first is the one kept
    } cases[] = {
        {"capitals", "caps", {{"data.bin", 1 << 20, false}, {"DATA.BIN", 34, false}}},
        {"the first in mixed case",
         "caps_first",
         {{"Data.Bin", 1 << 20, false}, {"data.bin", 34, false}}},
        {"a trailing dot", "dot", {{"data.bin", 1 << 20, false}, {"data.bin.", 34, false}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string pub = std::string("/pub/") + c.id;
        srv.set_file(pub + "/tree/" + c.listed[0].name, big);
        srv.set_file(pub + "/tree/" + c.listed[1].name, small);
        serve(c.id, c.listed);
        const std::string dst = std::string("/dst/") + c.id;
        fs::create_directories(backing + dst);
        errors.clear();
        Names names;
        names.add("tree");
        ASSERT_TRUE(pool->copy(remote->id(), local->id(), path(remote, pub),
                               path(local, mount + dst), names, KV_FileReqTransParamsCp(), false,
                               false, false));
        const std::string ended = requests_done();
        EXPECT_EQ(snapshot(backing + dst + "/tree"),
                  (Tree{{"ok.txt", desc(kOk)}, {c.listed[0].name, desc(big)}}));
        // Not Completed as if both had arrived.
        bool told = false;
        for (const std::string& e : errors)
            told = told || (e.find("Skipped a file") != std::string::npos &&
                            e.find(": " + c.listed[1].name) != std::string::npos);
        EXPECT_TRUE(told) << ended << (errors.empty() ? std::string("no error") : errors.back());
    }

    // The same from a folder of this machine that tells the names apart.
    SCOPED_TRACE("a local copy");
    const std::string src = work + "/apart";
    fs::create_directories(src + "/tree");
    ASSERT_TRUE(kvtest::write_file(src + "/tree/data.bin", big));
    ASSERT_TRUE(kvtest::write_file(src + "/tree/DATA.BIN", small));
    fs::create_directories(backing + "/dst/local");
    errors.clear();
    Names names;
    names.add("tree");
    ASSERT_TRUE(pool->copy(local->id(), local->id(), path(local, src),
                           path(local, mount + "/dst/local"), names, KV_FileReqTransParamsCp(),
                           false, false, false));
    const std::string ended = requests_done();
    const Tree got = snapshot(backing + "/dst/local/tree");
    // One of the two, whole: which one the listing gave first.
    const Tree one_big{{"data.bin", desc(big)}};
    const Tree one_small{{"DATA.BIN", desc(small)}};
    EXPECT_TRUE(got == one_big || got == one_small) << ::testing::PrintToString(got);
    bool told = false;
    for (const std::string& e : errors)
        told = told || e.find("Skipped a file") != std::string::npos;
    EXPECT_TRUE(told) << ended << (errors.empty() ? std::string("no error") : errors.back());
}

// Where the folder tells them apart, as this machine's disks do, both arrive.
TEST_F(HostileFtpTwo, TwoNamesThatFoldAlikeBothArriveWhereTheFolderTellsThemApart)
{
    const std::string big = kvtest::pattern(1 << 20, 5);
    const std::string small = kvtest::pattern(34, 6);
    srv.set_file("/pub/apart/tree/data.bin", big);
    srv.set_file("/pub/apart/tree/DATA.BIN", small);
    run("apart", {"capitals",
                  {{"data.bin", 1 << 20, false}, {"DATA.BIN", 34, false}},
                  {{"data.bin", desc(big)}, {"DATA.BIN", desc(small)}}});
}

TEST_F(HostileFtp, ANameTooLongForTheDiskIsRefusedBeforeItsBytesCome)
{
    const std::string name(5000, 'n');
    const auto t0 = std::chrono::steady_clock::now();
    run("long", {"5,000-byte name", {{name, 14, false}}, {}});
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(10));
    for (const std::string& c : srv.cmds())
        EXPECT_EQ(c.find(name), std::string::npos) << "fetched: " << c.substr(0, 40) << "...";
    bool told = false;
    for (const std::string& e : errors)
        told = told || e.find("too long") != std::string::npos;
    EXPECT_TRUE(told) << (errors.empty() ? std::string("no error") : errors.back().substr(0, 200));
}

// A server that answers 226 to a STOR but keeps a shorter file, or none, is
// caught by the check after the batch: the file goes again, and the request
// ends with every file whole on the server. The honest file beside it goes
// once. In a large folder the check asks for each name (SIZE) rather than
// list the folder; a server that refuses SIZE is listed all the same, and
// from then on without asking.
TEST_F(HostileFtp, AnUploadTheServerDidNotKeepWholeGoesAgain)
{
    const struct
    {
        const char* what;
        const char* id;
        bool shorter;
        int others;             // files already in the folder
        const char* size_reply; // what SIZE gets instead of the truth
        bool sized;             // the check asks SIZE
        const char* message;
    } cases[] = {
        {"stored shorter", "short", true, 0, nullptr, false,
         "Invalid length of the destination file \"lied.bin\""},
        {"not stored", "none", false, 0, nullptr, false, "Uploaded file \"lied.bin\" not found."},
        {"stored shorter, large folder", "short_large", true, 200, nullptr, true,
         "Invalid length of the destination file \"lied.bin\""},
        {"not stored, large folder", "none_large", false, 200, nullptr, true,
         "Uploaded file \"lied.bin\" not found."},
        {"stored shorter, large folder, SIZE refused", "short_nosize", true, 200,
         "502 Not implemented.", true, "Invalid length of the destination file \"lied.bin\""},
        // A server whose SIZE failed for a file it lists is listed from then on.
        {"stored shorter, large folder, after SIZE failed", "short_after", true, 200, nullptr,
         false, "Invalid length of the destination file \"lied.bin\""},
    };
    const std::string bytes = kvtest::pattern(70000, 5);
    std::mutex m;
    std::map<std::string, std::string> stored; // path -> bytes kept
    std::map<std::string, int> others;         // folder -> files there before
    std::set<std::string> lie;                 // the next STOR of these is kept wrong
    bool shorter = false;
    const char* size_reply = nullptr;
    srv.set_hook([&](const std::string& cmd, kvtest::FtpScript::Session& s) {
        const size_t sp = cmd.find(' ');
        const std::string verb = cmd.substr(0, sp);
        const std::string arg = sp == std::string::npos ? "" : cmd.substr(sp + 1);
        std::unique_lock<std::mutex> g(m);
        if (verb == "STOR") {
            const std::string at = kvtest::FtpScript::absolute(s.cwd, arg);
            g.unlock();
            kvtest::Fd d = s.data();
            s.reply("150 Ok.");
            std::string got;
            char b[65536];
            for (ssize_t n; (n = ::read(d.get(), b, sizeof b)) > 0;)
                got.append(b, static_cast<size_t>(n));
            d.reset();
            g.lock();
            if (lie.erase(at) != 0) {
                if (shorter)
                    stored[at] = got.substr(0, got.size() / 2);
            } else {
                stored[at] = got;
            }
            g.unlock();
            s.reply("226 Stored.");
            return true;
        }
        if (verb == "SIZE") {
            const auto it = stored.find(kvtest::FtpScript::absolute(s.cwd, arg));
            s.reply(size_reply != nullptr ? std::string(size_reply)
                    : it != stored.end()  ? "213 " + std::to_string(it->second.size())
                                          : "550 No such file.");
            return true;
        }
        if (verb == "LIST" && (arg.empty() || arg[0] == '-') && others.count(s.cwd) != 0) {
            std::string listing;
            for (int i = 0; i < others.at(s.cwd); ++i)
                listing += kvtest::FtpScript::unix_line("other" + std::to_string(i), 4096);
            for (const auto& [path, kept] : stored) {
                if (path.rfind(s.cwd + "/", 0) == 0)
                    listing += kvtest::FtpScript::unix_line(path.substr(s.cwd.size() + 1),
                                                            static_cast<long long>(kept.size()));
            }
            g.unlock();
            s.transfer(listing);
            return true;
        }
        return false;
    });
    // The folders the uploads go to exist, and nothing else.
    srv.set_listing("/", kvtest::FtpScript::unix_line("pub", 4096, true));
    std::string pub_listing;
    for (const auto& c : cases)
        pub_listing += kvtest::FtpScript::unix_line(std::string("up_") + c.id, 4096, true);
    srv.set_listing("/pub", pub_listing);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string src = work + "/up_" + c.id;
        fs::create_directories(src);
        kvtest::write_file(src + "/ok.txt", kOk);
        kvtest::write_file(src + "/lied.bin", bytes);
        const std::string pub = std::string("/pub/up_") + c.id;
        {
            std::lock_guard<std::mutex> g(m);
            others[pub] = c.others;
            lie.insert(pub + "/lied.bin");
            shorter = c.shorter;
            size_reply = c.size_reply;
        }
        const size_t cmds_before = srv.cmds().size();
        errors.clear();
        Names names;
        names.add("ok.txt");
        names.add("lied.bin");
        ASSERT_TRUE(pool->copy(local->id(), remote->id(), path(local, src), path(remote, pub),
                               names, KV_FileReqTransParamsCp(), false, false, false));
        const std::set<unsigned int> before = judged;
        EXPECT_EQ(requests_done(), "");
        int stor_lied = 0;
        int stor_ok = 0;
        int sizes = 0;
        const std::vector<std::string> cmds = srv.cmds();
        for (size_t i = cmds_before; i < cmds.size(); ++i) {
            stor_lied +=
                cmds[i].rfind("STOR", 0) == 0 && cmds[i].find("lied.bin") != std::string::npos;
            stor_ok += cmds[i].rfind("STOR", 0) == 0 && cmds[i].find("ok.txt") != std::string::npos;
            sizes += cmds[i].rfind("SIZE", 0) == 0;
        }
        {
            std::lock_guard<std::mutex> g(m);
            EXPECT_EQ(desc(stored[pub + "/lied.bin"]), desc(bytes));
            EXPECT_EQ(stored[pub + "/ok.txt"], kOk);
        }
        EXPECT_EQ(stor_lied, 2);
        EXPECT_EQ(stor_ok, 1);
        EXPECT_EQ(sizes > 0, c.sized) << sizes << " SIZE commands";
        std::string log;
        for (const unsigned int id : judged) {
            if (before.count(id) == 0)
                log += log_of(id);
        }
        EXPECT_NE(log.find(std::string("Post transfer check: ") + c.message), std::string::npos)
            << log;
    }
    srv.set_hook(nullptr);
}

// A local user who may write into the destination swaps one of its folders
// for a link to a folder outside while the server takes its time: the
// transfer's folder creations and deletions must not follow it.
class HostileSwap : public HostileFtp
{
protected:
    // Makes <work>/<id>/a/b/dst/tree/sub, with `inside` in it, and
    // <work>/<id>/outside with `outside`; arranges that sub becomes a link
    // to outside when the server is asked to list /pub/<id>/tree/sub.
    void prepare(const std::string& id, const std::vector<std::string>& inside,
                 const std::vector<std::string>& outside_files)
    {
        base = work + "/" + id;
        sub = base + "/a/b/dst/tree/sub";
        outside = base + "/outside";
        fs::create_directories(sub);
        fs::create_directories(outside);
        for (const std::string& f : inside)
            ASSERT_TRUE(kvtest::write_file(sub + "/" + f, kOk));
        for (const std::string& f : outside_files)
            ASSERT_TRUE(kvtest::write_file(outside + "/" + f, kOk));
        before = snapshot(outside);
        // The folders that exist already are merged into.
        for (int i = 0; i < 4; ++i)
            answers.push(KV_ANS_YES_ALL);
        const std::string listed = "/pub/" + id + "/tree/sub";
        srv.set_hook([this, listed](const std::string& cmd, kvtest::FtpScript::Session& s) {
            if (cmd.rfind("LIST", 0) != 0 && cmd.rfind("NLST", 0) != 0)
                return false;
            const size_t sp = cmd.rfind(' ');
            const std::string arg = sp == std::string::npos ? "" : cmd.substr(sp + 1);
            const std::string dir =
                kvtest::FtpScript::absolute(s.cwd, arg.rfind('-', 0) == 0 ? "" : arg);
            std::lock_guard<std::mutex> g(swap_m);
            if (dir == listed && !swapped) {
                swapped = true;
                fs::rename(sub, sub + ".real");
                fs::create_directory_symlink(outside, sub);
            }
            return false;
        });
    }

    kvtest::TrustHost answers;
    std::string base, sub, outside;
    Tree before;
    std::mutex swap_m;
    bool swapped = false;
};

TEST_F(HostileSwap, AMirrorDeletesNothingThroughAFolderSwappedForALink)
{
    prepare("mirror", {"victim.txt"}, {"victim.txt"});
    // The server's sub is empty: the mirror's one step there is to delete
    // what the destination's sub holds.
    srv.set_listing("/pub/mirror", kvtest::FtpScript::unix_line("tree", 4096, true));
    srv.set_listing("/pub/mirror/tree", kvtest::FtpScript::unix_line("sub", 4096, true));
    srv.set_listing("/pub/mirror/tree/sub", "");
    KV_FileReqTransParamsCp params;
    params.set_mirror(2);
    Names names;
    names.add("tree");
    ASSERT_TRUE(pool->copy(remote->id(), local->id(), path(remote, "/pub/mirror"),
                           path(local, base + "/a/b/dst"), names, params, false, false, false));
    // A mirror runs until it is stopped: the test waits for the deletion to
    // have happened or to have been refused.
    const bool seen = pump_until([&] {
        if (snapshot(outside) != before)
            return true;
        KVTL::KV_HMapPtrIterator<unsigned int, KV_FileReqInfo> it(
            pool->man_trans().man_info().map());
        for (it.first(); !it.end(); it.next()) {
            if (!it.value()->last_err().empty())
                return true;
        }
        return false;
    });
    EXPECT_TRUE(seen);
    EXPECT_TRUE(swapped);
    EXPECT_EQ(snapshot(outside), before) << "changed through the link";
}

TEST_F(HostileSwap, NoFolderIsMadeThroughAFolderSwappedForALink)
{
    prepare("mkdir", {}, {});
    srv.set_listing("/pub/mkdir", kvtest::FtpScript::unix_line("tree", 4096, true));
    srv.set_listing("/pub/mkdir/tree", kvtest::FtpScript::unix_line("sub", 4096, true));
    srv.set_listing("/pub/mkdir/tree/sub", kvtest::FtpScript::unix_line("made", 4096, true));
    srv.set_listing("/pub/mkdir/tree/sub/made", kvtest::FtpScript::unix_line("f.txt", kOk.size()));
    srv.set_file("/pub/mkdir/tree/sub/made/f.txt", kOk);
    Names names;
    names.add("tree");
    ASSERT_TRUE(pool->copy(remote->id(), local->id(), path(remote, "/pub/mkdir"),
                           path(local, base + "/a/b/dst"), names, KV_FileReqTransParamsCp(), false,
                           false, false));
    EXPECT_NE(requests_done(), "") << "a folder made through the link cannot hold the file";
    EXPECT_TRUE(swapped);
    EXPECT_EQ(snapshot(outside), before) << "made through the link";
}

// ---------------------------------------------------------------------------
// A power cut right after a download

// An ext4 file system of its own in an image file, mounted through a loop
// device without ext4's flush of a file renamed over another
// (noauto_da_alloc), as other file systems behave; needs root.
class Ext4Image
{
public:
    explicit Ext4Image(const std::string& dir) : img_(dir + "/ext4.img"), mnt_(dir + "/mnt")
    {
        fs::create_directories(mnt_);
        if (::geteuid() != 0) {
            why_ = "not root: no loop mount";
            return;
        }
        if (!run("truncate -s 64M " + img_) || !run("mkfs.ext4 -q -F " + img_)) {
            why_ = "mkfs.ext4 failed";
            return;
        }
        mounted_ = mount();
        if (!mounted_)
            why_ = "the loop mount was refused";
    }
    ~Ext4Image()
    {
        unbind();
        if (mounted_)
            run("umount -l " + mnt_);
    }
    Ext4Image(const Ext4Image&) = delete;
    Ext4Image& operator=(const Ext4Image&) = delete;

    // Empty when mounted, else why not.
    const std::string& why_not() const { return why_; }
    const std::string& mnt() const { return mnt_; }

    // Mounts the folder `from` of the image again at `at`: a rename between
    // the two mounts is refused (EXDEV) as between two file systems, and one
    // power cut reaches both. The power cut ends it.
    bool bind(const std::string& from, const std::string& at)
    {
        fs::create_directories(at);
        if (!run("mount --bind " + from + " " + at))
            return false;
        binds_.push_back(at);
        return true;
    }

    // What a power cut leaves: whatever the journal has committed (an
    // unrelated file's fsync commits it, as the next program's would), and
    // nothing that was only in memory. Then mounted again.
    bool power_cut()
    {
        const int f = ::open((mnt_ + "/unrelated").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        if (f < 0 || ::write(f, "x", 1) != 1 || ::fsync(f) != 0)
            return false;
        ::close(f);
        const int d = ::open(mnt_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        // EXT4_IOC_SHUTDOWN (FS_IOC_GOINGDOWN) with EXT4_GOING_FLAGS_NOLOGFLUSH
        // (FS_GOING_DOWN_NOSYNC): the device goes away as it stands.
        uint32_t flags = 2;
        const bool down = d >= 0 && ::ioctl(d, _IOR('X', 125, uint32_t), &flags) == 0;
        if (d >= 0)
            ::close(d);
        if (!down)
            return false;
        // A bind mount left would keep the shut-down file system alive
        // beside the one mounted again.
        unbind();
        if (!run("umount " + mnt_))
            run("umount -l " + mnt_);
        mounted_ = mount();
        return mounted_;
    }

private:
    static bool run(const std::string& cmd)
    {
        return std::system((cmd + " >/dev/null 2>&1").c_str()) == 0;
    }
    bool mount() { return run("mount -o loop,noauto_da_alloc " + img_ + " " + mnt_); }
    void unbind()
    {
        for (const std::string& at : binds_)
            if (!run("umount " + at))
                run("umount -l " + at);
        binds_.clear();
    }

    std::vector<std::string> binds_;
    std::string img_;
    std::string mnt_;
    std::string why_;
    bool mounted_ = false;
};

TEST_F(HostileFtp, ACompletedDownloadSurvivesAPowerCut)
{
    Ext4Image disk(work);
    if (!disk.why_not().empty())
        GTEST_SKIP() << "no ext4 image to cut the power of: " << disk.why_not();
    // The files the download replaces, on the disk before it starts.
    const std::string dst = disk.mnt() + "/dst";
    fs::create_directories(dst + "/tree");
    const std::string old_bytes = "the file before\n";
    for (const char* name : {"small.bin", "big.bin"})
        ASSERT_TRUE(kvtest::write_file(dst + "/tree/" + name, old_bytes));
    ASSERT_TRUE(kv_sync_fs(disk.mnt().c_str()));
    kvtest::TrustHost answers;
    for (int i = 0; i < 4; ++i)
        answers.push(KV_ANS_YES_ALL);

    const std::string small = kvtest::pattern(64 * 1024, 7);
    const std::string big = kvtest::pattern(1 << 20, 8);
    srv.set_listing("/pub/cut", kvtest::FtpScript::unix_line("tree", 4096, true));
    srv.set_listing("/pub/cut/tree", kvtest::FtpScript::unix_line("small.bin", small.size()) +
                                         kvtest::FtpScript::unix_line("big.bin", big.size()));
    srv.set_file("/pub/cut/tree/small.bin", small);
    srv.set_file("/pub/cut/tree/big.bin", big);
    Names names;
    names.add("tree");
    ASSERT_TRUE(pool->copy(remote->id(), local->id(), path(remote, "/pub/cut"), path(local, dst),
                           names, KV_FileReqTransParamsCp(), false, false, false));
    ASSERT_EQ(requests_done(), "");

    ASSERT_TRUE(disk.power_cut()) << "the shutdown or the mount again failed";
    EXPECT_EQ(desc(kvtest::read_file(dst + "/tree/small.bin")), desc(small));
    EXPECT_EQ(desc(kvtest::read_file(dst + "/tree/big.bin")), desc(big));
}

// The same for a local copy of many small files, more than a batch holds:
// their parts are written and started on their way to the disk while the
// next ones are copied, and each takes its name only after its bytes.
TEST_F(HostileFtp, ACompletedLocalCopyOfManyFilesSurvivesAPowerCut)
{
    Ext4Image disk(work);
    if (!disk.why_not().empty())
        GTEST_SKIP() << "no ext4 image to cut the power of: " << disk.why_not();
    const std::string src = work + "/localsrc";
    const std::string dst = disk.mnt() + "/dst";
    constexpr int files = 250;
    fs::create_directories(src + "/tree");
    fs::create_directories(dst + "/tree");
    for (int i = 0; i < files; ++i)
        ASSERT_TRUE(kvtest::write_file(src + "/tree/f" + std::to_string(i),
                                       kvtest::pattern(4096 + i, static_cast<unsigned>(i))));
    // One the copy replaces, on the disk before it starts.
    ASSERT_TRUE(kvtest::write_file(dst + "/tree/f7", "the file before\n"));
    ASSERT_TRUE(kv_sync_fs(disk.mnt().c_str()));
    kvtest::TrustHost answers;
    for (int i = 0; i < 4; ++i)
        answers.push(KV_ANS_YES_ALL);
    Names names;
    names.add("tree");
    ASSERT_TRUE(pool->copy(local->id(), local->id(), path(local, work + "/localsrc"),
                           path(local, dst), names, KV_FileReqTransParamsCp(), false, false,
                           false));
    ASSERT_EQ(requests_done(), "");

    ASSERT_TRUE(disk.power_cut()) << "the shutdown or the mount again failed";
    for (int i = 0; i < files; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(desc(kvtest::read_file(dst + "/tree/f" + std::to_string(i))),
                  desc(kvtest::pattern(4096 + i, static_cast<unsigned>(i))));
    }
}

// A rename request between two mounts of one file system, where rename(2)
// gives EXDEV as between two file systems, copies and removes: once it says
// Completed, a power cut finds every file whole at its new place and gone
// from the old one.
TEST_F(HostileFtp, AMoveAcrossFileSystemsSurvivesAPowerCut)
{
    Ext4Image disk(work);
    if (!disk.why_not().empty())
        GTEST_SKIP() << "no ext4 image to cut the power of: " << disk.why_not();
    const std::string src = disk.mnt() + "/src";
    const std::string dst = work + "/elsewhere";
    fs::create_directories(src);
    fs::create_directories(disk.mnt() + "/dst");
    if (!disk.bind(disk.mnt() + "/dst", dst))
        GTEST_SKIP() << "the bind mount was refused";
    const std::string small = kvtest::pattern(64 * 1024, 3);
    const std::string big = kvtest::pattern(1 << 20, 4);
    ASSERT_TRUE(kvtest::write_file(src + "/small.bin", small));
    ASSERT_TRUE(kvtest::write_file(src + "/big.bin", big));
    ASSERT_TRUE(kv_sync_fs(disk.mnt().c_str()));
    Names names;
    names.add("small.bin");
    names.add("big.bin");
    ASSERT_TRUE(pool->rename(local->id(), path(local, src), path(local, dst), names,
                             KV_FileReqTransParamsRen()));
    ASSERT_EQ(requests_done(), "");
    ASSERT_EQ(desc(kvtest::read_file(dst + "/big.bin")), desc(big)) << "no move took place";

    ASSERT_TRUE(disk.power_cut()) << "the shutdown or the mount again failed";
    const std::string moved = disk.mnt() + "/dst";
    EXPECT_EQ(desc(kvtest::read_file(moved + "/small.bin")), desc(small));
    EXPECT_EQ(desc(kvtest::read_file(moved + "/big.bin")), desc(big));
    EXPECT_FALSE(fs::exists(src + "/small.bin"));
    EXPECT_FALSE(fs::exists(src + "/big.bin"));
}

// A request whose log stood on the disk while it ran (as a kill and a resume
// leave it) ends Completed; a power cut right after must find the log
// saying so, not Running, or the next start runs the finished request again.
std::string durable_at; // the mount whose writes an answered question makes durable
TEST_F(HostileFtp, ACompletedRequestStaysCompletedThroughAPowerCut)
{
    Ext4Image disk(work);
    if (!disk.why_not().empty())
        GTEST_SKIP() << "no ext4 image to cut the power of: " << disk.why_not();
    const std::string logs = disk.mnt() + "/logs";
    const std::string dst = disk.mnt() + "/dst";
    fs::create_directories(logs);
    fs::create_directories(dst + "/tree");
    fs::create_directories(work + "/src/tree");
    ASSERT_TRUE(KV_File::set_path(KV_PATH_TMP, logs.c_str()));
    ASSERT_TRUE(kvtest::write_file(work + "/src/tree/f.bin", kvtest::pattern(4096, 9)));
    ASSERT_TRUE(kvtest::write_file(dst + "/tree/f.bin", "the file before\n"));
    ASSERT_TRUE(kv_sync_fs(disk.mnt().c_str()));
    // The finished request stays listed, its log with it.
    KV_FileTransManOpts keep;
    keep.set_auto_rm_req(0);
    pool->man_trans().set_opts(keep);
    // The overwrite question comes while the request runs: everything
    // written so far, the log saying Running, goes to the disk, then Yes.
    durable_at = disk.mnt();
    KV_Informer::set_impl_block([] { return false; });
    KV_Informer::set_impl_ask([](KV_Informer* inf, bool) {
        kv_sync_fs(durable_at.c_str());
        inf->set_ans(KV_ANS_YES_ALL);
    });
    Names names;
    names.add("tree");
    ASSERT_TRUE(pool->copy(local->id(), local->id(), path(local, work + "/src"), path(local, dst),
                           names, KV_FileReqTransParamsCp(), false, false, false));
    const std::string done = requests_done();
    KV_Informer::set_impl_ask(nullptr);
    KV_Informer::set_impl_block(nullptr);
    ASSERT_EQ(done, "");
    ASSERT_EQ(kvtest::read_file(dst + "/tree/f.bin"), kvtest::pattern(4096, 9));

    ASSERT_TRUE(disk.power_cut()) << "the shutdown or the mount again failed";
    int logged = 0;
    for (const auto& e : fs::directory_iterator(logs)) {
        const std::string bytes = kvtest::read_file(e.path().string());
        if (bytes.size() < 57 || bytes[52] != 2)
            continue; // not a copy request's log
        ++logged;
        const uint32_t status = static_cast<uint8_t>(bytes[53]) |
                                static_cast<uint32_t>(static_cast<uint8_t>(bytes[54])) << 8;
        EXPECT_EQ(status, static_cast<uint32_t>(KV_REQ_STAT_COMPLETED))
            << "the log says " << status << " ("
            << KV_FileReq::status_str(static_cast<KV_REQ_STAT>(status)) << ")";
    }
    EXPECT_EQ(logged, 1);
}

// ---------------------------------------------------------------------------
// WebDAV: the same names in the hrefs of a PROPFIND answer

// A WebDAV server of the test's own: PROPFIND answers from scripted
// responses, GET from scripted bytes; every connection is closed after one
// answer, so that the peer, serving one connection at a time, never waits
// on a client that keeps one open.
class DavScript
{
public:
    DavScript()
        : peer_([this](const kvtest::Fd& fd, const httptest::Request& req, int) {
              answer(fd, req);
              return false;
          })
    {
    }
    std::string host() const { return peer_.host(); }
    // The <response> elements of the folder `dir` ("/pub/x/", as requested).
    void set_listing(const std::string& dir, const std::string& responses)
    {
        std::lock_guard<std::mutex> g(m_);
        listings_[dir] = responses;
    }
    void set_file(const std::string& path, const std::string& bytes)
    {
        std::lock_guard<std::mutex> g(m_);
        files_[path] = bytes;
    }
    static std::string response(const std::string& href, bool dir, long long size)
    {
        std::string props = dir ? "<D:resourcetype><D:collection/></D:resourcetype>"
                                : "<D:resourcetype/><D:getcontentlength>" + std::to_string(size) +
                                      "</D:getcontentlength>";
        return "<D:response><D:href>" + href + "</D:href><D:propstat><D:prop>" + props +
               "<D:getlastmodified>Mon, 01 Jan 2024 10:00:00 GMT</D:getlastmodified>"
               "</D:prop><D:status>HTTP/1.1 200 OK</D:status></D:propstat></D:response>";
    }
    // Every request for `path` is answered "302 Found" with `location` as
    // its Location (none when empty).
    void set_redirect(const std::string& path, const std::string& location)
    {
        std::lock_guard<std::mutex> g(m_);
        redirects_[path] = location;
    }
    std::vector<httptest::Request> requests() { return peer_.requests(); }
    // How the server lies about the next PUT of `path`: it answers 201 but
    // stores only the first half of the bytes (`shorter`), or nothing.
    void lie_on_put(const std::string& path, bool shorter)
    {
        std::lock_guard<std::mutex> g(m_);
        lies_[path] = shorter;
    }
    // What a PUT left at `path`; "(none)" when nothing is there.
    std::string stored(const std::string& path)
    {
        std::lock_guard<std::mutex> g(m_);
        const auto it = put_.find(path);
        return it != put_.end() ? it->second : "(none)";
    }
    int puts(const std::string& path)
    {
        int n = 0;
        for (const httptest::Request& r : requests())
            n += r.head.rfind("PUT " + path + " ", 0) == 0 ? 1 : 0;
        return n;
    }

private:
    static void reply(const kvtest::Fd& fd, const std::string& status, const std::string& type,
                      const std::string& body)
    {
        fd.write_all("HTTP/1.1 " + status + "\r\nContent-Type: " + type + "\r\nContent-Length: " +
                     std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
    }
    void answer(const kvtest::Fd& fd, const httptest::Request& req)
    {
        const size_t sp = req.head.find(' ');
        const std::string method = req.head.substr(0, sp);
        const std::string path = req.head.substr(sp + 1, req.head.find(' ', sp + 1) - sp - 1);
        std::lock_guard<std::mutex> g(m_);
        if (const auto to = redirects_.find(path); to != redirects_.end()) {
            fd.write_all("HTTP/1.1 302 Found\r\n" +
                         (to->second.empty() ? "" : "Location: " + to->second + "\r\n") +
                         "Content-Length: 0\r\nConnection: close\r\n\r\n");
        } else if (method == "PUT") {
            const auto lie = lies_.find(path);
            if (lie == lies_.end())
                put_[path] = req.body;
            else if (lie->second)
                put_[path] = req.body.substr(0, req.body.size() / 2);
            else
                put_.erase(path);
            if (lie != lies_.end())
                lies_.erase(lie);
            reply(fd, "201 Created", "text/plain", "");
        } else if (method == "HEAD") {
            const auto it = put_.find(path);
            if (it == put_.end())
                reply(fd, "404 Not Found", "text/plain", "");
            else
                fd.write_all("HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n"
                             "Content-Length: " +
                             std::to_string(it->second.size()) + "\r\nConnection: close\r\n\r\n");
        } else if (method == "PROPFIND" && !path.empty() && path.back() != '/') {
            // One resource (depth 0): what a PUT left there, else nothing.
            const auto it = put_.find(path);
            if (it == put_.end())
                reply(fd, "404 Not Found", "text/plain", "");
            else
                reply(fd, "207 Multi-Status", "text/xml; charset=\"utf-8\"",
                      "<?xml version=\"1.0\" encoding=\"utf-8\"?><D:multistatus "
                      "xmlns:D=\"DAV:\">" +
                          response(path, false, static_cast<long long>(it->second.size())) +
                          "</D:multistatus>");
        } else if (method == "PROPFIND") {
            std::string dir = path;
            if (dir.empty() || dir.back() != '/')
                dir += '/';
            const auto it = listings_.find(dir);
            // What PUTs left right below the folder is listed as it is.
            std::string stored;
            for (const auto& [file, bytes] : put_) {
                if (file.rfind(dir, 0) == 0 && file.find('/', dir.size()) == std::string::npos)
                    stored += response(file, false, static_cast<long long>(bytes.size()));
            }
            // A hostile server lists something in every folder it is asked
            // for, so that a name that led astray would be filled.
            const std::string body =
                "<?xml version=\"1.0\" encoding=\"utf-8\"?><D:multistatus xmlns:D=\"DAV:\">" +
                response(dir, true, 0) +
                (it != listings_.end() ? it->second : response(dir + "inner.txt", false, 14)) +
                stored + "</D:multistatus>";
            reply(fd, "207 Multi-Status", "text/xml; charset=\"utf-8\"", body);
        } else if (method == "GET") {
            const auto it = files_.find(path);
            reply(fd, "200 OK", "application/octet-stream",
                  it != files_.end() ? it->second : kHostile);
        } else if (method == "OPTIONS") {
            fd.write_all(
                "HTTP/1.1 200 OK\r\nDAV: 1,2\r\nAllow: OPTIONS, GET, HEAD, PROPFIND, PUT\r\n"
                "Content-Length: 0\r\nConnection: close\r\n\r\n");
        } else {
            reply(fd, "405 Method Not Allowed", "text/plain", "");
        }
    }

    std::mutex m_;
    std::map<std::string, std::string> listings_;
    std::map<std::string, std::string> files_;
    std::map<std::string, std::string> put_;
    std::map<std::string, bool> lies_;
    std::map<std::string, std::string> redirects_;
    httptest::ScriptPeer peer_;
};

class HostileDav : public HostileFtp
{
protected:
    std::string ds_text() const override
    {
        return "### Node definition: Kivrel ###\n"
               "NODE: TYPE = GROUP|DS NAME = Kivrel\n\n"
               "### Node definition: Http ###\n"
               "NODE: TYPE = GROUP|HTTP NAME = Kivrel|Http\n\n"
               "### Node definition: Evil ###\n"
               "NODE: TYPE = HTTP NAME = Kivrel|Http|Evil\n"
               "SET DST_ADDR " +
               dav.host() + "\n\n";
    }
    void SetUp() override
    {
        ASSERT_TRUE(kv_init("C"));
        inited = true;
        HostileFtp::SetUp();
    }
    void TearDown() override
    {
        HostileFtp::TearDown();
        if (inited)
            kv_cleanup();
    }
    KV_FILE_MAN_TYPE kind() const override { return KV_FILE_MAN_TYPE_HTTP; }

    // /pub/<id>/tree/ holds ok.txt and the hostile responses (hrefs as the
    // server writes them).
    void serve(const std::string& id, const std::vector<Line>& hostile) override
    {
        const std::string pub = "/pub/" + id + "/";
        dav.set_listing(pub, DavScript::response(pub + "tree/", true, 0));
        std::string listing = DavScript::response(pub + "tree/ok.txt", false, kOk.size());
        for (const Line& l : hostile)
            listing += DavScript::response(pub + "tree/" + l.name, l.dir, l.size);
        dav.set_listing(pub + "tree/", listing);
        dav.set_file(pub + "tree/ok.txt", kOk);
    }

    bool inited = false;
    DavScript dav;
};

TEST_F(HostileDav, ListedNamesNeverLeaveTheDestination)
{
    const Case cases[] = {
        {"file ..", {{"..", 14, false}}, {}},
        {"folder ..", {{"../", 0, true}}, {}},
        {"file .", {{".", 14, false}}, {}},
        {"folder .", {{"./", 0, true}}, {}},
        {"file ../x", {{"..%2Fx", 14, false}, {"..%2F..%2FESC_file.txt", 14, false}}, {}},
        {"folder ../x", {{"..%2Fx/", 0, true}, {"..%2F..%2FESC_dir/", 0, true}}, {}},
        {"file ../x unescaped", {{"../../ESC_file.txt", 14, false}}, {}},
        {"file a/b", {{"a%2Fb", 14, false}}, {}},
        {"folder a/b", {{"a%2Fb/", 0, true}}, {}},
        {"file /etc/x", {{"%2Fetc%2Fx", 14, false}}, {}},
        {"folder /etc/x", {{"%2Fetc%2Fx/", 0, true}}, {}},
        {"NUL inside a file name", {{"cut.txt%00%2F..%2F..%2FESC_nul", 14, false}}, {}},
        {"NUL inside a folder name", {{"sub%00%2F..%2FESC_nul/", 0, true}}, {}},
    };
    dav.set_file("/pub/nul/tree/cut.txt", kHostile);
    const std::string ids[] = {"dotdot_f", "dotdot_d", "dot_f", "dot_d", "up_f", "up_d", "up_raw",
                               "slash_f",  "slash_d",  "abs_f", "abs_d", "nul",  "nul_d"};
    static_assert(std::size(cases) == std::size(ids));
    for (size_t i = 0; i < std::size(cases); ++i)
        run(ids[i], cases[i]);
}

TEST_F(HostileDav, AFileWithANegativeLengthIsCopied)
{
    const std::string bytes = kvtest::pattern(70000, 4);
    dav.set_file("/pub/neg/tree/neg.bin", bytes);
    run("neg", {"negative length", {{"neg.bin", -5, false}}, {{"neg.bin", desc(bytes)}}});
}

// A server that answers 201 to a PUT but keeps a shorter file, or none,
// is caught by the check after the batch: the file goes again, and the
// request ends with every file whole on the server. The honest file beside
// it goes once.
TEST_F(HostileDav, AnUploadTheServerDidNotKeepWholeGoesAgain)
{
    const struct
    {
        const char* what;
        const char* id;
        bool shorter;
        int others; // files already in the folder
        const char* message;
    } cases[] = {
        {"stored shorter", "short", true, 0, "Invalid length of the destination file \"lied.bin\""},
        {"not stored", "none", false, 0, "Uploaded file \"lied.bin\" not found."},
        // A folder large enough that the check asks for each name alone.
        {"stored shorter, large folder", "short_large", true, 200,
         "Invalid length of the destination file \"lied.bin\""},
        {"not stored, large folder", "none_large", false, 200,
         "Uploaded file \"lied.bin\" not found."},
    };
    const std::string bytes = kvtest::pattern(70000, 5);
    // The folders the uploads go to exist, and nothing else.
    dav.set_listing("/", DavScript::response("/pub/", true, 0));
    std::string pub_listing;
    for (const auto& c : cases)
        pub_listing += DavScript::response(std::string("/pub/up_") + c.id + "/", true, 0);
    dav.set_listing("/pub/", pub_listing);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string src = work + "/up_" + c.id;
        fs::create_directories(src);
        kvtest::write_file(src + "/ok.txt", kOk);
        kvtest::write_file(src + "/lied.bin", bytes);
        const std::string pub = std::string("/pub/up_") + c.id + "/";
        std::string others;
        for (int i = 0; i < c.others; ++i)
            others += DavScript::response(pub + "other" + std::to_string(i), false, 4096);
        dav.set_listing(pub, others);
        dav.lie_on_put(pub + "lied.bin", c.shorter);
        errors.clear();
        Names names;
        names.add("ok.txt");
        names.add("lied.bin");
        ASSERT_TRUE(pool->copy(local->id(), remote->id(), path(local, src), path(remote, pub),
                               names, KV_FileReqTransParamsCp(), false, false, false));
        const std::set<unsigned int> before = judged;
        EXPECT_EQ(requests_done(), "");
        EXPECT_EQ(desc(dav.stored(pub + "lied.bin")), desc(bytes));
        EXPECT_EQ(dav.stored(pub + "ok.txt"), kOk);
        EXPECT_EQ(dav.puts(pub + "lied.bin"), 2);
        EXPECT_EQ(dav.puts(pub + "ok.txt"), 1);
        int heads = 0;
        for (const httptest::Request& r : dav.requests())
            heads += r.head.rfind("HEAD " + pub + "lied.bin ", 0) == 0 ? 1 : 0;
        EXPECT_EQ(heads > 0, c.others > 0) << heads << " HEAD requests";
        std::string log;
        for (const unsigned int id : judged) {
            if (before.count(id) == 0)
                log += log_of(id);
        }
        EXPECT_NE(log.find(std::string("Post transfer check: ") + c.message), std::string::npos)
            << log;
    }
}

// ---------------------------------------------------------------------------
// SFTP: the same names in the NAME answers of a listing

// The SFTP subsystem (version 3) over the scripted SSH server's channel:
// REALPATH, OPENDIR, READDIR, OPEN, READ and CLOSE from scripted folders and
// files; every other request gets "unsupported". Called on the server's
// thread only.
class SftpScript
{
public:
    struct Entry
    {
        std::string name; // raw bytes, NUL and all
        bool dir;
        uint64_t size;
    };

    // Folders by path without a trailing '/'.
    std::map<std::string, std::vector<Entry>> dirs;
    std::map<std::string, std::string> files;
    // A folder whose listing never ends: every READDIR is answered with
    // `endless_names` new names of `endless_len` bytes (0 names: an empty
    // NAME answer), never with EOF.
    std::string endless;
    uint32_t endless_names = 0;
    size_t endless_len = 8;
    // NAME answers sent for the endless folder.
    uint64_t endless_answers = 0;
    // A folder whose READDIR is answered with a message whose length says
    // `oversized_len` bytes (only its first bytes follow).
    std::string oversized;
    uint32_t oversized_len = 0;

    std::string on_data(const std::string& data)
    {
        in_ += data;
        std::string out;
        for (;;) {
            if (in_.size() < 4)
                return out;
            size_t p = 0;
            const uint32_t len = get32(in_, p);
            if (in_.size() < 4 + size_t(len))
                return out;
            const std::string pkt = in_.substr(4, len);
            in_.erase(0, 4 + size_t(len));
            out += answer(pkt);
        }
    }

private:
    static uint32_t get32(const std::string& b, size_t& p)
    {
        uint32_t v = 0;
        for (int i = 0; i < 4 && p < b.size(); ++i, ++p)
            v = (v << 8) | static_cast<unsigned char>(b[p]);
        return v;
    }
    static uint64_t get64(const std::string& b, size_t& p)
    {
        const uint64_t hi = get32(b, p);
        return hi << 32 | get32(b, p);
    }
    static std::string getstr(const std::string& b, size_t& p)
    {
        const uint32_t n = get32(b, p);
        std::string s = p < b.size() ? b.substr(p, n) : std::string();
        p += n;
        return s;
    }
    static std::string be64(uint64_t v)
    {
        return kvtest::be32(static_cast<uint32_t>(v >> 32)) +
               kvtest::be32(static_cast<uint32_t>(v));
    }
    static std::string frame(uint8_t type, const std::string& body)
    {
        return kvtest::be32(static_cast<uint32_t>(body.size() + 1)) + static_cast<char>(type) +
               body;
    }
    static std::string status(uint32_t id, uint32_t code)
    {
        return frame(101,
                     kvtest::be32(id) + kvtest::be32(code) + kvtest::sstr("") + kvtest::sstr(""));
    }
    static std::string attrs(const Entry& e)
    {
        // SIZE, PERMISSIONS, ACMODTIME.
        return kvtest::be32(0x1 | 0x4 | 0x8) + be64(e.dir ? 0 : e.size) +
               kvtest::be32(e.dir ? 040755 : 0100644) + kvtest::be32(1704103200) +
               kvtest::be32(1704103200);
    }
    static std::string trimmed(std::string path)
    {
        while (path.size() > 1 && path.back() == '/')
            path.pop_back();
        return path;
    }

    std::string answer(const std::string& pkt)
    {
        size_t p = 1;
        const uint8_t type = static_cast<uint8_t>(pkt[0]);
        if (type == 1) // INIT
            return frame(2, kvtest::be32(3));
        const uint32_t id = get32(pkt, p);
        switch (type) {
        case 16: { // REALPATH
            std::string path = trimmed(getstr(pkt, p));
            if (path.empty() || path == ".")
                path = "/";
            return frame(104, kvtest::be32(id) + kvtest::be32(1) + kvtest::sstr(path) +
                                  kvtest::sstr(path) + kvtest::be32(0));
        }
        case 11: { // OPENDIR
            const std::string path = trimmed(getstr(pkt, p));
            listed_[path] = false;
            return frame(102, kvtest::be32(id) + kvtest::sstr("d" + path));
        }
        case 12: { // READDIR
            const std::string path = getstr(pkt, p).substr(1);
            if (!oversized.empty() && path == oversized)
                return kvtest::be32(oversized_len) + "\x68" + kvtest::be32(id) +
                       std::string(64, 'x');
            if (!endless.empty() && path == endless) {
                std::string body = kvtest::be32(id) + kvtest::be32(endless_names);
                for (uint32_t i = 0; i < endless_names; ++i) {
                    std::string name = "f" + std::to_string(next_++);
                    name.resize(std::max(endless_len, name.size()), 'x');
                    body += kvtest::sstr(name) + kvtest::sstr(name) + attrs({name, false, 14});
                }
                ++endless_answers;
                return frame(104, body);
            }
            if (listed_[path])
                return status(id, 1);
            listed_[path] = true;
            const auto it = dirs.find(path);
            // A hostile server lists something in every folder it is asked
            // for, so that a name that led astray would be filled.
            const std::vector<Entry> entries =
                it != dirs.end() ? it->second : std::vector<Entry>{{"inner.txt", false, 14}};
            std::string body = kvtest::be32(id) + kvtest::be32(uint32_t(entries.size()));
            for (const Entry& e : entries)
                body += kvtest::sstr(e.name) + kvtest::sstr(e.name) + attrs(e);
            return frame(104, body);
        }
        case 3: { // OPEN
            const std::string path = getstr(pkt, p);
            return frame(102, kvtest::be32(id) + kvtest::sstr("f" + path));
        }
        case 5: { // READ
            const std::string path = getstr(pkt, p).substr(1);
            const uint64_t off = get64(pkt, p);
            const uint32_t len = get32(pkt, p);
            const auto it = files.find(path);
            const std::string& bytes = it != files.end() ? it->second : kHostile;
            if (off >= bytes.size())
                return status(id, 1);
            return frame(103, kvtest::be32(id) + kvtest::sstr(bytes.substr(off, len)));
        }
        case 4: // CLOSE
            return status(id, 0);
        default:
            return status(id, 8);
        }
    }

    std::string in_;
    std::map<std::string, bool> listed_;
    uint64_t next_ = 0;
};

class HostileSftp : public HostileFtp
{
protected:
    std::string ds_text() const override
    {
        return "### Node definition: Kivrel ###\n"
               "NODE: TYPE = GROUP|DS NAME = Kivrel\n\n"
               "### Node definition: SFtp ###\n"
               "NODE: TYPE = GROUP|SFTP NAME = Kivrel|SFtp\n\n"
               "### Node definition: Evil ###\n"
               "NODE: TYPE = SFTP NAME = Kivrel|SFtp|Evil\n"
               "SET DST_ADDR " +
               ssh.addr() + "\nSET USER tester\nSET NTHREADS 1\n\n";
    }
    void SetUp() override
    {
        for (int i = 0; i < 10; ++i)
            trust.push(KV_ANS_YES);
        ASSERT_TRUE(tmp.ok());
        ASSERT_TRUE(KV_File::set_path(KV_PATH_HOST_KEYS, (tmp / "host-keys.bin").c_str()));
        KV_SshSess::man_key().clear();
        HostileFtp::SetUp();
    }
    void TearDown() override
    {
        HostileFtp::TearDown();
        ssh.join();
        KV_SshSess::man_key().clear();
        KV_File::set_path(KV_PATH_HOST_KEYS, "");
    }
    KV_FILE_MAN_TYPE kind() const override { return KV_FILE_MAN_TYPE_SFTP; }

    void serve(const std::string& id, const std::vector<Line>& hostile) override
    {
        const std::string pub = "/pub/" + id;
        std::lock_guard<std::mutex> g(m_);
        sftp_.dirs[pub] = {{"tree", true, 0}};
        std::vector<SftpScript::Entry> tree{{"ok.txt", false, kOk.size()}};
        for (const Line& l : hostile)
            tree.push_back({l.name, l.dir, static_cast<uint64_t>(l.size)});
        sftp_.dirs[pub + "/tree"] = tree;
        sftp_.files[pub + "/tree/ok.txt"] = kOk;
    }
    void set_file(const std::string& path, const std::string& bytes)
    {
        std::lock_guard<std::mutex> g(m_);
        sftp_.files[path] = bytes;
    }

    kvtest::TrustHost trust;
    std::mutex m_;
    SftpScript sftp_;
    // A client that lost its connection comes back on another.
    kvtest::ScriptServer ssh{[this] {
        kvtest::ScriptServer::Script s;
        s.again = true;
        s.on_data = [this](const std::string& d) {
            std::lock_guard<std::mutex> g(m_);
            return sftp_.on_data(d);
        };
        return s;
    }()};
};

TEST_F(HostileSftp, ListedNamesNeverLeaveTheDestination)
{
    const std::string nul(1, '\0');
    set_file("/pub/nul/tree/cut.txt", kHostile);
    const Case cases[] = {
        {"file ..", {{"..", 14, false}}, {}},
        {"folder ..", {{"..", 0, true}}, {}},
        {"file .", {{".", 14, false}}, {}},
        {"folder .", {{".", 0, true}}, {}},
        {"file ../x", {{"../x", 14, false}, {"../../ESC_file.txt", 14, false}}, {}},
        {"folder ../x", {{"../x", 0, true}, {"../../ESC_dir", 0, true}}, {}},
        {"file a/b", {{"a/b", 14, false}}, {}},
        {"folder a/b", {{"a/b", 0, true}}, {}},
        {"file /etc/x", {{"/etc/x", 14, false}}, {}},
        {"folder /etc/x", {{"/etc/x", 0, true}}, {}},
        {"empty name", {{"", 14, false}}, {}},
        {"NUL inside a file name", {{"cut.txt" + nul + "/../../ESC_nul", 14, false}}, {}},
        {"NUL inside a folder name", {{"sub" + nul + "/../../ESC_nul", 0, true}}, {}},
    };
    const std::string ids[] = {"dotdot_f", "dotdot_d", "dot_f", "dot_d", "up_f", "up_d", "slash_f",
                               "slash_d",  "abs_f",    "abs_d", "empty", "nul",  "nul_d"};
    static_assert(std::size(cases) == std::size(ids));
    for (size_t i = 0; i < std::size(cases); ++i)
        run(ids[i], cases[i]);
}

// ---------------------------------------------------------------------------
// The user's files get the modes the umask gives

TEST_F(HostileFtp, DownloadedFilesAndFoldersGetTheModesOfTheUmask)
{
    download_under_umasks("modes");
}

TEST_F(HostileDav, DownloadedFilesAndFoldersGetTheModesOfTheUmask)
{
    download_under_umasks("modes");
}

TEST_F(HostileSftp, DownloadedFilesAndFoldersGetTheModesOfTheUmask)
{
    download_under_umasks("modes");
}

// A local copy gets its source's mode less the umask, as cp does without
// -p: the files and folders the umask left open stay as open, and a
// private source file or folder stays private.
TEST_F(HostileFtp, ALocalCopyOfATreeGetsTheModesOfTheUmask)
{
    for (const UmaskCase& c : kUmaskCases) {
        SCOPED_TRACE(c.what);
        const UmaskFor mask(c.mask);
        const std::string src = work + "/copysrc_" + c.what;
        const std::string dst = work + "/copydst_" + c.what;
        fs::create_directories(src + "/tree/sub/deeper");
        fs::create_directories(dst);
        ASSERT_TRUE(kvtest::write_file(src + "/tree/a.txt", kOk));
        ASSERT_TRUE(kvtest::write_file(src + "/tree/sub/b.txt", kOk));
        ASSERT_EQ(::chmod((src + "/tree/sub/b.txt").c_str(), 0600), 0);
        ASSERT_TRUE(kvtest::write_file(src + "/tree/sub/deeper/c.txt", kOk));
        ASSERT_EQ(::chmod((src + "/tree/sub/deeper").c_str(), 0700), 0);
        Names names;
        names.add("tree");
        ASSERT_TRUE(pool->copy(local->id(), local->id(), path(local, src), path(local, dst), names,
                               KV_FileReqTransParamsCp(), false, false, false));
        ASSERT_EQ(requests_done(), "");
        expect_modes(dst + "/tree", {"a.txt", "sub/deeper/c.txt"}, {"", "sub"}, c);
        EXPECT_EQ(octal(mode_of(dst + "/tree/sub/b.txt")), "0600");
        EXPECT_EQ(octal(mode_of(dst + "/tree/sub/deeper")), "0700");
    }
}

// A download cut half-way goes on from its part, which stayed private
// meanwhile, and ends with the same modes as one that ran through.
TEST_F(HostileFtp, AResumedDownloadEndsWithTheModesOfTheUmask)
{
    const std::string big = kvtest::pattern(1 << 20, 9);
    for (const UmaskCase& c : kUmaskCases) {
        SCOPED_TRACE(c.what);
        const UmaskFor mask(c.mask);
        const std::string id = std::string("resume_") + c.what;
        const std::string file = "/pub/" + id + "/tree/big.bin";
        const std::string part = work + "/" + id + "/a/b/dst/tree/.big.bin.kivrel-part";
        srv.set_file(file, big);
        // Shared with the server's threads, which may still hold the hook
        // when this case is over.
        struct Seen
        {
            std::atomic<bool> cut{false};
            std::atomic<unsigned> part_mode{0};
        };
        const auto seen = std::make_shared<Seen>();
        srv.set_hook([seen, big, file, part](const std::string& cmd,
                                             kvtest::FtpScript::Session& s) {
            if (cmd != "RETR big.bin" && cmd != "RETR " + file)
                return false;
            if (seen->cut.exchange(true)) {
                // The fetch that goes on: the part as the cut left it.
                seen->part_mode.store(mode_of(part));
                return false;
            }
            s.transfer(big.substr(0, big.size() / 2), "426 Connection closed; transfer aborted.");
            return true;
        });
        run(id, {"cut half-way", {{"big.bin", 1 << 20, false}}, {{"big.bin", desc(big)}}});
        srv.set_hook(nullptr);
        EXPECT_TRUE(seen->cut.load());
        EXPECT_EQ(octal(seen->part_mode.load()), octal(0600)) << "the part while incomplete";
        bool resumed = false;
        for (const std::string& cmd : srv.cmds())
            resumed = resumed || (cmd.rfind("REST ", 0) == 0 && cmd != "REST 0");
        EXPECT_TRUE(resumed) << "the download started again from its start";
        EXPECT_FALSE(fs::exists(part));
        expect_modes(work + "/" + id + "/a/b/dst/tree", {"ok.txt", "big.bin"}, {""}, c);
    }
}

// ---------------------------------------------------------------------------
// A part name held by what the program will not write

// Something other than a file of the user's own holds the name a download
// is written under, and cannot be cleared away (another user's, in a
// folder where only its owner may remove it; here an immutable folder
// stands in for that): it is left as it is, and the request ends saying
// what holds the name and what to do, with no attempt after it.
TEST_F(HostileFtp, APartNameHeldByWhatIsNotOursIsNamedInTheError)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "not root: no file of another user, no immutable folder";
    const passwd* nobody = ::getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    const std::string target_bytes = "the link's target\n";
    const struct
    {
        const char* what;
        std::function<bool(const std::string& at, const std::string& beside)> plant;
    } cases[] = {
        {"fifo",
         [](const std::string& at, const std::string&) { return ::mkfifo(at.c_str(), 0600) == 0; }},
        {"link",
         [&](const std::string& at, const std::string& beside) {
             return kvtest::write_file(beside, target_bytes) &&
                    ::symlink(beside.c_str(), at.c_str()) == 0;
         }},
        {"another user's file",
         [&](const std::string& at, const std::string&) {
             return kvtest::write_file(at, kHostile) &&
                    ::chown(at.c_str(), nobody->pw_uid, nobody->pw_gid) == 0;
         }},
    };
    kvtest::TrustHost answers;
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string id = "held_" + std::to_string(n++);
        const std::string tree = work + "/" + id + "/a/b/dst/tree";
        fs::create_directories(tree);
        const std::string part = tree + "/.ok.txt.kivrel-part";
        const std::string beside = work + "/" + id + "/target.txt";
        ASSERT_TRUE(c.plant(part, beside));
        struct stat before;
        ASSERT_EQ(::lstat(part.c_str(), &before), 0);
        const kvtest::Immutable fixed(tree);
        if (!fixed.set())
            GTEST_SKIP() << "the file system keeps no immutable folder";
        serve(id, {});
        // The folder that is there already is written into.
        answers.push(KV_ANS_YES_ALL);
        const size_t cmds_before = srv.cmds().size();
        Names names;
        names.add("tree");
        ASSERT_TRUE(pool->copy(remote->id(), local->id(), path(remote, "/pub/" + id),
                               path(local, work + "/" + id + "/a/b/dst"), names,
                               KV_FileReqTransParamsCp(), false, false, false));
        const std::string ended = requests_done();
        EXPECT_NE(ended.find("\"" + part + "\" is not ours; remove it or choose another folder."),
                  std::string::npos)
            << ended;
        EXPECT_EQ(ended.find("Bad file descriptor"), std::string::npos) << ended;
        int retrs = 0;
        const std::vector<std::string> cmds = srv.cmds();
        for (size_t i = cmds_before; i < cmds.size(); ++i)
            retrs += cmds[i].rfind("RETR", 0) == 0;
        EXPECT_LE(retrs, 1) << "fetched again for a name that stays taken";
        EXPECT_FALSE(fs::exists(tree + "/ok.txt"));
        struct stat after;
        ASSERT_EQ(::lstat(part.c_str(), &after), 0);
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(after.st_mode, before.st_mode);
        EXPECT_EQ(after.st_uid, before.st_uid);
        EXPECT_EQ(after.st_size, before.st_size);
        EXPECT_EQ(kvtest::read_file(beside), S_ISLNK(after.st_mode) ? target_bytes : "");
    }
}

// ---------------------------------------------------------------------------
// Listings that never end

// Lowers the listing bounds for one test, so that an endless listing ends
// after a few megabytes rather than a gigabyte.
struct ListBounds
{
    ListBounds(uint64_t entries, uint64_t bytes) { KV_ListBound::set_limits(entries, bytes); }
    ~ListBounds() { KV_ListBound::set_limits(0, 0); }
};

// The server lists the folder "tree" without end: its data connection
// sends lines until the client closes it. The request ends with the bound's
// text, and it is the client that ends the listing, not the server.
TEST_F(HostileFtp, AListingThatNeverEndsEndsTheRequest)
{
    const ListBounds bounds(20000, 1 << 20);
    const struct
    {
        const char* what;
        std::function<std::string(uint64_t)> line;
        std::string err;
    } cases[] = {
        {"entries",
         [](uint64_t i) { return kvtest::FtpScript::unix_line("f" + std::to_string(i), 14); },
         "Listing longer than 20000 entries."},
        // Lines that are no entry cost nothing to keep, but never end either.
        {"blank lines", [](uint64_t) { return std::string(64, ' ') + "\r\n"; },
         "Listing longer than 1048576 bytes."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string id = c.what[0] == 'e' ? "endless" : "blank";
        const std::string pub = "/pub/" + id;
        srv.set_listing(pub, kvtest::FtpScript::unix_line("tree", 4096, true));
        std::atomic<bool> client_ended{false};
        std::atomic<bool> give_up{false};
        srv.set_hook([&](const std::string& cmd, kvtest::FtpScript::Session& s) {
            if (cmd.rfind("LIST", 0) != 0 || s.cwd != pub + "/tree")
                return false;
            kvtest::Fd d = s.data();
            s.reply("150 Here it comes.");
            std::string block;
            for (uint64_t i = 0; !give_up.load();) {
                block.clear();
                while (block.size() < 16384)
                    block += c.line(i++);
                if (!d.write_all(block)) {
                    client_ended.store(true);
                    break;
                }
            }
            d.reset();
            s.reply("226 Done.");
            return true;
        });
        const std::string dst = work + "/" + id;
        fs::create_directories(dst);
        Names names;
        names.add("tree");
        ASSERT_TRUE(pool->copy(remote->id(), local->id(), path(remote, pub), path(local, dst),
                               names, KV_FileReqTransParamsCp(), false, false, false));
        const std::string failed = requests_done();
        give_up.store(true);
        EXPECT_NE(failed.find(c.err), std::string::npos) << failed;
        EXPECT_TRUE(client_ended.load()) << "the server ended the listing, not the client";
        srv.set_hook(nullptr);
    }
}

// The server answers every READDIR of the folder "tree" with more names,
// never with EOF: the request ends with the bound's text.
TEST_F(HostileSftp, AListingThatNeverEndsEndsTheRequest)
{
    const ListBounds bounds(20000, 1 << 20);
    const struct
    {
        const char* what;
        uint32_t names;
        size_t len;
        std::string err;
    } cases[] = {
        {"names", 100, 8, "Listing longer than 20000 entries."},
        {"empty answers", 0, 8, "Listing longer than 20000 entries."},
        {"long names", 10, 4000, "Listing longer than 1048576 bytes."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string pub = "/pub/endless" + std::to_string(&c - cases);
        {
            std::lock_guard<std::mutex> g(m_);
            sftp_.dirs[pub] = {{"tree", true, 0}};
            sftp_.endless = pub + "/tree";
            sftp_.endless_names = c.names;
            sftp_.endless_len = c.len;
            sftp_.endless_answers = 0;
        }
        const std::string dst = work + "/endless" + std::to_string(&c - cases);
        fs::create_directories(dst);
        Names names;
        names.add("tree");
        ASSERT_TRUE(pool->copy(remote->id(), local->id(), path(remote, pub), path(local, dst),
                               names, KV_FileReqTransParamsCp(), false, false, false));
        const std::string failed = requests_done();
        EXPECT_NE(failed.find(c.err), std::string::npos) << failed;
        std::lock_guard<std::mutex> g(m_);
        EXPECT_GT(sftp_.endless_answers, 0u);
    }
}

} // namespace

// ---------------------------------------------------------------------------
// Failures that say what the server did

// Short time-outs for the greeting and the replies, so that a server that
// never greets is given up within seconds.
class HostileFtpQuick : public HostileFtp
{
protected:
    std::string ds_text() const override
    {
        std::string text = HostileFtp::ds_text();
        text.insert(
            text.rfind("\n\n"),
            "\nSET INH_PARAMS NO\nSET REST_WAIT 0\nSET TMOUT_WELCOME 1\nSET TMOUT_CMD_RESP 1");
        // One run of a request: a request that ends has said why.
        text.insert(text.find("\n\n"), "\nSET NRETRIES 1");
        return text;
    }

    // Downloads "tree" of /pub/<id> and gives the texts of the requests that
    // did not complete.
    std::string download(const std::string& id)
    {
        serve(id, {});
        const std::string dst = work + "/" + id;
        fs::create_directories(dst);
        Names names;
        names.add("tree");
        EXPECT_TRUE(pool->copy(remote->id(), local->id(), path(remote, "/pub/" + id),
                               path(local, dst), names, KV_FileReqTransParamsCp(), false, false,
                               false));
        return requests_done();
    }
};

// A server that never greets, or greets a byte at a time far slower than the
// greeting's time-out, and answers nothing meanwhile: the request ends with
// that said.
TEST_F(HostileFtpQuick, AServerThatNeverGreetsIsNamedInTheError)
{
    const struct
    {
        const char* what;
        std::string welcome;
        int gap_ms;
    } cases[] = {
        {"silent", "", 0},
        {"a byte at a time", "220 " + std::string(400, 'x') + "\r\n", 200},
    };
    srv.set_hook([](const std::string&, kvtest::FtpScript::Session&) { return true; });
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        srv.welcome = c.welcome;
        srv.welcome_gap_ms = c.gap_ms;
        const std::string failed = download(c.gap_ms == 0 ? "silent" : "trickle");
        EXPECT_NE(failed.find(": Error FTP: No welcome from the server within 1 s."),
                  std::string::npos)
            << failed;
        // A silent server is asked all the same once the time-out passed
        // (the trickling one reads nothing before its greeting is out).
        if (c.gap_ms == 0) {
            EXPECT_GT(srv.count("USER"), 0);
        }
    }
}

// One run of a request, over a connection the server may break.
class HostileSftpOnce : public HostileSftp
{
protected:
    std::string ds_text() const override
    {
        std::string text = HostileSftp::ds_text();
        text.insert(text.find("\n\n"), "\nSET NRETRIES 1\nSET NFRETRIES 1");
        return text;
    }
};

// An answer longer than any the client takes ends the request, which says
// what the server sent.
TEST_F(HostileSftpOnce, AnAnswerLongerThanTheLimitIsNamedInTheError)
{
    const std::string pub = "/pub/oversized";
    {
        std::lock_guard<std::mutex> g(m_);
        sftp_.dirs[pub] = {{"tree", true, 0}};
        sftp_.oversized = pub + "/tree";
        sftp_.oversized_len = 300000;
    }
    const std::string dst = work + "/oversized";
    fs::create_directories(dst);
    Names names;
    names.add("tree");
    ASSERT_TRUE(pool->copy(remote->id(), local->id(), path(remote, pub), path(local, dst), names,
                           KV_FileReqTransParamsCp(), false, false, false));
    const std::string failed = requests_done();
    EXPECT_NE(failed.find(": Error SFTP: The server sent a message of 300000 bytes, more than "
                          "the 263168 allowed."),
              std::string::npos)
        << failed;
}

// A login that holds a line break (as a link's "%0D%0A" gives it) is never
// sent, where the rest of the line would reach the server as a command of
// its own: the request ends at once with the reason, without another
// attempt (the data source allows any number).
TEST_F(HostileFtp, ALoginWithALineBreakIsRefusedWithoutAnotherAttempt)
{
    const struct
    {
        const char* what;
        const char* user;
        const char* pass;
        std::string err;
    } cases[] = {
        {"CR LF in the user name", "us\r\nDELE x", "pw",
         "FTP: Invalid character in the user name."},
        {"LF in the password", "joe", "p\nDELE x", "FTP: Invalid character in the password."},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string id = "crlf" + std::to_string(n++);
        serve(id, {});
        KV_DsTreeNodeFtp node;
        node.set_name(id.c_str());
        node.params_ftp().set_dst_addr(srv.dest().c_str());
        node.params_ftp().set_ldata(KV_FtpLoginData(c.user, c.pass));
        const KV_DsTreeNode* ds = add_ds(node);
        ASSERT_NE(ds, nullptr);
        KV_FileMan* m = open_fm(ds->id());
        ASSERT_NE(m, nullptr);
        const std::string dst = work + "/" + id;
        fs::create_directories(dst);
        Names names;
        names.add("tree");
        EXPECT_TRUE(pool->copy(m->id(), local->id(), path(m, "/pub/" + id), path(local, dst), names,
                               KV_FileReqTransParamsCp(), false, false, false));
        const std::string failed = requests_done();
        EXPECT_NE(failed.find(": Error " + c.err), std::string::npos) << failed;
        m->unlock(false);
        for (const std::string& cmd : srv.cmds())
            EXPECT_NE(cmd.rfind("DELE", 0), 0u) << "a command smuggled in the login was sent";
    }
}

// One run of a request.
class HostileDavOnce : public HostileDav
{
protected:
    std::string ds_text() const override
    {
        std::string text = HostileDav::ds_text();
        text.insert(text.find("\n\n"), "\nSET NRETRIES 1\nSET NFRETRIES 1");
        return text;
    }
};

// A redirection the client does not follow ends the request with what the
// server answered: one to the address asked for, one without a Location,
// and one for a folder listing, which is never followed.
TEST_F(HostileDavOnce, ARedirectionNotFollowedIsNamedInTheError)
{
    const struct
    {
        const char* id;
        std::string path; // below /pub/<id>
        std::string location;
        std::string err;
    } cases[] = {
        {"same", "tree/ok.txt", "/pub/same/tree/ok.txt",
         "Redirection to the same address (/pub/same/tree/ok.txt)."},
        {"nowhere", "tree/ok.txt", "", "Redirection without a location (HTTP 302)."},
        {"listing", "tree/", "/pub/elsewhere/",
         "Redirection not followed for this request (/pub/elsewhere/)."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        serve(c.id, {});
        dav.set_redirect("/pub/" + std::string(c.id) + "/" + c.path, c.location);
        const std::string dst = work + "/" + c.id;
        fs::create_directories(dst);
        Names names;
        names.add("tree");
        ASSERT_TRUE(pool->copy(remote->id(), local->id(), path(remote, "/pub/" + std::string(c.id)),
                               path(local, dst), names, KV_FileReqTransParamsCp(), false, false,
                               false));
        const std::string failed = requests_done();
        EXPECT_NE(failed.find(": Error " + c.err), std::string::npos) << failed;
    }
}
