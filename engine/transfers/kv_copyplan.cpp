// The copy plan of a folder pair: which files a copy or move request copies,
// which subfolders it walks, how a large file is cut into fragments; and the
// deletions of the mirror and of a move's sources.
#include "transfers/kv_copyplan.h"

#include <algorithm>
#include <new>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "foundation/kv_file.h"
#include "foundation/kv_fileliststore.h"
#include "foundation/kv_filetreenode.h"
#include "foundation/kv_showntext.h"
#include "foundation/posix_fs.h"
#include "foundation/src_file.h"
#include "requests/kv_fileman.h"
#include "transfers/kv_filereqtranscp.h"
#include "transfers/kv_filereqtransren.h"
#include "transfers/kv_translogfilegrp.h"

namespace {

// The observers an entry's list makes room for at a time: a small file has
// two (its fetch and its store), a segmented one one more per fragment.
// Room for 256 at once cost every small file 2 KiB allocated and freed.
constexpr uint32_t OBS_GROW = 8;

using Ans = KV_TransLogFileGrpAns;
using Rec = KV_TransLogFileGrpFopCp;
using Entry = KV_TavoTrans::KV_DirEntryCp;

// A name as a message quotes it: a long one is cut (at a character's
// start), so that it leaves room for the rest of the message.
KV_String msg_name(const KV_String& name)
{
    constexpr uint32_t most = 80;
    if (name.length() <= most)
        return name;
    uint32_t cut = most;
    while (cut > 0 && (static_cast<unsigned char>(name.data(cut)) & 0xC0) == 0x80)
        --cut;
    return name.part(0, cut) + "...";
}

bool dot_entry(const KV_String& name)
{
    return name == "." || name == "..";
}

bool sub_path(KV_PathDef& out, const KV_PathDef& dir, const KV_String& name)
{
    return (out = dir) && out.append(name) && !out.empty();
}

} // namespace

// ---------------------------------------------------------------------------
// KV_DirEntryCp

KV_TavoTrans::KV_DirEntryCp::KV_DirEntryCp(KV_FileReqTransCp& req, const KV_String& log_name)
    : log_(&req, log_name)
{
    obs_.set_grow(OBS_GROW);
}

KV_TavoTrans::KV_DirEntryCp::KV_DirEntryCp(KV_FileReqTransCp& req, const KV_String& src_name,
                                           const KV_FileData& fd, const KV_PathDef& src,
                                           const KV_PathDef& dst)
    : log_(&req, src_name, fd, src, dst)
{
    obs_.set_grow(OBS_GROW);
}

KV_TavoTrans::KV_DirEntryCp::~KV_DirEntryCp()
{
    free_obs();
}

void KV_TavoTrans::KV_DirEntryCp::free_obs()
{
    for (KV_FileReqObs* o : obs_)
        delete o;
    obs_.clear();
}

bool KV_TavoTrans::KV_DirEntryCp::add_obs(KV_FileReqObs* obs)
{
    return obs_.add(obs);
}

void KV_TavoTrans::KV_DirEntryCp::wait()
{
    for (KV_FileReqObs* o : obs_)
        o->wait();
}

bool KV_TavoTrans::KV_DirEntryCp::reset()
{
    state = 0;
    settle_err_.clear();
    // A refusal that an earlier batch did not settle says nothing of this one.
    KV_String refusal;
    log_.take_refused(refusal);
    free_obs();
    log_.man_frag().reset_request();
    // A segmented copy keeps the ranges it has; a new one gets its first
    // range here.
    if (log_.multifrag())
        return log_.init_frags(false);
    return log_.init_frags(true);
}

void KV_DirEntryCpList::free()
{
    for (KV_TavoTrans::KV_DirEntryCp* e : *this)
        delete e;
    clear();
}

bool KV_DirEntryCpList::take(KV_TavoTrans::KV_DirEntryCp* e)
{
    for (uint32_t i = 0; i < size(); ++i) {
        if (at(i) == e)
            return remove_at(i);
    }
    return false;
}

