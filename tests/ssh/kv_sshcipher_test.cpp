#include "ssh/kv_sshcipher.h"

#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <cstring>
#include <string>

#include "support/kv_sshtest.h"

namespace {

using kvtest::hex;
using kvtest::unhex;

TEST(KvSshCipherDef, TableInOfferOrder)
{
    struct Row
    {
        const char* name;
        int32_t block_size;
        int32_t key_len;
        uint32_t tag_len;
        bool legacy;
    };
    const Row rows[] = {
        {"chacha20-poly1305@openssh.com", 8, 64, 16, false},
        {"aes128-gcm@openssh.com", 16, 16, 16, false},
        {"aes256-gcm@openssh.com", 16, 32, 16, false},
        {"aes128-ctr", 16, 16, 0, false},
        {"aes192-ctr", 16, 24, 0, false},
        {"aes256-ctr", 16, 32, 0, false},
        {"aes128-cbc", 16, 16, 0, true},
        {"aes192-cbc", 16, 24, 0, true},
        {"aes256-cbc", 16, 32, 0, true},
        {"3des-cbc", 8, 24, 0, true},
        {"blowfish-cbc", 8, 16, 0, true},
        {"cast128-cbc", 8, 16, 0, true},
        {"arcfour", 8, 16, 0, true},
        {"des", 8, 8, 0, true},
        {"none", 8, 0, 0, true},
    };
    const uint32_t n = sizeof rows / sizeof rows[0];
    ASSERT_EQ(KV_SshCipherDef::nciphers(), n);
    for (uint32_t i = 0; i < n; ++i) {
        SCOPED_TRACE(i);
        const KV_SshCipherDef* def = KV_SshCipherDef::cipher(i);
        ASSERT_NE(def, nullptr);
        EXPECT_EQ(std::string(def->name()), rows[i].name);
        EXPECT_EQ(def->block_size(), rows[i].block_size);
        EXPECT_EQ(def->key_len(), rows[i].key_len);
        EXPECT_EQ(def->tag_len(), rows[i].tag_len);
        EXPECT_EQ(def->legacy(), rows[i].legacy);
        EXPECT_EQ(def->null(), i == n - 1);
        ASSERT_NE(def->evp(), nullptr);
        EXPECT_NE(def->evp()(), nullptr);
        EXPECT_EQ(KV_SshCipherDef::find(rows[i].name), def);
    }
    EXPECT_EQ(KV_SshCipherDef::cipher(n), nullptr);
    EXPECT_EQ(KV_SshCipherDef::cipher(UINT32_MAX), nullptr);
}

TEST(KvSshCipherDef, FindIsExact)
{
    EXPECT_EQ(KV_SshCipherDef::find("AES128-CBC"), nullptr);
    EXPECT_EQ(KV_SshCipherDef::find(" aes128-cbc"), nullptr);
    EXPECT_EQ(KV_SshCipherDef::find("aes128-gcm"), nullptr);
    EXPECT_EQ(KV_SshCipherDef::find("chacha20-poly1305"), nullptr);
    EXPECT_EQ(KV_SshCipherDef::find(""), nullptr);
    EXPECT_EQ(KV_SshCipher::create("AES128-CBC"), nullptr);
}

// The stored setting is the list of ciphers turned off. A list that turns
// off a legacy cipher and names none of the newer ones was chosen among the
// legacy ciphers: they keep the first places, the newer ones follow.
TEST(KvSshCipherDef, OfferLessDisabled)
{
    const std::string modern = "chacha20-poly1305@openssh.com,aes128-gcm@openssh.com,"
                               "aes256-gcm@openssh.com,aes128-ctr,aes192-ctr,aes256-ctr";
    const std::string legacy =
        "aes128-cbc,aes192-cbc,aes256-cbc,3des-cbc,blowfish-cbc,cast128-cbc,arcfour,des";
    const std::string all = modern + "," + legacy;
    const std::string every = all + ",none";
    struct Case
    {
        const char* disabled;
        std::string offer;
    };
    const Case cases[] = {
        {"none", all},
        {"", all + ",none"},
        {"AES128-CBC,none", all},
        {"rot13,none", all},
        {every.c_str(), ""},
        // A choice among the legacy ciphers, as stored before the others.
        {"none,3des-cbc,blowfish-cbc,cast128-cbc,arcfour,aes128-cbc,aes192-cbc,des",
         "aes256-cbc," + modern},
        {" aes128-cbc , ,des,",
         "aes192-cbc,aes256-cbc,3des-cbc,blowfish-cbc,cast128-cbc,arcfour," + modern + ",none"},
        {"none,aes128-cbc,aes192-cbc,aes256-cbc,blowfish-cbc,cast128-cbc,arcfour,des",
         "3des-cbc," + modern},
        // A list that names a newer cipher was made with them in view: the
        // table's order.
        {"none,aes128-ctr,des",
         "chacha20-poly1305@openssh.com,aes128-gcm@openssh.com,aes256-gcm@openssh.com,"
         "aes192-ctr,aes256-ctr,aes128-cbc,aes192-cbc,aes256-cbc,3des-cbc,blowfish-cbc,"
         "cast128-cbc,arcfour"},
        {"chacha20-poly1305@openssh.com,aes128-gcm@openssh.com,aes256-gcm@openssh.com,"
         "aes128-ctr,aes192-ctr,aes256-ctr,none",
         legacy},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.disabled);
        EXPECT_EQ(std::string(KV_SshCipherDef::ciphers(c.disabled).data()), c.offer);
    }
}

