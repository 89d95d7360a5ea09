// SSH host keys: the table of host-key algorithms, the public key of a
// server (Ed25519, ECDSA P-256, RSA or DSA) with its SSH wire form (the key
// blob), its fingerprints and the check of its signatures, and the SSH
// multiple-precision integer (mpint) shared with the key exchange.
//
// Key blobs (every field an SSH string):
//   "ssh-ed25519", string public key (32 bytes)             RFC 8709
//   "ecdsa-sha2-nistp256", "nistp256", string Q (65 bytes,
//       uncompressed point 04 || x || y)                    RFC 5656
//   "ssh-rsa", mpint e, mpint n                             RFC 4253 6.6
//   "ssh-dss", mpint p, mpint q, mpint g, mpint y           RFC 4253 6.6
// An mpint is the number's two's-complement bytes, most significant first,
// as short as the sign allows; zero is the empty string.
//
// Host-key algorithm and key type are not the same thing: "rsa-sha2-512"
// and "rsa-sha2-256" (RFC 8332) name SHA-2 signatures made with an
// "ssh-rsa" key, whose blob is unchanged.
//
// A key holds RSA and DSA numbers as OpenSSL big numbers and the Ed25519
// and ECDSA public keys as their raw bytes; a signature is checked through
// an EVP_PKEY built from them.
//
// Threads: a plain value; one thread at a time per object. The type table
// is read-only.
#pragma once

#include <cstdint>

#include <openssl/types.h>

#include "foundation/kv_storage.h"
#include "foundation/kv_string.h"

enum KV_SSH_KEY_TYPE : int32_t {
    KV_SSH_KEY_NONE = 0,
    KV_SSH_KEY_DSA = 1,
    KV_SSH_KEY_RSA = 2,
    KV_SSH_KEY_RSA1 = 3, // RSA of protocol 1: known by name, never read
    KV_SSH_KEY_ED25519 = 4,
    KV_SSH_KEY_ECDSA_P256 = 5,
};

class KV_SshKeyTypeDef
{
public:
    // `sig_only`: the name is a signature algorithm over a key of `type`,
    // never the name in a key blob.
    constexpr KV_SshKeyTypeDef(const char* name, KV_SSH_KEY_TYPE type, bool offered,
                               bool sig_only = false)
        : name_(name), type_(type), offered_(offered), sig_only_(sig_only)
    {
    }

    // Rows in the table: 9 ("ssh-ed25519", "ecdsa-sha2-nistp256",
    // "rsa-sha2-512", "rsa-sha2-256", "ssh-rsa", "ssh-dss", "rsa", "dsa",
    // "rsa1").
    static uint32_t ntypes();
    // Row i, or null when i is not below ntypes().
    static const KV_SshKeyTypeDef* row(uint32_t i);
    // The offer, strongest first: "ssh-ed25519,ecdsa-sha2-nistp256,
    // rsa-sha2-512,rsa-sha2-256,ssh-rsa,ssh-dss" (without blanks).
    static KV_String list();
    // The type of the first row named exactly `name`; KV_SSH_KEY_NONE when
    // none is.
    static KV_SSH_KEY_TYPE type_of(const KV_String& name);
    // The key-blob name of `type` (the first row of it that is no
    // signature-only name); null when none has it.
    static const char* name_of(int32_t type);

    const char* name() const { return name_; }
    KV_SSH_KEY_TYPE type() const { return type_; }
    bool offered() const { return offered_; }
    bool sig_only() const { return sig_only_; }

private:
    const char* name_;
    KV_SSH_KEY_TYPE type_;
    bool offered_;
    bool sig_only_;

    static const KV_SshKeyTypeDef _types[];
};

class KV_SshKey
{
public:
    // Empty: type 0, no numbers.
    KV_SshKey() = default;
    // Starts empty and assigns.
    KV_SshKey(const KV_SshKey& other);
    virtual ~KV_SshKey();
    // Copies the other's type and numbers. False, with this key as it was,
    // when the other is empty or of protocol 1 or memory cannot be had.
    bool operator=(const KV_SshKey& other);

