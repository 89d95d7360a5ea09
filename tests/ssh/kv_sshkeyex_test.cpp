/*
 * Tests the key-exchange negotiation and the KEXINIT message used during the SSH handshake.
 * ssh_negotiate picks one name from two comma-separated name-lists, and the tests check which name
 * it picks. KV_SshKeyEx is written to a KV_Stream as message number, cookie, name-lists, a flag
 * byte and a reserved word. It is then read back from just after the number, copied, and kept as
 * the sent payload. The last test covers KV_SshDirParams: take moves the cipher, MAC and
 * compression objects from a pending direction to the current one, while each side keeps its own
 * sequence number.
 */
#include "ssh/kv_sshkex.h"
#include "ssh/kv_sshkeyex.h"

#include <gtest/gtest.h>

#include <string>

#include "ssh/kv_sshdirparams.h"
#include "ssh/kv_sshkey.h"
#include "support/kv_sshtest.h"

namespace {

using kvtest::bytes;
using kvtest::hex;
using kvtest::put;

// The cases show how names are matched: case matters, blanks around a name and empty items between
// commas are skipped, and a name never matches its own prefix or suffix ("hmac-sha1" against
// "hmac-sha1-96", "des" against "3des-cbc"). An empty list on either side gives an empty result.
TEST(KvSshNegotiate, OurOrderWinsNamesExact)
{
    struct Case
    {
        const char* ours;
        const char* theirs;
        const char* chosen;
    };
    const Case cases[] = {
        {"aes128-cbc,3des-cbc", "3des-cbc,aes128-cbc", "aes128-cbc"},
        {"3des-cbc,aes128-cbc", "aes128-cbc,3des-cbc", "3des-cbc"},
        {"aes128-cbc", "AES128-CBC", ""},
        {" aes128-cbc , des", ",,des,aes128-cbc ", "aes128-cbc"},
        {"zlib,none", "none", "none"},
        {"hmac-sha1", "hmac-sha1-96", ""},
        {"", "none", ""},
        {"none", "", ""},
        {"des", "3des-cbc,des", "des"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.ours) + " / " + c.theirs);
        KV_SshString ours(c.ours), theirs(c.theirs);
        // The result is compared as a C string, so "no name in common" is an empty string rather
        // than a failure.
        EXPECT_STREQ(ssh_negotiate(ours, theirs).data(), c.chosen);
    }
}

// The default offer against OpenSSH 9's server offer as it is seen on the
// wire: the first name in common in our order.
TEST(KvSshNegotiate, DefaultOfferAgainstOpenSsh)
{
    // In each pair below the peer lists its own preference first, yet the expected name is never
    // simply the peer's first choice. ssh-ed25519 and curve25519-sha256 win only because they come
    // earlier in our list than any other name the server also offers.
    const KV_String ciphers = KV_SshCipherDef::ciphers("none");
    KV_SshString ours_enc(ciphers.data());
    KV_SshString openssh("chacha20-poly1305@openssh.com,aes128-ctr,aes192-ctr,aes256-ctr,"
                         "aes128-gcm@openssh.com,aes256-gcm@openssh.com,aes256-cbc,aes192-cbc,"
                         "aes128-cbc");
    EXPECT_STREQ(ssh_negotiate(ours_enc, openssh).data(), "chacha20-poly1305@openssh.com");
    KV_SshString ours_mac(KV_SshMacDef::list(false).data());
    KV_SshString their_mac("umac-64-etm@openssh.com,hmac-sha2-256,hmac-sha1");
    EXPECT_STREQ(ssh_negotiate(ours_mac, their_mac).data(), "hmac-sha2-256");
    KV_SshString ours_comp(KV_SshComp::list(true).data());
    KV_SshString their_comp("none,zlib@openssh.com");
    EXPECT_STREQ(ssh_negotiate(ours_comp, their_comp).data(), "none");
    KV_SshString ours_key(KV_SshKeyTypeDef::list().data());
    KV_SshString their_key("rsa-sha2-512,rsa-sha2-256,ssh-rsa,ssh-ed25519");
    EXPECT_STREQ(ssh_negotiate(ours_key, their_key).data(), "ssh-ed25519");
    // sshd 9.2's default key-exchange offer, as Debian ships it.
    KV_SshString ours_kex(KV_SshKexDef::list().data());
    KV_SshString their_kex(
        "sntrup761x25519-sha512@openssh.com,curve25519-sha256,curve25519-sha256@libssh.org,"
        "ecdh-sha2-nistp256,ecdh-sha2-nistp384,ecdh-sha2-nistp521,"
        "diffie-hellman-group-exchange-sha256,diffie-hellman-group16-sha512,"
        "diffie-hellman-group18-sha512,diffie-hellman-group14-sha256,kex-strict-s-v00@openssh.com");
    EXPECT_STREQ(ssh_negotiate(ours_kex, their_kex).data(), "curve25519-sha256");
}

// The name-lists of a client offer, in message order.
const char* const lists[] = {"diffie-hellman-group1-sha1",
                             "ssh-rsa,ssh-dss",
                             "aes128-cbc",
                             "3des-cbc",
                             "hmac-sha1",
                             "hmac-md5",
                             "zlib,none",
                             "none,zlib",
                             "",
                             ""};

// Fills list i from lists[i], so KV_SSH_KEX_LISTS must not exceed the ten entries of lists. The
// cookie is whatever the constructor made.
KV_SshKeyEx filled()
{
    KV_SshKeyEx k;
    for (uint32_t i = 0; i < KV_SSH_KEX_LISTS; ++i)
        k.list(i) = KV_SshString(lists[i]);
    return k;
}

