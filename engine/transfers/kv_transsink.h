// The transfer data of one protocol action: where a download stores the
// bytes it receives and where an upload takes the bytes it sends. Every
// protocol's get and put action holds one, so that opening the data, placing
// the bytes, keeping a fragment inside its range, counting and closing are
// written once and behave alike on FTP, SFTP and HTTP.
//
// A download (get) stores into the copy sub-log (KV_TransLogCp): a whole
// file at its offset, a fragment of a segmented copy at the fragment's
// position, each through the sink's own descriptor with pwrite. The
// sub-log's stored count (or the fragment's record) follows the bytes
// written every vouch_every bytes and on flush and close, never ahead of
// them. Once a download has passed vouch_every bytes each count is written
// only after the bytes it counts are synced to the disk; that sync and
// the count after it run on a thread of the sink's own, so that the
// receiving thread never waits for the disk before flush or close. A
// fragment takes no byte past its end, and counts as complete only when its
// last byte is in: data that ends early leaves it incomplete. An upload (put)
// reads from the sub-log's data area, or from the file that holds the data
// when the sub-log does not (a local source), from its offset on; a segmented
// copy is sent fragment by fragment, and only fragments that are complete. A
// local source is opened as KV_SrcFile opens a copy's source: the regular
// file listed, or the one the user's own link leads to, and nothing else; a
// stop of the copy request ends a read that waits for a server.
//
// What the protocols do differently on purpose is set, not written again:
// a download may hold received bytes in memory up to a size before they go
// to the sub-log (set_hold; HTTP writes in large pieces), and an upload may
// have to send exactly the sub-log's size, no byte more nor less (set_exact;
// HTTP announces a Content-Length). Whether a request may start at an
// offset, and what the server's answer to a cut fragment means, stay with the
// protocols.
//
// Threads: one action's. The action's worker constructs it and may restart
// it before the transfer starts; the thread that runs the transfer (the data
// session, or the session inside the manager's lock) opens, writes or reads
// and closes it, handed over by the action's owner. No lock taken for the
// bytes: each fragment writes only its own range, and the sub-log
// serialises only the placing of a fragment's slot and the writing of
// counts and records. The sink's sync thread (started by the first synced
// count, ended by close) only syncs and writes counts; sync_mutex_ guards
// what the two threads share.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "foundation/kv_file.h"
#include "foundation/kv_string.h"
#include "foundation/src_file.h"
#include "transfers/kv_filefrag.h"

class KV_ErrHandler;
class KV_TransLogCp;

class KV_TransSink
{
public:
    enum class Dir : uint8_t {
        get, // received bytes are stored
        put, // stored bytes are sent
    };
    // What a read gave: bytes, the end of the data (no bytes), or a failure.
    enum class Read : uint8_t { data, end, fail };

    static constexpr const char* write_err = "Couldn't write the temporary file.";
    // How many bytes may be written before the stored count or record is
    // rewritten to vouch for them (a resume after a crash fetches at most
    // this much again).
    static constexpr int64_t vouch_every = 4 << 20;

    // What brings a data file's written bytes to the disk before a count
    // names them: fdatasync unless a test puts its own in place (null
    // restores fdatasync). True when the bytes are on the disk; errno says
    // why not. Called on the sinks' sync threads and, at flush and close,
    // on the transfer's.
    using SyncFn = bool (*)(int fd);
    static void set_sync_hook(SyncFn fn);

    // The whole file from `offset` on, in direction `dir`. `log`: not owned,
    // may be null (then every step fails).
    KV_TransSink(Dir dir, KV_TransLogCp* log, int64_t offset);
    // The download of one fragment, from its position to its end. `log` and
    // `frag`: not owned; `frag` belongs to `log`.
    KV_TransSink(KV_TransLogCp* log, KV_FileFrag* frag);
    ~KV_TransSink();
    KV_TransSink(const KV_TransSink&) = delete;
    KV_TransSink& operator=(const KV_TransSink&) = delete;

    // Before open (get only): received bytes are held in memory until `bytes`
    // of them are waiting, then written in one piece; 0 (the default)
    // writes each piece as it comes. Held bytes are not yet counted.
    void set_hold(uint32_t bytes) { hold_ = bytes; }
    // Before open (put of a whole file only): the data is exactly the
    // sub-log's size from the offset on. Reads stop there, and a file that
    // ends before it fails the read instead of ending the data.
    void set_exact(bool exact) { exact_ = exact; }

    // The data starts at `offset` after all (a server that could not resume
    // sends from 0). Whole files only; false for a fragment, which cannot
    // move. Before open only remembered; on an open download the held bytes
    // are dropped and the stored count is cut back to `offset` (false, with
    // err(), when that fails).
    bool restart(int64_t offset);

    // Opens the data file: for writing (get; a whole file's stored count is
    // cut back to the offset, since what lies beyond it is not this
    // transfer's) or for reading at the offset (put). A file that cannot be
    // opened is reported through `eh` (may be null) with its name and the
    // system's reason. False without a sub-log. Opening again after close
    // starts afresh at the current offset; a put's local source that is
    // open already stays, read from the current offset.
    bool open(KV_ErrHandler* eh);

