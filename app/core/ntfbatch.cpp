#include "core/ntfbatch.h"

#include "foundation/kv_informer.h"
#include "foundation/kv_msg.h"
#include "menus/commands.h"

#include <QElapsedTimer>
#include <QTimer>

bool CInformerBatch::Drain(QObject* window, KV_Informer& informer,
                           const std::function<bool(KV_Msg*)>& handle)
{
    QElapsedTimer spent;
    spent.start();
    bool full = true;
    for (int n = 0; n < kMaxNotices && spent.elapsed() < kMaxMs; ++n) {
        KV_Msg* msg = informer.pop();
        if (msg == nullptr) {
            full = false;
            break;
        }
        const bool alive = handle(msg);
        KV_Informer::destroy(msg);
        if (!alive) {
            return false;
        }
    }
    if (!full) {
        // A listing that ended, a transfer that stopped: what the windows
        // offer follows, with no key or click to wake their commands. Once
        // the queue is empty, not after each batch of a long one.
        CCommandLayer::RequestUpdateAll();
        informer.inform();
        return true;
    }
    // QTimer::singleShot(0, ...) would post the call like the doorbell: a
    // timer object waits its turn among the timers. One per window: a
    // doorbell rung twice (a window that drains at once what was already
    // rung) would otherwise keep two batches running back to back.
    static const QString name = QStringLiteral("informerRearm");
    auto* timer = window->findChild<QTimer*>(name, Qt::FindDirectChildrenOnly);
    if (timer == nullptr) {
        timer = new QTimer(window);
        timer->setObjectName(name);
        timer->setSingleShot(true);
        timer->setInterval(0);
        QObject::connect(timer, &QTimer::timeout, window, [&informer] { informer.inform(); });
    }
    if (!timer->isActive()) {
        timer->start();
    }
    return true;
}