// ---------------------------------------------------------------------------
// Names

KV_String& KV_TavoTrans::map_name(KV_String& out, const KV_String& name, const Names* src,
                                  const Names* dst, bool case_sens)
{
    out = name;
    if (src == nullptr || dst == nullptr)
        return out;
    const uint32_t n = src->size() < dst->size() ? src->size() : dst->size();
    for (uint32_t i = 0; i < n; ++i) {
        if (src->at(i).compare(name, case_sens) == 0) {
            out = dst->at(i);
            break;
        }
    }
    return out;
}

// ---------------------------------------------------------------------------
// What the plan does with one entry

KV_TavoTrans::CpName KV_TavoTrans::check_name(const KV_FileData& src, const KV_String& dname,
                                              bool dst_local)
{
    // Listings of folders may hold their own "." and "..".
    if (!src.valid_file() || (src.is_dir() && dot_entry(src.name())))
        return CpName::QUIET;
    // Whatever protocol listed it, a name that is no single entry would put
    // the copy outside its destination folder.
    if (!KV_PathDef::is_entry_name(src.name()) || !KV_PathDef::is_entry_name(dname))
        return CpName::NOT_ENTRY;
    // On this machine's disk, a name too long for its file system fails
    // whatever is tried again, and a file arriving under a name of the form
    // the copies' temporary names have could stand in for another file's:
    // both are refused before any byte is fetched.
    if (dst_local && kv_name_too_long(dname))
        return CpName::TOO_LONG;
    if (dst_local && !src.is_dir() && kv_is_part_name(dname))
        return CpName::PART_FORM;
    return CpName::OK;
}

bool KV_TavoTrans::need_dst(const CpFacts& f)
{
    if (f.status == Rec::ST_INIT)
        return true;
    return !f.src.is_dir() && f.mirror &&
           (f.status == Rec::ST_DONE || f.status == Rec::ST_SKIPPED) &&
           f.src.size(false) == f.size && f.src.time() == f.time;
}

KV_TavoTrans::CpAct KV_TavoTrans::plan_entry(const CpFacts& f)
{
    // A folder with a record was accepted before (merged, or made by this
    // request): it is walked without a question.
    if (f.src.is_dir()) {
        if (f.status != Rec::ST_INIT || f.dst == nullptr)
            return CpAct::DESCEND;
        return f.dst->is_dir() ? CpAct::ASK_MERGE : CpAct::FILE_IN_WAY;
    }
    switch (f.status) {
    case Rec::ST_INIT:
        if (f.dst == nullptr)
            return CpAct::COPY;
        if (f.dst->is_dir())
            return CpAct::DIR_IN_WAY;
        if (f.skip_sz && f.src.cmp_size(*f.dst, true))
            return CpAct::SAME_SIZE;
        return f.phase == 2 ? CpAct::CHECK_UPLOAD : CpAct::ASK_OVERWRITE;
    case Rec::ST_RUNNING:
        // Accepted before: no question about the destination again.
        return f.sublog ? CpAct::RESUME : CpAct::COPY;
    case Rec::ST_DONE:
    case Rec::ST_SKIPPED:
        if (!f.mirror)
            return CpAct::DONE_BEFORE;
        if (need_dst(f) && f.dst != nullptr)
            return CpAct::UNCHANGED;
        return f.sublog ? CpAct::RESUME : CpAct::COPY;
    default:
        return CpAct::BAD_RECORD;
    }
}

bool KV_TavoTrans::keep_restored(bool dtrans, bool can_resume_get, const KV_FileData& fd,
                                 bool binary, uint8_t sublog_status, bool same_src)
{
    return (!dtrans && can_resume_get && fd.valid_size(false) && binary) ||
           (sublog_status > KV_TransLogCp::ST_RECEIVING && same_src);
}

// ---------------------------------------------------------------------------
// The plan

