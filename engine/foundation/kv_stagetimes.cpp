/*
 * Keeps, for each stage, the nanoseconds spent and the number of entries in process-wide relaxed
 * atomics that any thread adds to. A scope's begin links it onto its thread's chain of open
 * scopes. Its end charges its stage with its own time only and its whole span to the enclosing
 * scope, then unlinks it.
 */
#include "foundation/kv_stagetimes.h"

#include <chrono>

namespace kv_stage_times {

std::atomic<bool> g_on{false};

namespace {

constexpr size_t N = static_cast<size_t>(KV_Stage::COUNT);
std::atomic<uint64_t> g_ns[N];
std::atomic<uint64_t> g_entries[N];

} // namespace

void set_on(bool on)
{
    g_on.store(on, std::memory_order_relaxed);
}

void reset()
{
    for (size_t i = 0; i < N; ++i) {
        g_ns[i].store(0, std::memory_order_relaxed);
        g_entries[i].store(0, std::memory_order_relaxed);
    }
}

uint64_t total_ns(KV_Stage s)
{
    return s < KV_Stage::COUNT ? g_ns[static_cast<size_t>(s)].load(std::memory_order_relaxed) : 0;
}

uint64_t entries(KV_Stage s)
{
    return s < KV_Stage::COUNT ? g_entries[static_cast<size_t>(s)].load(std::memory_order_relaxed)
                               : 0;
}

const char* name(KV_Stage s)
{
    // Listed in KV_Stage order, since the stage's value is the index.
    static const char* const names[N] = {"plan",   "log",   "open", "bytes",  "durable",
                                         "rename", "check", "step", "queued", "join"};
    return s < KV_Stage::COUNT ? names[static_cast<size_t>(s)] : "";
}

void add(KV_Stage s, uint64_t ns)
{
    if (s >= KV_Stage::COUNT)
        return;
    g_ns[static_cast<size_t>(s)].fetch_add(ns, std::memory_order_relaxed);
    g_entries[static_cast<size_t>(s)].fetch_add(1, std::memory_order_relaxed);
}

uint64_t now_ns()
{
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
}

} // namespace kv_stage_times

namespace {

// The innermost open scope of this thread.
thread_local KV_StageScope* t_current = nullptr;

} // namespace

void KV_StageScope::begin()
{
    active_ = true;
    outer_ = t_current;
    t_current = this;
    start_ = kv_stage_times::now_ns();
}

void KV_StageScope::end()
{
    const uint64_t spent = kv_stage_times::now_ns() - start_;
    // The time of inner scopes is taken out: 10 ms spent with 4 ms inside inner scopes adds 6 ms.
    // The result never goes below zero.
    kv_stage_times::add(stage_, spent > inner_ ? spent - inner_ : 0);
    if (outer_ != nullptr)
        outer_->inner_ += spent;
    // Relies on scopes ending in reverse order of their beginning, as nested destructors do.
    t_current = outer_;
}
