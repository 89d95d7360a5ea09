// The request logs of the transfer requests (the common part, and the rename
// and delete kinds): their bytes, what a restart of the program reads back,
// the in-place rewrites, the counting of messages and errors, the remembered
// answers, and what a torn or damaged file is allowed to do.
#include "transfers/kv_translogtrans.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "foundation/kv_file.h"
#include "foundation/kv_tmpfile.h"
#include "requests/kv_reqmsg.h"
#include "root/kv_filemanpool.h"
#include "support/kv_testdir.h"
#include "transfers/kv_translogtransren.h"
#include "transfers/kv_transtest.h"

namespace {

using namespace transtest;
using Ans = KV_TransLogFileGrpAns;
using Fop = KV_TransLogFileGrpFop;

// Manager id given to every log rm_log() creates. put_id in rm_body() writes the same five values,
// and restores compare id_man() against it.
const KV_FileManId k_man(KV_DsId(2, "srv", "user", ""), 3);

// One line of the request-log window.
struct Line
{
    // Record type as the window reports it: message, answer or file operation. The remaining
    // fields copy the element's sequence number, shown text, code and note, so whole windows can
    // be compared with ==.
    KV_FILE_REQ_LOG_ELEM kind;
    uint32_t id;
    std::string text;
    int code;
    std::string note;
    bool operator==(const Line& o) const
    {
        return kind == o.kind && id == o.id && text == o.text && code == o.code && note == o.note;
    }
};

// Lets gtest print a readable Line when an EXPECT_EQ on Lines or vectors of Lines fails.
std::ostream& operator<<(std::ostream& os, const Line& l)
{
    return os << "{" << l.kind << " #" << l.id << " '" << l.text << "' " << l.code << " '" << l.note
              << "'}";
}

// Every line of `log`, as the window would get them.
std::vector<Line> lines_of(KV_TransLogTrans& log)
{
    // get_log hands out the window only for the id the log was given, so both calls use the same
    // 4242.
    log.set_id(4242);
    KV_FileReqLog out;
    EXPECT_TRUE(log.get_log(4242, out));
    // get_log leaves 4242 registered as the shown log (see id_log() in the window test). Resetting
    // it to 0 keeps later add_msg calls from pushing window messages nobody drains.
    KV_TransLogTrans::set_id_log(0);
    std::vector<Line> v;
    // Elements come in the order the window lists them, which the expectations below treat as
    // record order.
    for (const KV_FileReqLogElem* e : out.list_elems())
        v.push_back({e->kind, e->seq, e->text.data(), e->code, e->note.data()});
    return v;
}

// Each test gets a fresh temporary folder. `path` points at the delete log most tests create and
// reopen, and a test may repoint it before calling rm_log() again.
class RequestLog : public TmpFolderTest
{
protected:
    void SetUp() override
    {
        TmpFolderTest::SetUp();
        path = dir / "rm.log";
    }

    // The start time of 1000 ends up at body offset 65. Forced execution lands in the 4 bytes at
    // offset 57, and those bytes are how the in-place tests find them.
    static KV_FileReqTransParamsRm rm_params(KV_FEXEC_TYPE fexec = KV_FEXEC_NONE)
    {
        KV_FileReqTransParamsRm p;
        p.set_forced_exec(fexec);
        p.set_tm_started(KV_Time(1000L));
        return p;
    }
    // A new delete log of two names in /data, created.
    std::unique_ptr<KV_TransLogTransRm> rm_log(KV_FEXEC_TYPE fexec = KV_FEXEC_NONE)
    {
        // Two names under /data match what rm_body() writes, so the created file can be compared
        // byte for byte.
        auto log = std::make_unique<KV_TransLogTransRm>(path.c_str(), path_of({"/", "data"}),
                                                        Names{"a.txt", "b"}, rm_params(fexec));
        log->set_id(k_man);
        // create() must succeed before any other write. A never-created log refuses writes (see
        // WritesFailOnceTheLogStandsNoMore).
        EXPECT_TRUE(log->create());
        return log;
    }
    // The log restored from `file` as the transfer manager does it at start;
    // null when the restore fails.
    std::unique_ptr<KV_TransLogTransRm> restored(const std::string& file)
    {
        // Empty path, names and parameters: everything the test later reads must come from the
        // file itself.
        auto log = std::make_unique<KV_TransLogTransRm>(
            file.c_str(), KV_PathDef(), KVTL::KV_ListVal<KV_String>(), KV_FileReqTransParamsRm());
        const bool ok = log->restore(nullptr);
        // Unregistered from the shared temp-file manager whether or not the restore worked, so a
        // failed restore leaves no entry behind either.
        KV_TransLog::tmp_file_man().unreg(file.c_str());
        // Null on failure lets tests write EXPECT_EQ(restored(path), nullptr) for refused files.
        return ok ? std::move(log) : nullptr;
    }
    // The body of rm_log(), written out from the field list.
    static Bytes rm_body(uint32_t status = 0)
    {
        // Body layout from offset 53 of the framed file: status at 53, forced execution at 57,
        // tm_start at 61, tm_started at 65, then the manager id, the folder and the name list.
        Bytes b;
        put<uint32_t>(b, status);
        put<uint32_t>(b, 0);   // forced_exec
        // An unset start time is stored as -1. The restored log then reports tm_start() as not
        // valid.
        put<int32_t>(b, -1);   // tm_start
        put<int32_t>(b, 1000); // tm_started
        put_id(b, 2, "srv", "user", "", 3);
        put_path(b, {"/", "data"});
        // Name count first, then each name. Damage cases patch this count to 3 or to a huge value,
        // and both must be refused.
        put<uint32_t>(b, 2);
        put_str(b, "a.txt");
        put_str(b, "b");
        return b;
    }

