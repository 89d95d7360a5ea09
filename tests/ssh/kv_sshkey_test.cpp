/*
 * Tests the SSH key layer against fixed wire bytes and against keys made by outside tools: mpint
 * writing and reading, the key-type table, blob parsing and rewriting, equality and copying, MD5
 * and SHA-256 fingerprints, and signature checks. The KvSshKeyGen fixture runs ssh-keygen once per
 * suite to make an RSA and a DSA key in a temporary directory. Its static helpers turn a .pub file
 * into a blob, read ssh-keygen's own fingerprint, and sign with the private key through OpenSSL.
 * The KvSshKeyKinds tests make Ed25519, P-256 and RSA keys with OpenSSL, build the SSH key with
 * ssh_key_of and the SSH signature with ssh_sign, then check verify against each algorithm name.
 */
#include "ssh/kv_sshkey.h"

#include <gtest/gtest.h>

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/dsa.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "ssh/kv_sshmsg.h"
#include "support/kv_sshtest.h"
#include "support/kv_testdir.h"

namespace {

using kvtest::Bn;
using kvtest::bytes;
using kvtest::hex;
using kvtest::put;
using kvtest::unhex;

// Parses hex, with a leading '-' for negatives, into an owned BIGNUM; if BN_hex2bn fails, b stays
// null and the returned Bn is empty, which the caller checks.
Bn bn_hex(const char* text)
{
    BIGNUM* b = nullptr;
    BN_hex2bn(&b, text);
    return Bn(b);
}

// Returns the hex of the whole mpint as written, length field included, so cases compare against
// the full wire text.
std::string mpint(const BIGNUM* b)
{
    KV_Stream out;
    EXPECT_TRUE(ssh_write_mpint(out, b));
    return hex(out);
}

// RFC 4251 section 5's table, and the edges around a set top bit.
TEST(KvSshMpint, WriteShortestForm)
{
    struct Case
    {
        const char* value;
        const char* wire;
    };
    // The top-bit rule shows in the wire: 0x80 and 0xff get a 00 byte so they stay positive, and
    // 0x7f fits in one byte. Negatives use two's complement, so -0x80 is the single byte 80 while
    // -0x81 needs ff7f. Zero is a length of 0 with no bytes.
    const Case cases[] = {
        {"0", "00000000"},
        {"9a378f9b2e332a7", "0000000809a378f9b2e332a7"},
        {"80", "000000020080"},
        {"-1234", "00000002edcc"},
        {"-deadbeef", "00000005ff21524111"},
        {"7f", "000000017f"},
        {"ff", "0000000200ff"},
        {"-1", "00000001ff"},
        {"-80", "0000000180"},
        {"-81", "00000002ff7f"},
        {"-100", "00000002ff00"},
        {"1", "0000000101"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        Bn b = bn_hex(c.value);
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(mpint(b.get()), c.wire);
    }
    KV_Stream out;
    // A null number is refused rather than written.
    EXPECT_FALSE(ssh_write_mpint(out, nullptr));
}

// Reading takes the bytes as an unsigned magnitude; leading zeros go.
TEST(KvSshMpint, ReadMagnitude)
{
    struct Case
    {
        const char* wire;
        const char* value;
    };
    // Unlike the writer, the reader applies no sign: ff reads as 255, not -1, and the padded
    // 00000001 reads as one. BN_bn2hex prints whole bytes, hence 01 and 80.
    const Case cases[] = {
        {"00000000", "0"},
        {"000000020080", "80"},
        {"0000000400000001", "01"},
        {"00000001ff", "FF"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.wire);
        KV_Stream in;
        ASSERT_TRUE(put(in, unhex(c.wire)));
        Bn b(BN_new());
        ASSERT_TRUE(ssh_read_mpint(in, b.get()));
        char* text = BN_bn2hex(b.get());
        EXPECT_STREQ(text, c.value);
        OPENSSL_free(text);
        // Each read must consume exactly its length field and its bytes.
        EXPECT_TRUE(in.empty());
    }
}

TEST(KvSshMpint, OverlongOrShortRefused)
{
    Bn b(BN_new());
    KV_Stream at_limit;
    // 0x2000 is 8192, the largest accepted body; the 0x11 lead byte keeps all 8192 bytes
    // significant.
    ASSERT_TRUE(put(at_limit, unhex("00002000") + std::string(8192, '\x11')));
    EXPECT_TRUE(ssh_read_mpint(at_limit, b.get()));
    EXPECT_EQ(BN_num_bytes(b.get()), 8192);
    KV_Stream over;
    // One byte over the limit fails even though all 8193 bytes are present.
    ASSERT_TRUE(put(over, unhex("00002001") + std::string(8193, '\x11')));
    EXPECT_FALSE(ssh_read_mpint(over, b.get()));
    KV_Stream cut;
    // The length claims 4 bytes but only one follows.
    ASSERT_TRUE(put(cut, unhex("0000000401")));
    EXPECT_FALSE(ssh_read_mpint(cut, b.get()));
    KV_Stream fine;
    ASSERT_TRUE(put(fine, unhex("0000000101")));
    // A well-formed mpint with no target number is refused.
    EXPECT_FALSE(ssh_read_mpint(fine, nullptr));
}

TEST(KvSshKeyTypeDef, TableAndLookup)
{
    // The current algorithms first, the old ones after them.
    EXPECT_STREQ(KV_SshKeyTypeDef::list().data(),
                 "ssh-ed25519,ecdsa-sha2-nistp256,rsa-sha2-512,rsa-sha2-256,ssh-rsa,ssh-dss");
    struct Case
    {
        const char* name;
        KV_SSH_KEY_TYPE type;
    };
    // Lookup is case-sensitive. It takes the short names rsa and dsa and the protocol 1 name rsa1,
    // and maps both SHA-2 RSA signature names to the plain RSA key type; a curve outside the table
    // gives KV_SSH_KEY_NONE.
    const Case cases[] = {{"ssh-rsa", KV_SSH_KEY_RSA},
                          {"ssh-dss", KV_SSH_KEY_DSA},
                          {"rsa", KV_SSH_KEY_RSA},
                          {"dsa", KV_SSH_KEY_DSA},
                          {"rsa1", KV_SSH_KEY_RSA1},
                          {"SSH-RSA", KV_SSH_KEY_NONE},
                          {"ssh-ed25519", KV_SSH_KEY_ED25519},
                          {"ecdsa-sha2-nistp256", KV_SSH_KEY_ECDSA_P256},
                          {"rsa-sha2-256", KV_SSH_KEY_RSA},
                          {"rsa-sha2-512", KV_SSH_KEY_RSA},
                          {"ecdsa-sha2-nistp384", KV_SSH_KEY_NONE},
                          {"", KV_SSH_KEY_NONE}};
    for (const Case& c : cases)
        EXPECT_EQ(KV_SshKeyTypeDef::type_of(c.name), c.type) << c.name;
    EXPECT_EQ(KV_SshKeyTypeDef::ntypes(), 9u);
    // A key's blob name is never a signature algorithm's.
    EXPECT_STREQ(KV_SshKeyTypeDef::name_of(KV_SSH_KEY_RSA), "ssh-rsa");
    EXPECT_STREQ(KV_SshKeyTypeDef::name_of(KV_SSH_KEY_ED25519), "ssh-ed25519");
}

// A DSA blob of small numbers, written with leading zeros that the reader
// drops and the writer does not put back.
const char* small_dsa = "00000007"
                        "7373682d647373" // "ssh-dss"
                        "00000003"
                        "000017" // p = 0x17, padded
                        "00000001"
                        "0b" // q
                        "00000002"
                        "0080" // g = 0x80
                        "00000004"
                        "00000005"; // y = 5, padded

TEST(KvSshKey, BlobReadWrite)
{
    KV_Stream in;
    ASSERT_TRUE(put(in, unhex(small_dsa)));
    KV_SshKey key;
    ASSERT_TRUE(key.read(in));
    EXPECT_TRUE(in.empty());
    EXPECT_EQ(key.type(), KV_SSH_KEY_DSA);
    EXPECT_STREQ(key.str_type(), "ssh-dss");
    // num indexes the numbers in blob order, so for DSA 0 is p and 3 is y; index 4 is past the
    // four DSA numbers and gives null.
    EXPECT_TRUE(BN_is_word(key.num(0), 0x17));
    EXPECT_TRUE(BN_is_word(key.num(3), 5));
    EXPECT_EQ(key.num(4), nullptr);
    KV_Stream out;
    ASSERT_TRUE(key.write(out));
    // The writer emits each number in shortest form: p and y lose their padding, while g keeps its
    // 00 because its top bit is set.
    EXPECT_EQ(hex(out), "00000007"
                        "7373682d647373"
                        "00000001"
                        "17"
                        "00000001"
                        "0b"
                        "00000002"
                        "0080"
                        "00000001"
                        "05");

    // The type names that older peers use read as the same types.
    KV_Stream old;
    // substr(22) skips 22 hex digits, the 4-byte length and the 7-byte name, and the rest of the
    // blob follows the three-letter old name.
    ASSERT_TRUE(put(old, unhex("00000003"
                               "647361" +
                               std::string(small_dsa).substr(22))));
    KV_SshKey dsa;
    ASSERT_TRUE(dsa.read(old));
    EXPECT_TRUE(dsa == key);
}

TEST(KvSshKey, BadBlobsRefused)
{
    // ssh-rsa blobs hold e before n, so these two blobs differ only in the order of the numbers.
    const std::string rsa_e_n = "00000007"
                                "7373682d727361"
                                "00000001"
                                "03"
                                "00000002"
                                "00c1";
    const std::string rsa_n_e = "00000007"
                                "7373682d727361"
                                "00000002"
                                "00c1"
                                "00000001"
                                "03";
    KV_SshKey a, b;
    KV_Stream in;
    ASSERT_TRUE(put(in, unhex(rsa_e_n)));
    ASSERT_TRUE(a.read(in));
    // in is empty after the first read, so it is reused for the second blob.
    ASSERT_TRUE(put(in, unhex(rsa_n_e)));
    ASSERT_TRUE(b.read(in)); // reads, but is another key
    EXPECT_FALSE(a == b);
    // The first number read is e, here 3.
    EXPECT_TRUE(BN_is_word(a.num(0), 3));

    // Refused in turn: the protocol 1 name on the wire, an Ed25519 key of one byte, a blob cut
    // inside n, a length field far past the data, an n of 0x2001 bytes over the 8192-byte limit,
    // and two bytes, too few for any length field.
    const std::string bad[] = {
        "00000004"
        "72736131"
        "00000001"
        "03"
        "00000001"
        "05", // "rsa1"
        "0000000b"
        "7373682d65643235353139"
        "00000001"
        "01",                                  // "ssh-ed25519"
        rsa_e_n.substr(0, rsa_e_n.size() - 2), // cut short
        "00000007"
        "7373682d727361"
        "00000001"
        "03"
        "ffffffff"
        "00",
        "00000007"
        "7373682d727361"
        "00002001" +
            hex(std::string(8193, '\x11')) +
            "00000001"
            "03",
        "0000",
    };
    for (const std::string& b : bad) {
        SCOPED_TRACE(b.substr(0, 30));
        KV_Stream st;
        ASSERT_TRUE(put(st, unhex(b)));
        KV_SshKey k;
        EXPECT_FALSE(k.read(st));
    }
}

TEST(KvSshKey, EqualityAndCopy)
{
    KV_SshKey empty1, empty2;
    // An empty key equals nothing, not even itself, so equality needs a loaded key on both sides.
    EXPECT_FALSE(empty1 == empty2);
    EXPECT_FALSE(empty1 == empty1);
    EXPECT_STREQ(empty1.str_type(), "ssh-unknown");
    KV_Stream out;
    // With no type there is nothing to write or to fingerprint.
    EXPECT_FALSE(empty1.write(out));
    KV_String fp;
    EXPECT_FALSE(empty1.fingerprint(fp));

    KV_Stream in;
    ASSERT_TRUE(put(in, unhex(small_dsa)));
    KV_SshKey key;
    ASSERT_TRUE(key.read(in));
    KV_SshKey copy(key);
    EXPECT_TRUE(copy == key);
    KV_SshKey other;
    // Assignment returns whether the copy took place.
    EXPECT_TRUE(other = key);
    EXPECT_TRUE(other == key);
    // Assigning from an empty key fails and leaves the earlier key in place.
    EXPECT_FALSE(other = empty1); // the key is kept
    EXPECT_TRUE(other == key);
    // Neither key is ordered before the other, so a copy also counts as equal under <.
    EXPECT_FALSE(key < copy);
    EXPECT_FALSE(copy < key);

    // Protocol 1 keys can be made but not copied or written.
    KV_SshKey rsa1;
    ASSERT_TRUE(rsa1.init_key(KV_SSH_KEY_RSA1));
    EXPECT_STREQ(rsa1.str_type(), "rsa1");
    EXPECT_FALSE(other = rsa1);
    EXPECT_FALSE(rsa1.write(out));
    EXPECT_FALSE(rsa1 == empty1);
    // A failed init_key with type 0 leaves the key at type 0, not at rsa1.
    EXPECT_FALSE(rsa1.init_key(0));
    EXPECT_EQ(rsa1.type(), 0);
}

// What a command prints on its standard output.
std::string run_text(const std::string& cmd)
{
    // Collects all output lines. If popen fails the result is empty, which callers treat as a
    // missing tool or as no match.
    std::string text;
    if (FILE* p = popen(cmd.c_str(), "r")) {
        char buf[512];
        while (std::fgets(buf, sizeof buf, p))
            text += buf;
        pclose(p);
    }
    return text;
}

// The bytes of base64 text; empty when it is not base64.
std::string b64_decode(const std::string& b64)
{
    // Base64 never decodes to more bytes than it has characters, so this buffer is large enough.
    std::string out(b64.size(), '\0');
    const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                  reinterpret_cast<const unsigned char*>(b64.data()),
                                  static_cast<int>(b64.size()));
    // EVP_DecodeBlock returns -1 for characters outside base64.
    if (n < 0)
        return std::string();
    // EVP_DecodeBlock counts the '=' padding as zero bytes.
    size_t pad = 0;
    // The loop stops at the string's start, so input that is all '=' cannot index before it.
    while (pad < b64.size() && b64[b64.size() - 1 - pad] == '=')
        ++pad;
    // For example, "QQ==" decodes with n of 3 and pad of 2, leaving one byte.
    out.resize(static_cast<size_t>(n) - pad);
    return out;
}

// Keys made by ssh-keygen: the blob of the .pub file, the fingerprint that
// ssh-keygen prints, and signatures made with the private key.
class KvSshKeyGen : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        dir = new kvtest::TempDir("kv_sshkey");
        // command -v exits 0 only when ssh-keygen is on the PATH.
        have = std::system("command -v ssh-keygen >/dev/null 2>&1") == 0;
        if (!have)
            return;
        for (const char* t : {"rsa", "dsa"}) {
            // -m PEM writes the private key in the PEM form that PEM_read_bio_PrivateKey reads in
            // sign, and -N '' leaves it without a passphrase.
            const std::string cmd = std::string("ssh-keygen -q -t ") + t +
                                    " -m PEM -N '' -C kv -f " + (*dir / t) + " >/dev/null 2>&1";
            // The index is 1 for rsa and 0 for dsa; made records whether ssh-keygen succeeded for
            // each key.
            made[std::string(t) == "rsa"] = std::system(cmd.c_str()) == 0;
        }
    }
    static void TearDownTestSuite()
    {
        delete dir;
        dir = nullptr;
    }
    void SetUp() override
    {
        // A missing tool skips every test of the suite, while a tool that could not make the keys
        // fails them.
        if (!have)
            GTEST_SKIP() << "ssh-keygen is missing (package openssh-client)";
        ASSERT_TRUE(made[0] && made[1]) << "ssh-keygen could not make the test keys";
    }

    // The key blob of the .pub file.
    static std::string blob(const char* t)
    {
        const std::string pub = kvtest::read_file(*dir / t + ".pub");
        const size_t a = pub.find(' ');
        const size_t b = pub.find(' ', a + 1);
        // The blob is the middle field of the "type base64 comment" line, between the first two
        // spaces.
        return b64_decode(pub.substr(a + 1, b - a - 1));
    }

    // What `ssh-keygen -l -E md5` prints as the fingerprint.
    static std::string keygen_md5(const char* t)
    {
        const std::string cmd = "ssh-keygen -l -E md5 -f " + (*dir / t) + ".pub";
        const std::string text = run_text(cmd);
        const size_t at = text.find("MD5:");
        // An MD5 fingerprint is 16 bytes in hex with colons between them: 32 digits and 15 colons,
        // 47 characters after the MD5: prefix.
        return at == std::string::npos ? std::string() : text.substr(at + 4, 47);
    }

    // The SSH signature (string format, string blob) of data made with the
    // private key through OpenSSL.
    static std::string sign(const char* t, const std::string& data)
    {
        BIO* bio = BIO_new_file((*dir / t).c_str(), "r");
        // A null bio or a failed parse leaves key null, and the signing chain below then yields an
        // empty signature.
        EVP_PKEY* key = bio ? PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr) : nullptr;
        BIO_free(bio);
        EVP_MD_CTX* md = EVP_MD_CTX_new();
        size_t n = 0;
        std::string sig;
        // The first EVP_DigestSign, with a null buffer, gives the largest size. The second writes
        // the signature and sets n to its real length, which for DER-encoded DSA can be shorter,
        // hence the second resize.
        if (key && md && EVP_DigestSignInit(md, nullptr, EVP_sha1(), nullptr, key) == 1 &&
            EVP_DigestSign(md, nullptr, &n, reinterpret_cast<const unsigned char*>(data.data()),
                           data.size()) == 1) {
            sig.resize(n);
            if (EVP_DigestSign(md, reinterpret_cast<unsigned char*>(sig.data()), &n,
                               reinterpret_cast<const unsigned char*>(data.data()),
                               data.size()) != 1)
                sig.clear();
            sig.resize(n);
        }
        EVP_MD_CTX_free(md);
        EVP_PKEY_free(key);
        if (std::string(t) == "dsa" && !sig.empty()) {
            // DER to r || s, 20 bytes each.
            const auto* p = reinterpret_cast<const unsigned char*>(sig.data());
            // ssh-dss signatures hold r and s as fixed 20-byte numbers, so each is taken from the
            // DER sequence and left-padded with zeros.
            DSA_SIG* ds = d2i_DSA_SIG(nullptr, &p, static_cast<long>(sig.size()));
            const BIGNUM *r = nullptr, *s = nullptr;
            DSA_SIG_get0(ds, &r, &s);
            unsigned char rs[40];
            BN_bn2binpad(r, rs, 20);
            BN_bn2binpad(s, rs + 20, 20);
            DSA_SIG_free(ds);
            sig.assign(reinterpret_cast<char*>(rs), 40);
        }
        // The result is the format name as an SSH string followed by the raw signature as an SSH
        // string.
        return ssh_str(std::string("ssh-") + (std::string(t) == "dsa" ? "dss" : "rsa")) +
               ssh_str(sig);
    }

    static std::string ssh_str(const std::string& s)
    {
        KV_SshString str;
        KV_Stream out;
        // Putting s into a KV_SshString and writing it gives the length-prefixed SSH string form
        // of s.
        put(str, s);
        str.write(out);
        return bytes(out);
    }

    static KV_SshKey parse(const char* t)
    {
        KV_Stream in;
        put(in, blob(t));
        KV_SshKey key;
        // EXPECT rather than ASSERT, because gtest's fatal asserts need a void function; a failed
        // parse still returns the default key.
        EXPECT_TRUE(key.read(in)) << t;
        EXPECT_TRUE(in.empty()) << t;
        return key;
    }

    // Shared by all tests of the suite: created in SetUpTestSuite and deleted in
    // TearDownTestSuite.
    static kvtest::TempDir* dir;
    static bool have;
    // Index 0 is the DSA key and index 1 the RSA key.
    static bool made[2];
};

