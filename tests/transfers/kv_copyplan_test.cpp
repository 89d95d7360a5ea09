// How a large file is cut into fragments for parallel fetches, which listed
// names the plan of a folder takes, and what it does with each entry.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/kv_fileliststore.h"
#include "foundation/kv_filetreenode.h"
#include "foundation/kv_informer.h"
#include "support/kv_testtools.h"
#include "transfers/kv_copyplan.h"
#include "transfers/kv_tavotrans.h"
#include "transfers/kv_translogcp.h"
#include "transfers/kv_translogfilegrp.h"
#include "transfers/kv_transmantest.h"

namespace {

constexpr int64_t MiB = 1024 * 1024;

TEST(FragSize, AsManyFragmentsAsWorkersWhileEachReachesTheMinimum)
{
    struct Case
    {
        int64_t size;
        uint32_t workers;
        int64_t min;
        int64_t want; // 0: the file goes whole
    };
    const Case cases[] = {
        {10 * MiB, 4, MiB, 2621440},     // four equal fragments
        {3 * MiB / 2, 4, MiB, 0},        // two would already be short
        {2 * MiB, 4, MiB, MiB},          // exactly two of the minimum
        {3 * MiB, 4, MiB, MiB},          // three
        {10 * MiB + 1, 4, MiB, 2621441}, // the remainder rounds up
        {10 * MiB, 1, MiB, 0},           // a single worker
        {10 * MiB, 0, MiB, 0},           // no workers known
        {10 * MiB, 4, 0, 0},             // no minimum: not segmented
        {0, 4, MiB, 0},                  // empty
        {-1, 4, MiB, 0},                 // unknown size
        {INT64_MAX, 8, MiB, INT64_MAX / 8 + 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(KV_TavoTrans::frag_size(c.size, c.workers, c.min), c.want)
            << c.size << " bytes, " << c.workers << " workers, min " << c.min;
}

TEST(FragSize, FragmentsCoverTheFileWithoutAnEmptyOne)
{
    for (int64_t size = 1; size < 64; ++size) {
        for (uint32_t n = 2; n <= 5; ++n) {
            const int64_t f = KV_TavoTrans::frag_size(size, n, 3);
            if (f == 0)
                continue;
            const int64_t count = (size + f - 1) / f;
            EXPECT_GE(f, 3);
            EXPECT_LE(count, n);
            EXPECT_GT(size - (count - 1) * f, 0) << size << "/" << n;
        }
    }
}

// A server's listing as the plan sees it, whatever protocol read it: only
// names that are one entry of the folder are planned, files and folders
// alike; "." and ".." folders go unremarked, every other refusal is
// reported.
class CopyPlan : public transtest::TmpFolderTest
{
protected:
    static KV_String raw(const std::string& s)
    {
        KV_String k;
        k.append(reinterpret_cast<const unsigned char*>(s.data()), static_cast<uint32_t>(s.size()));
        return k;
    }
    void list(const std::string& name, bool dir)
    {
        KV_FileData fd(raw(name), dir);
        if (!dir) {
            fd.set_size(1);
            fd.set_fd_flags(KV_FD_SIZE, 0);
        }
        auto* node = new KV_FileTreeNode(true, fd);
        ASSERT_TRUE(ls_src.add(node));
    }

    transtest::FakeMan ftp{transtest::id_of(2, "srv.example", 1), KV_FILE_MAN_TYPE_FTP, "Srv"};
    transtest::FakeMan disk{transtest::id_of(1, "Home", 1), KV_FILE_MAN_TYPE_STD, "Home"};
    KV_FileListStore ls_src{true, nullptr};
    KV_FileListStore ls_dst{true, nullptr};
    KV_Informer informer;
};

TEST_F(CopyPlan, NamesThatAreNoSingleEntryAreNeverPlanned)
{
    const std::string nul = std::string("ok.txt\0", 7) + "/../x";
    const struct
    {
        std::string name;
        bool dir;
        bool reported;
    } listed[] = {
        {"ok.txt", false, false},
        {"okdir", true, false},
        {".", true, false},
        {"..", true, false},
        {".", false, true},
        {"..", false, true},
        {"../x", false, true},
        {"../x", true, true},
        {"../../ESC_file.txt", false, true},
        {"../../ESC_dir", true, true},
        {"a/b", false, true},
        {"a/b", true, true},
        {"/etc/x", false, true},
        {"/etc", true, true},
        {"", false, true},
        {nul, false, true},
        {std::string("okdir\0", 6), true, true},
    };
    for (const auto& l : listed)
        list(l.name, l.dir);
    // A rename on the way may not lead out either.
    list("renamed.txt", false);
    transtest::Names from{"renamed.txt"};
    transtest::Names to{"../renamed.txt"};

    KV_FileReqTransCp req(&ftp, &disk, transtest::path_of({"Srv", "/", "pub"}),
                          transtest::path_of({"Home", "/", "dst"}), from, to,
                          KV_FileReqTransParamsCp());
    ASSERT_TRUE(req.pre_add());
    kvtest::LogErr eh;
    req.log().set_eh(&eh);
    KV_TavoTrans worker(informer);
    KV_TavoTrans::CpList plan;
    KVTL::KV_ListVal<KV_TavoTrans::KV_NamePair> dirs;
    ASSERT_TRUE(worker.cmp_dir(req, ls_src, ls_dst, transtest::path_of({"Srv", "/", "pub"}),
                               transtest::path_of({"Home", "/", "dst"}), plan, dirs, &from, &to));
    std::vector<std::string> files;
    for (KV_TavoTrans::KV_DirEntryCp* e : plan) {
        const KV_PathDef& d = e->log().path_dst();
        files.emplace_back(d.last().data(), d.last().length());
        EXPECT_EQ(d.entries(), 4u) << "one entry below the destination";
        delete e;
    }
    plan.clear();
    std::vector<std::string> folders;
    for (uint32_t i = 0; i < dirs.size(); ++i)
        folders.emplace_back(dirs.at(i).dst.data(), dirs.at(i).dst.length());
    EXPECT_EQ(files, std::vector<std::string>{"ok.txt"});
    EXPECT_EQ(folders, std::vector<std::string>{"okdir"});

    size_t reported = 1; // the rename
    for (const auto& l : listed)
        reported += l.reported ? 1 : 0;
    EXPECT_EQ(eh.count(), reported) << eh.all();
    for (const std::string& t : eh.texts())
        EXPECT_NE(t.find("not a valid file name"), std::string::npos) << t;
}

// ---------------------------------------------------------------------------
// The decision per entry, from what the listings and the log say.

using Name = KV_TavoTrans::CpName;
using Act = KV_TavoTrans::CpAct;
using Rec = KV_TransLogFileGrpFopCp;

// A file as a listing gives it: size and time known, the size unknown
// (UNKNOWN), or known only on request (ON_REQUEST).
constexpr int64_t UNKNOWN = -1;
constexpr int64_t ON_REQUEST = -2;
constexpr const char* T1 = "Dec 12 10:00";
constexpr const char* T2 = "Dec 12 10:01";

// Every byte of `s`, NUL bytes included.
KV_String bytes(const std::string& s)
{
    KV_String k;
    k.append(reinterpret_cast<const unsigned char*>(s.data()), static_cast<uint32_t>(s.size()));
    return k;
}

KV_FileData listed_file(const std::string& name, int64_t size, const char* time = T1)
{
    KV_FileData fd(bytes(name), false);
    fd.set_time(time);
    if (size >= 0) {
        fd.set_size(size);
        fd.set_fd_flags(KV_FD_SIZE, 0);
    } else if (size == ON_REQUEST) {
        fd.set_size(100);
        fd.set_fd_flags(KV_FD_SIZE_ONREQ, 0);
    }
    return fd;
}

KV_FileData listed_folder(const std::string& name, int64_t size = UNKNOWN)
{
    KV_FileData fd(bytes(name), true);
    fd.set_time(T1);
    if (size >= 0) {
        fd.set_size(size);
        fd.set_fd_flags(KV_FD_SIZE, 0);
    }
    return fd;
}

const char* text(Name n)
{
    switch (n) {
    case Name::OK:
        return "OK";
    case Name::QUIET:
        return "QUIET";
    case Name::NOT_ENTRY:
        return "NOT_ENTRY";
    case Name::TOO_LONG:
        return "TOO_LONG";
    case Name::PART_FORM:
        return "PART_FORM";
    }
    return "?";
}

const char* text(Act a)
{
    switch (a) {
    case Act::DESCEND:
        return "DESCEND";
    case Act::ASK_MERGE:
        return "ASK_MERGE";
    case Act::FILE_IN_WAY:
        return "FILE_IN_WAY";
    case Act::COPY:
        return "COPY";
    case Act::RESUME:
        return "RESUME";
    case Act::ASK_OVERWRITE:
        return "ASK_OVERWRITE";
    case Act::CHECK_UPLOAD:
        return "CHECK_UPLOAD";
    case Act::SAME_SIZE:
        return "SAME_SIZE";
    case Act::DIR_IN_WAY:
        return "DIR_IN_WAY";
    case Act::DONE_BEFORE:
        return "DONE_BEFORE";
    case Act::UNCHANGED:
        return "UNCHANGED";
    case Act::BAD_RECORD:
        return "BAD_RECORD";
    }
    return "?";
}

TEST(CopyPlanName, OnlyNamesOfOneEntryArePlanned)
{
    const std::string nul = std::string("cut.txt\0", 8) + "/../../x";
    const std::string long_name(256, 'n');
    KV_FileData no_file = listed_file("../x", 14);
    no_file.set_fd_flags(KV_FD_INVALID, 0);
    const struct
    {
        const char* what;
        KV_FileData src;
        std::string dname; // empty: the source name
        bool local;
        Name want;
    } cases[] = {
        {"a plain file", listed_file("ok.txt", 14), "", true, Name::OK},
        {"a plain folder", listed_folder("okdir"), "", true, Name::OK},
        // A listing line that names no usable file: no word about it.
        {"no usable entry", no_file, "", true, Name::QUIET},
        // LIST -a, and the Unix listings of some servers, show a folder's
        // own "." and "..".
        {"folder .", listed_folder("."), "", true, Name::QUIET},
        {"folder ..", listed_folder(".."), "", true, Name::QUIET},
        // The hostile FTP and WebDAV servers of tests/root: names that
        // would lead out of the destination.
        {"file .", listed_file(".", 14), "", true, Name::NOT_ENTRY},
        {"file ..", listed_file("..", 14), "", true, Name::NOT_ENTRY},
        {"file ../x", listed_file("../x", 14), "", true, Name::NOT_ENTRY},
        {"folder a/b", listed_folder("a/b"), "", false, Name::NOT_ENTRY},
        {"file /etc/x", listed_file("/etc/x", 14), "", false, Name::NOT_ENTRY},
        {"a NUL inside the name", listed_file(nul, 14), "", true, Name::NOT_ENTRY},
        {"an empty name", listed_file("", 14), "", true, Name::NOT_ENTRY},
        // The request's own names rename a root on the way.
        {"renamed out of the folder", listed_file("r.txt", 14), "../r.txt", true, Name::NOT_ENTRY},
        // Longer than NAME_MAX: refused where the destination is this
        // machine's disk, left to the server elsewhere.
        {"a name too long for the disk", listed_file(long_name, 14), "", true, Name::TOO_LONG},
        {"a folder too long for the disk", listed_folder(long_name), "", true, Name::TOO_LONG},
        {"a long name for a server", listed_file(long_name, 14), "", false, Name::OK},
        // The hostile FTP server lists files named as this program's parts.
        {"the part form", listed_file(".data.bin.kivrel-part", 34), "", true, Name::PART_FORM},
        {"the part form folded", listed_file(".data.bin.KIVREL-PART", 34), "", true,
         Name::PART_FORM},
        {"renamed into the part form", listed_file("data", 34), ".data.kivrel-part", true,
         Name::PART_FORM},
        {"the part form for a server", listed_file(".d.kivrel-part", 34), "", false, Name::OK},
        {"a folder in the part form", listed_folder(".d.kivrel-part"), "", true, Name::OK},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const KV_String dname = c.dname.empty() ? c.src.name() : bytes(c.dname);
        EXPECT_STREQ(text(KV_TavoTrans::check_name(c.src, dname, c.local)), text(c.want));
    }
}

struct EntryCase
{
    const char* what;
    KV_FileData src;
    bool has_dst; // the destination listing holds the destination name
    KV_FileData dst;
    uint8_t status; // the log's record
    bool sublog;
    int64_t rsize;
    const char* rtime;
    bool mirror;
    bool skip_sz;
    uint8_t phase;
    Act want;
};

KV_FileData none()
{
    return KV_FileData();
}

TEST(CopyPlanEntry, WhatTheListingsAndTheLogSayDecides)
{
    const auto plain = [](const char* what, KV_FileData src, bool has_dst, KV_FileData dst,
                          uint8_t status, bool skip_sz, Act want) {
        return EntryCase{what, src, has_dst, dst, status, false, 0, "", false, skip_sz, 0, want};
    };
    // A mirror's later pass over a file recorded with size 100 and time T1.
    const auto again = [](const char* what, KV_FileData src, bool has_dst, KV_FileData dst,
                          uint8_t status, Act want) {
        return EntryCase{what, src, has_dst, dst, status, false, 100, T1, true, false, 0, want};
    };
    const KV_FileData f100 = listed_file("f", 100);
    const EntryCase cases[] = {
        // Folders.
        plain("a new folder", listed_folder("d"), false, none(), Rec::ST_INIT, false, Act::DESCEND),
        plain("a folder onto a folder", listed_folder("d"), true, listed_folder("d"), Rec::ST_INIT,
              false, Act::ASK_MERGE),
        // Plan.FolderOntoFileFails: a file of the folder's name at the
        // destination.
        plain("a folder onto a file", listed_folder("d"), true, listed_file("d", 5), Rec::ST_INIT,
              false, Act::FILE_IN_WAY),
        // A restart after the merge was accepted: not asked again.
        plain("a merge accepted before", listed_folder("d"), true, listed_folder("d"),
              Rec::ST_RUNNING, false, Act::DESCEND),
        // A reloaded plain request: the folder's own walk passes it over.
        plain("a folder done before", listed_folder("d"), true, listed_folder("d"), Rec::ST_DONE,
              false, Act::DESCEND),

        // New files.
        plain("a new file", f100, false, none(), Rec::ST_INIT, false, Act::COPY),
        plain("a file onto a file", f100, true, listed_file("f", 100), Rec::ST_INIT, false,
              Act::ASK_OVERWRITE),
        plain("skip_sz, same size", f100, true, listed_file("f", 100), Rec::ST_INIT, true,
              Act::SAME_SIZE),
        plain("skip_sz, other size", f100, true, listed_file("f", 99), Rec::ST_INIT, true,
              Act::ASK_OVERWRITE),
        // A server that lists every size as 0 (a virtual file system such
        // as /proc): an empty destination file counts as the same.
        plain("skip_sz, both 0", listed_file("f", 0), true, listed_file("f", 0), Rec::ST_INIT, true,
              Act::SAME_SIZE),
        plain("skip_sz, listed 0, copied before", listed_file("f", 0), true, listed_file("f", 4096),
              Rec::ST_INIT, true, Act::ASK_OVERWRITE),
        // HostileFtp.AFileWithANegativeSizeIsCopied: a negative size is
        // an unknown one, equal to none.
        plain("skip_sz, size unknown", listed_file("f", UNKNOWN), true, listed_file("f", 0),
              Rec::ST_INIT, true, Act::ASK_OVERWRITE),
        // An FTP data source with SZ_UNRELIABLE: sizes only on request.
        plain("skip_sz, size on request", listed_file("f", ON_REQUEST), true, listed_file("f", 100),
              Rec::ST_INIT, true, Act::ASK_OVERWRITE),
        // Plan.FileOntoFolderFails.
        plain("a file onto a folder", f100, true, listed_folder("f"), Rec::ST_INIT, false,
              Act::DIR_IN_WAY),
        // FTP LIST gives folders a size (4096 on Linux servers): the folder
        // stays in the way whatever the sizes say.
        plain("skip_sz, a file onto a folder of its size", listed_file("f", 4096), true,
              listed_folder("f", 4096), Rec::ST_INIT, true, Act::DIR_IN_WAY),
        // An edited file going back (phase 2) to where it came from.
        EntryCase{"an upload of an edited file", f100, true, listed_file("f", 100), Rec::ST_INIT,
                  false, 0, "", false, false, 2, Act::CHECK_UPLOAD},
        EntryCase{"an upload of an edited file, skip_sz", f100, true, listed_file("f", 100),
                  Rec::ST_INIT, false, 0, "", false, true, 2, Act::SAME_SIZE},
        EntryCase{"an upload of a file gone from the server", f100, false, none(), Rec::ST_INIT,
                  false, 0, "", false, false, 2, Act::COPY},

        // Copies under way when the request stopped.
        // A download cut by a lost connection or a kill (kill-resume.sh):
        // its sub-log goes on, and the destination is not asked about again.
        EntryCase{"a copy under way", f100, true, listed_file("f", 40), Rec::ST_RUNNING, true, 0,
                  "", false, false, 0, Act::RESUME},
        // A copy between two local folders keeps no sub-log file: it starts
        // over.
        plain("a local copy under way", f100, true, listed_file("f", 40), Rec::ST_RUNNING, false,
              Act::COPY),

        // Files recorded before.
        plain("copied before", f100, false, none(), Rec::ST_DONE, false, Act::DONE_BEFORE),
        plain("given up before", f100, false, none(), Rec::ST_SKIPPED, false, Act::DONE_BEFORE),
        again("a mirror's file as copied", f100, true, listed_file("f", 100), Rec::ST_DONE,
              Act::UNCHANGED),
        // The destination file deleted by hand between two passes.
        again("a mirror's file gone at the destination", f100, false, none(), Rec::ST_DONE,
              Act::COPY),
        // FTP LIST gives times to the minute: a file that grew within the
        // minute of its last copy.
        again("equal times, other sizes", listed_file("f", 120), true, listed_file("f", 100),
              Rec::ST_DONE, Act::COPY),
        // A file rewritten with the same length.
        again("equal sizes, other times", listed_file("f", 100, T2), true, listed_file("f", 100),
              Rec::ST_DONE, Act::COPY),
        again("given up, source as then, destination gone", f100, false, none(), Rec::ST_SKIPPED,
              Act::COPY),
        // Someone put a folder where the copied file was: the mirror puts
        // no file onto it.
        again("a folder where the mirror's file was", f100, true, listed_folder("f"), Rec::ST_DONE,
              Act::UNCHANGED),
        // A WebDAV server that sends no getcontentlength: the size is
        // unknown, counted as 0 in the record too; the time tells.
        EntryCase{"a mirror's file of unknown size as copied", listed_file("f", UNKNOWN), true,
                  listed_file("f", 100), Rec::ST_DONE, false, 0, T1, true, false, 0,
                  Act::UNCHANGED},
        EntryCase{"a mirror's file of unknown size, other time", listed_file("f", UNKNOWN, T2),
                  true, listed_file("f", 100), Rec::ST_DONE, false, 0, T1, true, false, 0,
                  Act::COPY},
        // A log damaged, or written by a later version.
        plain("a record status no log writes", f100, false, none(), 4, false, Act::BAD_RECORD),
    };
    for (const EntryCase& c : cases) {
        SCOPED_TRACE(c.what);
        const KV_String rtime(c.rtime);
        KV_TavoTrans::CpFacts f{c.src, nullptr,  c.status,  c.sublog, c.rsize,
                                rtime, c.mirror, c.skip_sz, c.phase};
        // As the plan looks: the destination listing only where it matters.
        if (c.has_dst && KV_TavoTrans::need_dst(f))
            f.dst = &c.dst;
        EXPECT_STREQ(text(KV_TavoTrans::plan_entry(f)), text(c.want));
        // Where it was not looked up, it would have changed nothing.
        f.dst = c.has_dst ? &c.dst : nullptr;
        EXPECT_STREQ(text(KV_TavoTrans::plan_entry(f)), text(c.want));
    }
}

TEST(CopyPlanResume, ARestoredSubLogGoesOnWhereItsSourceAllows)
{
    constexpr uint8_t RECEIVING = KV_TransLogCp::ST_RECEIVING;
    constexpr uint8_t DELIVERING = KV_TransLogCp::ST_DELIVERING;
    const struct
    {
        const char* what;
        bool dtrans;
        bool can_resume;
        int64_t size;
        bool binary;
        uint8_t status;
        bool same_src;
        bool want;
    } cases[] = {
        // An FTP download cut mid-file: REST goes on from the part.
        {"a download cut mid-file", false, true, 100, true, RECEIVING, true, true},
        // ASCII transfers (FTP TYPE A) never resume: their lengths differ.
        {"an ASCII download cut mid-file", false, true, 100, false, RECEIVING, true, false},
        {"an ASCII download with all its data", false, true, 100, false, DELIVERING, true, true},
        // A server that cannot resume a download (no REST, no ranges).
        {"no resume, cut mid-file", false, false, 100, true, RECEIVING, true, false},
        {"no resume, all data read", false, false, 100, true, DELIVERING, true, true},
        // HostileFtp.AFileWithANegativeSizeIsCopied: no size, no offset.
        {"size unknown, cut mid-file", false, true, UNKNOWN, true, RECEIVING, true, false},
        // A copy between two servers goes through neither side's disk.
        {"a direct transfer cut", true, true, 100, true, RECEIVING, true, false},
        {"a direct transfer whose data is read", true, true, 100, true, DELIVERING, true, true},
        // A sub-log that names another source than the record it was
        // found by.
        {"another source, all data read", false, false, 100, true, DELIVERING, false, false},
        {"another source, resumable", false, true, 100, true, RECEIVING, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(KV_TavoTrans::keep_restored(c.dtrans, c.can_resume, listed_file("f", c.size),
                                              c.binary, c.status, c.same_src),
                  c.want);
    }
}

} // namespace