    std::string path;
};

// ---------------------------------------------------------------------------
// Bodies

TEST_F(RequestLog, DeleteLogIsStoredExactlyAndReadBackAfterARestart)
{
    // Frame type 3 is the delete kind; the rename test expects 4. The freshly created file must
    // equal the frame around a body with status 0.
    auto log = rm_log();
    EXPECT_EQ(read_all(path), frame(3, rm_body()));
    // Written before the reset so the restore below can prove the status was stored, not just held
    // in memory.
    ASSERT_TRUE(log->set_req_status(KV_REQ_STAT_RUNNING));
    log.reset();

    auto back = restored(path);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->type(), 3);
    EXPECT_EQ(back->req_status(), KV_REQ_STAT_RUNNING);
    EXPECT_TRUE(back->path() == path_of({"/", "data"}));
    ASSERT_EQ(back->list_files().size(), 2u);
    EXPECT_EQ(back->list_files().at(0), "a.txt");
    EXPECT_EQ(back->list_files().at(1), "b");
    EXPECT_TRUE(back->id_man() == k_man);
    EXPECT_EQ(back->tm_started(), KV_Time(1000L));
    EXPECT_FALSE(back->tm_start().valid());
    EXPECT_TRUE(back->nomsgs());
    // Restoring rewrites nothing: the file still holds exactly the body with the running status
    // set before the reset.
    EXPECT_EQ(read_all(path), frame(3, rm_body(KV_REQ_STAT_RUNNING)));
    // A delete log is no rename log.
    KV_TransLogTransRen ren(path.c_str(), KV_PathDef(), KV_PathDef(), KVTL::KV_ListVal<KV_String>(),
                            KV_FileReqTransParamsRen());
    // The rename kind must refuse a file framed as the delete kind, even though both share the
    // common fields.
    EXPECT_FALSE(ren.restore(nullptr));
}

TEST_F(RequestLog, RenameLogOfNoNamesIsStoredExactly)
{
    // A separate file, so the delete log at `path` plays no part.
    const std::string file = dir / "ren.log";
    KV_FileReqTransParamsRen p;
    p.set_tm_start(KV_Time(77L));
    p.set_tm_started(KV_Time(66L));
    KV_TransLogTransRen log(file.c_str(), path_of({"/", "a"}), path_of({"/", "b", "c"}),
                            KVTL::KV_ListVal<KV_String>(), p);
    ASSERT_TRUE(log.create());
    Bytes body;
    put<uint32_t>(body, 0);
    put<uint32_t>(body, 0);
    put<int32_t>(body, 77);
    put<int32_t>(body, 66);
    // A log never given a manager id stores an all-empty id with zeros.
    put_id(body, 0, "", "", "", 0); // no manager
    put_path(body, {"/", "a"});
    put_path(body, {"/", "b", "c"});
    // Zero names: the body ends with a count of 0 and nothing after it.
    put<uint32_t>(body, 0);
    EXPECT_EQ(read_all(file), frame(4, body));

    KV_TransLogTransRen back(file.c_str(), KV_PathDef(), KV_PathDef(),
                             KVTL::KV_ListVal<KV_String>(), KV_FileReqTransParamsRen());
    ASSERT_TRUE(back.restore(nullptr));
    KV_TransLog::tmp_file_man().unreg(file.c_str());
    EXPECT_TRUE(back.path_src() == path_of({"/", "a"}));
    EXPECT_TRUE(back.path_dst() == path_of({"/", "b", "c"}));
    EXPECT_TRUE(back.list_files().empty());
    EXPECT_EQ(back.tm_start(), KV_Time(77L));
}

TEST_F(RequestLog, StatusAndParametersAreRewrittenInPlace)
{
    auto log = rm_log();
    const Bytes fresh = read_all(path);
    // A status already stored writes nothing: a byte changed behind the
    // log's back stays as it is.
    patch(path, 53, {9});
    EXPECT_TRUE(log->set_req_status(KV_REQ_STAT_QUEUED));
    EXPECT_EQ(read_all(path)[53], 9);
    // Restores the original byte so the later byte-for-byte comparison starts from `fresh`.
    patch(path, 53, {0});

    ASSERT_TRUE(log->set_req_status(KV_REQ_STAT_CANCELLED));
    ASSERT_TRUE(log->set_trans_params(rm_params(KV_FEXEC_FORCED)));
    EXPECT_TRUE(log->forced_exec());
    Bytes want = fresh;
    // The cancelled status lands as 8 in the status word at 53, and forced execution sets byte 57
    // to 1; every other byte must stay as created.
    want[53] = 8;
    want[57] = 1;
    EXPECT_EQ(read_all(path), want);

    // Parameters of a longer kind take only the common fields: their own
    // bytes must not run over the manager id behind the parameters.
    KV_FileReqTransParamsCp cp;
    // tm_started 2000 must overwrite offset 65. The copy-only mirror setting has no place in a
    // delete body and must write nothing.
    cp.set_tm_started(KV_Time(2000L));
    cp.set_mirror(2);
    ASSERT_TRUE(log->set_trans_params(cp));
    // The copy parameters carry no forced execution, so byte 57 drops back to 0.
    want[57] = 0;
    kv_put_le<int32_t>(want.data() + 65, 2000);
    EXPECT_EQ(read_all(path), want);
    log.reset();
    auto back = restored(path);
    ASSERT_NE(back, nullptr);
    // The manager id right after the common fields survives the longer parameter kind's write.
    EXPECT_TRUE(back->id_man() == k_man);
    EXPECT_EQ(back->req_status(), KV_REQ_STAT_CANCELLED);
}

TEST_F(RequestLog, WritesFailOnceTheLogStandsNoMore)
{
    // Constructed but never created, so no file backs it yet.
    KV_TransLogTransRm never(path.c_str(), KV_PathDef(), KVTL::KV_ListVal<KV_String>(),
                             rm_params());
    EXPECT_FALSE(never.add_msg("x", 0)) << "never created";
    EXPECT_FALSE(never.set_req_status(KV_REQ_STAT_RUNNING));
    // The refused write also leaves the in-memory status at its initial QUEUED.
    EXPECT_EQ(never.req_status(), KV_REQ_STAT_QUEUED);

    auto log = rm_log();
    log->close();
    // close() alone does not end the log: a later write reopens the file.
    EXPECT_TRUE(log->add_msg("reopened", 0)) << "a closed log reopens while it stands";
    // del_log removes the file, and from then on every write fails.
    log->del_log();
    EXPECT_FALSE(KV_File::exists(path.c_str()));
    EXPECT_FALSE(log->set_req_status(KV_REQ_STAT_RUNNING));
    EXPECT_FALSE(log->add_msg("gone", 0));
}

