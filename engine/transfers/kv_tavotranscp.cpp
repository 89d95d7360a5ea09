// KV_TavoTrans: the copy and move driver with its schedules, the copy
// walker, the per-file copies through elementary copy steps and the checks
// after them.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <ctime>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <sys/stat.h>

#include "foundation/kv_fileliststore.h"
#include "foundation/kv_filetreenode.h"
#include "foundation/kv_msg.h"
#include "foundation/kv_partholds.h"
#include "foundation/kv_showntext.h"
#include "foundation/kv_stagetimes.h"
#include "foundation/kv_thread.h"
#include "foundation/kv_tmpfile.h"
#include "foundation/posix_fs.h"
#include "requests/kv_fileman.h"
#include "requests/kv_filereqs.h"
#include "requests/kv_reqmsg.h"
#include "transfers/kv_copyplan.h"
#include "transfers/kv_filereqcopy.h"
#include "transfers/kv_filereqtranscp.h"
#include "transfers/kv_translogfilegrp.h"

namespace {

// A file given its final name, or its part removed (KV_FileMan::settle_store).
bool settle_timed(KV_FileMan& man, const KV_PathDef& root, const KV_PathDef& dst, bool keep,
                  const KV_FileIdent& part_file = KV_FileIdent(), bool mine = false,
                  int32_t src_mode = -1)
{
    KV_StageScope stage(KV_Stage::RENAME);
    return man.settle_store(root, dst, keep, part_file, mine, src_mode);
}

using Ans = KV_TransLogFileGrpAns;
using Rec = KV_TransLogFileGrpFopCp;
using Entry = KV_TavoTrans::KV_DirEntryCp;
constexpr uint8_t F_READ = Entry::READ_INCOMPLETE;
constexpr uint8_t F_WRITE = Entry::WRITE_INCOMPLETE;
constexpr uint8_t F_RESTART = Entry::RESTART;
constexpr uint8_t F_FAILED = F_READ | F_WRITE | F_RESTART;
constexpr uint8_t F_LENGTH = Entry::LENGTH_WRONG;

// The files a helper thread must have to be worth its hand-over.
constexpr size_t HELPER_SHARE = 8;

bool sub_path(KV_PathDef& out, const KV_PathDef& dir, const KV_String& name)
{
    return (out = dir) && out.append(name) && !out.empty();
}

bool same_kind_named(const KV_FileTreeNode* node, const KV_FileData& fd, const KV_String& name,
                     bool cs)
{
    return node->is_dir() == fd.is_dir() && node->name().compare(name, cs) == 0;
}

// The local calendar fields of `t`.
bool local_tm(const KV_Time& t, std::tm& out)
{
    const std::time_t tt = t.impl();
    return t.valid() && localtime_r(&tt, &out) != nullptr;
}

// The request was cancelled: stopped for good, not shut down.
bool cancelled(const KV_FileReq& req)
{
    KV_STOP_TYPE stop = KV_STOP_NONE;
    return req.stopped(&stop) && stop == KV_STOP_CANCEL;
}

// The files of a cancelled request's batch that were written under their
// temporary names and never named: each goes while it is still the file
// its store step wrote.
void drop_written(KV_FileMan& man, const KV_PathDef& root, KV_TavoTrans::CpList& batch)
{
    for (Entry* e : batch) {
        KV_TransLogCp& sl = e->log();
        // Held by this file's copy until now, and so left by any removal.
        sl.let_part_go();
        const KV_FileIdent& part = sl.part_ident();
        if (!e->test_flag(Entry::SETTLED) && part.known())
            man.drop_part(root, sl.path_dst(), part, 0, -1);
    }
}

// Records a folder of the copy walk.
bool folder_record(KV_TransLogTransCp& log, const KV_PathDef& src, uint8_t status, int64_t size)
{
    Rec rec(log.phase(), status, src, KV_String(), size, KV_String());
    return log.set_status(rec);
}

// Whether a batch is checked after its copies: against the source's listing
// (not for a direct transfer), against the destination's.
bool checks_src(KV_FileReqTransCp& req, KV_FileMan& src, KV_FileMan& dst)
{
    KV_TransLogTransCp& log = req.log();
    return !req.dtrans() && src.log_incl_data(log.path_src(), log.path_dst(), &dst);
}

bool checks_dst(KV_FileReqTransCp& req, KV_FileMan& src, KV_FileMan& dst)
{
    KV_TransLogTransCp& log = req.log();
    return dst.log_incl_data(log.path_dst(), log.path_src(), &src);
}

// The path of an item below the request's folder `root`, as "sub/name";
// an item elsewhere by its name alone.
KV_String item_text(const KV_PathDef& root, const KV_PathDef& path, bool cs)
{
    uint32_t from = path.entries() == 0 ? 0 : path.entries() - 1;
    if (root.is_parent(path, cs) && root.entries() < path.entries())
        from = root.entries();
    KV_String text;
    for (uint32_t i = from; i < path.entries(); ++i) {
        if (i > from)
            text += "/";
        text += path.at(i);
    }
    return kv_shown_text(text);
}

// How many of the skipped items the summary of a request names.
constexpr uint32_t SKIPPED_NAMED = 5;

// Whether the request copies for the program itself (a file to open, view,
// edit or print, an update): such a copy stays private, where the user's
// own downloads get what the umask gives.
bool own_copy(const KV_TransLogTransCp& log)
{
    return log.fileop() != KV_FILEOP_COPY;
}

// Whether a file that a folder folding names could take for `e` is still in
// the plan: `e` waits for it, so that the two never write one entry at once.
bool folded_planned(const KV_TavoTrans::CpList& entries, Entry& e)
{
    for (Entry* x : entries) {
        if (x == &e)
            continue;
        const KV_String& name = x->log().path_dst().last();
        for (const KV_String& p : e.folded_with()) {
            if (p == name)
                return true;
        }
    }
    return false;
}

// The name, among the files that a folder folding names could take for `e`,
// of one that `e`'s final or temporary name reaches in the folder `dir` of
// this machine's disk: there they are one entry, and writing `e` would cut
// or replace what that file's copy wrote (or what the user had under its
// name). Empty where the names are distinct.
KV_String folded_onto(const KV_FileMan& man, const KV_PathDef& dir, Entry& e)
{
    KV_String base;
    if (e.folded_with().empty() || !man.man_path().build_path(base, dir, false, 0) || base.empty())
        return KV_String();
    const auto at = [&base](const KV_String& name, struct stat& st) {
        std::string path(base.data(), base.length());
        if (path.back() != '/')
            path += '/';
        path.append(name.data(), name.length());
        return ::lstat(path.c_str(), &st) == 0;
    };
    const KV_String& name = e.log().path_dst().last();
    struct stat own;
    struct stat part;
    const bool has_own = at(name, own);
    const bool has_part = at(kv_part_name(name), part);
    for (const KV_String& p : e.folded_with()) {
        struct stat other;
        if (!at(p, other))
            continue;
        const auto same = [&other](const struct stat& st) {
            return st.st_dev == other.st_dev && st.st_ino == other.st_ino;
        };
        if ((has_own && same(own)) || (has_part && same(part)))
            return p;
    }
    return KV_String();
}

} // namespace

// ---------------------------------------------------------------------------
// Schedules

bool KV_TavoTrans::next_start(uint8_t tm_type, uint32_t tm_def, uint16_t dayspec,
                              const KV_Time& last, KV_Time& next)
{
    if (tm_type == 1) {
        next = KV_Time(static_cast<long>(last.impl()) + static_cast<long>(tm_def));
        return next.valid();
    }
    if ((tm_type == 3 && dayspec > 6) || (tm_type == 4 && (dayspec < 1 || dayspec > 31)) ||
        tm_type < 2 || tm_type > 4)
        return false;
    // Local calendar throughout: the days are counted from the local date
    // of the last pass and each candidate is local midnight plus tm_def, so
    // that a start never slips by the offset from UTC nor by a change of
    // daylight saving time.
    std::tm lt{};
    if (!local_tm(last, lt))
        return false;
    // Every week day comes within 7 days, every day 1-31 within 14 months.
    for (int k = 1; k <= 430; ++k) {
        const KV_Time day(static_cast<uint16_t>(lt.tm_mday + k),
                          static_cast<uint16_t>(lt.tm_mon + 1),
                          static_cast<uint16_t>(lt.tm_year + 1900), 0L);
        std::tm dt{};
        if (!local_tm(day, dt))
            return false;
        if ((tm_type == 3 && dt.tm_wday != dayspec) || (tm_type == 4 && dt.tm_mday != dayspec))
            continue;
        next = KV_Time(static_cast<long>(day.impl()) + static_cast<long>(tm_def));
        return next.valid();
    }
    return false;
}

