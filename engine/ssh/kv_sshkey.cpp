/*
 * Maps SSH key-type names to key types, encodes SSH mpints, and turns public keys between the SSH
 * wire blob, OpenSSL EVP_PKEY objects, fingerprints and signature checks. read parses a blob into
 * a KV_SshKey, which keeps Ed25519 and P-256 keys as raw public bytes in raw_ and RSA and DSA keys
 * as owned BIGNUMs in nums_; write produces the same blob again. pkey builds a fresh OpenSSL key
 * from either form, which set_raw uses to test a point and verify uses to check a signature after
 * unwrapping the SSH signature string. Copy assignment goes through a write and read round trip.
 */
#include "ssh/kv_sshkey.h"

#include <cstring>
#include <initializer_list>
#include <string>

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/dsa.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>

#include "foundation/kv_le.h"
#include "ssh/kv_sshmsg.h"

// The offered rows come first, strongest first; the old "ssh-rsa" (SHA-1)
// and "ssh-dss" stay behind them so that old servers still work. The rows
// after them name the same types the way older peers and stored keys may.
const KV_SshKeyTypeDef KV_SshKeyTypeDef::_types[] = {
    {"ssh-ed25519", KV_SSH_KEY_ED25519, true},
    {"ecdsa-sha2-nistp256", KV_SSH_KEY_ECDSA_P256, true},
    {"rsa-sha2-512", KV_SSH_KEY_RSA, true, true},
    {"rsa-sha2-256", KV_SSH_KEY_RSA, true, true},
    {"ssh-rsa", KV_SSH_KEY_RSA, true},
    {"ssh-dss", KV_SSH_KEY_DSA, true},
    {"rsa", KV_SSH_KEY_RSA, false},
    {"dsa", KV_SSH_KEY_DSA, false},
    {"rsa1", KV_SSH_KEY_RSA1, false},
};

// The number of rows in the table, fixed at compile time; nine as written.
uint32_t KV_SshKeyTypeDef::ntypes()
{
    return sizeof _types / sizeof _types[0];
}

// Null past the last row, so callers can walk the table by index.
const KV_SshKeyTypeDef* KV_SshKeyTypeDef::row(uint32_t i)
{
    return i < ntypes() ? &_types[i] : nullptr;
}

// Skips rows whose offered() is false and adds a comma only once a name is already in out, so the
// list has no leading or trailing separator.
KV_String KV_SshKeyTypeDef::list()
{
    KV_String out;
    for (const KV_SshKeyTypeDef& def : _types) {
        if (!def.offered())
            continue;
        if (!out.empty())
            out += ",";
        out += def.name();
    }
    return out;
}

// Exact match and the first row wins, so signature names such as "rsa-sha2-512" also resolve to
// their key type; an unknown name gives KV_SSH_KEY_NONE.
KV_SSH_KEY_TYPE KV_SshKeyTypeDef::type_of(const KV_String& name)
{
    for (const KV_SshKeyTypeDef& def : _types)
        if (name == def.name())
            return def.type();
    return KV_SSH_KEY_NONE;
}

// Skips sig_only rows, so each type gets the name of its first row that can name a key blob; a
// type with no such row gives null.
const char* KV_SshKeyTypeDef::name_of(int32_t type)
{
    for (const KV_SshKeyTypeDef& def : _types)
        if (def.type() == type && !def.sig_only())
            return def.name();
    return nullptr;
}

// ---------------------------------------------------------------------------
// mpint

namespace {

// An mpint longer than this is refused: 65536 bits, far beyond any key or
// Diffie-Hellman value in use.
constexpr uint32_t max_mpint = 8192;

} // namespace

// The length is checked against max_mpint before any bytes are read, so the stack buffer cannot
// overrun. The bytes are read as one unsigned big-endian number, and a zero length gives zero.
bool ssh_read_mpint(KV_Storage& st, BIGNUM* bn)
{
    uint32_t len = 0;
    if (!bn || !st.opened() || !ssh_read_u32(st, len) || len > max_mpint)
        return false;
    unsigned char bytes[max_mpint];
    if (!ssh_read_all(st, bytes, len))
        return false;
    return BN_bin2bn(bytes, static_cast<int>(len), bn) != nullptr;
}