// ---------------------------------------------------------------------------
// Records

TEST_F(RequestLog, RecordsAreStoredExactlyAndRewrittenInPlace)
{
    // One scripted Yes answers the delete question asked below.
    ScriptedUi ui({KV_ANS_YES});
    KV_Informer informer;
    auto log = rm_log();
    // Body size marks where records begin; everything after it is rebuilt field by field below.
    const size_t body = read_all(path).size();
    const KV_PathDef item = path_of({"/", "data", "a.txt"});
    KV_Time before;
    before.now();

    // Message record: kind word 2, repeat count 1 at msg_at+4, time at +8, level byte at +12,
    // sequence number 1 at +13, then the text.
    ASSERT_TRUE(log->add_msg("hello", 0));
    uint8_t answer = 0;
    // Answer record: kind word 1, answer at +4, last answer at +5, time at +6, question kind at
    // +10, the item's path, and sequence number 2 last.
    ASSERT_TRUE(log->ask(Ans::ASK_DELETE, answer, item, informer, KV_FileData("a.txt"),
                         KV_ASK_YES_ALL, nullptr));
    Fop done(item, Fop::ST_DONE, Fop::OP_DELETED);
    // File-operation record: kind word 4, status at +4, operation at +5, time at +6, path, and
    // sequence number 3 last.
    ASSERT_TRUE(log->set_status(done));

    const Bytes file = read_all(path);
    Bytes want(file.begin(), file.begin() + static_cast<long>(body));
    const size_t msg_at = want.size();
    put<uint32_t>(want, 2);
    put<uint32_t>(want, 1);
    // Times are wall-clock values that can't be predicted. They are copied from the file once
    // checked to be no earlier than `before`.
    put<int32_t>(want, 0); // tm, taken from the file below
    put<uint8_t>(want, 0);
    put<uint32_t>(want, 1);
    put_str(want, "hello");
    const size_t ans_at = want.size();
    put<uint32_t>(want, 1);
    put<uint8_t>(want, 1); // ans
    put<uint8_t>(want, 1); // ans_last
    put<int32_t>(want, 0);
    put<uint8_t>(want, 2); // question kind
    put_path(want, {"/", "data", "a.txt"});
    put<uint32_t>(want, 2);
    const size_t fop_at = want.size();
    put<uint32_t>(want, 4);
    put<uint8_t>(want, 1);
    put<uint8_t>(want, 2);
    put<int32_t>(want, 0);
    put_path(want, {"/", "data", "a.txt"});
    put<uint32_t>(want, 3);
    ASSERT_EQ(file.size(), want.size());
    // Time offsets: 8 into a message (after kind and count), and 6 into an answer or operation
    // (after kind and two bytes).
    for (size_t tm_at : {msg_at + 8, ans_at + 6, fop_at + 6}) {
        const int32_t tm = get<int32_t>(file, tm_at);
        EXPECT_GE(tm, before.impl());
        kv_put_le<int32_t>(want.data() + tm_at, tm);
    }
    EXPECT_EQ(file, want);

    // In place: the count of the message, the answer, the item's status;
    // nothing moves and the file keeps its length.
    ASSERT_TRUE(log->add_msg("hello", 0));
    ASSERT_TRUE(log->clr_answer(Ans::ASK_DELETE, item));
    Fop skipped(item, Fop::ST_SKIPPED, 0);
    // Operation 0 means "keep the stored one", so only the status byte at fop_at+4 changes.
    ASSERT_TRUE(log->set_status(skipped));
    const Bytes after = read_all(path);
    ASSERT_EQ(after.size(), want.size());
    EXPECT_EQ(get<uint32_t>(after, msg_at + 4), 2u);
    EXPECT_EQ(after[ans_at + 4], 0) << "answer cleared";
    EXPECT_EQ(after[ans_at + 5], 1) << "the last answer is kept";
    EXPECT_EQ(after[fop_at + 4], Fop::ST_SKIPPED);
    EXPECT_EQ(after[fop_at + 5], Fop::OP_DELETED) << "op 0 keeps the recorded op";
    // Everything from fop_at+10 on (path and sequence number) stays as first written.
    EXPECT_TRUE(std::equal(after.begin() + static_cast<long>(fop_at + 10), after.end(),
                           want.begin() + static_cast<long>(fop_at + 10)));
    EXPECT_TRUE(log->some_skipped());

    // A restart of the program reads every record back.
    const std::vector<Line> lines = lines_of(*log);
    // The answer is listed under its code -1 with the kept last answer and a "cleared" mark. The
    // operation shows its new status as its note.
    const std::vector<Line> expected = {
        {KV_FILE_REQ_LOG_ELEM_MSG, 1, "hello", 0, "2 times"},
        {KV_FILE_REQ_LOG_ELEM_ANSWER, 2, "a.txt", -1, "Delete? => Yes ( cleared )"},
        {KV_FILE_REQ_LOG_ELEM_FILEOP, 3, "a.txt", 2, "Skipped"},
    };
    EXPECT_EQ(lines, expected);
    log.reset();
    // The restored log must rebuild the same window, the item's skipped status and the cleared
    // answer purely from the records.
    auto back = restored(path);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(lines_of(*back), expected);
    EXPECT_EQ(back->status(item), Fop::ST_SKIPPED);
    EXPECT_EQ(back->answer(Ans::ASK_DELETE, item), Ans::ANS_NONE);
    // The record counter goes on after the highest number read.
    ASSERT_TRUE(back->add_msg("next", 1));
    // Sequence numbers 1 to 3 were read back, so the next record gets 4 and the restored counter
    // doesn't restart at 1.
    EXPECT_EQ(lines_of(*back).back(), (Line{KV_FILE_REQ_LOG_ELEM_MSG, 4, "next", 1, ""}));
}