// Published known answers, one per cipher: the key and IV are used as the
// session would give them, so each also shows the table's key length.
struct Vector
{
    const char* name;
    const char* key;
    const char* iv;
    const char* plain;
    const char* cipher;
    const char* source;
};

const Vector vectors[] = {
    {"3des-cbc", "0123456789abcdef23456789abcdef01456789abcdef0123", "0000000000000000",
     "5468652071756663", "a826fd8ce53b855f", "NIST SP 800-67 example, first block"},
    {"3des-cbc", "0123456789abcdef0123456789abcdef0123456789abcdef", "1234567890abcdef",
     "4e6f77206973207468652074696d6520666f7220616c6c20",
     "e5c7cdde872bf27c43e934008c389c0f683788499a7c05f6", "FIPS 81 CBC, three equal keys"},
    {"blowfish-cbc", "0123456789abcdeff0e1d2c3b4a59687", "fedcba9876543210",
     "37363534333231204e6f77206973207468652074696d6520666f722000000000",
     "6b77b4d63006dee605b156e27403979358deb9e7154616d959f1652bd5ff92cc",
     "Schneier / Eric Young CBC vector"},
    {"cast128-cbc", "0123456712345678234567893456789a", "0000000000000000", "0123456789abcdef",
     "238b4fe5847e44b2", "RFC 2144 B.1, 128-bit key"},
    {"arcfour", "0102030405060708090a0b0c0d0e0f10", "", "00000000000000000000000000000000",
     "9ac7cc9a609d1ef7b2932899cde41b97", "RFC 6229, 128-bit key, offset 0"},
    {"aes128-cbc", "2b7e151628aed2a6abf7158809cf4f3c", "000102030405060708090a0b0c0d0e0f",
     "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51",
     "7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b2", "NIST SP 800-38A F.2.1"},
    {"aes192-cbc", "8e73b0f7da0e6452c810f32b809079e562f8ead2522c6b7b",
     "000102030405060708090a0b0c0d0e0f", "6bc1bee22e409f96e93d7e117393172a",
     "4f021db243bc633d7178183a9fa071e8", "NIST SP 800-38A F.2.3"},
    {"aes256-cbc", "603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4",
     "000102030405060708090a0b0c0d0e0f", "6bc1bee22e409f96e93d7e117393172a",
     "f58c4c04d6e5f1ba779eabfb5f7bfbd6", "NIST SP 800-38A F.2.5"},
    {"aes128-ctr", "2b7e151628aed2a6abf7158809cf4f3c", "f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff",
     "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51",
     "874d6191b620e3261bef6864990db6ce9806f66b7970fdff8617187bb9fffdff", "NIST SP 800-38A F.5.1"},
    {"aes192-ctr", "8e73b0f7da0e6452c810f32b809079e562f8ead2522c6b7b",
     "f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff", "6bc1bee22e409f96e93d7e117393172a",
     "1abc932417521ca24f2b0459fe7e6e0b", "NIST SP 800-38A F.5.3"},
    {"aes256-ctr", "603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4",
     "f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff", "6bc1bee22e409f96e93d7e117393172a",
     "601ec313775789a5b7a7f504bbf3d228", "NIST SP 800-38A F.5.5"},
    {"des", "0123456789abcdef", "1234567890abcdef",
     "4e6f77206973207468652074696d6520666f7220616c6c20",
     "e5c7cdde872bf27c43e934008c389c0f683788499a7c05f6", "FIPS 81 CBC"},
    {"none", "", "", "00112233445566778899aabbccddeeff", "00112233445566778899aabbccddeeff",
     "identity"},
};

