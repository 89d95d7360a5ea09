// The SSH transport against OpenSSH's sshd 9.2, started per test with a
// config of the test's own (support/kv_sshd.h), by default sshd's own
// algorithm defaults as Debian ships them: login, each key-exchange method
// and host-key algorithm pinned one at a time, the old ciphers and MACs
// sshd still has, an old server that offers only the old algorithms, a
// server-started re-exchange, keep-alive probes, proxies and the trust
// questions.
#include <gtest/gtest.h>

#include <fstream>
#include <poll.h>
#include <string>
#include <thread>

#include "foundation/kv_file.h"
#include "ssh/kv_sshkeyman.h"
#include "ssh/kv_sshsess.h"
#include "support/kv_childproc.h"
#include "support/kv_nettest.h"
#include "support/kv_sshconn.h"
#include "support/kv_sshd.h"
#include "support/kv_testtools.h"
#include "support/kv_tlstest.h"

namespace {

using namespace kvtest;

// The SFTP version-3 INIT and the start of the VERSION that answers it: a
// subsystem that speaks proves that the channel carries data both ways.
const std::string kSftpInit("\0\0\0\5\1\0\0\0\3", 9);

// The fixture itself: sshd answers with its identification line.
TEST(SshdFixture, StartsAndIdentifies)
{
    Sshd sshd;
    if (!sshd.ready())
        GTEST_SKIP() << sshd.why();
    Fd fd = plain_connect(sshd.port());
    ASSERT_TRUE(fd.ok());
    std::string line;
    char c = 0;
    while (line.size() < 255) {
        pollfd p{fd.get(), POLLIN, 0};
        ASSERT_GT(::poll(&p, 1, kMustComeMs), 0) << sshd.log();
        if (::recv(fd.get(), &c, 1, 0) != 1 || c == '\n')
            break;
        line += c;
    }
    EXPECT_EQ(line.rfind("SSH-2.0-OpenSSH_9.2", 0), 0u) << line;
}

class SshPeer : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.ok());
        ASSERT_TRUE(KV_File::set_path(KV_PATH_HOST_KEYS, (dir / "trusted-pks.bin").c_str()));
        KV_SshSess::man_key().clear();
    }
    void TearDown() override
    {
        KV_SshSess::man_key().clear();
        KV_File::set_path(KV_PATH_HOST_KEYS, "");
    }

    // Starts sshd; false when the test must be skipped.
    bool start(const Sshd::Conf& conf = Sshd::Conf())
    {
        sshd = std::make_unique<Sshd>(conf);
        return sshd->ready();
    }

    void setup(TestSshMan& man, KV_FileMan& file_man, const char* pass = Sshd::pass)
    {
        man.set_informer(&informer);
        man.set_tavo_id(7);
        man.set_file_man(&file_man, nullptr);
        man.set_addrs("", sshd->addr().c_str(), KV_ProxyOptsSsh());
        man.set_ldata(KV_SshLoginData(Sshd::user, pass));
    }

    // A login that trusts the server's key when asked: the man set up, then
    // one exec; true when it ran.
    bool trusting_login(TestSshMan& man, LogErr& err)
    {
        host.push(KV_ANS_YES);
        setup(man, fm);
        return run(man, err);
    }

    // One exec of a counting action; true when it ran.
    bool run(TestSshMan& man, LogErr& err)
    {
        CountAct act;
        man.exec(err, act, nullptr);
        return act.runs == 1 && act.executed();
    }

    // The subsystem answers the SFTP INIT with a VERSION (type 2).
    bool sftp_talks(TestSshMan& man)
    {
        TestChan* c = man.chan();
        if (!c)
            return false;
        c->queue(kSftpInit);
        return eventually([&] {
            TestChan* now = man.chan();
            const std::string r = now ? now->received() : std::string();
            return r.size() >= 5 && r[4] == 2;
        });
    }

    TempDir dir;
    std::unique_ptr<Sshd> sshd;
    TrustFileMan fm;
    TrustHost host;
    KV_Informer informer;
    SessLog log{informer};
};

