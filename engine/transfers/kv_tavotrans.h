// The transfer worker: runs one transfer request (copy or move, rename,
// delete) of the transfer manager.
//
// The worker holds no connection. It turns its request into elementary
// requests (listings, renames, deletes, copies) that it queues on the
// request's file managers and waits for, and it records each step in the
// request's log before it relies on it, so that a request reloaded after a
// shut-down or a crash goes on where it stopped: entries recorded as done or
// skipped are left alone, answers given are not asked again.
//
// The rename walker moves the entries of a source folder into a destination
// folder of the same data source, merging folders that exist on both sides
// (depth first: the merge of a subfolder ends before the entries of its
// folder are queued). The delete walker deletes the entries of a folder,
// emptying subfolders first where the file manager cannot delete a folder
// that holds something; a folder in which something stays is kept. Both
// queue every entry of a folder before waiting for the first, so the file
// manager runs as many at once as it has workers, then settle them in order.
//
// Threads: process() and the walkers run on the worker's own thread, which
// ends after every request (quit_after_req): each request runs on a fresh
// thread. set_opts is called by the manager thread between requests. The
// elementary requests run on the file managers' workers; the walkers only
// wait on their observers.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "datasources/kv_reqmanopts.h"
#include "foundation/kv_filedata.h"
#include "foundation/kv_informer.h"
#include "foundation/kv_path.h"
#include "foundation/kv_string.h"
#include "foundation/kv_time.h"
#include "foundation/kvtl.h"
#include "foundation/src_file.h"
#include "requests/kv_filereqtask.h"
#include "requests/kv_tavo.h"

class KV_FileListStore;
class KV_FileMan;
class KV_TransLogTrans;
class KV_FileReqTrans;
class KV_FileReqTransCp;
class KV_FileReqTransRen;
class KV_FileReqTransRm;

class KV_TavoTrans : public KV_Tavo
{
public:
    // One entry of a rename or delete walk: the observer of its elementary
    // request, its path (the destination for a rename) and its entry as
    // listed.
    class KV_DirEntryStd
    {
    public:
        KV_DirEntryStd(const KV_PathDef& path, const KV_FileData& fd) : path(path), fd(fd) {}
        KV_DirEntryStd(const KV_DirEntryStd&) = delete;
        KV_DirEntryStd& operator=(const KV_DirEntryStd&) = delete;

        KV_FileReqObs obs;
        KV_PathDef path;
        KV_FileData fd;
    };

    // The entries of one folder's walk; owns them.
    class KV_DirEntryList : public KVTL::KV_ListPtr<KV_DirEntryStd>
    {
    public:
        KV_DirEntryList() = default;
        ~KV_DirEntryList() override;
        // Deletes every entry (their requests must have ended).
        void free();
    };

    // The source and destination names of a subfolder that the copy walker
    // descends into.
    class KV_NamePair
    {
    public:
        KV_NamePair() = default;
        KV_NamePair(const KV_String& src, const KV_String& dst) : src(src), dst(dst) {}
        KV_NamePair(const KV_NamePair&) = default;
        KV_NamePair& operator=(const KV_NamePair&) = default;

        KV_String src;
        KV_String dst;
    };

    // One planned file copy (kv_copyplan.h).
    class KV_DirEntryCp;
    using Names = KVTL::KV_ListVal<KV_String>;
    using CpList = KVTL::KV_ListPtr<KV_DirEntryCp>;

    // `informer` is the transfer manager's; it must outlive the worker.
    explicit KV_TavoTrans(KV_Informer& informer);
    // Waits for the worker's thread (the owner has stopped it).
    ~KV_TavoTrans() override;

    // The transfer options for the next request. Manager thread, between
    // requests.
    void set_opts(const KV_FileTransManOpts& opts) { opts_ = opts; }
    const KV_FileTransManOpts& opts() const { return opts_; }

    // Runs transfer requests only, which carry the log that req_begin and
    // req_end write: any other request fails at once, with no notice and
    // nothing logged. Then the base's dispatch to the handler of its kind.
    // Worker thread.
    bool process() override;
    bool quit_after_req() const override;
    uint32_t kind() const override { return 1; }