namespace {

void refuse_name(KV_FileReqTransCp& req, KV_TavoTrans::CpName why, const KV_String& sname,
                 const KV_String& dname)
{
    switch (why) {
    case KV_TavoTrans::CpName::NOT_ENTRY:
        req.eh().set_err(2, "Skipped %s: not a valid file name.",
                         KV_PathDef::is_entry_name(sname) ? dname.data() : sname.data());
        break;
    case KV_TavoTrans::CpName::TOO_LONG:
        req.eh().set_err(2, "Skipped a file (%s): %s", "the name is too long for the local disk",
                         msg_name(dname).data());
        break;
    case KV_TavoTrans::CpName::PART_FORM:
        req.eh().set_err(2, "Skipped a file (%s): %s",
                         "the name has the form of a file being written here",
                         msg_name(dname).data());
        break;
    default:
        break;
    }
}

// The entry of the copy that the sub-log `sublog` recorded for the source
// path `ps`, restored; null when it cannot go on (its sub-log is deleted).
Entry* restore_entry(KV_FileReqTransCp& req, KV_FileMan& man_src, const KV_String& sublog,
                     const KV_PathDef& ps)
{
    auto* e = new (std::nothrow) Entry(req, sublog);
    if (e == nullptr)
        return nullptr;
    if (e->log().restore(req.eh(), nullptr)) {
        const KV_TransLogCp& sl = e->log();
        if (KV_TavoTrans::keep_restored(req.dtrans(), man_src.can_resume_get(), sl.fdata(),
                                        sl.trans_mode_src() == KV_TRANS_MODE_BINARY, sl.status(),
                                        sl.path_src().is_equal(ps, man_src.case_sens())))
            return e;
    }
    req.log().del_sublog(e->log());
    delete e;
    return nullptr;
}

// Whether the edited file `full` going back (phase 2) to `pd` is as it was
// downloaded (the log's size and time of it match the local file's): then
// it is not uploaded, only handed to the log's file operation. Clears `ok`
// when the log cannot be written.
bool upload_unchanged(KV_TransLogTransCp& log, KV_FileMan& man_src, KV_FileMan& man_dst,
                      const KV_PathDef& ps, const KV_PathDef& pd, const KV_String& full, bool& ok)
{
    int64_t lsize = 0;
    KV_Time ltime;
    int64_t fsize = 0;
    KV_Time ftime;
    if (!log.props(pd, lsize, ltime) || !KV_File::props(full, fsize, ftime) || lsize != fsize ||
        ltime.impl() != ftime.impl())
        return false;
    ok = log.fileop(ps, pd, man_src, man_dst, nullptr);
    KV_String text;
    text.format("%s unchanged => skipping", ps.last().data());
    if (ok)
        ok = log.add_msg(text, 0);
    return true;
}

// An entry of the other kind in the way at the destination: an error that
// stops the walk, or in a mirror a warning, and the walk goes on. Either
// way the entry stays: putting one kind onto the other could only fail,
// and a mirror's attempts would hold the pass for good. The walk's ok.
bool in_way(KV_FileReqTransCp& req, bool mirror, const char* form, const KV_FileData& there)
{
    req.eh().set_err(mirror ? 1 : 2, form, there.name().data());
    return mirror;
}

// The files before `dname` in the folder that a folder folding names could
// take for it: those whose final or temporary name folds as its own does.
// `folded` holds the first name of each folded form met so far.
std::vector<KV_String> fold_peers(std::unordered_map<std::string, KV_String>& folded,
                                  const KV_String& dname)
{
    std::vector<KV_String> peers;
    for (const std::string& key : {kv_fold_name(dname), kv_fold_name(kv_part_name(dname))}) {
        const auto [at, first] = folded.emplace(key, dname);
        if (!first && !(at->second == dname) &&
            std::find(peers.begin(), peers.end(), at->second) == peers.end())
            peers.push_back(at->second);
    }
    return peers;
}

// A new entry for the copy of `fd`, with its transfer modes and, where
// several connections may fetch it, its fragments.
Entry* new_entry(KV_FileReqTransCp& req, KV_FileMan& man_src, KV_FileMan& man_dst,
                 const KV_String& full, const KV_FileData& fd, const KV_PathDef& ps,
                 const KV_PathDef& pd, bool data_in_log)
{
    auto* e = new (std::nothrow) Entry(req, full, fd, ps, pd);
    if (e == nullptr)
        return nullptr;
    const KV_TRANS_MODE mode_src = man_src.trans_mode(fd);
    const KV_TRANS_MODE mode_dst = man_dst.trans_mode(fd);
    bool segmented = false;
    uint32_t n = 0;
    const int64_t min = man_src.min_frag_size(n);
    if (data_in_log && man_src.can_resume_get() && fd.valid_size(false) &&
        mode_src == KV_TRANS_MODE_BINARY) {
        const int64_t frag = KV_TavoTrans::frag_size(fd.size(false), n, min);
        segmented = frag != 0;
        if (segmented)
            e->log().man_frag().set_min_size(frag);
    }
    e->log().set_flags_init(data_in_log, segmented, mode_src, mode_dst);
    return e;
}

} // namespace

