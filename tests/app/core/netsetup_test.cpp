// The network setup: the system's proxy from the proxy variables, ports
// that never wrap, and what the setup writes into the groups and the root.
#include "core/netsetup.h"

#include "datasources/kv_dstree.h"
#include "datasources/kv_dstreenodegrp.h"
#include "foundation/kv_file.h"
#include "root/kv_filemanpool.h"
#include "support/kv_dstest.h"
#include "support/kv_testdir.h"

#include <gtest/gtest.h>
#include <map>
#include <string>

namespace {

TEST(SysProxy, ProxyVariables)
{
    struct Row
    {
        std::map<std::string, std::string> env;
        bool uses;
        int protocol;
        const char* addr;
        const char* port;
        const char* user;
        const char* pass;
    } rows[] = {
        {{}, false, 0, "", "", "", ""},
        {{{"http_proxy", "  "}}, false, 0, "", "", "", ""},
        {{{"http_proxy", "http://proxy.example.com:3128/"}},
         true,
         0,
         "proxy.example.com",
         "3128",
         "",
         ""},
        {{{"http_proxy", "proxy.example.com"}}, true, 0, "proxy.example.com", "8080", "", ""},
        // https_proxy comes first, then http_proxy, then all_proxy.
        {{{"all_proxy", "socks5://s:1"},
          {"http_proxy", "http://h:2"},
          {"https_proxy", "http://t:3"}},
         true,
         0,
         "t",
         "3",
         "",
         ""},
        {{{"all_proxy", "socks5://s:1"}, {"http_proxy", "http://h:2"}}, true, 0, "h", "2", "", ""},
        {{{"all_proxy", "SOCKS5H://s"}}, true, 2, "s", "1080", "", ""},
        {{{"all_proxy", "socks5://s:1085"}}, true, 2, "s", "1085", "", ""},
        {{{"all_proxy", "socks4://s4"}}, true, 1, "s4", "1080", "", ""},
        {{{"all_proxy", "socks://s4:9050"}}, true, 1, "s4", "9050", "", ""},
        {{{"http_proxy", "http://anna:p%40ss%3Aword@10.0.0.1:8000"}},
         true,
         0,
         "10.0.0.1",
         "8000",
         "anna",
         "p@ss:word"},
        {{{"http_proxy", "http://bob@[::1]:3128"}}, true, 0, "::1", "3128", "bob", ""},
        {{{"http_proxy", "http://:8080"}}, false, 0, "", "", "", ""},
        // The upper-case spellings many desktops set count too, after the
        // lower-case one of the same name; HTTP_PROXY never does (a CGI
        // environment takes it from a request's "Proxy:" header).
        {{{"HTTPS_PROXY", "http://T:4"}}, true, 0, "T", "4", "", ""},
        {{{"ALL_PROXY", "socks5://S:5"}}, true, 2, "S", "5", "", ""},
        {{{"HTTPS_PROXY", "http://T:4"}, {"https_proxy", "http://t:3"}}, true, 0, "t", "3", "", ""},
        {{{"ALL_PROXY", "socks5://S:5"}, {"all_proxy", "socks4://s:1"}}, true, 1, "s", "1", "", ""},
        {{{"HTTPS_PROXY", "http://T:4"}, {"http_proxy", "http://h:2"}}, true, 0, "T", "4", "", ""},
        {{{"ALL_PROXY", "socks5://S:5"}, {"http_proxy", "http://h:2"}}, true, 0, "h", "2", "", ""},
        {{{"HTTP_PROXY", "http://evil:6"}}, false, 0, "", "", "", ""},
        {{{"HTTP_PROXY", "http://evil:6"}, {"ALL_PROXY", "socks5://S:5"}},
         true,
         2,
         "S",
         "5",
         "",
         ""},
    };
    for (const Row& r : rows) {
        std::string trace;
        for (const auto& [k, v] : r.env) {
            trace += k + "=" + v + " ";
        }
        SCOPED_TRACE(trace);
        const CSysProxy p = ReadSysProxy([&r](const char* var) {
            const auto it = r.env.find(var);
            return it == r.env.end() ? QByteArray() : QByteArray(it->second.c_str());
        });
        EXPECT_EQ(p.uses_proxy, r.uses);
        EXPECT_EQ(p.protocol, r.protocol);
        EXPECT_STREQ(p.addr.data(), r.addr);
        EXPECT_STREQ(p.port.data(), r.port);
        EXPECT_STREQ(p.user.data(), r.user);
        EXPECT_STREQ(p.pass.data(), r.pass);
    }
}

TEST(SysProxy, PortsAreNeverCut)
{
    struct Row
    {
        const char* text;
        bool ok;
        uint16_t port;
    } rows[] = {{"8080", true, 8080},     {" 1080 ", true, 1080}, {"0", true, 0},
                {"65535", true, 65535},   {"65536", false, 0},    {"70000", false, 0},
                {"4294971760", false, 0}, {"", false, 0},         {"  ", false, 0},
                {"80a", false, 0},        {"-1", false, 0}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.text);
        uint16_t port = 7;
        EXPECT_EQ(ParseProxyPort(r.text, port), r.ok);
        EXPECT_EQ(port, r.ok ? r.port : 7);
    }
}

