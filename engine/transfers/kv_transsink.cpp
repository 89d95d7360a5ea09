// KV_TransSink: the transfer data of one protocol action.
#include "transfers/kv_transsink.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <new>

#include <fcntl.h>
#include <unistd.h>

#include "foundation/kv_errhandler.h"
#include "foundation/kv_filedata.h"
#include "foundation/kv_stagetimes.h"
#include "requests/kv_filereq.h"
#include "transfers/kv_filefrag.h"
#include "transfers/kv_filereqtranscp.h"
#include "transfers/kv_translogcp.h"

namespace {

bool sync_data(int fd)
{
    KV_StageScope stage(KV_Stage::DURABLE);
    return ::fdatasync(fd) == 0;
}

std::atomic<KV_TransSink::SyncFn> sync_fn{&sync_data};

KV_String data_name(KV_TransLogCp* log)
{
    return log != nullptr ? log->data_name() : KV_String();
}

// All `n` bytes at `pos` of `fd`, however many calls it takes.
bool write_all(int fd, const unsigned char* data, uint32_t n, int64_t pos)
{
    while (n > 0) {
        const ssize_t w = ::pwrite(fd, data, n, static_cast<off_t>(pos));
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return false;
        data += w;
        n -= static_cast<uint32_t>(w);
        pos += w;
    }
    return true;
}

// The write error with the system's reason (a full disk, a file-size
// limit), which is what tells the person what to do about it; read at once,
// before another call changes errno. A reason that another attempt cannot
// cure is noted in `log`, so that the transfer ends instead of trying again.
KV_String write_failure(KV_TransLogCp* log)
{
    if (log != nullptr && KV_FileReq::lasting_errno(errno))
        log->set_lasting_err();
    const KV_String why = KV_ErrHandler::last_err();
    if (why.empty())
        return KV_TransSink::write_err;
    return KV_String::format_impl("%s ( %s )", KV_TransSink::write_err, why.data());
}

} // namespace

KV_TransSink::KV_TransSink(Dir dir, KV_TransLogCp* log, int64_t offset)
    : dir_(dir), log_(log), frag_(nullptr), file_(data_name(log), dir == Dir::get ? "r+b" : "rb"),
      offset_(offset)
{
}

KV_TransSink::KV_TransSink(KV_TransLogCp* log, KV_FileFrag* frag)
    : dir_(Dir::get), log_(log), frag_(frag), file_(data_name(log), "r+b"), offset_(0)
{
}

KV_TransSink::~KV_TransSink()
{
    stop_syncer();
}

void KV_TransSink::set_sync_hook(SyncFn fn)
{
    sync_fn.store(fn != nullptr ? fn : &sync_data);
}

int64_t KV_TransSink::offset() const
{
    return frag_ != nullptr ? frag_->pos() : offset_;
}

int64_t KV_TransSink::pos() const
{
    return offset() + static_cast<int64_t>(held_.size());
}

bool KV_TransSink::full() const
{
    return dir_ == Dir::get && frag_ != nullptr && pos() >= frag_->end();
}

bool KV_TransSink::complete() const
{
    return frag_ == nullptr || frag_->done();
}

bool KV_TransSink::restart(int64_t offset)
{
    if (frag_ != nullptr || log_ == nullptr)
        return false;
    // A count the sync thread writes late would undo the cut below; its
    // failure no longer matters, since what it counted is dropped.
    stop_syncer();
    sync_errno_ = 0;
    err_.clear();
    held_.clear();
    broken_ = false;
    unvouched_ = 0;
    offset_ = offset;
    if (local_src_ && src_.opened())
        return src_.seek(offset_);
    if (!file_.opened())
        return true;
    if (dir_ == Dir::put)
        return file_.set_pos(log_->data_offset() + offset_);
    if (!log_->set_stored(offset_)) {
        err_ = write_err;
        return false;
    }
    return true;
}