TEST_F(RequestLog, MessagesAreCountedAgainByTheirLevelAndRun)
{
    struct Case
    {
        const char* name;
        std::vector<std::pair<std::string, uint8_t>> adds;
        std::vector<std::string> notes; // per record, in order
    };
    // Per the cases: a plain message counts again only when it repeats the newest plain one, and
    // errors in between don't interrupt. An error counts again when it matches one of the three
    // newest errors, unless a plain message came after them. Equal texts at different levels stay
    // apart.
    const Case cases[] = {
        {"plain twice", {{"x", 0}, {"x", 0}}, {"2 times"}},
        {"plain with another between", {{"x", 0}, {"y", 0}, {"x", 0}}, {"", "", ""}},
        {"errors between plain ones do not count", {{"x", 0}, {"e", 2}, {"x", 0}}, {"2 times", ""}},
        {"an error equal to the newest", {{"A", 2}, {"A", 2}}, {"2 times"}},
        {"A, B, A, then A", {{"A", 2}, {"B", 2}, {"A", 2}, {"A", 2}}, {"3 times", ""}},
        {"among the three newest errors",
         {{"A", 2}, {"B", 2}, {"C", 2}, {"A", 2}},
         {"2 times", "", ""}},
        {"four back is a new record",
         {{"A", 2}, {"B", 2}, {"C", 2}, {"D", 2}, {"A", 2}},
         {"", "", "", "", ""}},
        {"a plain message breaks the run",
         {{"A", 2}, {"x", 0}, {"B", 2}, {"A", 2}},
         {"", "", "", ""}},
        {"levels count apart", {{"A", 1}, {"A", 2}}, {"", ""}},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new file per case, so no record of an earlier case can be counted again.
        path = dir / ("m" + std::to_string(n++) + ".log");
        auto log = rm_log();
        for (const auto& [text, level] : c.adds)
            ASSERT_TRUE(log->add_msg(text.c_str(), level));
        // One note per record in window order; an empty note means the message was stored once.
        std::vector<std::string> notes;
        for (const Line& l : lines_of(*log))
            notes.push_back(l.note);
        EXPECT_EQ(notes, c.notes);
    }
}

TEST_F(RequestLog, LastErrorAndErrorsPassedOn)
{
    auto log = rm_log();
    kvtest::LogErr outer;
    // Errors raised through the log's handler are forwarded to `outer`, which records the texts it
    // receives.
    log->set_eh(&outer);
    log->eh().set_err(1, "warned");
    log->eh().set_err(2, "failed %d", 7);
    // The level-1 warning stays in the log; only the level-2 error is passed on.
    EXPECT_EQ(outer.texts(), std::vector<std::string>{"failed 7"}) << "only priority 2 goes on";
    EXPECT_EQ(log->last_err(), "failed 7");
    log->add_msg("one", 0);
    log->add_msg("two", 0);
    EXPECT_EQ(log->last_err(), "failed 7");
    log->add_msg("three", 0);
    // The error record is one of the three newest until a third message follows it. After "three"
    // it falls out of view and last_err() is empty again.
    EXPECT_EQ(log->last_err(), "") << "only the three newest messages are looked at";
    EXPECT_FALSE(log->nomsgs());
}

// The deletion a move runs inside its copy has a log with no file of its
// own: it keeps nothing, so every error of every level goes on to the
// copy's log, where the user reads it.
TEST_F(RequestLog, ALogWithNoFileOfItsOwnPassesEveryErrorOn)
{
    // An empty file name gives the log no file. Unlike the filed log above, the level-1 text goes
    // on together with the level-2 one.
    KV_TransLogTransRm log(KV_String(), path_of({"/", "data"}), Names{"a.txt"},
                           rm_params(KV_FEXEC_NONE));
    kvtest::LogErr outer;
    log.set_eh(&outer);
    log.eh().set_err(1, "The folder /data is no longer the one listed; list it again.");
    log.eh().set_err(2, "failed %d", 7);
    EXPECT_EQ(outer.texts(),
              (std::vector<std::string>{
                  "The folder /data is no longer the one listed; list it again.", "failed 7"}));
}

// Everything the log shows (its messages and errors, the error passed on to
// the box, its window's lines, its questions) quotes names and servers'
// replies with their control and bidirectional characters escaped.
TEST_F(RequestLog, WhatTheLogShowsHasItsControlCharactersEscaped)
{
    // One Yes for the single delete question asked with the odd name.
    ScriptedUi ui({KV_ANS_YES});
    KV_Informer informer;
    auto log = rm_log();
    kvtest::LogErr outer;
    log->set_eh(&outer);
    // `shown` is how these bytes must look wherever the log quotes them.
    const std::string odd = "gpj\xe2\x80\xae.exe";
    const std::string shown = "gpj\\u202E.exe";
    // The control bytes in the format and the odd name passed through %s must both come out
    // escaped, as in `error`. The forwarded text, last_err() and main_err() all agree.
    log->eh().set_err(2, "FTP: \x1b[2J\x07No such file\x08: %s", odd.c_str());
    const std::string error = "FTP: \\x1B[2J\\x07No such file\\x08: " + shown;
    EXPECT_EQ(outer.texts(), std::vector<std::string>{error});
    EXPECT_EQ(log->last_err(), error.c_str());
    EXPECT_EQ(log->main_err(), error.c_str());
    // The newline inside the message must be stored escaped as \n.
    ASSERT_TRUE(log->add_msg(("two\nlines " + odd).c_str(), 0));

    const KV_PathDef item = path_of({"/", "data", odd.c_str()});
    uint8_t answer = 0;
    ASSERT_TRUE(log->ask(Ans::ASK_DELETE, answer, item, informer, KV_FileData(odd.c_str()),
                         KV_ASK_YES_ALL, nullptr));
    // The question put to the user quotes the escaped name too.
    EXPECT_EQ(ui.asked(), std::vector<std::string>{"Are you sure you want to delete the file \"" +
                                                   shown + "\"?"});
    Fop skipped(item, Fop::ST_SKIPPED, Fop::OP_DELETED);
    ASSERT_TRUE(log->set_status(skipped));
    std::vector<std::string> texts;
    for (const Line& l : lines_of(*log))
        texts.push_back(l.text);
    // Window order: the error record, the two-line message, the answer and the operation, the last
    // two showing the item's name.
    EXPECT_EQ(texts, (std::vector<std::string>{error, "two\\nlines " + shown, shown, shown}));
}

