/*
 * Reads a proxy from the environment, checks ports, and writes the proxy and bandwidth setup into
 * the engine root's data-source tree. ParseProxyVar splits one value into protocol, login, host
 * and port. ReadSysProxy takes the first variable that is set. ApplyNetSetup changes the HTTP, FTP
 * and SFTP group nodes and the data-source group by cloning each one, editing the clone, passing
 * it to pool.update and then destroying it, whether or not the update succeeded.
 */
#include "core/netsetup.h"

#include "datasources/kv_dstree.h"
#include "datasources/kv_dstreenodegrp.h"
#include "foundation/kv_uriman.h"
#include "root/kv_filemanpool.h"

#include <cstdlib>
#include <string>

namespace {

KV_String Str(const std::string& s)
{
    KV_String out;
    out.append(s.data(), static_cast<uint32_t>(s.size()));
    return out;
}

std::string Lower(std::string s)
{
    // ASCII only, with no locale.
    for (char& c : s) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return s;
}

KV_String Unescape(const std::string& s)
{
    return KV_UriMan::conv_to_ascii(Str(s));
}

bool AllDigits(const std::string& s)
{
    // An empty port is not all digits, so ParseProxyVar falls back to the default port.
    if (s.empty()) {
        return false;
    }
    for (char c : s) {
        if (c < '0' || c > '9') {
            return false;
        }
    }
    return true;
}

template <class Group>
bool ApplyProxy(KV_FileManPool& pool, KV_DS_NODE_TYPE type, const CNetSetup& setup)
{
    KV_DsTree& tree = pool.tree();
    KV_DsTreeNode* node = tree.find(type, true);
    if (node == nullptr) {
        // A group that is not in the tree is not an error.
        return true;
    }
    KV_DsTreeNode* clone = tree.clone(node, false);
    if (clone == nullptr) {
        return false;
    }
    bool ok = true;
    // When the clone is not of the expected group class, nothing is updated and the result stays
    // true.
    if (auto* grp = dynamic_cast<Group*>(clone)) {
        auto& proxy = grp->proxy();
        proxy.set_addr(setup.addr);
        const int32_t t = NetProxyType(type, setup.kind, setup.protocol);
        // An unknown protocol leaves the type unchanged, and an unparsable port leaves the port
        // unchanged.
        if (t >= 0) {
            proxy.set_type(static_cast<decltype(proxy.type())>(t));
        }
        proxy.ldata().set_user(setup.user);
        proxy.ldata().set_pass(setup.pass);
        uint16_t port = 0;
        if (ParseProxyPort(setup.port, port)) {
            proxy.set_port(port);
        }
        ok = pool.update(node, clone, 0);
    }
    KV_DsTreeNode::destr_clone(clone);
    return ok;
}

} // namespace

uint16_t NetProxyDefaultPort(int protocol)
{
    return protocol == kNetProxySocks4 || protocol == kNetProxySocks5 ? 1080 : 8080;
}

CSysProxy ParseProxyVar(const KV_String& value)
{
    CSysProxy out;
    std::string s(value.trim().data());
    if (s.empty()) {
        return out;
    }
    // Without a scheme the proxy is HTTP. Schemes other than the SOCKS ones also stay HTTP.
    std::string scheme = "http";
    const size_t sep = s.find("://");
    if (sep != std::string::npos) {
        scheme = Lower(s.substr(0, sep));
        s.erase(0, sep + 3);
    }
    if (scheme == "socks4" || scheme == "socks") {
        out.protocol = kNetProxySocks4;
    } else if (scheme == "socks5" || scheme == "socks5h") {
        out.protocol = kNetProxySocks5;
    }
    s = s.substr(0, s.find('/'));
    // The last '@' ends the login and the first ':' splits it, so a ':' or '@' inside the password
    // stays in it.
    const size_t at = s.rfind('@');
    if (at != std::string::npos) {
        const std::string login = s.substr(0, at);
        s.erase(0, at + 1);
        const size_t colon = login.find(':');
        out.user = Unescape(login.substr(0, colon));
        if (colon != std::string::npos) {
            out.pass = Unescape(login.substr(colon + 1));
        }
    }
    std::string host = s;
    std::string port;
    // An IPv6 literal is in brackets because it contains colons itself. Any other host is split at
    // its last ':'.
    if (!s.empty() && s.front() == '[') {
        const size_t close = s.find(']');
        host = s.substr(1, close == std::string::npos ? std::string::npos : close - 1);
        if (close != std::string::npos && close + 1 < s.size() && s[close + 1] == ':') {
            port = s.substr(close + 2);
        }
    } else if (const size_t colon = s.rfind(':'); colon != std::string::npos) {
        host = s.substr(0, colon);
        port = s.substr(colon + 1);
    }
    if (host.empty()) {
        // With no host the result is empty, even when a login was parsed.
        return CSysProxy();
    }
    out.uses_proxy = true;
    out.addr = Str(host);
    if (AllDigits(port)) {
        out.port = Str(port);
    } else {
        // The port is stored as text without a range check here, which ParseProxyPort does later.
        // "proxy:abc" gets 8080.
        out.port.init_unsigned(NetProxyDefaultPort(out.protocol));
    }
    return out;
}