// What a copy does with a local entry that is no plain file or folder: a
// copy on this machine makes a link again as a link, whoever owns it, and
// never reads through it; an upload follows only the user's own link to a
// file (a link of anyone else's could have been put in a folder the user
// copies, to lead the copy to the user's own files) and plans what it sends
// there: a file of that file's size. Pipes, sockets and devices are never
// read.
KV_SrcOdd KV_TavoTrans::odd_entry(const KV_FileData& listed, bool local,
                                  std::optional<KV_FileData>& as_file)
{
    const KV_FileSeen& seen = listed.seen();
    const KV_SrcOdd odd = kv_src_odd_of(seen, local ? KV_SrcLinks::MAKE : KV_SrcLinks::FOLLOW_OWN);
    as_file.emplace(listed);
    as_file->set_fd_flags(0, KV_FD_DIR | KV_FD_INVALID);
    if (odd == KV_SrcOdd::NONE)
        as_file->set_size(seen.target_size);
    return odd == KV_SrcOdd::LINK ? KV_SrcOdd::NONE : odd;
}

bool KV_TavoTrans::skip_odd(KV_FileReqTransCp& req, const KV_PathDef& ps, const KV_PathDef& pd,
                            const KV_FileData& fd, KV_SrcOdd why)
{
    KV_TransLogTransCp& log = req.log();
    KV_FileMan* man_dst = req.man_dst();
    req.eh().set_err(1, "%s", kv_src_odd_sentence(why));
    KV_String text;
    if (man_dst == nullptr || !man_dst->man_path().build_path(text, pd, false, 0))
        text = pd.last();
    req.eh().set_err(0, "Skipped a file that no attempt can copy (%s): \"%s\"",
                     kv_src_odd_text(why), kv_shown_text(text).data());
    Rec rec(log.phase(), Rec::ST_SKIPPED, ps, KV_String(), fd.size(false), fd.time());
    const bool ok = log.set_status(rec) && log.clr_answer(Ans::ASK_OVERWRITE, pd);
    if (!ok)
        log_failed(req);
    return ok;
}

