// The SSH transport session and connection manager against a scripted
// server of the tests' own (support/kv_sshscript.h): version lines, the
// key exchange's checks, the login and one channel, requests that want
// replies, and silences that must not hold the worker.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "foundation/kv_file.h"
#include "foundation/kv_stoppable.h"
#include "ssh/kv_sshkeyex.h"
#include "ssh/kv_sshkeyman.h"
#include "ssh/kv_sshsess.h"
#include "support/kv_sshconn.h"
#include "support/kv_sshscript.h"
#include "support/kv_testtools.h"
#include "support/kv_tlstest.h"

namespace {

using namespace kvtest;
using Script = ScriptServer::Script;

class SshSess_MT : public TempDirTest
{
protected:
    void SetUp() override
    {
        TempDirTest::SetUp();
        ASSERT_TRUE(KV_File::set_path(KV_PATH_HOST_KEYS, (dir / "trusted-pks.bin").c_str()));
        KV_SshSess::man_key().clear();
    }
    void TearDown() override
    {
        KV_SshSess::man_key().clear();
        KV_File::set_path(KV_PATH_HOST_KEYS, "");
    }

    void setup(TestSshMan& man, const ScriptServer& srv, uint32_t tmout_ms = 3000)
    {
        man.set_informer(&informer);
        man.set_tavo_id(3);
        man.set_file_man(&fm, nullptr);
        man.set_addrs("", srv.addr().c_str(), KV_ProxyOptsSsh());
        man.set_ldata(KV_SshLoginData("tester", "pw-1"));
        man.tmout_open_ms = tmout_ms;
    }

    // One exec of a counting action against a server playing `s`; the
    // text reported, empty when none. ran: the action ran.
    std::string exec(const Script& s, bool& ran, uint32_t tmout_ms = 3000)
    {
        srv = std::make_unique<ScriptServer>(s);
        man = std::make_unique<TestSshMan>();
        setup(*man, *srv, tmout_ms);
        LogErr err;
        CountAct act;
        man->exec(err, act, nullptr);
        ran = act.runs == 1 && act.executed();
        return err.last();
    }

