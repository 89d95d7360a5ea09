// KV_TransLogTransCp: the request log of a copy or move request.
#include "transfers/kv_translogtranscp.h"

#include <functional>
#include <mutex>
#include <new>
#include <string_view>

#include "datasources/kv_translogio.h"
#include "foundation/kv_file.h"
#include "foundation/kv_msg.h"
#include "foundation/kv_tmpfile.h"
#include "foundation/private_fs.h"
#include "requests/kv_fileman.h"
#include "requests/kv_filereq.h"
#include "requests/kv_filereqman.h"
#include "requests/kv_reqmsg.h"
#include "transfers/kv_translogcp.h"

namespace {

// Phase 2 is the upload pass of an edit, in which the source and destination accessors swap. Phase
// 3 is final, and next_phase refuses to move past it.
constexpr uint8_t PHASE_UPLOAD = 2;
constexpr uint8_t PHASE_DONE = 3;

// Appends to `to` without clearing it first, which works because the constructor's lists start
// empty. The loop stops at the first name that cannot be added, so `to` keeps a prefix of `from`
// rather than a list with gaps.
void copy_names(KVTL::KV_ListVal<KV_String>& to, const KVTL::KV_ListVal<KV_String>& from)
{
    to.set_grow(85);
    for (const KV_String& n : from) {
        if (!to.add(n))
            break;
    }
}

// Whether `name` names a file directly inside the temporary transfer folder,
// where every sub-log is made.
bool in_tmp_dir(const KV_String& name)
{
    // A folder path of length 0 or 1 is refused, so that no short or empty folder matches every
    // name. The name must be strictly longer than the folder, so the folder itself never matches.
    const KV_String dir = KV_File::path(KV_PATH_TMP, true);
    if (dir.length() <= 1 || name.length() <= dir.length() || name.part(0, dir.length()) != dir)
        return false;
    // With folder D, the name D+"a.log" passes. D+"s/a.log" fails on the '/', and D+".." fails so
    // that it cannot point at the parent.
    const KV_String rest = name.part(dir.length(), name.length());
    return !rest.contains('/') && rest != "." && rest != "..";
}

} // namespace

KV_TransLogTransCp::KV_TransLogTransCp(const KV_String& name, const KV_PathDef& path_src,
                                       const KV_PathDef& path_dst,
                                       const KVTL::KV_ListVal<KV_String>& names_src,
                                       const KVTL::KV_ListVal<KV_String>& names_dst,
                                       const KV_FileReqTransParamsCp& params)
    : KV_TransLogTrans(name), params_(params), path_src_(path_src), path_dst_(path_dst)
{
    // The constructor always starts with fileop COPY, phase 0 and an empty last-pass time. set_ids
    // and set_fileop fill in the rest before create.
    copy_names(names_src_, names_src);
    copy_names(names_dst_, names_dst);
    fopcps.set_grow(1024);
}

KV_TransLogTransCp::~KV_TransLogTransCp()
{
    // drop_items touches index_, last_rec_ and parts_, which are all guarded by the lock.
    std::lock_guard<KV_Lock> hold(lock);
    drop_items();
}

void KV_TransLogTransCp::set_ids(const KV_FileManId& src, const KV_FileManId& dst)
{
    id_man_src_ = src;
    id_man_dst_ = dst;
}

KV_Time KV_TransLogTransCp::tm_last_cp()
{
    // set_tm_last_cp writes this field under the same lock, so the lock keeps the read consistent.
    std::lock_guard<KV_Lock> hold(lock);
    return tm_last_cp_;
}

const KV_PathDef& KV_TransLogTransCp::path_src()
{
    // In phase 2 the changed local copies travel back, so the configured destination becomes the
    // source. The three accessors below swap the same way.
    return phase() == PHASE_UPLOAD ? path_dst_ : path_src_;
}

const KV_PathDef& KV_TransLogTransCp::path_dst()
{
    return phase() == PHASE_UPLOAD ? path_src_ : path_dst_;
}

const KVTL::KV_ListVal<KV_String>& KV_TransLogTransCp::list_files_src()
{
    return phase() == PHASE_UPLOAD ? names_dst_ : names_src_;
}