bool KV_TavoTrans::cmp_dir(KV_FileReqTransCp& req, KV_FileListStore& ls_src,
                           KV_FileListStore& ls_dst, const KV_PathDef& src, const KV_PathDef& dst,
                           CpList& entries, KVTL::KV_ListVal<KV_NamePair>& dirs,
                           const Names* names_src, const Names* names_dst)
{
    KV_FileMan* man_src = req.man_src();
    KV_FileMan* man_dst = req.man_dst();
    if (man_src == nullptr || man_dst == nullptr)
        return false;
    KV_TransLogTransCp& log = req.log();
    const bool local =
        man_src->type() == KV_FILE_MAN_TYPE_STD && man_dst->type() == KV_FILE_MAN_TYPE_STD;
    const bool data_in_log =
        !req.dtrans() && man_src->log_incl_data(log.path_src(), log.path_dst(), man_dst);
    const bool cs = man_src->case_sens();
    const bool mirror = log.mirror() != 0;
    const bool skip_sz = log.skip_sz();
    const uint8_t phase = log.phase();
    // On this machine's disk the folder may fold names (a USB stick, a
    // share): the first file of each folded final or temporary name, so
    // that a later one that folds to the same knows which files it could
    // be one entry with.
    const bool fold = man_dst->type() == KV_FILE_MAN_TYPE_STD;
    std::unordered_map<std::string, KV_String> folded;
    bool ok = true;

    // What a local listing saw tells links, pipes, sockets and devices.
    const bool seen_src = man_src->type() == KV_FILE_MAN_TYPE_STD;

    for (KV_FileTreeNode* node : ls_src.entries()) {
        if (!ok || req.stopped())
            break;
        const KV_FileData& listed = node->fdc();
        std::optional<KV_FileData> as_file;
        KV_SrcOdd odd = KV_SrcOdd::NONE;
        if (seen_src && listed.seen().known() && !listed.seen().regular() && !listed.seen().dir())
            odd = odd_entry(listed, local, as_file);
        const KV_FileData& fd = as_file ? *as_file : listed;
        const KV_String& sname = node->name();
        KV_String dname;
        map_name(dname, sname, names_src, names_dst, cs);
        const CpName named = check_name(fd, dname, fold);
        if (named != CpName::OK) {
            refuse_name(req, named, sname, dname);
            continue;
        }
        KV_PathDef ps;
        KV_PathDef pd;
        if (!sub_path(ps, src, sname) || !sub_path(pd, dst, dname)) {
            ok = false;
            break;
        }
        KV_String sublog;
        int64_t rsize = 0;
        KV_String rtime;
        const uint8_t st = log.status(ps, &sublog, &rsize, &rtime);
        std::vector<KV_String> peers;
        if (fold && !fd.is_dir())
            peers = fold_peers(folded, dname);
        CpFacts f{fd, nullptr, st, !sublog.empty(), rsize, rtime, mirror, skip_sz, phase};
        KV_FileTreeNode* x = nullptr;
        std::optional<KV_FileData> dst_as_file;
        if (need_dst(f) && ls_dst.find(dname, &x)) {
            f.dst = &x->fdc();
            // A link that an earlier copy made again is replaced as a file
            // is, whatever it leads to.
            if (as_file && local && f.dst->seen().link()) {
                dst_as_file.emplace(*f.dst);
                dst_as_file->set_fd_flags(0, KV_FD_DIR | KV_FD_INVALID);
                f.dst = &*dst_as_file;
            }
        }
        const CpAct act = plan_entry(f);
        uint8_t answer = Ans::ANS_NONE;

        switch (act) {
        case CpAct::ASK_MERGE: {
            ok = log.ask(Ans::ASK_OVERWRITE, answer, pd, man_dst->informer(), *f.dst,
                         KV_ASK_YES_ALL, &req);
            if (!ok || answer != Ans::ANS_YES)
                continue;
            // Recorded, so that a restart does not ask again.
            Rec rec(phase, Rec::ST_RUNNING, ps, KV_String(), 0, KV_String());
            ok = log.set_status(rec) && dirs.add(KV_NamePair(sname, dname));
            continue;
        }
        case CpAct::DESCEND:
            ok = dirs.add(KV_NamePair(sname, dname));
            continue;
        case CpAct::FILE_IN_WAY:
            ok = in_way(req, mirror, "The file %s already exists.", *f.dst);
            continue;
        case CpAct::DONE_BEFORE:
        case CpAct::UNCHANGED:
            continue;
        case CpAct::BAD_RECORD:
            ok = false;
            continue;
        default:
            break;
        }
        if (odd != KV_SrcOdd::NONE) {
            ok = skip_odd(req, ps, pd, fd, odd);
            continue;
        }

        Entry* e = act == CpAct::RESUME ? restore_entry(req, *man_src, sublog, ps) : nullptr;
        if (e == nullptr) {
            KV_String full;
            if (!man_src->man_path().build_path(full, ps, false, 0) || full.empty()) {
                ok = false;
                continue;
            }
            if (act == CpAct::SAME_SIZE ||
                (act == CpAct::CHECK_UPLOAD &&
                 upload_unchanged(log, *man_src, *man_dst, ps, pd, full, ok)))
                continue;
            if (act == CpAct::DIR_IN_WAY) {
                ok = in_way(req, mirror, "The directory %s already exists.", *f.dst);
                continue;
            }
            if (act == CpAct::CHECK_UPLOAD || act == CpAct::ASK_OVERWRITE) {
                ok = log.ask(Ans::ASK_OVERWRITE, answer, pd, man_dst->informer(), *f.dst,
                             KV_ASK_YES_ALL, &req);
                if (!ok || answer != Ans::ANS_YES)
                    continue;
            }
            e = new_entry(req, *man_src, *man_dst, full, fd, ps, pd, data_in_log);
            if (e == nullptr) {
                ok = false;
                continue;
            }
        }
        e->log().set_no_file(local);
        e->set_folded_with(std::move(peers));
        if (!entries.add(e)) {
            delete e;
            ok = false;
        }
    }
    return ok;
}