    TrustFileMan fm;
    TrustHost host;
    KV_Informer informer;
    SessLog log{informer};
    std::unique_ptr<ScriptServer> srv;
    std::unique_ptr<TestSshMan> man;
};

TEST_F(SshSess_MT, LoginOpensTheChannelAndCarriesData)
{
    host.push(KV_ANS_YES);
    Script s;
    s.version = "a line before\r\nanother one\nSSH-2.0-Script_1.0 comment\r\n";
    bool ran = false;
    EXPECT_EQ(exec(s, ran), "");
    ASSERT_TRUE(ran);
    TestChan* c = man->chan();
    ASSERT_NE(c, nullptr);
    c->queue("hello over the channel");
    EXPECT_TRUE(eventually([&] { return c->received() == "hello over the channel"; }));
    man->close();
    srv->join();
    EXPECT_EQ(srv->client_version, "SSH-2.0-Kivrel");
    EXPECT_EQ(srv->password, "pw-1");
    // The service request follows the client's NEWKEYS at once; the IGNORE
    // answers the server's NEWKEYS.
    const std::vector<uint8_t> want{20, 30, 21, 5, 2, 50, 90, 98, 94};
    EXPECT_EQ(srv->types_seen, want);
    EXPECT_TRUE(log.has("The server is running SSH2"));
    EXPECT_TRUE(log.has("Opening the subsystem: sftp"));
    // The password went to the server, and nowhere into the session log.
    for (const SessLog::Line& l : log.lines())
        EXPECT_EQ(l.text.find("pw-1"), std::string::npos) << l.text;
}

TEST_F(SshSess_MT, RequestsThatWantRepliesAreRefused)
{
    host.push(KV_ANS_YES);
    Script s;
    s.probe_requests = true;
    bool ran = false;
    EXPECT_EQ(exec(s, ran), "");
    ASSERT_TRUE(ran);
    EXPECT_TRUE(eventually([&] { return man->chan() != nullptr; }));
    man->chan()->queue("x");
    EXPECT_TRUE(eventually([&] { return man->chan() && man->chan()->received() == "x"; }));
    // The client answers both requests before it takes in the echo (they
    // came first), but the server reads the answers in its own time and
    // reads nothing more once the test ends it.
    EXPECT_TRUE(eventually([&] { return srv->got_request_failure.load(); }));
    EXPECT_TRUE(eventually([&] { return srv->got_channel_failure.load(); }));
    man->close();
    srv->join();
}

TEST_F(SshSess_MT, BannerBeforeSuccessIsIgnored)
{
    host.push(KV_ANS_YES);
    Script s;
    s.banner = true;
    bool ran = false;
    EXPECT_EQ(exec(s, ran), "");
    EXPECT_TRUE(ran);
}

// Identification lines: what is accepted and what is refused with which
// text.
struct VersionRow
{
    const char* name;
    std::string sent;
    bool ok;
    std::string err;
};

TEST_F(SshSess_MT, VersionLines)
{
    const std::string long_soft(5000, 's');
    const VersionRow rows[] = {
        {"pre-lines", "hello\r\nx\nSSH-2.0-S\r\n", true, ""},
        {"1.99", "SSH-1.99-S\r\n", true, ""},
        {"LF alone", "SSH-2.0-S\n", true, ""},
        {"software version longer than its buffer", "SSH-2.0-" + long_soft + "\r\n", true, ""},
        {"1.5", "SSH-1.5-S\r\n", false, "SSH: Unsupported protocol version ( 1.5 )."},
        {"no software part", "SSH-2.0\r\n", false,
         "SSH: Invalid protocol version identification ( SSH-2.0 )."},
        {"empty software part", "SSH-2.0-\r\n", false,
         "SSH: Invalid protocol version identification ( SSH-2.0- )."},
        {"no LF, then silence", "SSH-2.0-S", false,
         "SSH: Invalid protocol version identification ( SSH-2.0-S )."},
        {"endless line", std::string(100000, 'z'), false,
         "SSH: Invalid protocol version identification ( " + std::string(64, 'z') + " )."},
        {"endless lines",
         [] {
             std::string t;
             for (int i = 0; i < 2000; ++i)
                 t += "line\r\n";
             return t;
         }(),
         false, "SSH: Invalid protocol version identification ( line )."},
    };
    for (const VersionRow& r : rows) {
        SCOPED_TRACE(r.name);
        host.reset();
        host.push(KV_ANS_YES);
        Script s;
        s.version = r.sent;
        s.version_only = !r.ok;
        bool ran = false;
        const auto t0 = std::chrono::steady_clock::now();
        EXPECT_EQ(exec(s, ran, 1500), r.err);
        EXPECT_EQ(ran, r.ok);
        EXPECT_LT(ms_since(t0), 8000);
        man.reset();
        srv.reset();
    }
}

// Strict key exchange against the prefix-truncation attack (CVE-2023-48795):
// with the server's kex-strict-s marker any message slipped into the first
// exchange ends the connection, an IGNORE included; sequence numbers restart
// behind each NEWKEYS, so the channel only works when both sides restarted
// them. Without the marker an IGNORE there is tolerated as before; a
// NEWKEYS out of turn never is.
TEST_F(SshSess_MT, StrictKeyExchangeRefusesSlippedInMessages)
{
    struct Row
    {
        const char* name;
        bool strict;
        bool ignore_before_newkeys;
        uint8_t before_kexinit;
        const char* err; // empty: the login goes through
    } rows[] = {
        {"strict, clean exchange", true, false, 0, ""},
        {"strict, IGNORE before NEWKEYS", true, true, 0,
         "SSH: Unexpected message received ( message type: 2 )."},
        {"strict, IGNORE before KEXINIT", true, false, 2,
         "SSH: Strict key exchange: the server's KEXINIT was not its first message."},
        {"not strict, IGNORE before NEWKEYS", false, true, 0, ""},
        {"not strict, IGNORE before KEXINIT", false, false, 2, ""},
        // Out of turn in any exchange, strict or not.
        {"NEWKEYS before KEXINIT", false, false, 21,
         "SSH: Unexpected message received ( message type: 21 )."},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        host.reset();
        host.push(KV_ANS_YES);
        Script s;
        s.curve25519 = true;
        s.strict = r.strict;
        s.ignore_before_newkeys = r.ignore_before_newkeys;
        s.before_kexinit = r.before_kexinit;
        bool ran = false;
        EXPECT_EQ(exec(s, ran), r.err);
        EXPECT_EQ(ran, *r.err == '\0');
        if (ran) {
            TestChan* c = man->chan();
            ASSERT_NE(c, nullptr);
            c->queue("after the exchange");
            EXPECT_TRUE(eventually([&] { return c->received() == "after the exchange"; }));
        }
        man->close();
        srv->join();
        if (ran) {
            const std::vector<uint8_t> want{20, 30, 21, 5, 2, 50, 90, 98, 94};
            EXPECT_EQ(srv->types_seen, want);
        }
        man.reset();
        srv.reset();
    }
}

TEST_F(SshSess_MT, UnexpectedMessageWhileTheReplyIsDue)
{
    Script s;
    s.instead_of_reply = 50;
    bool ran = false;
    EXPECT_EQ(exec(s, ran), "SSH: Unexpected message received ( message type: 50 ).");
    EXPECT_FALSE(ran);
    EXPECT_TRUE(log.has("Unexpected message received ( message type: 50 )."));
}

// The client's KEXINIT: one method, both host-key types, the cipher table
// less the disabled names, the MACs but "none", the compression order of the
// options.
// A host whose RSA key is trusted from before is offered the RSA
// algorithms first: a server with several host keys then shows the known
// one, not a new kind that would read as a changed key. The stored key is
// accepted without a question.
TEST_F(SshSess_MT, KnownKeyTypesLeadTheHostKeyOffer)
{
    srv = std::make_unique<ScriptServer>(Script());
    KV_SshKey key;
    ASSERT_TRUE(rsa_ssh_key(script_host_key(), key));
    ASSERT_TRUE(KV_SshSess::man_key().add(key, srv->addr().c_str(), "fp"));
    man = std::make_unique<TestSshMan>();
    setup(*man, *srv);
    LogErr err;
    CountAct act;
    man->exec(err, act, nullptr);
    EXPECT_TRUE(act.runs == 1 && act.executed()) << err.all();
    EXPECT_EQ(host.asked(), 0u);
    man->close();
    srv->join();
    KV_Stream st;
    ASSERT_TRUE(put(st, srv->client_kexinit.substr(1)));
    KV_SshKeyEx k;
    ASSERT_TRUE(k.read(st));
    EXPECT_EQ(bytes(k.list(KV_SSH_KEX_HOST_KEY)),
              "rsa-sha2-512,rsa-sha2-256,ssh-rsa,ssh-ed25519,ecdsa-sha2-nistp256,ssh-dss");
}

TEST_F(SshSess_MT, Offer)
{
    struct Row
    {
        const char* disabled;
        bool compress;
        const char* ciphers;
        const char* comp;
    } rows[] = {
        {"none", true,
         "chacha20-poly1305@openssh.com,aes128-gcm@openssh.com,aes256-gcm@openssh.com,"
         "aes128-ctr,aes192-ctr,aes256-ctr,aes128-cbc,aes192-cbc,aes256-cbc,3des-cbc,"
         "blowfish-cbc,cast128-cbc,arcfour,des",
         "zlib,none"},
        {" des , 3des-cbc,none,arcfour", false,
         "aes128-cbc,aes192-cbc,aes256-cbc,blowfish-cbc,cast128-cbc,"
         "chacha20-poly1305@openssh.com,aes128-gcm@openssh.com,aes256-gcm@openssh.com,"
         "aes128-ctr,aes192-ctr,aes256-ctr",
         "none,zlib"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.disabled);
        host.reset();
        host.push(KV_ANS_YES);
        srv = std::make_unique<ScriptServer>(Script());
        man = std::make_unique<TestSshMan>();
        setup(*man, *srv);
        man->opts_.set_ciphers(r.disabled);
        man->opts_.set_compress(r.compress);
        LogErr err;
        CountAct act;
        man->exec(err, act, nullptr);
        man->close();
        srv->join();
        KV_Stream st;
        ASSERT_TRUE(put(st, srv->client_kexinit.substr(1)));
        KV_SshKeyEx k;
        ASSERT_TRUE(k.read(st));
        // The current methods first, the old ones after them, and the
        // strict-exchange marker in the first KEXINIT.
        EXPECT_EQ(bytes(k.list(KV_SSH_KEX_ALGS)),
                  "curve25519-sha256,curve25519-sha256@libssh.org,ecdh-sha2-nistp256,"
                  "diffie-hellman-group14-sha256,diffie-hellman-group1-sha1,"
                  "kex-strict-c-v00@openssh.com");
        EXPECT_EQ(bytes(k.list(KV_SSH_KEX_HOST_KEY)),
                  "ssh-ed25519,ecdsa-sha2-nistp256,rsa-sha2-512,rsa-sha2-256,ssh-rsa,ssh-dss");
        EXPECT_EQ(bytes(k.list(KV_SSH_KEX_ENC_CS)), r.ciphers);
        EXPECT_EQ(bytes(k.list(KV_SSH_KEX_ENC_SC)), r.ciphers);
        const std::string macs = "hmac-sha2-256-etm@openssh.com,hmac-sha2-512-etm@openssh.com,"
                                 "hmac-sha2-256,hmac-sha2-512,hmac-md5,hmac-sha1,hmac-ripemd160,"
                                 "hmac-sha1-96,hmac-md5-96";
        EXPECT_EQ(bytes(k.list(KV_SSH_KEX_MAC_CS)), macs);
        EXPECT_EQ(bytes(k.list(KV_SSH_KEX_MAC_SC)), macs);
        EXPECT_EQ(bytes(k.list(KV_SSH_KEX_COMP_CS)), r.comp);
        EXPECT_EQ(bytes(k.list(KV_SSH_KEX_COMP_SC)), r.comp);
        EXPECT_EQ(bytes(k.list(KV_SSH_KEX_LANG_CS)), "");
        EXPECT_EQ(k.first_kex_follows(), 0);
        man.reset();
        srv.reset();
    }
}

std::atomic<int> init_runs{0};

// The manager's initial action runs once per connection, before the
// worker's action.
TEST_F(SshSess_MT, InitialActionOncePerConnection)
{
    init_runs = 0;
    host.push(KV_ANS_YES);
    srv = std::make_unique<ScriptServer>(Script());
    man = std::make_unique<TestSshMan>();
    setup(*man, *srv);
    struct InitAct : CountAct
    {
        bool run() override
        {
            ++init_runs;
            return CountAct::run();
        }
    };
    man->make_init = []() -> KV_SshAct* { return new InitAct; };
    LogErr err;
    for (int i = 0; i < 2; ++i) {
        CountAct act;
        man->exec(err, act, nullptr);
        EXPECT_EQ(act.runs, 1);
    }
    EXPECT_EQ(init_runs.load(), 1);
    EXPECT_EQ(man->conns.load(), 1);
    // The connection goes: the next exec reconnects (to a second scripted
    // server on another port) and runs it again.
    man->close();
    auto second = std::make_unique<ScriptServer>(Script());
    man->set_addrs("", second->addr().c_str(), KV_ProxyOptsSsh());
    CountAct act;
    man->exec(err, act, nullptr);
    EXPECT_EQ(act.runs, 1) << err.all();
    EXPECT_EQ(init_runs.load(), 2);
    man.reset();
}

// Channel messages the client cannot follow end the connection with their
// text.
TEST_F(SshSess_MT, ChannelRefusedOrUnknown)
{
    host.push(KV_ANS_YES);
    Script refused;
    refused.open_failure = 2;
    bool ran = false;
    EXPECT_EQ(exec(refused, ran), "SSH: Error opening channel ( reason: 2 )");
    EXPECT_FALSE(ran);
    man.reset();
    srv.reset();

    Script stray;
    stray.data_to_unknown = true;
    exec(stray, ran);
    EXPECT_TRUE(eventually([&] { return !man->connected(); }));
    EXPECT_EQ(man->err_msg(), "Invalid channel number received ( 9 ).");
}

// A server that cannot follow the offer: the exchange stops before
// KEXDH_INIT, and the connection's error text says which algorithm had no
// match (no common key-exchange method with both lists), so that the
// request's error shows it, not only the session log.
TEST_F(SshSess_MT, NothingInCommon)
{
    struct Row
    {
        const char* name;
        const char* kex;
        const char* ciphers;
        const char* notice;
        const char* err;
        const char* macs = "hmac-sha1";
        const char* comp = "none";
    } rows[] = {
        {"no common key exchange",
         "diffie-hellman-group14-sha1,diffie-hellman-group-exchange-sha256", "aes128-cbc",
         "No suitable key exchange method found ( ours: curve25519-sha256,"
         "curve25519-sha256@libssh.org,ecdh-sha2-nistp256,diffie-hellman-group14-sha256,"
         "diffie-hellman-group1-sha1; server's: diffie-hellman-group14-sha1,"
         "diffie-hellman-group-exchange-sha256 ).",
         "SSH: No suitable key exchange method found ( ours: curve25519-sha256,"
         "curve25519-sha256@libssh.org,ecdh-sha2-nistp256,diffie-hellman-group14-sha256,"
         "diffie-hellman-group1-sha1; server's: diffie-hellman-group14-sha1,"
         "diffie-hellman-group-exchange-sha256 )."},
        // The strict-exchange marker names no method: a server that lists
        // it back has still nothing in common.
        {"only the strict marker", "kex-strict-c-v00@openssh.com", "aes128-cbc",
         "No suitable key exchange method found", ""},
        {"no common cipher", "diffie-hellman-group1-sha1",
         "rijndael-cbc@lysator.liu.se,twofish-cbc", "No suitable cipher found.",
         "SSH: No suitable cipher found."},
        // umac is OpenSSH's and not ours.
        {"no common MAC", "diffie-hellman-group1-sha1", "aes128-cbc",
         "No suitable MAC algorithm found.", "SSH: No suitable MAC algorithm found.",
         "umac-64@openssh.com,umac-128-etm@openssh.com"},
        {"no common compression", "diffie-hellman-group1-sha1", "aes128-cbc",
         "No suitable compression algorithm found.",
         "SSH: No suitable compression algorithm found.", "hmac-sha1", "lz4"},
        // Both missing: the first the client looked at is the text.
        {"neither cipher nor MAC", "diffie-hellman-group1-sha1", "twofish-cbc",
         "No suitable MAC algorithm found.", "SSH: No suitable cipher found.",
         "umac-64@openssh.com"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        Script s;
        s.kex_algs = r.kex;
        s.ciphers = r.ciphers;
        s.macs = r.macs;
        s.comp = r.comp;
        bool ran = false;
        const std::string err = exec(s, ran);
        if (*r.err) {
            EXPECT_EQ(err, r.err);
        }
        EXPECT_FALSE(ran);
        EXPECT_TRUE(log.has(r.notice) || [&] {
            for (const auto& l : log.lines())
                if (l.text.rfind(r.notice, 0) == 0)
                    return true;
            return false;
        }());
        man->close();
        srv->join();
        // The client's own KEXINIT goes out only when it was sent before the
        // server's arrived: when both of the server's lines come in one read,
        // the client stops before its queued KEXINIT leaves. Either way
        // nothing after it is sent.
        EXPECT_LE(srv->types_seen.size(), 1u);
        for (const uint8_t t : srv->types_seen)
            EXPECT_EQ(t, 20);
        man.reset();
        srv.reset();
    }
}

// A refused exchange asks nothing and stores nothing, whatever answer the
// user would have given.
TEST_F(SshSess_MT, BadSignatureAndInvalidF)
{
    struct Row
    {
        const char* name;
        bool bad_sig;
        const char* f;
    } rows[] = {{"bad signature", true, ""}, {"f = 1", false, "1"}, {"f = p - 1", false, "p-1"}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        host.reset();
        host.push(KV_ANS_YES_ALL);
        Script s;
        s.bad_signature = r.bad_sig;
        s.f = r.f;
        bool ran = false;
        exec(s, ran);
        EXPECT_FALSE(ran);
        EXPECT_EQ(host.asked(), 0u);
        EXPECT_EQ(KV_SshSess::man_key().entries(), 0u);
        EXPECT_TRUE(log.has("Key (re)exchange failed"));
        man.reset();
        srv.reset();
    }
}

// A key-exchange reply the client cannot use ends the request with the
// reason, not with an empty text; nothing is asked.
TEST_F(SshSess_MT, MalformedKeyExchangeRepliesSayWhy)
{
    const std::string zeros(32, '\0');
    // A point of order 8 on Curve25519 (RFC 7748's small-order points).
    const std::string order8 =
        unhex("e0eb7a7c3b41b8ae1656e3faf19fc46ada098deb9c32b1fd866205165f49b800");
    struct Row
    {
        const char* name;
        const char* kex;
        std::string q_s; // sent as Q_S when not empty
        const char* f;
        bool bad_sig;
        std::string raw;
        const char* reason;
    } rows[] = {
        {"X25519 all zero", "curve25519-sha256", zeros, "", false, "",
         "the X25519 share is all zero"},
        {"X25519 short", "curve25519-sha256", std::string(31, '\x09'), "", false, "",
         "the X25519 share is 31 bytes, not 32"},
        {"X25519 u = 1", "curve25519-sha256", "\x01" + std::string(31, '\0'), "", false, "",
         "the X25519 share is of low order"},
        {"X25519 of order 8", "curve25519-sha256", order8, "", false, "",
         "the X25519 share is of low order"},
        {"P-256 off the curve", "ecdh-sha2-nistp256", "\x04" + std::string(64, '\x01'), "", false,
         "", "the P-256 point is not on the curve"},
        {"P-256 short", "ecdh-sha2-nistp256", "\x04" + std::string(10, '\x01'), "", false, "",
         "the P-256 point is 11 bytes, not 65"},
        {"P-256 compressed", "ecdh-sha2-nistp256", "\x02" + std::string(64, '\x01'), "", false, "",
         "the P-256 point is not in the uncompressed form"},
        {"f = 0", "diffie-hellman-group1-sha1", "", "0", false, "",
         "the Diffie-Hellman value f is out of range"},
        {"f = 1", "diffie-hellman-group1-sha1", "", "1", false, "",
         "the Diffie-Hellman value f is out of range"},
        {"f = p - 1", "diffie-hellman-group1-sha1", "", "p-1", false, "",
         "the Diffie-Hellman value f is out of range"},
        {"f = p", "diffie-hellman-group1-sha1", "", "p", false, "",
         "the Diffie-Hellman value f is out of range"},
        {"bad signature", "diffie-hellman-group1-sha1", "", "", true, "",
         "the signature does not verify with the host key"},
        // packet_length 12, padding_length 200.
        {"padding longer than the packet", "diffie-hellman-group1-sha1", "", "", false,
         be32(12) + "\xc8" + std::string(11, '\0'),
         "invalid padding length: 200 bytes in a packet of 12"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        host.reset();
        host.push(KV_ANS_YES_ALL);
        Script s;
        s.kex_algs = r.kex;
        s.bad_q_s = !r.q_s.empty();
        s.q_s = r.q_s;
        s.f = r.f;
        s.bad_signature = r.bad_sig;
        s.raw_reply = r.raw;
        bool ran = false;
        EXPECT_EQ(exec(s, ran), std::string("SSH: The server's key exchange reply is invalid ( ") +
                                    r.reason + " ).");
        EXPECT_FALSE(ran);
        EXPECT_EQ(host.asked(), 0u);
        EXPECT_EQ(KV_SshSess::man_key().entries(), 0u);
        man.reset();
        srv.reset();
    }
}

// RSA host keys under 1024 bits are refused without a question, as
// OpenSSH refuses them (RequiredRSASize), also when the user trusted one
// before; the question names the size of a key under 2048 bits, and the
// kind of every key as OpenSSH does.
TEST_F(SshSess_MT, WeakRsaHostKeys)
{
    struct Row
    {
        int bits;
        bool stored;
        const char* err;
        const char* size_said;
    } rows[] = {
        {512, false,
         "SSH: The server's RSA host key has 512 bits; keys under 1024 bits are refused.", nullptr},
        {768, false,
         "SSH: The server's RSA host key has 768 bits; keys under 1024 bits are refused.", nullptr},
        {512, true,
         "SSH: The server's RSA host key has 512 bits; keys under 1024 bits are refused.", nullptr},
        {1024, false, "", "; a weak key of 1024 bits )"},
        {2048, false, "", ""},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::to_string(r.bits) + (r.stored ? " stored" : ""));
        host.reset();
        host.push(KV_ANS_YES);
        Script s;
        s.host_key_bits = r.bits == 1024 ? 0 : r.bits;
        srv = std::make_unique<ScriptServer>(s);
        KV_SshSess::man_key().clear();
        if (r.stored) {
            KV_SshKey key;
            ASSERT_TRUE(rsa_ssh_key(script_rsa_key(r.bits), key));
            ASSERT_TRUE(KV_SshSess::man_key().add(key, srv->addr().c_str(), "fp"));
        }
        man = std::make_unique<TestSshMan>();
        setup(*man, *srv);
        LogErr err;
        CountAct act;
        man->exec(err, act, nullptr);
        EXPECT_EQ(err.last(), r.err);
        if (r.size_said == nullptr) {
            EXPECT_EQ(act.runs, 0);
            EXPECT_EQ(host.asked(), 0u);
        } else {
            EXPECT_EQ(act.runs, 1);
            ASSERT_EQ(host.asked(), 1u);
            const std::string q = host.questions()[0];
            EXPECT_EQ(q.rfind("You're connecting to an untrusted server. ( RSA key fingerprint is "
                              "SHA256:",
                              0),
                      0u)
                << q;
            if (*r.size_said != '\0')
                EXPECT_NE(q.find(r.size_said), std::string::npos) << q;
            else
                EXPECT_EQ(q.find("bits"), std::string::npos) << q;
        }
        man.reset();
        srv.reset();
    }
}

// A server-started re-exchange that shows the first exchange's key goes on
// without a question, and the channel carries data after it.
TEST_F(SshSess_MT, ReExchangeWithTheSameKeyGoesOnUnasked)
{
    host.push(KV_ANS_YES);
    Script s;
    s.rekey = 1;
    bool ran = false;
    EXPECT_EQ(exec(s, ran), "");
    ASSERT_TRUE(ran);
    TestChan* c = man->chan();
    ASSERT_NE(c, nullptr);
    c->queue("before");
    ASSERT_TRUE(eventually([&] { return c->received() == "before"; }));
    c->queue("after");
    EXPECT_TRUE(eventually([&] { return c->received() == "beforeafter"; }));
    EXPECT_TRUE(man->connected());
    EXPECT_EQ(host.asked(), 1u);
    man->close();
    srv->join();
    EXPECT_EQ(srv->kexes_done, 2);
}

// Another host key at a re-exchange is another server taking over the
// connection: it ends, unasked, whatever the user would have answered.
TEST_F(SshSess_MT, ReExchangeWithAnotherKeyEndsTheConnection)
{
    host.push(KV_ANS_YES);
    host.push(KV_ANS_YES_ALL);
    Script s;
    s.rekey = 2;
    bool ran = false;
    EXPECT_EQ(exec(s, ran), "");
    ASSERT_TRUE(ran);
    TestChan* c = man->chan();
    ASSERT_NE(c, nullptr);
    c->queue("before");
    ASSERT_TRUE(eventually([&] { return c->received() == "before"; }));
    EXPECT_TRUE(eventually([&] { return !man->connected(); }));
    EXPECT_EQ(man->err_msg(), "The server's host key changed during a key re-exchange.");
    EXPECT_EQ(host.asked(), 1u);
    EXPECT_EQ(KV_SshSess::man_key().entries(), 0u);
    srv->join();
    EXPECT_EQ(srv->kexes_done, 1);
}

TEST_F(SshSess_MT, GoodKeyAnsweredTwoIsStoredAfterVerifying)
{
    host.push(KV_ANS_YES_ALL);
    bool ran = false;
    EXPECT_EQ(exec(Script(), ran), "");
    EXPECT_TRUE(ran);
    EXPECT_EQ(KV_SshSess::man_key().entries(), 1u);
}

// A server that goes silent after its KEXINIT: the exec ends after the
// open time-out with a text, and at once on a stop.
TEST_F(SshSess_MT, SilenceAfterKexinit)
{
    Script s;
    s.silent_after_kexinit = true;
    bool ran = false;
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(exec(s, ran, 1000), "SSH: Timed out waiting for the server.");
    EXPECT_FALSE(ran);
    EXPECT_GE(ms_since(t0), 900);
    EXPECT_LT(ms_since(t0), 5000);
    EXPECT_FALSE(man->connected());

    srv = std::make_unique<ScriptServer>(s);
    TestSshMan m2;
    setup(m2, *srv, 60000);
    KV_Stoppable stopper;
    std::thread t([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        stopper.stop(KV_STOP_CANCEL);
    });
    LogErr err;
    CountAct act;
    const auto t1 = std::chrono::steady_clock::now();
    m2.exec(err, act, &stopper);
    t.join();
    EXPECT_LT(ms_since(t1), 3000);
    EXPECT_EQ(act.runs, 0);
    EXPECT_EQ(err.count(), 0u) << err.all();
}

// A server that closes the connection before the channel is open: the
// text says at which step, at once, not after the open time-out.
TEST_F(SshSess_MT, AServerThatClosesSaysWhen)
{
    const struct
    {
        const char* what;
        uint8_t close_after; // 0: before the identification line
        const char* err;
    } rows[] = {
        {"before the identification line", 0,
         "SSH: The server closed the connection before it identified itself."},
        {"after the client's KEXINIT", 20,
         "SSH: The server closed the connection during the key exchange."},
        {"after the client's KEXDH_INIT", 30,
         "SSH: The server closed the connection during the key exchange."},
        {"after the password", 50, "SSH: The server closed the connection during the login."},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        host.reset();
        host.push(KV_ANS_YES);
        Script s;
        s.close_after = r.close_after;
        s.close_first = r.close_after == 0;
        bool ran = false;
        const auto t0 = std::chrono::steady_clock::now();
        EXPECT_EQ(exec(s, ran, 60000), r.err);
        EXPECT_FALSE(ran);
        EXPECT_LT(ms_since(t0), 30000);
        man.reset();
        srv.reset();
    }
}

// The channel is never confirmed: the open time-out covers the login and
// the channel too.
TEST_F(SshSess_MT, SilenceBeforeTheChannelOpens)
{
    host.push(KV_ANS_YES);
    Script s;
    s.silent_before_confirm = true;
    bool ran = false;
    EXPECT_EQ(exec(s, ran, 1000), "SSH: Timed out waiting for the server.");
    EXPECT_FALSE(ran);
}

} // namespace