// Zero is written as a bare zero length with no bytes. Magnitudes up to max_mpint bytes use the
// stack buffer, larger ones up to 1 MiB a heap buffer, and anything larger is refused.
bool ssh_write_mpint(KV_Storage& st, const BIGNUM* bn)
{
    if (!bn)
        return false;
    if (BN_is_zero(bn))
        return ssh_write_u32(st, 0);
    const int n = BN_num_bytes(bn);
    if (n <= 0 || n > 1 << 20)
        return false;
    // One byte in front for the sign, then the magnitude.
    unsigned char small[max_mpint + 1];
    unsigned char* buf = small;
    unsigned char* big = nullptr;
    if (static_cast<uint32_t>(n) + 1 > sizeof small) {
        big = static_cast<unsigned char*>(OPENSSL_malloc(static_cast<size_t>(n) + 1));
        if (!big)
            return false;
        buf = big;
    }
    // The magnitude goes in at buf + 1, leaving buf[0] as a zero sign byte that a negative number
    // turns into 0xFF through the complement.
    buf[0] = 0;
    bool ok = BN_bn2bin(bn, buf + 1) == n;
    const bool negative = BN_is_negative(bn);
    // Example: -1 has magnitude 01, so buf is 00 01; inverting gives FF FE, and adding 1 gives FF
    // FF.
    if (negative) {
        // Two's complement of the whole buffer: invert, then add 1 from the
        // last byte while the carry lasts.
        bool carry = true;
        for (int i = n; i >= 0; --i) {
            buf[i] = static_cast<unsigned char>(~buf[i]);
            if (carry) {
                buf[i] = static_cast<unsigned char>(buf[i] + 1);
                carry = buf[i] == 0;
            }
        }
    }
    // The leading byte stays only where the first magnitude byte alone
    // would read with the wrong sign: a set top bit on a positive number, a
    // clear one on a negative number.
    const bool top = (buf[1] & 0x80) != 0;
    // Example: positive 0x80 has buf 00 80; its top bit is set and it is not negative, so from is
    // 0 and both bytes go out with length 2. For -1 (FF FF) the top bit is set and it is negative,
    // so from is 1 and only FF is written.
    const uint32_t from = top != negative ? 0 : 1;
    const uint32_t len = static_cast<uint32_t>(n) + 1 - from;
    ok = ok && ssh_write_u32(st, len) && st.write(buf + from, len) == len;
    // big is null on the stack path, and OPENSSL_free does nothing with null.
    OPENSSL_free(big);
    return ok;
}

// ---------------------------------------------------------------------------
// KV_SshKey

KV_SshKey::KV_SshKey(const KV_SshKey& other)
{
    *this = other;
}

KV_SshKey::~KV_SshKey()
{
    clear();
}

// The source is serialised and parsed into a temporary first, so a failed write or read leaves
// this key untouched. The temporary's BIGNUM pointers are then taken over, and its fields are
// zeroed so that its destructor frees nothing this key now owns.
bool KV_SshKey::operator=(const KV_SshKey& other)
{
    if (&other == this)
        return ssh2();
    KV_Stream blob;
    KV_SshKey copy;
    if (!other.write(blob) || !copy.read(blob))
        return false;
    if (!copy.raw_.empty() && !(raw_ = copy.raw_))
        return false;
    if (copy.raw_.empty())
        raw_.clear();
    // This key's own numbers are freed before the temporary's pointers replace them; otherwise
    // they would leak.
    for (BIGNUM*& bn : nums_) {
        BN_free(bn);
        bn = nullptr;
    }
    type_ = copy.type_;
    std::memcpy(nums_, copy.nums_, sizeof nums_);
    copy.type_ = KV_SSH_KEY_NONE;
    std::memset(copy.nums_, 0, sizeof copy.nums_);
    return true;
}

// DSA keeps p, q, g and y; RSA and RSA1 keep e then n; the raw-byte types and any other type keep
// no numbers.
uint32_t KV_SshKey::nnums(int32_t type)
{
    return type == KV_SSH_KEY_DSA ? 4 : type == KV_SSH_KEY_RSA || type == KV_SSH_KEY_RSA1 ? 2 : 0;
}