// A file tried again and again on a full disk: each attempt fails with the
// disk's error and the server's answer to the cut connection follows. The
// cause is the error that came most often, whichever came last.
TEST_F(RequestLog, TheMainErrorIsTheOneRepeatedMostOften)
{
    // Scenario from the comment above: three disk errors, then one server reply.
    auto log = rm_log();
    EXPECT_EQ(log->main_err(), "");
    log->add_msg("Started", 0);
    // A level-0 message never counts toward main_err().
    EXPECT_EQ(log->main_err(), "") << "messages of level 0 are no errors";
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(log->add_msg("Couldn't write ( No space left on device )", 2));
    ASSERT_TRUE(log->add_msg("426 Failure writing network stream.", 2));
    // After three disk errors against one 426, the disk error is the main error, while last_err()
    // is still the newest.
    EXPECT_EQ(log->main_err(), "Couldn't write ( No space left on device )");
    EXPECT_EQ(log->last_err(), "426 Failure writing network stream.");
    // Equally often: the newer one.
    ASSERT_TRUE(log->add_msg("426 Failure writing network stream.", 2));
    ASSERT_TRUE(log->add_msg("426 Failure writing network stream.", 2));
    // Two more 426 replies make it three against three. The tie goes to the newer, so the main
    // error switches.
    EXPECT_EQ(log->main_err(), "426 Failure writing network stream.");
}

// ---------------------------------------------------------------------------
// Answers

TEST_F(RequestLog, AnswersAreRememberedAsTheUserGaveThem)
{
    KV_Informer informer;
    auto log = rm_log();
    const KV_PathDef a = path_of({"/", "data", "a.txt"});
    const KV_PathDef b = path_of({"/", "data", "b"});
    // Size and time flags are set so the overwrite question quotes the change date and size of
    // a.txt. The folder's question has neither.
    KV_FileData file("a.txt", "Jan 01 2024", 1234, KV_Time());
    file.set_fd_flags(KV_FD_SIZE | KV_FD_TIME, 0);
    KV_FileData folder("b", true);
    uint8_t answer = 0;
    {
        ScriptedUi ui({KV_ANS_NO, KV_ANS_YES_ALL});
        ASSERT_TRUE(
            log->ask(Ans::ASK_OVERWRITE, answer, a, informer, file, KV_ASK_YES_ALL, nullptr));
        // A plain No is kept for a alone.
        EXPECT_EQ(answer, Ans::ANS_NO);
        ASSERT_TRUE(
            log->ask(Ans::ASK_OVERWRITE, answer, b, informer, folder, KV_ASK_YES_ALL, nullptr));
        // Yes to all answers this item as Yes and is also kept for every item not answered on its
        // own.
        EXPECT_EQ(answer, Ans::ANS_YES);
        EXPECT_EQ(ui.asked(),
                  (std::vector<std::string>{
                      "The file \"a.txt\" ( last changed: Jan 01 2024, size: 1234 byte(s) ) "
                      "already exists. Overwrite?",
                      "The directory \"b\" already exists. Overwrite?"}));
    }
    {
        // The No for a stands, the Yes to all covers every other item.
        ScriptedUi ui({});
        // No scripted answers: any question asked here would show up in ui.asked(), which must
        // stay empty.
        ASSERT_TRUE(
            log->ask(Ans::ASK_OVERWRITE, answer, a, informer, file, KV_ASK_YES_ALL, nullptr));
        EXPECT_EQ(answer, Ans::ANS_NO);
        ASSERT_TRUE(log->ask(Ans::ASK_OVERWRITE, answer, path_of({"/", "x"}), informer,
                             KV_FileData("x"), KV_ASK_YES_ALL, nullptr));
        EXPECT_EQ(answer, Ans::ANS_YES);
        EXPECT_TRUE(ui.asked().empty());
    }
    // The empty path reads the answer kept for all items. It is listed in the window as "All
    // files".
    EXPECT_EQ(log->answer(Ans::ASK_OVERWRITE, KV_PathDef()), Ans::ANS_YES);
    // Clearing is recorded in the window as "( cleared )" after the answer, not by dropping the
    // line.
    ASSERT_TRUE(log->clr_answer(Ans::ASK_OVERWRITE, KV_PathDef()));
    EXPECT_EQ(log->answer(Ans::ASK_OVERWRITE, KV_PathDef()), Ans::ANS_NONE);
    bool seen = false;
    for (const Line& l : lines_of(*log)) {
        if (l.text == "All files") {
            EXPECT_EQ(l.note, "Overwrite? => Yes ( cleared )");
            seen = true;
        }
    }
    EXPECT_TRUE(seen);
    {
        // Skip questions: a No is not kept, so the next failure asks again;
        // a No to all is not kept either.
        ScriptedUi ui({KV_ANS_NO, KV_ANS_NO_ALL, KV_ANS_YES});
        // The No, then the No to all, each lead to a further question; only the third answer, Yes,
        // is kept.
        for (int i = 0; i < 3; ++i) {
            ASSERT_TRUE(
                log->ask(Ans::ASK_SKIP, answer, a, informer, file, KV_ASK_YES_ALL, nullptr));
        }
        EXPECT_EQ(answer, Ans::ANS_YES);
        EXPECT_EQ(ui.asked().size(), 3u);
        EXPECT_EQ(ui.asked()[0], "Are you sure you want to skip the file \"a.txt\" ( last "
                                 "changed: Jan 01 2024, size: 1234 byte(s) )?");
        // Remembered now: no fourth question.
        ASSERT_TRUE(log->ask(Ans::ASK_SKIP, answer, a, informer, file, KV_ASK_YES_ALL, nullptr));
        EXPECT_EQ(ui.asked().size(), 3u);
        // A kind that does not exist is not asked.
        EXPECT_FALSE(log->ask(4, answer, a, informer, file, KV_ASK_YES_ALL, nullptr));
        EXPECT_EQ(ui.asked().size(), 3u);
    }
}