    // Get: stores `n` bytes that continue the data. A fragment takes only
    // the bytes up to its end and drops the rest (full() tells). The sub-log
    // hears of the progress. False, with err(), when the bytes could not be
    // stored: the offset then stays where the stored data ends, and every
    // later write fails too, since its bytes would follow a gap.
    bool write(const unsigned char* data, uint32_t n);
    // Writes the held bytes (get), then has the stored count or record vouch
    // for everything written; true when there was nothing to do.
    bool flush();

    // Put: reads the next bytes into `buf`, at most `size` of them (the
    // whole block each upload sends), and advances the offset. data: `n` bytes;
    // end: nothing is left (n = 0); fail: a fragment that is not complete,
    // a read error, or (exact) a file that ended too soon, with err() when
    // there is a reason to tell. The sub-log hears of the progress.
    Read read(unsigned char* buf, uint32_t size, uint32_t& n);

    // Writes the held bytes, then closes the data file and the sub-log's
    // file (the sub-log reopens it when used again). False when held bytes
    // could not be written (err() says why); they are dropped. Closing a
    // closed sink is harmless.
    bool close();

    // Get: the fragment has all its bytes, stored or held: whatever else
    // the server sends is not its own. Always false for a whole file, whose
    // end only the protocol knows.
    bool full() const;
    // Get: the data is complete as far as the sink can tell: a fragment's
    // bytes are all stored. A whole file always is (its end is the
    // protocol's to judge).
    bool complete() const;
    // Put: the last byte has been read (an end found, or a segmented copy's
    // offset at the file's size): nothing follows.
    bool done() const { return done_; }

    // Where the next stored byte lands (get) or the next byte read comes
    // from (put), in the file: for a fragment its position. Held bytes do
    // not count.
    int64_t offset() const;
    // Where the next received byte belongs: the offset plus the held bytes.
    int64_t pos() const;
    KV_FileFrag* frag() const { return frag_; }
    KV_TransLogCp* log() const { return log_; }
    // Why the last failed step failed; empty when it gave no reason.
    const KV_String& err() const { return err_; }

private:
    // Get: stores `n` bytes in the sub-log at the offset.
    bool store(const unsigned char* data, uint32_t n);
    // Get: the stored count or the fragment's record is rewritten to cover
    // the bytes written so far, after any count the sync thread still has
    // to write; a failure breaks the sink.
    bool vouch();
    // Get: the same handed to the sync thread (started when first needed):
    // the caller goes on at once. A count the thread has not yet taken is
    // replaced by this one. False, breaking the sink, when an earlier sync
    // or count on that thread failed.
    bool vouch_later();
    // Waits until the sync thread has written every count handed to it;
    // false when one failed (errno then says why).
    bool wait_syncer();
    // wait_syncer, then ends the thread.
    bool stop_syncer();
    void run_syncer();
    // Stores the held bytes without vouching for them beyond the rule of
    // vouch_every.
    bool store_held();
    Read read_frag(unsigned char* buf, uint32_t size, uint32_t& n);
    Read read_file(unsigned char* buf, uint32_t size, uint32_t& n);
    // Put of a local source: opens it (a refusal is noted in the sub-log
    // as lasting, with its reason) and reads it.
    bool open_src(KV_ErrHandler* eh);
    Read read_src(unsigned char* buf, uint32_t want, uint32_t& n);

    Dir dir_;
    KV_TransLogCp* log_;
    KV_FileFrag* frag_;
    // The data file: the sink's own descriptor to write the bytes at their
    // place (get) or to read the data from (put).
    KV_File file_;
    // An upload's local source, read where it lies (the sub-log keeps no
    // data), in place of file_.
    KV_SrcFile src_;
    bool local_src_ = false;
    // The offset of a whole file; a fragment's is its position.
    int64_t offset_;
    uint32_t hold_ = 0;
    bool exact_ = false;
    bool done_ = false;
    // A store failed: the bytes after it would land at the wrong place, so
    // none is taken until the sink is opened or restarted again.
    bool broken_ = false;
    // Bytes written since the count or record was last rewritten, and since
    // the sink was opened.
    int64_t unvouched_ = 0;
    int64_t written_ = 0;
    std::vector<unsigned char> held_;
    KV_String err_;

    // The sync thread and what it shares with the transfer's thread.
    std::thread syncer_;
    std::mutex sync_mutex_;
    std::condition_variable sync_wake_; // a count to write, or the end
    std::condition_variable sync_idle_; // the thread has written its counts
    // Guarded by sync_mutex_: the next count to write (the stored count, or
    // the fragment's record as it was then), whether the thread is writing
    // one now, the errno of its first failure (0: none), the end.
    bool sync_pending_ = false;
    int64_t sync_stored_ = 0;
    std::optional<KV_FileFrag> sync_frag_;
    bool sync_busy_ = false;
    int sync_errno_ = 0;
    bool sync_stop_ = false;
    // The data file's descriptor the thread syncs; set before it starts.
    int sync_fd_ = -1;
};