// ---------------------------------------------------------------------------
// The driver

KV_String KV_TavoTrans::skipped_summary(const char* head, KV_TransLogTrans& log,
                                        const KV_PathDef& root, bool cs)
{
    KV_String summary(head);
    std::vector<KV_PathDef> first;
    const uint32_t n = log.skipped(first, SKIPPED_NAMED);
    for (size_t i = 0; i < first.size(); ++i) {
        summary += i == 0 ? " Skipped: \"" : ", \"";
        summary += item_text(root, first[i], cs);
        summary += "\"";
    }
    if (n > first.size())
        summary += KV_String::format_impl(" and %u more", n - static_cast<uint32_t>(first.size()));
    if (!first.empty())
        summary += ".";
    // Most often a server's reply, which may hold anything.
    const KV_String why = kv_shown_text(log.main_err());
    return why.empty() ? summary
                       : KV_String::format_impl("%s Reason: %s", summary.data(), why.data());
}

bool KV_TavoTrans::trans_cp(KV_FileReqTransCp& req)
{
    KV_FileMan* man_src = req.man_src();
    KV_FileMan* man_dst = req.man_dst();
    if (man_src == nullptr || man_dst == nullptr)
        return false;
    KV_TransLogTransCp& log = req.log();
    bool ok = true;
    bool prep_src = false;
    bool prep_dst = false;
    do {
        req.reset_executed();
        if (!prep_src && !req.stopped() && req.executed()) {
            ok = man_src->pretrans(req);
            prep_src = ok && !req.stopped() && req.executed();
        }
        if (ok && !prep_dst && !req.stopped() && req.executed()) {
            ok = man_dst->pretrans(req);
            prep_dst = ok && !req.stopped() && req.executed();
        }
    } while (ok && !req.stopped() && !req.executed() && req.can_retry() && req.retry_wait());
    if (!ok || req.stopped() || !req.executed())
        return ok;

    auto dst_names = [&log]() -> const Names* {
        return log.list_files_dst().empty() ? nullptr : &log.list_files_dst();
    };
    // Each file's bytes reach the disk before it takes its name; the names
    // themselves are made durable when the walk ends, before it can end as
    // complete: a sync per folder that received files (the first commits
    // them all on a journalling file system, the others find nothing left),
    // where one per file or per batch would cost a disk flush each.
    auto walk = [&]() {
        named_dirs_.clear();
        named_many_ = false;
        bool done =
            copy_dir(req, log.path_src(), log.path_dst(), &log.list_files_src(), dst_names());
        if (named_many_) {
            named_dirs_.assign(1, log.path_dst());
        }
        for (const KV_PathDef& dir : named_dirs_) {
            if (!(done && req.executed() && !req.stopped()))
                break;
            if (!man_dst->sync_store(dir, named_many_)) {
                req.eh().set_err(1, "Couldn't make the copied files durable: %s",
                                 KV_ErrHandler::last_err().data());
                req.set_executed(false);
            }
        }
        named_dirs_.clear();
        return done;
    };
    // The end of the last mirror pass that failed: the next one waits for
    // its turn as after a success instead of starting at once.
    KV_Time failed_at;
    do {
        req.poll_reset();
        if (req.stopped())
            break;
        const uint8_t mirror = log.mirror();
        KV_Time last = log.tm_last_cp();
        if (failed_at.valid() && (!last.valid() || failed_at.impl() > last.impl()))
            last = failed_at;
        if (mirror != 0 && last.valid()) {
            KV_Time next;
            if (!next_start(log.tm_type(), log.tm_def(), log.dayspec(), last, next)) {
                req.eh().set_err(2, "Invalid repetition schedule.");
                ok = false;
                break;
            }
            while (!req.stopped()) {
                KV_Time now;
                now.now();
                if (next.impl() <= now.impl())
                    break;
                const long wait = std::min<long>(static_cast<long>(next.impl()) - now.impl(), 3600);
                req.poll_wait(static_cast<uint32_t>(wait * 1000));
            }
        }
        if (req.stopped())
            break;
        if (log.fileop() != KV_FILEOP_COPY && man_src->type() == KV_FILE_MAN_TYPE_STD) {
            const Names& names = log.list_files_src();
            for (uint32_t i = 0; ok && i < names.size(); ++i) {
                KV_String dname;
                map_name(dname, names.at(i), &names, dst_names(), man_src->case_sens());
                KV_PathDef s;
                KV_PathDef d;
                ok = sub_path(s, log.path_src(), names.at(i)) &&
                     sub_path(d, log.path_dst(), dname) &&
                     log.fileop(s, d, *man_src, *man_dst, nullptr);
            }
        } else if (mirror == 0) {
            bool go_on = true;
            while (ok && go_on) {
                req.reset_executed();
                const uint8_t p = log.phase();
                if (p == 0 || p == 2) {
                    ok = walk();
                } else if (p == 1 && log.some_done()) {
                    ok = log.add_msg("Ready to upload changes ( waiting for user confirmation ).",
                                     0);
                    if (ok) {
                        informer().send(new (std::nothrow) KV_MsgReqNtf(KV_REQ_NTF_EDIT, req.id()));
                        req.set_paused(true);
                        req.wait_npaused();
                    }
                }
                go_on = ok && !req.stopped() && req.executed() && p != 3;
                if (go_on)
                    ok = log.next_phase();
            }
        } else {
            // Every pass starts with a clean slate: the walker does nothing
            // for a request whose last pass failed.
            req.reset_executed();
            ok = walk();
        }
        if (ok && mirror != 0 && !req.stopped()) {
            KV_Time now;
            now.now();
            if (req.executed()) {
                ok = log.set_tm_last_cp(now);
                if (ok)
                    req.reset_err_cnt();
                failed_at = KV_Time();
            } else {
                failed_at = now;
                ok =
                    log.add_msg("The pass did not complete; the next one follows the schedule.", 1);
            }
        }
    } while (ok && !req.stopped() && log.mirror() != 0);

    if (ok && !req.stopped() && req.executed() && log.del_src()) {
        do {
            ok = del_files(req, man_src, log.path_src(), log.list_files_src(), false,
                           log.path_src());
        } while (ok && !req.stopped() && !req.executed() && req.can_retry() && req.retry_wait());
    }
    // A file or folder given up after errors was not copied: the request
    // ends as failed, not as if everything had arrived. (The sources of
    // what was copied are moved all the same: keep_src holds back only the
    // ones given up.)
    if (ok && !req.stopped() && req.executed() && log.mirror() == 0 && log.some_skipped()) {
        // The summary becomes the request's last error: it carries the
        // error that kept the files from arriving (a full disk, a refused
        // write), which tells the person what to mend. Other errors come
        // and go between the attempts (the server's answer to a cut data
        // connection): the one repeated most often is the cause.
        // The first few items are named, so that the person knows which to
        // look after without opening the request's log.
        req.eh().set_err(2, skipped_summary("Some files were not copied: they were skipped after "
                                            "errors.",
                                            log, log.path_src(), man_src->case_sens()));
        skipped_said_ = true;
        req.set_executed(false);
    }
    return ok;
}

bool KV_TavoTrans::keep_src(KV_FileReqTrans* owner, bool report, const KV_PathDef& path, bool dir)
{
    if (owner == nullptr || report || dir || owner->type() != KV_REQ_TYPE_TRANS_CP)
        return false;
    // A move deletes only sources that its copy phase recorded as copied;
    // a file given up after errors stays where it is. A mirror's extra
    // folders are emptied whole: below the top level its deletions are not
    // reported, yet nothing there is a source.
    KV_TransLogTransCp& log = static_cast<KV_FileReqTransCp*>(owner)->log();
    if (!log.del_src() || log.mirror() != 0)
        return false;
    return log.status_in(0, path) != Rec::ST_DONE;
}

