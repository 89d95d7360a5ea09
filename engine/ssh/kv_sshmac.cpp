/*
 * Holds the table of SSH MAC algorithms and computes a packet MAC with OpenSSL's HMAC. create
 * looks up a row by name and sets the lengths from its digest. compute keys the context on its
 * first call, or after the key was taken for writing or a failure, and only restarts it on later
 * calls. Each MAC covers the sequence number and then the data.
 */
#include "ssh/kv_sshmac.h"

#include <cstring>
#include <new>

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include "foundation/kv_le.h"
#include "foundation/kv_ossl.h"

// The order is the offer order: SHA-2 (RFC 6668), encrypt-then-MAC first,
// then the legacy rows.
const KV_SshMacDef KV_SshMacDef::_macs[] = {
    {"hmac-sha2-256-etm@openssh.com", 0, EVP_sha256, true},
    {"hmac-sha2-512-etm@openssh.com", 0, EVP_sha512, true},
    {"hmac-sha2-256", 0, EVP_sha256},
    {"hmac-sha2-512", 0, EVP_sha512},
    {"hmac-md5", 0, EVP_md5},
    {"hmac-sha1", 0, EVP_sha1},
    {"hmac-ripemd160", 0, EVP_ripemd160},
    {"hmac-sha1-96", 96, EVP_sha1},
    {"hmac-md5-96", 96, EVP_md5},
    {"none", 0, EVP_md_null},
};

uint32_t KV_SshMacDef::nmacs()
{
    // The count follows the array, so adding a row needs no other change.
    return sizeof _macs / sizeof _macs[0];
}

const KV_SshMacDef* KV_SshMacDef::mac(uint32_t i)
{
    return i < nmacs() ? &_macs[i] : nullptr;
}

bool KV_SshMacDef::null() const
{
    // The pointer comparison matches only the row built with EVP_md_null, which is "none".
    return evp_ == &EVP_md_null;
}

const KV_SshMacDef* KV_SshMacDef::find(const KV_String& name)
{
    for (const KV_SshMacDef& def : _macs)
        if (name == def.name())
            return &def;
    return nullptr;
}

KV_String KV_SshMacDef::list(bool with_none)
{
    KV_String list;
    // Commas go only between names; with with_none false the list ends at "hmac-md5-96".
    for (const KV_SshMacDef& def : _macs) {
        if (def.null() && !with_none)
            continue;
        if (!list.empty())
            list += ',';
        list += def.name();
    }
    return list;
}

// ---------------------------------------------------------------------------
// KV_SshMac

namespace {

// OpenSSL's HMAC, fetched once for the life of the process.
EVP_MAC* hmac()
{
    // A function-local static runs its initializer once, even with several threads. A failed fetch
    // leaves null for good, and ERR_clear_error drops the errors the fetch queued.
    static EVP_MAC* mac = [] {
        kv_ossl_providers();
        EVP_MAC* m = EVP_MAC_fetch(nullptr, OSSL_MAC_NAME_HMAC, nullptr);
        ERR_clear_error();
        return m;
    }();
    return mac;
}

} // namespace

std::unique_ptr<KV_SshMac> KV_SshMac::create(const KV_String& name)
{
    const KV_SshMacDef* def = KV_SshMacDef::find(name);
    if (!def)
        return nullptr;
    // nothrow turns a failed allocation into a null result as well.
    return std::unique_ptr<KV_SshMac>(new (std::nothrow) KV_SshMac(*def));
}

KV_SshMac::KV_SshMac(const KV_SshMacDef& def) : def_(def)
{
    // For hmac-sha1-96 the digest size 20 gives key_len 20 and mac_len 96 / 8 = 12. The "none"
    // digest has size 0, so both lengths stay 0.
    const int size = EVP_MD_get_size(def.evp()());
    key_len_ = mac_len_ = size > 0 ? static_cast<uint32_t>(size) : 0;
    if (def.bits())
        mac_len_ = def.bits() / 8;
}

KV_SshMac::~KV_SshMac()
{
    EVP_MAC_CTX_free(ctx_);
}

bool KV_SshMac::compute(KV_Stream& out, uint32_t seq, const KV_Stream& data)
{
    unsigned char mac[EVP_MAX_MD_SIZE];
    // The MAC goes to a local buffer first, so out is appended to only when compute succeeded.
    return compute(mac, seq, data, data.length()) && out.append(mac, mac_len_);
}

bool KV_SshMac::compute(unsigned char* out, uint32_t seq, const unsigned char* data, uint32_t len)
{
    // The key may be longer than key_len_; only its first key_len_ bytes key the HMAC.
    if (key_.empty() || key_len_ == 0 || key_len_ > key_.length() || mac_len_ > EVP_MAX_MD_SIZE ||
        (len && !data))
        return false;
    bool ok = true;
    if (!keyed_) {
        EVP_MAC_CTX_free(ctx_);
        ctx_ = hmac() ? EVP_MAC_CTX_new(hmac()) : nullptr;
        char digest[64];
        // The digest name is copied into a writable buffer because the OSSL_PARAM string
        // constructor takes a non-const pointer; the last byte is forced to end the string.
        std::strncpy(digest, EVP_MD_get0_name(def_.evp()()), sizeof digest - 1);
        digest[sizeof digest - 1] = '\0';
        const OSSL_PARAM params[] = {
            OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
            OSSL_PARAM_construct_end()};
        ok = ctx_ && EVP_MAC_init(ctx_, key_, key_len_, params) == 1;
        keyed_ = ok;
    } else {
        // Restarting without a key keeps the one already set.
        ok = EVP_MAC_init(ctx_, nullptr, 0, nullptr) == 1;
    }
    unsigned char seq_be[4];
    // The sequence number goes in first as 4 big-endian bytes: 5 becomes 00 00 00 05.
    kv_put_be(seq_be, seq);
    unsigned char full[EVP_MAX_MD_SIZE];
    size_t n = 0;
    // The full digest is produced and must be at least mac_len_ long; only its first mac_len_
    // bytes are copied out.
    ok = ok && EVP_MAC_update(ctx_, seq_be, 4) == 1 &&
         (len == 0 || EVP_MAC_update(ctx_, data, len) == 1) &&
         EVP_MAC_final(ctx_, full, &n, sizeof full) == 1 && n >= mac_len_;
    if (!ok) {
        // Clearing keyed_ makes the next call build and key a new context instead of restarting
        // one in an unknown state.
        keyed_ = false;
        ERR_clear_error();
        return false;
    }
    std::memcpy(out, full, mac_len_);
    // The untruncated digest is wiped from the stack before returning.
    OPENSSL_cleanse(full, sizeof full);
    return true;
}