TEST_F(SshPeer, LoginOpensTheSftpChannel)
{
    if (!start())
        GTEST_SKIP() << sshd->why();
    TestSshMan man;
    LogErr err;
    ASSERT_TRUE(trusting_login(man, err)) << err.all() << sshd->log();
    EXPECT_TRUE(man.connected());
    EXPECT_TRUE(sftp_talks(man)) << sshd->log();
    EXPECT_TRUE(log.has("The server is running SSH2"));
    EXPECT_TRUE(log.has("New keys in use"));
    EXPECT_TRUE(log.has("Opening the subsystem: sftp"));
    EXPECT_EQ(err.count(), 0u) << err.all();
    // A second exec on the live connection neither reconnects nor asks.
    ASSERT_TRUE(run(man, err));
    EXPECT_EQ(man.conns.load(), 1);
    EXPECT_EQ(host.asked(), 1u);
}

TEST_F(SshPeer, WrongPasswordAndClosedPort)
{
    if (!start())
        GTEST_SKIP() << sshd->why();
    host.push(KV_ANS_YES);
    {
        TestSshMan man;
        setup(man, fm, "not-the-password");
        LogErr err;
        EXPECT_FALSE(run(man, err));
        EXPECT_EQ(err.last(), "SSH: User authentication failed") << err.all();
    }
    {
        TestSshMan man;
        setup(man, fm);
        man.set_addrs("", ("127.0.0.1:" + std::to_string(closed_port())).c_str(),
                      KV_ProxyOptsSsh());
        LogErr err;
        EXPECT_FALSE(run(man, err));
        EXPECT_TRUE(man.conn_err());
        EXPECT_EQ(err.last(), "SSH: Connection attempt failed. ( connection refused )")
            << err.all();
    }
    {
        TestSshMan man;
        setup(man, fm);
        man.set_addrs("", "nonexistent.invalid", KV_ProxyOptsSsh());
        LogErr err;
        EXPECT_FALSE(run(man, err));
        EXPECT_TRUE(man.conn_err());
        EXPECT_EQ(err.last(), "SSH: Connection attempt failed. ( name not found )") << err.all();
    }
}

// A server pinned to an algorithm the client does not offer: the
// connection's error, not only the session log, says which kind had no
// match. OpenSSH's umac MACs are not ours; no cipher of sshd's is missing
// from our table, so the client's own setting leaves the one sshd offers
// out.
TEST_F(SshPeer, NoCommonCipherOrMacSaysWhich)
{
    struct Row
    {
        const char* name;
        const char* ciphers;
        const char* macs;
        const char* disabled;
        const char* err;
    } rows[] = {
        {"cipher", "aes128-ctr", "", "none,aes128-ctr", "SSH: No suitable cipher found."},
        {"MAC", "aes128-ctr", "umac-64@openssh.com,umac-128-etm@openssh.com", "none",
         "SSH: No suitable MAC algorithm found."},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        Sshd::Conf conf;
        conf.ciphers = r.ciphers;
        conf.macs = r.macs;
        if (!start(conf))
            GTEST_SKIP() << sshd->why();
        TestSshMan man;
        man.opts_.set_ciphers(r.disabled);
        setup(man, fm);
        LogErr err;
        EXPECT_FALSE(run(man, err));
        EXPECT_EQ(err.last(), r.err) << err.all() << sshd->log();
        EXPECT_EQ(host.asked(), 0u);
    }
}

// One sshd per row, offering only that algorithm of its family (and its
// defaults otherwise): every row of the client's offer is exercised
// against OpenSSH.
struct AlgRow
{
    const char* what;
    const char* kex;
    const char* host_keys;
    const char* ciphers;
    const char* macs;
};

class SshPeerAlgs : public SshPeer, public ::testing::WithParamInterface<AlgRow>
{
};

