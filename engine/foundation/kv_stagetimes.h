// Where the time of a transfer goes, stage by stage.
//
// A benchmark turns the clock on, runs a copy and reads, for each stage, the
// time all threads together spent in it and how many times it was entered.
// A KV_StageScope covers one stage on one thread; a scope opened inside
// another takes its time out of the outer one, so that the stages add up to
// the threads' time. Off (the default), a scope costs one relaxed load and
// changes nothing the copy does.
//
// Threads: every call may run on any thread; a scope belongs to the thread
// that made it.
#ifndef KV_FOUNDATION_KV_STAGETIMES_H
#define KV_FOUNDATION_KV_STAGETIMES_H

#include <atomic>
#include <cstdint>

enum class KV_Stage : uint8_t {
    PLAN = 0, // the copy walker's own time: listings compared, batches formed
    LOG,      // the request log and the files' sub-logs
    OPEN,     // a destination file created or its part opened
    BYTES,    // a copy step's own time: the file's bytes read and written
    DURABLE,  // write-back started or waited for, folders synced
    RENAME,   // a file given its final name (or its part removed)
    CHECK,    // the post-transfer checks
    STEP,     // a file's copy steps made, started and ended (requests, statuses, notices)
    QUEUED,   // a file or step waiting for a thread to take it
    JOIN,     // the walker waiting for the copies of its batch
    COUNT
};

namespace kv_stage_times {

extern std::atomic<bool> g_on;

inline bool on()
{
    return g_on.load(std::memory_order_relaxed);
}
void set_on(bool on);
// Sets every total and count to zero.
void reset();
uint64_t total_ns(KV_Stage s);
uint64_t entries(KV_Stage s);
const char* name(KV_Stage s);
// Adds `ns` to a stage without a scope: a wait measured between two threads.
void add(KV_Stage s, uint64_t ns);
// A monotonic clock in nanoseconds.
uint64_t now_ns();

} // namespace kv_stage_times

class KV_StageScope
{
public:
    explicit KV_StageScope(KV_Stage s) : stage_(s)
    {
        if (kv_stage_times::on())
            begin();
    }
    ~KV_StageScope()
    {
        if (active_)
            end();
    }
    KV_StageScope(const KV_StageScope&) = delete;
    KV_StageScope& operator=(const KV_StageScope&) = delete;

private:
    void begin();
    void end();

    KV_Stage stage_;
    bool active_ = false;
    uint64_t start_ = 0;
    uint64_t inner_ = 0;
    KV_StageScope* outer_ = nullptr;
};

#endif
