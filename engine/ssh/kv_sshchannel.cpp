/*
 * Keeps an SSH channel's two flow-control windows and its in and out byte queues, keeps channels
 * by local number, and turns the SFTP byte stream into messages. Incoming data goes through recv
 * into in_. data_in then calls process_msg repeatedly: each call cuts one message with cut_msg,
 * logs it, hands it to the manager and queues each reply through frame_msg and queue_out. take_out
 * drains the out queue a packet at a time within the server's window. note_log remembers the last
 * text logged in each direction, so repeated bulk messages are logged once.
 */
#include "ssh/kv_sshchannel.h"

#include <cstring>
#include <new>

#include "foundation/kv_informer.h"
#include "foundation/kv_le.h"
#include "foundation/kv_msg.h"
#include "requests/kv_sessinfo.h"
#include "ssh/kv_sftpman.h"

// ---------------------------------------------------------------------------
// KV_SshChannel

KV_SshChannel::KV_SshChannel(const KV_SshString& name) : name_(name), in_(1024) {}

KV_SshChannel::~KV_SshChannel() = default;

void KV_SshChannel::end() {}

// Stores the server's side as given; take_out reads a remote_max_packet of 0 as no packet limit.
void KV_SshChannel::confirm(uint32_t remote_id, uint32_t remote_wnd, uint32_t remote_max_packet)
{
    remote_id_ = remote_id;
    remote_wnd_ = remote_wnd;
    remote_max_packet_ = remote_max_packet;
}

void KV_SshChannel::remote_wnd_add(uint32_t n)
{
    // RFC 4254 caps a window at 2^32 - 1; a server that adds beyond it gets
    // the cap rather than a wrapped, tiny window.
    remote_wnd_ = n > UINT32_MAX - remote_wnd_ ? UINT32_MAX : remote_wnd_ + n;
}

void KV_SshChannel::local_wnd_add(uint32_t n)
{
    // Saturates like remote_wnd_add: a window of UINT32_MAX - 10 plus 20 becomes UINT32_MAX.
    local_wnd_ = n > UINT32_MAX - local_wnd_ ? UINT32_MAX : local_wnd_ + n;
}

bool KV_SshChannel::recv(const KV_Stream& data, bool& need_adjust)
{
    // Cleared first, so every false return leaves it false.
    need_adjust = false;
    // Data longer than what is left of the window is refused whole: nothing is appended and the
    // window is unchanged. This check also keeps the subtraction below from wrapping.
    if (!is_open() || data.length() > local_wnd_)
        return false;
    if (!data.empty() && !in_.append(data))
        return false;
    local_wnd_ -= data.length();
    // With wnd_step 0x200000, the adjust is asked once 0x100000 bytes or fewer are left. From a
    // full window, 1 MiB received leaves exactly half, so need_adjust turns true.
    need_adjust = local_wnd_ <= wnd_step / 2;
    return true;
}

bool KV_SshChannel::take_out(KV_Stream& dest)
{
    const uint32_t queued = out_len();
    // A closed channel, an exhausted window and an empty queue all count as success; only a
    // failing append gives false.
    if (!is_open() || remote_wnd_ == 0 || queued == 0)
        return true;
    // n is the least of the window, the packet limit when set, and what is queued. A window of
    // 100000, a limit of 32768 and 50000 queued give 32768.
    uint32_t n = remote_wnd_;
    if (remote_max_packet_ != 0 && remote_max_packet_ < n)
        n = remote_max_packet_;
    if (queued < n)
        n = queued;
    if (!dest.append(out_.data() + out_start_, n))
        return false;
    remote_wnd_ -= n;
    out_start_ += n;
    if (out_start_ == out_.size()) {
        // Kept for the next messages: an upload fills it again at once.
        out_.clear();
        out_start_ = 0;
    } else if (out_start_ >= out_.size() - out_start_) {
        out_.erase(out_.begin(), out_.begin() + static_cast<std::ptrdiff_t>(out_start_));
        out_start_ = 0;
    }
    return true;
}

bool KV_SshChannel::queue_out(const unsigned char* a, uint32_t na, const unsigned char* b,
                              uint32_t nb)
{
    // A null pointer with a nonzero length is refused before anything changes.
    if ((na != 0 && a == nullptr) || (nb != 0 && b == nullptr))
        return false;
    // The queue's length is told in 32 bits.
    if (uint64_t(out_len()) + na + nb > UINT32_MAX)
        return false;
    const size_t need = out_.size() + na + nb;
    try {
        // Doubling, not the exact size: a queue fed a message at a time
        // would otherwise be copied whole at every message.
        if (need > out_.capacity())
            out_.reserve(need > 2 * out_.capacity() ? need : 2 * out_.capacity());
    } catch (const std::exception&) {
        return false;
    }
    // With the room made, neither insert allocates: both go in or none.
    out_.insert(out_.end(), a, a + na);
    out_.insert(out_.end(), b, b + nb);
    return true;
}