// ---------------------------------------------------------------------------
// The copy walker

bool KV_TavoTrans::copy_dir(KV_FileReqTransCp& req, const KV_PathDef& src, const KV_PathDef& dst,
                            const Names* names_src, const Names* names_dst)
{
    return copy_dir_at(req, src, dst, names_src, names_dst, 0);
}

// One folder's walk. An attempt runs the steps from MAKE_DST to RETRY in
// the order of Step; a step does nothing once an earlier one failed (ok_)
// or the request is no longer executed, unless it says otherwise. RETRY
// begins the next attempt while the request may retry; after the last the
// subfolders are walked and the folder recorded.
class KV_TavoTrans::DirWalk
{
public:
    enum class Step : uint8_t {
        MAKE_DST, // an attempt begins: the destination folder is made
        LIST,     // both folders are listed at once
        MIRROR,   // a synchronising mirror deletes what the source lacks
        PLAN,     // the folder's plan (cmp_dir)
        REPLAN,   // the plan checked against a new listing of the source
        COPY,     // the plan's files, batch by batch (copy_files)
        RECOVER,  // after a failure: is the failing side's folder still there?
        ASK,      // an error before the copies may be skipped
        RETRY,    // another attempt, or on to the subfolders
        DESCEND,  // each subfolder in full, in order
        RECORD,   // the folder recorded as done
        DONE,
    };

    DirWalk(KV_TavoTrans& worker, KV_FileReqTransCp& req, KV_FileMan& man_src, KV_FileMan& man_dst,
            const KV_PathDef& src, const KV_PathDef& dst, const Names* names_src,
            const Names* names_dst, uint8_t status, uint32_t depth, int32_t src_mode)
        : w_(worker), req_(req), man_src_(man_src), man_dst_(man_dst), log_(req.log()), src_(src),
          dst_(dst), names_src_(names_src), names_dst_(names_dst), depth_(depth),
          src_mode_(src_mode), mirror_(log_.mirror()), ls_src_(man_src.case_sens(), names_src),
          ls_dst_(man_dst.case_sens(), nullptr)
    {
        // The roots' destination is the request's own folder, and a folder
        // recorded as begun was made by an earlier run. A subfolder met for
        // the first time in a synchronising mirror is not listed: this walk
        // makes it.
        s_.dst_ready = names_src != nullptr || status >= Rec::ST_RUNNING;
        s_.mirror_done = names_src != nullptr || mirror_ != 2;
        s_.dst_listed = !s_.dst_ready && !s_.mirror_done;
    }
    DirWalk(const DirWalk&) = delete;
    DirWalk& operator=(const DirWalk&) = delete;

    Step run(Step step);
    bool ok() const { return ok_; }

private:
    // What one attempt leaves to the next.
    struct State
    {
        bool dst_ready = false;   // the destination folder exists
        bool mirror_done = false; // the mirror's deletions are over, or not wanted
        bool src_listed = false;
        bool dst_listed = false;
        bool planned = false;     // the plan fits the source's current listing
        bool first_plan = true;   // false: the plan is checked, not built again
        bool src_trouble = false; // a side failed: its folder is looked for
        bool dst_trouble = false; // before the next attempt (RECOVER)
        bool err_before = false;  // the attempt failed before its copies
        bool warned = false;      // the missing roots were reported
        bool skipped = false;     // an error of the folder was skipped
    };

    Step make_dst();
    Step list();
    Step mirror();
    Step plan();
    Step replan();
    Step copy();
    Step recover();
    Step ask();
    Step retry();
    Step descend();
    Step record();
    // Takes `e` out of the plan, with its answer and sub-log.
    void drop(Entry* e);
    // Queues the listing of the source folder into ls_src_.
    bool queue_src(KV_FileReqObs& obs);

    KV_TavoTrans& w_;
    KV_FileReqTransCp& req_;
    KV_FileMan& man_src_;
    KV_FileMan& man_dst_;
    KV_TransLogTransCp& log_;
    const KV_PathDef& src_;
    const KV_PathDef& dst_;
    const Names* names_src_;
    const Names* names_dst_;
    const uint32_t depth_;
    const int32_t src_mode_;
    const uint8_t mirror_;
    bool ok_ = true;
    State s_;
    KV_FileListStore ls_src_;
    KV_FileListStore ls_dst_;
    KV_DirEntryCpList plan_;
    KVTL::KV_ListVal<KV_NamePair> dirs_;
};

KV_TavoTrans::DirWalk::Step KV_TavoTrans::DirWalk::run(Step step)
{
    switch (step) {
    case Step::MAKE_DST:
        return make_dst();
    case Step::LIST:
        return list();
    case Step::MIRROR:
        return mirror();
    case Step::PLAN:
        return plan();
    case Step::REPLAN:
        return replan();
    case Step::COPY:
        return copy();
    case Step::RECOVER:
        return recover();
    case Step::ASK:
        return ask();
    case Step::RETRY:
        return retry();
    case Step::DESCEND:
        return descend();
    case Step::RECORD:
        return record();
    case Step::DONE:
        break;
    }
    return Step::DONE;
}

KV_TavoTrans::DirWalk::Step KV_TavoTrans::DirWalk::make_dst()
{
    req_.reset_executed();
    if (!ok_ || !req_.executed() || s_.dst_ready)
        return Step::LIST;
    if (req_.src_held().known() && !s_.src_listed) {
        // Below a folder the user saw listed, the source is read before
        // anything is made for it: a walk refused there (another folder in
        // its place) leaves nothing behind at the destination.
        KV_FileReqObs obs;
        ok_ = queue_src(obs);
        if (ok_) {
            obs.wait();
            s_.src_listed = obs.completed();
        }
        if (!ok_ || !s_.src_listed) {
            req_.set_executed(false);
            return Step::LIST;
        }
    }
    switch (man_dst_.can_create_dir(dst_)) {
    case KV_DIR_CRT_CREATE:
        ok_ = man_dst_.create_dir_chck(req_, dst_, log_.path_dst(), src_mode_);
        break;
    case KV_DIR_CRT_NONE:
        man_dst_.informer().send(new (std::nothrow) KV_MsgTreeExp(dst_, KV_TREE_EXP_CREATED, true));
        break;
    default:
        req_.eh().set_err(2, "Directory creation is not supported by this data source.");
        ok_ = false;
        break;
    }
    if (ok_ && req_.executed()) {
        ok_ = folder_record(log_, src_, Rec::ST_RUNNING, 0);
        if (!ok_)
            log_failed(req_);
    }
    s_.dst_ready = ok_ && req_.executed();
    return Step::LIST;
}

KV_TavoTrans::DirWalk::Step KV_TavoTrans::DirWalk::list()
{
    {
        KV_FileReqObs obs_src;
        KV_FileReqObs obs_dst;
        bool q_src = false;
        bool q_dst = false;
        if (ok_ && req_.executed() && !s_.src_listed)
            ok_ = q_src = queue_src(obs_src);
        if (ok_ && req_.executed() && !s_.dst_listed) {
            ls_dst_.clear();
            ok_ = q_dst = man_dst_.get_dir_list(req_, obs_dst, dst_, ls_dst_);
        }
        if (q_src) {
            obs_src.wait();
            s_.src_listed = obs_src.completed();
        }
        if (q_dst) {
            obs_dst.wait();
            s_.dst_listed = obs_dst.completed();
        }
    }
    req_.set_executed(ok_ && s_.src_listed && s_.dst_listed);

    if (names_src_ != nullptr && ok_ && req_.executed() && !s_.warned) {
        s_.warned = true;
        const auto& nodes = ls_src_.entries();
        req_.set_prog_ntf(nodes.size() == 1 && !nodes.at(0)->is_dir());
        const KV_String missing = ls_src_.missing();
        if (!missing.empty() && !log_.forced_exec())
            man_src_.informer().set_err(1, "The file(s) %s not found.", missing.data());
    }
    s_.src_trouble = s_.dst_ready && s_.dst_listed && !s_.src_listed;
    s_.dst_trouble = s_.dst_ready && s_.src_listed && !s_.dst_listed;
    return Step::MIRROR;
}