const KVTL::KV_ListVal<KV_String>& KV_TransLogTransCp::list_files_dst()
{
    return phase() == PHASE_UPLOAD ? names_src_ : names_dst_;
}

uint8_t KV_TransLogTransCp::mirror()
{
    // reset_tm_susp changes params_ under this lock, so every parameter read below takes it too.
    std::lock_guard<KV_Lock> hold(lock);
    return params_.mirror();
}

uint8_t KV_TransLogTransCp::tm_type()
{
    std::lock_guard<KV_Lock> hold(lock);
    return params_.tm_type();
}

uint32_t KV_TransLogTransCp::tm_def()
{
    std::lock_guard<KV_Lock> hold(lock);
    return params_.tm_def();
}

uint16_t KV_TransLogTransCp::dayspec()
{
    std::lock_guard<KV_Lock> hold(lock);
    return params_.dayspec();
}

bool KV_TransLogTransCp::skip_sz()
{
    std::lock_guard<KV_Lock> hold(lock);
    return params_.skip_sz();
}

bool KV_TransLogTransCp::del_src()
{
    std::lock_guard<KV_Lock> hold(lock);
    return params_.del_src();
}

bool KV_TransLogTransCp::dtrans()
{
    std::lock_guard<KV_Lock> hold(lock);
    return params_.dtrans();
}

uint8_t KV_TransLogTransCp::phase()
{
    // The acquire load pairs with the release stores in next_phase, restart and read_data, so
    // callers can read the phase without the lock.
    return phase_.load(std::memory_order_acquire);
}

bool KV_TransLogTransCp::next_phase()
{
    std::lock_guard<KV_Lock> hold(lock);
    // The log file is reopened first because the phase byte is rewritten in place on disk.
    if (phase_ == PHASE_DONE || !reopen())
        return false;
    uint8_t next = PHASE_DONE;
    // An edit steps 0->1->2->3. Any other operation jumps straight to 3, for example from phase 0
    // or 1. For an edit in phase 1, next is 2.
    if (fileop_ == KV_FILEOP_EDIT && phase_ < PHASE_UPLOAD)
        next = static_cast<uint8_t>(phase_ + 1);
    KV_TransLogOut out(pos_phase);
    if (!out.num(next) || !out.rewrite(file))
        return false;
    // Memory is updated only after the rewrite succeeds. A failed write therefore leaves the phase
    // as it was, both on disk and in memory.
    phase_.store(next, std::memory_order_release);
    return true;
}

bool KV_TransLogTransCp::set_tm_last_cp(const KV_Time& time)
{
    std::lock_guard<KV_Lock> hold(lock);
    // The same order as next_phase: the file is written at pos_tm_last_cp first, and the field
    // changes only on success.
    KV_TransLogOut out(pos_tm_last_cp);
    if (!reopen() || !out.time(time) || !out.rewrite(file))
        return false;
    tm_last_cp_ = time;
    return true;
}

// ---------------------------------------------------------------------------
// Copy items

size_t KV_TransLogTransCp::RecKeyHash::operator()(const RecKey& k) const noexcept
{
    // Seeded with the phase, so the download and upload records of one file land apart. Each path
    // entry is mixed in with the usual hash-combine step.
    size_t h = k.phase;
    const KV_PathDef& p = *k.path;
    for (uint32_t i = 0; i < p.entries(); ++i) {
        const KV_String& e = p.at(i);
        const size_t eh = std::hash<std::string_view>()(std::string_view(e.data(), e.length()));
        h ^= eh + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
    }
    return h;
}

bool KV_TransLogTransCp::index_recs()
{
    // Records are only appended or all dropped. A matching count therefore means no record was
    // added since the last build.
    if (indexed_ == fopcps.size())
        return true;
    try {
        index_.clear();
        index_.reserve(fopcps.size());
        // emplace keeps the first record of a key if two records ever share one.
        for (KV_TransLogFileGrpFopCp* r : fopcps)
            index_.emplace(RecKey{r->phase(), &r->path()}, r);
        indexed_ = fopcps.size();
        return true;
    } catch (const std::bad_alloc&) {
        // A half-built index is never trusted. Clearing it and setting indexed_ to 0 makes
        // find_rec fall back to the sorted list.
        index_.clear();
        indexed_ = 0;
        return false;
    }
}

