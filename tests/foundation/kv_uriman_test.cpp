/*
 * Pins down the URI helpers of KV_UriMan with table-driven gtest cases: scheme mapping with
 * default ports, two escaping modes, decoding, splitting, building and comparing URIs. Each row
 * runs under SCOPED_TRACE, so a failure names its row. The kv and str helpers move bytes between
 * std::string and KV_String by explicit length, so NUL and high bytes reach the code under test
 * unchanged. Several tests chain calls, escaping and then decoding or escaping again, to check
 * that the functions agree with each other.
 */
#include "foundation/kv_uriman.h"

#include <gtest/gtest.h>

#include <string>

#include "foundation/kv_string.h"

namespace {

// Copies by the string's size rather than as a C string, so a NUL inside, as in the controls row,
// is kept. The size is narrowed to uint32_t, which no test text comes near.
KV_String kv(const std::string& s)
{
    KV_String r;
    r.append(reinterpret_cast<const unsigned char*>(s.data()), static_cast<uint32_t>(s.size()));
    return r;
}

// Builds from data() and length(), so every byte, NUL included, takes part in the comparison with
// the expected std::string.
std::string str(const KV_String& s)
{
    return std::string(s.data(), s.length());
}

// Each row starts with port 7, a value that no scheme maps to, so a row whose port stays 7 shows
// that conv_prot left the port alone. Secure schemes match in any case and become their plain
// upper-case name with the secure port (https -> HTTP, 443). Plain schemes keep their spelling and
// get their default port. Unknown, empty and padded schemes change nothing.
TEST(KV_UriMan, ConvProtGivesDefaultPortsAndPlainSchemes)
{
    struct Case
    {
        const char* scheme;
        const char* after;
        uint16_t port;
    } cases[] = {
        {"https", "HTTP", 443},  {"HTTPS", "HTTP", 443},  {"http", "http", 80},
        {"HtTp", "HtTp", 80},    {"ftps", "FTP", 990},    {"ftp", "ftp", 21},
        {"SFTP", "SFTP", 22},    {"gopher", "gopher", 7}, {"", "", 7},
        {"https ", "https ", 7}, // the scheme is compared as it is
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scheme);
        KV_String scheme = c.scheme;
        uint16_t port = 7;
        // Both arguments are changed in place.
        KV_UriMan::conv_prot(scheme, port);
        EXPECT_EQ(str(scheme), c.after);
        EXPECT_EQ(port, c.port);
    }
}