TEST_P(SshPeerAlgs, LogsInAndTalks)
{
    const AlgRow& row = GetParam();
    Sshd::Conf conf;
    // Every kind of host key, so that each host-key algorithm has its key.
    conf.keys = {"ed25519", "ecdsa", "rsa", "dsa"};
    if (row.kex)
        conf.kex = row.kex;
    if (row.host_keys)
        conf.host_key_algs = row.host_keys;
    if (row.ciphers)
        conf.ciphers = row.ciphers;
    if (row.macs)
        conf.macs = row.macs;
    if (!start(conf))
        GTEST_SKIP() << sshd->why();
    TestSshMan man;
    LogErr err;
    ASSERT_TRUE(trusting_login(man, err)) << row.what << "\n" << err.all() << sshd->log();
    EXPECT_TRUE(sftp_talks(man)) << row.what;
}

INSTANTIATE_TEST_SUITE_P(
    EachAlgorithm, SshPeerAlgs,
    ::testing::Values(AlgRow{"curve25519-sha256", "curve25519-sha256", nullptr, nullptr, nullptr},
                      AlgRow{"curve25519-sha256@libssh.org", "curve25519-sha256@libssh.org",
                             nullptr, nullptr, nullptr},
                      AlgRow{"ecdh-sha2-nistp256", "ecdh-sha2-nistp256", nullptr, nullptr, nullptr},
                      AlgRow{"diffie-hellman-group14-sha256", "diffie-hellman-group14-sha256",
                             nullptr, nullptr, nullptr},
                      AlgRow{"diffie-hellman-group1-sha1", "diffie-hellman-group1-sha1", nullptr,
                             nullptr, nullptr},
                      AlgRow{"ssh-ed25519", nullptr, "ssh-ed25519", nullptr, nullptr},
                      AlgRow{"ecdsa-sha2-nistp256", nullptr, "ecdsa-sha2-nistp256", nullptr,
                             nullptr},
                      AlgRow{"rsa-sha2-512", nullptr, "rsa-sha2-512", nullptr, nullptr},
                      AlgRow{"rsa-sha2-256", nullptr, "rsa-sha2-256", nullptr, nullptr},
                      AlgRow{"ssh-rsa", nullptr, "ssh-rsa", nullptr, nullptr},
                      AlgRow{"ssh-dss", nullptr, "ssh-dss", nullptr, nullptr},
                      AlgRow{"3des-cbc", nullptr, nullptr, "3des-cbc", nullptr},
                      AlgRow{"aes128-cbc", nullptr, nullptr, "aes128-cbc", nullptr},
                      AlgRow{"aes192-cbc", nullptr, nullptr, "aes192-cbc", nullptr},
                      AlgRow{"aes256-cbc", nullptr, nullptr, "aes256-cbc", nullptr},
                      AlgRow{"hmac-md5", nullptr, nullptr, nullptr, "hmac-md5"},
                      AlgRow{"hmac-sha1", nullptr, nullptr, nullptr, "hmac-sha1"},
                      AlgRow{"hmac-sha1-96", nullptr, nullptr, nullptr, "hmac-sha1-96"},
                      AlgRow{"hmac-md5-96", nullptr, nullptr, nullptr, "hmac-md5-96"}),
    [](const ::testing::TestParamInfo<AlgRow>& i) {
        std::string n = i.param.what;
        for (char& c : n)
            if (c == '-' || c == '@' || c == '.')
                c = '_';
        return n;
    });

// An old server that knows nothing newer than diffie-hellman-group1-sha1,
// ssh-rsa and ssh-dss, CBC ciphers and SHA-1/MD5 MACs still logs the
// client in.
TEST_F(SshPeer, LegacyOnlyServerStillWorks)
{
    if (!start(Sshd::Conf::legacy()))
        GTEST_SKIP() << sshd->why();
    TestSshMan man;
    LogErr err;
    ASSERT_TRUE(trusting_login(man, err)) << err.all() << sshd->log();
    EXPECT_TRUE(sftp_talks(man)) << sshd->log();
}

