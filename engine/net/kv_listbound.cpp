/*
 * Counts one listing's entries and bytes against process-wide limits held in atomics, and records
 * which bound was passed first so that msg() can name it; reset() starts the next listing.
 */
#include "net/kv_listbound.h"

#include <atomic>

namespace {

std::atomic<uint64_t> entries_limit_{KV_ListBound::max_entries};
std::atomic<uint64_t> bytes_limit_{KV_ListBound::max_bytes};

} // namespace

uint64_t KV_ListBound::entries_limit()
{
    return entries_limit_.load(std::memory_order_relaxed);
}

uint64_t KV_ListBound::bytes_limit()
{
    return bytes_limit_.load(std::memory_order_relaxed);
}

void KV_ListBound::set_limits(uint64_t entries, uint64_t bytes)
{
    // A 0 restores the default limit.
    entries_limit_.store(entries ? entries : max_entries, std::memory_order_relaxed);
    bytes_limit_.store(bytes ? bytes : max_bytes, std::memory_order_relaxed);
}

void KV_ListBound::reset()
{
    entries_ = 0;
    bytes_ = 0;
    over_.store(NONE, std::memory_order_release);
}

bool KV_ListBound::add(uint64_t entries, uint64_t bytes)
{
    // Once over, later counts are ignored and add stays false until reset().
    if (over())
        return false;
    entries_ += entries;
    bytes_ += bytes;
    // Entries are checked first: with an entries limit of 10, add(11, bytes past the byte limit)
    // records ENTRIES.
    if (entries_ > entries_limit())
        over_.store(ENTRIES, std::memory_order_release);
    else if (bytes_ > bytes_limit())
        over_.store(BYTES, std::memory_order_release);
    return !over();
}

KV_String KV_ListBound::msg() const
{
    // The number printed is the limit in force now, not the one that was passed.
    const Over o = over_.load(std::memory_order_acquire);
    if (o == ENTRIES)
        return KV_String::format_impl("Listing longer than %llu entries.",
                                      static_cast<unsigned long long>(entries_limit()));
    if (o == BYTES)
        return KV_String::format_impl("Listing longer than %llu bytes.",
                                      static_cast<unsigned long long>(bytes_limit()));
    return KV_String();
}
