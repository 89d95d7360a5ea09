// The bound of one folder listing, whatever the protocol brings it in: a
// server that lists without end (an FTP data connection that never closes,
// an SFTP server that answers every READDIR with more names) would otherwise
// fill the memory with entries, and no time-out ends a stream that keeps
// coming. A listing that passes either bound ends as a failure with the text
// of msg().
//
// Entries: FTP counts every non-empty listing line, SFTP every name of a
// NAME answer and a NAME answer without names as one. Bytes: FTP counts the
// listing's bytes, SFTP the bytes of the names (short and long).
//
// Threads: a KV_ListBound counts on the thread of the listing; over() may be
// read from any thread, and so may the process-wide limits.
#pragma once

#include <atomic>
#include <cstdint>

#include "foundation/kv_string.h"

class KV_ListBound
{
public:
    // A copy keeps about 2.3 KB for each listed file until its folder is
    // done, so a million entries already cost some 2 GB; 256 MiB is also
    // what the WebDAV body of a listing may be.
    static constexpr uint64_t max_entries = 1000000;
    static constexpr uint64_t max_bytes = 256ull * 1024 * 1024;

    // The bounds in force. Tests lower them so that an endless listing ends
    // soon; 0 restores the default.
    static uint64_t entries_limit();
    static uint64_t bytes_limit();
    static void set_limits(uint64_t entries, uint64_t bytes);

    void reset();
    // Counts; false once either bound is passed (and from then on).
    bool add(uint64_t entries, uint64_t bytes);
    // May be read from another thread once the listing is over.
    bool over() const { return over_.load(std::memory_order_acquire) != NONE; }
    // "Listing longer than 1000000 entries." or "Listing longer than
    // 268435456 bytes." (the bound in force); empty while within both.
    KV_String msg() const;

private:
    enum Over { NONE, ENTRIES, BYTES };

    uint64_t entries_ = 0;
    uint64_t bytes_ = 0;
    std::atomic<Over> over_{NONE};
};
