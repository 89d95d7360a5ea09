// The rename and delete transfer requests.
#include "transfers/kv_filereqtransren.h"

#include <algorithm>
#include <mutex>
#include <new>

#include "foundation/kv_msg.h"
#include "foundation/kv_showntext.h"
#include "requests/kv_fileman.h"
#include "requests/kv_filereqman.h"
#include "requests/kv_filereqtasks.h"
#include "requests/kv_tavo.h"
#include "transfers/kv_filereqtaskstrans.h"

namespace {

const char OP_RENAME[] = "Rename";
const char OP_DELETE[] = "Delete";

const KVTL::KV_ListVal<KV_String>& no_names()
{
    static const KVTL::KV_ListVal<KV_String> none;
    return none;
}

// The folder text of `path` in the manager's notation, ending in its
// separator.
bool folder_text(KV_String& out, const KV_PathMan& pm, const KV_PathDef& path)
{
    KV_String text;
    if (!pm.build_path(text, path, false, 0))
        return false;
    // The folders' names are a server's or anyone's.
    out = kv_shown_text(pm.compl_dir(text));
    return true;
}

} // namespace

// The base keeps a reference to the kind's log, which the kind builds only after this constructor
// returns, so nothing here may read names_log yet.
KV_FileReqTransNames::KV_FileReqTransNames(KV_TransLogTransNames& log)
    : KV_FileReqTrans(log), names_log(log)
{
}

KV_FileReqTransNames::~KV_FileReqTransNames()
{
    set_term_status();
    // The hold is released and the pointer cleared under the request's lock, so a thread that
    // takes that lock never sees a manager whose hold is already gone.
    std::lock_guard<KV_Lock> hold(lock);
    if (man_ != nullptr)
        man_->unlock(true);
    man_ = nullptr;
}

// lock(true) takes the counted hold that the destructor gives back with unlock(true); a null
// manager takes no hold and leaves man_ null.
void KV_FileReqTransNames::init(KV_FileMan* man)
{
    man_ = man;
    if (man != nullptr)
        man->lock(true);
}

bool KV_FileReqTransNames::req_processed()
{
    // The usage check is queued only when the root informer, the owning request manager and a
    // bound file manager all exist; the slot returns true in every case.
    KV_Informer* root = kv_root_informer();
    KV_FileReqMan* m = man();
    if (root != nullptr && m != nullptr && man_ != nullptr)
        m->add_task(KV_FileReqTaskUsgChck(*root, man_->id()));
    return true;
}

bool KV_FileReqTransNames::operator==(const KV_FileReq& other) const
{
    // A request without a bound manager equals no request, not even an identical one.
    if (type() != other.type() || man_ == nullptr)
        return false;
    const auto* o = dynamic_cast<const KV_FileReqTransNames*>(&other);
    // The same folder and names on another server are another request: a
    // delete on server B must not be dropped as a duplicate of one on A.
    if (o == nullptr || !same_man(man_, o->man_))
        return false;
    // The case rule of this request's manager applies to both sides. The names are compared
    // pairwise in order, so [a, b] against [b, a] fails at i = 0 and the two are different
    // requests.
    const bool cs = man_->case_sens();
    const auto& a = names_log.list_files();
    const auto& b = o->names_log.list_files();
    if (!same_paths(*o, cs) || a.size() != b.size())
        return false;
    for (uint32_t i = 0; i < a.size(); ++i) {
        if (a.at(i).compare(b.at(i), cs) != 0)
            return false;
    }
    return true;
}

const char* KV_FileReqTransNames::get_descr(KV_String& descr, bool detailed) const
{
    // Without a manager or its parameters, descr keeps whatever it held and only the operation
    // name comes back.
    const char* op = op_name();
    if (man_ == nullptr)
        return op;
    // The short form is "<name> <id>" followed by the files. The detailed form puts a label in
    // front of this, then adds a blank line, the folder header and the files, but only when
    // descr_paths succeeds.
    descr = detailed ? KV_String("Data source:\t") : KV_String();
    KV_FileManParams* params = man_->clone_params();
    if (params == nullptr)
        return op;
    descr += params->name() + " " + KV_String(man_->id());
    if (!detailed) {
        descr += descr_files(names_log.list_files(), false, no_names());
    } else {
        KV_String head;
        if (descr_paths(head, man_->man_path())) {
            descr += "\r\n\r\n";
            descr += head;
            descr += descr_files(names_log.list_files(), true, no_names());
        }
    }
    // The parameters from clone_params are freed with destr_clone on the path that used them.
    KV_FileManParams::destr_clone(params);
    return op;
}

bool KV_FileReqTransNames::involved(const KV_FileManId& id) const
{
    // Once the request is processed it no longer counts as using the manager, so the transfer
    // manager may close it.
    return !processed() && man_ != nullptr && man_->id() == id;
}

