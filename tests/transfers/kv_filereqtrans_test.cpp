// The transfer requests: the log file made when a request is taken up, the
// error skipping, the duplicate test of each kind (data sources and case
// rules), the managers of a copy by phase, the direct transfer, the
// descriptions and the snapshot flags, and what a finished request tells.
#include "transfers/kv_filereqtrans.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "foundation/kv_file.h"
#include "foundation/kv_tmpfile.h"
#include "local/kv_filemanstd.h"
#include "requests/kv_fileman.h"
#include "requests/kv_filereqinfo.h"
#include "root/kv_filemanpool.h"
#include "support/kv_reqtest.h"
#include "support/kv_testdir.h"
#include "transfers/kv_filereqtranscp.h"
#include "transfers/kv_filereqtransren.h"
#include "transfers/kv_translogcp.h"
#include "transfers/kv_transmantest.h"
#include "transfers/kv_transtest.h"

namespace {

using namespace transtest;

// Defaults to a plain copy with no direct transfer; the description cases show mirror values 1 and
// 2 both named "Mirror".
KV_FileReqTransParamsCp cp_params(uint8_t mirror = 0, bool dtrans = false)
{
    KV_FileReqTransParamsCp p;
    p.set_mirror(mirror);
    p.set_dtrans(dtrans);
    return p;
}

// The fixture's managers differ only where the tests need it: ftp_a and ftp_a2 share host and
// shown name, differ in the last id_of argument, and count as one data source for duplicates but
// as two managers for involved(). local is the only one that compares names without case.
class TransReq : public TmpFolderTest
{
protected:
    // Every copy goes from "Srv A"/pub to "Home"/in, so cases differ only in managers, names and
    // params; null managers are allowed and give an unbound request.
    std::unique_ptr<KV_FileReqTransCp> copy(KV_FileMan* src, KV_FileMan* dst,
                                            const Names& names_src, const Names& names_dst,
                                            const KV_FileReqTransParamsCp& p = cp_params())
    {
        return std::make_unique<KV_FileReqTransCp>(
            src, dst, path_of({"Srv A", "pub"}), path_of({"Home", "in"}), names_src, names_dst, p);
    }