kvtest::TempDir* KvSshKeyGen::dir = nullptr;
bool KvSshKeyGen::have = false;
bool KvSshKeyGen::made[2] = {false, false};

TEST_F(KvSshKeyGen, BlobsRoundTripAndFingerprintsMatch)
{
    for (const char* t : {"rsa", "dsa"}) {
        SCOPED_TRACE(t);
        const KV_SshKey key = parse(t);
        EXPECT_EQ(key.type(), std::string(t) == "rsa" ? KV_SSH_KEY_RSA : KV_SSH_KEY_DSA);
        KV_Stream out;
        ASSERT_TRUE(key.write(out));
        // Blobs from ssh-keygen are in shortest form, so writing them back must give the same
        // bytes.
        EXPECT_EQ(hex(out), hex(blob(t)));
        KV_String fp("prefix ");
        ASSERT_TRUE(key.fingerprint(fp));
        // "prefix " is 7 characters: fingerprint appends the 47-character MD5 text after existing
        // content instead of replacing it.
        EXPECT_EQ(fp.length(), 7u + 47u);
        EXPECT_EQ(std::string(fp.data()), "prefix " + keygen_md5(t));
    }
    // Keys parsed apart compare by content, not by object.
    EXPECT_FALSE(parse("rsa") == parse("dsa"));
    EXPECT_TRUE(parse("rsa") == parse("rsa"));
}