// sshd's default offer carries kex-strict-s-v00@openssh.com: a login and a
// re-exchange under strict key exchange (sequence numbers restart behind
// each NEWKEYS) are what the rekey test below runs; here sshd's own log
// says it agreed to it.
TEST_F(SshPeer, StrictKeyExchangeAgreedWithOpenSsh)
{
    Sshd::Conf conf;
    conf.extra = "LogLevel DEBUG3\n";
    if (!start(conf))
        GTEST_SKIP() << sshd->why();
    TestSshMan man;
    LogErr err;
    ASSERT_TRUE(trusting_login(man, err)) << err.all() << sshd->log();
    EXPECT_TRUE(sftp_talks(man));
    EXPECT_TRUE(eventually([&] {
        return sshd->log().find("kex: algorithm: curve25519-sha256") != std::string::npos;
    })) << sshd->log();
    EXPECT_NE(sshd->log().find("will use strict KEX ordering"), std::string::npos);
    EXPECT_EQ(sshd->log().find("strict KEX violation"), std::string::npos) << sshd->log();
}

// No key-exchange method in common: the message names both lists.
TEST_F(SshPeer, NoCommonKexMethodNamesBothLists)
{
    Sshd::Conf conf;
    conf.kex = "diffie-hellman-group16-sha512";
    if (!start(conf))
        GTEST_SKIP() << sshd->why();
    TestSshMan man;
    setup(man, fm);
    LogErr err;
    EXPECT_FALSE(run(man, err));
    EXPECT_NE(err.last().find("No suitable key exchange method found ( ours: curve25519-sha256,"),
              std::string::npos)
        << err.all();
    EXPECT_NE(err.last().find("server's: diffie-hellman-group16-sha512"), std::string::npos)
        << err.all();
    EXPECT_EQ(host.asked(), 0u);
}

// sshd re-keys after 64 KiB each way: the channel goes on across several
// re-exchanges, with the first session identifier.
TEST_F(SshPeer, ServerRekeysMidTransfer)
{
    Sshd::Conf conf;
    conf.extra = "RekeyLimit 64K\n";
    if (!start(conf))
        GTEST_SKIP() << sshd->why();
    TestSshMan man;
    LogErr err;
    ASSERT_TRUE(trusting_login(man, err)) << err.all();
    ASSERT_TRUE(sftp_talks(man));
    // SFTP REALPATH "/" requests, each answered: enough traffic both ways
    // for several re-exchanges.
    TestChan* c = man.chan();
    ASSERT_NE(c, nullptr);
    std::string burst;
    const std::string path = "/";
    for (uint32_t id = 1; id <= 4000; ++id) {
        std::string m;
        m += '\x10';
        for (int s = 24; s >= 0; s -= 8)
            m += static_cast<char>(id >> s);
        m += std::string("\0\0\0\1", 4) + path;
        std::string framed;
        for (int s = 24; s >= 0; s -= 8)
            framed += static_cast<char>(m.size() >> s);
        burst += framed + m;
    }
    c->queue(burst);
    EXPECT_TRUE(
        eventually([&] { return man.chan() && man.chan()->received().size() > 4000 * 13; }, 30000))
        << sshd->log() << (man.chan() ? man.chan()->received().size() : 0) << "\n"
        << [&] {
               std::string t;
               for (const auto& l : log.lines())
                   t += l.text + "\n";
               return t;
           }();
    EXPECT_TRUE(man.connected());
    EXPECT_GE(log.lines().size(), 1u);
    size_t rekeys = 0;
    for (const auto& l : log.lines())
        rekeys += l.text == "Key (re)exchange started";
    EXPECT_GE(rekeys, 2u);
}

// sshd probes the client every second and gives up after two unanswered
// probes: the client's answers keep the connection.
TEST_F(SshPeer, KeepAliveProbesAreAnswered)
{
    Sshd::Conf conf;
    conf.extra = "ClientAliveInterval 1\nClientAliveCountMax 2\n";
    if (!start(conf))
        GTEST_SKIP() << sshd->why();
    TestSshMan man;
    LogErr err;
    ASSERT_TRUE(trusting_login(man, err)) << err.all();
    std::this_thread::sleep_for(std::chrono::milliseconds(4500));
    EXPECT_TRUE(man.connected()) << sshd->log();
    EXPECT_TRUE(sftp_talks(man));
}