TEST(KvSshKeyEx, WireFormRoundTrip)
{
    KV_SshKeyEx k = filled();
    KV_Stream wire;
    ASSERT_TRUE(k.write(wire));
    // Expected bytes are 0x14 (20, SSH_MSG_KEXINIT), the 16-byte cookie, then each list as a
    // big-endian u32 length and its bytes. For example, "3des-cbc" becomes 00000008 followed by
    // its eight bytes, and an empty list becomes just 00000000. The message ends with a zero flag
    // byte and a zero reserved word.
    std::string expect = "14" + hex(k.cookie(), 16);
    for (const char* l : lists) {
        unsigned char len[4];
        kv_put_be(len, static_cast<uint32_t>(std::string(l).size()));
        expect += hex(len, 4) + hex(std::string(l));
    }
    expect += "00"
              "00000000";
    EXPECT_EQ(hex(wire), expect);

    // The reader starts after the number, which the session took off.
    EXPECT_EQ(wire.get(), 20);
    KV_SshKeyEx back;
    ASSERT_TRUE(back.read(wire));
    EXPECT_TRUE(wire.empty());
    EXPECT_EQ(hex(back.cookie(), 16), hex(k.cookie(), 16));
    for (uint32_t i = 0; i < KV_SSH_KEX_LISTS; ++i)
        EXPECT_EQ(bytes(back.list(i)), lists[i]);
    // read does not see the number, yet the message still reports type 20.
    EXPECT_EQ(back.type(), 20);

    KV_SshKeyEx copy(k);
    EXPECT_EQ(hex(copy.cookie(), 16), hex(k.cookie(), 16));
    // Copying keeps the cookie and lists; lists[3] is the only "3des-cbc", so KV_SSH_KEX_ENC_SC
    // picks the fourth list.
    EXPECT_EQ(bytes(copy.list(KV_SSH_KEX_ENC_SC)), "3des-cbc");
}

TEST(KvSshKeyEx, CookiesAreRandom)
{
    KV_SshKeyEx a, b;
    // Two cookies of 16 random bytes match only with negligible chance, so this does not flake.
    EXPECT_NE(hex(a.cookie(), 16), hex(b.cookie(), 16));
}

// Every cut of a valid KEXINIT fails to read; so does a list whose length
// runs past the payload.
TEST(KvSshKeyEx, TruncatedOrOverlongRefused)
{
    KV_Stream wire;
    ASSERT_TRUE(filled().write(wire));
    // The message number is dropped, as read expects. Every proper prefix, down to zero bytes,
    // must fail, including cuts inside the cookie, inside a list, or just before the final
    // reserved word.
    const std::string full = bytes(wire).substr(1);
    for (size_t cut = 0; cut < full.size(); ++cut) {
        KV_Stream part;
        ASSERT_TRUE(put(part, full.substr(0, cut)));
        KV_SshKeyEx k;
        EXPECT_FALSE(k.read(part)) << cut;
    }
    std::string forged = full;
    forged[16] = '\x7f'; // first list's length 0x7f00001a
    KV_Stream part;
    ASSERT_TRUE(put(part, forged));
    KV_SshKeyEx k;
    EXPECT_FALSE(k.read(part));
}

TEST(KvSshKeyEx, SentPayloadIsKept)
{
    KV_SshDirParams tx, rx;
    KV_SshKeyEx k = filled();
    KV_Stream out;
    KV_String err;
    // The last argument is where send keeps the bytes it sent. The check shows that these are
    // exactly what write produces, message number included.
    ASSERT_TRUE(k.send(out, tx, err, &k.payload()));
    KV_Stream expect;
    ASSERT_TRUE(k.write(expect));
    EXPECT_EQ(hex(k.payload()), hex(expect));
}

TEST(KvSshDirParams, TakeMovesObjectsSequenceStays)
{
    KV_SshDirParams cur, pending;
    ASSERT_TRUE(kvtest::ssh_dir_pair(pending, cur, "aes128-cbc", "hmac-sha1", "zlib"));
    for (int i = 0; i < 3; ++i)
        cur.next_seq();
    pending.next_seq();
    KV_SshCipher* c = pending.cipher();
    KV_SshMac* m = pending.mac();
    KV_SshComp* z = pending.comp();
    // Before take, cur has sequence 3 and pending has 1. take hands over the three object pointers
    // and leaves pending's as null, but neither sequence number changes.
    cur.take(pending);
    EXPECT_EQ(cur.cipher(), c);
    EXPECT_EQ(cur.mac(), m);
    EXPECT_EQ(cur.comp(), z);
    EXPECT_EQ(pending.cipher(), nullptr);
    EXPECT_EQ(pending.mac(), nullptr);
    EXPECT_EQ(pending.comp(), nullptr);
    EXPECT_EQ(cur.seq(), 3u);
    EXPECT_EQ(pending.seq(), 1u);

    // Copying keeps the sequence number but not the objects, so the copy holds null pointers.
    KV_SshDirParams copy(cur);
    EXPECT_EQ(copy.cipher(), nullptr);
    EXPECT_EQ(copy.mac(), nullptr);
    EXPECT_EQ(copy.comp(), nullptr);
    EXPECT_EQ(copy.seq(), 3u);

    cur.set_cipher(nullptr);
    EXPECT_EQ(cur.cipher(), nullptr);
}

} // namespace
