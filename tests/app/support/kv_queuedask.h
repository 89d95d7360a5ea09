// A question of the engine that waits in the queue to the user-interface
// thread: asked by a thread of its own, and not shown yet because this
// thread has not run its event loop since.
#pragma once

#include "core/enginebridge.h"
#include "foundation/kv_informer.h"
#include "support/kv_dlgdriver.h"

#include <atomic>
#include <thread>

namespace kvtest {

// Starts `t` asking a yes/no question of `informer` (its answer into `ans`)
// and waits, holding events, until `bridge` holds it. When it does not, the
// asker is let go and joined. Whether the question was queued.
inline bool AskQueued(CEngineBridge& bridge, KV_Informer& informer, std::thread& t,
                      std::atomic<int>& ans)
{
    t = std::thread([&] { ans = informer.ask("overwrite?", KV_ANS_YES, KV_ASK_YES_NO, nullptr); });
    const bool queued = WaitHoldingEvents([&] { return bridge.PendingInformers() == 1; });
    if (!queued) {
        informer.shutdown();
        t.join();
    }
    return queued;
}

} // namespace kvtest