int64_t KV_TavoTrans::frag_size(int64_t size, uint32_t nworkers, int64_t min)
{
    if (size <= 0 || nworkers < 2 || min <= 0)
        return 0;
    const auto total = static_cast<uint64_t>(size);
    for (uint32_t k = nworkers; k >= 2; --k) {
        const uint64_t frag = total / k + (total % k != 0 ? 1 : 0);
        if (static_cast<uint64_t>(min) <= frag)
            return static_cast<int64_t>(frag);
    }
    return 0;
}

bool KV_TavoTrans::mirror_dir(KV_FileReqTransCp& req, KV_FileListStore& ls_src,
                              KV_FileListStore& ls_dst, const KV_PathDef& dst)
{
    KV_FileMan* man = req.man_dst();
    if (man == nullptr)
        return false;
    Names names;
    bool removed = true;
    while (removed) {
        removed = false;
        for (uint32_t i = 0; i < ls_dst.entries().size(); ++i) {
            KV_FileTreeNode* node = ls_dst.entries().at(i);
            if (dot_entry(node->name()) || ls_src.contains(node))
                continue;
            if (!names.add(node->name()) || !ls_dst.remove_at(i))
                return false;
            // Taken out of the listing, the node is ours.
            delete node;
            removed = true;
            break;
        }
    }
    return del_files(req, man, dst, names, true, req.log().path_dst());
}

bool KV_TavoTrans::del_files(KV_FileReqTransCp& req, KV_FileMan* man, const KV_PathDef& folder,
                             const Names& names, bool report, const KV_PathDef& root)
{
    if (man == nullptr)
        return false;
    if (names.empty())
        return true;
    const KV_FileReqTransParamsRm params(req.log().params());
    auto* rm = new (std::nothrow) KV_FileReqTransRm(man, folder, names, params);
    if (rm == nullptr)
        return false;
    // The delete request has no log file of its own: what it cannot do
    // must reach the copy request's log.
    rm->log().set_eh(&req.eh());
    rm->reset_executed();
    rm->set_walk_root(root);
    // A move's sources go from the folder the user saw listed or not at all.
    if (root == req.log().path_src())
        rm->set_root_held(req.src_held());
    const bool ok = trans_rm(*rm, rm->log().path(), &rm->log().list_files(), nullptr, &req, report);
    if (rm->folder_moved())
        req.set_folder_moved();
    req.set_executed(ok && rm->executed());
    delete rm;
    return ok;
}