TEST_F(KvSshKeyGen, SignaturesVerify)
{
    // 20 bytes, the size of a SHA-1 digest, which both ssh-rsa and ssh-dss sign with here.
    const std::string h = unhex("0102030405060708090a0b0c0d0e0f1011121314"); // an exchange hash
    for (const char* t : {"rsa", "dsa"}) {
        SCOPED_TRACE(t);
        const KV_SshKey key = parse(t);
        const auto* d = reinterpret_cast<const unsigned char*>(h.data());
        const std::string good = sign(t, h);
        // Up to 20 bytes would be little more than the two string headers, so a shorter result
        // means signing failed.
        ASSERT_GT(good.size(), 20u);
        KV_Stream sig;
        ASSERT_TRUE(put(sig, good));
        EXPECT_TRUE(key.verify(d, 20, sig));
        EXPECT_FALSE(key.verify(d, 19, sig)); // other data

        // A flipped signature byte, another format name, bytes after the
        // signature, a cut blob: all refused.
        std::string flipped = good;
        // The third-last byte lies inside the raw signature, past the format name.
        flipped[flipped.size() - 3] ^= 0x40;
        std::string other_name = good;
        // Byte 10 is the last letter of the seven-letter format name after its 4-byte length, so
        // this makes the name differ from the one the key expects.
        other_name[10] = other_name[10] == 'r' ? 'd' : 'r';
        // The empty string checks a signature with no fields at all.
        const std::string forms[] = {flipped, other_name, good + "x",
                                     good.substr(0, good.size() - 1), std::string()};
        for (const std::string& f : forms) {
            KV_Stream bad;
            ASSERT_TRUE(put(bad, f));
            EXPECT_FALSE(key.verify(d, 20, bad));
        }
    }
    // The other key's signature does not verify.
    const KV_SshKey rsa = parse("rsa");
    KV_Stream dsa_sig;
    ASSERT_TRUE(put(dsa_sig, sign("dsa", h)));
    EXPECT_FALSE(rsa.verify(reinterpret_cast<const unsigned char*>(h.data()), 20, dsa_sig));
}

