#include "ssh/kv_sshpacket.h"

#include <cstring>

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include "foundation/kv_le.h"
#include "ssh/kv_sshdirparams.h"

namespace {

// How dir frames its packets.
struct Framing
{
    // The AEAD cipher in force, which authenticates in place of a MAC.
    KV_SshCipher* aead = nullptr;
    // The MAC in force authenticates the encrypted packet.
    bool etm = false;
    // Bytes after the packet: the AEAD tag or the MAC (a "none" MAC adds
    // nothing).
    uint32_t trailer = 0;

    explicit Framing(const KV_SshDirParams& dir)
    {
        if (dir.cipher() && dir.cipher()->aead()) {
            aead = dir.cipher();
            trailer = aead->tag_len();
        } else if (dir.mac()) {
            etm = dir.mac()->def().etm();
            trailer = dir.mac()->mac_len();
        }
    }
    // packet_length goes in the clear or is encrypted on its own: the
    // padding fills out packet_length alone to whole blocks, and the first
    // look at a packet needs its 4 bytes only.
    bool length_apart() const { return aead || etm; }
};

} // namespace

KV_SshPacket::~KV_SshPacket() = default;

uint32_t KV_SshPacket::first_size(const KV_SshDirParams& dir)
{
    const int32_t block = dir.cipher() ? dir.cipher()->block_size() : 8;
    return block > 8 ? static_cast<uint32_t>(block) : 8u;
}

bool KV_SshPacket::prepare(KV_SshDirParams& dir)
{
    packet_length_ = 0;
    padding_length_ = 0;
    padding_.clear();
    mac_.clear();
    if (dir.comp() && dir.comp()->active()) {
        KV_Stream packed(4096);
        if (!dir.comp()->process(payload_, packed) || !(payload_ = packed))
            return false;
    }
    const uint32_t block = first_size(dir);
    const uint32_t n = payload_.length();
    // The framed length must stay a u32 with room for the padding.
    if (n > UINT32_MAX / 2)
        return false;
    // The bytes padded to whole blocks: packet_length itself too, unless the
    // framing keeps it apart.
    const uint32_t head = Framing(dir).length_apart() ? 1 : 5;
    const uint32_t total = (n + head + block - 1) / block * block;
    uint32_t pad = total - n - head;
    if (pad < 4)
        pad += block;
    unsigned char bytes[64];
    if (RAND_bytes(bytes, static_cast<int>(pad)) != 1) {
        ERR_clear_error();
        return false;
    }
    if (!padding_.append(bytes, pad))
        return false;
    padding_length_ = static_cast<uint8_t>(pad);
    packet_length_ = n + 1 + pad;
    return true;
}

bool KV_SshPacket::write(KV_Stream& out, KV_SshDirParams& dir, KV_String& err)
{
    const uint32_t n = payload_.length();
    const uint32_t pad = padding_.length();
    // Only what prepare() made can be framed.
    if (pad != padding_length_ || packet_length_ == 0 || packet_length_ != n + 1 + pad)
        return false;
    const uint32_t total = packet_length_ + 4;
    const Framing f(dir);
    plain_.cut(0);
    if (!plain_.reserve(total + f.trailer))
        return false;
    unsigned char* p = plain_.data();
    kv_put_be(p, packet_length_);
    p[4] = padding_length_;
    if (n)
        std::memcpy(p + 5, static_cast<const unsigned char*>(payload_), n);
    std::memcpy(p + 5 + n, static_cast<const unsigned char*>(padding_), pad);
    const uint32_t seq = dir.next_seq();
    mac_.clear();
    if (f.aead) {
        if (!f.aead->seal(seq, p, total, p + total)) {
            err = "Couldn't encrypt the outgoing message.";
            return false;
        }
        return out.append(p, total + f.trailer);
    }
    // Encrypt-then-MAC: packet_length stays in the clear, the MAC covers
    // what goes on the wire.
    if (f.etm && dir.cipher() && !dir.cipher()->process(p + 4, p + 4, total - 4)) {
        err = "Couldn't encrypt the outgoing message.";
        return false;
    }
    if (f.trailer) {
        if (!dir.mac()->compute(p + total, seq, p, total) || !mac_.append(p + total, f.trailer)) {
            err = "Couldn't compute the MAC.";
            return false;
        }
    }
    if (!f.etm && dir.cipher() && !dir.cipher()->process(p, p, total)) {
        err = "Couldn't encrypt the outgoing message.";
        return false;
    }
    return out.append(p, total + f.trailer);
}