bool KV_TransSink::open(KV_ErrHandler* eh)
{
    stop_syncer();
    sync_errno_ = 0;
    err_.clear();
    held_.clear();
    broken_ = false;
    done_ = false;
    unvouched_ = 0;
    written_ = 0;
    if (log_ == nullptr)
        return false;
    local_src_ = dir_ == Dir::put && !log_->tmp_data();
    if (local_src_)
        return open_src(eh);
    // A download whose data goes straight to the part file writes through a
    // descriptor of its own to it.
    const int part = dir_ == Dir::get ? log_->part_fd() : -1;
    const bool opened = part >= 0 ? file_.open_fd(::dup(part), file_.name(), "r+b") : file_.open();
    if (!opened) {
        if (eh != nullptr) {
            if (dir_ == Dir::get)
                eh->set_err(2, "Couldn't open the file %s for writing (%s).", file_.name().data(),
                            KV_ErrHandler::last_err().data());
            else
                eh->set_err(2, "Couldn't open the file %s for reading (%s).", file_.name().data(),
                            KV_ErrHandler::last_err().data());
        }
        return false;
    }
    if (dir_ == Dir::put)
        return file_.set_pos(log_->data_offset() + offset_);
    // A restart discards what lies beyond its point: a count left from an
    // earlier attempt would vouch for bytes this one overwrites.
    if (frag_ == nullptr && !log_->set_stored(offset_)) {
        err_ = write_err;
        return false;
    }
    return true;
}

bool KV_TransSink::store(const unsigned char* data, uint32_t n)
{
    // Each sink writes through its own descriptor at its own place: the
    // fragments of one file share neither a file position nor a lock, and
    // one closing the sub-log leaves the others' writes alone.
    const int fd = file_.opened() ? fileno(static_cast<FILE*>(file_)) : -1;
    bool ok = fd >= 0;
    int64_t at = 0;
    // A reason left from an earlier call must not explain this failure.
    errno = 0;
    // In a part file each byte lies at its offset in the file; in the
    // sub-log in the data area or the fragment's slot.
    const bool in_part = log_->part_fd() >= 0;
    if (ok && frag_ != nullptr) {
        // The slot (its record) is placed once, under the sub-log's lock.
        ok = (frag_->rec_pos() != 0 || log_->write_frag(*frag_, nullptr, 0)) &&
             n <= frag_->end() - frag_->pos();
        at = in_part ? frag_->pos() : frag_->data_pos() + (frag_->pos() - frag_->begin());
    } else if (ok) {
        at = (in_part ? 0 : log_->data_offset()) + offset_;
    }
    ok = ok && write_all(fd, data, n, at);
    if (!ok) {
        // What follows the failed bytes would land at the wrong place.
        broken_ = true;
        err_ = write_failure(log_);
        return false;
    }
    if (frag_ != nullptr) {
        frag_->advance(n);
    } else {
        offset_ += n;
        log_->note_stored(offset_);
    }
    unvouched_ += n;
    written_ += n;
    // A finished fragment is vouched for at once: the copy of the whole file
    // may start as soon as the last one is in.
    if (frag_ != nullptr && frag_->done()) {
        if (!vouch())
            return false;
    } else if (unvouched_ >= vouch_every && !vouch_later()) {
        return false;
    }
    log_->progress(0);
    return true;
}

bool KV_TransSink::vouch_later()
{
    std::unique_lock<std::mutex> hold(sync_mutex_);
    if (sync_errno_ != 0) {
        broken_ = true;
        errno = sync_errno_;
        err_ = write_failure(log_);
        return false;
    }
    if (!syncer_.joinable()) {
        sync_fd_ = file_.opened() ? fileno(static_cast<FILE*>(file_)) : -1;
        sync_stop_ = false;
        try {
            syncer_ = std::thread([this] { run_syncer(); });
        } catch (...) {
            // No thread to be had: the count is written here, after the
            // sync, as it would be there.
            hold.unlock();
            return vouch();
        }
    }
    if (frag_ != nullptr)
        sync_frag_.emplace(*frag_);
    else
        sync_stored_ = offset_;
    sync_pending_ = true;
    unvouched_ = 0;
    sync_wake_.notify_one();
    return true;
}