    // --- Walkers (worker thread) -------------------------------------------
    //
    // Each returns false on an outright failure (a listing or request that
    // cannot be queued, a log write that fails, a question nobody answers,
    // an entry of the other kind in the way of a rename); errors of single
    // entries clear the request's executed flag instead, and the folder is
    // tried again while the request may retry. `all`, when given, is
    // cleared whenever the walk leaves an entry of the folder or below in
    // place (refused, skipped, already done, or kept by a nested walk); it
    // is never set.

    // Moves the entries of `src` (those of `names`, or all) into `dst`. A
    // folder that exists on both sides is merged (after the overwrite
    // question) instead of moved; the emptied source folder stays.
    bool trans_ren(KV_FileReqTransRen& req, const KV_PathDef& src, const KV_PathDef& dst,
                   const KVTL::KV_ListVal<KV_String>* names, bool* all);
    // Deletes the entries of `folder` (those of `names`, or all), emptying
    // subfolders first when the file manager needs it. Questions, records,
    // answers and retries are those of `owner` when given (the copy request
    // whose sources or extra destination entries go), else of `req`; with
    // `report`, every entry deleted is reported to the owner (file_del).
    // The walked folder itself is not deleted.
    bool trans_rm(KV_FileReqTransRm& req, const KV_PathDef& folder,
                  const KVTL::KV_ListVal<KV_String>* names, bool* all, KV_FileReqTrans* owner,
                  bool report);
    // Runs a copy or move request: its passes, phases and schedule, then
    // the deletion of a move's copied sources.
    bool trans_cp(KV_FileReqTransCp& req);

    // --- Copy walker and plan (kv_tavotranscp.cpp, kv_copyplan.cpp) ----------

    // The destination name of the source name `name`: the entry of `dst`
    // at the position of the first equal name of `src`, else the name.
    static KV_String& map_name(KV_String& out, const KV_String& name, const Names* src,
                               const Names* dst, bool case_sens);
    // Copies `src` into `dst` (the entries of `names_src`, or all), then
    // each subfolder, depth first.
    bool copy_dir(KV_FileReqTransCp& req, const KV_PathDef& src, const KV_PathDef& dst,
                  const Names* names_src, const Names* names_dst);
    // The plan of one folder pair: entries to copy and subfolders to walk.
    bool cmp_dir(KV_FileReqTransCp& req, KV_FileListStore& ls_src, KV_FileListStore& ls_dst,
                 const KV_PathDef& src, const KV_PathDef& dst, CpList& entries,
                 KVTL::KV_ListVal<KV_NamePair>& dirs, const Names* names_src,
                 const Names* names_dst);
    // Deletes the destination entries that the source lacks.
    bool mirror_dir(KV_FileReqTransCp& req, KV_FileListStore& ls_src, KV_FileListStore& ls_dst,
                    const KV_PathDef& dst);
    // Deletes `names` of `folder` on `man` for the copy request, through a
    // delete request that is not queued; its questions, records and errors
    // go into the copy request's log. No link below `root` is followed on
    // the way to them.
    bool del_files(KV_FileReqTransCp& req, KV_FileMan* man, const KV_PathDef& folder,
                   const Names& names, bool report, const KV_PathDef& root);
    // Copies the next batch of `entries` (at most NTMPFILES files).
    bool copy_files(KV_FileReqTransCp& req, const KV_PathDef& src, const KV_PathDef& dst,
                    CpList& entries, const Names* names_src, const Names* names_dst,
                    bool& src_trouble, bool& dst_trouble);
    // Starts the elementary copies of the batch. The copy of a file no
    // larger than INLINE_MAX runs here at once, its fetches and then its
    // store, on workers of the two managers' own (KV_FileMan::own_tavo)
    // when both give one: a file that small costs less to copy than to
    // hand to a manager's worker and back. When the destination manager
    // has several workers, such files are shared among as many threads
    // (EntryQueue), each with workers of its own.
    bool start_copies(KV_FileReqTransCp& req, CpList& batch, bool& segmented);
    // Binds the copy step `cp` of `req`, which runs on this thread, to the
    // transfer's stop and to `obs`, with the status `stat`.
    static void bind_here(KV_FileReqTransCp& req, KV_FileReqCopy* cp, KV_FileReqObs* obs,
                          KV_REQ_STAT stat);
    // What every file of one batch shares while its copy starts. `segmented`
    // is set by whichever thread starts a file in fragments.
    struct Batch
    {
        bool same = false;
        bool dtrans = false;
        std::atomic<bool> segmented{false};
        // Where no check follows the copies, the thread that copied a file
        // also gives it its name in the destination folder of `settle_in`
        // below `settle_root`, a few files later (its write-back has gone on
        // meanwhile); null: the batch's end names the files.
        KV_FileMan* settle_in = nullptr;
        KV_PathDef settle_root;
        bool settle_mine = false;