const char* KV_SshKey::str_type() const
{
    const char* name = KV_SshKeyTypeDef::name_of(type_);
    return name ? name : "ssh-unknown";
}

const char* KV_SshKey::kind() const
{
    switch (type_) {
    case KV_SSH_KEY_ED25519:
        return "ED25519";
    case KV_SSH_KEY_ECDSA_P256:
        return "ECDSA";
    case KV_SSH_KEY_RSA:
        return "RSA";
    case KV_SSH_KEY_DSA:
        return "DSA";
    case KV_SSH_KEY_RSA1:
        return "RSA1";
    default:
        return "unknown";
    }
}

// Raw-byte keys report 256 bits once their bytes are set; RSA reports the size of n and DSA the
// size of p.
uint32_t KV_SshKey::bits() const
{
    if (raw_key(type_))
        return raw_.empty() ? 0 : 256;
    // RSA: n is number 1; DSA: p is number 0.
    const BIGNUM* bn = type_ == KV_SSH_KEY_DSA ? num(0) : num(1);
    return bn ? static_cast<uint32_t>(BN_num_bits(bn)) : 0;
}

// An index past the type's count gives null, so raw-byte keys expose no numbers.
const BIGNUM* KV_SshKey::num(uint32_t i) const
{
    return i < nnums(type_) ? nums_[i] : nullptr;
}

BIGNUM* KV_SshKey::num(uint32_t i)
{
    return i < nnums(type_) ? nums_[i] : nullptr;
}

void KV_SshKey::clear()
{
    for (BIGNUM*& bn : nums_) {
        BN_free(bn);
        bn = nullptr;
    }
    raw_.clear();
    type_ = KV_SSH_KEY_NONE;
}

// Raw-byte types need no numbers. If a BN_new fails partway, clear frees those already made and
// resets the type to NONE.
bool KV_SshKey::init_key(int32_t type)
{
    clear();
    if (raw_key(type)) {
        type_ = type;
        return true;
    }
    const uint32_t n = nnums(type);
    if (n == 0)
        return false;
    type_ = type;
    for (uint32_t i = 0; i < n; ++i) {
        nums_[i] = BN_new();
        if (!nums_[i]) {
            clear();
            return false;
        }
    }
    return true;
}

// The name is copied into a KV_String for the table lookup. Names of signature-only rows are
// refused even though type_of maps them to RSA. A P-256 blob must carry the curve name "nistp256"
// before the point, and set_raw then checks the point's length and that it lies on the curve. RSA
// and DSA numbers are read in their blob order.
bool KV_SshKey::read(KV_Storage& st)
{
    clear();
    KV_SshString name;
    if (!name.read(st))
        return false;
    KV_String text;
    if (!text.append(name, name.length()))
        return false;
    const KV_SSH_KEY_TYPE type = KV_SshKeyTypeDef::type_of(text);
    // Only a blob name makes a key: "rsa-sha2-256" names a signature.
    for (uint32_t i = 0; i < KV_SshKeyTypeDef::ntypes(); ++i) {
        const KV_SshKeyTypeDef* def = KV_SshKeyTypeDef::row(i);
        if (text == def->name() && def->sig_only())
            return false;
    }
    if (raw_key(type)) {
        if (type == KV_SSH_KEY_ECDSA_P256) {
            KV_SshString curve;
            if (!curve.read(st) || !(curve == KV_SshString("nistp256")))
                return false;
        }
        KV_SshString pub;
        return pub.read(st) && set_raw(type, pub, pub.length());
    }
    // RSA1, NONE and unknown names end here, since only RSA and DSA are read as numbers.
    if (type != KV_SSH_KEY_DSA && type != KV_SSH_KEY_RSA)
        return false;
    if (!init_key(type))
        return false;
    for (uint32_t i = 0; i < nnums(type); ++i)
        if (!ssh_read_mpint(st, nums_[i]))
            return false;
    return true;
}