void KV_TransLogTransCp::index_added(KV_TransLogFileGrpFopCp* rec)
{
    // The new record is added only when the index covered all records before it. For example, with
    // 10 records and indexed_ at 9 it is added. With indexed_ at 5 it is skipped, and the next
    // index_recs rebuilds all 10.
    if (indexed_ + 1 != fopcps.size())
        return;
    try {
        index_.emplace(RecKey{rec->phase(), &rec->path()}, rec);
        ++indexed_;
    } catch (const std::bad_alloc&) {
        // The index stays behind; the next lookup builds it again.
    }
}

KV_TransLogFileGrpFopCp* KV_TransLogTransCp::find_rec(uint8_t phase, const KV_PathDef& path)
{
    // This cache check runs before any hashing. A miss leaves last_rec_ unchanged.
    if (last_rec_ != nullptr && last_rec_->phase() == phase && last_rec_->path() == path)
        return last_rec_;
    KV_TransLogFileGrpFopCp* found = nullptr;
    if (index_recs()) {
        // The key points at the caller's path only for the lookup. Stored keys point into the
        // records themselves, so they stay valid until drop_items deletes the records.
        const auto it = index_.find(RecKey{phase, &path});
        if (it == index_.end())
            return nullptr;
        found = it->second;
    } else {
        // Without an index, a throwaway record with an empty sub-log name serves as the search key
        // for the sorted list.
        KV_TransLogFileGrpFopCp key(phase, path, KV_String());
        if (!fopcps.find(&key, &found))
            return nullptr;
    }
    last_rec_ = found;
    return found;
}

bool KV_TransLogTransCp::set_status(KV_TransLogFileGrpFopCp& rec)
{
    std::lock_guard<KV_Lock> hold(lock);
    // A name that cannot be stored is refused before anything is written.
    if (!KV_TransLogFileGrpFopCp::sublog_fits(rec.sublog()))
        return false;
    KV_TransLogFileGrpFopCp* found = find_rec(rec.phase(), rec.path());
    KV_TransLogFileGrpFopCp* added = nullptr;
    const bool ok = put_found(
        fopcps, rec, found,
        [&](KV_TransLogFileGrpFopCp& r) {
            // The sub-log name is written only when rec names one. An empty name never clears a
            // stored one, because clearing is del_sublog's job, which also deletes the file.
            return r.update(file, rec.status(), rec.size(), rec.tm_text()) &&
                   (rec.sublog().empty() || r.set_sublog(file, rec.sublog()));
        },
        &added);
    // Only a freshly appended record is cached and indexed. An updated one was already found and
    // is already cached.
    if (added != nullptr && found == nullptr) {
        last_rec_ = added;
        index_added(added);
    }
    return ok;
}

uint8_t KV_TransLogTransCp::status(const KV_PathDef& path, KV_String* sublog, int64_t* size,
                                   KV_String* tm_text)
{
    std::lock_guard<KV_Lock> hold(lock);
    // Uses the current phase. When no record exists, the return is 0 and the out values are left
    // untouched.
    const KV_TransLogFileGrpFopCp* rec = find_rec(phase_, path);
    if (rec == nullptr)
        return 0;
    if (sublog != nullptr)
        *sublog = rec->sublog();
    if (size != nullptr)
        *size = rec->size();
    if (tm_text != nullptr)
        *tm_text = rec->tm_text();
    return rec->status();
}

uint8_t KV_TransLogTransCp::status_in(uint8_t phase, const KV_PathDef& path)
{
    std::lock_guard<KV_Lock> hold(lock);
    const KV_TransLogFileGrpFopCp* rec = find_rec(phase, path);
    return rec == nullptr ? 0 : rec->status();
}