    int32_t type() const { return type_; }
    // The key has an SSH-2 blob: it is a DSA or RSA key, or an Ed25519 or
    // ECDSA key with its public key bytes.
    bool ssh2() const
    {
        return type_ == KV_SSH_KEY_DSA || type_ == KV_SSH_KEY_RSA ||
               (raw_key(type_) && !raw_.empty());
    }
    // The kinds whose public key is a byte string, not numbers.
    static bool raw_key(int32_t type)
    {
        return type == KV_SSH_KEY_ED25519 || type == KV_SSH_KEY_ECDSA_P256;
    }
    // The type's blob name: "ssh-ed25519", "ecdsa-sha2-nistp256",
    // "ssh-dss", "ssh-rsa", "rsa1"; "ssh-unknown" for 0.
    const char* str_type() const;
    // The kind as OpenSSH names it to people ("ED25519 key fingerprint is
    // ..."): "ED25519", "ECDSA", "RSA", "DSA"; "RSA1" for protocol 1 and
    // "unknown" for an empty key.
    const char* kind() const;
    // The key's size in bits as ssh-keygen -l counts it: the modulus of an
    // RSA key, the prime p of a DSA key, 256 for Ed25519 and ECDSA P-256; 0
    // for an empty key.
    uint32_t bits() const;
    // Number i of the key: DSA p, q, g, y (0 .. 3), RSA e, n (0, 1); null
    // beyond them, for Ed25519 and ECDSA keys, or while the key is empty.
    const BIGNUM* num(uint32_t i) const;
    BIGNUM* num(uint32_t i);
    // The public key bytes of an Ed25519 (32) or ECDSA P-256 (65) key;
    // empty for the other types.
    const KV_Stream& raw() const { return raw_; }

    // Parses a key blob. False when the name is not an SSH-2 key type, a
    // number is longer than 8192 bytes, an Ed25519 key is not 32 bytes, an
    // ECDSA key is not a point of P-256, or a field is cut short; the key
    // then holds what was read so far.
    bool read(KV_Storage& st);
    // The key blob; false for an empty or protocol-1 key.
    bool write(KV_Storage& st) const;
    // Appends the MD5 fingerprint of the key blob to out: 16 lower-case hex
    // pairs joined by ":" (47 characters). False for an empty key.
    bool fingerprint(KV_String& out) const;
    // Appends the SHA-256 fingerprint as OpenSSH shows it: "SHA256:" and the
    // digest of the key blob in base64 without padding (50 characters).
    // False for an empty or protocol-1 key.
    bool fingerprint_sha256(KV_String& out) const;
    // Whether `sig` (an SSH signature: string format name, string blob) is
    // this key's signature of the len bytes at data under the host-key
    // algorithm `alg` (null: the key's own blob name). The format name must
    // be `alg`, `alg` must belong to the key's type, and the signature
    // string must be used up exactly:
    //   "ssh-rsa"             RSASSA-PKCS1-v1_5 with SHA-1 (RFC 4253 6.6)
    //   "rsa-sha2-256"/"-512" the same with SHA-256 / SHA-512 (RFC 8332)
    //   "ssh-dss"             DSA with SHA-1, r and s 20 bytes each
    //   "ecdsa-sha2-nistp256" ECDSA with SHA-256, blob mpint r, mpint s
    //   "ssh-ed25519"         Ed25519, a 64-byte blob (RFC 8709)
    bool verify(const unsigned char* data, uint32_t len, const KV_Stream& sig,
                const char* alg = nullptr) const;

    // Same type and equal numbers or public key bytes. Empty keys equal
    // nothing.
    bool operator==(const KV_SshKey& other) const;
    // Keys have no order.
    bool operator<(const KV_SshKey&) const { return false; }

    // Frees the numbers; type 0.
    void clear();
    // Clears, then sets the type and gives it zero-valued numbers (an empty
    // public key for Ed25519 and ECDSA). False for a type outside 1 .. 5 or
    // when memory cannot be had (the key is then empty).
    bool init_key(int32_t type);
    // An Ed25519 or ECDSA P-256 key of these public key bytes; false, with
    // the key empty, when they are no such key.
    bool set_raw(int32_t type, const unsigned char* pub, uint32_t len);

private:
    // Numbers of a type: 4 for DSA, 2 for RSA, else 0.
    static uint32_t nnums(int32_t type);
    // The numbers as OpenSSL's key object; null when they do not make one.
    EVP_PKEY* pkey() const;

    int32_t type_ = KV_SSH_KEY_NONE;
    BIGNUM* nums_[4] = {};
    KV_Stream raw_;
};

// Reads an mpint into bn as an unsigned magnitude. False when bn is null,
// the string cannot be read whole or is longer than 8192 bytes.
bool ssh_read_mpint(KV_Storage& st, BIGNUM* bn);
// Writes bn as an mpint (the shortest two's-complement form). False when bn
// is null or the storage takes less.
bool ssh_write_mpint(KV_Storage& st, const BIGNUM* bn);