// ---- trust

TEST_F(SshPeer, OneDataSourceAsksOnceAndAnswerOneDoesNotStore)
{
    if (!start())
        GTEST_SKIP() << sshd->why();
    host.push(KV_ANS_YES);
    LogErr err;
    {
        TestSshMan a, b;
        setup(a, fm);
        setup(b, fm);
        ASSERT_TRUE(run(a, err)) << err.all();
        ASSERT_TRUE(run(b, err)) << err.all();
    }
    EXPECT_EQ(host.asked(), 1u);
    EXPECT_EQ(KV_SshSess::man_key().entries(), 0u);
    // Another data source knows nothing of that answer.
    TrustFileMan other;
    host.push(KV_ANS_NO);
    TestSshMan c;
    setup(c, other);
    EXPECT_FALSE(run(c, err));
    EXPECT_EQ(host.asked(), 2u);
    EXPECT_EQ(err.last(), "SSH: Server key not accepted.");
    EXPECT_NE(host.questions()[0].find("You're connecting to an untrusted server. ( ED25519 key "
                                       "fingerprint is "),
              std::string::npos);
    EXPECT_EQ(host.kinds()[0], KV_ASK_TRUST2);
}

TEST_F(SshPeer, AnswerTwoStoresAndAChangedKeyIsAskedAsChangedAndReplaced)
{
    if (!start())
        GTEST_SKIP() << sshd->why();
    host.push(KV_ANS_YES_ALL);
    LogErr err;
    {
        TestSshMan a;
        setup(a, fm);
        ASSERT_TRUE(run(a, err)) << err.all();
    }
    ASSERT_EQ(KV_SshSess::man_key().entries(), 1u);
    const KV_SshKey first = static_cast<const KV_SshKeyEntry&>(KV_SshSess::man_key().at(0)).key();
    EXPECT_EQ(first.type(), KV_SSH_KEY_ED25519);
    // The question shows the key's kind and SHA-256 fingerprint as OpenSSH
    // does, and the MD5 form; the store keeps both.
    const std::string q0 = host.questions()[0];
    EXPECT_NE(q0.find("You're connecting to an untrusted server. ( ED25519 key fingerprint is "
                      "SHA256:"),
              std::string::npos)
        << q0;
    EXPECT_NE(q0.find(", MD5:"), std::string::npos) << q0;
    EXPECT_EQ(KV_SshSess::man_key().at(0).descr1().length(), 47u);
    EXPECT_EQ(std::string(KV_SshSess::man_key().at(0).descr2().data()).rfind("SHA256:", 0), 0u);
    {
        // A stored key passes without a question, for any data source.
        TrustFileMan other;
        TestSshMan b;
        setup(b, other);
        ASSERT_TRUE(run(b, err)) << err.all();
        EXPECT_EQ(host.asked(), 1u);
    }
    // The server comes back with other keys: the question says the key
    // changed, and No refuses.
    ASSERT_TRUE(sshd->restart(Sshd::Conf(), true)) << sshd->why();
    host.push(KV_ANS_NO);
    {
        TestSshMan c;
        setup(c, fm);
        EXPECT_FALSE(run(c, err));
    }
    ASSERT_EQ(host.asked(), 2u);
    EXPECT_EQ(err.last(), "SSH: Server key not accepted.");
    EXPECT_EQ(host.questions()[1].rfind("WARNING: the server's host key has changed", 0), 0u)
        << host.questions()[1];
    EXPECT_EQ(host.questions()[1].find("untrusted server"), std::string::npos);
    EXPECT_NE(host.questions()[1].find("( New ED25519 key fingerprint is SHA256:"),
              std::string::npos)
        << host.questions()[1];
    EXPECT_EQ(KV_SshSess::man_key().entries(), 1u);
    // "Always trust" now replaces the old key: one entry, the new key.
    TrustFileMan third;
    host.push(KV_ANS_YES_ALL);
    {
        TestSshMan d;
        setup(d, third);
        ASSERT_TRUE(run(d, err)) << err.all();
    }
    ASSERT_EQ(KV_SshSess::man_key().entries(), 1u);
    EXPECT_FALSE(KV_SshSess::man_key().valid(first, sshd->addr().c_str()));
}

