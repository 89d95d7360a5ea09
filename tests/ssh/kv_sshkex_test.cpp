// The key-exchange building blocks on their own: the method table, X25519
// and P-256 key agreement, the exchange hash and the key derivation, each
// against values worked out apart from this code (RFC 7748's X25519 test
// vector; the hash and derivation by an independent script over the same
// fields).
#include "ssh/kv_sshkex.h"

#include <gtest/gtest.h>

#include <openssl/bn.h>
#include <openssl/evp.h>

#include <memory>
#include <string>

#include "ssh/kv_sshmsg.h"
#include "support/kv_sshtest.h"

namespace {

using kvtest::Bn;
using kvtest::bytes;
using kvtest::hex;
using kvtest::put;
using kvtest::unhex;

// RFC 7748 section 6.1.
const char* const alice_priv = "77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a";
const char* const alice_pub = "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a";
const char* const bob_priv = "5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb";
const char* const bob_pub = "de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f";
const char* const shared = "4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742";

KV_Stream stream(const std::string& raw)
{
    KV_Stream s;
    EXPECT_TRUE(put(s, raw));
    return s;
}

TEST(KvSshKexDef, OfferOrderAndLookup)
{
    EXPECT_STREQ(KV_SshKexDef::list().data(),
                 "curve25519-sha256,curve25519-sha256@libssh.org,ecdh-sha2-nistp256,"
                 "diffie-hellman-group14-sha256,diffie-hellman-group1-sha1");
    struct Row
    {
        const char* name;
        KV_SSH_KEX kex;
        const EVP_MD* md;
    } rows[] = {
        {"curve25519-sha256", KV_SSH_KEX::CURVE25519_SHA256, EVP_sha256()},
        {"curve25519-sha256@libssh.org", KV_SSH_KEX::CURVE25519_SHA256, EVP_sha256()},
        {"ecdh-sha2-nistp256", KV_SSH_KEX::ECDH_NISTP256, EVP_sha256()},
        {"diffie-hellman-group14-sha256", KV_SSH_KEX::DH_GROUP14_SHA256, EVP_sha256()},
        {"diffie-hellman-group1-sha1", KV_SSH_KEX::DH_GROUP1_SHA1, EVP_sha1()},
        {"diffie-hellman-group14-sha1", KV_SSH_KEX::NONE, nullptr},
        {"kex-strict-c-v00@openssh.com", KV_SSH_KEX::NONE, nullptr},
        {"", KV_SSH_KEX::NONE, nullptr},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(KV_SshKexDef::kex_of(r.name), r.kex);
        EXPECT_EQ(KV_SshKexDef::md(r.kex), r.md);
    }
}

// RFC 7748 section 6.1: both sides of the X25519 test vector.
TEST(KvSshEcdh, X25519KnownAnswer)
{
    const std::string pa = unhex(alice_priv), pb = unhex(bob_priv);
    KV_SshEcdh alice, bob;
    ASSERT_TRUE(alice.set_x25519_private(reinterpret_cast<const unsigned char*>(pa.data()), 32));
    ASSERT_TRUE(bob.set_x25519_private(reinterpret_cast<const unsigned char*>(pb.data()), 32));
    EXPECT_EQ(hex(alice.pub()), alice_pub);
    EXPECT_EQ(hex(bob.pub()), bob_pub);
    KV_Stream s1, s2;
    ASSERT_TRUE(alice.derive_raw(bob.pub(), s1));
    ASSERT_TRUE(bob.derive_raw(alice.pub(), s2));
    EXPECT_EQ(hex(s1), shared);
    EXPECT_EQ(hex(s2), shared);
    // K is the secret read as one big-endian number (RFC 8731 3.1).
    Bn k(BN_new());
    ASSERT_TRUE(alice.derive(bob.pub(), k.get()));
    char* text = BN_bn2hex(k.get());
    EXPECT_EQ(std::string(text),
              "4A5D9D5BA4CE2DE1728E3BF480350F25E07E21C947D19E3376F09B3C1E161742");
    OPENSSL_free(text);
}

// Fresh key pairs of both curves agree with each other, and what is not a
// public key of the curve is refused: wrong lengths, a P-256 point off the
// curve, a compressed point, and the X25519 points of small order whose
// secret is all zero (RFC 7748 section 6.1).
TEST(KvSshEcdh, FreshPairsAgreeAndBadPeersAreRefused)
{
    for (KV_SSH_KEX kex : {KV_SSH_KEX::CURVE25519_SHA256, KV_SSH_KEX::ECDH_NISTP256}) {
        SCOPED_TRACE(static_cast<int>(kex));
        KV_SshEcdh a, b;
        ASSERT_TRUE(a.generate(kex));
        ASSERT_TRUE(b.generate(kex));
        const uint32_t len = kex == KV_SSH_KEX::ECDH_NISTP256 ? 65 : 32;
        EXPECT_EQ(a.pub().length(), len);
        EXPECT_FALSE(a.pub() == b.pub());
        Bn ka(BN_new()), kb(BN_new());
        ASSERT_TRUE(a.derive(b.pub(), ka.get()));
        ASSERT_TRUE(b.derive(a.pub(), kb.get()));
        EXPECT_EQ(BN_cmp(ka.get(), kb.get()), 0);

        std::string cut = bytes(b.pub()).substr(0, len - 1);
        EXPECT_FALSE(a.derive(stream(cut), ka.get()));
        EXPECT_FALSE(a.derive(stream(bytes(b.pub()) + "x"), ka.get()));
        EXPECT_FALSE(a.derive(KV_Stream(), ka.get()));
    }
    KV_SshEcdh p256;
    ASSERT_TRUE(p256.generate(KV_SSH_KEX::ECDH_NISTP256));
    Bn k(BN_new());
    std::string off = bytes(p256.pub());
    off[64] ^= 1; // y no longer fits x
    EXPECT_FALSE(p256.derive(stream(off), k.get()));
    std::string compressed = "\x02" + bytes(p256.pub()).substr(1, 32);
    EXPECT_FALSE(p256.derive(stream(compressed), k.get()));

    KV_SshEcdh x;
    ASSERT_TRUE(x.generate(KV_SSH_KEX::CURVE25519_SHA256));
    EXPECT_FALSE(x.derive(stream(std::string(32, '\0')), k.get()));
    EXPECT_FALSE(x.derive(stream(unhex("01") + std::string(31, '\0')), k.get()));
    // Methods without curves make no key pair.
    EXPECT_FALSE(x.generate(KV_SSH_KEX::DH_GROUP14_SHA256));
    EXPECT_TRUE(x.pub().empty());
}

// H of curve25519-sha256 over fixed fields, with the RFC 7748 values as
// Q_C, Q_S and K and the RFC 8032 test key as the host key.
TEST(KvSshExchangeHash, Curve25519KnownAnswer)
{
    KV_Stream pubs;
    for (const char* pub : {alice_pub, bob_pub}) {
        KV_SshString q;
        ASSERT_TRUE(put(q, unhex(pub)) && q.write(pubs));
    }
    Bn k(nullptr);
    BIGNUM* raw = nullptr;
    ASSERT_TRUE(BN_hex2bn(&raw, shared));
    k.reset(raw);
    const KV_Stream k_s = stream(
        unhex("0000000b7373682d6564323535313900000020d75a980182b10ab7d54bfed3c964073a0ee172f3da"
              "a62325af021a68f707511a"));
    KV_Stream h;
    ASSERT_TRUE(ssh_exchange_hash(EVP_sha256(), stream("SSH-2.0-Kivrel"),
                                  stream("SSH-2.0-OpenSSH_9.2p1 Debian-2+deb12u3"),
                                  stream("\x14"
                                         "client kexinit"),
                                  stream("\x14"
                                         "server kexinit"),
                                  k_s, pubs, k.get(), h));
    EXPECT_EQ(hex(h), "51a1a5fd87cdcd43a1cd8141879e8b97ce589527542863185a6d31c9f4a5feb8");
}

// RFC 4253 7.2 derivation to any length: 64 bytes (two SHA-256 blocks, as
// chacha20-poly1305's key needs) and 40 bytes of SHA-1 for group 1.
TEST(KvSshDeriveKey, AnyLengthKnownAnswer)
{
    Bn k(nullptr);
    BIGNUM* raw = nullptr;
    ASSERT_TRUE(BN_hex2bn(&raw, shared));
    k.reset(raw);
    const KV_Stream h =
        stream(unhex("51a1a5fd87cdcd43a1cd8141879e8b97ce589527542863185a6d31c9f4a5feb8"));
    KV_Stream out;
    ASSERT_TRUE(put(out, "stale"));
    ASSERT_TRUE(ssh_derive_key(EVP_sha256(), k.get(), h, 'C', h, 64, out));
    EXPECT_EQ(hex(out), "376ee456fbee261474824c55ef292aabd82fcc63141107b0262ef04fc6544d89"
                        "38735decc0f3a0b9d50f9a60831fb1f5c6773963fd28509f6121c1ffbd6a47e5");
    // A shorter request is the first block alone: the same prefix.
    KV_Stream one;
    ASSERT_TRUE(ssh_derive_key(EVP_sha256(), k.get(), h, 'C', h, 16, one));
    EXPECT_EQ(hex(one), hex(out).substr(0, 64));

    std::string sid;
    for (int i = 0; i < 20; ++i)
        sid += static_cast<char>(i);
    KV_Stream sha1;
    ASSERT_TRUE(ssh_derive_key(EVP_sha1(), k.get(), stream(bytes(h).substr(0, 20)), 'A',
                               stream(sid), 40, sha1));
    EXPECT_EQ(hex(sha1), "504e47e0dc20811af22180abb8baafe302d61a6350262759d242ac707da7387e"
                         "a7f6414c6917582d");

    EXPECT_FALSE(ssh_derive_key(nullptr, k.get(), h, 'A', h, 16, out));
    EXPECT_FALSE(ssh_derive_key(EVP_sha256(), nullptr, h, 'A', h, 16, out));
    EXPECT_FALSE(ssh_derive_key(EVP_sha256(), k.get(), KV_Stream(), 'A', h, 16, out));
}

} // namespace