// A cipher of `name` with `iv` (none when empty) and `key`, made for one
// direction; null when any step fails.
std::unique_ptr<KV_SshCipher> keyed(const char* name, const std::string& iv, const std::string& key,
                                    bool encrypt)
{
    auto c = KV_SshCipher::create(name);
    if (!c || !kvtest::put(c->iv(), iv) || !kvtest::put(c->key(), key) || !c->init(encrypt))
        return nullptr;
    return c;
}

std::unique_ptr<KV_SshCipher> keyed(const Vector& v, bool encrypt)
{
    return keyed(v.name, unhex(v.iv), unhex(v.key), encrypt);
}

TEST(KvSshCipher, KnownAnswers)
{
    for (const Vector& v : vectors) {
        SCOPED_TRACE(std::string(v.name) + ": " + v.source);
        const std::string plain = unhex(v.plain);
        const auto* in = reinterpret_cast<const unsigned char*>(plain.data());
        std::string out(plain.size(), '\0');
        auto* o = reinterpret_cast<unsigned char*>(out.data());

        auto enc = keyed(v, true);
        ASSERT_NE(enc, nullptr);
        ASSERT_TRUE(enc->process(in, o, static_cast<uint32_t>(plain.size())));
        EXPECT_EQ(hex(out), v.cipher);

        // Decrypting in place gives the plain text back.
        auto dec = keyed(v, false);
        ASSERT_NE(dec, nullptr);
        ASSERT_TRUE(dec->process(o, o, static_cast<uint32_t>(out.size())));
        EXPECT_EQ(hex(out), v.plain);
    }
}

// The context lives from packet to packet: the chain of one call runs on in
// the next, exactly as if both had been one call.
TEST(KvSshCipher, ChainRunsAcrossCalls)
{
    for (uint32_t i = 0; i < KV_SshCipherDef::nciphers(); ++i) {
        const KV_SshCipherDef* def = KV_SshCipherDef::cipher(i);
        SCOPED_TRACE(def->name());
        if (def->tag_len() != 0) {
            // Whole packets only, through seal() and open().
            KV_SshDirParams a, b;
            ASSERT_TRUE(kvtest::ssh_dir_pair(a, b, def->name(), nullptr, nullptr));
            unsigned char buf[32] = {};
            EXPECT_FALSE(a.cipher()->process(buf, buf, 32));
            continue;
        }
        KV_SshDirParams a, b;
        ASSERT_TRUE(kvtest::ssh_dir_pair(a, b, def->name(), nullptr, nullptr));
        KV_SshDirParams c, d;
        ASSERT_TRUE(kvtest::ssh_dir_pair(c, d, def->name(), nullptr, nullptr));
        const std::string plain = kvtest::ramp(1, 96);
        const auto* in = reinterpret_cast<const unsigned char*>(plain.data());
        unsigned char whole[96], split[96];
        ASSERT_TRUE(a.cipher()->process(in, whole, 96));
        ASSERT_TRUE(c.cipher()->process(in, split, 48));
        ASSERT_TRUE(c.cipher()->process(in + 48, split + 48, 48));
        EXPECT_EQ(hex(whole, 96), hex(split, 96));
        // The receiving side takes the pieces apart the same way.
        unsigned char back[96];
        ASSERT_TRUE(b.cipher()->process(whole, back, 32));
        ASSERT_TRUE(b.cipher()->process(whole + 32, back + 32, 64));
        EXPECT_EQ(hex(back, 96), hex(plain));
    }
}