// ---- Ed25519, ECDSA P-256 and RSA with SHA-2 signatures

// Keys that ssh-keygen made: our reader takes their blobs, writes them back
// byte for byte, and shows the fingerprints ssh-keygen shows (SHA-256 in
// base64, and MD5).
TEST(KvSshKeyKinds, KeygenBlobsAndFingerprintsMatch)
{
    // run_text gives empty output when command -v finds nothing.
    if (run_text("command -v ssh-keygen").empty())
        GTEST_SKIP() << "ssh-keygen is missing (package openssh-client)";
    kvtest::TempDir dir("kv_sshkey_kinds");
    ASSERT_TRUE(dir.ok());
    struct Row
    {
        const char* kind;
        KV_SSH_KEY_TYPE type;
        const char* name;
    } rows[] = {{"ed25519", KV_SSH_KEY_ED25519, "ssh-ed25519"},
                {"ecdsa", KV_SSH_KEY_ECDSA_P256, "ecdsa-sha2-nistp256"},
                {"rsa", KV_SSH_KEY_RSA, "ssh-rsa"}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.kind);
        const std::string file = dir / r.kind;
        // RSA gets an explicit 1024-bit size; Ed25519 and P-256 keys have fixed sizes, so their
        // commands pass none.
        ASSERT_EQ(std::system(("ssh-keygen -q -t " + std::string(r.kind) +
                               (std::string(r.kind) == "rsa" ? " -b 1024" : "") + " -N '' -f " +
                               file + " >/dev/null 2>&1")
                                  .c_str()),
                  0);
        const std::string pub = kvtest::read_file(file + ".pub");
        const size_t a = pub.find(' ');
        const size_t b = pub.find(' ', a + 1);
        // The .pub file names the key type, so an RSA key reads as ssh-rsa even when it signs with
        // SHA-2.
        EXPECT_EQ(pub.substr(0, a), r.name);
        const std::string blob = b64_decode(pub.substr(a + 1, b - a - 1));
        KV_Stream in;
        ASSERT_TRUE(put(in, blob));
        KV_SshKey key;
        ASSERT_TRUE(key.read(in));
        EXPECT_TRUE(in.empty());
        EXPECT_EQ(key.type(), r.type);
        EXPECT_STREQ(key.str_type(), r.name);
        KV_Stream out;
        ASSERT_TRUE(key.write(out));
        EXPECT_EQ(hex(out), hex(blob));

        KV_String sha;
        ASSERT_TRUE(key.fingerprint_sha256(sha));
        const std::string keygen_sha = run_text("ssh-keygen -l -E sha256 -f " + file + ".pub");
        // ssh-keygen prints the fingerprint as its own space-separated field, so the match must
        // cover the whole field.
        EXPECT_NE(keygen_sha.find(std::string(" ") + sha.data() + " "), std::string::npos)
            << keygen_sha << " vs " << sha.data();
        // "SHA256:" is 7 characters, and 32 digest bytes in unpadded base64 are 43, giving 50.
        EXPECT_EQ(sha.length(), 50u);
        KV_String md5;
        ASSERT_TRUE(key.fingerprint(md5));
        const std::string keygen_md5 = run_text("ssh-keygen -l -E md5 -f " + file + ".pub");
        // Unlike the SHA-256 form, fingerprint gives the MD5 text without its MD5: prefix.
        EXPECT_NE(keygen_md5.find(std::string("MD5:") + md5.data()), std::string::npos);

        KV_SshKey copy;
        ASSERT_TRUE(copy = key);
        EXPECT_TRUE(copy == key);
    }
}