CSysProxy ReadSysProxy(const std::function<QByteArray(const char*)>& getenv)
{
    // Lower case first, as curl reads them. HTTP_PROXY is left out on
    // purpose: a web server's CGI environment sets it from a request's
    // "Proxy:" header, so whoever sends the request would choose the proxy.
    for (const char* var : {"https_proxy", "HTTPS_PROXY", "http_proxy", "all_proxy", "ALL_PROXY"}) {
        // A given getter replaces the process environment. An unset variable gives an empty array.
        const QByteArray value = getenv ? getenv(var) : QByteArray(std::getenv(var));
        // A value of only spaces is passed over for the next variable.
        if (!value.trimmed().isEmpty()) {
            return ParseProxyVar(KV_String(value.constData()));
        }
    }
    return CSysProxy();
}

bool ParseProxyPort(const KV_String& text, uint16_t& port)
{
    const std::string s(text.trim().data());
    // More than five digits is refused before strtoul, so the conversion cannot overflow. "65536"
    // is refused by the range check below, and "00080" gives 80.
    if (!AllDigits(s) || s.size() > 5) {
        return false;
    }
    const unsigned long n = std::strtoul(s.c_str(), nullptr, 10);
    if (n > 65535) {
        return false;
    }
    port = static_cast<uint16_t>(n);
    return true;
}

int32_t NetProxyType(KV_DS_NODE_TYPE group_type, int kind, int protocol)
{
    if (kind == 0) {
        // Kind 0 gives type 0 whatever the protocol is.
        return 0;
    }
    // Keeps the protocol inside the three-entry tables below.
    if (protocol < kNetProxyHttp || protocol > kNetProxySocks5) {
        return -1;
    }
    if (group_type == KV_DS_NODE_HTTP) {
        static const int32_t http[] = {KV_PROXY_HTTP_STD, KV_PROXY_HTTP_SOCKS4,
                                       KV_PROXY_HTTP_SOCKS5};
        return http[protocol];
    }
    // FTP and SFTP: an HTTP proxy is used as a CONNECT tunnel.
    static const int32_t tunnel[] = {1, 2, 3};
    return tunnel[protocol];
}

bool ApplyNetSetup(KV_FileManPool& pool, const CNetSetup& setup)
{
    bool ok = ApplyProxy<KV_DsTreeNodeGrpHttp>(pool, KV_DS_NODE_HTTP, setup);
    // The call comes before && ok, so every group is applied even after an earlier failure.
    ok = ApplyProxy<KV_DsTreeNodeGrpFtp>(pool, KV_DS_NODE_FTP, setup) && ok;
    ok = ApplyProxy<KV_DsTreeNodeGrpSftp>(pool, KV_DS_NODE_SFTP, setup) && ok;

    KV_DsTree& tree = pool.tree();
    KV_DsTreeNode* root = tree.find(KV_DS_NODE_GRP_DS, true);
    if (root == nullptr) {
        return ok;
    }
    KV_DsTreeNode* clone = tree.clone(root, false);
    if (clone == nullptr) {
        return false;
    }
    if (auto* grp = dynamic_cast<KV_DsTreeNodeGrpDs*>(clone)) {
        // With limit off, both speeds are written as 0.0.
        grp->opts_trans().set_bwt_speed_in(setup.limit ? setup.down : 0.0);
        grp->opts_trans().set_bwt_speed_out(setup.limit ? setup.up : 0.0);
        ok = pool.update(root, clone, 0) && ok;
    }
    KV_DsTreeNode::destr_clone(clone);
    return ok;
}
