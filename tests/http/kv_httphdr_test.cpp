// Request heads: line order by sort key, the request line, the lines the
// CONNECT tunnel sends, the session log of a sent head, and lines that would
// split the head.
#include <gtest/gtest.h>

#include <new>

#include "http/kv_httpacttrans.h"
#include "net/kv_httphdr.h"
#include "support/kv_nettest.h"

namespace {

std::string head(const KV_HttpHdr& h, KV_CommBase* comm = nullptr)
{
    return h.as_str(comm).data();
}

// A line of sort key 4 with a text of the test's choice.
class Other : public KV_HttpHdrElem
{
public:
    explicit Other(const char* t) : text_(t) {}
    KV_String as_str() const override { return text_; }

private:
    KV_String text_;
};

TEST(HttpHdr, TheRequestLineAndHostComeFirstAndOthersKeepTheirOrder)
{
    KV_HttpHdr h;
    ASSERT_TRUE(h.add(new Other("A: 1")));
    ASSERT_TRUE(h.add(new Other("B: 2")));
    ASSERT_TRUE(h.add(new KV_HttpHdrHost("h.test")));
    ASSERT_TRUE(h.add(new KV_HttpHdrMethod("GET", "/a b", KV_HttpVer(1, 1))));
    ASSERT_TRUE(h.add(new Other("C: 3")));
    EXPECT_EQ(head(h), "GET /a%20b HTTP/1.1\r\nHost: h.test\r\nA: 1\r\nB: 2\r\nC: 3\r\n\r\n");
    EXPECT_FALSE(h.add(nullptr));
    h.cleanup();
    EXPECT_EQ(h.list().size(), 0u);
}

TEST(HttpHdr, TheRequestLineLeavesOutWhatIsMissing)
{
    struct Case
    {
        const char* uri;
        KV_HttpVer ver;
        const char* line;
    };
    const Case cases[] = {
        {"/x", KV_HttpVer(1, 0), "GET /x HTTP/1.0"},
        {"/x", KV_HttpVer(), "GET /x"},
        {"", KV_HttpVer(1, 1), "GET HTTP/1.1"},
        // an escape stays, a blank beside it is escaped all the same
        {"/a%20b c", KV_HttpVer(1, 1), "GET /a%20b%20c HTTP/1.1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_STREQ(KV_HttpHdrMethod("GET", c.uri, c.ver).as_str().data(), c.line);
    }
}

TEST(HttpHdr, ConnectHeadsByVersion)
{
    KV_HttpHdr h10;
    ASSERT_TRUE(KV_HttpActConnect::get_hdr(h10, "ftp.test:21", KV_HttpVer(1, 0)));
    EXPECT_EQ(head(h10), "CONNECT ftp.test:21 HTTP/1.0\r\n\r\n");
    KV_HttpHdr h11;
    ASSERT_TRUE(KV_HttpActConnect::get_hdr(h11, "ftp.test:21", KV_HttpVer(1, 1)));
    EXPECT_EQ(head(h11), "CONNECT ftp.test:21 HTTP/1.1\r\nHost: ftp.test:21\r\n\r\n");
}

TEST(HttpHdr, ProxyAuthorizationIsBasic)
{
    EXPECT_STREQ(KV_HttpHdrProxyAuth("Aladdin", "open sesame").as_str().data(),
                 "Proxy-Authorization: Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==");
    EXPECT_STREQ(KV_HttpHdrProxyAuth("", "").as_str().data(), "Proxy-Authorization: Basic Og==");
}

TEST(HttpHdr, EachLineIsLoggedAsSent)
{
    kvtest::TestConnector conn(kvtest::record_sessions());
    KV_HttpHdr h;
    ASSERT_TRUE(KV_HttpActConnect::get_hdr(h, "ftp.test:21", KV_HttpVer(1, 1)));
    EXPECT_FALSE(head(h, &conn).empty());
    const auto lines = conn.log.lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].text, "CONNECT ftp.test:21 HTTP/1.1");
    EXPECT_EQ(lines[0].kind, KV_SESS_LOG_SENT);
    EXPECT_EQ(lines[0].tavo_id, 7u);
    EXPECT_EQ(lines[1].text, "Host: ftp.test:21");
}

// Base64 hides nothing: the server and the proxy get the credentials, the
// session log only a mask.
TEST(HttpHdr, CredentialsGoOnTheWireButTheLogShowsAMask)
{
    kvtest::TestConnector conn(kvtest::record_sessions());
    KV_HttpHdr h;
    ASSERT_TRUE(KV_HttpActConnect::get_hdr(h, "ftp.test:21", KV_HttpVer(1, 0)));
    ASSERT_TRUE(h.add(new KV_HttpHdrAuth("Aladdin", "open sesame")));
    ASSERT_TRUE(h.add(new KV_HttpHdrProxyAuth("pu", "proxy secret")));
    const std::string cred = KV_String("Aladdin:open sesame").encrypt_base64().data();
    const std::string pcred = KV_String("pu:proxy secret").encrypt_base64().data();
    EXPECT_EQ(head(h, &conn), "CONNECT ftp.test:21 HTTP/1.0\r\nAuthorization: Basic " + cred +
                                  "\r\nProxy-Authorization: Basic " + pcred + "\r\n\r\n");
    std::vector<std::string> logged;
    for (const auto& l : conn.log.lines()) {
        logged.push_back(l.text);
        EXPECT_EQ(l.text.find(cred), std::string::npos) << l.text;
        EXPECT_EQ(l.text.find(pcred), std::string::npos) << l.text;
        EXPECT_EQ(l.text.find("secret"), std::string::npos) << l.text;
    }
    EXPECT_EQ(logged, (std::vector<std::string>{"CONNECT ftp.test:21 HTTP/1.0",
                                                "Authorization: Basic ******",
                                                "Proxy-Authorization: Basic ******"}));
}

// A line with a line end of its own would put lines into the head that
// nobody added: no head is made, and nothing is logged.
TEST(HttpHdr, ALineWithALineEndSpoilsTheHead)
{
    for (const char* host : {"h.test\r\nX-Injected: 1", "h.test\nX: 1", "a%\r\nb"}) {
        SCOPED_TRACE(host);
        kvtest::TestConnector conn(kvtest::record_sessions());
        KV_HttpHdr h;
        ASSERT_TRUE(KV_HttpActConnect::get_hdr(h, host, KV_HttpVer(1, 1)));
        EXPECT_EQ(head(h, &conn), "");
        EXPECT_TRUE(conn.log.lines().empty());
    }
}

} // namespace