        // A file small enough to copy on the thread that has it.
        bool inline_size(const KV_FileData& fd) const
        {
            return !dtrans && fd.valid_size(false) && fd.size(false) <= INLINE_MAX;
        }
    };
    // The workers of the two managers' own with which one thread copies
    // files itself, made at its first file that may be copied so.
    struct Own
    {
        std::unique_ptr<KV_Tavo> src;
        std::unique_ptr<KV_Tavo> dst;
        bool asked = false;
        // Files this thread copied whole that are yet to take their names
        // (Batch::settle_in), oldest first.
        std::deque<KV_DirEntryCp*> unsettled;

        void make(KV_FileMan& man_src, KV_FileMan& man_dst);
    };
    // Names the files of own.unsettled (Batch::settle_in) until at most
    // `keep` are left, marking each entry SETTLED or SETTLE_FAILED.
    static void settle_copied(Batch& b, Own& own, size_t keep);
    // Files a copying thread keeps unnamed behind the one it copies: by the
    // time one takes its name its write-back, started after its copy, is
    // mostly over, so the rename seldom waits for the disk.
    static constexpr size_t SETTLE_LAG = 24;
    // The files of a batch shared among threads, and one more thread that
    // copies them (a pooled KV_Thread with an Own of its own).
    class EntryQueue;
    class EntryHelper;
    // Starts the copy of one file of the batch, as start_copies does; a
    // copy that runs here runs on `own`, on the calling thread. The two
    // halves: the file's record and part (start_prepare), then its steps
    // (start_run).
    static bool start_entry(KV_FileReqTransCp& req, KV_DirEntryCp& entry, Batch& b, Own& own);
    static bool start_prepare(KV_FileReqTransCp& req, KV_DirEntryCp& entry, const Batch& b);
    static bool start_run(KV_FileReqTransCp& req, KV_DirEntryCp& entry, Batch& b, Own& own);
    static constexpr int64_t INLINE_MAX = 1 << 20;
    // The checks after a batch: source unchanged, data resumable; uploads
    // present with their length.
    bool check_src(KV_FileReqTransCp& req, CpList& batch, const KV_PathDef& src, const Names& names,
                   bool segmented);
    bool check_dst(KV_FileReqTransCp& req, CpList& batch, const KV_PathDef& dst, const Names& names,
                   const Names* names_src, const Names* names_dst);
    // The start of the next mirror pass after `last` for the schedule
    // (type 1 wait, 2 daily, 3 weekly, 4 monthly), in local time; false for
    // an invalid schedule.
    static bool next_start(uint8_t tm_type, uint32_t tm_def, uint16_t dayspec, const KV_Time& last,
                           KV_Time& next);
    // The fragment length of a file of `size` bytes copied by up to
    // `nworkers` workers in fragments of at least `min` bytes: as many
    // fragments as workers while each still reaches `min`, else fewer; 0
    // when even two would be too short (the file goes whole).
    static int64_t frag_size(int64_t size, uint32_t nworkers, int64_t min);

    // --- What the plan does with one listed entry (kv_copyplan.cpp) ---------
    //
    // Pure functions of what the listings and the request's log say: they
    // ask nothing, write nothing and search no listing; cmp_dir gathers the
    // facts and carries the decision out.

    // Whether a listed entry's names let it be planned at all; decided
    // before its record is read, since a refused name makes no path.
    enum class CpName : uint8_t {
        OK,
        QUIET,     // no usable entry, or a folder's own "." or "..": passed over
        NOT_ENTRY, // the source or destination name is no single entry name
        TOO_LONG,  // longer than the local disk takes
        PART_FORM, // a file named as the local disk's files being written are
    };
    // `dname` is the entry's destination name (map_name); `dst_local`: the
    // destination is this machine's disk.
    static CpName check_name(const KV_FileData& src, const KV_String& dname, bool dst_local);