void KV_TransSink::run_syncer()
{
    std::unique_lock<std::mutex> hold(sync_mutex_);
    for (;;) {
        sync_wake_.wait(hold, [this] { return sync_pending_ || sync_stop_; });
        if (!sync_pending_)
            return;
        const int64_t stored = sync_stored_;
        std::optional<KV_FileFrag> frag;
        frag.swap(sync_frag_);
        sync_pending_ = false;
        sync_busy_ = true;
        const bool skip = sync_errno_ != 0;
        hold.unlock();
        bool ok = true;
        int err = 0;
        if (!skip) {
            errno = 0;
            // The count follows the sync: a machine that stops in between
            // leaves a count that claims too little, never too much.
            ok = sync_fn.load()(sync_fd_) && (frag ? log_->vouch_frag(sync_fd_, *frag, false)
                                                   : log_->vouch_stored(sync_fd_, stored, false));
            err = errno != 0 ? errno : EIO;
        }
        hold.lock();
        sync_busy_ = false;
        if (!ok && sync_errno_ == 0)
            sync_errno_ = err;
        if (!sync_pending_)
            sync_idle_.notify_all();
    }
}

bool KV_TransSink::wait_syncer()
{
    std::unique_lock<std::mutex> hold(sync_mutex_);
    sync_idle_.wait(hold, [this] { return !sync_pending_ && !sync_busy_; });
    errno = sync_errno_;
    return sync_errno_ == 0;
}

bool KV_TransSink::stop_syncer()
{
    const bool ok = wait_syncer();
    const int err = errno;
    if (syncer_.joinable()) {
        {
            std::lock_guard<std::mutex> hold(sync_mutex_);
            sync_stop_ = true;
        }
        sync_wake_.notify_one();
        syncer_.join();
    }
    errno = err;
    return ok;
}

bool KV_TransSink::vouch()
{
    // The thread's counts go first: one written after this one would take
    // the count back.
    if (!wait_syncer()) {
        broken_ = true;
        err_ = write_failure(log_);
        return false;
    }
    if (unvouched_ == 0)
        return true;
    const int fd = file_.opened() ? fileno(static_cast<FILE*>(file_)) : -1;
    // Against a stopped process the order of the writes is enough; against
    // a stopped machine the bytes are synced before the record that counts
    // them, except for a file whose bytes all came in one stretch below the
    // interval (small files would pay a sync each).
    const bool sync = written_ >= vouch_every;
    errno = 0;
    bool ok = fd >= 0 && (!sync || sync_fn.load()(fd));
    ok = ok && (frag_ != nullptr ? log_->vouch_frag(fd, *frag_, false)
                                 : log_->vouch_stored(fd, offset_, false));
    if (!ok) {
        broken_ = true;
        err_ = write_failure(log_);
        return false;
    }
    unvouched_ = 0;
    return true;
}

bool KV_TransSink::write(const unsigned char* data, uint32_t n)
{
    err_.clear();
    if (log_ == nullptr || dir_ != Dir::get || broken_ || (n != 0 && data == nullptr)) {
        err_ = write_err;
        return false;
    }
    uint32_t take = n;
    if (frag_ != nullptr) {
        // What the server sends beyond the fragment's end belongs to another
        // fragment: its slot's record follows this one's data.
        const int64_t room = frag_->end() - pos();
        take = room <= 0 ? 0 : static_cast<uint32_t>(std::min<int64_t>(room, n));
    }
    if (take == 0)
        return true;
    if (hold_ == 0)
        return store(data, take);
    try {
        held_.insert(held_.end(), data, data + take);
    } catch (const std::bad_alloc&) {
        err_ = write_err;
        return false;
    }
    if (held_.size() < hold_)
        return true;
    // Below the interval a count costs no sync and follows each piece;
    // past it the interval's rule holds, as for bytes not held.
    return store_held() && (written_ >= vouch_every || vouch());
}

bool KV_TransSink::store_held()
{
    if (!store(held_.data(), static_cast<uint32_t>(held_.size())))
        return false;
    held_.clear();
    return true;
}

bool KV_TransSink::flush()
{
    if (held_.empty())
        return broken_ || log_ == nullptr || vouch();
    if (broken_ || log_ == nullptr) {
        err_ = write_err;
        return false;
    }
    return store_held() && vouch();
}

KV_TransSink::Read KV_TransSink::read(unsigned char* buf, uint32_t size, uint32_t& n)
{
    n = 0;
    err_.clear();
    if (log_ == nullptr || dir_ != Dir::put || buf == nullptr || size == 0)
        return Read::fail;
    return log_->multifrag() ? read_frag(buf, size, n) : read_file(buf, size, n);
}

