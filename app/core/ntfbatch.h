#ifndef KIVREL_CORE_NTFBATCH_H
#define KIVREL_CORE_NTFBATCH_H

// How a window drains the informer it is bound to: in short batches. A busy
// transfer queues notices (progress, session-log lines, speeds) faster than
// a window handles them; draining the queue whole on one ring of the
// doorbell would hold the event loop (input, painting, every other window)
// until the transfer ends. Each ring handles a batch; the rest waits for
// the next ring, behind what the event loop has queued meanwhile, its
// timers included.
// User-interface thread.

#include <functional>

class KV_Informer;
class QObject;
class KV_Msg;

class CInformerBatch
{
public:
    // A batch ends after this many notices or this many milliseconds,
    // whichever comes first.
    static constexpr int kMaxNotices = 256;
    static constexpr int kMaxMs = 20;

    // Pops one batch of `informer`'s notices and hands each to `handle`,
    // then gives it back (KV_Informer::destroy); afterwards re-arms the
    // informer, which rings again at once when notices are left. A batch
    // that ended on its limit re-arms it from a zero timer of `window`
    // instead: a doorbell rung at once is a posted event, which the event
    // loop handles before any timer, so two batches ran back to back and a
    // folder of 100,000 entries listed again held the window 40-50 ms at a
    // time. `handle` returns false when the window that drains is gone (a
    // handler may destroy it, an error box runs the event loop): then
    // nothing more is popped or re-armed, and the result is false; the
    // timer goes with the window too.
    static bool Drain(QObject* window, KV_Informer& informer,
                      const std::function<bool(KV_Msg*)>& handle);
};

#endif