    enum class CpAct : uint8_t {
        DESCEND,       // a folder to walk
        ASK_MERGE,     // a folder of its name at the destination: walked if the user agrees
        FILE_IN_WAY,   // a file where the folder goes: an error (a warning in a mirror)
        COPY,          // a new copy, without a question
        RESUME,        // the recorded sub-log is restored; a copy afresh where it cannot go on
        ASK_OVERWRITE, // a file of its name at the destination: copied if the user agrees
        CHECK_UPLOAD,  // an edited file going back: left when unchanged, else as ASK_OVERWRITE
        SAME_SIZE,     // a file of its name and size at the destination (skip_sz): left out
        DIR_IN_WAY,    // a folder where the file goes: an error (a warning in a mirror)
        DONE_BEFORE,   // recorded copied or given up: left alone
        UNCHANGED,     // a mirror's file as recorded, its destination still there
        BAD_RECORD,    // a record status no log writes: the walk stops
    };
    // The facts of one listed entry.
    struct CpFacts
    {
        const KV_FileData& src; // as the source lists it
        // The destination listing's entry of its destination name; null when
        // there is none, or it was not looked up (need_dst).
        const KV_FileData* dst;
        // The log's record of the source path: status, whether it names a
        // sub-log, size and time text.
        uint8_t status;
        bool sublog;
        int64_t size;
        const KV_String& time;
        // The request's: mirror mode (either kind), skip_sz, phase.
        bool mirror;
        bool skip_sz;
        uint8_t phase;
    };
    // Whether plan_entry looks at `dst` for these facts: the destination
    // listing is searched only then.
    static bool need_dst(const CpFacts& f);
    static CpAct plan_entry(const CpFacts& f);
    // Whether a restored sub-log goes on from where it stopped (else the
    // file is copied afresh): its source can be read from an offset
    // (no direct transfer, the manager resumes, a known size, binary), or
    // all its data is in already and it names this source path.
    // `fd`, `binary` and `sublog_status` are the restored sub-log's source
    // entry, source transfer mode and status.
    static bool keep_restored(bool dtrans, bool can_resume_get, const KV_FileData& fd, bool binary,
                              uint8_t sublog_status, bool same_src);

    // The deepest folder level the copy, rename and delete walkers descend
    // to.
    static constexpr uint32_t MAX_DEPTH = 512;

private:
    // "Started" to the user interface, "Started" (or "Restarted" for a
    // request whose log holds messages already) and the status Running into
    // the log; false when the log cannot be written.
    bool req_begin(KV_FileReq& r) override;
    // The outcome goes into the log first: the final status and
    // "Terminated" (a failed write makes the request Error), unless a
    // shut-down (stop type 2) cut the request short, whose log then keeps
    // Running so that it runs again after the next start. The closing
    // notice is the final status's name. No error text: the walk's errors
    // are in the log.
    bool req_end(KV_FileReq& r, bool result) override;

    // Each kind ends naming the items it skipped (skipped_end).
    bool do_trans_cp(KV_FileReqTransCp& r) override;
    // Without a file manager the request fails.
    bool do_trans_ren(KV_FileReqTransRen& r) override;
    bool do_trans_rm(KV_FileReqTransRm& r) override;

    bool trans_ren_at(KV_FileReqTransRen& req, const KV_PathDef& src, const KV_PathDef& dst,
                      const KVTL::KV_ListVal<KV_String>* names, bool* all, uint32_t depth);
    bool trans_rm_at(KV_FileReqTransRm& req, const KV_PathDef& folder,
                     const KVTL::KV_ListVal<KV_String>* names, bool* all, KV_FileReqTrans* owner,
                     bool report, uint32_t depth);
    // Refuses the folder `path` of `man`, deeper than MAX_DEPTH, with an
    // error on `req`; returns false.
    static bool too_deep(KV_FileReqTrans& req, KV_FileMan& man, const KV_PathDef& path);
    // `src_mode`: the permissions of `src` as its parent's listing found
    // them, which a folder made for it takes (KV_FileReqMkDir::src_mode).
    bool copy_dir_at(KV_FileReqTransCp& req, const KV_PathDef& src, const KV_PathDef& dst,
                     const Names* names_src, const Names* names_dst, uint32_t depth,
                     int32_t src_mode = -1);
    // One folder's walk of copy_dir_at: its steps and the state they pass
    // on (kv_tavotranscp.cpp).
    class DirWalk;
    // Whether the delete walker must leave the source entry `path` of a
    // move in place: a file that the copy did not record as copied.
    static bool keep_src(KV_FileReqTrans* owner, bool report, const KV_PathDef& path, bool dir);