KV_TransSink::Read KV_TransSink::read_frag(unsigned char* buf, uint32_t size, uint32_t& n)
{
    const int64_t total = log_->fdata().size(false);
    KV_FileFrag* f = nullptr;
    if (!log_->man_frag().find_pos(&f, offset_) || f == nullptr) {
        if (offset_ < total)
            return Read::fail;
        done_ = true;
        log_->progress(offset_);
        return Read::end;
    }
    // An upload goes only as far as the fragments are in.
    if (!f->done())
        return Read::fail;
    uint32_t len = static_cast<uint32_t>(std::min<int64_t>(f->end() - offset_, size));
    if (!log_->read_frag(*f, buf, offset_ - f->begin(), len) || len == 0)
        return Read::fail;
    n = len;
    offset_ += len;
    done_ = offset_ >= total;
    log_->progress(offset_);
    return Read::data;
}

bool KV_TransSink::open_src(KV_ErrHandler* eh)
{
    // Opened already (before the server was asked to take the file): the
    // same file goes on from the offset.
    if (src_.opened())
        return src_.seek(offset_);
    KV_Stoppable* stop = log_->owner();
    if (!src_.open(AT_FDCWD, file_.name().data(), log_->fdata().seen(), KV_SrcLinks::FOLLOW_OWN,
                   stop)) {
        if (src_.odd() != KV_SrcOdd::NONE) {
            // Never read, whatever is tried again: the file is skipped with
            // the reason.
            log_->set_refused(true, kv_src_odd_text(src_.odd()));
            err_ = kv_src_odd_sentence(src_.odd());
            if (eh != nullptr)
                eh->set_err(1, "%s", err_.data());
        } else if (errno != ECANCELED && eh != nullptr) {
            eh->set_err(2, "Couldn't open the file %s for reading (%s).", file_.name().data(),
                        KV_ErrHandler::last_err().data());
        }
        return false;
    }
    return src_.seek(offset_);
}

KV_TransSink::Read KV_TransSink::read_file(unsigned char* buf, uint32_t size, uint32_t& n)
{
    uint32_t want = size;
    if (exact_)
        want = static_cast<uint32_t>(
            std::max<int64_t>(0, std::min<int64_t>(log_->size() - offset_, want)));
    if (local_src_)
        return read_src(buf, want, n);
    const uint32_t got = want != 0 ? file_.read(buf, want) : 0;
    if (got != 0) {
        n = got;
        offset_ += got;
        log_->progress(offset_);
        return Read::data;
    }
    // A read error is no end of the data: the upload would be cut short and
    // still count as done. Nor is a file that ends before the length the
    // peer was promised: the peer would wait for the rest, or take the next
    // request's bytes as it.
    if (exact_ ? offset_ < log_->size() : !file_.end()) {
        err_ = KV_String::format_impl("Couldn't read the file %s.", file_.name().data());
        return Read::fail;
    }
    done_ = true;
    log_->progress(offset_);
    return Read::end;
}

KV_TransSink::Read KV_TransSink::read_src(unsigned char* buf, uint32_t want, uint32_t& n)
{
    const ssize_t got = want != 0 ? src_.read(buf, want) : 0;
    if (got > 0) {
        n = static_cast<uint32_t>(got);
        offset_ += got;
        log_->progress(offset_);
        return Read::data;
    }
    // A read error is no end of the data, nor is a file that ends before
    // the length the peer was promised (as for read_file).
    if (got < 0 || (exact_ && offset_ < log_->size())) {
        if (got < 0 && errno == ECANCELED)
            err_ = KV_String();
        else
            err_ = KV_String::format_impl("Couldn't read the file %s.", file_.name().data());
        return Read::fail;
    }
    done_ = true;
    log_->progress(offset_);
    return Read::end;
}

bool KV_TransSink::close()
{
    const bool written = flush();
    // A broken sink's thread may still hold a count; it ends before the
    // descriptor it syncs is closed.
    stop_syncer();
    held_.clear();
    src_.close();
    file_.close();
    if (log_ != nullptr)
        log_->close();
    return written;
}