bool KV_TransLogTransCp::set_props(KV_TransLogFileGrpFopCp& rec, int64_t size, const KV_Time& time)
{
    std::lock_guard<KV_Lock> hold(lock);
    // reopen comes first because set_props rewrites the record in the log file.
    if (!reopen())
        return false;
    KV_TransLogFileGrpFopCp* found = find_rec(rec.phase(), rec.path());
    return found != nullptr && found->set_props(file, size, time);
}

bool KV_TransLogTransCp::props(const KV_PathDef& path, int64_t& size, KV_Time& time)
{
    std::lock_guard<KV_Lock> hold(lock);
    // The local copy was made, and its properties taken, in the first pass.
    const KV_TransLogFileGrpFopCp* rec = find_rec(0, path);
    if (rec == nullptr)
        return false;
    size = rec->size_local();
    time = rec->tm_local();
    return true;
}

bool KV_TransLogTransCp::update_prog(const KV_PathDef& path, int value)
{
    std::lock_guard<KV_Lock> hold(lock);
    KV_TransLogFileGrpFopCp* rec = find_rec(phase_, path);
    if (rec == nullptr)
        return false;
    // Progress is kept in memory only and is never rewritten to the file. tell passes the record
    // on.
    rec->set_progress(value);
    tell(rec);
    return true;
}

bool KV_TransLogTransCp::some_done()
{
    std::lock_guard<KV_Lock> hold(lock);
    for (const KV_TransLogFileGrpFopCp* r : fopcps) {
        // A finished record whose size is -1 is not counted.
        if (r->status() == KV_TransLogFileGrpFopCp::ST_DONE && r->size() != -1)
            return true;
    }
    return false;
}

bool KV_TransLogTransCp::inc_err(const KV_PathDef& path, uint32_t limit)
{
    std::lock_guard<KV_Lock> hold(lock);
    return count_err(find_rec(phase_, path), limit);
}

bool KV_TransLogTransCp::some_skipped()
{
    // The base's own records are checked first, before this class's lock is taken.
    if (KV_TransLogTrans::some_skipped())
        return true;
    std::lock_guard<KV_Lock> hold(lock);
    for (const KV_TransLogFileGrpFopCp* r : fopcps) {
        if (r->status() == KV_TransLogFileGrpFopCp::ST_SKIPPED)
            return true;
    }
    return false;
}

uint32_t KV_TransLogTransCp::skipped(std::vector<KV_PathDef>& first, uint32_t max)
{
    first.clear();
    uint32_t n = 0;
    std::lock_guard<KV_Lock> hold(lock);
    for (const KV_TransLogFileGrpFopCp* r : fopcps) {
        if (r->status() != KV_TransLogFileGrpFopCp::ST_SKIPPED)
            continue;
        // Every skipped record is counted, but only the first max are listed. For example, with 5
        // skipped records and max 2, it returns 5 and `first` holds 2 paths.
        if (n++ < max)
            first.push_back(r->path());
    }
    return n;
}

// ---------------------------------------------------------------------------
// Sub-logs

bool KV_TransLogTransCp::del_sublog(KV_TransLogFileGrpFopCp& rec, bool reset)
{
    // When resetting, the status block is rewritten first (status INIT, size 0, no time text). If
    // that fails, nothing is deleted.
    if (reset && !rec.update(file, KV_TransLogFileGrpFopCp::ST_INIT, 0, KV_String()))
        return false;
    if (rec.sublog().empty())
        return true;
    const KV_String old = rec.sublog();
    // The record forgets the name first: a record that still named a
    // deleted file could make a later run delete whatever takes the name.
    if (!rec.set_sublog(file, KV_String()))
        return false;
    // The name is unregistered and its part note dropped before the file goes. tmp_used and parts
    // then stop reporting it even if the delete fails.
    tmp_file_man().unreg(old);
    try {
        parts_.erase(std::string(old.data(), old.length()));
    } catch (const std::bad_alloc&) {
        // A name left behind only stops a later part of that name from
        // being taken for the request's own.
    }
    // A sub-log already gone is as good as deleted; asking first would cost
    // every file a call.
    return KV_File::del(old, false) || errno == ENOENT;
}

