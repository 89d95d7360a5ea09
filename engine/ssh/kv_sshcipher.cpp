#include "ssh/kv_sshcipher.h"

#include <climits>
#include <cstring>
#include <new>

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>

#include "datasources/kv_sshciphername.h"
#include "foundation/kv_le.h"
#include "foundation/kv_ossl.h"
#include "foundation/kvtl.h"

namespace {

constexpr KV_SSH_CIPHER_MODE plain = KV_SSH_CIPHER_MODE::PLAIN;
constexpr KV_SSH_CIPHER_MODE gcm = KV_SSH_CIPHER_MODE::GCM;
constexpr KV_SSH_CIPHER_MODE chacha = KV_SSH_CIPHER_MODE::CHACHA_POLY;

// Bytes of the GCM IV: a 4-byte fixed field and an 8-byte counter.
constexpr uint32_t gcm_iv_len = 12;
// Bytes of each of ChaCha20-Poly1305's two keys.
constexpr uint32_t chacha_key_len = 32;
// Bytes of one ChaCha20 block.
constexpr int chacha_block = 64;

// OpenSSL's Poly1305, fetched once for the life of the process.
EVP_MAC* poly1305_mac()
{
    static EVP_MAC* mac = [] {
        EVP_MAC* m = EVP_MAC_fetch(nullptr, OSSL_MAC_NAME_POLY1305, nullptr);
        ERR_clear_error();
        return m;
    }();
    return mac;
}

} // namespace

// The order is the offer order: the AEAD ciphers, the CTR ones, then the
// legacy rows. "chacha20-poly1305@openssh.com" pads to 8 bytes, as its
// framing asks. "arcfour" and "none" carry a block size of 8 although
// neither is a block cipher: the packet layer pads to it.
const KV_SshCipherDef KV_SshCipherDef::_ciphers[] = {
    {"chacha20-poly1305@openssh.com", 8, 64, EVP_chacha20, chacha, false},
    {"aes128-gcm@openssh.com", 16, 16, EVP_aes_128_gcm, gcm, false},
    {"aes256-gcm@openssh.com", 16, 32, EVP_aes_256_gcm, gcm, false},
    {"aes128-ctr", 16, 16, EVP_aes_128_ctr, plain, false},
    {"aes192-ctr", 16, 24, EVP_aes_192_ctr, plain, false},
    {"aes256-ctr", 16, 32, EVP_aes_256_ctr, plain, false},
    {"aes128-cbc", 16, 16, EVP_aes_128_cbc},
    {"aes192-cbc", 16, 24, EVP_aes_192_cbc},
    {"aes256-cbc", 16, 32, EVP_aes_256_cbc},
    {"3des-cbc", 8, 24, EVP_des_ede3_cbc},
    {"blowfish-cbc", 8, 16, EVP_bf_cbc},
    {"cast128-cbc", 8, 16, EVP_cast5_cbc},
    {"arcfour", 8, 16, EVP_rc4},
    {"des", 8, 8, EVP_des_cbc},
    {KV_SSH_CIPHER_NONE, 8, 0, EVP_enc_null},
};

uint32_t KV_SshCipherDef::nciphers()
{
    return sizeof _ciphers / sizeof _ciphers[0];
}

const KV_SshCipherDef* KV_SshCipherDef::cipher(uint32_t i)
{
    return i < nciphers() ? &_ciphers[i] : nullptr;
}

bool KV_SshCipherDef::null() const
{
    return evp_ == &EVP_enc_null;
}

const KV_SshCipherDef* KV_SshCipherDef::find(const KV_String& name)
{
    for (const KV_SshCipherDef& def : _ciphers)
        if (name == def.name())
            return &def;
    return nullptr;
}

KV_String KV_SshCipherDef::ciphers(const KV_String& disabled)
{
    KVTL::KV_ListVal<KV_String> off;
    disabled.parse(off, ",");
    bool legacy_choice = false;
    bool names_new = false;
    for (const KV_SshCipherDef& def : _ciphers) {
        if (!off.find(KV_String(def.name())))
            continue;
        if (!def.legacy())
            names_new = true;
        else if (!def.null())
            legacy_choice = true;
    }
    // A stored choice among the legacy ciphers goes first; "none" stays last.
    const bool legacy_first = legacy_choice && !names_new;
    KV_String list;
    for (int pass = legacy_first ? 0 : 1; pass < 2; ++pass) {
        for (const KV_SshCipherDef& def : _ciphers) {
            const bool chosen = def.legacy() && !def.null();
            if ((legacy_first && chosen != (pass == 0)) || off.find(KV_String(def.name())))
                continue;
            if (!list.empty())
                list += ',';
            list += def.name();
        }
    }
    return list;
}