// Mirrors read: the type name, for P-256 the curve name, then either the raw public bytes or the
// numbers in blob order. A raw-byte key with no bytes is refused.
bool KV_SshKey::write(KV_Storage& st) const
{
    if (!ssh2())
        return false;
    if (!KV_SshString(str_type()).write(st))
        return false;
    if (raw_key(type_)) {
        if (raw_.empty() || (type_ == KV_SSH_KEY_ECDSA_P256 && !KV_SshString("nistp256").write(st)))
            return false;
        KV_SshString pub;
        return (pub = raw_) && pub.write(st);
    }
    for (uint32_t i = 0; i < nnums(type_); ++i)
        if (!ssh_write_mpint(st, nums_[i]))
            return false;
    return true;
}

// The MD5 of the key is printed as sixteen "xx:" groups, and appending 47 of the 48 characters
// drops the final colon. Example: a first digest byte 0xAB starts the text with "ab:". RSA1 keys
// hash n and then e as bare bytes; every other type hashes its wire blob.
bool KV_SshKey::fingerprint(KV_String& out) const
{
    KV_Stream bytes;
    if (type_ == KV_SSH_KEY_RSA1) {
        // Protocol 1 hashed the bare modulus and exponent, without lengths.
        for (const BIGNUM* bn : {nums_[1], nums_[0]}) {
            unsigned char buf[max_mpint];
            // A number wider than the 8192-byte buffer is refused before BN_bn2bin writes into it.
            const int n = BN_num_bytes(bn);
            if (n < 0 || n > static_cast<int>(sizeof buf) || BN_bn2bin(bn, buf) != n ||
                !bytes.append(buf, static_cast<uint32_t>(n)))
                return false;
        }
    } else if (!write(bytes)) {
        return false;
    }
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    if (EVP_Digest(static_cast<const unsigned char*>(bytes), bytes.length(), md, &n, EVP_md5(),
                   nullptr) != 1 ||
        n != 16) {
        ERR_clear_error();
        return false;
    }
    static const char digits[] = "0123456789abcdef";
    char text[16 * 3];
    for (unsigned int i = 0; i < 16; ++i) {
        text[3 * i] = digits[md[i] >> 4];
        text[3 * i + 1] = digits[md[i] & 15];
        text[3 * i + 2] = ':';
    }
    return out.append(text, 47);
}

// The SHA-256 of the wire blob in base64: 32 bytes encode to 44 characters ending in one "=",
// which is stripped, leaving 43 after the "SHA256:" prefix. EVP_EncodeBlock also writes a
// terminating NUL, which the 48-byte buffer holds.
bool KV_SshKey::fingerprint_sha256(KV_String& out) const
{
    KV_Stream blob;
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    if (!write(blob) ||
        EVP_Digest(static_cast<const unsigned char*>(blob), blob.length(), md, &n, EVP_sha256(),
                   nullptr) != 1 ||
        n != 32) {
        ERR_clear_error();
        return false;
    }
    // 32 bytes make 44 base64 characters, the last one padding.
    unsigned char text[48];
    const int len = EVP_EncodeBlock(text, md, 32);
    if (len != 44)
        return false;
    int keep = len;
    while (keep > 0 && text[keep - 1] == '=')
        --keep;
    return out.append("SHA256:", 7) &&
           out.append(reinterpret_cast<const char*>(text), static_cast<uint32_t>(keep));
}

// Ed25519 needs exactly 32 bytes; P-256 needs the 65-byte uncompressed point that starts with
// 0x04. type_ is set before pkey is called because pkey reads type_ and raw_, and the key it
// builds only serves as the curve check and is freed at once.
bool KV_SshKey::set_raw(int32_t type, const unsigned char* pub, uint32_t len)
{
    clear();
    const bool fits = (type == KV_SSH_KEY_ED25519 && len == 32) ||
                      (type == KV_SSH_KEY_ECDSA_P256 && len == 65 && pub && pub[0] == 4);
    if (!fits || !pub || !raw_.append(pub, len))
        return false;
    type_ = type;
    // An ECDSA point must lie on the curve: OpenSSL checks it as it builds
    // the key.
    if (type == KV_SSH_KEY_ECDSA_P256) {
        EVP_PKEY* key = pkey();
        if (!key) {
            clear();
            return false;
        }
        EVP_PKEY_free(key);
    }
    return true;
}