// The SSH form of a key made by OpenSSL.
KV_SshKey ssh_key_of(EVP_PKEY* pk, KV_SSH_KEY_TYPE type)
{
    KV_SshKey key;
    // Big enough for the 32-byte Ed25519 key and the 65-byte uncompressed P-256 point.
    unsigned char buf[133];
    size_t n = sizeof buf;
    if (type == KV_SSH_KEY_ED25519) {
        EXPECT_EQ(EVP_PKEY_get_raw_public_key(pk, buf, &n), 1);
        EXPECT_TRUE(key.set_raw(type, buf, static_cast<uint32_t>(n)));
    } else if (type == KV_SSH_KEY_ECDSA_P256) {
        // For an EC key, OpenSSL's "pub" parameter is the encoded point, here uncompressed: 65
        // bytes for P-256.
        EXPECT_EQ(EVP_PKEY_get_octet_string_param(pk, "pub", buf, sizeof buf, &n), 1);
        EXPECT_TRUE(key.set_raw(type, buf, static_cast<uint32_t>(n)));
    } else {
        BIGNUM *bn_n = nullptr, *bn_e = nullptr;
        EXPECT_EQ(EVP_PKEY_get_bn_param(pk, "n", &bn_n), 1);
        EXPECT_EQ(EVP_PKEY_get_bn_param(pk, "e", &bn_e), 1);
        // ssh-rsa blobs list e before n, so num(0) takes e and num(1) takes n, as the blob tests
        // check.
        EXPECT_TRUE(key.init_key(KV_SSH_KEY_RSA) && BN_copy(key.num(0), bn_e) &&
                    BN_copy(key.num(1), bn_n));
        BN_free(bn_n);
        BN_free(bn_e);
    }
    return key;
}