TEST(KvSshCipher, RefusesUntilStartedAndPartBlocks)
{
    auto c = KV_SshCipher::create("aes128-cbc");
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->block_size(), 16);
    EXPECT_EQ(c->key_len(), 16);
    unsigned char buf[32] = {};
    EXPECT_FALSE(c->process(buf, buf, 16)); // no init yet
    ASSERT_TRUE(kvtest::put(c->iv(), kvtest::ramp(0, 16)));
    ASSERT_TRUE(kvtest::put(c->key(), kvtest::ramp(0, 16)));
    ASSERT_TRUE(c->init(true));
    EXPECT_FALSE(c->process(buf, buf, 8));
    EXPECT_FALSE(c->process(buf, buf, 17));
    EXPECT_TRUE(c->process(buf, buf, 0));
    EXPECT_TRUE(c->process(buf, buf, 32));

    // arcfour keeps the table's block size of 8.
    auto rc4 = KV_SshCipher::create("arcfour");
    ASSERT_TRUE(kvtest::put(rc4->key(), kvtest::ramp(0, 16)));
    ASSERT_TRUE(rc4->init(true));
    EXPECT_FALSE(rc4->process(buf, buf, 5));
    EXPECT_TRUE(rc4->process(buf, buf, 8));
}

// The session may hand over too few derived bytes; OpenSSL would read past
// the end of the key or IV. init() refuses instead.
TEST(KvSshCipher, ShortKeyOrIvRefused)
{
    for (uint32_t i = 0; i < KV_SshCipherDef::nciphers(); ++i) {
        const KV_SshCipherDef* def = KV_SshCipherDef::cipher(i);
        if (def->null())
            continue;
        SCOPED_TRACE(def->name());
        auto c = KV_SshCipher::create(def->name());
        ASSERT_NE(c, nullptr);
        // GCM takes a 12-byte IV; ChaCha20-Poly1305 none (its nonce is the
        // sequence number).
        const int iv_len = def->mode() == KV_SSH_CIPHER_MODE::GCM ? 12
                           : def->mode() == KV_SSH_CIPHER_MODE::CHACHA_POLY
                               ? 0
                               : EVP_CIPHER_get_iv_length(def->evp()());
        ASSERT_TRUE(kvtest::put(c->iv(), kvtest::ramp(0, static_cast<size_t>(iv_len))));
        ASSERT_TRUE(
            kvtest::put(c->key(), kvtest::ramp(0, static_cast<size_t>(def->key_len() - 1))));
        EXPECT_FALSE(c->init(true));
        unsigned char buf[16] = {};
        EXPECT_FALSE(c->process(buf, buf, 8));
        ASSERT_TRUE(kvtest::put(c->key(), "k"));
        if (iv_len > 0) {
            c->iv().clear();
            ASSERT_TRUE(kvtest::put(c->iv(), kvtest::ramp(0, static_cast<size_t>(iv_len - 1))));
            EXPECT_FALSE(c->init(true));
            ASSERT_TRUE(kvtest::put(c->iv(), "i"));
        }
        EXPECT_TRUE(c->init(true));
    }
}

