// The key exchange of the SSH transport session: the methods of
// kv_sshkex.h (curve25519, ECDH P-256, Diffie-Hellman groups 14 and 1), the
// host-key check, the key derivation, strict key exchange and the switch of
// the packet protection in each direction.
#include "ssh/kv_sshkex.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <new>

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/evp.h>

#include "requests/kv_fileman.h"
#include "ssh/kv_sshchanif.h"
#include "ssh/kv_sshkeyman.h"
#include "ssh/kv_sshman.h"
#include "ssh/kv_sshmsg.h"
#include "ssh/kv_sshsess.h"

// The current methods first; the old group 1 stays last for old servers.
const KV_SshKexDef KV_SshKexDef::_kexes[] = {
    {"curve25519-sha256", KV_SSH_KEX::CURVE25519_SHA256},
    {"curve25519-sha256@libssh.org", KV_SSH_KEX::CURVE25519_SHA256},
    {"ecdh-sha2-nistp256", KV_SSH_KEX::ECDH_NISTP256},
    {"diffie-hellman-group14-sha256", KV_SSH_KEX::DH_GROUP14_SHA256},
    {"diffie-hellman-group1-sha1", KV_SSH_KEX::DH_GROUP1_SHA1},
};

KV_String KV_SshKexDef::list()
{
    KV_String out;
    for (const KV_SshKexDef& def : _kexes) {
        if (!out.empty())
            out += ",";
        out += def.name();
    }
    return out;
}

KV_SSH_KEX KV_SshKexDef::kex_of(const KV_String& name)
{
    for (const KV_SshKexDef& def : _kexes)
        if (name == def.name())
            return def.kex();
    return KV_SSH_KEX::NONE;
}

const EVP_MD* KV_SshKexDef::md(KV_SSH_KEX kex)
{
    switch (kex) {
    case KV_SSH_KEX::NONE:
        return nullptr;
    case KV_SSH_KEX::DH_GROUP1_SHA1:
        return EVP_sha1();
    default:
        return EVP_sha256();
    }
}

// ---------------------------------------------------------------------------
// KV_SshEcdh

KV_SshEcdh::~KV_SshEcdh()
{
    EVP_PKEY_free(key_);
}

bool KV_SshEcdh::generate(KV_SSH_KEX kex)
{
    EVP_PKEY_free(key_);
    key_ = nullptr;
    pub_.clear();
    kex_ = KV_SSH_KEX::NONE;
    if (kex == KV_SSH_KEX::CURVE25519_SHA256)
        key_ = EVP_PKEY_Q_keygen(nullptr, nullptr, "X25519");
    else if (kex == KV_SSH_KEX::ECDH_NISTP256)
        key_ = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
    if (!key_) {
        ERR_clear_error();
        return false;
    }
    kex_ = kex;
    // X25519: the 32 bytes of the u-coordinate; P-256: the uncompressed
    // point 04 || x || y, as OpenSSL encodes an EC public key by default.
    unsigned char buf[133];
    size_t n = 0;
    if (EVP_PKEY_get_octet_string_param(key_, OSSL_PKEY_PARAM_PUB_KEY, buf, sizeof buf, &n) != 1 ||
        n != (kex == KV_SSH_KEX::CURVE25519_SHA256 ? 32u : 65u) ||
        !pub_.append(buf, static_cast<uint32_t>(n))) {
        ERR_clear_error();
        pub_.clear();
        return false;
    }
    return true;
}

bool KV_SshEcdh::set_x25519_private(const unsigned char* priv, uint32_t len)
{
    EVP_PKEY_free(key_);
    pub_.clear();
    kex_ = KV_SSH_KEX::NONE;
    key_ = EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, priv, len);
    unsigned char buf[32];
    size_t n = sizeof buf;
    if (!key_ || EVP_PKEY_get_raw_public_key(key_, buf, &n) != 1 || n != 32 ||
        !pub_.append(buf, 32)) {
        ERR_clear_error();
        return false;
    }
    kex_ = KV_SSH_KEX::CURVE25519_SHA256;
    return true;
}