bool KV_TransLogTransCp::del_sublog(const KV_PathDef& path, bool reset)
{
    // An empty path has no record, which counts as done. A path without a record counts as done
    // too.
    if (path.empty())
        return true;
    if (!reopen())
        return false;
    KV_TransLogFileGrpFopCp* rec = find_rec(phase_, path);
    return rec == nullptr || del_sublog(*rec, reset);
}

bool KV_TransLogTransCp::del_sublog(KV_TransLogCp& sub)
{
    // The sub-log is closed before the lock is taken. It is looked up by its own source path in
    // the current phase, and its status is kept because reset is false.
    sub.close();
    std::lock_guard<KV_Lock> hold(lock);
    return del_sublog(sub.path_src(), false);
}

bool KV_TransLogTransCp::del_sublogs()
{
    std::lock_guard<KV_Lock> hold(lock);
    bool opened = false;
    for (KV_TransLogFileGrpFopCp* r : fopcps) {
        // Every record, whatever its phase: a sub-log named only by a record
        // of another phase would otherwise stay behind for ever.
        if (r->sublog().empty())
            continue;
        // The log file is opened lazily, only once some record names a sub-log. The loop stops at
        // the first failure, and later records keep their names.
        if (!opened && !reopen())
            return false;
        opened = true;
        if (!del_sublog(*r, false))
            return false;
    }
    return true;
}

bool KV_TransLogTransCp::file_del(const KV_PathDef& dst)
{
    KV_PathDef up(dst);
    uint32_t n = 0;
    // Climbs from dst towards the destination folder, counting the entries removed. Reaching an
    // empty path means dst lies outside that folder.
    while (!(up == path_dst_)) {
        if (up.empty())
            return false;
        up.remove_last();
        ++n;
    }
    KV_PathDef src(path_src_);
    // The last n entries of dst are grafted onto the source folder. For example, with destination
    // /d and dst /d/a/b, n is 2 and src becomes the source folder + a + b.
    for (uint32_t i = dst.entries() - n; i < dst.entries(); ++i) {
        if (!src.append(dst.at(i)))
            return false;
    }
    std::lock_guard<KV_Lock> hold(lock);
    // The configured folders are used regardless of phase. The record is looked up in the current
    // phase and reset to status 0.
    return del_sublog(src, true);
}

bool KV_TransLogTransCp::tmp_used(const KV_String& name)
{
    std::lock_guard<KV_Lock> hold(lock);
    // This is a linear scan over all records of every phase, so a name that any record still holds
    // counts as used.
    for (const KV_TransLogFileGrpFopCp* r : fopcps) {
        if (r->sublog() == name)
            return true;
    }
    return false;
}

void KV_TransLogTransCp::note_part(const KV_String& sublog, const KV_FileIdent& ident)
{
    // Empty names and unknown identities are ignored, so parts reports an unknown identity for
    // them.
    if (sublog.empty() || !ident.known())
        return;
    KV_FileIdent who = ident;
    // The descriptor is the writer's, and closed before the part is looked
    // at again.
    who.fd = -1;
    std::lock_guard<KV_Lock> hold(lock);
    try {
        parts_[std::string(sublog.data(), sublog.length())] = who;
    } catch (const std::bad_alloc&) {
        // Without it the part is judged by its owner and length alone.
    }
}

bool KV_TransLogTransCp::parts(std::vector<PartOf>& out)
{
    out.clear();
    std::lock_guard<KV_Lock> hold(lock);
    try {
        for (const KV_TransLogFileGrpFopCp* r : fopcps) {
            // One entry is made per record that names a sub-log. Records with no note keep a
            // default identity.
            if (r->sublog().empty())
                continue;
            PartOf p;
            p.sublog = r->sublog();
            p.phase = r->phase();
            const auto it = parts_.find(std::string(p.sublog.data(), p.sublog.length()));
            if (it != parts_.end())
                p.ident = it->second;
            out.push_back(p);
        }
    } catch (const std::bad_alloc&) {
        // On allocation failure the result is false, and `out` may already hold some entries.
        return false;
    }
    return true;
}