// ---------------------------------------------------------------------------
// KV_SshChannelMan

KV_SshChannelMan::~KV_SshChannelMan()
{
    // The channels are deleted through the map before its entries are cleared.
    map_.delete_all();
    map_.clear();
}

uint32_t KV_SshChannelMan::new_id() const
{
    // The search is linear from 1. After UINT32_MAX the id wraps to 0, which ends the loop, so 0
    // is never handed out. With 1, 2 and 4 in use it returns 3.
    for (uint32_t id = 1; id != 0; ++id)
        if (!map_.contains(id))
            return id;
    return 0;
}

bool KV_SshChannelMan::add(uint32_t number, KV_SshChannel* channel)
{
    // A null channel or a taken number is refused, and the channel stays the caller's.
    if (!channel || map_.contains(number))
        return false;
    return map_.add(number, channel);
}

KV_SshChannel* KV_SshChannelMan::find(uint32_t number) const
{
    return map_.find(number);
}

bool KV_SshChannelMan::remove(uint32_t number)
{
    return map_.remove(number);
}

void KV_SshChannelMan::numbers(std::vector<uint32_t>& out) const
{
    // Cleared first, so out holds only the current numbers.
    out.clear();
    KVTL::KV_HMapPtrIterator<uint32_t, KV_SshChannel> it(map_);
    for (it.first(); !it.end(); it.next())
        out.push_back(it.key());
}

void KV_SshChannelMan::clear()
{
    map_.delete_all();
}

// ---------------------------------------------------------------------------
// SFTP framing

namespace {

// Read-only storage over the bytes of one message: reads end at its end.
class MsgView : public KV_Storage
{
public:
    MsgView(const unsigned char* p, uint32_t n) : p_(p), n_(n) {}
    uint32_t read(void* dst, uint32_t n) override
    {
        // The request is clipped to what remains. With n_ 10 and pos_ 7, a read of 5 gives 3 bytes
        // and later reads give 0, so a kind cannot read past its own message.
        const uint32_t k = n < n_ - pos_ ? n : n_ - pos_;
        if (k)
            std::memcpy(dst, p_ + pos_, k);
        pos_ += k;
        return k;
    }
    // Writes are refused by reporting 0 bytes written.
    uint32_t write(const unsigned char*, uint32_t) override { return 0; }

private:
    const unsigned char* p_;
    uint32_t n_;
    uint32_t pos_ = 0;
};

KV_SftpMsg* new_reply(uint8_t type)
{
    // Only reply kinds are built; any other type byte yields null, which cut_msg reports as
    // unexpected. A nothrow allocation that fails gives the same result.
    switch (type) {
    case KV_SFTP_VERSION:
        return new (std::nothrow) KV_SftpMsgVersion;
    case KV_SFTP_STATUS:
        return new (std::nothrow) KV_SftpMsgStatus;
    case KV_SFTP_HANDLE:
        return new (std::nothrow) KV_SftpMsgHandle;
    case KV_SFTP_DATA:
        return new (std::nothrow) KV_SftpMsgData;
    case KV_SFTP_NAME:
        return new (std::nothrow) KV_SftpMsgName;
    case KV_SFTP_ATTRS:
        return new (std::nothrow) KV_SftpMsgAttrs;
    default:
        return nullptr;
    }
}

} // namespace

KV_SFTP_CUT KV_SshChannelSftp::cut_msg(KV_Stream& in, std::unique_ptr<KV_SftpMsg>& msg,
                                       KV_String* why)
{
    // Reset first, so only KV_SFTP_CUT_MSG leaves a message here.
    msg.reset();
    const auto bad = [why](const KV_String& text) {
        if (why)
            *why = text;
        return KV_SFTP_CUT_BAD;
    };
    // Four bytes alone are never taken for a message, whatever they say.
    if (in.length() < 5)
        return KV_SFTP_CUT_MORE;
    const unsigned char* p = in;
    const uint32_t len = kv_get_be<uint32_t>(p);
    // L = 0 has no type byte; a huge L would buffer without bound and 4 + L
    // would wrap in 32 bits.
    if (len == 0)
        return bad("The server sent an empty message.");
    if (len > max_msg)
        return bad(KV_String::format_impl(
            "The server sent a message of %u bytes, more than the %u allowed.", len, max_msg));
    // The sum is taken in 64 bits. An L of 300 with 200 bytes buffered asks for more; with 304
    // bytes buffered the message is cut.
    if (static_cast<uint64_t>(in.length()) < 4 + static_cast<uint64_t>(len))
        return KV_SFTP_CUT_MORE;
    const unsigned type = p[4];
    std::unique_ptr<KV_SftpMsg> m(new_reply(p[4]));
    if (!m)
        return bad(
            KV_String::format_impl("Unexpected message received ( message type: %u ).", type));
    // The view starts after the type byte and covers the L - 1 bytes left.
    MsgView view(p + 5, len - 1);
    // Bytes are removed only after the kind has read them. Whatever the kind left unread goes with
    // the rest of the 4 + L bytes.
    if (!m->read(view) || !in.remove(4 + len))
        return bad(KV_String::format_impl("Invalid message received ( message type: %u ).", type));
    msg = std::move(m);
    return KV_SFTP_CUT_MSG;
}