TEST_F(RequestLog, ForcedExecutionAnswersYesWithoutAsking)
{
    KV_Informer informer;
    // Forced execution answers Yes to every kind without asking. Nothing is logged either, so
    // nomsgs() stays true.
    auto log = rm_log(KV_FEXEC_FORCED);
    ScriptedUi ui({KV_ANS_NO});
    uint8_t answer = 0;
    for (uint8_t kind : {Ans::ASK_OVERWRITE, Ans::ASK_DELETE, Ans::ASK_SKIP}) {
        ASSERT_TRUE(log->ask(kind, answer, path_of({"/", "f"}), informer, KV_FileData("f"),
                             KV_ASK_YES_ALL, nullptr));
        EXPECT_EQ(answer, Ans::ANS_YES);
    }
    EXPECT_TRUE(ui.asked().empty());
    EXPECT_TRUE(log->nomsgs());
}

TEST_F(RequestLog, AskReturnsWhenNobodyAnswers)
{
    auto log = rm_log();
    const KV_PathDef a = path_of({"/", "data", "a.txt"});
    uint8_t answer = 0;
    {
        // No user interface at all: the informer answers nothing.
        KV_Informer informer;
        // With no user interface to reach, ask fails and sets the answer to No, so the worker
        // stops.
        EXPECT_FALSE(log->ask(Ans::ASK_DELETE, answer, a, informer, KV_FileData("a.txt"),
                              KV_ASK_YES_ALL, nullptr));
        EXPECT_EQ(answer, Ans::ANS_NO) << "the worker does not go ahead";
    }
    {
        // A user interface that has shut down.
        ScriptedUi ui({KV_ANS_YES});
        KV_Informer informer;
        // Shut down before asking: the scripted Yes is never used and no question is put.
        informer.shutdown();
        EXPECT_FALSE(log->ask(Ans::ASK_OVERWRITE, answer, a, informer, KV_FileData("a.txt"),
                              KV_ASK_YES_ALL, nullptr));
        EXPECT_EQ(answer, Ans::ANS_NO);
        EXPECT_TRUE(ui.asked().empty());
    }
    // Nothing remembered: the question comes back when the request resumes.
    EXPECT_EQ(log->answer(Ans::ASK_DELETE, a), Ans::ANS_NONE);
    EXPECT_EQ(log->answer(Ans::ASK_OVERWRITE, a), Ans::ANS_NONE);
    // But the log says why each ask stopped the worker.
    const std::vector<Line> lines = lines_of(*log);
    // One line per failed ask, each saying why the worker stopped.
    ASSERT_EQ(lines.size(), 2u);
    for (const Line& l : lines)
        EXPECT_NE(l.text.find("No answer to the question"), std::string::npos) << l;
}

// ---------------------------------------------------------------------------
// Items and errors

TEST_F(RequestLog, ErrorsOfAnItemAreCountedUpToTheLimit)
{
    auto log = rm_log();
    const KV_PathDef a = path_of({"/", "data", "a.txt"});
    // inc_err needs a record of the item; without one it counts nothing and returns false.
    EXPECT_FALSE(log->inc_err(a, 3)) << "no record, nothing to count";
    Fop open(a, Fop::ST_OPEN, 0);
    ASSERT_TRUE(log->set_status(open));
    // With limit 3, the first three calls count and return false. The fourth finds the limit
    // reached and returns true.
    for (int i = 1; i <= 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_FALSE(log->inc_err(a, 3));
    }
    EXPECT_TRUE(log->inc_err(a, 3));
    EXPECT_TRUE(log->inc_err(a, 3)) << "nothing more is counted once reached";
    EXPECT_EQ(lines_of(*log).back().note, "Errors: 3");
    // Limit 0 counts without end: ten more on top of 3 gives the 13 below.
    for (int i = 0; i < 10; ++i)
        EXPECT_FALSE(log->inc_err(a, 0)) << "no limit";

    Fop skipped(a, Fop::ST_SKIPPED, 0);
    ASSERT_TRUE(log->set_status(skipped));
    EXPECT_EQ(lines_of(*log).back().note, "Skipped, Errors: 13");
    log.reset();
    // The counts are not stored: a restart starts them at 0.
    auto back = restored(path);
    ASSERT_NE(back, nullptr);
    // The restart shows no count, and inc_err with limit 1 needs one counted error before it
    // returns true.
    EXPECT_EQ(lines_of(*back).back().note, "Skipped");
    EXPECT_FALSE(back->inc_err(a, 1));
    EXPECT_TRUE(back->inc_err(a, 1));
}

TEST_F(RequestLog, RestartWritesTheFileAnewWithTheSameNames)
{
    auto log = rm_log();
    // State set before the restart: error status, one message, one item done. restart() must drop
    // all of it.
    ASSERT_TRUE(log->set_req_status(KV_REQ_STAT_ERROR));
    ASSERT_TRUE(log->add_msg("failed", 2));
    Fop done(path_of({"/", "data", "b"}), Fop::ST_DONE, Fop::OP_DELETED);
    ASSERT_TRUE(log->set_status(done));

    ASSERT_TRUE(log->restart());
    // The file is rewritten as if newly created: the same folder and names, status 0, no records.
    EXPECT_EQ(read_all(path), frame(3, rm_body()));
    EXPECT_EQ(log->req_status(), KV_REQ_STAT_QUEUED);
    EXPECT_TRUE(log->nomsgs());
    EXPECT_EQ(log->status(path_of({"/", "data", "b"})), 0);
    ASSERT_TRUE(log->add_msg("again", 0));
    // Numbering restarts too: the first record after restart() is number 1.
    EXPECT_EQ(lines_of(*log), (std::vector<Line>{{KV_FILE_REQ_LOG_ELEM_MSG, 1, "again", 0, ""}}));
}

// ---------------------------------------------------------------------------
// Torn and damaged files