bool KV_SshEcdh::derive_raw(const KV_Stream& q_s, KV_Stream& secret, KV_String* why) const
{
    secret.clear();
    KV_String reason;
    const bool ok = derive_checked(q_s, secret, reason);
    if (!ok && why)
        *why = reason;
    return ok;
}

bool KV_SshEcdh::derive_checked(const KV_Stream& q_s, KV_Stream& secret, KV_String& why) const
{
    if (!key_) {
        why = "no key exchange is running";
        return false;
    }
    const bool x25519 = kex_ == KV_SSH_KEX::CURVE25519_SHA256;
    const char* curve = x25519 ? "X25519 share" : "P-256 point";
    const uint32_t want = x25519 ? 32 : 65;
    if (q_s.length() != want) {
        why.format("the %s is %u bytes, not %u", curve, q_s.length(), want);
        return false;
    }
    unsigned char any = 0;
    for (uint32_t i = 0; i < q_s.length(); ++i)
        any |= q_s.at(i);
    if (any == 0) {
        why.format("the %s is all zero", curve);
        return false;
    }
    EVP_PKEY* peer = nullptr;
    if (x25519) {
        peer = EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, q_s, 32);
    } else if (kex_ == KV_SSH_KEX::ECDH_NISTP256) {
        if (q_s.at(0) != 4) {
            why = "the P-256 point is not in the uncompressed form";
            return false;
        }
        // Building the peer's key checks that the point lies on P-256.
        peer = EVP_PKEY_new();
        if (peer && (EVP_PKEY_copy_parameters(peer, key_) != 1 ||
                     EVP_PKEY_set1_encoded_public_key(peer, q_s, 65) != 1)) {
            EVP_PKEY_free(peer);
            peer = nullptr;
            why = "the P-256 point is not on the curve";
            ERR_clear_error();
            return false;
        }
    }
    EVP_PKEY_CTX* ctx = peer ? EVP_PKEY_CTX_new_from_pkey(nullptr, key_, nullptr) : nullptr;
    unsigned char buf[64];
    size_t n = sizeof buf;
    bool ok = ctx && EVP_PKEY_derive_init(ctx) == 1 && EVP_PKEY_derive_set_peer(ctx, peer) == 1 &&
              EVP_PKEY_derive(ctx, buf, &n) == 1 && n == 32;
    if (!ok) {
        // OpenSSL itself refuses an X25519 result of zero.
        if (x25519 && peer && ctx)
            why.format("the %s is of low order", curve);
        else
            why.format("the shared secret cannot be computed from the %s", curve);
    } else {
        // An all-zero X25519 result comes from a low-order point: the
        // server could then know the secret in advance.
        any = 0;
        for (size_t i = 0; i < n; ++i)
            any |= buf[i];
        if (any == 0) {
            why.format("the %s is of low order", curve);
            ok = false;
        } else if (!secret.append(buf, static_cast<uint32_t>(n))) {
            why = "out of memory";
            ok = false;
        }
    }
    OPENSSL_cleanse(buf, sizeof buf);
    EVP_PKEY_CTX_free(ctx);
    EVP_PKEY_free(peer);
    ERR_clear_error();
    return ok;
}

bool KV_SshEcdh::derive(const KV_Stream& q_s, BIGNUM* k, KV_String* why) const
{
    KV_Stream secret;
    bool ok = k && derive_raw(q_s, secret, why);
    if (ok && BN_bin2bn(secret, static_cast<int>(secret.length()), k) == nullptr) {
        if (why)
            *why = "out of memory";
        ok = false;
    }
    if (!secret.empty())
        OPENSSL_cleanse(const_cast<unsigned char*>(static_cast<const unsigned char*>(secret)),
                        secret.length());
    return ok;
}