bool KV_TavoTrans::DirWalk::queue_src(KV_FileReqObs& obs)
{
    ls_src_.clear();
    // The folder the user saw listed, and each folder below it, is listed
    // only through that folder while it is still it.
    return man_src_.get_dir_list(req_, obs, src_, ls_src_, req_.src_held(), &log_.path_src());
}

KV_TavoTrans::DirWalk::Step KV_TavoTrans::DirWalk::mirror()
{
    if (ok_ && req_.executed() && !s_.mirror_done) {
        ok_ = w_.mirror_dir(req_, ls_src_, ls_dst_, dst_);
        s_.mirror_done = ok_ && req_.executed();
    }
    return Step::PLAN;
}

KV_TavoTrans::DirWalk::Step KV_TavoTrans::DirWalk::plan()
{
    if (!ok_ || !req_.executed() || s_.planned)
        return Step::COPY;
    if (!s_.first_plan)
        return Step::REPLAN;
    plan_.free();
    dirs_.clear();
    ok_ = w_.cmp_dir(req_, ls_src_, ls_dst_, src_, dst_, plan_, dirs_, names_src_, names_dst_);
    s_.planned = ok_ && req_.executed();
    return Step::COPY;
}

KV_TavoTrans::DirWalk::Step KV_TavoTrans::DirWalk::replan()
{
    // The source was listed again: drop what vanished, take the current
    // size and time of the rest. A local entry that is now a link, a pipe,
    // a socket or a device is planned as the first plan would have it.
    const bool seen_src = man_src_.type() == KV_FILE_MAN_TYPE_STD;
    const bool local = seen_src && man_dst_.type() == KV_FILE_MAN_TYPE_STD;
    for (uint32_t i = 0; ok_ && i < plan_.size();) {
        Entry* e = plan_.at(i);
        KV_FileTreeNode* x = nullptr;
        std::optional<KV_FileData> as_file;
        KV_SrcOdd odd = KV_SrcOdd::NONE;
        if (ls_src_.find(e->log().fdata().name(), &x)) {
            const KV_FileSeen& seen = x->fdc().seen();
            if (seen_src && seen.known() && !seen.regular() && !seen.dir())
                odd = odd_entry(x->fdc(), local, as_file);
        }
        if (x == nullptr || (!as_file && x->is_dir())) {
            drop(e);
            i = 0;
            continue;
        }
        KV_TransLogCp& sl = e->log();
        if (odd != KV_SrcOdd::NONE) {
            ok_ = skip_odd(req_, sl.path_src(), sl.path_dst(), *as_file, odd);
            log_.del_sublog(sl);
            plan_.take(e);
            delete e;
            i = 0;
            continue;
        }
        if (sl.status() == KV_TransLogCp::ST_NONE) {
            const KV_FileData& was = sl.fdata();
            const KV_FileData& now = as_file ? *as_file : x->fdc();
            // A whole file of another length than listed, from a source that
            // the server still lists unchanged: the next fetch would bring
            // the same bytes again.
            if (e->test_flag(F_LENGTH) && was.valid_size(false) && now.valid_size(false) &&
                was.size(false) == now.size(false) && was.time() == now.time()) {
                ok_ = give_up(req_, *e);
                plan_.take(e);
                delete e;
                i = 0;
                continue;
            }
            sl.set_fdata(now);
        }
        ++i;
    }
    s_.planned = ok_ && req_.executed();
    return Step::COPY;
}

KV_TavoTrans::DirWalk::Step KV_TavoTrans::DirWalk::copy()
{
    s_.err_before = !req_.executed();
    while (ok_ && req_.executed() && !plan_.empty())
        ok_ = w_.copy_files(req_, src_, dst_, plan_, names_src_, names_dst_, s_.src_trouble,
                            s_.dst_trouble);
    return Step::RECOVER;
}

KV_TavoTrans::DirWalk::Step KV_TavoTrans::DirWalk::recover()
{
    if (!ok_ || req_.stopped() || req_.executed())
        return Step::ASK;
    if (s_.src_trouble) {
        bool exists = true;
        ok_ = man_src_.dir_exists(req_, src_, exists);
        if (ok_ && !exists) {
            while (!plan_.empty())
                drop(plan_.at(0));
            s_.src_listed = true;
        }
        if (s_.src_listed && s_.planned)
            s_.first_plan = s_.planned = s_.src_listed = false;
    }
    if (ok_ && s_.dst_trouble) {
        bool exists = true;
        ok_ = man_dst_.dir_exists(req_, dst_, exists);
        if (ok_ && !exists)
            s_.dst_listed = s_.dst_ready = false;
    }
    return Step::ASK;
}

KV_TavoTrans::DirWalk::Step KV_TavoTrans::DirWalk::ask()
{
    bool retry = true;
    if (ok_ && s_.err_before && !req_.executed() && req_.skip_err(src_, retry)) {
        uint8_t answer = Ans::ANS_YES;
        if (retry) {
            KV_FileData fd(dst_.last(), true);
            ok_ = log_.ask(Ans::ASK_SKIP, answer, dst_, w_.informer(), fd, KV_ASK_YES_NO, nullptr);
        }
        if (ok_ && answer == Ans::ANS_YES) {
            req_.reset_executed();
            s_.skipped = true;
        }
    }
    return Step::RETRY;
}

KV_TavoTrans::DirWalk::Step KV_TavoTrans::DirWalk::retry()
{
    if (ok_ && !req_.stopped() && !req_.executed() && req_.can_retry() && req_.retry_wait())
        return Step::MAKE_DST;
    plan_.free();
    return Step::DESCEND;
}

KV_TavoTrans::DirWalk::Step KV_TavoTrans::DirWalk::descend()
{
    if (!ok_ || !req_.executed())
        return Step::RECORD;
    for (const KV_NamePair& np : dirs_) {
        if (!ok_)
            break;
        KV_PathDef s;
        KV_PathDef d;
        // The folder made for it takes what the source folder allows.
        KV_FileTreeNode* listed = nullptr;
        const int32_t mode =
            ls_src_.find(np.src, &listed) && listed != nullptr ? listed->fdc().mode() : -1;
        ok_ = sub_path(s, src_, np.src) && sub_path(d, dst_, np.dst) &&
              w_.copy_dir_at(req_, s, d, nullptr, nullptr, depth_ + 1, mode);
    }
    return Step::RECORD;
}

KV_TavoTrans::DirWalk::Step KV_TavoTrans::DirWalk::record()
{
    if (ok_ && !req_.stopped() && req_.executed() && mirror_ == 0) {
        ok_ = folder_record(log_, src_, s_.skipped ? Rec::ST_SKIPPED : Rec::ST_DONE, -1);
        if (!ok_)
            log_failed(req_);
    }
    return Step::DONE;
}

void KV_TavoTrans::DirWalk::drop(Entry* e)
{
    log_.clr_answer(Ans::ASK_OVERWRITE, e->log().path_dst());
    log_.del_sublog(e->log());
    plan_.take(e);
    delete e;
}

bool KV_TavoTrans::copy_dir_at(KV_FileReqTransCp& req, const KV_PathDef& src, const KV_PathDef& dst,
                               const Names* names_src, const Names* names_dst, uint32_t depth,
                               int32_t src_mode)
{
    KV_FileMan* man_src = req.man_src();
    KV_FileMan* man_dst = req.man_dst();
    if (man_src == nullptr || man_dst == nullptr)
        return false;
    const uint8_t st = req.log().status(src, nullptr, nullptr, nullptr);
    if (!req.executed() || st >= Rec::ST_DONE)
        return true;
    if (depth > MAX_DEPTH)
        return too_deep(req, *man_src, src);
    DirWalk walk(*this, req, *man_src, *man_dst, src, dst, names_src, names_dst, st, depth,
                 src_mode);
    DirWalk::Step step = DirWalk::Step::MAKE_DST;
    while (step != DirWalk::Step::DONE)
        step = walk.run(step);
    return walk.ok();
}