// Text without a '%' is escaped byte by byte with upper-case hex. Every byte outside the safe set
// becomes %XX, high bytes one at a time, so a two-byte UTF-8 sequence turns into two escapes. '~'
// counts as unsafe here, while reserved marks such as '/', '?', '&' and ';' pass through.
TEST(KV_UriMan, ConvToHexEscapesUnsafeBytesAsTheyAre)
{
    struct Case
    {
        const char* name;
        std::string in;
        std::string out;
    } cases[] = {
        {"blank", "a b", "a%20b"},
        {"utf-8 stays utf-8", "caf\xC3\xA9", "caf%C3%A9"},
        {"latin-1 byte", "\xE9", "%E9"},
        {"controls and DEL", std::string("\x01\t\x1F\x7F\0", 5), "%01%09%1F%7F%00"},
        {"unsafe characters", "{}|\\^~[]`<>#\"", "%7B%7D%7C%5C%5E%7E%5B%5D%60%3C%3E%23%22"},
        {"safe characters", "/a-z_A.Z0~9?&=:@!$'()*+,;", "/a-z_A.Z0%7E9?&=:@!$'()*+,;"},
        {"empty", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(str(KV_UriMan::conv_to_hex(kv(c.in))), c.out);
    }
}

// A text with a '%' keeps its escapes and has everything else escaped: a
// name from a listing must never put a raw blank, CR or LF on a request line.
TEST(KV_UriMan, ConvToHexKeepsEscapesAndEscapesTheRest)
{
    struct Case
    {
        const char* name;
        std::string in;
        std::string out;
    } cases[] = {
        {"percent and blank", "100% sure.txt", "100%25%20sure.txt"},
        {"line break after a percent", "x%\r\nHost: y", "x%25%0D%0AHost:%20y"},
        {"escape kept, blank escaped", "a b%20c", "a%20b%20c"},
        {"already escaped", "caf%C3%A9%20x/%7Ea", "caf%C3%A9%20x/%7Ea"},
        {"lower-case escape kept", "%c3%a9", "%c3%a9"},
        {"lone percent", "100%", "100%25"},
        {"percent and one digit", "a%2", "a%252"},
        {"percent before escape", "%%41", "%25%41"},
        {"not hex", "%zz%4g", "%25zz%254g"},
        {"escaped percent", "50%25", "50%25"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const KV_String hex = KV_UriMan::conv_to_hex(kv(c.in));
        EXPECT_EQ(str(hex), c.out);
        // A second pass must give the text back unchanged, so a URI can be escaped again on its
        // way to the request line without doubling escapes. A '%' followed by two hex digits is
        // kept; any other '%' becomes "%25". Example: in "%%41" the first '%' is followed by "%4",
        // so it is escaped, and the second starts "%41", so it is kept, giving "%25%41".
        EXPECT_EQ(str(KV_UriMan::conv_to_hex(hex)), c.out) << "escaping twice changes nothing";
    }
}

// A name is never an escaped text: its own '%' must reach the server as a
// '%', else "a%41b" is stored as "aAb" and "x%2Fy" reaches into a folder.
TEST(KV_UriMan, ConvPathToHexEscapesEveryPercentOfANameAndRoundTrips)
{
    struct Case
    {
        const char* name;
        std::string in;
        std::string out;
    } cases[] = {
        {"lone percent", "%", "%25"},
        {"escape-like name", "a%41b", "a%2541b"},
        {"escaped slash", "x%2Fy", "x%252Fy"},
        {"escaped percent", "50%25", "50%2525"},
        {"blank", "a b", "a%20b"},
        {"fragment mark", "h#1", "h%231"},
        {"query mark", "q?x=1", "q%3Fx=1"},
        {"path parameter", "a;b", "a%3Bb"},
        {"plus", "1+1", "1%2B1"},
        {"utf-8", "caf\xC3\xA9 \xE6\x97\xA5", "caf%C3%A9%20%E6%97%A5"},
        {"controls", "a\r\nb", "a%0D%0Ab"},
        {"separators stay", "/dir %41/a%2Fb/", "/dir%20%2541/a%252Fb/"},
        {"safe characters", "/a-z_A.Z09&=:@!$'()*,", "/a-z_A.Z09&=:@!$'()*,"},
        {"empty", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row is checked three ways: the escaped form, the exact name coming back from one
        // conv_to_ascii, and conv_to_hex leaving the result as is. Unlike conv_to_hex, this
        // escapes '?', '#', ';', '+' and every '%', because in a name they are data; '/' stays as
        // the separator.
        const KV_String hex = KV_UriMan::conv_path_to_hex(kv(c.in));
        EXPECT_EQ(str(hex), c.out);
        EXPECT_EQ(str(KV_UriMan::conv_to_ascii(hex)), c.in) << "decoding once gives the name";
        EXPECT_EQ(str(KV_UriMan::conv_to_hex(hex)), c.out) << "the request line keeps it";
    }
    // All 255 non-NUL bytes as one name. NUL is left out because conv_to_ascii drops a decoded
    // %00, as the "NUL dropped" row of ConvToAsciiDecodesWholeEscapesOnly shows.
    std::string all;
    for (int b = 1; b < 256; ++b)
        all += static_cast<char>(b);
    EXPECT_EQ(str(KV_UriMan::conv_to_ascii(KV_UriMan::conv_path_to_hex(kv(all)))), all);
}

// Only a '%' followed by two hex digits, in either case, is decoded. A '%' with fewer than two hex
// digits after it stays literal, including at the end of the text. Decoded bytes are not checked
// as UTF-8, and a decoded NUL is dropped. Trace of "%%41": the first '%' meets "%4", which is not
// hex, and is kept; "%41" then gives 'A', so the result is "%A".
TEST(KV_UriMan, ConvToAsciiDecodesWholeEscapesOnly)
{
    struct Case
    {
        const char* name;
        std::string in;
        std::string out;
    } cases[] = {
        {"utf-8 bytes come back", "%C3%A9", "\xC3\xA9"},
        {"lower-case hex", "%c3%a9", "\xC3\xA9"},
        {"latin-1 byte and blank", "%E9%20", "\xE9 "},
        {"escape then letter", "%E9x", "\xE9x"},
        {"letter", "%41", "A"},
        {"not hex", "%zz1", "%zz1"},
        {"half escape", "%4g", "%4g"},
        {"trailing percent", "a%", "a%"},
        {"trailing digit", "a%4", "a%4"},
        {"percent only", "%", "%"},
        {"percent escaped", "%25%41", "%A"},
        {"percent before escape", "%%41", "%A"},
        {"blank inside", "% 4", "% 4"},
        {"sign inside", "%+f", "%+f"},
        {"NUL dropped", "a%00b", "ab"},
        {"lone continuation byte", "%A9", "\xA9"},
        {"cut-off lead byte", "%C3", "\xC3"},
        {"plain", "/pub/x", "/pub/x"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // An exact-size copy, so that AddressSanitizer sees any read past the
        // end of the text.
        const std::string in = c.in;
        EXPECT_EQ(str(KV_UriMan::conv_to_ascii(kv(in))), c.out);
    }
}

// Every byte but NUL survives conv_to_hex and then conv_to_ascii, and the escaped form holds no
// blank that could split a request line.
TEST(KV_UriMan, EscapingRoundTripsEveryByteButNul)
{
    std::string all;
    for (int b = 1; b < 256; ++b)
        all += static_cast<char>(b);
    const KV_String hex = KV_UriMan::conv_to_hex(kv(all));
    EXPECT_FALSE(hex.contains(' '));
    EXPECT_EQ(str(KV_UriMan::conv_to_ascii(hex)), all);
}

// Each output starts as "keep", so a row that expects "keep" shows that split_uri left that part
// untouched. The rows show these rules. The scheme stays as typed. Blanks around the URI, around
// "://" and around ':' are trimmed. Host and path are percent-decoded. The port is split off only
// when asked for and only when it is a non-empty run of digits after a non-empty host; otherwise
// it stays in the host. Only the first "://" marks the scheme.
TEST(KV_UriMan, SplitUri)
{
    struct Case
    {
        const char* name;
        std::string uri;
        bool want_port;
        const char* scheme;
        const char* host;
        const char* path;
        const char* port;
    } cases[] = {
        {"full", "ftp://ftp.example.com:2121/pub/x", true, "ftp", "ftp.example.com", "/pub/x",
         "2121"},
        {"scheme as typed", "FTP://h/x", true, "FTP", "h", "/x", "keep"},
        {"port not asked", "ftp://h:2121/x", false, "ftp", "h:2121", "/x", "keep"},
        {"port not all digits", "ftp://h:21a/x", true, "ftp", "h:21a", "/x", "keep"},
        {"empty port", "ftp://h:/x", true, "ftp", "h:", "/x", "keep"},
        {"colon first", "ftp://:21/x", true, "ftp", ":21", "/x", "keep"},
        {"bare host", "example.com", true, "keep", "example.com", "keep", "keep"},
        {"host and port only", "example.com:8080", true, "keep", "example.com", "keep", "8080"},
        {"blanks around", " \t http :// h : 21 / a b \r\n", true, "http", "h", "/ a b", "21"},
        {"escaped path and host", "http://h%41/a%20b/caf%C3%A9", true, "http", "hA",
         "/a b/caf\xC3\xA9", "keep"},
        {"empty host", "http:///x", true, "http", "", "/x", "keep"},
        {"nothing after scheme", "ftp://", true, "ftp", "", "keep", "keep"},
        {"second scheme mark in path", "http://h/a://b", true, "http", "h", "/a://b", "keep"},
        {"path only", "/dir/file", true, "keep", "", "/dir/file", "keep"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KV_String scheme = "keep", host = "keep", path = "keep", port = "keep";
        // A null port pointer is how a caller asks for no port split; the host then keeps
        // "h:2121".
        KV_UriMan::split_uri(kv(c.uri), scheme, host, path, c.want_port ? &port : nullptr);
        EXPECT_EQ(str(scheme), c.scheme);
        EXPECT_EQ(str(host), c.host);
        EXPECT_EQ(str(path), c.path);
        EXPECT_EQ(str(port), c.port);
    }
}

// build_uri lower-cases the scheme and adds ":port" only for a non-empty port. It leaves the path
// as given, so the blank in "/a b" is not escaped.
TEST(KV_UriMan, BuildUri)
{
    const KV_String port21 = "21", none;
    EXPECT_EQ(KV_UriMan::build_uri("FTP", "h.example", "/x", &port21), "ftp://h.example:21/x");
    EXPECT_EQ(KV_UriMan::build_uri("HTTP", "h", "/a b", &none), "http://h/a b");
    EXPECT_EQ(KV_UriMan::build_uri("http", "h", "/"), "http://h/");
}

// Each pair is compared both ways, so the result must not depend on argument order. Per the rows,
// scheme and host compare without case. A missing port equals the scheme's default, so https
// matches :443 and ftps matches ftp:990. A URI without a scheme takes def. Paths compare after
// decoding and with case. An empty path differs from "/". An unknown scheme such as gopher matches
// an explicit port 0.
TEST(KV_UriMan, CmpUri)
{
    struct Case
    {
        const char* a;
        const char* b;
        const char* def;
        bool same;
    } cases[] = {
        {"https://Host.Example/a", "http://host.example:443/a", "http", true},
        {"http://h/a", "http://h:80/a", "ftp", true},
        {"HTTP://H/a", "http://h/a", "http", true},
        {"http://h/A", "http://h/a", "http", false},
        {"http://h/a", "http://h:8080/a", "http", false},
        {"h/a", "http://h:80/a", "http", true},
        {"h/a", "http://h/a", "ftp", false},
        {"ftps://h/x", "ftp://h:990/x", "http", true},
        {"ftps://h/x", "ftp://h/x", "http", false},
        {"gopher://h/x", "gopher://h:0/x", "http", true},
        {"http://h/a%20b", "http://h/a b", "http", true},
        {"http://h", "http://h/", "http", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
        EXPECT_EQ(KV_UriMan::cmp_uri(c.a, c.b, c.def), c.same);
        EXPECT_EQ(KV_UriMan::cmp_uri(c.b, c.a, c.def), c.same);
    }
}

} // namespace
