// Proxy handshakes byte by byte: the requests each kind builds, the replies
// it accepts (whole, in pieces, with the protocol's first bytes behind
// them) and every reply it must refuse.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "net/kv_proxy.h"
#include "net/kv_session.h"
#include "support/kv_nettest.h"

namespace {

using namespace kvtest;

std::string text(const KV_Stream& st)
{
    return std::string(reinterpret_cast<const char*>(static_cast<const unsigned char*>(st)),
                       st.length());
}

// A handshake driven the way a session drives it: replies first, then the
// next request. The session exists only for its peer address (a SOCKS
// BIND's 0.0.0.0 stands for it); nothing is connected.
class Handshake
{
public:
    explicit Handshake(KV_Proxy* p) : proxy(p) {}
    ~Handshake() { delete proxy; }

    // Hands the bytes to the handshake (as one receive) and runs one pass;
    // false once the handshake refused.
    bool pass(const std::string& reply = std::string())
    {
        if (!ok)
            return false;
        in.append(reinterpret_cast<const unsigned char*>(reply.data()),
                  static_cast<uint32_t>(reply.size()));
        if (!in.empty())
            ok = proxy->process_in(&sess, in, out, done);
        if (ok && !done)
            ok = proxy->process_out(&sess, out, done);
        return ok;
    }
    // The bytes the handshake sent since the last call.
    std::string sent()
    {
        std::string s = text(out);
        out.clear();
        return s;
    }
    std::string rest() const { return text(in); }