// ---------------------------------------------------------------------------
// KV_SshCipher

std::unique_ptr<KV_SshCipher> KV_SshCipher::create(const KV_String& name)
{
    const KV_SshCipherDef* def = KV_SshCipherDef::find(name);
    if (!def)
        return nullptr;
    kv_ossl_providers();
    return std::unique_ptr<KV_SshCipher>(new (std::nothrow) KV_SshCipher(*def));
}

KV_SshCipher::KV_SshCipher(const KV_SshCipherDef& def) : def_(def) {}

KV_SshCipher::~KV_SshCipher()
{
    clear_ctx();
}

void KV_SshCipher::clear_ctx()
{
    EVP_CIPHER_CTX_free(ctx_);
    ctx_ = nullptr;
    EVP_CIPHER_CTX_free(len_ctx_);
    len_ctx_ = nullptr;
    EVP_MAC_CTX_free(mac_ctx_);
    mac_ctx_ = nullptr;
    OPENSSL_cleanse(gcm_iv_, sizeof gcm_iv_);
    cleared_ = true;
}

bool KV_SshCipher::init(bool encrypt)
{
    encrypt_ = encrypt;
    clear_ctx();
    const EVP_CIPHER* cipher = def_.evp()();
    ctx_ = EVP_CIPHER_CTX_new();
    bool ok = ctx_ && cipher;
    const int enc = encrypt ? 1 : 0;
    switch (def_.mode()) {
    case KV_SSH_CIPHER_MODE::PLAIN:
        ok = ok && init_plain(cipher, enc);
        break;
    case KV_SSH_CIPHER_MODE::GCM:
        ok = ok && init_gcm(cipher, enc);
        break;
    case KV_SSH_CIPHER_MODE::CHACHA_POLY:
        ok = ok && init_chacha(cipher);
        break;
    }
    if (!ok) {
        clear_ctx();
        // The reasons would stay in the thread's error queue for a later TLS
        // call to find.
        ERR_clear_error();
        return false;
    }
    cleared_ = false;
    return true;
}

bool KV_SshCipher::init_plain(const EVP_CIPHER* cipher, int enc)
{
    bool ok = EVP_CipherInit_ex(ctx_, cipher, nullptr, nullptr, nullptr, enc) == 1;
    // OpenSSL reads as many key and IV bytes as the cipher takes: streams
    // that are shorter would be read past their end.
    const int iv_len = ok ? EVP_CIPHER_CTX_get_iv_length(ctx_) : 0;
    ok = ok && iv_len >= 0 && iv_.length() >= static_cast<uint32_t>(iv_len) &&
         key_.length() >= static_cast<uint32_t>(def_.key_len());
    const int have = ok ? EVP_CIPHER_CTX_get_key_length(ctx_) : 0;
    if (ok && have > 0 && have != def_.key_len())
        ok = EVP_CIPHER_CTX_set_key_length(ctx_, def_.key_len()) == 1;
    // Each packet is a whole number of blocks: no padding, nothing held back.
    ok = ok && EVP_CIPHER_CTX_set_padding(ctx_, 0) == 1;
    const unsigned char* key = key_;
    const unsigned char* iv = iv_;
    return ok && EVP_CipherInit_ex(ctx_, nullptr, nullptr, key, iv_len > 0 ? iv : nullptr, -1) == 1;
}

bool KV_SshCipher::init_gcm(const EVP_CIPHER* cipher, int enc)
{
    if (iv_.length() < gcm_iv_len || key_.length() < static_cast<uint32_t>(def_.key_len()))
        return false;
    const unsigned char* key = key_;
    // The key schedule is made once; each packet only sets its IV.
    if (EVP_CipherInit_ex(ctx_, cipher, nullptr, nullptr, nullptr, enc) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx_, EVP_CTRL_AEAD_SET_IVLEN, gcm_iv_len, nullptr) != 1 ||
        EVP_CipherInit_ex(ctx_, nullptr, nullptr, key, nullptr, -1) != 1)
        return false;
    std::memcpy(gcm_iv_, static_cast<const unsigned char*>(iv_), gcm_iv_len);
    return true;
}