bool KV_SshChannelSftp::frame_msg(const KV_SftpMsg& msg, KV_Stream& body, unsigned char (&len)[4])
{
    if (!msg.write(body))
        return false;
    // A body of 9 bytes gives the prefix 00 00 00 09.
    kv_put_be(len, body.length());
    return true;
}

bool KV_SshChannelSftp::note_log(const KV_SftpMsg& msg, bool in)
{
    const KV_String text = msg.describe();
    if (text.empty())
        return false;
    KV_String& last = in ? last_in_ : last_out_;
    // Kinds that always log skip the duplicate check.
    if (!msg.always_log() && text == last)
        return false;
    last = text;
    // After a logged send, the next answer is logged even if it repeats the last one received.
    if (!in)
        last_in_.clear();
    return true;
}

// ---------------------------------------------------------------------------
// KV_SshChannelSftp

KV_SshChannelSftp::KV_SshChannelSftp(KV_SftpMan* man)
    : KV_SshChannel(KV_SshString("sftp")), man_(man)
{
}

KV_SshChannelSftp::~KV_SshChannelSftp() = default;

void KV_SshChannelSftp::end()
{
    if (man_)
        man_->act_end(true);
}

bool KV_SshChannelSftp::data_in(const KV_Stream& data, bool& need_adjust, uint32_t buf_len,
                                uint8_t* buf)
{
    // If recv refuses the data, nothing is parsed.
    if (!recv(data, need_adjust))
        return false;
    // The loop keeps cutting while messages are found. It stops with true when more bytes are
    // needed, and with false on a bad stream or a failed handling.
    for (;;) {
        KV_SFTP_CUT cut = KV_SFTP_CUT_MORE;
        const bool ok = process_msg(buf_len, buf, cut);
        if (!ok || cut != KV_SFTP_CUT_MSG)
            return ok;
    }
}

bool KV_SshChannelSftp::process_msg(uint32_t buf_len, uint8_t* const buf, KV_SFTP_CUT& cut)
{
    std::unique_ptr<KV_SftpMsg> msg;
    KV_String why;
    cut = cut_msg(in(), msg, &why);
    if (cut == KV_SFTP_CUT_MORE)
        return true;
    if (cut == KV_SFTP_CUT_BAD) {
        // The stream is lost, and the connection with it: the action that
        // waits for an answer ends with what the server sent.
        if (man_) {
            man_->set_err_msg(why);
            if (KV_Informer* informer = man_->informer())
                informer->send(new (std::nothrow) KV_MsgSessLog(
                    man_->tavo_id(), KV_SessLogInfo(KV_SESS_LOG_NOTICE, why, true)));
        }
        return false;
    }
    // With no manager, log_msg logs nothing, so the message is cut and dropped.
    log_msg(*msg, true);
    if (!man_)
        return true;
    KV_SftpMsgList replies;
    replies.set_grow(256);
    bool ok = man_->act_process_in(*msg, replies, buf_len, buf);
    // Sending stops at the first failure, but every reply is deleted either way.
    for (uint32_t i = 0; ok && i < replies.size(); ++i)
        ok = send_msg(*replies.at(i));
    for (uint32_t i = 0; i < replies.size(); ++i)
        delete replies.at(i);
    replies.clear();
    return ok;
}

bool KV_SshChannelSftp::data_out()
{
    if (!man_)
        return true;
    KV_SftpMsgList msgs;
    msgs.set_grow(256);
    // Same flow as process_msg for messages the manager starts itself.
    bool ok = man_->act_process_out(msgs);
    for (uint32_t i = 0; ok && i < msgs.size(); ++i)
        ok = send_msg(*msgs.at(i));
    for (uint32_t i = 0; i < msgs.size(); ++i)
        delete msgs.at(i);
    msgs.clear();
    return ok;
}

bool KV_SshChannelSftp::send_msg(const KV_SftpMsg& msg)
{
    KV_Stream body(256);
    unsigned char len[4];
    // The length and the body are queued in one call, so either both go out or neither does.
    if (!frame_msg(msg, body, len) || !queue_out(len, 4, body, body.length()))
        return false;
    // A message is logged only once it is queued.
    log_msg(msg, false);
    return true;
}

void KV_SshChannelSftp::log_msg(const KV_SftpMsg& msg, bool in)
{
    KV_Informer* informer = man_ ? man_->informer() : nullptr;
    if (!informer || !note_log(msg, in))
        return;
    informer->send(new (std::nothrow) KV_MsgSessLog(
        man_->tavo_id(),
        KV_SessLogInfo(in ? KV_SESS_LOG_RECV : KV_SESS_LOG_SENT, msg.describe(), false)));
}
