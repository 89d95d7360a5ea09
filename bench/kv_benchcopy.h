// The copy requests the transfer benchmarks time: a transfer manager that
// keeps the requests it ends, one forced copy of a named entry, and the
// time from its queueing to its completion.
#pragma once

#include <array>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include <benchmark/benchmark.h>

#include "foundation/kv_path.h"
#include "foundation/kv_stagetimes.h"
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

// The stage times of the copies timed since the last stage_counters, summed
// over the requests (kv_stagetimes.h); kept only with KV_BENCH_STAGES=1.
struct StageSums
{
    std::array<uint64_t, static_cast<size_t>(KV_Stage::COUNT)> ns{};
    double wall_s = 0;
};

inline StageSums& stage_sums()
{
    static StageSums sums;
    return sums;
}

inline bool stages_wanted()
{
    const char* v = std::getenv("KV_BENCH_STAGES");
    return v != nullptr && *v != '\0' && std::string(v) != "0";
}

// Adds to `state`, per file of the `files` each iteration copied, the
// microseconds all threads spent in each stage ("us_plan", "us_log", ...)
// and the request's own time ("us_wall"), then starts the sums afresh.
// Nothing without KV_BENCH_STAGES=1.
inline void stage_counters(benchmark::State& state, uint64_t files)
{
    StageSums& sums = stage_sums();
    const double n = static_cast<double>(files) * static_cast<double>(state.iterations());
    if (stages_wanted() && n > 0) {
        for (size_t i = 0; i < sums.ns.size(); ++i)
            state.counters[std::string("us_") + kv_stage_times::name(static_cast<KV_Stage>(i))] =
                static_cast<double>(sums.ns[i]) / 1e3 / n;
        state.counters["us_wall"] = sums.wall_s * 1e6 / n;
    }
    sums = StageSums();
}

// Queues `r` on `tm` (which owns it from then on) and watches it, calling
// `each_poll` once a millisecond or so while it runs: the seconds from the
// queueing to its completion; negative when it cannot be queued, fails, is
// cancelled or runs over an hour.
template <class Poll>
double timed_request(KV_FileTransMan& tm, KV_FileReqTransCp* r, Poll&& each_poll)
{
    const bool stages = stages_wanted();
    if (stages) {
        kv_stage_times::reset();
        kv_stage_times::set_on(true);
    }
    // The clock stops with the request, whatever its end.
    const auto ended = [stages](double e) {
        if (!stages)
            return e;
        kv_stage_times::set_on(false);
        StageSums& sums = stage_sums();
        for (size_t i = 0; i < sums.ns.size(); ++i)
            sums.ns[i] += kv_stage_times::total_ns(static_cast<KV_Stage>(i));
        sums.wall_s += e > 0 ? e : 0;
        return e;
    };
    const auto t0 = std::chrono::steady_clock::now();
    if (!tm.add_req(r))
        return ended(-1);
    for (;;) {
        each_poll();
        const double e = seconds_since(t0);
        const KV_REQ_STAT st = r->status();
        if (st == KV_REQ_STAT_COMPLETED)
            return ended(e);
        if (st == KV_REQ_STAT_ERROR || st == KV_REQ_STAT_CANCELLED || e > 3600)
            return ended(-1);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

inline double timed_request(KV_FileTransMan& tm, KV_FileReqTransCp* r)
{
    return timed_request(tm, r, [] {});
}

} // namespace kvbench
