// The SSH-2 ciphers: the table of those the client knows, in the order in
// which it offers them to the server, and the cipher object that encrypts or
// decrypts one direction of a connection.
//
// Each row names one cipher by its protocol name and gives its block size
// (what the packet layer pads to), its key length, how it frames a packet
// and OpenSSL's description of it. The table is constant and initialised
// before any code runs, so it needs no lock.
//
// Three framings:
//  - plain: one OpenSSL context runs on from packet to packet over the
//    whole packet (CBC chains, the CTR counter of RFC 4344, the RC4 key
//    stream); a separate MAC authenticates.
//  - "aesNNN-gcm@openssh.com" (RFC 5647): AES-GCM with a 12-byte IV made of
//    a 4-byte fixed field and an 8-byte invocation counter, both derived,
//    the counter counting up by one per packet; the 4-byte packet length is
//    sent in the clear as additional authenticated data, the rest encrypted,
//    a 16-byte tag follows.
//  - "chacha20-poly1305@openssh.com": the 64 derived key bytes are K_2 (the
//    first 32) and K_1 (the last 32). The packet length is encrypted alone
//    with K_1, the rest with K_2 from block counter 1; the Poly1305 key is
//    the first 32 bytes of K_2's block 0; the 16-byte tag covers the
//    encrypted length and the encrypted rest. The nonce of both is the
//    packet's sequence number as a big-endian 64-bit number (the original
//    ChaCha20 with a 64-bit counter and a 64-bit nonce).
// The two AEAD framings need no MAC: the packet layer ignores the
// direction's MAC while one of them is in force.
//
// Blowfish, CAST-128, RC4 and single DES come from OpenSSL's legacy
// provider, which create() loads.
//
// Threads: the table is read-only, any thread. A cipher object belongs to its
// session's thread.
#pragma once

#include <cstdint>
#include <memory>

#include <openssl/types.h>

#include "foundation/kv_storage.h"
#include "foundation/kv_string.h"

enum class KV_SSH_CIPHER_MODE : uint8_t {
    PLAIN,
    GCM,
    CHACHA_POLY,
};

class KV_SshCipherDef
{
public:
    // OpenSSL's getter of the cipher's description (EVP_aes_128_cbc, ...).
    using evp_getter = const EVP_CIPHER* (*)();

    constexpr KV_SshCipherDef(const char* name, int32_t block_size, int32_t key_len, evp_getter evp,
                              KV_SSH_CIPHER_MODE mode = KV_SSH_CIPHER_MODE::PLAIN,
                              bool legacy = true)
        : evp_(evp), name_(name), block_size_(block_size), key_len_(key_len), mode_(mode),
          legacy_(legacy)
    {
    }

    // Rows in the table.
    static uint32_t nciphers();
    // Row i, or null when i is not below nciphers().
    static const KV_SshCipherDef* cipher(uint32_t i);
    // The first row whose name is exactly `name` (case counts), or null.
    static const KV_SshCipherDef* find(const KV_String& name);
    // The offer: the names of the rows not named in `disabled`, joined by ","
    // without blanks. `disabled` is a comma list whose parts are trimmed of
    // blanks; empty parts and unknown names are ignored. Empty when every row
    // is disabled.
    // The order is the table's, except for a list that turns off one of the
    // legacy ciphers and names none of the others: that is a choice among the
    // legacy ciphers made before the others existed, and the legacy ciphers
    // it leaves on are offered first, the others after them.
    static KV_String ciphers(const KV_String& disabled);

    // The protocol name ("aes128-cbc"); never null.
    const char* name() const { return name_; }
    // Bytes the packet layer pads to.
    int32_t block_size() const { return block_size_; }
    // Bytes of key material.
    int32_t key_len() const { return key_len_; }
    evp_getter evp() const { return evp_; }
    KV_SSH_CIPHER_MODE mode() const { return mode_; }
    // Bytes of the authentication tag after each packet: 16 for the AEAD
    // framings, 0 for the plain one.
    uint32_t tag_len() const { return mode_ == KV_SSH_CIPHER_MODE::PLAIN ? 0u : 16u; }
    // True for the ciphers the client knew before the CTR, GCM and
    // ChaCha20-Poly1305 rows came (a stored cipher setting may name them).
    bool legacy() const { return legacy_; }
    // True for the cipher that does not encrypt ("none").
    bool null() const;

private:
    evp_getter evp_;
    const char* name_;
    int32_t block_size_;
    int32_t key_len_;
    KV_SSH_CIPHER_MODE mode_;
    bool legacy_;

    static const KV_SshCipherDef _ciphers[];
};