// The SSH signature of data under alg, made by OpenSSL: ECDSA's DER r, s
// become mpint r, mpint s.
std::string ssh_sign(EVP_PKEY* pk, const char* alg, const EVP_MD* md, const std::string& data)
{
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    size_t n = 0;
    std::string sig;
    const auto* d = reinterpret_cast<const unsigned char*>(data.data());
    // Two passes, as in the fixture's sign: the size first, then the signature, with n cut to the
    // real length. Ed25519 takes a null md because it signs the message in one pass.
    if (EVP_DigestSignInit(ctx, nullptr, md, nullptr, pk) == 1 &&
        EVP_DigestSign(ctx, nullptr, &n, d, data.size()) == 1) {
        sig.resize(n);
        if (EVP_DigestSign(ctx, reinterpret_cast<unsigned char*>(sig.data()), &n, d, data.size()) !=
            1)
            n = 0;
        sig.resize(n);
    }
    EVP_MD_CTX_free(ctx);
    // RFC 5656 puts ECDSA's r and s in the signature blob as two mpints, while OpenSSL gives them
    // as a DER sequence.
    if (std::string(alg) == "ecdsa-sha2-nistp256" && !sig.empty()) {
        const auto* p = reinterpret_cast<const unsigned char*>(sig.data());
        ECDSA_SIG* es = d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(sig.size()));
        const BIGNUM *r = nullptr, *s = nullptr;
        ECDSA_SIG_get0(es, &r, &s);
        KV_Stream rs;
        ssh_write_mpint(rs, r);
        ssh_write_mpint(rs, s);
        ECDSA_SIG_free(es);
        sig = bytes(rs);
    }
    KV_Stream out;
    // The format name and the signature bytes each become an SSH string.
    KV_SshString a(alg), b;
    put(b, sig);
    a.write(out);
    b.write(out);
    return bytes(out);
}

