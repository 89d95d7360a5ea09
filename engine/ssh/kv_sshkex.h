// The key-exchange methods of the SSH transport and their building blocks,
// apart from the session so that each can be checked on its own:
//
//   "curve25519-sha256"             RFC 8731 (X25519, SHA-256)
//   "curve25519-sha256@libssh.org"  the same method under its older name
//   "ecdh-sha2-nistp256"            RFC 5656 (ECDH on P-256, SHA-256)
//   "diffie-hellman-group14-sha256" RFC 8268 (2048-bit MODP, SHA-256)
//   "diffie-hellman-group1-sha1"    RFC 4253 8 (1024-bit MODP, SHA-1)
//
// in the order the client offers them: the current ones first, the old one
// last so that old servers still work. The client also offers
// "kex-strict-c-v00@openssh.com" in its first KEXINIT (strict key
// exchange, against the prefix-truncation attack CVE-2023-48795); it names
// no method and is never chosen.
//
// The elliptic-curve methods exchange public keys as strings (Q_C, Q_S);
// the shared secret K is hashed as an mpint of its bytes read as one
// unsigned big-endian number (RFC 8731 section 3.1, RFC 5656 section 4).
// All curve arithmetic is OpenSSL's (EVP_PKEY).
//
// Threads: the table is read-only; an exchange object belongs to its
// session's thread.
#pragma once

#include <cstdint>

#include <openssl/types.h>

#include "foundation/kv_storage.h"
#include "foundation/kv_string.h"

enum class KV_SSH_KEX : int32_t {
    NONE = 0,
    CURVE25519_SHA256 = 1,
    ECDH_NISTP256 = 2,
    DH_GROUP14_SHA256 = 3,
    DH_GROUP1_SHA1 = 4,
};

// The pseudo-method names of strict key exchange.
inline constexpr const char* kv_ssh_kex_strict_c = "kex-strict-c-v00@openssh.com";
inline constexpr const char* kv_ssh_kex_strict_s = "kex-strict-s-v00@openssh.com";

class KV_SshKexDef
{
public:
    constexpr KV_SshKexDef(const char* name, KV_SSH_KEX kex) : name_(name), kex_(kex) {}

    // The methods in offer order, joined by "," without blanks (no
    // strict-exchange marker).
    static KV_String list();
    // The method of the row named exactly `name`; NONE when none is.
    static KV_SSH_KEX kex_of(const KV_String& name);
    // The exchange hash of a method: SHA-1 for group 1, else SHA-256; null
    // for NONE.
    static const EVP_MD* md(KV_SSH_KEX kex);
    // The method exchanges elliptic-curve points, not mpints.
    static bool ecdh(KV_SSH_KEX kex)
    {
        return kex == KV_SSH_KEX::CURVE25519_SHA256 || kex == KV_SSH_KEX::ECDH_NISTP256;
    }

    const char* name() const { return name_; }
    KV_SSH_KEX kex() const { return kex_; }

private:
    const char* name_;
    KV_SSH_KEX kex_;

    static const KV_SshKexDef _kexes[];
};

// This side's half of one X25519 or P-256 exchange: a fresh key pair, its
// public key in SSH form (32 bytes for X25519, the uncompressed 65-byte
// point for P-256) and the shared secret with the server's public key.
class KV_SshEcdh
{
public:
    KV_SshEcdh() = default;
    ~KV_SshEcdh();
    KV_SshEcdh(const KV_SshEcdh&) = delete;
    KV_SshEcdh& operator=(const KV_SshEcdh&) = delete;

    // A new key pair for kex (CURVE25519_SHA256 or ECDH_NISTP256); false
    // for another method or when OpenSSL fails.
    bool generate(KV_SSH_KEX kex);
    // Known-answer checks only: the X25519 key of these 32 private bytes.
    bool set_x25519_private(const unsigned char* priv, uint32_t len);
    // Q_C; empty before generate.
    const KV_Stream& pub() const { return pub_; }
    // The shared secret with the server's public key Q_S as the unsigned
    // big-endian number k. False when Q_S is not a valid public key of the
    // curve (wrong length, all zero, a point off P-256) or the secret is all
    // zero (a low-order X25519 point, RFC 7748 section 6.1); `why`, when
    // given, then says which, for the text that ends the connection.
    bool derive(const KV_Stream& q_s, BIGNUM* k, KV_String* why = nullptr) const;
    // The raw shared secret bytes (for the known-answer checks).
    bool derive_raw(const KV_Stream& q_s, KV_Stream& secret, KV_String* why = nullptr) const;

private:
    bool derive_checked(const KV_Stream& q_s, KV_Stream& secret, KV_String& why) const;

    KV_SSH_KEX kex_ = KV_SSH_KEX::NONE;
    EVP_PKEY* key_ = nullptr;
    KV_Stream pub_;
};

// HASH(data) with the method's digest into out (cleared first).
bool ssh_kex_hash(const EVP_MD* md, const KV_Stream& data, KV_Stream& out);

// The exchange hash H into h (cleared first): HASH of string V_C, string
// V_S, string I_C, string I_S, string K_S, then `pubs`, this side's and the
// server's public values as the method writes them (mpint e, mpint f for
// Diffie-Hellman; string Q_C, string Q_S for the curves), then mpint K.
bool ssh_exchange_hash(const EVP_MD* md, const KV_Stream& v_c, const KV_Stream& v_s,
                       const KV_Stream& i_c, const KV_Stream& i_s, const KV_Stream& k_s,
                       const KV_Stream& pubs, const BIGNUM* k, KV_Stream& h);

// RFC 4253 section 7.2 key derivation with the exchange's digest, to any
// length: K1 = HASH(mpint K || H || letter || session_id),
// Kn+1 = HASH(mpint K || H || K1 || ... || Kn), out = K1 || K2 || ...,
// cleared first and at least len bytes (whole digests). False when a digest
// step or an append fails.
bool ssh_derive_key(const EVP_MD* md, const BIGNUM* k, const KV_Stream& h, unsigned char letter,
                    const KV_Stream& session_id, uint32_t len, KV_Stream& out);
