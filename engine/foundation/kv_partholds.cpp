#include "foundation/kv_partholds.h"

#include <map>
#include <mutex>
#include <new>
#include <utility>

#include <sys/stat.h>

namespace {

using Key = std::pair<uint64_t, uint64_t>;

std::mutex& holds_lock()
{
    static std::mutex m;
    return m;
}

// Writers per file. Guarded by holds_lock().
std::map<Key, uint32_t>& holds()
{
    static std::map<Key, uint32_t> h;
    return h;
}

} // namespace

bool KV_PartHolds::hold(int fd, const KV_FileIdent& ident)
{
    if (!ident.known())
        return true;
    std::lock_guard<std::mutex> g(holds_lock());
    // Looked at under the lock: a removal that came first has unlinked the
    // file by now, and one that comes later sees the hold.
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0 || st.st_nlink == 0)
        return false;
    try {
        ++holds()[Key(ident.dev, ident.ino)];
    } catch (const std::bad_alloc&) {
        // Without memory the part goes unguarded, as before there were
        // holds: the writer is not turned away for it.
    }
    return true;
}

void KV_PartHolds::release(const KV_FileIdent& ident)
{
    if (!ident.known())
        return;
    std::lock_guard<std::mutex> g(holds_lock());
    const auto it = holds().find(Key(ident.dev, ident.ino));
    if (it == holds().end())
        return;
    if (--it->second == 0)
        holds().erase(it);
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