class NetSetupTest : public kvtest::TempDirTest
{
protected:
    void SetUp() override
    {
        kvtest::TempDirTest::SetUp();
        ASSERT_TRUE(KV_File::set_path(KV_PATH_SETTINGS, dir.c_str()));
        ASSERT_TRUE(kvtest::write_file(dir / "kivrel.ds", ""));
        ASSERT_TRUE(pool.tree().load(pool.man_trans()));
    }
    void TearDown() override { dstest::reset_trans_statics(); }

    template <class G> G* Group(KV_DS_NODE_TYPE type)
    {
        return dynamic_cast<G*>(pool.tree().find(type, true));
    }
    KV_DsTreeNodeGrpFtp* Ftp() { return Group<KV_DsTreeNodeGrpFtp>(KV_DS_NODE_FTP); }
    KV_DsTreeNodeGrpHttp* Http() { return Group<KV_DsTreeNodeGrpHttp>(KV_DS_NODE_HTTP); }
    KV_DsTreeNodeGrpSftp* Sftp() { return Group<KV_DsTreeNodeGrpSftp>(KV_DS_NODE_SFTP); }

    KV_FileManPool pool;
};

TEST_F(NetSetupTest, ProxyTypePerGroup)
{
    ASSERT_NE(Ftp(), nullptr);
    ASSERT_NE(Http(), nullptr);
    ASSERT_NE(Sftp(), nullptr);
    struct Row
    {
        int kind;
        int protocol;
        int ftp, http, sftp;
    } rows[] = {
        {0, 0, 0, 0, 0}, {0, 2, 0, 0, 0}, {1, 0, 1, 1, 1}, {1, 1, 2, 3, 2}, {1, 2, 3, 4, 3},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << "kind " << r.kind << " protocol " << r.protocol);
        CNetSetup s;
        s.kind = r.kind;
        s.protocol = r.protocol;
        s.addr = "proxy.example.com";
        s.port = " 3128 ";
        s.user = "anna";
        s.pass = "secret";
        ASSERT_TRUE(ApplyNetSetup(pool, s));
        EXPECT_EQ(Ftp()->proxy().type(), r.ftp);
        EXPECT_EQ(Http()->proxy().type(), r.http);
        EXPECT_EQ(Sftp()->proxy().type(), r.sftp);
        // A direct connection still writes what the proxy pages hold.
        EXPECT_EQ(Http()->proxy().addr(), "proxy.example.com");
        EXPECT_EQ(Sftp()->proxy().port(), 3128);
        EXPECT_EQ(Ftp()->proxy().ldata().user(), "anna");
        EXPECT_EQ(Http()->proxy().ldata().pass(), "secret");
    }

    // A protocol outside the list keeps each group's type.
    CNetSetup odd;
    odd.kind = 1;
    odd.protocol = 3;
    ASSERT_TRUE(ApplyNetSetup(pool, odd));
    EXPECT_EQ(Http()->proxy().type(), KV_PROXY_HTTP_SOCKS5);
}

TEST_F(NetSetupTest, PortsAndLimits)
{
    CNetSetup s;
    s.kind = 1;
    s.port = "1080";
    s.limit = true;
    s.down = 150.5;
    s.up = 20;
    ASSERT_TRUE(ApplyNetSetup(pool, s));
    EXPECT_EQ(Ftp()->proxy().port(), 1080);
    EXPECT_DOUBLE_EQ(KV_FileTransManOpts::bwt_speed_in(), 150.5);
    EXPECT_DOUBLE_EQ(KV_FileTransManOpts::bwt_speed_out(), 20.0);

    // Blanks, and a port beyond 16 bits, leave the ports as they were: 70000
    // must not become 4464.
    for (const char* port : {" \t", "70000"}) {
        SCOPED_TRACE(port);
        s.port = port;
        ASSERT_TRUE(ApplyNetSetup(pool, s));
        EXPECT_EQ(Ftp()->proxy().port(), 1080);
        EXPECT_EQ(Http()->proxy().port(), 1080);
        EXPECT_EQ(Sftp()->proxy().port(), 1080);
    }

    // Without the limit both speeds are 0, whatever was entered.
    s.limit = false;
    ASSERT_TRUE(ApplyNetSetup(pool, s));
    EXPECT_EQ(KV_FileTransManOpts::bwt_speed_in(), 0.0);
    EXPECT_EQ(KV_FileTransManOpts::bwt_speed_out(), 0.0);
}

TEST_F(NetSetupTest, MissingGroupIsSkipped)
{
    KV_DsTreeNode* http = pool.tree().find(KV_DS_NODE_HTTP, true);
    ASSERT_NE(http, nullptr);
    ASSERT_TRUE(pool.tree().remove(http));
    CNetSetup s;
    s.kind = 1;
    s.addr = "p";
    s.limit = true;
    s.down = 5;
    EXPECT_TRUE(ApplyNetSetup(pool, s));
    EXPECT_EQ(Ftp()->proxy().addr(), "p");
    EXPECT_EQ(Sftp()->proxy().type(), KV_PROXY_SSH_CONNECT);
    EXPECT_DOUBLE_EQ(KV_FileTransManOpts::bwt_speed_in(), 5.0);
}

} // namespace