bool KV_SshCipher::init_chacha(const EVP_CIPHER* cipher)
{
    if (key_.length() < 2 * chacha_key_len || !poly1305_mac())
        return false;
    const unsigned char* k2 = key_;
    const unsigned char* k1 = k2 + chacha_key_len;
    len_ctx_ = EVP_CIPHER_CTX_new();
    mac_ctx_ = EVP_MAC_CTX_new(poly1305_mac());
    // A stream cipher: encrypting and decrypting are the same transform.
    return len_ctx_ && mac_ctx_ && EVP_CipherInit_ex(ctx_, cipher, nullptr, k2, nullptr, 1) == 1 &&
           EVP_CipherInit_ex(len_ctx_, cipher, nullptr, k1, nullptr, 1) == 1;
}

bool KV_SshCipher::process(const unsigned char* in, unsigned char* out, uint32_t len)
{
    if (cleared_ || def_.mode() != KV_SSH_CIPHER_MODE::PLAIN || !in || !out ||
        len % static_cast<uint32_t>(def_.block_size()) != 0)
        return false;
    // EVP counts in int: slices of 1 GiB, a multiple of every block size.
    constexpr uint32_t slice = 1u << 30;
    for (uint32_t done = 0; done < len;) {
        const uint32_t n = len - done < slice ? len - done : slice;
        int got = 0;
        if (EVP_CipherUpdate(ctx_, out + done, &got, in + done, static_cast<int>(n)) != 1 ||
            got != static_cast<int>(n)) {
            ERR_clear_error();
            return false;
        }
        done += n;
    }
    return true;
}

void KV_SshCipher::chacha_iv(unsigned char* iv, uint32_t counter, uint32_t seq)
{
    // OpenSSL's ChaCha20 IV is the 32-bit little-endian block counter and a
    // 96-bit nonce; with the counter's upper half (the nonce's first 4
    // bytes) at 0 it is the original 64-bit counter and 64-bit nonce.
    kv_put_le(iv, counter);
    kv_put_le(iv + 4, uint32_t{0});
    kv_put_be(iv + 8, static_cast<uint64_t>(seq));
}

bool KV_SshCipher::chacha_start(uint32_t seq)
{
    unsigned char iv[16];
    chacha_iv(iv, 0, seq);
    unsigned char block[chacha_block] = {};
    int n = 0;
    const bool ok = EVP_CipherInit_ex(ctx_, nullptr, nullptr, nullptr, iv, -1) == 1 &&
                    EVP_CipherUpdate(ctx_, block, &n, block, chacha_block) == 1 &&
                    n == chacha_block &&
                    EVP_MAC_init(mac_ctx_, block, chacha_key_len, nullptr) == 1;
    OPENSSL_cleanse(block, sizeof block);
    return ok;
}

bool KV_SshCipher::poly1305(const unsigned char* data, uint32_t len, unsigned char* tag)
{
    size_t n = 0;
    return EVP_MAC_update(mac_ctx_, data, len) == 1 &&
           EVP_MAC_final(mac_ctx_, tag, &n, def_.tag_len()) == 1 && n == def_.tag_len();
}

bool KV_SshCipher::gcm_next_iv()
{
    if (EVP_CipherInit_ex(ctx_, nullptr, nullptr, nullptr, gcm_iv_, -1) != 1)
        return false;
    // The invocation counter: the last 8 bytes, big-endian, one up per packet.
    kv_put_be(gcm_iv_ + 4, kv_get_be<uint64_t>(gcm_iv_ + 4) + 1);
    return true;
}

bool KV_SshCipher::packet_length(uint32_t seq, const unsigned char* wire, uint32_t& length)
{
    if (cleared_ || !wire)
        return false;
    switch (def_.mode()) {
    case KV_SSH_CIPHER_MODE::PLAIN:
        return false;
    case KV_SSH_CIPHER_MODE::GCM:
        length = kv_get_be<uint32_t>(wire);
        return true;
    case KV_SSH_CIPHER_MODE::CHACHA_POLY:
        break;
    }
    unsigned char plain[4];
    if (!chacha_length(seq, wire, plain)) {
        ERR_clear_error();
        return false;
    }
    length = kv_get_be<uint32_t>(plain);
    return true;
}