bool KV_SshPacket::read_head(KV_Stream& in, KV_SshDirParams& dir, bool& complete, KV_String& err)
{
    if (complete_) {
        complete = true;
        return true;
    }
    complete = false;
    const Framing f(dir);
    first_size_ = f.length_apart() ? 4 : first_size(dir);
    if (in.length() < first_size_)
        return true;
    const unsigned char* head = in;
    if (f.aead) {
        // The next packet's sequence number is the one not yet taken.
        if (first_.size() == 0) {
            uint32_t length = 0;
            if (!first_.reserve(4) || !f.aead->packet_length(dir.seq(), in, length)) {
                err = "Couldn't decrypt the incoming message.";
                return false;
            }
            kv_put_be(first_.data(), length);
            first_.added(4);
        }
        head = first_.data();
    } else if (dir.cipher() && !f.etm) {
        if (first_.size() == 0) {
            if (!first_.reserve(first_size_) ||
                !dir.cipher()->process(in, first_.data(), first_size_)) {
                err = "Couldn't decrypt the incoming message.";
                return false;
            }
            first_.added(first_size_);
        }
        head = first_.data();
    }
    packet_length_ = kv_get_be<uint32_t>(head);
    // Kept apart, packet_length alone is whole blocks; a length that is not
    // cannot come from a peer that pads as it should, and must not be waited
    // for.
    if (packet_length_ < min_length || packet_length_ > max_length ||
        (f.length_apart() && packet_length_ % first_size(dir) != 0)) {
        err.format("Invalid packet length ( %u ).", packet_length_);
        return false;
    }
    complete_ = uint64_t(in.length()) >= uint64_t(packet_length_) + 4 + f.trailer;
    complete = complete_;
    return true;
}

bool KV_SshPacket::read_body(KV_Stream& in, KV_SshDirParams& dir, KV_String& err)
{
    if (!complete_)
        return false;
    const uint32_t total = packet_length_ + 4;
    const Framing f(dir);
    if (total < first_size_ || in.length() < total + f.trailer)
        return false;
    const uint32_t seq = dir.next_seq();
    plain_.cut(0);
    if (!plain_.reserve(total))
        return false;
    unsigned char* p = plain_.data();
    const unsigned char* wire = in;
    if (f.aead) {
        bool authentic = true;
        if (!f.aead->open(seq, wire, total, p, authentic)) {
            err = authentic ? "Couldn't decrypt the incoming message." : "Invalid MAC received.";
            return false;
        }
    } else {
        // Encrypt-then-MAC checks the wire bytes before decrypting them; the
        // older order checks the decrypted packet.
        if (f.etm && f.trailer && !check_mac(dir, seq, wire, total, wire + total, err))
            return false;
        if (!dir.cipher()) {
            std::memcpy(p, wire, total);
        } else if (f.etm) {
            std::memcpy(p, wire, 4);
            if (!dir.cipher()->process(wire + 4, p + 4, total - 4)) {
                err = "Couldn't decrypt the incoming message.";
                return false;
            }
        } else {
            std::memcpy(p, first_.data(), first_size_);
            if (!dir.cipher()->process(wire + first_size_, p + first_size_, total - first_size_)) {
                err = "Couldn't decrypt the incoming message.";
                return false;
            }
        }
        if (!f.etm && f.trailer && !check_mac(dir, seq, p, total, wire + total, err))
            return false;
    }
    padding_length_ = p[4];
    // The padding must leave the payload's byte count not below 0.
    if (padding_length_ > packet_length_ - 1) {
        err.format("Invalid padding length: %u bytes in a packet of %u.",
                   static_cast<unsigned>(padding_length_), packet_length_);
        return false;
    }
    const uint32_t n = packet_length_ - 1 - padding_length_;
    payload_.clear();
    padding_.clear();
    if (!payload_.append(p + 5, n) || !padding_.append(p + 5 + n, padding_length_))
        return false;
    if (!in.remove(total + f.trailer))
        return false;
    if (dir.comp() && dir.comp()->active()) {
        KV_Stream unpacked(4096);
        if (!dir.comp()->process(payload_, unpacked) || !(payload_ = unpacked))
            return false;
    }
    reset();
    return true;
}

bool KV_SshPacket::check_mac(KV_SshDirParams& dir, uint32_t seq, const unsigned char* data,
                             uint32_t total, const unsigned char* received, KV_String& err)
{
    const uint32_t maclen = dir.mac()->mac_len();
    unsigned char mac[EVP_MAX_MD_SIZE];
    if (!dir.mac()->compute(mac, seq, data, total)) {
        err = "Couldn't compute the MAC.";
        return false;
    }
    // In constant time: how much of a forged MAC matched must not show.
    if (CRYPTO_memcmp(mac, received, maclen) != 0) {
        err = "Invalid MAC received.";
        return false;
    }
    return true;
}

void KV_SshPacket::reset()
{
    complete_ = false;
    first_size_ = 0;
    first_.cut(0);
}