bool KV_TransLogTransCp::fileop(const KV_PathDef& src, const KV_PathDef& dst, KV_FileMan& man_src,
                                KV_FileMan& man_dst, KV_TransLogFileGrpFopCp* const rec)
{
    // A plain copy has no follow-up step.
    if (fileop_ == KV_FILEOP_COPY)
        return true;
    const uint8_t ph = phase();
    if (ph == 0) {
        KV_Informer* root = kv_root_informer();
        KV_String local;
        // The root informer is checked before anything is recorded. Without it, neither the
        // properties nor the message are produced.
        if (root == nullptr || !man_dst.man_path().build_path(local, dst, false, 0))
            return false;
        if (rec != nullptr) {
            int64_t size = 0;
            KV_Time time;
            if (!KV_File::props(local, size, time) || !set_props(*rec, size, time))
                return false;
        }
        // Any data-source manager other than the standard one means the local file is a fetched
        // copy.
        const bool tmp_copy = man_src.type() != KV_FILE_MAN_TYPE_STD;
        // The temporary copy of a remote file is the user's alone, like the
        // private folder it was fetched into: the download put it in place
        // with the mode of any new file.
        if (tmp_copy && !kv_private_tighten(local.data()))
            return false;
        auto* msg = new (std::nothrow) KV_MsgFileOp(fileop_, local, src.last(), tmp_copy);
        if (msg == nullptr)
            return false;
        root->send(msg);
        return true;
    }
    // In phase 2 the accessors are swapped, so man_src is where the upload reads the local copy
    // from. A non-standard source, like phases 1 and 3, has nothing to delete.
    if (ph == PHASE_UPLOAD && man_src.type() == KV_FILE_MAN_TYPE_STD) {
        // The source of the upload is the local copy of the first pass.
        KV_String local;
        return man_src.man_path().build_path(local, src, false, 0) && KV_File::del(local, false);
    }
    return true;
}

// ---------------------------------------------------------------------------
// Slots

void KV_TransLogTransCp::drop_items()
{
    // The caller must hold the lock. The records are owned here, and the index, the cache and the
    // part notes are cleared with them so that no pointer to a deleted record remains.
    for (KV_TransLogFileGrpFopCp* r : fopcps)
        delete r;
    fopcps.clear();
    index_.clear();
    indexed_ = 0;
    last_rec_ = nullptr;
    parts_.clear();
}

void KV_TransLogTransCp::cleanup(bool all)
{
    // The base cleans up first, outside this lock. The name lists go only with `all`.
    KV_TransLogTrans::cleanup(all);
    std::lock_guard<KV_Lock> hold(lock);
    drop_items();
    if (all) {
        names_src_.clear();
        names_dst_.clear();
    }
}

void KV_TransLogTransCp::changing_status(KV_REQ_STAT old, KV_REQ_STAT now)
{
    // Only a move into or out of the processed state matters. Other status changes send nothing.
    if (KV_FileReq::processed(old) == KV_FileReq::processed(now))
        return;
    KV_MsgReqLog* msg = window_msg();
    if (msg == nullptr)
        return;
    msg->log.chg |= KV_FileReqLog::CHG_ELEMS;
    add_item_lines(msg->log);
    send_window(msg);
}

bool KV_TransLogTransCp::forced_exec(uint8_t kind)
{
    // phase_ and params_ are both read under the lock here.
    std::lock_guard<KV_Lock> hold(lock);
    switch (kind) {
    case KV_TransLogFileGrpAns::ASK_OVERWRITE:
        return phase_ == PHASE_UPLOAD;
    case KV_TransLogFileGrpAns::ASK_DELETE:
        return params_.forced_exec() != KV_FEXEC_NONE;
    default:
        return false;
    }
}

bool KV_TransLogTransCp::read_elem(KV_FILE_REQ_LOG_ELEM kind, KV_TransLogIn& in, bool& handled)
{
    if (kind != KV_FILE_REQ_LOG_ELEM_FILEOP_CP) {
        // Other kinds are left to the base: handled is false and reading goes on.
        handled = false;
        return true;
    }
    KV_TransLogFileGrpFopCp* rec = nullptr;
    if (!read_rec(fopcps, in, handled, true, &rec))
        return false;
    if (!handled || rec->sublog().empty())
        return true;
    if (!in_tmp_dir(rec->sublog()) || rec->sublog() == name()) {
        // Not a sub-log of ours (a damaged file may even name the log
        // itself): never registered, never deleted.
        rec->forget_sublog();
        return true;
    }
    // A failure to register the sub-log name fails the whole read.
    return tmp_file_man().reg(rec->sublog());
}