bool KV_TavoTrans::give_up(KV_FileReqTransCp& req, KV_DirEntryCp& e)
{
    KV_TransLogTransCp& log = req.log();
    KV_TransLogCp& sl = e.log();
    req.eh().set_err(1,
                     "The server sends the file \"%s\" with another length than it lists; the "
                     "file is skipped.",
                     sl.fdata().name().data());
    Rec rec(log.phase(), Rec::ST_SKIPPED, sl.path_src(), KV_String(), sl.fdata().size(false),
            sl.fdata().time());
    const bool ok = log.set_status(rec) && log.clr_answer(Ans::ASK_OVERWRITE, sl.path_dst());
    if (!ok)
        log_failed(req);
    log.del_sublog(sl);
    return ok;
}

// ---------------------------------------------------------------------------
// Per-file copies

bool KV_TavoTrans::copy_files(KV_FileReqTransCp& req, const KV_PathDef& src, const KV_PathDef& dst,
                              CpList& entries, const Names* names_src, const Names* names_dst,
                              bool& src_trouble, bool& dst_trouble)
{
    KV_FileMan* man_src = req.man_src();
    KV_FileMan* man_dst = req.man_dst();
    if (man_src == nullptr || man_dst == nullptr)
        return false;
    KV_TransLogTransCp& log = req.log();
    bool ok = true;
    bool segmented = false;
    const uint32_t limit = opts_.ntmpfiles();
    CpList batch;
    // Files that a folder folding names takes for another of the folder's
    // files: each waits until that one is done, then is refused if its name
    // or temporary name reaches what that one wrote.
    std::vector<std::pair<Entry*, KV_String>> folded;
    for (Entry* e : entries) {
        if (!ok || (limit != 0 && batch.size() >= limit))
            break;
        if (!e->folded_with().empty()) {
            if (folded_planned(entries, *e))
                continue;
            KV_String onto = folded_onto(*man_dst, dst, *e);
            if (!onto.empty()) {
                ok = folded.emplace_back(e, std::move(onto)).first != nullptr;
                continue;
            }
        }
        ok = e->reset() && batch.add(e);
    }
    for (auto& [e, onto] : folded) {
        if (!ok)
            break;
        KV_TransLogCp& sl = e->log();
        req.eh().set_err(2,
                         "Skipped a file (this folder takes its name for that of \"%s\", "
                         "copied here before it): %s",
                         onto.data(), sl.path_dst().last().data());
        Rec rec(log.phase(), Rec::ST_SKIPPED, sl.path_src(), KV_String(), sl.fdata().size(false),
                sl.fdata().time());
        ok = log.set_status(rec) && log.clr_answer(Ans::ASK_OVERWRITE, sl.path_dst());
        if (!ok)
            log_failed(req);
        log.del_sublog(sl);
        static_cast<KV_DirEntryCpList&>(entries).take(e);
        delete e;
    }
    if (batch.empty())
        return ok;
    bool any_written = false;
    if (ok) {
        ok = start_copies(req, batch, segmented);
        for (Entry* e : batch) {
            {
                KV_StageScope stage(KV_Stage::JOIN);
                e->wait();
            }
            if (e->log().take_lasting_err())
                req.set_no_retry();
            const uint8_t s = e->log().status();
            if (s < KV_TransLogCp::ST_DELIVERING)
                e->set_flag(F_READ);
            if (s < KV_TransLogCp::ST_DONE)
                e->set_flag(F_WRITE);
            if (!e->test_flag(F_WRITE))
                any_written = true;
        }
    }
    if (ok && !req.stopped()) {
        Names names;
        for (Entry* e : batch) {
            if (ok)
                ok = names.add(e->log().fdata().name());
        }
        do {
            req.reset_executed();
            KV_StageScope stage(KV_Stage::CHECK);
            if (ok && req.executed() && checks_src(req, *man_src, *man_dst))
                ok = check_src(req, batch, src, names, segmented);
            if (ok && req.executed() && any_written && checks_dst(req, *man_src, *man_dst))
                ok = check_dst(req, batch, dst, names, names_src, names_dst);
        } while (ok && !req.stopped() && !req.executed() && req.can_retry() && req.retry_wait());
    }
    // Whether a side's folder is listed, once a batch: -1 not asked yet.
    int8_t src_there = -1;
    int8_t dst_there = -1;
    // A file whose name no attempt can send, or that the server refuses as
    // a name, is given up at once with the reason, instead of being tried
    // again until the retry limit. The server's refusal counts only while
    // the folder is there: vsftpd answers 553 also when the folder it is to
    // store in has gone, which the next attempt makes again.
    const auto refused_for_good = [&](Entry& e) {
        KV_TransLogCp& sl = e.log();
        KV_String why;
        const uint8_t refused = sl.take_refused(why);
        if (refused == 0)
            return false;
        if (refused != KV_TransLogCp::REFUSED_SURE) {
            const bool fetch = e.test_flag(F_READ);
            int8_t& there = fetch ? src_there : dst_there;
            if (there < 0) {
                KV_FileMan& man = fetch ? *man_src : *man_dst;
                KV_FileListStore store(man.case_sens(), nullptr);
                KV_FileReqObs obs;
                const bool queued = man.get_dir_list(req, obs, fetch ? src : dst, store);
                if (queued)
                    obs.wait();
                there = queued && obs.completed() ? 1 : 0;
            }
            if (there == 0)
                return false;
        }
        // The refusal itself is in the log as an error already: this line
        // says what became of the file, and the request's summary still
        // gives the refusal as its reason.
        KV_String text;
        man_dst->man_path().build_path(text, sl.path_dst(), false, 0);
        req.eh().set_err(0, "Skipped a file that no attempt can copy (%s): \"%s\"", why.data(),
                         kv_shown_text(text).data());
        return true;
    };
    if (ok && !req.stopped()) {
        bool dst_counted = false;
        for (Entry* e : batch) {
            if (!ok || req.stopped())
                break;
            KV_TransLogCp& sl = e->log();
            bool failed = e->test_flag(F_FAILED);
            bool given_up = false;
            // Only a file that passed the checks takes its final name, once
            // its bytes are on the disk; what a failed one left under its
            // temporary name goes, so no wrong bytes ever stand under the
            // name.
            // A file that no check follows may have taken its name on the
            // thread that copied it.
            bool named = e->test_flag(Entry::SETTLED);
            KV_String reason;
            if (!failed && !named) {
                if (e->test_flag(Entry::SETTLE_FAILED))
                    reason = e->settle_err();
                else if (settle_timed(*man_dst, log.path_dst(), sl.path_dst(), true,
                                      sl.part_ident(), own_copy(log), sl.src_mode()))
                    named = true;
                else
                    reason = KV_ErrHandler::last_err();
            }
            if (!failed && !named) {
                KV_String text;
                man_dst->man_path().build_path(text, sl.path_dst(), false, 0);
                // The reason first: a long path must not crowd it out of a
                // message of bounded length.
                req.eh().set_err(1, "Couldn't put a file in place (%s): \"%s\"", reason.data(),
                                 text.data());
                e->set_flag(F_WRITE);
                failed = true;
            }
            // A file that failed writes nothing more until its next attempt:
            // its part is let go, so that another request may write it
            // meanwhile, and so that its own removal below may take it. A
            // file whose part another request writes leaves it alone.
            const bool busy = sl.part_busy();
            const bool in_part = sl.part_fd() >= 0;
            if (failed)
                sl.let_part_go();
            if (failed && !busy && (!in_part || !e->test_flag(F_READ))) {
                // A download written straight into its part keeps the part
                // while its fetch is unfinished: the next attempt goes on
                // from what is in it. Complete data that failed the checks
                // goes.
                settle_timed(*man_dst, log.path_dst(), sl.path_dst(), false);
            }
            if (failed && refused_for_good(*e)) {
                given_up = true;
            } else if (failed) {
                bool retry = true;
                if (req.skip_err(sl.path_src(), retry)) {
                    uint8_t answer = Ans::ANS_YES;
                    if (retry)
                        ok = log.ask(Ans::ASK_SKIP, answer, sl.path_dst(), informer(), sl.fdata(),
                                     KV_ASK_YES_NO, nullptr);
                    given_up = ok && answer == Ans::ANS_YES;
                }
            }
            // A file given up loses whatever part it kept.
            if (given_up && in_part)
                settle_timed(*man_dst, log.path_dst(), sl.path_dst(), false);
            // Every file of the batch lies in dst: its folder is looked for
            // among those named into once, not once per file.
            if (!failed && !dst_counted) {
                dst_counted = true;
                if (!named_many_ &&
                    std::find(named_dirs_.begin(), named_dirs_.end(), dst) == named_dirs_.end()) {
                    named_many_ = named_dirs_.size() >= MAX_NAMED_DIRS;
                    if (!named_many_)
                        named_dirs_.push_back(dst);
                }
            }
            if (ok && (!failed || given_up)) {
                auto& owned = static_cast<KV_DirEntryCpList&>(entries);
                if (owned.take(e)) {
                    KV_StageScope stage(KV_Stage::LOG);
                    Rec rec(log.phase(), given_up ? Rec::ST_SKIPPED : Rec::ST_DONE, sl.path_src(),
                            KV_String(), sl.fdata().size(false), sl.fdata().time());
                    if (!given_up)
                        ok = log.fileop(sl.path_src(), sl.path_dst(), *man_src, *man_dst, &rec);
                    ok = ok && log.set_status(rec) &&
                         log.clr_answer(Ans::ASK_OVERWRITE, sl.path_dst());
                    if (!ok)
                        log_failed(req);
                    log.del_sublog(sl);
                    delete e;
                }
                continue;
            }
            if (ok && failed) {
                req.set_executed(false);
                if (!req.dtrans()) {
                    if (e->test_flag(F_READ) &&
                        !(man_src->can_resume_get() && sl.fdata().valid_size(false) &&
                          sl.trans_mode_src() == KV_TRANS_MODE_BINARY))
                        e->set_flag(F_RESTART);
                } else if (e->test_flag(F_WRITE)) {
                    e->set_flag(F_READ);
                }
                ok = sl.set_status(e->test_flag(F_RESTART) ? 0 : e->test_flag(F_READ) ? 1 : 2);
                if (e->test_flag(F_READ | F_RESTART) || !sl.tmp_data())
                    src_trouble = true;
                if (e->test_flag(F_WRITE))
                    dst_trouble = true;
            }
        }
    }
    if (cancelled(req))
        drop_written(*man_dst, log.path_dst(), batch);
    return ok;
}