bool KV_SshCipher::chacha_length(uint32_t seq, const unsigned char* in, unsigned char* out)
{
    unsigned char iv[16];
    chacha_iv(iv, 0, seq);
    int n = 0;
    return EVP_CipherInit_ex(len_ctx_, nullptr, nullptr, nullptr, iv, -1) == 1 &&
           EVP_CipherUpdate(len_ctx_, out, &n, in, 4) == 1 && n == 4;
}

bool KV_SshCipher::seal(uint32_t seq, unsigned char* p, uint32_t total, unsigned char* tag)
{
    if (cleared_ || !encrypt_ || !p || !tag || total < 4 || total > INT_MAX)
        return false;
    const int rest = static_cast<int>(total - 4);
    int n = 0;
    bool ok = false;
    switch (def_.mode()) {
    case KV_SSH_CIPHER_MODE::PLAIN:
        return false;
    case KV_SSH_CIPHER_MODE::GCM: {
        unsigned char end[16];
        ok = gcm_next_iv() && EVP_CipherUpdate(ctx_, nullptr, &n, p, 4) == 1 &&
             EVP_CipherUpdate(ctx_, p + 4, &n, p + 4, rest) == 1 && n == rest &&
             EVP_CipherFinal_ex(ctx_, end, &n) == 1 &&
             EVP_CIPHER_CTX_ctrl(ctx_, EVP_CTRL_AEAD_GET_TAG, static_cast<int>(def_.tag_len()),
                                 tag) == 1;
        break;
    }
    case KV_SSH_CIPHER_MODE::CHACHA_POLY: {
        ok = chacha_length(seq, p, p) && chacha_start(seq) &&
             EVP_CipherUpdate(ctx_, p + 4, &n, p + 4, rest) == 1 && n == rest &&
             poly1305(p, total, tag);
        break;
    }
    }
    if (!ok)
        ERR_clear_error();
    return ok;
}

bool KV_SshCipher::open(uint32_t seq, const unsigned char* wire, uint32_t total, unsigned char* out,
                        bool& authentic)
{
    authentic = true;
    if (cleared_ || (encrypt_ && def_.mode() == KV_SSH_CIPHER_MODE::GCM) || !wire || !out ||
        total < 4 || total > INT_MAX)
        return false;
    const int rest = static_cast<int>(total - 4);
    const unsigned char* tag = wire + total;
    int n = 0;
    bool ok = false;
    switch (def_.mode()) {
    case KV_SSH_CIPHER_MODE::PLAIN:
        return false;
    case KV_SSH_CIPHER_MODE::GCM: {
        // OpenSSL checks the tag in the final step, after the decryption has
        // written to out; a packet that fails it is wiped again below.
        unsigned char end[16];
        unsigned char expect[16];
        std::memcpy(expect, tag, sizeof expect);
        ok = gcm_next_iv() && EVP_CipherUpdate(ctx_, nullptr, &n, wire, 4) == 1 &&
             EVP_CipherUpdate(ctx_, out + 4, &n, wire + 4, rest) == 1 && n == rest &&
             EVP_CIPHER_CTX_ctrl(ctx_, EVP_CTRL_AEAD_SET_TAG, sizeof expect, expect) == 1;
        if (ok && EVP_CipherFinal_ex(ctx_, end, &n) != 1) {
            ok = false;
            authentic = false;
        }
        if (ok)
            std::memcpy(out, wire, 4);
        else
            OPENSSL_cleanse(out, total);
        break;
    }
    case KV_SSH_CIPHER_MODE::CHACHA_POLY: {
        // Nothing is decrypted before the tag over the wire bytes holds.
        unsigned char mine[16];
        if (!chacha_start(seq) || !poly1305(wire, total, mine))
            break;
        if (CRYPTO_memcmp(mine, tag, sizeof mine) != 0) {
            authentic = false;
            break;
        }
        ok = chacha_length(seq, wire, out) &&
             EVP_CipherUpdate(ctx_, out + 4, &n, wire + 4, rest) == 1 && n == rest;
        if (!ok)
            OPENSSL_cleanse(out, total);
        break;
    }
    }
    if (!ok)
        ERR_clear_error();
    return ok;
}
