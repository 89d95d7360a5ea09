#include "foundation/kv_partholds.h"

#include <mutex>
#include <new>
#include <set>
#include <utility>

#include <sys/stat.h>

namespace {

using Key = std::pair<uint64_t, uint64_t>;

std::mutex& holds_lock()
{
    static std::mutex m;
    return m;
}

// The files that have a writer. Guarded by holds_lock().
std::set<Key>& holds()
{
    static std::set<Key> h;
    return h;
}

} // namespace

KV_PartHolds::Got KV_PartHolds::hold(int fd, const KV_FileIdent& ident)
{
    if (!ident.known())
        return Got::HELD;
    std::lock_guard<std::mutex> g(holds_lock());
    // Looked at under the lock: a removal that came first has unlinked the
    // file by now, and one that comes later sees the hold.
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0 || st.st_nlink == 0)
        return Got::GONE;
    try {
        if (!holds().insert(Key(ident.dev, ident.ino)).second)
            return Got::BUSY;
    } catch (const std::bad_alloc&) {
        // Without memory the part goes unguarded, as before there were
        // holds: the writer is not turned away for it.
    }
    return Got::HELD;
}

void KV_PartHolds::release(const KV_FileIdent& ident)
{
    if (!ident.known())
        return;
    std::lock_guard<std::mutex> g(holds_lock());
    holds().erase(Key(ident.dev, ident.ino));
}

KV_String KV_PartHolds::busy_text(const KV_String& where)
{
    return KV_String::format_impl(
        "Another request is writing the file \"%s\"; this one tries again later.", where.data());
}

KV_PartHolds::Look::Look()
{
    holds_lock().lock();
}

KV_PartHolds::Look::~Look()
{
    holds_lock().unlock();
}

bool KV_PartHolds::Look::held(uint64_t dev, uint64_t ino) const
{
    return holds().count(Key(dev, ino)) != 0;
}