    // Appends an entry for `path` to `entries`, records it in the log of
    // `lr` as begun, then queues `elem` (owned from here on; null when it
    // could not be made) on `man` as a child of `req` that reports to the
    // entry. False, with nothing queued, when a step fails.
    bool queue_entry(KV_FileReqTrans& req, KV_FileReqTrans& lr, KV_FileMan& man,
                     KV_DirEntryList& entries, const KV_PathDef& path, const KV_FileData& fd,
                     KV_FileReq* elem);
    // Waits for the elementary request of `e` and records its outcome in
    // the log of `lr` (op: renamed or deleted): done, or skipped when req's
    // skip rule lets it go (after question 3 unless the error limit was
    // reached; a skip clears *all). A failure that is not skipped clears
    // req's executed flag. Clears `ok` when a question or a log write fails.
    // True when the entry is gone.
    //
    // A failure whose path no attempt can send, or that the server refuses
    // as a name (the observer's refusal), is skipped at once, without a
    // question, with a line saying so: while `refusals.there` says that the
    // folders of the entry are still there, for the server's refusal, which
    // some servers also give when a folder on the way has gone.
    struct Refusals
    {
        KV_FileMan& man;
        // "delete" or "rename", for the line.
        const char* verb;
        std::function<bool()> there;
    };
    bool settle(KV_FileReqTrans& req, KV_FileReqTrans& lr, KV_DirEntryStd& e, uint8_t ask,
                uint8_t op, bool& ok, bool* all, const Refusals& refusals);
    // The summary of a request that gave items up: `head`, the first few
    // items (their paths below `root`) named and how many more there are,
    // then the error met most often as the reason.
    static KV_String skipped_summary(const char* head, KV_TransLogTrans& log,
                                     const KV_PathDef& root, bool cs);
    // A request that skipped items says which in its end, whatever its
    // status (`head`, the items below `root`), as a warning that ends its
    // log and becomes its last error; unless it has said so already (a
    // copy that failed for them, skipped_said_). Not at a shut-down, which
    // is no end: the request goes on after the next start.
    void skipped_end(KV_FileReqTrans& r, KV_FileMan* man, const char* head, const KV_PathDef& root);
    // A status notice with `text`.
    void status(const KV_String& text);
    // Reports a log write that failed on `req` (the request stops).
    static void log_failed(KV_FileReqTrans& req);
    // Records the planned file `e` as given up (skipped) because its source
    // cannot be copied as listed, and deletes its sub-log; the caller takes
    // it out of the plan. False when the record cannot be written.
    static bool give_up(KV_FileReqTransCp& req, KV_DirEntryCp& e);
    // The local entry `listed` as a copy on this machine (`local`) or an
    // upload plans it, when its listing saw a link, a pipe, a socket or a
    // device (kv_copyplan.cpp): `as_file` receives the entry to plan in its
    // place; the result is why it is skipped (NONE: it is copied).
    static KV_SrcOdd odd_entry(const KV_FileData& listed, bool local,
                               std::optional<KV_FileData>& as_file);
    // Records the entry `fd` of the source path `ps` (copied to `pd`) as
    // skipped for `why`, with the reason in the request's log. False when
    // the record cannot be written.
    static bool skip_odd(KV_FileReqTransCp& req, const KV_PathDef& ps, const KV_PathDef& pd,
                         const KV_FileData& fd, KV_SrcOdd why);

    KV_FileTransManOpts opts_;
    // The destination folders in which files took their names during the
    // current walk of a copy request, each once: their names are made
    // durable when the walk ends (sync_store). Past MAX_NAMED_DIRS the
    // destination's whole file system is synced instead. Worker thread.
    static constexpr size_t MAX_NAMED_DIRS = 64;
    std::vector<KV_PathDef> named_dirs_;
    bool named_many_ = false;
    // The current request's skipped items were named (skipped_summary) as
    // the reason it failed. Worker thread.
    bool skipped_said_ = false;
};