void KV_TransLogTransCp::del_log()
{
    // Sub-logs go first, while the records still name them. Its result is not checked, so the base
    // removes the log either way.
    del_sublogs();
    KV_TransLogTrans::del_log();
}

void KV_TransLogTransCp::reset_tm_susp()
{
    std::lock_guard<KV_Lock> hold(lock);
    params_.reset_tm_susp();
}

bool KV_TransLogTransCp::restart()
{
    // If deleting the sub-logs fails, nothing is reset and the base restart is not called.
    if (!del_sublogs())
        return false;
    {
        std::lock_guard<KV_Lock> hold(lock);
        // The positions are cleared here, and write_data sets them anew when it writes the body.
        pos_tm_last_cp = 0;
        pos_phase = 0;
        phase_.store(0, std::memory_order_release);
        tm_last_cp_ = KV_Time();
    }
    return KV_TransLogTrans::restart();
}

bool KV_TransLogTransCp::get_log(uint32_t id, KV_FileReqLog& log)
{
    if (!KV_TransLogTrans::get_log(id, log))
        return false;
    std::lock_guard<KV_Lock> hold(lock);
    // Item lines are added only when log_this() holds. Otherwise the base's lines alone are a
    // success.
    return !log_this() || add_item_lines(log);
}

bool KV_TransLogTransCp::add_item_lines(KV_FileReqLog& log)
{
    // Stops at the first record whose line cannot be added.
    for (const KV_TransLogFileGrpFopCp* r : fopcps) {
        if (!add_log_elem(log, r))
            return false;
    }
    return true;
}

// ---------------------------------------------------------------------------
// Body

bool KV_TransLogTransCp::write_data()
{
    KV_TransLogOut out;
    // The field order must match read_data exactly, because every field after the start is read
    // back in this sequence.
    if (!write_data_beg(out) || !out.num<uint32_t>(fileop_) || !out.man_id(id_man_src_) ||
        !out.man_id(id_man_dst_) || !out.path(path_src_) || !out.path(path_dst_) ||
        !out.names(names_src_) || !out.names(names_dst_))
        return false;
    // The offsets of the phase byte and the last-pass time are kept so that next_phase and
    // set_tm_last_cp can rewrite them in place.
    pos_phase = out.pos();
    if (!out.num(phase_.load(std::memory_order_relaxed)))
        return false;
    pos_tm_last_cp = out.pos();
    if (!out.time(tm_last_cp_))
        return false;
    // No copy records are written here, so the records in memory are dropped to match.
    drop_items();
    return write_data_end(out);
}

bool KV_TransLogTransCp::read_data()
{
    // Records from an earlier read are dropped before the body is read again.
    drop_items();
    KV_TransLogIn in(file);
    uint32_t fileop = 0;
    // A damaged mode byte must not turn a copy into a mirror that deletes
    // at the destination, nor the file operation into another one.
    if (!read_data_beg(in) || params_.mirror() > 2 || params_.tm_type() > 4 || !in.num(fileop) ||
        fileop > KV_FILEOP_UPDATE_APP || !in.man_id(id_man_src_) || !in.man_id(id_man_dst_) ||
        !in.path(path_src_) || !in.path(path_dst_) || !in.names(names_src_) ||
        !in.names(names_dst_))
        return false;
    // fileop_ is assigned only after its range check has passed. The other fields read earlier are
    // already overwritten if a later check fails.
    fileop_ = static_cast<KV_FILEOP>(fileop);
    pos_phase = in.pos();
    uint8_t phase = 0;
    // A phase above 3 means a damaged file, and the read is refused.
    if (!in.num(phase) || phase > PHASE_DONE)
        return false;
    phase_.store(phase, std::memory_order_release);
    pos_tm_last_cp = in.pos();
    return in.time(tm_last_cp_) && read_data_end(in);
}