// chacha20-poly1305@openssh.com, one 116-byte packet (packet_length 0x70)
// under the 64 key bytes 40 41 .. 7f at several sequence numbers: the length
// encrypted with K_1 (the last 32 bytes) at block counter 0, the rest with
// K_2 (the first 32) from block counter 1, the Poly1305 key from K_2's block
// 0, the tag over the encrypted length and rest, the nonce the sequence
// number as a big-endian 64-bit number. The expected bytes come from an
// independent ChaCha20 and Poly1305 written from their descriptions and
// checked against RFC 8439 2.3.2 and 2.5.2 and the all-zero key stream
// 76b8e0ad...
TEST(KvSshCipher, ChaCha20Poly1305Packets)
{
    const std::string plain = unhex(
        "000000700b030a11181f262d343b424950575e656c737a81888f969da4abb2b9c0c7ced5dce3eaf1f8ff06"
        "0d141b222930373e454c535a61686f767d848b9299a0a7aeb5bcc3cad1d8dfe6edf4fb020910171e252c33"
        "3a41484f565d646b727980878e959ca3aab1b8a0a1a2a3a4a5a6a7a8a9aa");
    ASSERT_EQ(plain.size(), 116u);
    struct Case
    {
        uint32_t seq;
        const char* wire;
        const char* tag;
    };
    const Case cases[] = {
        {0,
         "c173cc8b8d1d3c93fc4e8163e126561ca508a40f86346a669dad217bd2b37931972273e819f1bb186ef835"
         "9854d40c079aa6d89eb9115abc6fd5ccba4b92b1643192a68e2c8b1379838b2984d0e2b88e778f04065894"
         "8ba3eb0d88efb7c9e8fc204e45242f5f19b97d9cb2f57b06de0379ad0a78",
         "c36d9d4002fdd2df8191d2bee1bd76c5"},
        {7,
         "f38eb49a54577122b933183ca32548b5c2f584284b42d242ccab934fc5b8f7855f94b0d8b568c2e5473bb4"
         "d4e2af94fe2e119bd28b1ea8ed454b7ca73b4b8d1dcb4a812e83e9a43d33c9051c5e5669e7eb306f0916bd"
         "49e1b41dbe9d7d40d7f0fd6df732406e23b6a9de05f8c43dcd2629a6f157",
         "5366d1005f4655775a48ed5863f9f511"},
        {0x01020304,
         "e096b8aba3240f454f6a3bcec35b5b5af6fde5d74550d2d1dc2220adf0e45b0ab51f2a1198c0e7ef8c7f47"
         "60e62ba4cf4896c15d02cc687b3deda4aa7698f0020a4ec725f19fe88e1905c2d49133a5b2df77355d75c6"
         "f599ae2130c0ff181ddd3535b238c23d4663f7e1c130f1bce2ddb2cccff3",
         "86df0747291ce4584d4046dfd584b2b2"},
        {0xffffffff,
         "e3b6ca2f53fac69b9128db5edeb8e5cf339802ea398cf9680a1a49e9edb537e959d15dc5a033a336f68e09"
         "ceb579da45ab1127cc1f329daac941256721ec14961fa8a39c8be81d22cd266fea0a6ac0d294f77a243270"
         "9845c47c0061cbef84f4cd77c3fe3d611aea4f04f2a9da5183c13d790e34",
         "a893a3b20f7ba66f3069b97871a088cd"},
    };
    const char* const name = "chacha20-poly1305@openssh.com";
    auto enc = keyed(name, "", kvtest::ramp(0x40, 64), true);
    auto dec = keyed(name, "", kvtest::ramp(0x40, 64), false);
    ASSERT_NE(enc, nullptr);
    ASSERT_NE(dec, nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.seq);
        std::string buf = plain;
        auto* p = reinterpret_cast<unsigned char*>(buf.data());
        unsigned char tag[16];
        ASSERT_TRUE(enc->seal(c.seq, p, 116, tag));
        EXPECT_EQ(hex(buf), c.wire);
        EXPECT_EQ(hex(tag, 16), c.tag);

        const std::string wire = unhex(c.wire) + unhex(c.tag);
        const auto* w = reinterpret_cast<const unsigned char*>(wire.data());
        uint32_t length = 0;
        ASSERT_TRUE(dec->packet_length(c.seq, w, length));
        EXPECT_EQ(length, 0x70u);
        std::string out(116, '\0');
        auto* o = reinterpret_cast<unsigned char*>(out.data());
        bool authentic = false;
        ASSERT_TRUE(dec->open(c.seq, w, 116, o, authentic));
        EXPECT_TRUE(authentic);
        EXPECT_EQ(hex(out), hex(plain));

        // A changed bit anywhere, or another sequence number, is a forgery,
        // and nothing of the packet is decrypted.
        for (size_t at : {0u, 3u, 4u, 60u, 115u, 116u, 131u}) {
            SCOPED_TRACE(at);
            std::string bad = wire;
            bad[at] = static_cast<char>(bad[at] ^ 0x20);
            std::string none(116, '\0');
            EXPECT_FALSE(dec->open(c.seq, reinterpret_cast<const unsigned char*>(bad.data()), 116,
                                   reinterpret_cast<unsigned char*>(none.data()), authentic));
            EXPECT_FALSE(authentic);
            EXPECT_EQ(none, std::string(116, '\0'));
        }
        EXPECT_FALSE(dec->open(c.seq + 1, w, 116, o, authentic));
        EXPECT_FALSE(authentic);
    }
}