// Hands the files of a batch out one at a time, to whichever of the
// threads that copy them asks next, as this thread makes them ready. Any
// thread; the fields below the mutex are guarded by it.
class KV_TavoTrans::EntryQueue
{
public:
    EntryQueue(KV_FileReqTransCp& req, Batch& b, size_t capacity) : req_(req), b_(b)
    {
        entries_.reserve(capacity);
    }

    // A file ready to copy. The waiting threads hear of files a few at a
    // time: one wake-up per file would cost more than its copy.
    void add(Entry* e)
    {
        std::lock_guard<std::mutex> hold(mutex_);
        entries_.push_back(e);
        if (kv_stage_times::on())
            added_.resize(entries_.size(), kv_stage_times::now_ns());
        if (entries_.size() % HELPER_SHARE == 0)
            more_.notify_all();
    }
    // No more files come; `ok` false: none of those not yet taken starts.
    void close(bool ok)
    {
        std::lock_guard<std::mutex> hold(mutex_);
        closed_ = true;
        ok_ = ok_ && ok;
        more_.notify_all();
    }
    // Starts files with `own` until the queue is closed and empty, a start
    // fails or the transfer is no longer executed.
    void drain(Own& own)
    {
        for (;;) {
            Entry* e = nullptr;
            {
                std::unique_lock<std::mutex> hold(mutex_);
                more_.wait(hold, [this] { return next_ < entries_.size() || closed_ || !ok_; });
                if (!ok_ || next_ >= entries_.size())
                    return;
                if (next_ < added_.size() && kv_stage_times::on())
                    kv_stage_times::add(KV_Stage::QUEUED, kv_stage_times::now_ns() - added_[next_]);
                e = entries_[next_++];
            }
            if (!req_.executed())
                return;
            if (!start_run(req_, *e, b_, own)) {
                std::lock_guard<std::mutex> hold(mutex_);
                ok_ = false;
                more_.notify_all();
            }
        }
    }
    bool ok()
    {
        std::lock_guard<std::mutex> hold(mutex_);
        return ok_;
    }
    // Names what a helper thread copied and lets go of its folder, before
    // the thread goes back to its pool.
    void finish(Own& own)
    {
        if (b_.settle_in == nullptr)
            return;
        settle_copied(b_, own, 0);
        b_.settle_in->settle_end();
    }

private:
    KV_FileReqTransCp& req_;
    Batch& b_;
    std::mutex mutex_;
    std::condition_variable more_;
    std::vector<Entry*> entries_;
    // When each file was added, while the stage clock is on.
    std::vector<uint64_t> added_;
    size_t next_ = 0;
    bool closed_ = false;
    bool ok_ = true;
};

// One more thread that starts files of a batch, with workers of its own.
class KV_TavoTrans::EntryHelper : public KV_Thread
{
public:
    explicit EntryHelper(EntryQueue& queue) : KV_Thread(false), queue_(queue) {}

protected:
    bool run() override
    {
        queue_.drain(own_);
        queue_.finish(own_);
        return true;
    }

private:
    EntryQueue& queue_;
    Own own_;
};

bool KV_TavoTrans::start_copies(KV_FileReqTransCp& req, CpList& batch, bool& segmented)
{
    KV_FileMan* man_src = req.man_src();
    KV_FileMan* man_dst = req.man_dst();
    segmented = false;
    if (man_src == nullptr || man_dst == nullptr)
        return false;
    Batch b;
    b.same = man_src->type() == man_dst->type() && static_cast<const KV_DsId&>(man_src->id()) ==
                                                       static_cast<const KV_DsId&>(man_dst->id());
    b.dtrans = req.dtrans();
    // The destination's workers bound how many files are copied at once:
    // the small files that this thread may copy itself are shared among as
    // many threads, each with workers of its own. Their records in the
    // request log are written here, in the batch's order, while the other
    // threads copy the files already recorded; the copies share no lock of
    // the log (their progress is held until the batch is over).
    const uint32_t nworkers = man_dst->opts().ntavos();
    // The same conditions as the checks of copy_files: a file that none
    // will look at again may take its name as soon as it is copied. Only
    // with one worker: several copying threads run ahead of the write-back
    // of what they wrote, so that their renames wait for the disk, where
    // the batch's end finds it done (measured slower on a disk).
    if (nworkers <= 1 && !checks_src(req, *man_src, *man_dst) &&
        !checks_dst(req, *man_src, *man_dst)) {
        b.settle_in = man_dst;
        b.settle_root = req.log().path_dst();
        b.settle_mine = own_copy(req.log());
    }
    const auto shareable = [&b](const KV_TransLogCp& sl) {
        return sl.status() <= KV_TransLogCp::ST_DELIVERING && b.inline_size(sl.fdata());
    };
    Own own;
    size_t nshared = 0;
    for (Entry* e : batch) {
        if (shareable(e->log()))
            ++nshared;
    }
    if (nshared != 0) {
        own.make(*man_src, *man_dst);
        if (own.src == nullptr || own.dst == nullptr)
            nshared = 0;
    }
    EntryQueue queue(req, b, nshared);
    std::vector<std::unique_ptr<EntryHelper>> helpers;
    // With one worker, one helper copies the files (and names them) while
    // this thread writes the records of the next ones: still one file is
    // copied at a time, but the records no longer wait for the copies.
    const bool alone = nworkers <= 1;
    if (nshared != 0) {
        const size_t wanted = alone ? (nshared > HELPER_SHARE ? 1 : 0)
                                    : std::min<size_t>(nworkers - 1, (nshared - 1) / HELPER_SHARE);
        helpers.reserve(wanted);
        for (size_t i = 0; i < wanted; ++i) {
            std::unique_ptr<EntryHelper> helper(new (std::nothrow) EntryHelper(queue));
            // A helper the pool cannot run leaves its share to the others.
            if (helper == nullptr || !helper->start())
                break;
            helpers.push_back(std::move(helper));
        }
        if (alone && helpers.empty())
            nshared = 0;
    }
    std::vector<Entry*> held;
    held.reserve(nshared);
    bool ok = true;
    for (Entry* e : batch) {
        if (!ok || !req.executed())
            break;
        KV_TransLogCp& sl = e->log();
        if (sl.status() > KV_TransLogCp::ST_DELIVERING)
            continue;
        if (nshared != 0 && shareable(sl)) {
            ok = start_prepare(req, *e, b);
            if (ok) {
                sl.hold_prog();
                held.push_back(e);
                queue.add(e);
            }
            continue;
        }
        ok = start_entry(req, *e, b, own);
    }
    queue.close(ok);
    if (nshared != 0) {
        if (!alone)
            queue.drain(own);
        KV_StageScope stage(KV_Stage::JOIN);
        for (auto& helper : helpers)
            helper->wait_term();
        ok = ok && queue.ok();
    }
    settle_copied(b, own, 0);
    for (Entry* e : held)
        e->log().release_prog();
    segmented = b.segmented.load(std::memory_order_relaxed);
    return ok;
}