// Each host-key algorithm's signature verifies under that algorithm only:
// a SHA-2 RSA signature is not taken for another digest's, nor under
// ssh-rsa; a flipped byte, trailing bytes and a cut blob are refused.
TEST(KvSshKeyKinds, SignaturesOfEachAlgorithmVerify)
{
    // EVP_PKEY_Q_keygen makes fresh keys on each run, so these tests check that signer and
    // verifier agree, not fixed bytes.
    EVP_PKEY* ed = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
    EVP_PKEY* ec = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
    EVP_PKEY* rsa = EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<size_t>(1024));
    ASSERT_TRUE(ed && ec && rsa);
    struct Row
    {
        const char* alg;
        EVP_PKEY* pk;
        KV_SSH_KEY_TYPE type;
        const EVP_MD* md;
        const char* wrong_alg; // same key type, another algorithm
    } rows[] = {
        {"ssh-ed25519", ed, KV_SSH_KEY_ED25519, nullptr, "ecdsa-sha2-nistp256"},
        {"ecdsa-sha2-nistp256", ec, KV_SSH_KEY_ECDSA_P256, EVP_sha256(), "ssh-ed25519"},
        {"rsa-sha2-512", rsa, KV_SSH_KEY_RSA, EVP_sha512(), "rsa-sha2-256"},
        {"rsa-sha2-256", rsa, KV_SSH_KEY_RSA, EVP_sha256(), "rsa-sha2-512"},
        {"ssh-rsa", rsa, KV_SSH_KEY_RSA, EVP_sha1(), "rsa-sha2-256"},
    };
    // A 32-byte value; for the ECDSA and RSA rows, md is the hash applied to it before signing.
    const std::string h = unhex("51a1a5fd87cdcd43a1cd8141879e8b97ce589527542863185a6d31c9f4a5feb8");
    const auto* d = reinterpret_cast<const unsigned char*>(h.data());
    for (const Row& r : rows) {
        SCOPED_TRACE(r.alg);
        const KV_SshKey key = ssh_key_of(r.pk, r.type);
        const std::string good = ssh_sign(r.pk, r.alg, r.md, h);
        KV_Stream sig;
        ASSERT_TRUE(put(sig, good));
        // verify takes the algorithm the caller expects as its last argument, and it must match
        // the signature and the key.
        EXPECT_TRUE(key.verify(d, 32, sig, r.alg));
        // 31 bytes is other data, so the signature must fail.
        EXPECT_FALSE(key.verify(d, 31, sig, r.alg));
        // Same signature, but the caller expects another algorithm of the same key type.
        EXPECT_FALSE(key.verify(d, 32, sig, r.wrong_alg));
        // The same signature bytes labelled with the other algorithm.
        const std::string relabelled = ssh_sign(r.pk, r.alg, r.md, h);
        KV_Stream blob_only;
        ASSERT_TRUE(put(blob_only, relabelled));
        KV_SshString name, inner;
        // Splits the signature into its name and inner blob. The same blob is then rewrapped under
        // wrong_alg, and it must be refused both when the caller asks for wrong_alg and when it
        // asks for the original alg, which no longer matches the name inside.
        ASSERT_TRUE(name.read(blob_only) && inner.read(blob_only));
        KV_Stream other;
        KV_SshString(r.wrong_alg).write(other);
        inner.write(other);
        EXPECT_FALSE(key.verify(d, 32, other, r.wrong_alg));
        EXPECT_FALSE(key.verify(d, 32, other, r.alg));

        std::string flipped = good;
        // size-5 lies inside the raw signature bytes for every row.
        flipped[flipped.size() - 5] ^= 0x10;
        // Trailing data and a blob one byte short are refused just like a corrupted signature.
        for (const std::string& f : {flipped, good + "x", good.substr(0, good.size() - 1)}) {
            KV_Stream bad;
            ASSERT_TRUE(put(bad, f));
            EXPECT_FALSE(key.verify(d, 32, bad, r.alg));
        }
    }
    EVP_PKEY_free(ed);
    EVP_PKEY_free(ec);
    EVP_PKEY_free(rsa);
}