// A key with no bytes or no numbers never compares equal, not even to itself. RSA1 compares its
// two numbers like RSA.
bool KV_SshKey::operator==(const KV_SshKey& other) const
{
    if (raw_key(type_))
        return type_ == other.type_ && !raw_.empty() && raw_ == other.raw_;
    const uint32_t n = nnums(type_);
    if (n == 0 || type_ != other.type_)
        return false;
    for (uint32_t i = 0; i < n; ++i)
        if (!nums_[i] || !other.nums_[i] || BN_cmp(nums_[i], other.nums_[i]) != 0)
            return false;
    return true;
}

// Returns a new key that the caller must free with EVP_PKEY_free, or null on any failure. Ed25519
// is built straight from the raw bytes. The others go through an OSSL_PARAM builder: P-256 as the
// group "prime256v1" with the point, DSA as p, q, g and y, RSA as e and n. OpenSSL's error queue
// is cleared on every path so that a failure leaves nothing queued.
EVP_PKEY* KV_SshKey::pkey() const
{
    if (!ssh2())
        return nullptr;
    if (type_ == KV_SSH_KEY_ED25519) {
        EVP_PKEY* key = EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, raw_, raw_.length());
        ERR_clear_error();
        return key;
    }
    for (uint32_t i = 0; i < nnums(type_); ++i)
        if (!nums_[i])
            return nullptr;
    OSSL_PARAM_BLD* bld = OSSL_PARAM_BLD_new();
    bool ok = bld != nullptr;
    const char* kind = "RSA";
    if (type_ == KV_SSH_KEY_ECDSA_P256) {
        kind = "EC";
        ok = ok && !raw_.empty() &&
             OSSL_PARAM_BLD_push_utf8_string(bld, OSSL_PKEY_PARAM_GROUP_NAME, "prime256v1", 0) &&
             OSSL_PARAM_BLD_push_octet_string(bld, OSSL_PKEY_PARAM_PUB_KEY, raw_, raw_.length());
    } else if (type_ == KV_SSH_KEY_DSA) {
        kind = "DSA";
        ok = ok && OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_FFC_P, nums_[0]) &&
             OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_FFC_Q, nums_[1]) &&
             OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_FFC_G, nums_[2]) &&
             OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_PUB_KEY, nums_[3]);
    } else {
        ok = ok && OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_E, nums_[0]) &&
             OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_N, nums_[1]);
    }
    OSSL_PARAM* params = ok ? OSSL_PARAM_BLD_to_param(bld) : nullptr;
    EVP_PKEY_CTX* ctx = params ? EVP_PKEY_CTX_new_from_name(nullptr, kind, nullptr) : nullptr;
    EVP_PKEY* key = nullptr;
    if (!ctx || EVP_PKEY_fromdata_init(ctx) != 1 ||
        EVP_PKEY_fromdata(ctx, &key, EVP_PKEY_PUBLIC_KEY, params) != 1) {
        EVP_PKEY_free(key);
        key = nullptr;
    }
    EVP_PKEY_CTX_free(ctx);
    OSSL_PARAM_free(params);
    OSSL_PARAM_BLD_free(bld);
    ERR_clear_error();
    return key;
}