// ---------------------------------------------------------------------------
// Hash and derivation

bool ssh_kex_hash(const EVP_MD* md, const KV_Stream& data, KV_Stream& out)
{
    out.clear();
    unsigned char d[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    if (!md || EVP_Digest(static_cast<const unsigned char*>(data), data.length(), d, &n, md,
                          nullptr) != 1) {
        ERR_clear_error();
        return false;
    }
    return out.append(d, n);
}

bool ssh_exchange_hash(const EVP_MD* md, const KV_Stream& v_c, const KV_Stream& v_s,
                       const KV_Stream& i_c, const KV_Stream& i_s, const KV_Stream& k_s,
                       const KV_Stream& pubs, const BIGNUM* k, KV_Stream& h)
{
    h.clear();
    KV_Stream buf(1024);
    for (const KV_Stream* part : {&v_c, &v_s, &i_c, &i_s, &k_s}) {
        KV_SshString str;
        if (!(str = *part) || !str.write(buf))
            return false;
    }
    return buf.append(pubs) && ssh_write_mpint(buf, k) && ssh_kex_hash(md, buf, h);
}

bool ssh_derive_key(const EVP_MD* md, const BIGNUM* k, const KV_Stream& h, unsigned char letter,
                    const KV_Stream& session_id, uint32_t len, KV_Stream& out)
{
    out.clear();
    if (!md || !k || h.empty())
        return false;
    KV_Stream kh;
    if (!ssh_write_mpint(kh, k) || !kh.append(h))
        return false;
    KV_Stream first(kh);
    KV_Stream d;
    if (first.length() != kh.length() || !first.append(&letter, 1) || !first.append(session_id) ||
        !ssh_kex_hash(md, first, d) || !out.append(d))
        return false;
    while (out.length() < len) {
        KV_Stream more(kh);
        if (more.length() != kh.length() || !more.append(out) || !ssh_kex_hash(md, more, d) ||
            !out.append(d))
            return false;
    }
    return true;
}

// ---------------------------------------------------------------------------
// The session's key exchange

namespace {

// 30 in the elliptic-curve methods (SSH_MSG_KEX_ECDH_INIT, RFC 5656 4):
// string Q_C.
class MsgKexEcdhInit : public KV_SshTlMsg
{
public:
    explicit MsgKexEcdhInit(const KV_Stream& q_c) : q_c_(q_c) {}
    uint8_t type() const override { return 30; }
    bool write(KV_Storage& st) const override
    {
        KV_SshString q;
        return KV_SshTlMsg::write(st) && (q = q_c_) && q.write(st);
    }

private:
    const KV_Stream& q_c_;
};

struct BnCtx
{
    BN_CTX* ctx = BN_CTX_secure_new();
    ~BnCtx() { BN_CTX_free(ctx); }
};

struct Bn
{
    BIGNUM* bn;
    explicit Bn(bool secret = false) : bn(secret ? BN_secure_new() : BN_new()) {}
    ~Bn() { BN_clear_free(bn); }
    Bn(const Bn&) = delete;
    Bn& operator=(const Bn&) = delete;
};

// A name-list as text, for the failure messages.
KV_String list_text(const KV_Stream& list)
{
    KV_String s;
    for (uint32_t i = 0; i < list.length() && i < 1024; ++i) {
        const unsigned char c = list.at(i);
        s += c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '.';
    }
    return s;
}

bool lists_name(const KV_Stream& list, const char* name)
{
    const KV_SshString one(name);
    return !ssh_negotiate(one, list).empty();
}

} // namespace

bool KV_SshSess::send_keyex(KV_Stream& out)
{
    KV_SshKeyEx kex;
    const KV_SshManOpts& o = owner_->opts();
    const KV_String ciphers = KV_SshCipherDef::ciphers(o.ciphers());
    const KV_String macs = KV_SshMacDef::list(false);
    const KV_String comps = KV_SshComp::list(o.compress());
    // The strict-exchange marker counts only in the first KEXINIT.
    KV_String kexes = KV_SshKexDef::list();
    if (kex_done == 0)
        kexes += KV_String(",") + kv_ssh_kex_strict_c;
    const KV_String host_keys = host_key_offer();
    if (!(kex.list(KV_SSH_KEX_ALGS) = KV_SshString(kexes.data())) ||
        !(kex.list(KV_SSH_KEX_HOST_KEY) = KV_SshString(host_keys.data())) ||
        !(kex.list(KV_SSH_KEX_ENC_CS) = KV_SshString(ciphers.data())) ||
        !(kex.list(KV_SSH_KEX_ENC_SC) = KV_SshString(ciphers.data())) ||
        !(kex.list(KV_SSH_KEX_MAC_CS) = KV_SshString(macs.data())) ||
        !(kex.list(KV_SSH_KEX_MAC_SC) = KV_SshString(macs.data())) ||
        !(kex.list(KV_SSH_KEX_COMP_CS) = KV_SshString(comps.data())) ||
        !(kex.list(KV_SSH_KEX_COMP_SC) = KV_SshString(comps.data())))
        return false;
    kex_c = kex;
    if (!send(out, kex_c, &kex_c.payload()))
        return false;
    state_ = KV_SSH_SESS_STATE::KEX;
    kexinit_sent = true;
    return true;
}

KV_String KV_SshSess::host_key_offer() const
{
    // The algorithms of the key types already trusted for this host go
    // first: a server that has several host keys then shows the one the
    // user knows, not a new one that would look like a changed key.
    uint32_t known = owner_ ? man_key().types(owner_->dst_addr()) : 0;
    // A re-exchange asks for the kind of key the first one showed: any
    // other key ends the connection.
    if (first_key_.type() != KV_SSH_KEY_NONE)
        known = 1u << first_key_.type();
    KV_String first, rest;
    for (uint32_t i = 0; i < KV_SshKeyTypeDef::ntypes(); ++i) {
        const KV_SshKeyTypeDef* def = KV_SshKeyTypeDef::row(i);
        if (!def->offered())
            continue;
        KV_String& to = (known >> def->type()) & 1 ? first : rest;
        if (!to.empty())
            to += ",";
        to += def->name();
    }
    if (first.empty())
        return rest;
    if (!rest.empty())
        first += KV_String(",") + rest;
    return first;
}

bool KV_SshSess::on_kexinit(KV_Stream& out)
{
    notice("Key (re)exchange started");
    // The first exchange sent its KEXINIT in the first flight; a server's
    // re-exchange, in any state, gets ours now.
    if (!kexinit_sent && !send_keyex(out))
        return false;
    KV_SshKeyEx theirs;
    if (!theirs.read(packet.payload()) || !(theirs.payload() = kex_s.payload()))
        return false;
    kex_s = theirs;
    if (kex_done == 0 && !kexinit_in) {
        // Strict key exchange is on when the server offers it in its first
        // KEXINIT; its KEXINIT must then have been the first packet.
        strict_ = lists_name(kex_s.list(KV_SSH_KEX_ALGS), kv_ssh_kex_strict_s);
        if (strict_ && pre_kex_msgs != 0)
            return report("Strict key exchange: the server's KEXINIT was not its first message.");
    }
    kexinit_in = true;
    if (!new_params())
        return false;
    if (KV_SshKexDef::ecdh(kex_)) {
        dh_.reset();
        if (!ecdh_.generate(kex_) || !send(out, MsgKexEcdhInit(ecdh_.pub())))
            return false;
    } else {
        if (!dh_new_grp(kex_) || !dh_gen_key(dh_.get()) || BN_is_zero(dh_->e) ||
            !send(out, KV_SshTlMsgKexDhInit(dh_->e)))
            return false;
    }
    expected = 31;
    return true;
}

bool KV_SshSess::new_params()
{
    const KV_SshKeyEx& c = kex_c;
    const KV_SshKeyEx& s = kex_s;
    // Our methods without the strict marker: the marker names no method.
    const KV_SshString ours(KV_SshKexDef::list().data());
    kex_ = KV_SshKexDef::kex_of(ssh_negotiate(ours, s.list(KV_SSH_KEX_ALGS)));
    if (kex_ == KV_SSH_KEX::NONE)
        return report(KV_String::format_impl(
            "No suitable key exchange method found ( ours: %s; server's: %s ).",
            list_text(ours).data(), list_text(s.list(KV_SSH_KEX_ALGS)).data()));
    host_key_alg = ssh_negotiate(c.list(KV_SSH_KEX_HOST_KEY), s.list(KV_SSH_KEX_HOST_KEY));
    host_key_type = KV_SshKeyTypeDef::type_of(host_key_alg);
    if (host_key_type == KV_SSH_KEY_NONE)
        return report(KV_String::format_impl(
            "No suitable host key algorithm found ( ours: %s; server's: %s ).",
            list_text(c.list(KV_SSH_KEX_HOST_KEY)).data(),
            list_text(s.list(KV_SSH_KEX_HOST_KEY)).data()));
    pending_[1].set_cipher(
        KV_SshCipher::create(ssh_negotiate(c.list(KV_SSH_KEX_ENC_CS), s.list(KV_SSH_KEX_ENC_CS))));
    pending_[0].set_cipher(
        KV_SshCipher::create(ssh_negotiate(c.list(KV_SSH_KEX_ENC_SC), s.list(KV_SSH_KEX_ENC_SC))));
    pending_[1].set_comp(
        KV_SshComp::create(ssh_negotiate(c.list(KV_SSH_KEX_COMP_CS), s.list(KV_SSH_KEX_COMP_CS))));
    pending_[0].set_comp(
        KV_SshComp::create(ssh_negotiate(c.list(KV_SSH_KEX_COMP_SC), s.list(KV_SSH_KEX_COMP_SC))));
    pending_[1].set_mac(
        KV_SshMac::create(ssh_negotiate(c.list(KV_SSH_KEX_MAC_CS), s.list(KV_SSH_KEX_MAC_CS))));
    pending_[0].set_mac(
        KV_SshMac::create(ssh_negotiate(c.list(KV_SSH_KEX_MAC_SC), s.list(KV_SSH_KEX_MAC_SC))));
    key_mat_len = 0;
    for (const KV_SshDirParams& d : pending_) {
        if (const KV_SshCipher* ci = d.cipher()) {
            key_mat_len = std::max<uint32_t>(key_mat_len, static_cast<uint32_t>(ci->key_len()));
            key_mat_len = std::max<uint32_t>(key_mat_len, static_cast<uint32_t>(ci->block_size()));
        }
        if (const KV_SshMac* m = d.mac())
            key_mat_len = std::max<uint32_t>(key_mat_len, m->key_len());
    }
    // Each missing kind is logged; the first becomes the connection's error
    // text, so that the request that needed the connection says why.
    for (int i = 0; i < 2; ++i) {
        KV_SshDirParams& d = pending_[i];
        bool ok = true;
        if (!d.cipher()) {
            report("No suitable cipher found.");
            ok = false;
        }
        // An AEAD cipher authenticates itself: no MAC is needed with it.
        if (!d.mac() && !(d.cipher() && d.cipher()->aead())) {
            report("No suitable MAC algorithm found.");
            ok = false;
        }
        if (!d.comp()) {
            report("No suitable compression algorithm found.");
            ok = false;
        } else if (!d.comp()->init(i == 1)) {
            ok = false;
        }
        if (!ok)
            return false;
    }
    return true;
}

bool KV_SshSess::dh_new_grp(KV_SSH_KEX kex)
{
    dh_.reset();
    // The MODP groups of RFC 2409 section 6.2 (group 1, 1024 bits) and RFC
    // 3526 section 3 (group 14, 2048 bits), both with generator 2.
    BIGNUM* (*prime)(BIGNUM*) = kex == KV_SSH_KEX::DH_GROUP14_SHA256 ? BN_get_rfc3526_prime_2048
                                : kex == KV_SSH_KEX::DH_GROUP1_SHA1  ? BN_get_rfc2409_prime_1024
                                                                     : nullptr;
    std::unique_ptr<KV_SshDh> dh(new (std::nothrow) KV_SshDh);
    if (!prime || !dh || !dh->p || !dh->g || !dh->x || !dh->e || !prime(dh->p) ||
        !BN_set_word(dh->g, 2))
        return false;
    dh_ = std::move(dh);
    return true;
}

bool KV_SshSess::dh_gen_key(KV_SshDh* dh)
{
    if (!dh || !dh->p || BN_is_zero(dh->p))
        return false;
    // Twice the bits of key material wanted (the best attacks on the
    // exponent take its square root), at least 512, and below the prime's.
    const uint64_t pbits = static_cast<uint64_t>(BN_num_bits(dh->p));
    const uint64_t need = 8ull * key_mat_len;
    if (need == 0 || 2 * need > pbits)
        return false;
    const uint64_t bits = std::min<uint64_t>(std::max<uint64_t>(2 * need, 512), pbits - 1);
    BnCtx ctx;
    if (!ctx.ctx)
        return false;
    for (int tries = 0; tries < 10; ++tries) {
        if (!BN_priv_rand(dh->x, static_cast<int>(bits), BN_RAND_TOP_ONE, BN_RAND_BOTTOM_ANY))
            return false;
        BN_set_flags(dh->x, BN_FLG_CONSTTIME);
        if (!BN_mod_exp_mont_consttime(dh->e, dh->g, dh->x, dh->p, ctx.ctx, nullptr))
            return false;
        if (dh_pub_is_valid(dh, dh->e))
            return true;
    }
    return false;
}

bool KV_SshSess::dh_pub_is_valid(const KV_SshDh* dh, const BIGNUM* pub)
{
    // 1 < pub < p - 1: 0, 1 and p - 1 (and anything outside the group)
    // would force the shared secret to a value an attacker knows.
    if (!dh || !dh->p || !pub || BN_is_negative(pub) || BN_is_zero(pub) || BN_is_one(pub))
        return false;
    Bn pm1;
    return pm1.bn && BN_sub(pm1.bn, dh->p, BN_value_one()) && BN_cmp(pub, pm1.bn) < 0;
}

bool KV_SshSess::kex_hash(KV_Stream& h, const KV_SshString& k_s, const KV_Stream& pubs, BIGNUM* k)
{
    return ssh_exchange_hash(KV_SshKexDef::md(kex_), v_c_, v_s_, kex_c.payload(), kex_s.payload(),
                             k_s, pubs, k, h);
}

bool KV_SshSess::new_keys(const KV_Stream& h, BIGNUM* k)
{
    KV_SshDirParams& in = pending_[0];
    KV_SshDirParams& out = pending_[1];
    if (h.empty() || !k || !in.cipher() || !out.cipher() || (!in.mac() && !in.cipher()->aead()) ||
        (!out.mac() && !out.cipher()->aead()))
        return false;
    const EVP_MD* md = KV_SshKexDef::md(kex_);
    auto one = [&](KV_Stream& to, unsigned char letter) {
        return ssh_derive_key(md, k, h, letter, session_id_, key_mat_len, to);
    };
    // An AEAD cipher's direction may have no MAC: it needs none.
    return one(out.cipher()->iv(), 'A') && one(in.cipher()->iv(), 'B') &&
           one(out.cipher()->key(), 'C') && one(in.cipher()->key(), 'D') &&
           (!out.mac() || one(out.mac()->key(), 'E')) && (!in.mac() || one(in.mac()->key(), 'F')) &&
           in.cipher()->init(false) && out.cipher()->init(true);
}

bool KV_SshSess::check_key(const KV_SshKey& key)
{
    KV_FileMan* fm = owner_ ? owner_->file_man() : nullptr;
    if (!fm)
        return false;
    if (man_key().valid(key, owner_->dst_addr()))
        return true;
    // SHA-256 in base64 is what OpenSSH shows (ssh-keygen -l); the MD5 form
    // stays beside it, as older versions and the store show it.
    KV_String md5, sha256;
    if (!key.fingerprint(md5) || !key.fingerprint_sha256(sha256))
        return false;
    // The kind as OpenSSH names it ("ED25519 key fingerprint is ..."), and
    // the size of a weak RSA or DSA key, which a person should know before
    // trusting it.
    KV_String fp = KV_String::format_impl("%s key fingerprint is %s, MD5:%s", key.kind(),
                                          sha256.data(), md5.data());
    if ((key.type() == KV_SSH_KEY_RSA || key.type() == KV_SSH_KEY_DSA) &&
        key.bits() < weak_rsa_bits)
        fp += KV_String::format_impl("; a weak key of %u bits", key.bits());
    // Another key trusted for this host means the server's key changed:
    // a new server installation, or someone in between.
    const bool changed = man_key().types(owner_->dst_addr()) != 0;
    // Trust belongs to this exact key: the data source's answer for one key
    // must not let another key of a later connection through unasked.
    KV_SshString blob;
    unsigned char digest[32];
    unsigned int dn = 0;
    if (!key.write(blob) || EVP_Digest(static_cast<const unsigned char*>(blob), blob.length(),
                                       digest, &dn, EVP_sha256(), nullptr) != 1)
        return false;
    KV_String ident("ssh-host-key:");
    static const char digits[] = "0123456789abcdef";
    for (unsigned int i = 0; i < dn; ++i) {
        ident += digits[digest[i] >> 4];
        ident += digits[digest[i] & 15];
    }
    const KV_String question =
        changed
            ? KV_String::format_impl(
                  "WARNING: the server's host key has changed since you trusted it. It may "
                  "have been reinstalled, or someone may be intercepting the connection. "
                  "( New %s ). Continue anyway?",
                  fp.data())
            : KV_String::format_impl(
                  "You're connecting to an untrusted server. ( %s ). Continue anyway?", fp.data());
    KV_ANS ans = KV_ANS_NONE;
    owner_->asking(true);
    const bool ok = fm->sec_forced(question, KV_ASK_TRUST2, ans, ident);
    owner_->asking(false);
    if (!ok)
        return false;
    if (ans == KV_ANS_YES_ALL)
        return man_key().add(key, owner_->dst_addr(), md5, sha256);
    return true;
}

bool KV_SshSess::on_kexdh_reply(KV_Stream& out)
{
    const bool ec = KV_SshKexDef::ecdh(kex_);
    bool ok = ec ? !ecdh_.pub().empty() : dh_ != nullptr;
    bool refused = false;
    // Why the reply cannot be used; the text that ends the connection.
    KV_String why;
    // A complete text of its own, not a fault of the reply's form.
    KV_String err;
    KV_Stream& pl = packet.payload();
    KV_SshString k_s;
    KV_SshString sig;
    KV_SshKey key;
    Bn f, k(true);
    // The public values as the hash takes them: strings Q_C and Q_S, or
    // mpints e and f.
    KV_Stream pubs;
    KV_Stream h;
    if (ok) {
        KV_Stream copy;
        if (!k_s.read(pl) || !(copy = k_s) || !key.read(copy) || !copy.empty()) {
            why = "the host key cannot be read";
            ok = false;
        } else if (key.type() != host_key_type) {
            why.format("the host key is %s, not the %s agreed on", key.str_type(),
                       host_key_alg.data());
            ok = false;
        }
        ok = ok && f.bn && k.bn;
    }
    if (ok && key.type() == KV_SSH_KEY_RSA && key.bits() < min_rsa_bits) {
        // As OpenSSH's RequiredRSASize: such a key can be factored, and its
        // signature then proves nothing.
        err.format("The server's RSA host key has %u bits; keys under %u bits are refused.",
                   key.bits(), min_rsa_bits);
        ok = false;
    }
    if (ok && ec) {
        KV_SshString q_s;
        KV_SshString q_c;
        if (!q_s.read(pl) || !sig.read(pl)) {
            why = "it is cut short";
            ok = false;
        } else if (!ecdh_.derive(q_s, k.bn, &why)) {
            ok = false;
        } else {
            ok = (q_c = ecdh_.pub()) && q_c.write(pubs) && q_s.write(pubs);
        }
    } else if (ok) {
        if (!ssh_read_mpint(pl, f.bn) || !sig.read(pl)) {
            why = "it is cut short";
            ok = false;
        } else if (!dh_pub_is_valid(dh_.get(), f.bn)) {
            why = "the Diffie-Hellman value f is out of range";
            ok = false;
        }
        if (ok) {
            BnCtx ctx;
            BN_set_flags(dh_->x, BN_FLG_CONSTTIME);
            // K is the whole shared value as a number: its mpint form is
            // what both sides hash, whatever its leading bytes.
            ok = ctx.ctx &&
                 BN_mod_exp_mont_consttime(k.bn, f.bn, dh_->x, dh_->p, ctx.ctx, nullptr) &&
                 ssh_write_mpint(pubs, dh_->e) && ssh_write_mpint(pubs, f.bn);
        }
    }
    ok = ok && kex_hash(h, k_s, pubs, k.bn);
    // The signature over H proves the server holds the key; only then is
    // the key worth a question, and worth storing.
    if (ok && !key.verify(h, h.length(), sig, host_key_alg.data())) {
        why = "the signature does not verify with the host key";
        ok = false;
    }
    if (ok && kex_done > 0) {
        // A re-exchange proves the same server again: another key now is
        // someone else taking over the connection, whatever the store says.
        if (!(key == first_key_)) {
            err = "The server's host key changed during a key re-exchange.";
            ok = false;
        }
    } else if (ok && !check_key(key)) {
        refused = true;
        ok = false;
    }
    if (ok && kex_done == 0)
        ok = (first_key_ = key);
    if (ok && session_id_.empty())
        ok = session_id_.append(h);
    ok = ok && new_keys(h, k.bn) && send(out, KV_SshTlMsgNewKeys());
    if (ok) {
        current_[1].take(pending_[1]);
        // Strict key exchange: the count starts again behind every NEWKEYS,
        // so nothing slipped in before it can shift what follows.
        if (strict_)
            current_[1].reset_seq();
        expected = 21;
    }
    if (refused)
        report("Server key not accepted.");
    else if (!err.empty())
        report(err);
    else if (!why.empty())
        report(KV_String::format_impl("The server's key exchange reply is invalid ( %s ).",
                                      why.data()));
    notice(ok ? "New keys in use" : "Key (re)exchange failed", !ok);
    if (!ok)
        return false;
    kexinit_sent = false;
    if (++kex_done == 1) {
        if (!send(out, KV_SshTlMsgServiceReq(KV_SshString("ssh-userauth"))))
            return false;
        notice("Authentication service requested");
    } else if (channels_) {
        state_ = KV_SSH_SESS_STATE::OPEN;
    }
    return true;
}

bool KV_SshSess::on_newkeys(KV_Stream& out)
{
    current_[0].take(pending_[0]);
    if (strict_)
        current_[0].reset_seq();
    kexinit_in = false;
    first_newkeys_in = true;
    send(out, KV_SshTlMsgIgnore(KV_SshString("Kivrel TEST")));
    return true;
}
