/*
 * The elementary copy step of a transfer, run by a source or target worker. The constructor marks
 * its fragment in transfer. req_started records in the copy sub-log that a store step has begun.
 * req_processed closes the step: it settles the fragment as done or failed through the fragment
 * manager, and frees a reserved server-to-server source worker by queueing an empty
 * KV_FileReqDTrans on the source manager. After a completed store it also moves the sub-log to
 * status 3 and sends a created-path notice. The manager and root queries forward to the owning
 * transfer request, which must outlive the step.
 */
#include "transfers/kv_filereqcopy.h"

#include <new>

#include "foundation/kv_msg.h"
#include "requests/kv_fileman.h"
#include "requests/kv_tavo.h"
#include "transfers/kv_filefrag.h"
#include "transfers/kv_filereqtranscp.h"
#include "transfers/kv_translogcp.h"

namespace {

// The operation name of a copy step, as get_descr gives it.
const char OP_COPY[] = "Copy";

} // namespace

// ---------------------------------------------------------------------------
// KV_FileReqCopy

KV_FileReqCopy::KV_FileReqCopy(KV_ErrHandler& eh, KV_FileReqTransCp& req, KV_TransLogCp* log,
                               const KV_ComplPath& src, const KV_ComplPath& dst, KV_FileFrag* frag,
                               KV_FILE_TRANS_TYPE trans_type, bool man_eq, bool dtrans)
    : KV_FileReq(eh), req_(&req), frag_(frag), log_(log), trans_type_(trans_type), src_(src),
      dst_(dst), man_eq_(man_eq ? 1 : 0), dtrans_(dtrans ? 1 : 0)
{
    // The state goes through the fragment's manager; state 2 runs no completion check, so handing
    // the fragment to this step never resumes or fails the waiting store half.
    if (frag_) {
        frag_->set_state(2);
    }
}

KV_FileReqCopy::~KV_FileReqCopy()
{
    // Settles the step in this class's own destructor, while frag_ and log_ still belong to a live
    // object.
    set_term_status();
}

bool KV_FileReqCopy::operator==(const KV_FileReq& other) const
{
    (void)other;
    return false;
}

const char* KV_FileReqCopy::get_descr(KV_String& descr, bool full) const
{
    (void)full;
    // Only a step bound to a manager fills `descr`; otherwise it is left untouched and only the
    // operation name comes back.
    if (man()) {
        descr_pair(descr, src_.man(), src_.path(), dst_.man(), dst_.path());
    }
    return OP_COPY;
}

bool KV_FileReqCopy::one_free() const
{
    // Only a server-to-server fetch can need a second worker, and only when the transfer's source
    // and destination are one and the same manager object.
    if (trans_type_ != KV_FILE_TRANS_TYPE_FETCH || !dtrans_) {
        return false;
    }
    KV_FileMan* src = req_->man_src();
    return src && src == req_->man_dst();
}

bool KV_FileReqCopy::req_started()
{
    // Only a store step that has a sub-log records status 2; fetch steps and steps without a
    // sub-log report success.
    if (log_ && trans_type_ == KV_FILE_TRANS_TYPE_STORE) {
        return log_->set_status(2);
    }
    return true;
}

bool KV_FileReqCopy::req_processed()
{
    const KV_REQ_STAT st = status();
    if (frag_) {
        // A fragment without a proper range counts as done when the step
        // completed.
        const bool done = frag_->valid() ? frag_->done() : st == KV_REQ_STAT_COMPLETED;
        frag_->set_state(done ? 3 : 4);
        // Cleared so that a later call leaves the fragment alone and frag() reads null, as the
        // accessor promises.
        frag_ = nullptr;
    }
    bool ok = true;
    if (log_ && trans_type_ == KV_FILE_TRANS_TYPE_STORE) {
        // The source worker reserved for a server-to-server transfer waits
        // for an empty half that frees it.
        const uint32_t id = log_->dtrans_id();
        // A nonzero id marks a reserved source worker; it is cleared first so it is freed once,
        // and is not freed here when memory or the source manager is missing.
        if (id != 0) {
            log_->set_dtrans(0, 0);
            auto* end = new (std::nothrow) KV_FileReqDTrans(eh(), id, KV_String(), 0);
            if (end) {
                KV_FileMan* src = req_->man_src();
                if (src) {
                    src->add_req(end, nullptr, nullptr, KV_REQ_STAT_QUEUED);
                } else {
                    delete end;
                }
            }
        }
        if (st == KV_REQ_STAT_COMPLETED) {
            // The sub-log moves to 3 only once it has reached 2; that write alone decides the
            // result.
            if (log_->status() >= 2) {
                ok = log_->set_status(3);
            }
            send_tree(*this,
                      new (std::nothrow) KV_MsgTreeExp(dst_.path(), KV_TREE_EXP_CREATED, false));
        }
    }
    // The step gives up the sub-log whatever happened above; log() reads null from here on.
    log_ = nullptr;
    return ok;
}

KV_FileReq* KV_FileReqCopy::stop_resp() const
{
    return req_;
}

KV_FileMan* KV_FileReqCopy::man_src() const
{
    return req_->man_src();
}

KV_FileMan* KV_FileReqCopy::man_dst() const
{
    return req_->man_dst();
}

const KV_PathDef& KV_FileReqCopy::dst_root() const
{
    return req_->log().path_dst();
}

const KV_PathDef& KV_FileReqCopy::src_root() const
{
    return req_->log().path_src();
}

KV_FileIdent KV_FileReqCopy::src_held() const
{
    return req_->src_held();
}

bool KV_FileReqCopy::run_on(KV_Tavo& t)
{
    return t.do_copy(*this);
}
