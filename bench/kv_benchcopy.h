// The copy requests the transfer benchmarks time: a transfer manager that
// keeps the requests it ends, one forced copy of a named entry, and the
// time from its queueing to its completion.
#pragma once

#include <chrono>
#include <thread>

#include "foundation/kv_path.h"
#include "foundation/kvtl.h"
#include "transfers/kv_filereqtranscp.h"
#include "transfers/kv_filetransman.h"

#include "kv_benchtools.h"

namespace kvbench {

// Starts `tm` so that it removes no ended request: a request's status can be
// read until the manager goes.
inline bool start_keeping(KV_FileTransMan& tm)
{
    KV_FileTransManOpts o;
    o.set_auto_rm_req(0);
    o.set_auto_rm_req_st(0);
    tm.set_opts(o);
    return tm.init() && tm.start();
}

// A copy of the entry `name` of the folder `src` on `from` into the folder
// `dst` on `to`, run whatever the destination holds.
inline KV_FileReqTransCp* forced_copy(KV_FileMan* from, KV_FileMan* to, const KV_PathDef& src,
                                      const KV_PathDef& dst, const char* name)
{
    KVTL::KV_ListVal<KV_String> names;
    names.add(name);
    const KVTL::KV_ListVal<KV_String> none;
    KV_FileReqTransParamsCp p;
    p.set_forced_exec(KV_FEXEC_FORCED);
    return new KV_FileReqTransCp(from, to, src, dst, names, none, p);
}

// Queues `r` on `tm` (which owns it from then on) and watches it, calling
// `each_poll` once a millisecond or so while it runs: the seconds from the
// queueing to its completion; negative when it cannot be queued, fails, is
// cancelled or runs over an hour.
template <class Poll>
double timed_request(KV_FileTransMan& tm, KV_FileReqTransCp* r, Poll&& each_poll)
{
    const auto t0 = std::chrono::steady_clock::now();
    if (!tm.add_req(r))
        return -1;
    for (;;) {
        each_poll();
        const double e = seconds_since(t0);
        const KV_REQ_STAT st = r->status();
        if (st == KV_REQ_STAT_COMPLETED)
            return e;
        if (st == KV_REQ_STAT_ERROR || st == KV_REQ_STAT_CANCELLED || e > 3600)
            return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

inline double timed_request(KV_FileTransMan& tm, KV_FileReqTransCp* r)
{
    return timed_request(tm, r, [] {});
}

} // namespace kvbench