TEST_F(RequestLog, ALogCutInItsLastRecordRestoresTheRecordsBeforeIt)
{
    // Yes to all, so the answer record is kept for all items ("All files" below).
    ScriptedUi ui({KV_ANS_YES_ALL});
    KV_Informer informer;
    {
        auto log = rm_log();
        uint8_t answer = 0;
        ASSERT_TRUE(log->add_msg("first", 0));
        ASSERT_TRUE(log->ask(Ans::ASK_DELETE, answer, path_of({"/", "data", "a.txt"}), informer,
                             KV_FileData("a.txt"), KV_ASK_YES_ALL, nullptr));
    }
    // End of the two earlier records; every cut position from here to the end falls inside the
    // 120-byte error message.
    const size_t last_at = read_all(path).size();
    {
        auto log = restored(path);
        ASSERT_NE(log, nullptr);
        // A long level-2 message gives many cut positions inside one record.
        ASSERT_TRUE(log->add_msg(std::string(120, 'x').c_str(), 2));
    }
    const Bytes whole = read_all(path);
    const std::vector<Line> before = {
        {KV_FILE_REQ_LOG_ELEM_MSG, 1, "first", 0, ""},
        {KV_FILE_REQ_LOG_ELEM_ANSWER, 2, "All files", -1, "Delete? => Yes"},
    };
    for (size_t cut = last_at; cut < whole.size(); ++cut) {
        SCOPED_TRACE(cut);
        // The file cut to `cut` bytes stands for a write torn at that point.
        write_all(path, Bytes(whole.begin(), whole.begin() + static_cast<long>(cut)));
        {
            auto log = restored(path);
            ASSERT_NE(log, nullptr);
            ASSERT_EQ(lines_of(*log), before);
            // A torn tail is only skipped on reading, not trimmed; the size stays `cut`.
            EXPECT_EQ(read_all(path).size(), cut) << "a restore writes nothing";
            ASSERT_TRUE(log->add_msg("new", 0));
        }
        // The new record took the torn one's place and nothing follows it.
        auto again = restored(path);
        ASSERT_NE(again, nullptr);
        std::vector<Line> want = before;
        // Records 1 and 2 were read, so the new message is number 3.
        want.push_back({KV_FILE_REQ_LOG_ELEM_MSG, 3, "new", 0, ""});
        EXPECT_EQ(lines_of(*again), want);
    }
}

TEST_F(RequestLog, StaleRecordsAfterADamagedOneNeverComeBack)
{
    {
        auto log = rm_log();
        ASSERT_TRUE(log->add_msg("a", 0));
        ASSERT_TRUE(log->add_msg("bbbb", 0));
    }
    // Record of "bbbb": kind, count, time, level and sequence number take 17 bytes, then a 4-byte
    // length and 8 bytes of text. b_at is where it starts.
    const size_t b_at = read_all(path).size() - (17 + 4 + 8);
    {
        // A remembered "Yes to all" for deletions after the message.
        ScriptedUi ui({KV_ANS_YES_ALL});
        KV_Informer informer;
        auto log = restored(path);
        ASSERT_NE(log, nullptr);
        uint8_t answer = 0;
        // This answer record lies after "bbbb". Once "bbbb" is damaged, it must never be restored.
        ASSERT_TRUE(log->ask(Ans::ASK_DELETE, answer, path_of({"/", "x"}), informer,
                             KV_FileData("x"), KV_ASK_YES_ALL, nullptr));
    }
    // The message's length field is damaged: the readable part ends there.
    patch(path, static_cast<int64_t>(b_at + 17), {0xFF, 0xFF, 0xFF, 0x7F});
    {
        auto log = restored(path);
        ASSERT_NE(log, nullptr);
        EXPECT_EQ(log->answer(Ans::ASK_DELETE, KV_PathDef()), Ans::ANS_NONE);
        // A new record of the damaged one's length lands exactly over it.
        ASSERT_TRUE(log->add_msg("cccc", 0));
    }
    auto back = restored(path);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->answer(Ans::ASK_DELETE, KV_PathDef()), Ans::ANS_NONE)
        << "the answer written after the damaged record must stay cut off";
    // Only "a" and "cccc" remain in the window.
    EXPECT_EQ(lines_of(*back).size(), 2u);
}