void KV_TavoTrans::Own::make(KV_FileMan& man_src, KV_FileMan& man_dst)
{
    if (asked)
        return;
    asked = true;
    dst = man_dst.own_tavo();
    src = man_src.own_tavo();
}

bool KV_TavoTrans::start_entry(KV_FileReqTransCp& req, Entry& entry, Batch& b, Own& own)
{
    return start_prepare(req, entry, b) && start_run(req, entry, b, own);
}

bool KV_TavoTrans::start_prepare(KV_FileReqTransCp& req, Entry& entry, const Batch& b)
{
    KV_FileMan* man_dst = req.man_dst();
    if (man_dst == nullptr)
        return false;
    KV_TransLogTransCp& log = req.log();
    KV_TmpFileMan& tmp = KV_TransLog::tmp_file_man();
    const bool dtrans = b.dtrans;
    KV_TransLogCp& sl = entry.log();
    bool ok = true;
    if (sl.status() == KV_TransLogCp::ST_NONE) {
        KV_StageScope stage(KV_Stage::LOG);
        if (sl.has_file()) {
            if (sl.name().empty()) {
                KV_PathDef p;
                ok = tmp.new_file(KV_PATH_TMP, p, KV_String()) && sl.set_path(p);
            }
            ok = ok && sl.create(req.eh()) && sl.set_status(KV_TransLogCp::ST_RECEIVING);
        }
        if (ok) {
            Rec rec(log.phase(), Rec::ST_RUNNING, sl.path_src(),
                    sl.has_file() ? sl.name() : KV_String(), 0, KV_String());
            ok = log.set_status(rec);
            if (!ok)
                log_failed(req);
        }
    }
    // A download to a folder of this machine writes its bytes once,
    // straight into the file under its temporary name there; the
    // sub-log keeps only the counts. Where the destination has no such
    // file (another protocol) the sub-log keeps the data as before.
    if (ok && sl.has_file() && sl.tmp_data() && !dtrans) {
        KV_StageScope stage(KV_Stage::OPEN);
        const int fd = man_dst->open_part(log.path_dst(), sl.path_dst());
        bool afresh = false;
        if (fd >= 0 && !sl.use_part(fd, afresh) && afresh) {
            // The part does not hold what the sub-log vouches for: the
            // file is fetched again from its start.
            ok = sl.create(req.eh()) && sl.set_status(KV_TransLogCp::ST_RECEIVING);
            const int again = ok ? man_dst->open_part(log.path_dst(), sl.path_dst()) : -1;
            if (again >= 0)
                sl.use_part(again, afresh);
        }
        if (ok && sl.part_busy()) {
            // Another request writes the file under the same temporary
            // name: this one starts no step and fails the attempt, to try
            // again once the other is done.
            KV_String text;
            man_dst->man_path().build_path(text, sl.path_dst(), false, 0);
            req.eh().set_err(1, "%s", KV_PartHolds::busy_text(kv_shown_text(text)).data());
        }
        // Only this file is taken for the request's part when the request
        // ends for good in this run (KV_FileReqTransCp::drop_parts).
        if (sl.part_fd() >= 0)
            log.note_part(sl.name(), sl.part_ident());
    }
    return ok;
}

bool KV_TavoTrans::start_run(KV_FileReqTransCp& req, Entry& entry, Batch& b, Own& own)
{
    KV_StageScope stage(KV_Stage::STEP);
    KV_FileMan* man_src = req.man_src();
    KV_FileMan* man_dst = req.man_dst();
    if (man_src == nullptr || man_dst == nullptr)
        return false;
    KV_TmpFileMan& tmp = KV_TransLog::tmp_file_man();
    const bool same = b.same;
    const bool dtrans = b.dtrans;
    Entry* e = &entry;
    KV_TransLogCp& sl = e->log();
    // Its part is another request's to write now (start_prepare).
    if (sl.part_busy())
        return true;
    bool ok = true;
    KV_PathDef data;
    if (!sl.own_path(data))
        return false;
    if (sl.multifrag())
        b.segmented.store(true, std::memory_order_relaxed);
    KV_FileFragMan& frags = sl.man_frag();
    frags.set_queued_all(false);
    bool fetch = sl.status() < KV_TransLogCp::ST_DELIVERING;
    const KV_FileData& fd = sl.fdata();
    bool here = b.inline_size(fd);
    if (here)
        own.make(*man_src, *man_dst);
    here = here && own.dst != nullptr && (!fetch || own.src != nullptr);
    // Each step's observer, which the entry owns once it holds it.
    const auto new_obs = [e]() -> KV_FileReqObs* {
        auto* obs = new (std::nothrow) KV_FileReqObs();
        if (obs != nullptr && !e->add_obs(obs)) {
            delete obs;
            return nullptr;
        }
        return obs;
    };
    // The store step run here once its fetches are over.
    KV_FileReqCopy* store = nullptr;
    bool first = true;
    for (;;) {
        KV_FileFrag* frag = nullptr;
        if (fetch) {
            ok = frags.take(&frag);
            fetch = ok && frag != nullptr;
        }
        if (ok && first) {
            if (!here) {
                KV_StageScope stage(KV_Stage::JOIN);
                man_dst->wait_nbusy();
            }
            KV_FileReqObs* obs = new_obs();
            if (obs == nullptr) {
                ok = false;
                break;
            }
            auto* cp = new (std::nothrow)
                KV_FileReqCopy(req.eh(), req, &sl, KV_ComplPath(tmp.path_man(), data),
                               KV_ComplPath(man_dst->man_path(), sl.path_dst()), nullptr,
                               KV_FILE_TRANS_TYPE_STORE, same, dtrans);
            if (cp == nullptr) {
                ok = false;
                break;
            }
            KV_REQ_STAT stat = KV_REQ_STAT_QUEUED;
            if (fetch) {
                cp->set_busy_reg(false);
                frags.set_request(cp);
                stat = KV_REQ_STAT_SUSPENDED;
            }
            if (here) {
                bind_here(req, cp, obs, stat);
                store = cp;
            } else {
                ok = man_dst->add_req(cp, &req, obs, stat);
                if (!ok)
                    frags.reset_request();
            }
            first = !ok;
        }
        if (ok && fetch) {
            if (!here) {
                KV_StageScope stage(KV_Stage::JOIN);
                man_src->wait_nbusy();
            }
            KV_FileReqObs* obs = new_obs();
            if (obs == nullptr) {
                ok = false;
                break;
            }
            auto* cp = new (std::nothrow)
                KV_FileReqCopy(req.eh(), req, &sl, KV_ComplPath(man_src->man_path(), sl.path_src()),
                               KV_ComplPath(man_dst->man_path(), data), frag,
                               KV_FILE_TRANS_TYPE_FETCH, same, dtrans);
            if (here) {
                ok = cp != nullptr;
                if (ok) {
                    bind_here(req, cp, obs, KV_REQ_STAT_QUEUED);
                    own.src->run_here(cp);
                    delete cp;
                }
            } else {
                ok = cp != nullptr && man_src->add_req(cp, &req, obs, KV_REQ_STAT_QUEUED);
            }
        }
        if (!ok || !fetch || req.stopped())
            break;
    }
    // With every fetch over, the store is due (Queued) or has ended
    // with them (Error).
    frags.set_queued_all(true);
    if (store != nullptr) {
        frags.reset_request();
        if (store->status() == KV_REQ_STAT_QUEUED) {
            own.dst->run_here(store);
        } else if (!KV_FileReq::processed(store->status())) {
            store->set_status(KV_REQ_STAT_ERROR, true, 0, false);
        }
        if (b.settle_in != nullptr && store->status() == KV_REQ_STAT_COMPLETED &&
            sl.status() >= KV_TransLogCp::ST_DONE) {
            own.unsettled.push_back(e);
            settle_copied(b, own, SETTLE_LAG);
        }
        // The notice a queued step gives through its manager: the browse
        // tree shows the new file.
        if (store->status() == KV_REQ_STAT_COMPLETED)
            man_dst->informer().send(
                new (std::nothrow) KV_MsgTreeExp(store->dst().path(), KV_TREE_EXP_CREATED, false));
        delete store;
    }
    return ok;
}