// RFC 8032 section 7.1, test 1: the Ed25519 signature of the empty
// message, wrapped as an SSH signature.
TEST(KvSshKeyKinds, Ed25519KnownAnswer)
{
    KV_Stream in;
    ASSERT_TRUE(put(in, unhex("0000000b7373682d6564323535313900000020d75a980182b10ab7d54bfed3c96407"
                              "3a0ee172f3daa62325af021a68f707511a")));
    KV_SshKey key;
    ASSERT_TRUE(key.read(in));
    const std::string sig =
        "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701"
        "cf9b46bd25bf5f0595bbe24655141438e7a100b";
    KV_Stream ssh_sig;
    ASSERT_TRUE(put(ssh_sig, unhex("0000000b7373682d6564323535313900000040" + sig)));
    // A one-byte array, because C++ has no zero-length arrays; only length 0 is passed, so the
    // message is empty.
    static const unsigned char none[1] = {0};
    EXPECT_TRUE(key.verify(none, 0, ssh_sig, "ssh-ed25519"));
    // Length 1 makes the message a single zero byte, which the signature does not cover.
    EXPECT_FALSE(key.verify(none, 1, ssh_sig, "ssh-ed25519"));
}

// Blobs of the new kinds that are no keys: wrong lengths, a point off the
// curve, another curve's name, a signature algorithm's name as key name.
TEST(KvSshKeyKinds, BadBlobsRefused)
{
    const std::string ed_name = "0000000b7373682d65643235353139";
    const std::string ec_name = "000000136563647361"
                                "2d736861322d6e69737470323536"; // ecdsa-sha2-nistp256
    const std::string p256 = "000000086e69737470323536";        // "nistp256"
    EVP_PKEY* ec = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
    unsigned char pt[65];
    size_t n = sizeof pt;
    ASSERT_EQ(EVP_PKEY_get_octet_string_param(ec, "pub", pt, sizeof pt, &n), 1);
    EVP_PKEY_free(ec);
    // Hex of the 65-byte point, 130 digits; the 00000041 length before it is 65.
    std::string point = hex(pt, 65);
    const std::string good_ec = ec_name + p256 + "00000041" + point;
    // Changes the last hex digit of y, moving the point off the curve for the next blob.
    point[point.size() - 1] = point[point.size() - 1] == '0' ? '1' : '0';
    const std::string off_curve = ec_name + p256 + "00000041" + point;
    const std::string p384 = "000000086e69737470333834"; // "nistp384"
    // 32 bytes of 0xaa read as an Ed25519 key, while 31 or 33 bytes do not; a P-256 point under
    // the nistp384 name is refused.
    struct Row
    {
        const char* name;
        std::string blob;
        bool ok;
    } rows[] = {
        {"ed25519", ed_name + "00000020" + std::string(64, 'a'), true},
        {"ed25519 of 31 bytes", ed_name + "0000001f" + std::string(62, 'a'), false},
        {"ed25519 of 33 bytes", ed_name + "00000021" + std::string(66, 'a'), false},
        {"ecdsa", good_ec, true},
        {"ecdsa off the curve", off_curve, false},
        {"ecdsa on another curve", ec_name + p384 + "00000041" + hex(pt, 65), false},
        {"rsa-sha2-256 as a key name", "0000000c7273612d736861322d323536000000010300000001ff",
         false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        KV_Stream in;
        ASSERT_TRUE(put(in, unhex(r.blob)));
        KV_SshKey key;
        EXPECT_EQ(key.read(in), r.ok);
        // ssh2() agrees with the read result, so a refused blob leaves the key without an SSH-2
        // type.
        EXPECT_EQ(key.ssh2(), r.ok);
    }
}

} // namespace