// ---- proxies

class SshPeerProxy : public SshPeer
{
protected:
    bool start_proxy(const std::string& program, const ConfOfPort& conf,
                     const std::vector<std::string>& args)
    {
        const std::string exe = find_program(program);
        if (exe.empty())
            return false;
        EXPECT_TRUE(start_server(
            proxy, lease, configured(exe, args, dir / "proxy.conf", conf, dir / "proxy.log")))
            << log_of(proxy);
        pport = lease.port();
        return true;
    }
    bool via(KV_PROXY_SSH kind)
    {
        host.push(KV_ANS_YES);
        TestSshMan man;
        setup(man, fm);
        KV_ProxyOptsSsh p;
        p.set_addr("127.0.0.1");
        p.set_port(pport);
        p.set_type(kind);
        man.set_addrs("", sshd->addr().c_str(), p);
        LogErr err;
        const bool ok = run(man, err) && sftp_talks(man);
        EXPECT_EQ(err.count(), 0u) << err.all() << proxy->log();
        return ok;
    }
    PortLease lease;
    uint16_t pport = lease.port();
    std::unique_ptr<ChildProc> proxy;
};

TEST_F(SshPeerProxy, ThroughTinyproxyConnect)
{
    if (!start())
        GTEST_SKIP() << sshd->why();
    if (!start_proxy("tinyproxy", [](uint16_t p) { return tinyproxy_conf(p); },
                     {"-d", "-c", dir / "proxy.conf"}))
        GTEST_SKIP() << "tinyproxy is not installed (package tinyproxy)";
    EXPECT_TRUE(via(KV_PROXY_SSH_CONNECT));
    EXPECT_TRUE(log.has("CONNECT " + sshd->addr() + " HTTP/1.0", KV_SESS_LOG_SENT));
}

// A destination without a port asks the proxy for port 22.
TEST_F(SshPeerProxy, ProxyTargetGetsPort22)
{
    if (!start())
        GTEST_SKIP() << sshd->why();
    if (!start_proxy("tinyproxy", [](uint16_t p) { return tinyproxy_conf(p); },
                     {"-d", "-c", dir / "proxy.conf"}))
        GTEST_SKIP() << "tinyproxy is not installed (package tinyproxy)";
    TestSshMan man;
    setup(man, fm);
    man.tmout_open_ms = 2000;
    KV_ProxyOptsSsh p;
    p.set_addr("127.0.0.1");
    p.set_port(pport);
    p.set_type(KV_PROXY_SSH_CONNECT);
    man.set_addrs("", "127.0.0.1", p);
    LogErr err;
    EXPECT_FALSE(run(man, err));
    EXPECT_TRUE(log.has("CONNECT 127.0.0.1:22 HTTP/1.0", KV_SESS_LOG_SENT));
    // Nothing listens there: the proxy's refusal is a failed connection.
    EXPECT_EQ(err.last(), "SSH: Connection attempt failed.") << err.all();
}

TEST_F(SshPeerProxy, ThroughDanteSocks4And5)
{
    if (!start())
        GTEST_SKIP() << sshd->why();
    if (!start_proxy("danted", dante_connect_conf, {"-f", dir / "proxy.conf"}))
        GTEST_SKIP() << "danted is not installed (package dante-server)";
    EXPECT_TRUE(via(KV_PROXY_SSH_SOCKS4));
    EXPECT_TRUE(via(KV_PROXY_SSH_SOCKS5));
}

} // namespace