TEST_F(RequestLog, DamagedBodiesAreRefusedAndLeftUnchanged)
{
    // Creates the file and drops the log at once; only the good bytes are needed.
    rm_log();
    const Bytes good = read_all(path);
    // id_at is 69: body start 53, plus the status (4), plus the forced-execution and two time
    // fields (12).
    const size_t id_at = 53 + 4 + 12;
    // Past the id: a 2-byte field, "srv" (4+6), "user" (4+8), the empty string (4) and the
    // trailing 3 (4). Each string is a 4-byte length plus two bytes per character, as these sums
    // show.
    const size_t path_at = id_at + 2 + (4 + 6) + (4 + 8) + 4 + 4;
    // The path: one byte, a 4-byte entry count, "/" (4+2) and "data" (4+8); the name count
    // follows.
    const size_t names_at = path_at + 1 + 4 + (4 + 2) + (4 + 8);
    ASSERT_EQ(get<uint32_t>(good, names_at), 2u);
    struct Case
    {
        const char* name;
        size_t at;
        Bytes bytes;
    };
    // Each case damages one field of the body or its frame. The restore must fail and leave the
    // damaged bytes as they were, without repairing them.
    const Case cases[] = {
        {"status out of range", 53, {9, 0, 0, 0}},
        {"forced execution that no dialog sets", 57, {2, 0, 0, 0}},
        {"string length past the end", id_at + 2, {0xFF, 0xFF, 0xFF, 0xFF}},
        {"path entry count past the end", path_at + 1, {0x00, 0x00, 0x00, 0x40}},
        {"name count past the end", names_at, {0xFF, 0xFF, 0xFF, 0xFF}},
        {"one name too many", names_at, {3, 0, 0, 0}},
        {"unfinished creation", 52, {0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        write_all(path, good);
        patch(path, static_cast<int64_t>(c.at), c.bytes);
        const Bytes damaged = read_all(path);
        EXPECT_EQ(restored(path), nullptr);
        EXPECT_EQ(read_all(path), damaged);
    }
    write_all(path, good);
    // One byte short of the last name: the body can't be read in full and the log is refused.
    write_all(path, Bytes(good.begin(), good.end() - 1));
    EXPECT_EQ(restored(path), nullptr) << "a body cut short";
}

TEST_F(RequestLog, RecordsThatNoWriterMakesEndTheReadablePart)
{
    // Yes for the first delete question and No for the second, after the answer was cleared.
    ScriptedUi ui({KV_ANS_YES, KV_ANS_NO});
    KV_Informer informer;
    const KV_PathDef a = path_of({"/", "data", "a.txt"});
    uint8_t answer = 0;
    {
        auto log = rm_log();
        ASSERT_TRUE(log->ask(Ans::ASK_DELETE, answer, a, informer, KV_FileData("a.txt"),
                             KV_ASK_YES_ALL, nullptr));
        ASSERT_TRUE(log->clr_answer(Ans::ASK_DELETE, a));
        ASSERT_TRUE(log->ask(Ans::ASK_DELETE, answer, a, informer, KV_FileData("a.txt"),
                             KV_ASK_YES_ALL, nullptr));
    }
    // Two records of one answer (a file written by another program, or
    // merged): the later one wins.
    const Bytes one = read_all(path);
    // Stored size of /data/a.txt: one byte, a count, then "/" (4+2), "data" (4+8) and "a.txt"
    // (4+10).
    const size_t path_size = 1 + 4 + (4 + 2) + (4 + 8) + (4 + 10);
    // The last answer record: kind (4), answer (1), last answer (1), time (4), question kind (1),
    // the path and the 4-byte sequence number.
    const size_t rec_at = one.size() - (4 + 1 + 1 + 4 + 1 + path_size + 4);
    ASSERT_EQ(get<uint32_t>(one, rec_at), 1u);
    const Bytes rec(one.begin() + static_cast<long>(rec_at), one.end());
    Bytes twice = one;
    Bytes later = rec;
    // A copy of that record saying Yes, with sequence number 9, appended after the original.
    later[4] = Ans::ANS_YES;
    later[5] = Ans::ANS_YES;
    kv_put_le<uint32_t>(later.data() + later.size() - 4, 9);
    append(twice, later);
    write_all(path, twice);
    {
        auto log = restored(path);
        ASSERT_NE(log, nullptr);
        // The later record overrides the stored No, and both records share one window line.
        EXPECT_EQ(log->answer(Ans::ASK_DELETE, a), Ans::ANS_YES);
        EXPECT_EQ(lines_of(*log).size(), 1u);
    }
    struct Case
    {
        const char* name;
        size_t at;
        Bytes bytes;
    };
    // Records with a kind, answer or question kind that no writer produces end the readable part.
    // The log still restores, but without that record.
    const Case cases[] = {
        {"unknown record kind", rec_at, {3, 0, 0, 0}},
        {"an answer that is no answer", rec_at + 4, {7}},
        {"a question kind that does not exist", rec_at + 10, {4}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        write_all(path, one);
        patch(path, static_cast<int64_t>(c.at), c.bytes);
        auto log = restored(path);
        ASSERT_NE(log, nullptr) << "the log stands, cut before the record";
        EXPECT_EQ(log->answer(Ans::ASK_DELETE, a), Ans::ANS_NONE);
        EXPECT_TRUE(lines_of(*log).empty());
    }
}

// ---------------------------------------------------------------------------
// Request-log window

TEST_F(RequestLog, TheWindowHearsOfTheLogItShows)
{
    // The pool supplies the informer queue the window messages go to, which the loop below drains.
    KV_FileManPool pool;
    auto shown = rm_log();
    path = dir / "other.log";
    auto other = rm_log();
    shown->set_id(5);
    other->set_id(6);
    KV_FileReqLog first;
    // Asking for log 5's window makes 5 the shown log, as id_log() then reports.
    ASSERT_TRUE(shown->get_log(5, first));
    EXPECT_EQ(KV_TransLogTrans::id_log(), 5u);

    ASSERT_TRUE(shown->add_msg("to the window", 2));
    // Log 6 is not shown, so its message must send nothing to the window.
    ASSERT_TRUE(other->add_msg("not shown", 0));
    ASSERT_TRUE(shown->req_status_changed(KV_REQ_STAT_RUNNING, "Running"));
    std::vector<uint32_t> chg;
    std::vector<std::string> texts;
    // Every queued message is destroyed after inspection so none is left for the next test.
    while (KV_Msg* m = pool.informer().pop()) {
        if (m->type() == KV_MSG_REQ_LOG) {
            auto* r = static_cast<KV_MsgReqLog*>(m);
            EXPECT_EQ(r->req_id, 5u);
            chg.push_back(r->log.chg);
            for (const KV_FileReqLogElem* e : r->log.list_elems())
                texts.emplace_back(e->text.data());
            if (r->log.chg & KV_FileReqLog::CHG_LAST_ERR) {
                EXPECT_EQ(r->log.info.last_err(), "to the window");
            }
        }
        KV_Informer::destroy(m);
    }
    EXPECT_EQ(texts, std::vector<std::string>{"to the window"});
    ASSERT_EQ(chg.size(), 2u);
    // The error message sends its record together with the new last error. The status change comes
    // in a separate message.
    EXPECT_EQ(chg[0], KV_FileReqLog::CHG_ELEMS | KV_FileReqLog::CHG_LAST_ERR);
    EXPECT_EQ(chg[1], KV_FileReqLog::CHG_STATUS);

    // Deleting the shown log clears id_log() and sends one last message for the window.
    shown->del_log();
    EXPECT_EQ(KV_TransLogTrans::id_log(), 0u);
    KV_Msg* m = pool.informer().pop();
    ASSERT_NE(m, nullptr);
    // That message carries the mask 0x1F without CHG_ELEMS.
    EXPECT_EQ(static_cast<KV_MsgReqLog*>(m)->log.chg, 0x1Fu & ~KV_FileReqLog::CHG_ELEMS);
    KV_Informer::destroy(m);
}

} // namespace