namespace {

// The DER form OpenSSL verifies of a DSA signature given as r || s, 20
// bytes each.
bool dsa_der(const KV_SshString& blob, KV_Stream& der)
{
    // DSA_SIG_set0 takes ownership of r and s only when it succeeds, so they are freed here only
    // on the failure path.
    if (blob.length() != 40)
        return false;
    const unsigned char* rs = blob;
    DSA_SIG* sig = DSA_SIG_new();
    BIGNUM* r = BN_bin2bn(rs, 20, nullptr);
    BIGNUM* s = BN_bin2bn(rs + 20, 20, nullptr);
    if (!sig || !r || !s || DSA_SIG_set0(sig, r, s) != 1) {
        BN_free(r);
        BN_free(s);
        DSA_SIG_free(sig);
        return false;
    }
    unsigned char* out = nullptr;
    const int n = i2d_DSA_SIG(sig, &out);
    const bool ok = n > 0 && der.append(out, static_cast<uint32_t>(n));
    OPENSSL_free(out);
    DSA_SIG_free(sig);
    return ok;
}

// The DER form OpenSSL verifies of an ECDSA signature blob: mpint r,
// mpint s (RFC 5656 section 3.1.2), each below the group order, which the
// verification itself checks.
bool ecdsa_der(const KV_SshString& blob, KV_Stream& der)
{
    // The blob is copied into a stream so it can be parsed, and trailing bytes after s are
    // refused. Example: an r sent as 33 bytes with a leading zero reads back as a 32-byte number
    // and passes the size check.
    KV_Stream rest;
    if (!(rest = blob))
        return false;
    BIGNUM* r = BN_new();
    BIGNUM* s = BN_new();
    ECDSA_SIG* sig = ECDSA_SIG_new();
    if (!r || !s || !sig || !ssh_read_mpint(rest, r) || !ssh_read_mpint(rest, s) || !rest.empty() ||
        BN_num_bytes(r) > 32 || BN_num_bytes(s) > 32 || ECDSA_SIG_set0(sig, r, s) != 1) {
        BN_free(r);
        BN_free(s);
        ECDSA_SIG_free(sig);
        return false;
    }
    unsigned char* out = nullptr;
    const int n = i2d_ECDSA_SIG(sig, &out);
    const bool ok = n > 0 && der.append(out, static_cast<uint32_t>(n));
    OPENSSL_free(out);
    ECDSA_SIG_free(sig);
    return ok;
}

} // namespace

// alg defaults to the key's own type name and must resolve to the key's type, so an RSA key
// accepts "ssh-rsa", "rsa-sha2-256" or "rsa-sha2-512". The signature must be exactly string
// format, string blob, with the format equal to alg. The digest stays SHA-1 for "ssh-rsa" and DSA,
// is SHA-256 for P-256 and "rsa-sha2-256", SHA-512 for "rsa-sha2-512", and null for Ed25519. DSA
// and ECDSA blobs are converted to DER before the one-shot EVP_DigestVerify.
bool KV_SshKey::verify(const unsigned char* data, uint32_t len, const KV_Stream& sig,
                       const char* alg) const
{
    if (!ssh2())
        return false;
    if (!alg)
        alg = str_type();
    if (KV_SshKeyTypeDef::type_of(alg) != type_)
        return false;
    KV_Stream rest;
    KV_SshString format;
    KV_SshString blob;
    if (!(rest = sig) || !format.read(rest) || !blob.read(rest) || !rest.empty() ||
        !(format == KV_SshString(alg)))
        return false;
    KV_Stream der;
    const KV_Stream* signature = &blob;
    const EVP_MD* digest = EVP_sha1();
    const std::string name(alg);
    if (type_ == KV_SSH_KEY_DSA) {
        if (!dsa_der(blob, der))
            return false;
        signature = &der;
    } else if (type_ == KV_SSH_KEY_ECDSA_P256) {
        if (!ecdsa_der(blob, der))
            return false;
        signature = &der;
        digest = EVP_sha256();
    } else if (type_ == KV_SSH_KEY_ED25519) {
        // Ed25519 hashes inside the signature scheme.
        if (blob.length() != 64)
            return false;
        digest = nullptr;
    } else if (name == "rsa-sha2-256") {
        digest = EVP_sha256();
    } else if (name == "rsa-sha2-512") {
        digest = EVP_sha512();
    }
    EVP_PKEY* key = pkey();
    EVP_MD_CTX* md = key ? EVP_MD_CTX_new() : nullptr;
    const bool ok = md && EVP_DigestVerifyInit(md, nullptr, digest, nullptr, key) == 1 &&
                    EVP_DigestVerify(md, *signature, signature->length(), data, len) == 1;
    EVP_MD_CTX_free(md);
    EVP_PKEY_free(key);
    ERR_clear_error();
    return ok;
}