uint32_t KV_FileReqTransNames::retry_secs() const
{
    const uint32_t secs = KV_FileReqTrans::retry_secs();
    // For example, a base wait of 30 seconds and a data source rest_wait of 60 seconds give 60.
    return man_ != nullptr ? std::max(secs, man_->opts().rest_wait()) : secs;
}

void KV_FileReqTransNames::req_browse()
{
    KV_FileReqMan* m = man();
    if (m == nullptr || man_ == nullptr)
        return;
    auto* msg = new (std::nothrow) KV_MsgManNtf(man_->id(), KV_MAN_NTF_BROWSE, KV_String());
    if (msg != nullptr)
        m->informer().send(msg);
}

// ---------------------------------------------------------------------------
// KV_FileReqTransRen

KV_FileReqTransRen::KV_FileReqTransRen(KV_FileMan* man, const KV_PathDef& path_src,
                                       const KV_PathDef& path_dst,
                                       const KVTL::KV_ListVal<KV_String>& names,
                                       const KV_FileReqTransParamsRen& params)
    : KV_FileReqTransNames(log_), log_(KV_String(), path_src, path_dst, names, params)
{
    // init binds and holds the manager before its id goes into the log; a null manager leaves an
    // empty id there.
    init(man);
    log_.set_id(man != nullptr ? man->id() : KV_FileManId());
}

// init is not called here. The caller restores the log from the file and then binds the manager.
KV_FileReqTransRen::KV_FileReqTransRen(const KV_String& path)
    : KV_FileReqTransNames(log_),
      log_(path, KV_PathDef(), KV_PathDef(), no_names(), KV_FileReqTransParamsRen())
{
}

KV_FileReqTransRen::~KV_FileReqTransRen()
{
    set_term_status();
}

const char* KV_FileReqTransRen::op_name() const
{
    return OP_RENAME;
}

bool KV_FileReqTransRen::same_paths(const KV_FileReqTransNames& other, bool case_sens) const
{
    // A delete request fails the cast and is never equal. Both the source and the destination
    // folder must match.
    const auto* o = dynamic_cast<const KV_FileReqTransRen*>(&other);
    return o != nullptr && log_.path_src().is_equal(o->log_.path_src(), case_sens) &&
           log_.path_dst().is_equal(o->log_.path_dst(), case_sens);
}

bool KV_FileReqTransRen::descr_paths(KV_String& out, const KV_PathMan& pm) const
{
    KV_String src;
    KV_String dst;
    if (!folder_text(src, pm, log_.path_src()) || !folder_text(dst, pm, log_.path_dst()))
        return false;
    // This gives "Source path:\t<src>\r\nDestination path:\t<dst>\r\nFile(s):\t\t". Each folder
    // ends in its separator, and get_descr appends the file list after it.
    out = KV_String::format_impl("%s:\t%s%s%s:\t%s%s%s:\t\t", "Source path", src.data(), "\r\n",
                                 "Destination path", dst.data(), "\r\n", "File(s)");
    return true;
}

// ---------------------------------------------------------------------------
// KV_FileReqTransRm

KV_FileReqTransRm::KV_FileReqTransRm(KV_FileMan* man, const KV_PathDef& path,
                                     const KVTL::KV_ListVal<KV_String>& names,
                                     const KV_FileReqTransParamsRm& params)
    : KV_FileReqTransNames(log_), log_(KV_String(), path, names, params)
{
    init(man);
    log_.set_id(man != nullptr ? man->id() : KV_FileManId());
}

KV_FileReqTransRm::KV_FileReqTransRm(const KV_String& path)
    : KV_FileReqTransNames(log_), log_(path, KV_PathDef(), no_names(), KV_FileReqTransParamsRm())
{
}

KV_FileReqTransRm::~KV_FileReqTransRm()
{
    set_term_status();
}

const char* KV_FileReqTransRm::op_name() const
{
    return OP_DELETE;
}

bool KV_FileReqTransRm::same_paths(const KV_FileReqTransNames& other, bool case_sens) const
{
    const auto* o = dynamic_cast<const KV_FileReqTransRm*>(&other);
    // A delete has a single base folder, so only that folder is compared.
    return o != nullptr && log_.path().is_equal(o->log_.path(), case_sens);
}

bool KV_FileReqTransRm::descr_paths(KV_String& out, const KV_PathMan& pm) const
{
    KV_String dir;
    if (!folder_text(dir, pm, log_.path()))
        return false;
    out = KV_String::format_impl("%s:\t%s%s%s:\t\t", "Source path", dir.data(), "\r\n", "File(s)");
    return true;
}

bool KV_FileReqTransRen::run_on(KV_Tavo& t)
{
    // Each kind sends itself to its own walker on the worker, so one worker type can run renames
    // and deletes alike.
    return t.do_trans_ren(*this);
}

bool KV_FileReqTransRm::run_on(KV_Tavo& t)
{
    return t.do_trans_rm(*this);
}