class KV_SshCipher : public KV_SafeObj
{
public:
    // A new cipher of the row named `name` (exact), not yet usable: the
    // session fills iv() and key(), then calls init(). Null for a name
    // outside the table.
    static std::unique_ptr<KV_SshCipher> create(const KV_String& name);

    explicit KV_SshCipher(const KV_SshCipherDef& def);
    virtual ~KV_SshCipher();
    KV_SshCipher(const KV_SshCipher&) = delete;
    KV_SshCipher& operator=(const KV_SshCipher&) = delete;

    // Filled by the session with the derived bytes before init(); longer
    // streams are fine, only the cipher's own lengths are used.
    KV_Stream& iv() { return iv_; }
    KV_Stream& key() { return key_; }
    int32_t block_size() const { return def_.block_size(); }
    int32_t key_len() const { return def_.key_len(); }
    uint32_t tag_len() const { return def_.tag_len(); }
    bool aead() const { return def_.tag_len() != 0; }
    const KV_SshCipherDef& def() const { return def_; }

    // Starts fresh contexts for encrypting (true) or decrypting with the
    // current iv() and key(), replacing any earlier ones; the GCM counter
    // starts at the derived value. False when OpenSSL refuses (a legacy
    // cipher without its provider) or when iv() or key() holds fewer bytes
    // than the cipher takes; the cipher is then unusable.
    bool init(bool encrypt);

    // Plain framing: transforms len bytes from in to out (the two may be
    // the same buffer), the chain running on from the previous call. False
    // when init() has not succeeded, len is not a multiple of block_size()
    // or the cipher is an AEAD one.
    bool process(const unsigned char* in, unsigned char* out, uint32_t len);

    // AEAD framings. A packet here is the u32 packet_length and the
    // packet_length bytes after it ("total" bytes in all), as RFC 4253
    // frames it; the tag follows it on the wire.
    //
    // The packet_length of the packet with sequence number seq whose first
    // 4 wire bytes are at wire: decrypted with K_1 (ChaCha20-Poly1305) or
    // read as it is (GCM, where it is authenticated later with the rest).
    // Changes no state. False when init() has not succeeded or the cipher is
    // not an AEAD one.
    bool packet_length(uint32_t seq, const unsigned char* wire, uint32_t& length);
    // Encrypts the total bytes at p in place and writes the tag_len() bytes
    // of the tag to tag. Moves the GCM counter on. False when init() has not
    // succeeded for encrypting, or OpenSSL fails.
    bool seal(uint32_t seq, unsigned char* p, uint32_t total, unsigned char* tag);
    // Checks the tag that follows the total wire bytes at wire and only then
    // decrypts them into out (total bytes, the packet length in the clear
    // included). authentic tells a forged or damaged packet (false) from a
    // failure of OpenSSL; out holds nothing of the packet when the result
    // is false. Moves the GCM counter on.
    bool open(uint32_t seq, const unsigned char* wire, uint32_t total, unsigned char* out,
              bool& authentic);

private:
    void clear_ctx();
    bool init_plain(const EVP_CIPHER* cipher, int enc);
    bool init_gcm(const EVP_CIPHER* cipher, int enc);
    bool init_chacha(const EVP_CIPHER* cipher);
    // ChaCha20-Poly1305: the 16-byte EVP IV for block counter `counter`
    // under nonce seq.
    static void chacha_iv(unsigned char* iv, uint32_t counter, uint32_t seq);
    // ChaCha20-Poly1305: sets ctx_ to block 0 of seq and takes the
    // Poly1305 key off its key stream, leaving ctx_ at block 1.
    bool chacha_start(uint32_t seq);
    // ChaCha20-Poly1305: the 4 length bytes of packet seq from `in` through
    // K_1 into `out` (which may be `in`); false with the error queue left
    // for the caller to clear.
    bool chacha_length(uint32_t seq, const unsigned char* in, unsigned char* out);
    bool poly1305(const unsigned char* data, uint32_t len, unsigned char* tag);
    // GCM: the IV of the next packet into ctx_, then counts it.
    bool gcm_next_iv();

    EVP_CIPHER_CTX* ctx_ = nullptr;     // the cipher; K_2 for ChaCha20-Poly1305
    EVP_CIPHER_CTX* len_ctx_ = nullptr; // ChaCha20-Poly1305's K_1
    EVP_MAC_CTX* mac_ctx_ = nullptr;    // ChaCha20-Poly1305's Poly1305
    bool cleared_ = true;               // no live context
    bool encrypt_ = true;
    const KV_SshCipherDef& def_;
    KV_Stream iv_;
    KV_Stream key_;
    unsigned char gcm_iv_[12] = {}; // fixed field, then the invocation counter
};
