/*
 * Tests the SSH MAC algorithms: the table of definitions and the offer built from it, HMAC results
 * against RFC test vectors, key-length checks, and rekeying. KV_SshMacDef lists the algorithms in
 * a fixed order that both lookup by index and the offer string follow. KV_SshMac::create builds a
 * MAC by exact name. Its key() stream is filled before compute, which hashes the sequence number
 * with the data and appends the tag to an output stream.
 */
#include "ssh/kv_sshmac.h"

#include <gtest/gtest.h>

#include <string>

#include "support/kv_sshtest.h"

namespace {

using kvtest::hex;
using kvtest::unhex;

TEST(KvSshMacDef, TableAndOffer)
{
    // mac_len is the tag length written by compute, and key_len is the key length the algorithm
    // needs. The -96 rows keep the full hash's key but cut the tag to 12 bytes.
    struct Row
    {
        const char* name;
        uint32_t mac_len;
        uint32_t key_len;
        bool etm;
    };
    const Row rows[] = {{"hmac-sha2-256-etm@openssh.com", 32, 32, true},
                        {"hmac-sha2-512-etm@openssh.com", 64, 64, true},
                        {"hmac-sha2-256", 32, 32, false},
                        {"hmac-sha2-512", 64, 64, false},
                        {"hmac-md5", 16, 16, false},
                        {"hmac-sha1", 20, 20, false},
                        {"hmac-ripemd160", 20, 20, false},
                        {"hmac-sha1-96", 12, 20, false},
                        {"hmac-md5-96", 12, 16, false},
                        {"none", 0, 0, false}};
    const uint32_t n = sizeof rows / sizeof rows[0];
    ASSERT_EQ(KV_SshMacDef::nmacs(), n);
    // Rows must be in table order: mac(i) and find(name) must return the same definition, and only
    // the last one, "none", reports null().
    for (uint32_t i = 0; i < n; ++i) {
        SCOPED_TRACE(rows[i].name);
        const KV_SshMacDef* def = KV_SshMacDef::mac(i);
        ASSERT_NE(def, nullptr);
        EXPECT_EQ(std::string(def->name()), rows[i].name);
        EXPECT_EQ(def->null(), i == n - 1);
        EXPECT_EQ(def->etm(), rows[i].etm);
        EXPECT_EQ(KV_SshMacDef::find(rows[i].name), def);
        auto mac = KV_SshMac::create(rows[i].name);
        ASSERT_NE(mac, nullptr);
        EXPECT_EQ(mac->mac_len(), rows[i].mac_len);
        EXPECT_EQ(mac->key_len(), rows[i].key_len);
    }
    // Indexing one past the end gives null. create matches names exactly, so an upper-case name or
    // an -etm name without its @openssh.com suffix is refused.
    EXPECT_EQ(KV_SshMacDef::mac(n), nullptr);
    EXPECT_EQ(KV_SshMac::create("HMAC-SHA1"), nullptr);
    EXPECT_EQ(KV_SshMac::create("hmac-sha2-256-etm"), nullptr);
    const std::string offer = "hmac-sha2-256-etm@openssh.com,hmac-sha2-512-etm@openssh.com,"
                              "hmac-sha2-256,hmac-sha2-512,hmac-md5,hmac-sha1,hmac-ripemd160,"
                              "hmac-sha1-96,hmac-md5-96";
    // The offer follows table order, and "none" is appended only when list is passed true.
    EXPECT_EQ(std::string(KV_SshMacDef::list(false).data()), offer);
    EXPECT_EQ(std::string(KV_SshMacDef::list(true).data()), offer + ",none");
}

// RFC 2202 (MD5, SHA-1) and RFC 2286 (RIPEMD-160) cases whose key is as long
// as the digest, the key length SSH derives. The MAC's input is the sequence
// number and then the data, so the message's first four bytes are the
// sequence number. Case 5 is the truncation case of the "-96" rows.
TEST(KvSshMac, RfcVectors)
{
    const std::string dd(50, '\xdd');
    struct Case
    {
        const char* mac;
        std::string key;
        std::string message;
        const char* digest;
        const char* source;
    };
    const Case cases[] = {
        {"hmac-md5", std::string(16, '\x0b'), "Hi There", "9294727a3638bb1c13f48ef8158bfc9d",
         "RFC 2202 md5 1"},
        {"hmac-md5", std::string(16, '\xaa'), dd, "56be34521d144c88dbb8c733f0e8b3f6",
         "RFC 2202 md5 3"},
        {"hmac-md5", std::string(16, '\x0c'), "Test With Truncation",
         "56461ef2342edc00f9bab995690efd4c", "RFC 2202 md5 5"},
        {"hmac-md5-96", std::string(16, '\x0c'), "Test With Truncation", "56461ef2342edc00f9bab995",
         "RFC 2202 md5 5, 96 bits"},
        {"hmac-sha1", std::string(20, '\x0b'), "Hi There",
         "b617318655057264e28bc0b6fb378c8ef146be00", "RFC 2202 sha1 1"},
        {"hmac-sha1", std::string(20, '\xaa'), dd, "125d7342b9ac11cd91a39af48aa17b4f63f175d3",
         "RFC 2202 sha1 3"},
        {"hmac-sha1", std::string(20, '\x0c'), "Test With Truncation",
         "4c1a03424b55e07fe7f27be1d58bb9324a9a5a04", "RFC 2202 sha1 5"},
        {"hmac-sha1-96", std::string(20, '\x0c'), "Test With Truncation",
         "4c1a03424b55e07fe7f27be1", "RFC 2202 sha1 5, 96 bits"},
        {"hmac-ripemd160", std::string(20, '\x0b'), "Hi There",
         "24cb4bd67d20fc1a5d2ed7732dcc39377f0a5668", "RFC 2286 1"},
        {"hmac-ripemd160", std::string(20, '\xaa'), dd, "b0b105360de759960ab4f35298e116e295d8e7c1",
         "RFC 2286 3"},
        {"hmac-ripemd160", std::string(20, '\x0c'), "Test With Truncation",
         "7619693978f91d90539ae786500ff3d8e0518e39", "RFC 2286 5"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source);
        auto mac = KV_SshMac::create(c.mac);
        ASSERT_NE(mac, nullptr);
        ASSERT_TRUE(kvtest::put(mac->key(), c.key));
        // The first four message bytes, read big-endian, become the sequence number, and the rest
        // becomes the data. For "Hi There", "Hi T" is the number and "here" is the data, so seq
        // followed by data reproduces the RFC message byte for byte.
        const auto* m = reinterpret_cast<const unsigned char*>(c.message.data());
        const uint32_t seq = kv_get_be<uint32_t>(m);
        KV_Stream data;
        ASSERT_TRUE(kvtest::put(data, c.message.substr(4)));
        // Twice: the second restarts the keyed context.
        for (int round = 0; round < 2; ++round) {
            KV_Stream out;
            // The output already holds "x" (0x78), so the expected hex starting with 78 shows that
            // compute appends the tag instead of replacing what is there.
            ASSERT_TRUE(kvtest::put(out, "x"));
            ASSERT_TRUE(mac->compute(out, seq, data));
            EXPECT_EQ(hex(out), "78" + std::string(c.digest));
        }
    }
}

TEST(KvSshMac, KeyTooShortOrEmptyRefused)
{
    auto mac = KV_SshMac::create("hmac-sha1-96");
    ASSERT_NE(mac, nullptr);
    KV_Stream data, out;
    ASSERT_TRUE(kvtest::put(data, "payload"));
    // Both refusals leave out empty, so a failed compute writes nothing.
    EXPECT_FALSE(mac->compute(out, 0, data)); // empty key
    ASSERT_TRUE(kvtest::put(mac->key(), std::string(19, 'k')));
    EXPECT_FALSE(mac->compute(out, 0, data)); // 19 of 20 bytes
    EXPECT_TRUE(out.empty());
    // put appends, so this one byte brings the key to the 20 bytes hmac-sha1-96 needs, and the tag
    // is cut to 12.
    ASSERT_TRUE(kvtest::put(mac->key(), "k"));
    EXPECT_TRUE(mac->compute(out, 0, data));
    EXPECT_EQ(out.length(), 12u);

    // "none" has no key and nothing to compute.
    auto none = KV_SshMac::create("none");
    ASSERT_TRUE(kvtest::put(none->key(), "k"));
    // Even with a key present, "none" produces no tag and compute reports failure.
    EXPECT_FALSE(none->compute(out, 0, data));
}

// A new key given after the first MAC takes effect at the next one.
TEST(KvSshMac, NewKeyTakesEffect)
{
    auto a = KV_SshMac::create("hmac-md5");
    auto b = KV_SshMac::create("hmac-md5");
    ASSERT_TRUE(kvtest::put(a->key(), std::string(16, '\x0b')));
    ASSERT_TRUE(kvtest::put(b->key(), std::string(16, '\xaa')));
    KV_Stream data, first, again, other;
    ASSERT_TRUE(kvtest::put(data, "data"));
    ASSERT_TRUE(a->compute(first, 7, data));
    ASSERT_TRUE(b->compute(other, 7, data));
    // The key stream is cleared before the new key goes in, since put appends. Without clear, the
    // key would hold 32 bytes and would not match b's.
    a->key().clear();
    ASSERT_TRUE(kvtest::put(a->key(), std::string(16, '\xaa')));
    ASSERT_TRUE(a->compute(again, 7, data));
    EXPECT_NE(hex(first), hex(again));
    // After rekeying, a's tag differs from its first tag and matches b's, which uses the same key,
    // sequence number and data.
    EXPECT_EQ(hex(other), hex(again));
}

} // namespace