    TestConnector conn{record_sessions()};
    KV_Socket sock;
    KV_Session sess{&conn, sock, KV_InetAddr("192.0.2.7", KV_Port(1080))};
    KV_Proxy* proxy;
    KV_Stream in{64};
    KV_Stream out{64};
    bool done = false;
    bool ok = true;
};

// ---------------------------------------------------------------------------
// HTTP CONNECT

TEST(ProxyHttp, RequestsATunnelWithHttp10)
{
    Handshake h(new KV_ProxyHttp(&h.conn, "ftp.test:21", KV_LoginData()));
    ASSERT_TRUE(h.pass());
    EXPECT_EQ(h.sent(), "CONNECT ftp.test:21 HTTP/1.0\r\n\r\n");
    EXPECT_TRUE(h.conn.log.has("CONNECT ftp.test:21 HTTP/1.0", KV_SESS_LOG_SENT));
    ASSERT_TRUE(h.pass());
    EXPECT_EQ(h.sent(), "") << "the request goes out once";

    Handshake a(new KV_ProxyHttp(&a.conn, "ftp.test:21", KV_LoginData("Aladdin", "open sesame")));
    ASSERT_TRUE(a.pass());
    EXPECT_EQ(a.sent(), "CONNECT ftp.test:21 HTTP/1.0\r\n"
                        "Proxy-Authorization: Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==\r\n\r\n");
}

TEST(ProxyHttp, ATwoHundredReplyOpensTheTunnel)
{
    struct Case
    {
        const char* what;
        std::vector<std::string> chunks;
    };
    const std::string reply = "HTTP/1.0 200 Connection established\r\nProxy-agent: t\r\n\r\n";
    std::vector<std::string> single;
    for (char c : reply + "SSH-2.0")
        single.emplace_back(1, c);
    const Case cases[] = {
        {"whole", {reply + "SSH-2.0"}},
        {"a byte at a time", single},
        {"LF line ends", {"HTTP/1.1 200 OK\nVia: x\n\nSSH-2.0"}},
        {"an interim reply first", {"HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\n\r\nSSH-2.0"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Handshake h(new KV_ProxyHttp(&h.conn, "ftp.test:21", KV_LoginData()));
        ASSERT_TRUE(h.pass());
        for (const std::string& chunk : c.chunks)
            ASSERT_TRUE(h.pass(chunk));
        EXPECT_TRUE(h.done);
        EXPECT_EQ(h.rest(), "SSH-2.0");
    }
    Handshake h(new KV_ProxyHttp(&h.conn, "ftp.test:21", KV_LoginData()));
    ASSERT_TRUE(h.pass());
    ASSERT_TRUE(h.pass(reply));
    EXPECT_TRUE(h.conn.log.has("HTTP/1.0 200 Connection established", KV_SESS_LOG_RECV));
    EXPECT_TRUE(h.conn.log.has("Proxy-agent: t", KV_SESS_LOG_RECV));
}

// A refusal ends the handshake at its status line, which is logged as the
// reason; a reply that is no HTTP reply, or one that never ends, too.
TEST(ProxyHttp, ARefusalOrAMalformedReplyFails)
{
    struct Case
    {
        const char* what;
        std::string reply;
        const char* logged; // the received line flagged as the error
    };
    const Case cases[] = {
        {"407", "HTTP/1.0 407 Proxy Authentication Required\r\n",
         "HTTP/1.0 407 Proxy Authentication Required"},
        {"502", "HTTP/1.1 502 Bad Gateway\r\nX: y\r\n\r\n", "HTTP/1.1 502 Bad Gateway"},
        {"300", "HTTP/1.1 301 Moved\r\n\r\n", "HTTP/1.1 301 Moved"},
        {"not HTTP", "SSH-2.0-OpenSSH\r\n", "SSH-2.0-OpenSSH"},
        {"two-digit code", "HTTP/1.0 20 OK\r\n", "HTTP/1.0 20 OK"},
        {"four-digit code", "HTTP/1.0 2000 OK\r\n", "HTTP/1.0 2000 OK"},
        {"no version", "HTTP/ 200 OK\r\n", "HTTP/ 200 OK"},
        {"empty head", "\r\n", nullptr},
        {"endless line", std::string(9000, 'a'), "HTTP proxy reply too long"},
        {"endless head",
         "HTTP/1.0 200 OK\r\n" +
             [] {
                 std::string s;
                 for (int i = 0; i < 80; ++i)
                     s += "X-Filler: " + std::string(1000, 'f') + "\r\n";
                 return s;
             }(),
         "HTTP proxy reply too long"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Handshake h(new KV_ProxyHttp(&h.conn, "ftp.test:21", KV_LoginData()));
        ASSERT_TRUE(h.pass());
        EXPECT_FALSE(h.pass(c.reply));
        EXPECT_FALSE(h.done);
        if (c.logged) {
            const SessLog::Line* l = h.conn.log.find(c.logged);
            ASSERT_NE(l, nullptr);
            EXPECT_EQ(l->kind, KV_SESS_LOG_RECV);
            EXPECT_TRUE(l->err);
        }
    }
}

TEST(ProxyHttp, AnUnfinishedReplyWaits)
{
    Handshake h(new KV_ProxyHttp(&h.conn, "ftp.test:21", KV_LoginData()));
    ASSERT_TRUE(h.pass());
    EXPECT_TRUE(h.pass("HTTP/1.0 200 OK\r\n"));
    EXPECT_TRUE(h.pass("Via: x\r"));
    EXPECT_FALSE(h.done);
    EXPECT_TRUE(h.pass("\n\r\n"));
    EXPECT_TRUE(h.done);
}

// Whatever kind of proxy: the login goes to the proxy, never into the
// session log.
TEST(ProxyLogin, ThePasswordReachesTheProxyButNotTheLog)
{
    struct Case
    {
        const char* what;
        std::function<KV_Proxy*(KV_CommBase*, const KV_LoginData&)> make;
        std::vector<std::string> replies; // fed one per pass after the first
        std::string on_wire;              // some bytes the proxy must have got
        const char* masked;               // a line the log must show, or null
    };
    const std::string pass = "s3cret-pw";
    const std::string b64 = KV_String(("joe:" + pass).c_str()).encrypt_base64().data();
    const Case cases[] = {
        {"HTTP CONNECT",
         [](KV_CommBase* c, const KV_LoginData& l) {
             return new KV_ProxyHttp(c, "ftp.test:21", l);
         },
         {"HTTP/1.0 200 OK\r\n\r\n"},
         "Proxy-Authorization: Basic " + b64 + "\r\n",
         "Proxy-Authorization: Basic ******"},
        {"SOCKS5 user and password",
         [](KV_CommBase* c, const KV_LoginData& l) {
             return new KV_ProxySocks5(c, "ftp.test:21", l, false);
         },
         {bytes({5, 2}), bytes({1, 0}), bytes({5, 0, 0, 1, 10, 0, 0, 9, 0, 21})},
         bytes({1, 3, 'j', 'o', 'e', 9}) + pass,
         nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Handshake h(c.make(&h.conn, KV_LoginData("joe", pass.c_str())));
        ASSERT_TRUE(h.pass());
        std::string wire = h.sent();
        for (const std::string& r : c.replies) {
            ASSERT_TRUE(h.pass(r));
            wire += h.sent();
        }
        EXPECT_TRUE(h.done);
        EXPECT_NE(wire.find(c.on_wire), std::string::npos);
        const auto lines = h.conn.log.lines();
        EXPECT_FALSE(lines.empty());
        for (const SessLog::Line& l : lines) {
            EXPECT_EQ(l.text.find(pass), std::string::npos) << l.text;
            EXPECT_EQ(l.text.find(b64), std::string::npos) << l.text;
        }
        if (c.masked) {
            EXPECT_TRUE(h.conn.log.has(c.masked, KV_SESS_LOG_SENT));
        }
    }
}

// ---------------------------------------------------------------------------
// SOCKS4

TEST(ProxySocks4, SendsTheEightByteRequestWithTheUser)
{
    Handshake h(new KV_ProxySocks4(&h.conn, "10.0.0.1:21", KV_LoginData("u"), false));
    ASSERT_TRUE(h.pass());
    EXPECT_EQ(h.sent(), bytes({0x04, 0x01, 0x00, 0x15, 0x0A, 0x00, 0x00, 0x01, 'u', 0x00}));
    EXPECT_TRUE(h.conn.log.has("SOCKS4 - CONNECT ( 10.0.0.1:21 [ ip: 10.0.0.1 , port: 21 ] )",
                               KV_SESS_LOG_SENT));
    ASSERT_TRUE(h.pass());
    EXPECT_EQ(h.sent(), "");

    Handshake b(new KV_ProxySocks4(&b.conn, "10.0.0.1:2121", KV_LoginData(), true));
    ASSERT_TRUE(b.pass());
    EXPECT_EQ(b.sent(), bytes({0x04, 0x02, 0x08, 0x49, 0x0A, 0x00, 0x00, 0x01, 0x00}));
}

TEST(ProxySocks4, AGrantedReplyEndsTheHandshake)
{
    Handshake h(new KV_ProxySocks4(&h.conn, "10.0.0.1:21", KV_LoginData(), false));
    ASSERT_TRUE(h.pass());
    ASSERT_TRUE(h.pass(bytes({0x00, 0x5A, 0x00, 0x15, 0x0A, 0x00})));
    EXPECT_FALSE(h.done) << "six of eight bytes";
    ASSERT_TRUE(h.pass(bytes({0x00, 0x01}) + "220 ready"));
    EXPECT_TRUE(h.done);
    EXPECT_EQ(h.rest(), "220 ready");
    EXPECT_TRUE(h.conn.log.has("SOCKS4 - OK ( code: 90, address: 10.0.0.1:21 )", KV_SESS_LOG_RECV));
}

TEST(ProxySocks4, RefusalsFail)
{
    for (int code : {0x5B, 0x5C, 0x5D, 0x00, 0xFF}) {
        SCOPED_TRACE(code);
        Handshake h(new KV_ProxySocks4(&h.conn, "10.0.0.1:21", KV_LoginData(), false));
        ASSERT_TRUE(h.pass());
        EXPECT_FALSE(h.pass(bytes({0x00, code, 0, 0, 0, 0, 0, 0})));
        const SessLog::Line* l =
            h.conn.log.find("SOCKS4 - ERROR ( code: " + std::to_string(code) + " )");
        ASSERT_NE(l, nullptr);
        EXPECT_TRUE(l->err);
    }
}

// SOCKS4 carries an address only: a name that does not resolve (or no port)
// is no destination, and 0.0.0.0 must not be sent in its place.
TEST(ProxySocks4, ADestinationWithoutAddressIsRefused)
{
    for (const char* dst : {"no-such-host.invalid:21", "10.0.0.1", "10.0.0.1:0", "10.0.0.1:x"}) {
        SCOPED_TRACE(dst);
        Handshake h(new KV_ProxySocks4(&h.conn, dst, KV_LoginData(), false));
        EXPECT_FALSE(h.pass());
        EXPECT_EQ(h.sent(), "");
    }
}

TEST(ProxySocks4, ABindReportsTheBoundAddressAndChecksTheSecondReply)
{
    for (int second : {0x5A, 0x5B}) {
        SCOPED_TRACE(second);
        Handshake h(new KV_ProxySocks4(&h.conn, "10.0.0.1:21", KV_LoginData(), true));
        ASSERT_TRUE(h.pass());
        // 0.0.0.0 stands for the proxy's own address.
        ASSERT_TRUE(h.pass(bytes({0x00, 0x5A, 0x04, 0x01, 0, 0, 0, 0})));
        EXPECT_FALSE(h.done);
        EXPECT_EQ(h.conn.local_addr().as_str(KV_IADDR_ADDR_PORT), KV_String("192.0.2.7:1025"));
        EXPECT_EQ(h.pass(bytes({0x00, second, 0x00, 0x14, 0x0A, 0x00, 0x00, 0x01})),
                  second == 0x5A);
        EXPECT_EQ(h.done, second == 0x5A);
    }
    Handshake h(new KV_ProxySocks4(&h.conn, "10.0.0.1:21", KV_LoginData(), true));
    ASSERT_TRUE(h.pass());
    ASSERT_TRUE(h.pass(bytes({0x00, 0x5A, 0x04, 0x01, 0x0A, 0x01, 0x02, 0x03})));
    EXPECT_EQ(h.conn.local_addr().as_str(KV_IADDR_ADDR_PORT), KV_String("10.1.2.3:1025"));
}

// ---------------------------------------------------------------------------
// SOCKS5

TEST(ProxySocks5, WithoutLoginOffersNoAuthenticationThenAsksForTheName)
{
    Handshake h(new KV_ProxySocks5(&h.conn, "127.0.0.10:21", KV_LoginData(), false));
    ASSERT_TRUE(h.pass());
    EXPECT_EQ(h.sent(), bytes({0x05, 0x01, 0x00}));
    ASSERT_TRUE(h.pass());
    EXPECT_EQ(h.sent(), "") << "nothing before the proxy chose";
    ASSERT_TRUE(h.pass(bytes({0x05, 0x00})));
    EXPECT_EQ(h.sent(), bytes({0x05, 0x01, 0x00, 0x03, 0x0A}) + "127.0.0.10" + bytes({0x00, 0x15}));
    EXPECT_TRUE(h.conn.log.has("SOCKS5 - CONNECT ( 127.0.0.10:21 )", KV_SESS_LOG_SENT));
    ASSERT_TRUE(h.pass(bytes({0x05, 0x00, 0x00, 0x01, 0x7F, 0, 0, 1, 0x30, 0x39}) + "rest"));
    EXPECT_TRUE(h.done);
    EXPECT_EQ(h.rest(), "rest");
    EXPECT_TRUE(
        h.conn.log.has("SOCKS5 - OK ( code: 0, address: 127.0.0.1:12345 )", KV_SESS_LOG_RECV));
}

TEST(ProxySocks5, WithLoginSendsOneUserRequest)
{
    Handshake h(new KV_ProxySocks5(&h.conn, "localhost:21", KV_LoginData("joe", "pw"), true));
    ASSERT_TRUE(h.pass());
    EXPECT_EQ(h.sent(), bytes({0x05, 0x01, 0x02}));
    ASSERT_TRUE(h.pass(bytes({0x05, 0x02})));
    EXPECT_EQ(h.sent(), bytes({0x01, 0x03, 'j', 'o', 'e', 0x02, 'p', 'w'}));
    // However long the proxy takes, the login goes once.
    ASSERT_TRUE(h.pass());
    ASSERT_TRUE(h.pass());
    EXPECT_EQ(h.sent(), "");
    ASSERT_TRUE(h.pass(bytes({0x01, 0x00})));
    EXPECT_EQ(h.sent(), bytes({0x05, 0x02, 0x00, 0x03, 0x09}) + "localhost" + bytes({0x00, 0x15}));
}

// The login goes out with one-byte lengths: nothing longer is sent cut.
TEST(ProxySocks5, LongLoginsAndNamesAreRefused)
{
    struct Case
    {
        const char* what;
        std::string user, pass, dst;
        bool ok;
    };
    const std::string l255(255, 'x');
    const std::string l256(256, 'x');
    const std::string long_name = "1.1.1.1" + std::string(249, 'a');
    const Case cases[] = {
        {"255-byte user and password", l255, l255, "localhost:21", true},
        {"256-byte user", l256, "pw", "localhost:21", false},
        {"256-byte password", "joe", l256, "localhost:21", false},
        {"256-byte name", "", "", long_name + ":21", false},
        {"no port", "", "", "localhost", false},
        {"no name", "", "", ":21", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const KV_LoginData login(c.user.c_str(), c.pass.c_str());
        Handshake h(new KV_ProxySocks5(&h.conn, c.dst.c_str(), login, false));
        bool ok = h.pass();
        if (ok && !login.empty()) {
            h.sent();
            ok = h.pass(bytes({0x05, 0x02}));
            if (ok && c.ok) {
                EXPECT_EQ(h.sent(), bytes({0x01, 0xFF}) + l255 + bytes({0xFF}) + l255);
            }
            ok = ok && h.pass(bytes({0x01, 0x00}));
        } else if (ok) {
            ok = h.pass(bytes({0x05, 0x00}));
        }
        EXPECT_EQ(ok, c.ok);
    }
}

TEST(ProxySocks5, RepliesAreCompleteAtTheirOwnLength)
{
    struct Case
    {
        const char* what;
        std::string reply; // without the trailing protocol bytes
        const char* logged;
    };
    const Case cases[] = {
        {"IPv4", bytes({5, 0, 0, 1, 10, 0, 0, 9, 0, 21}),
         "SOCKS5 - OK ( code: 0, address: 10.0.0.9:21 )"},
        {"name of 9 bytes", bytes({5, 0, 0, 3, 9}) + "proxy.one" + bytes({0, 21}),
         "SOCKS5 - OK ( code: 0, address: proxy.one:21 )"},
        {"IPv6", bytes({5, 0, 0, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 21}),
         "SOCKS5 - OK ( code: 0, address: [::1]:21 )"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Handshake h(new KV_ProxySocks5(&h.conn, "localhost:21", KV_LoginData(), false));
        ASSERT_TRUE(h.pass());
        ASSERT_TRUE(h.pass(bytes({5, 0})));
        ASSERT_TRUE(h.pass(c.reply.substr(0, c.reply.size() - 1)));
        EXPECT_FALSE(h.done);
        ASSERT_TRUE(h.pass(c.reply.substr(c.reply.size() - 1) + "220"));
        EXPECT_TRUE(h.done);
        EXPECT_EQ(h.rest(), "220");
        EXPECT_TRUE(h.conn.log.has(c.logged, KV_SESS_LOG_RECV));
    }
}

TEST(ProxySocks5, RefusalsAndMalformedRepliesFail)
{
    struct Case
    {
        const char* what;
        bool login;
        std::vector<std::string> replies; // the last one must fail
        const char* logged;
    };
    const Case cases[] = {
        {"no acceptable method", false, {bytes({5, 0xFF})}, "SOCKS5 - ERROR ( method: 255 )"},
        {"a method not offered", false, {bytes({5, 2})}, "SOCKS5 - ERROR ( method: 2 )"},
        {"no login offered", true, {bytes({5, 0})}, "SOCKS5 - ERROR ( method: 0 )"},
        {"method reply of SOCKS4", false, {bytes({4, 0})}, "SOCKS5 - ERROR ( method: 0 )"},
        {"login refused",
         true,
         {bytes({5, 2}), bytes({1, 1})},
         "SOCKS5 - AUTHENTICATION ERROR ( code: 1 )"},
        {"general failure",
         false,
         {bytes({5, 0}), bytes({5, 1, 0, 1, 0, 0, 0, 0, 0, 0})},
         "SOCKS5 - ERROR ( code: 1 )"},
        {"connection refused",
         false,
         {bytes({5, 0}), bytes({5, 5, 0, 1, 0, 0, 0, 0, 0, 0})},
         "SOCKS5 - ERROR ( code: 5 )"},
        {"unknown address type",
         false,
         {bytes({5, 0}), bytes({5, 0, 0, 7, 0})},
         "SOCKS5 - ERROR ( malformed reply )"},
        {"empty name",
         false,
         {bytes({5, 0}), bytes({5, 0, 0, 3, 0, 0, 21})},
         "SOCKS5 - ERROR ( malformed reply )"},
        {"wrong version",
         false,
         {bytes({5, 0}), bytes({4, 0, 0, 1, 0, 0, 0, 0, 0, 0})},
         "SOCKS5 - ERROR ( malformed reply )"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const KV_LoginData login = c.login ? KV_LoginData("joe", "pw") : KV_LoginData();
        Handshake h(new KV_ProxySocks5(&h.conn, "localhost:21", login, false));
        ASSERT_TRUE(h.pass());
        for (size_t i = 0; i + 1 < c.replies.size(); ++i)
            ASSERT_TRUE(h.pass(c.replies[i]));
        EXPECT_FALSE(h.pass(c.replies.back()));
        EXPECT_FALSE(h.done);
        const SessLog::Line* l = h.conn.log.find(c.logged);
        ASSERT_NE(l, nullptr);
        EXPECT_TRUE(l->err);
    }
}

TEST(ProxySocks5, ABindReportsTheBoundAddressAndChecksTheSecondReply)
{
    for (int second : {0, 2}) {
        SCOPED_TRACE(second);
        Handshake h(new KV_ProxySocks5(&h.conn, "localhost:21", KV_LoginData(), true));
        ASSERT_TRUE(h.pass());
        h.sent();
        ASSERT_TRUE(h.pass(bytes({5, 0})));
        EXPECT_EQ(h.sent().at(1), 0x02);
        ASSERT_TRUE(h.pass(bytes({5, 0, 0, 1, 0, 0, 0, 0, 0x04, 0x02})));
        EXPECT_FALSE(h.done);
        EXPECT_EQ(h.conn.local_addr().as_str(KV_IADDR_ADDR_PORT), KV_String("192.0.2.7:1026"));
        EXPECT_EQ(h.pass(bytes({5, second, 0, 1, 10, 0, 0, 1, 0, 20})), second == 0);
        EXPECT_EQ(h.done, second == 0);
    }
    // The address announced to the server must be IPv4.
    Handshake h(new KV_ProxySocks5(&h.conn, "localhost:21", KV_LoginData(), true));
    ASSERT_TRUE(h.pass());
    ASSERT_TRUE(h.pass(bytes({5, 0})));
    EXPECT_FALSE(h.pass(bytes({5, 0, 0, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 4, 2})));
}

} // namespace