void KV_TavoTrans::settle_copied(Batch& b, Own& own, size_t keep)
{
    while (own.unsettled.size() > keep) {
        Entry* e = own.unsettled.front();
        own.unsettled.pop_front();
        KV_TransLogCp& sl = e->log();
        if (settle_timed(*b.settle_in, b.settle_root, sl.path_dst(), true, sl.part_ident(),
                         b.settle_mine, sl.src_mode())) {
            e->set_flag(Entry::SETTLED);
            // Named: the part kept open for the rename is done with, and
            // counts no longer against the parts a process keeps open.
            sl.keep_written(-1);
        } else {
            e->set_settle_err(KV_ErrHandler::last_err());
            e->set_flag(Entry::SETTLE_FAILED);
        }
    }
}

void KV_TavoTrans::bind_here(KV_FileReqTransCp& req, KV_FileReqCopy* cp, KV_FileReqObs* obs,
                             KV_REQ_STAT stat)
{
    // Bound to no manager: the step is in no queue, counts against no
    // worker limit and gives no notices. It still answers to the
    // transfer's stop and reports its end to `obs`, as a queued step does.
    cp->set_data(nullptr, &req, obs, stat == KV_REQ_STAT_SUSPENDED);
    cp->set_status(stat, false, 0, false);
}

// ---------------------------------------------------------------------------
// Checks after a batch

bool KV_TavoTrans::check_src(KV_FileReqTransCp& req, CpList& batch, const KV_PathDef& src,
                             const Names& names, bool segmented)
{
    KV_FileMan* man_src = req.man_src();
    if (man_src == nullptr)
        return false;
    const bool cs = man_src->case_sens();
    KV_FileListStore store(cs, &names);
    bool ok = true;
    if (segmented)
        ok = man_src->get_dir_list(req, src, store, req.src_held(), &req.log().path_src());
    if (!ok || !req.executed())
        return ok;
    for (Entry* e : batch) {
        KV_TransLogCp& sl = e->log();
        const KV_FileData& fd = sl.fdata();
        if (segmented && !e->test_flag(F_RESTART)) {
            bool same = false;
            for (KV_FileTreeNode* node : store.entries()) {
                if (!same_kind_named(node, fd, fd.name(), cs))
                    continue;
                const KV_FileData& now = node->fdc();
                if (!fd.cmp_size(now, false)) {
                    req.eh().set_err(1,
                                     "Post transfer check: The length of the source file \"%s\" "
                                     "has changed (%lld, %lld bytes).",
                                     fd.name().data(), static_cast<long long>(fd.size(false)),
                                     static_cast<long long>(now.size(false)));
                } else if (!(fd.time() == now.time())) {
                    req.eh().set_err(1,
                                     "Post transfer check: The source file \"%s\" has changed "
                                     "(%s, %s).",
                                     fd.name().data(), fd.time().data(), now.time().data());
                } else {
                    same = true;
                }
                break;
            }
            if (!same)
                e->set_flag(F_RESTART);
        }
        if (e->test_flag(F_RESTART))
            continue;
        if (!sl.multifrag()) {
            const int64_t size = sl.size();
            if (sl.trans_mode_src() == KV_TRANS_MODE_BINARY && fd.valid_size(false) &&
                size != fd.size(false) && (size > fd.size(false) || !e->test_flag(F_READ))) {
                if (!e->test_flag(F_FAILED))
                    req.eh().set_err(1,
                                     "Post transfer check: The length of the source file \"%s\" "
                                     "has changed (%lld, %lld bytes).",
                                     fd.name().data(), static_cast<long long>(fd.size(false)),
                                     static_cast<long long>(size));
                e->set_flag(F_RESTART);
                if (!e->test_flag(F_READ))
                    e->set_flag(F_LENGTH);
            }
        } else {
            bool partial = false;
            while (!e->test_flag(F_RESTART)) {
                KV_FileFrag* f = nullptr;
                if (!sl.man_frag().find_state(KV_FileFrag::FAILED, &f) || f == nullptr)
                    break;
                e->set_flag(F_READ);
                if (f->pos() < f->end()) {
                    partial = true;
                    f->set_state(KV_FileFrag::PARTIAL);
                } else {
                    e->set_flag(F_RESTART);
                }
            }
            if (e->test_flag(F_READ) && !partial)
                e->set_flag(F_RESTART);
        }
    }
    return ok;
}

bool KV_TavoTrans::check_dst(KV_FileReqTransCp& req, CpList& batch, const KV_PathDef& dst,
                             const Names& /*names*/, const Names* names_src, const Names* names_dst)
{
    KV_FileMan* man_src = req.man_src();
    KV_FileMan* man_dst = req.man_dst();
    if (man_src == nullptr || man_dst == nullptr)
        return false;
    const bool cs = man_dst->case_sens();
    // Only the destination names of this batch's files are looked for (not
    // the request's whole selection), so that a manager that can ask for
    // names one by one need not list a folder that grows with every batch.
    Names wanted;
    for (Entry* e : batch) {
        if (e->test_flag(F_FAILED))
            continue;
        KV_String dname;
        map_name(dname, e->log().fdata().name(), names_src, names_dst, man_src->case_sens());
        if (!wanted.add(dname))
            return false;
    }
    KV_FileListStore store(cs, &wanted);
    const bool ok = man_dst->get_dir_names(req, dst, store);
    if (!ok || !req.executed())
        return ok;
    for (Entry* e : batch) {
        if (e->test_flag(F_FAILED))
            continue;
        KV_TransLogCp& sl = e->log();
        const KV_FileData& fd = sl.fdata();
        KV_String dname;
        map_name(dname, fd.name(), names_src, names_dst, man_src->case_sens());
        bool found = false;
        bool right = true;
        for (KV_FileTreeNode* node : store.entries()) {
            if (!same_kind_named(node, fd, dname, cs))
                continue;
            found = true;
            const KV_FileData& now = node->fdc();
            right = !(sl.trans_mode_dst() == KV_TRANS_MODE_BINARY && now.valid_size(false) &&
                      now.size(false) != sl.size());
            if (!right)
                req.eh().set_err(1,
                                 "Post transfer check: Invalid length of the destination file "
                                 "\"%s\" (%lld, %lld bytes).",
                                 now.name().data(), static_cast<long long>(fd.size(false)),
                                 static_cast<long long>(now.size(false)));
            break;
        }
        if (!found || !right) {
            e->set_flag(F_WRITE);
            if (!found)
                req.eh().set_err(1, "Post transfer check: Uploaded file \"%s\" not found.",
                                 dname.data());
        }
    }
    return ok;
}