    FakeMan ftp_a{id_of(2, "a.example", 1), KV_FILE_MAN_TYPE_FTP, "Srv A"};
    FakeMan ftp_a2{id_of(2, "a.example", 2), KV_FILE_MAN_TYPE_FTP, "Srv A"};
    FakeMan ftp_b{id_of(2, "b.example", 1), KV_FILE_MAN_TYPE_FTP, "Srv B"};
    FakeMan http{id_of(3, "w.example", 1), KV_FILE_MAN_TYPE_HTTP, "Web"};
    // The local disk compares names without regard to case here.
    FakeMan local{id_of(1, "Home", 2), KV_FILE_MAN_TYPE_STD, "Home", false};
};

// ---------------------------------------------------------------------------
// The log file

TEST_F(TransReq, TheLogFileIsMadeWhenTheRequestIsTakenUp)
{
    // Before pre_add the log has no file name; pre_add is what creates the log file.
    auto req = copy(&ftp_a, &local, Names{"a"}, Names{"a"});
    EXPECT_FALSE(req->log().has_name());
    ASSERT_TRUE(req->pre_add());
    const std::string name = req->log().name().data();
    // rfind with position 0 tests a prefix: the log file must lie inside the test's temporary
    // folder.
    EXPECT_EQ(name.rfind(dir.path() + "/", 0), 0u) << name;
    ASSERT_TRUE(KV_File::exists(name.c_str()));
    EXPECT_EQ(read_all(name)[52], 2) << "a finished copy request log";
    // A second pre_add reuses the existing file rather than making another, as the name check
    // below confirms.
    EXPECT_TRUE(req->pre_add()) << "a log with a file keeps it";
    EXPECT_EQ(req->log().name(), name.c_str());
    EXPECT_TRUE(req->log().id_man_src() == ftp_a.id());
    EXPECT_TRUE(req->log().id_man_dst() == local.id());

    // A request rebuilt from its file at start makes no second one.
    const Bytes bytes = read_all(name);
    {
        // A request built from a log file name, restored and then taken up, keeps that name; the
        // byte comparison after the block shows that restore, pre_add and init left the file's
        // contents as they were.
        KV_FileReqTransCp saved(name.c_str());
        ASSERT_TRUE(saved.log().restore(nullptr));
        ASSERT_TRUE(saved.pre_add());
        EXPECT_EQ(saved.log().name(), name.c_str());
        EXPECT_TRUE(saved.log().id_man_src() == ftp_a.id());
        saved.init(&ftp_a, &local);
    }
    EXPECT_EQ(read_all(name), bytes);

    // pre_rm deletes the log file made by pre_add.
    req->pre_rm();
    EXPECT_FALSE(KV_File::exists(name.c_str()));

    // No temporary folder: the request cannot be taken up.
    ASSERT_TRUE(KV_File::set_path(KV_PATH_TMP, (dir / "missing").c_str()));
    // With KV_PATH_TMP pointing at a folder that does not exist, no log file can be made, so
    // pre_add fails for a delete request as well as for a copy.
    KV_FileReqTransRm rm(&ftp_a, path_of({"Srv A", "pub"}), Names{"x"}, KV_FileReqTransParamsRm());
    EXPECT_FALSE(rm.pre_add());
}

// Each bound manager is locked once per request using it: ftp_a by the copy's source and by the
// rename (2), ftp_b by the copy's destination (1); leaving the scope destroys both requests and
// the counts go back to 0.
TEST_F(TransReq, BoundManagersAreHeldUntilTheRequestGoes)
{
    uint32_t held = 0;
    {
        auto req = copy(&ftp_a, &ftp_b, Names{}, Names{});
        KV_FileReqTransRen ren(&ftp_a, path_of({"Srv A", "x"}), path_of({"Srv A", "y"}), Names{},
                               KV_FileReqTransParamsRen());
        ftp_a.lock_cnt(&held);
        EXPECT_EQ(held, 2u);
        ftp_b.lock_cnt(&held);
        EXPECT_EQ(held, 1u);
    }
    ftp_a.lock_cnt(&held);
    EXPECT_EQ(held, 0u);
    ftp_b.lock_cnt(&held);
    EXPECT_EQ(held, 0u);
}

// ---------------------------------------------------------------------------
// Skipping files

TEST_F(TransReq, AUserSkipIsTakenOnceThenErrorsAreCounted)
{
    // skip_err needs a log entry for the file, so x is first recorded as open.
    KV_FileReqTransRm rm(&ftp_a, path_of({"Srv A", "pub"}), Names{"x"}, KV_FileReqTransParamsRm());
    ASSERT_TRUE(rm.pre_add());
    const KV_PathDef x = path_of({"Srv A", "pub", "x"});
    KV_TransLogFileGrpFop open(x, KV_TransLogFileGrpFop::ST_OPEN, 0);
    ASSERT_TRUE(rm.log().set_status(open));

    // set_skip_err arms one skip: the next skip_err returns true for it and leaves retry true,
    // later calls return false until it is armed again.
    rm.set_skip_err();
    bool retry = true;
    EXPECT_TRUE(rm.skip_err(x, retry));
    EXPECT_TRUE(retry);
    // Without a transfer manager there is no file-retry limit: only the
    // user skips a failing file.
    for (int i = 0; i < 60; ++i)
        EXPECT_FALSE(rm.skip_err(x, retry));
    EXPECT_TRUE(retry);
    rm.set_skip_err();
    EXPECT_TRUE(rm.skip_err(x, retry));
    EXPECT_TRUE(rm.file_del(x)) << "nothing to record for a delete request";
}

// ---------------------------------------------------------------------------
// Duplicates

TEST_F(TransReq, CopiesAreEqualForTheSameDataSourcesNamesAndOperation)
{
    // The source side (ftp_a) compares names with case, the destination side (local) without, so
    // "B" against "b" matters only among the source names.
    auto base = copy(&ftp_a, &local, Names{"a", "B"}, Names{"a", "B"});
    struct Case
    {
        const char* name;
        std::unique_ptr<KV_FileReqTransCp> other;
        bool equal;
    };
    // The edit request is made before the array so its file operation can be set before it is
    // moved in.
    auto edit = copy(&ftp_a, &local, Names{"a", "B"}, Names{"a", "B"});
    edit->log().set_fileop(KV_FILEOP_EDIT);
    Case cases[] = {
        {"the same", copy(&ftp_a, &local, Names{"a", "B"}, Names{"a", "B"}), true},
        {"another connection to the same server",
         copy(&ftp_a2, &local, Names{"a", "B"}, Names{"a", "B"}), true},
        {"another server", copy(&ftp_b, &local, Names{"a", "B"}, Names{"a", "B"}), false},
        {"a destination name in another case (case-blind side)",
         copy(&ftp_a, &local, Names{"a", "B"}, Names{"a", "b"}), true},
        {"a source name in another case (case-sensitive side)",
         copy(&ftp_a, &local, Names{"a", "b"}, Names{"a", "B"}), false},
        {"fewer names", copy(&ftp_a, &local, Names{"a"}, Names{"a"}), false},
        {"another operation", std::move(edit), false},
        {"no managers", copy(nullptr, nullptr, Names{"a", "B"}, Names{"a", "B"}), false},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(*base == *c.other, c.equal);
    }
    // cases[7] is "no managers": compared from its own side it is still unequal, so the rule does
    // not depend on operand order.
    EXPECT_FALSE(*cases[7].other == *base) << "a request without managers is never equal";
    KV_FileReqTransRm rm(&ftp_a, path_of({"Srv A", "pub"}), Names{"a", "B"},
                         KV_FileReqTransParamsRm());
    // Cast to the base class, a delete with the same manager and names is compared as another
    // request kind and never equals a copy.
    EXPECT_FALSE(*base == static_cast<const KV_FileReq&>(rm));
}

TEST_F(TransReq, RenamesAndDeletesAreEqualOnlyOnTheSameDataSource)
{
    const KV_FileReqTransParamsRm p;
    KV_FileReqTransRm on_a(&ftp_a, path_of({"S", "pub"}), Names{"x", "y"}, p);
    KV_FileReqTransRm on_a2(&ftp_a2, path_of({"S", "pub"}), Names{"x", "y"}, p);
    KV_FileReqTransRm on_b(&ftp_b, path_of({"S", "pub"}), Names{"x", "y"}, p);
    KV_FileReqTransRm other_dir(&ftp_a, path_of({"S", "tmp"}), Names{"x", "y"}, p);
    KV_FileReqTransRm other_case(&ftp_a, path_of({"S", "pub"}), Names{"x", "Y"}, p);
    // ftp_a2 is another connection to the same server, so the delete counts as a duplicate.
    EXPECT_TRUE(on_a == on_a2);
    // The same folder and names on another server: a delete on B must not
    // be cancelled as a duplicate of one on A.
    EXPECT_FALSE(on_a == on_b);
    EXPECT_FALSE(on_a == other_dir);
    EXPECT_FALSE(on_a == other_case) << "names compared by the manager's case rule";
    // On the case-blind local manager both the folder ("PUB") and the names ("X") are folded, so
    // these two deletes are equal.
    KV_FileReqTransRm blind_a(&local, path_of({"S", "pub"}), Names{"x", "y"}, p);
    KV_FileReqTransRm blind_b(&local, path_of({"S", "PUB"}), Names{"X", "y"}, p);
    EXPECT_TRUE(blind_a == blind_b);

    const KV_FileReqTransParamsRen pr;
    KV_FileReqTransRen ren(&ftp_a, path_of({"S", "pub"}), path_of({"S", "new"}), Names{"x"}, pr);
    KV_FileReqTransRen ren2(&ftp_a2, path_of({"S", "pub"}), path_of({"S", "new"}), Names{"x"}, pr);
    KV_FileReqTransRen ren_b(&ftp_b, path_of({"S", "pub"}), path_of({"S", "new"}), Names{"x"}, pr);
    // elsewhere differs from ren only in the destination folder.
    KV_FileReqTransRen elsewhere(&ftp_a, path_of({"S", "pub"}), path_of({"S", "old"}), Names{"x"},
                                 pr);
    EXPECT_TRUE(ren == ren2);
    EXPECT_FALSE(ren == ren_b);
    EXPECT_FALSE(ren == elsewhere);
    EXPECT_FALSE(ren == static_cast<const KV_FileReq&>(on_a));
    // A rename with no manager never equals a bound one.
    KV_FileReqTransRen unbound(nullptr, path_of({"S", "pub"}), path_of({"S", "new"}), Names{"x"},
                               pr);
    EXPECT_FALSE(unbound == ren);
}

// ---------------------------------------------------------------------------
// Managers by phase, direct transfers

TEST_F(TransReq, TheUploadOfAnEditSwapsTheManagers)
{
    // For an edit, the first next_phase keeps ftp_a as source; after the second the upload runs
    // the other way, so man_src and man_dst swap while the _const getters keep the binding the
    // request was made with; the third next_phase goes back to ftp_a as source.
    auto req = copy(&ftp_a, &local, Names{"f"}, Names{"f"});
    req->log().set_fileop(KV_FILEOP_EDIT);
    ASSERT_TRUE(req->pre_add());
    EXPECT_EQ(req->man_src(), &ftp_a);
    ASSERT_TRUE(req->log().next_phase());
    EXPECT_EQ(req->man_src(), &ftp_a);
    ASSERT_TRUE(req->log().next_phase());
    EXPECT_EQ(req->man_src(), &local);
    EXPECT_EQ(req->man_dst(), &ftp_a);
    EXPECT_EQ(req->man_src_const(), &ftp_a);
    EXPECT_EQ(req->man_dst_const(), &local);
    ASSERT_TRUE(req->log().next_phase());
    EXPECT_EQ(req->man_src(), &ftp_a);
}

TEST_F(TransReq, DirectTransfersOnlyBetweenTwoFtpServers)
{
    // A direct transfer needs the dtrans flag and FTP managers on both sides; a null destination,
    // an HTTP side or two local managers turn it off.
    EXPECT_TRUE(copy(&ftp_a, &ftp_b, Names{}, Names{}, cp_params(0, true))->dtrans());
    EXPECT_FALSE(copy(&ftp_a, &ftp_b, Names{}, Names{}, cp_params(0, false))->dtrans());
    EXPECT_FALSE(copy(&ftp_a, &http, Names{}, Names{}, cp_params(0, true))->dtrans());
    EXPECT_FALSE(copy(&local, &local, Names{}, Names{}, cp_params(0, true))->dtrans());
    EXPECT_FALSE(copy(&ftp_a, nullptr, Names{}, Names{}, cp_params(0, true))->dtrans());
}

// ---------------------------------------------------------------------------
// Descriptions and snapshots

TEST_F(TransReq, DescriptionsNameTheOperationAndTheDataSources)
{
    struct Case
    {
        KV_FILEOP op;
        uint8_t mirror;
        const char* name;
        const char* descr;
    };
    // The number after "#" matches the last id_of argument; names that change on the way show as
    // "source -> destination" ("b -> c"), and operations other than copy name only the source.
    const Case cases[] = {
        {KV_FILEOP_COPY, 0, "Copy", "Srv A # 1 => Home # 2 [a, b -> c]"},
        {KV_FILEOP_COPY, 1, "Mirror", "Srv A # 1 => Home # 2 [a, b -> c]"},
        {KV_FILEOP_COPY, 2, "Mirror", "Srv A # 1 => Home # 2 [a, b -> c]"},
        {KV_FILEOP_OPEN, 0, "Open", "Srv A # 1 [a, b -> c]"},
        {KV_FILEOP_VIEW, 2, "View", "Srv A # 1 [a, b -> c]"},
        {KV_FILEOP_EDIT, 0, "Edit", "Srv A # 1 [a, b -> c]"},
        {KV_FILEOP_PRINT, 0, "Print", "Srv A # 1 [a, b -> c]"},
        {KV_FILEOP_UPDATE_CHECK, 0, "Application update", "Srv A # 1 [a, b -> c]"},
        {KV_FILEOP_UPDATE_APP, 0, "Application update", "Srv A # 1 [a, b -> c]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto req = copy(&ftp_a, &local, Names{"a", "b"}, Names{"a", "c"}, cp_params(c.mirror));
        req->log().set_fileop(c.op);
        // descr starts with "old" to show get_descr overwrites it.
        KV_String descr = "old";
        EXPECT_STREQ(req->get_descr(descr, false), c.name);
        EXPECT_EQ(descr, c.descr);
    }

    auto req = copy(&ftp_a, &local, Names{"a", "b"}, Names{"a", "c"});
    KV_String src;
    KV_String dst;
    // The expected paths are built by the managers' own path rules, so the test holds whatever
    // separators they use.
    ASSERT_TRUE(ftp_a.man_path().build_path(src, path_of({"Srv A", "pub"}), false, 0));
    ASSERT_TRUE(local.man_path().build_path(dst, path_of({"Home", "in"}), false, 0));
    // The detailed form is tab-aligned, CRLF-separated lines with a blank line after the data
    // sources.
    const std::string detailed =
        std::string("Data sources:\tSrv A # 1 => Home # 2\r\n\r\n") + "Source path:\t" +
        ftp_a.man_path().compl_dir(src).data() + "\r\nDestination path:\t" +
        local.man_path().compl_dir(dst).data() + "\r\nFile(s):\t\ta, b -> c";
    KV_String descr;
    EXPECT_STREQ(req->get_descr(descr, true), "Copy");
    EXPECT_EQ(std::string(descr.data()), detailed);

    // A server's folder names as they are shown (kv_shown_text).
    KV_FileReqTransCp odd(&ftp_a, &local, path_of({"Srv A", "gpj\xe2\x80\xae.exe"}),
                          path_of({"Home", "in"}), Names{"a"}, Names{"a"}, cp_params());
    EXPECT_STREQ(odd.get_descr(descr, true), "Copy");
    EXPECT_NE(std::string(descr.data()).find("gpj\\u202E.exe"), std::string::npos) << descr.data();

    // Without managers the name alone, the text left as it was.
    auto unbound = copy(nullptr, &local, Names{"a"}, Names{"a"}, cp_params(1));
    // Without a source manager get_descr still returns the operation name but leaves descr
    // untouched.
    descr = "kept";
    EXPECT_STREQ(unbound->get_descr(descr, true), "Mirror");
    EXPECT_EQ(descr, "kept");
}

TEST_F(TransReq, RenameAndDeleteDescriptions)
{
    KV_FileReqTransRen ren(nullptr, path_of({"S", "a"}), path_of({"S", "b"}), Names{"x"},
                           KV_FileReqTransParamsRen());
    // An unbound rename records the default manager id in its log.
    EXPECT_TRUE(ren.log().id_man() == KV_FileManId());
    KV_String descr = "kept";
    EXPECT_STREQ(ren.get_descr(descr, true), "Rename");
    EXPECT_EQ(descr, "kept");

    KV_FileReqTransRen bound(&ftp_a, path_of({"Srv A", "a"}), path_of({"Srv A", "b"}),
                             Names{"x", "y"}, KV_FileReqTransParamsRen());
    EXPECT_STREQ(bound.get_descr(descr, false), "Rename");
    // The short form of a rename shows its one manager and the names, no destination.
    EXPECT_EQ(descr, "Srv A # 1 [x, y]");
    KV_FileReqTransRm rm(&ftp_a, path_of({"Srv A", "a"}), Names{"x"}, KV_FileReqTransParamsRm());
    KV_String a;
    KV_String b;
    ASSERT_TRUE(ftp_a.man_path().build_path(a, path_of({"Srv A", "a"}), false, 0));
    ASSERT_TRUE(ftp_a.man_path().build_path(b, path_of({"Srv A", "b"}), false, 0));
    EXPECT_STREQ(rm.get_descr(descr, true), "Delete");
    // A delete's detailed form has no destination path line, unlike a rename's below.
    EXPECT_EQ(std::string(descr.data()),
              std::string("Data source:\tSrv A # 1\r\n\r\nSource path:\t") +
                  ftp_a.man_path().compl_dir(a).data() + "\r\nFile(s):\t\tx");
    EXPECT_STREQ(bound.get_descr(descr, true), "Rename");
    EXPECT_EQ(std::string(descr.data()),
              std::string("Data source:\tSrv A # 1\r\n\r\nSource path:\t") +
                  ftp_a.man_path().compl_dir(a).data() + "\r\nDestination path:\t" +
                  ftp_a.man_path().compl_dir(b).data() + "\r\nFile(s):\t\tx, y");

    // A folder's name is shown as it is shown in a list: a line feed or a
    // right-to-left override in it neither breaks the description's lines
    // nor turns them around.
    KV_FileReqTransRm odd(&ftp_a, path_of({"Srv A", "two\nlines", "gpj\xe2\x80\xae.exe"}),
                          Names{"x"}, KV_FileReqTransParamsRm());
    EXPECT_STREQ(odd.get_descr(descr, true), "Delete");
    const std::string text = descr.data();
    EXPECT_NE(text.find("two\\nlines"), std::string::npos) << text;
    EXPECT_NE(text.find("gpj\\u202E.exe"), std::string::npos) << text;
    EXPECT_EQ(text.find("\xe2\x80\xae"), std::string::npos) << text;
    EXPECT_EQ(text.find("two\nlines"), std::string::npos) << text;
}

TEST_F(TransReq, SnapshotFlagsOfFileOperations)
{
    struct Case
    {
        const char* name;
        KV_FILEOP op;
        bool local_src;
        int next_phases;
        uint8_t flags;
    };
    // Among these cases only a view of a local file and an update check give flags 1, and an edit
    // after one next_phase gives 2; a remote view and a plain copy give 0.
    const Case cases[] = {
        {"plain copy", KV_FILEOP_COPY, true, 0, 0},
        {"view of a remote file", KV_FILEOP_VIEW, false, 0, 0},
        {"view of a local file", KV_FILEOP_VIEW, true, 0, 1},
        {"update check", KV_FILEOP_UPDATE_CHECK, false, 0, 1},
        {"edit waiting for the user", KV_FILEOP_EDIT, false, 1, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto req = copy(c.local_src ? &local : &ftp_a, &local, Names{"f"}, Names{"f"});
        req->log().set_fileop(c.op);
        ASSERT_TRUE(req->pre_add());
        for (int i = 0; i < c.next_phases; ++i)
            ASSERT_TRUE(req->log().next_phase());
        KV_FileReqInfo info;
        req->get_info(info, true);
        EXPECT_EQ(info.flags(), c.flags);
        EXPECT_EQ(info.fileop(), c.op);
    }
}

TEST_F(TransReq, ResumeAndRetryByFileOperation)
{
    struct Case
    {
        KV_FILEOP op;
        bool resumes;
        bool out;
        bool retries;
    };
    const Case cases[] = {
        {KV_FILEOP_COPY, true, true, true},
        {KV_FILEOP_VIEW, true, false, true},
        {KV_FILEOP_UPDATE_CHECK, false, false, false},
        {KV_FILEOP_UPDATE_APP, true, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.op);
        auto req = copy(&ftp_a, &local, Names{"f"}, Names{"f"});
        req->log().set_fileop(c.op);
        // out starts as the opposite of the expected value, so the check proves resume writes it;
        // an update check neither resumes nor retries.
        bool out = !c.out;
        EXPECT_EQ(req->resume(out), c.resumes);
        EXPECT_EQ(out, c.out);
        EXPECT_EQ(req->can_retry(), c.retries);
        EXPECT_FALSE(req->hidden());
    }
}

TEST_F(TransReq, AScheduledStartAndSkippedFilesShowInTheSnapshot)
{
    KV_FileReqTransParamsRm p;
    KV_Time later;
    later.now();
    // One hour ahead, so the start is still to come when the snapshot is taken.
    later += KV_Time(3600L);
    p.set_tm_start(later);
    p.set_tm_started(KV_Time(100L));
    KV_FileReqTransRm rm(&ftp_a, path_of({"Srv A", "pub"}), Names{"x"}, p);
    ASSERT_TRUE(rm.pre_add());
    KV_FileReqInfo info;
    rm.get_info(info, true);
    EXPECT_EQ(info.tm_start(), later) << "a start still ahead is shown";
    EXPECT_EQ(rm.tm_start_susp(), later);

    KV_TransLogFileGrpFop skipped(path_of({"Srv A", "pub", "x"}), KV_TransLogFileGrpFop::ST_SKIPPED,
                                  0);
    ASSERT_TRUE(rm.log().set_status(skipped));
    rm.log().add_msg("broken", 2);
    // The request goes through running to completed; the skipped file then sets bit 4 of the
    // snapshot flags, and the message added with level 2 becomes last_err.
    rm.set_status(KV_REQ_STAT_RUNNING, false, 0, false);
    rm.set_status(KV_REQ_STAT_COMPLETED, false, 0, false);
    rm.get_info(info, true);
    EXPECT_EQ(info.flags() & 4, 4);
    EXPECT_EQ(info.last_err(), "broken");
}

// ---------------------------------------------------------------------------
// A request at work

TEST_F(TransReq, ProgressOfASubLogReachesTheRequestAndItsLog)
{
    auto req = copy(&ftp_a, &local, Names{"f"}, Names{"f"});
    ASSERT_TRUE(req->pre_add());
    const KV_PathDef src = path_of({"Srv A", "pub", "f"});
    // A record of the source file as running with a size of 1000 gives the progress its whole.
    KV_TransLogFileGrpFopCp rec(0, KV_TransLogFileGrpFopCp::ST_RUNNING, src, KV_String(), 1000, "");
    ASSERT_TRUE(req->log().set_status(rec));
    // Enables progress reports from sub-logs to this request.
    req->set_prog_ntf(true);

    KV_FileData fd("f", "", 1000, KV_Time());
    fd.set_fd_flags(KV_FD_SIZE, 0);
    KV_TransLogCp sub(req.get(), KV_String(), fd, src, path_of({"Home", "in", "f"}));
    sub.set_flags_init(true, false, KV_TRANS_MODE_BINARY, KV_TRANS_MODE_BINARY);
    KV_PathDef name;
    ASSERT_TRUE(KV_TransLog::tmp_file_man().new_file(KV_PATH_TMP, name, ""));
    ASSERT_TRUE(sub.set_path(name));
    ASSERT_TRUE(sub.create(req->eh()));
    ASSERT_TRUE(sub.set_status(KV_TransLogCp::ST_RECEIVING));
    const unsigned char data[370] = {};
    // 370 of 1000 bytes written: 370 * 100 / 1000 = 37 percent, which both prog_perc and the log
    // line must show.
    ASSERT_TRUE(sub.write_at(0, data, sizeof data));
    sub.progress(0);
    EXPECT_EQ(req->prog_perc(), 37);
    req->log().set_id(8);
    KV_FileReqLog lines;
    ASSERT_TRUE(req->log().get_log(8, lines));
    // The log id is set back to 0 after reading the lines, so the 8 chosen here does not carry
    // into other tests.
    KV_TransLogTrans::set_id_log(0);
    ASSERT_EQ(lines.list_elems().size(), 1u);
    EXPECT_EQ(lines.list_elems().at(0)->note, "Running ( download 37% )");
    ASSERT_TRUE(sub.set_status(KV_TransLogCp::ST_DONE));
    // A done sub-log reports PROG_DONE rather than 100 percent.
    EXPECT_EQ(req->prog_perc(), KV_TransLogFileGrpFopCp::PROG_DONE);

    // Removing the sub-log keeps the record's running status.
    ASSERT_TRUE(req->log().del_sublog(sub));
    KV_String sublog;
    EXPECT_EQ(req->log().status(src, &sublog, nullptr, nullptr),
              KV_TransLogFileGrpFopCp::ST_RUNNING);
}

// del_sublog must succeed and leave no file, whether the sub-log file is still there or already
// deleted; either way the record stays running with its sub-log name cleared.
TEST_F(TransReq, ASubLogGoesWithItsNameWhetherOrNotItsFileIsStillThere)
{
    for (const bool gone : {false, true}) {
        SCOPED_TRACE(gone ? "file already gone" : "file there");
        auto req = copy(&ftp_a, &local, Names{"f"}, Names{"f"});
        ASSERT_TRUE(req->pre_add());
        const KV_PathDef src = path_of({"Srv A", "pub", "f"});
        KV_FileData fd("f", "", 10, KV_Time());
        KV_TransLogCp sub(req.get(), KV_String(), fd, src, path_of({"Home", "in", "f"}));
        KV_PathDef name;
        ASSERT_TRUE(KV_TransLog::tmp_file_man().new_file(KV_PATH_TMP, name, ""));
        ASSERT_TRUE(sub.set_path(name));
        ASSERT_TRUE(sub.create(req->eh()));
        const KV_String file = sub.name();
        KV_TransLogFileGrpFopCp rec(0, KV_TransLogFileGrpFopCp::ST_RUNNING, src, file, 10, "");
        ASSERT_TRUE(req->log().set_status(rec));
        if (gone) {
            // The sub-log is closed before its file is deleted by hand.
            sub.close();
            ASSERT_TRUE(KV_File::del(file, false));
        }

        EXPECT_TRUE(req->log().del_sublog(sub));
        EXPECT_FALSE(KV_File::exists(file));
        KV_String named;
        EXPECT_EQ(req->log().status(src, &named, nullptr, nullptr),
                  KV_TransLogFileGrpFopCp::ST_RUNNING);
        EXPECT_TRUE(named.empty()) << named.data();
    }
}

TEST_F(TransReq, AFinishedCopyAsksWhetherItsManagersAreStillUsed)
{
    KV_FileManPool pool;
    reqtest::TestMan man;
    man.rm = false;
    // Ownership of both requests passes to man through add_req.
    auto* req = copy(&ftp_a, &local, Names{"f"}, Names{"f"}).release();
    auto* other = copy(&ftp_b, &local, Names{"g"}, Names{"g"}).release();
    ASSERT_TRUE(man.add_req(req, nullptr, nullptr, KV_REQ_STAT_QUEUED));
    ASSERT_TRUE(man.add_req(other, nullptr, nullptr, KV_REQ_STAT_QUEUED));
    ASSERT_TRUE(man.pass());
    EXPECT_TRUE(req->involved(ftp_a.id()));
    EXPECT_TRUE(req->involved(local.id()));
    EXPECT_FALSE(req->involved(ftp_a2.id())) << "another connection is another manager";

    // req_browse posts one manager note per side, the destination before the source.
    req->req_browse();
    std::vector<KV_FileManId> browsed;
    while (KV_Msg* m = man.informer().pop()) {
        if (m->type() == KV_MSG_MAN)
            browsed.push_back(static_cast<KV_MsgManNtf*>(m)->man_id);
        KV_Informer::destroy(m);
    }
    ASSERT_EQ(browsed.size(), 2u);
    EXPECT_TRUE(browsed[0] == local.id()) << "the destination first";
    EXPECT_TRUE(browsed[1] == ftp_a.id());

    req->set_status(KV_REQ_STAT_RUNNING, false, 0, false);
    req->set_status(KV_REQ_STAT_COMPLETED, false, 0, false);
    // Once completed, involved() is false for every manager.
    EXPECT_FALSE(req->involved(ftp_a.id())) << "a finished request uses nothing";
    ASSERT_TRUE(man.pass());
    // The source is used by nobody now; the destination still by the other
    // request.
    std::vector<KV_FileManId> unused;
    // After the next pass only ftp_a is reported unused: local is still bound to the other queued
    // request.
    while (KV_Msg* m = pool.informer().pop()) {
        if (m->type() == KV_MSG_MAN && static_cast<KV_MsgManNtf*>(m)->ntf == KV_MAN_NTF_UNUSED)
            unused.push_back(static_cast<KV_MsgManNtf*>(m)->man_id);
        KV_Informer::destroy(m);
    }
    ASSERT_EQ(unused.size(), 1u);
    EXPECT_TRUE(unused[0] == ftp_a.id());
    man.terminate();
}

TEST_F(TransReq, TheFileOperationOpensTheCopyThenRemovesItAfterTheUpload)
{
    const std::string local_file = dir / "f.txt";
    write_all(local_file, {1, 2, 3, 4, 5});
    KV_PathDef on_disk;
    // The local file is split into a path and prefixed with the manager name "Home" so it matches
    // the path_of form used for the remote side.
    ASSERT_TRUE(local.man_path().split_path(local_file.c_str(), on_disk, true));
    ASSERT_TRUE(on_disk.prepend("Home"));
    const KV_PathDef remote = path_of({"Srv A", "pub", "f.txt"});
    auto req = copy(&ftp_a, &local, Names{"f.txt"}, Names{"f.txt"});
    KV_TransLogTransCp& log = req->log();
    log.set_fileop(KV_FILEOP_EDIT);
    ASSERT_TRUE(req->pre_add());
    KV_TransLogFileGrpFopCp rec(0, KV_TransLogFileGrpFopCp::ST_DONE, remote, KV_String(), 5, "");
    ASSERT_TRUE(log.set_status(rec));

    // With no KV_FileManPool alive the operation has nobody to open the file and fails.
    EXPECT_FALSE(log.fileop(remote, on_disk, ftp_a, local, &rec)) << "nobody to open it";
    {
        KV_FileManPool pool;
        // With a pool, the edit is posted as a KV_MSG_FILEOP carrying the local copy's path, the
        // shown name and a flag set because the file came from a server.
        ASSERT_TRUE(log.fileop(remote, on_disk, ftp_a, local, &rec));
        KV_Msg* m = pool.informer().pop();
        ASSERT_NE(m, nullptr);
        ASSERT_EQ(m->type(), KV_MSG_FILEOP);
        auto* op = static_cast<KV_MsgFileOp*>(m);
        EXPECT_EQ(op->fileop, KV_FILEOP_EDIT);
        EXPECT_EQ(op->path1, local_file.c_str());
        EXPECT_EQ(op->path2, "f.txt");
        EXPECT_TRUE(op->flag) << "the file came from a server";
        KV_Informer::destroy(m);
    }
    int64_t size = 0;
    KV_Time tm;
    // props reports the size recorded for the file (5) and a valid time.
    ASSERT_TRUE(log.props(remote, size, tm));
    EXPECT_EQ(size, 5);
    EXPECT_TRUE(tm.valid());

    // The edited copy has gone back: it is removed.
    ASSERT_TRUE(log.next_phase());
    ASSERT_TRUE(log.next_phase());
    EXPECT_TRUE(KV_File::exists(local_file.c_str()));
    // After two next_phase calls the upload has run; fileop in the opposite direction then deletes
    // the local copy.
    ASSERT_TRUE(log.fileop(on_disk, remote, local, ftp_a, nullptr));
    EXPECT_FALSE(KV_File::exists(local_file.c_str()));

    auto plain = copy(&ftp_a, &local, Names{"f.txt"}, Names{"f.txt"});
    // A plain copy has no file operation, so fileop reports success without acting.
    EXPECT_TRUE(plain->log().fileop(remote, on_disk, ftp_a, local, nullptr)) << "nothing to do";
}

TEST_F(TransReq, AnApplicationUpdateRemovesItselfWhenDone)
{
    for (KV_FILEOP op : {KV_FILEOP_UPDATE_CHECK, KV_FILEOP_UPDATE_APP, KV_FILEOP_COPY}) {
        SCOPED_TRACE(op);
        auto req = copy(&ftp_a, &local, Names{"f"}, Names{"f"});
        req->log().set_fileop(op);
        // req_started returns true for each operation; only the two update operations force their
        // own deletion.
        EXPECT_TRUE(req->req_started());
        EXPECT_EQ(req->del_forced(), op != KV_FILEOP_COPY);
    }
}

TEST_F(TransReq, AStoppedRequestNeverSleeps)
{
    auto req = copy(&ftp_a, &local, Names{"f"}, Names{"f"});
    // poll_reset clears the event before the stop, so only stop can set it.
    req->poll_reset();
    req->stop(KV_STOP_CANCEL);
    // Would wait for an hour if the stop had not set the event.
    req->poll_wait(3600 * 1000);
    // A reset after the stop does not clear it for good: the second one-hour wait returns at once
    // too.
    req->poll_reset();
    req->poll_wait(3600 * 1000);
    SUCCEED();
}

} // namespace