// aes128-gcm@openssh.com and aes256-gcm@openssh.com: packet_length is the
// additional authenticated data, the rest is encrypted, and the IV is the
// derived 12 bytes whose last 8 (the invocation counter, big-endian) count
// up by one per packet, carrying across 32 bits. The expected bytes come
// from OpenSSL's GCM given each packet's IV outright.
TEST(KvSshCipher, GcmPacketsCountTheInvocationCounter)
{
    const std::string fixed = unhex("0a0b0c0d");
    const uint64_t first = 0xfffffffeull;
    for (const char* name : {"aes128-gcm@openssh.com", "aes256-gcm@openssh.com"}) {
        SCOPED_TRACE(name);
        const KV_SshCipherDef* def = KV_SshCipherDef::find(name);
        ASSERT_NE(def, nullptr);
        const std::string key = kvtest::ramp(0x40, static_cast<size_t>(def->key_len()));
        std::string iv = fixed;
        for (int s = 56; s >= 0; s -= 8)
            iv += static_cast<char>(first >> s);
        auto enc = keyed(name, iv + "extra", key, true);
        auto dec = keyed(name, iv + "extra", key, false);
        ASSERT_NE(enc, nullptr);
        ASSERT_NE(dec, nullptr);
        for (uint64_t k = 0; k < 3; ++k) {
            SCOPED_TRACE(k);
            const std::string plain =
                unhex("0000002c") + kvtest::ramp(static_cast<unsigned char>(k), 44);
            // The reference: this packet's IV given whole.
            std::string packet_iv = fixed;
            for (int s = 56; s >= 0; s -= 8)
                packet_iv += static_cast<char>((first + k) >> s);
            std::string ref(plain.size(), '\0');
            unsigned char ref_tag[16];
            {
                EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
                int n = 0;
                const auto* pl = reinterpret_cast<const unsigned char*>(plain.data());
                auto* r = reinterpret_cast<unsigned char*>(ref.data());
                ASSERT_EQ(
                    EVP_EncryptInit_ex(ctx, def->evp()(), nullptr,
                                       reinterpret_cast<const unsigned char*>(key.data()),
                                       reinterpret_cast<const unsigned char*>(packet_iv.data())),
                    1);
                ASSERT_EQ(EVP_EncryptUpdate(ctx, nullptr, &n, pl, 4), 1);
                ASSERT_EQ(EVP_EncryptUpdate(ctx, r + 4, &n, pl + 4, 44), 1);
                ASSERT_EQ(EVP_EncryptFinal_ex(ctx, ref_tag, &n), 1);
                ASSERT_EQ(EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_GET_TAG, 16, ref_tag), 1);
                EVP_CIPHER_CTX_free(ctx);
                std::memcpy(r, pl, 4);
            }
            std::string buf = plain;
            unsigned char tag[16];
            // The sequence number plays no part.
            ASSERT_TRUE(enc->seal(99, reinterpret_cast<unsigned char*>(buf.data()), 48, tag));
            EXPECT_EQ(hex(buf), hex(ref));
            EXPECT_EQ(hex(tag, 16), hex(ref_tag, 16));

            const std::string wire = ref + std::string(reinterpret_cast<char*>(ref_tag), 16);
            uint32_t length = 0;
            ASSERT_TRUE(
                dec->packet_length(0, reinterpret_cast<const unsigned char*>(wire.data()), length));
            EXPECT_EQ(length, 0x2cu);
            std::string out(48, '\0');
            bool authentic = false;
            ASSERT_TRUE(dec->open(0, reinterpret_cast<const unsigned char*>(wire.data()), 48,
                                  reinterpret_cast<unsigned char*>(out.data()), authentic));
            EXPECT_EQ(hex(out), hex(plain));
        }
        // A changed length byte is caught by the tag; what was decrypted
        // before the check is wiped.
        std::string buf = unhex("0000002c") + std::string(44, 'x');
        unsigned char tag[16];
        ASSERT_TRUE(enc->seal(0, reinterpret_cast<unsigned char*>(buf.data()), 48, tag));
        std::string wire = buf + std::string(reinterpret_cast<char*>(tag), 16);
        wire[3] = static_cast<char>(wire[3] ^ 1);
        std::string out(48, '\0');
        bool authentic = true;
        EXPECT_FALSE(dec->open(0, reinterpret_cast<const unsigned char*>(wire.data()), 48,
                               reinterpret_cast<unsigned char*>(out.data()), authentic));
        EXPECT_FALSE(authentic);
        EXPECT_EQ(out, std::string(48, '\0'));
    }
}

} // namespace
