/*
 * Tests an XML helper that builds and serializes DOM documents and reads request bodies both into
 * a DOM tree and as parser events. The fixture initialises the helper once before the suite's
 * tests and terminates it after them. Its small helpers turn serialized streams and parsed roots
 * into UTF-8 strings, so each test compares plain text. The tests cover a round trip of non-ASCII
 * and long text, refusal of bodies that are not well-formed, external entities and DTDs, entity
 * expansion and nesting depth. Every document a test gets back is released by that test.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include <xercesc/dom/DOM.hpp>
#include <xercesc/sax2/DefaultHandler.hpp>

#include "foundation/kv_storage.h"
#include "http/kv_xml.h"
#include "support/kv_testdir.h"

// Brings the Xerces names such as DOMDocument, DefaultHandler and XMLCh into scope unqualified.
XERCES_CPP_NAMESPACE_USE

namespace {

class KV_Xml : public kvtest::TempDirTest
{
protected:
    // A failed init aborts the whole suite, since every test relies on the helper.
    static void SetUpTestSuite() { ASSERT_TRUE(KV_XmlHelperImpl::init()); }
    static void TearDownTestSuite() { KV_XmlHelperImpl::term(); }

    // Copies exactly length() bytes, so the text needs no terminator and may hold any byte.
    static std::string str(const KV_Stream& s)
    {
        return std::string(reinterpret_cast<const char*>(static_cast<const unsigned char*>(s)),
                           s.length());
    }
    // A null result means the body was refused; callers test for nullptr and release anything they
    // get back.
    static DOMDocument* parse(const std::string& text)
    {
        return KV_XmlHelperImpl::parse_doc(reinterpret_cast<const uint8_t*>(text.data()),
                                           static_cast<uint32_t>(text.size()));
    }
    // getTextContent joins all text below the root, and conv_str turns it into UTF-8 bytes; the
    // document must not be null.
    static std::string root_text(DOMDocument* doc)
    {
        return KV_XmlHelperImpl::conv_str(KV_XmlHelperImpl::get_root(doc)->getTextContent()).data();
    }
    // The same body read as events: whether it was taken, and in `text` all
    // the character data handed on.
    static bool events(const std::string& body, std::string* text = nullptr)
    {
        // The parser may deliver one text run in several calls, so each chunk is appended rather
        // than kept alone.
        struct Texts : public DefaultHandler
        {
            std::basic_string<XMLCh> all;
            void characters(const XMLCh* const c, const XMLSize_t n) override { all.append(c, n); }
        } h;
        const bool ok = KV_XmlHelperImpl::parse_events(
            reinterpret_cast<const uint8_t*>(body.data()), static_cast<uint32_t>(body.size()), h);
        if (text != nullptr)
            *text = KV_XmlHelperImpl::conv_str(h.all.c_str()).data();
        return ok;
    }
};

TEST_F(KV_Xml, BuildsAndWritesThePropfindBody)
{
    // The root comes out as propfind in the DAV: namespace, as the check on the output below
    // shows.
    DOMDocument* doc = KV_XmlHelperImpl::new_doc("DAV:", "range", "propfind");
    ASSERT_NE(doc, nullptr);
    DOMElement* prop = KV_XmlHelperImpl::new_element(doc, "prop");
    ASSERT_NE(prop, nullptr);
    for (const char* name : {"getlastmodified", "getcontentlength", "resourcetype"})
        prop->appendChild(KV_XmlHelperImpl::new_element(doc, name));
    KV_XmlHelperImpl::get_root(doc)->appendChild(prop);
    KV_Stream out(64);
    ASSERT_TRUE(KV_XmlHelperImpl::serialize(doc, out));
    // The document is released only after serialize, once its text is already in out.
    doc->release();
    const std::string text = str(out);
    EXPECT_NE(text.find("encoding=\"UTF-8\""), std::string::npos) << text;
    EXPECT_NE(text.find("<propfind xmlns=\"DAV:\">"), std::string::npos) << text;
    const auto a = text.find("<getlastmodified/>");
    const auto b = text.find("<getcontentlength/>");
    const auto c = text.find("<resourcetype/>");
    ASSERT_NE(a, std::string::npos) << text;
    EXPECT_LT(a, b);
    EXPECT_LT(b, c);
    // The children stay in the root's namespace.
    EXPECT_EQ(text.find("xmlns=\"\""), std::string::npos) << text;
    // Pretty-printed: one element per line.
    EXPECT_NE(text.find(">\n"), std::string::npos);
}

TEST_F(KV_Xml, NonAsciiAndLongTextRoundTrip)
{
    // Each character's low byte alone would garble these; a fixed buffer
    // would cut the long one.
    const std::string names[] = {"caf\xC3\xA9", "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E.txt",
                                 "emoji \xF0\x9F\x98\x80", std::string(5000, 'x') + "\xC3\xA9"};
    for (const std::string& name : names) {
        // Only the first 40 characters are traced, which keeps messages short for the
        // 5000-character name.
        SCOPED_TRACE(name.substr(0, 40));
        DOMDocument* doc = KV_XmlHelperImpl::new_doc("DAV:", "Core", "a");
        ASSERT_NE(doc, nullptr);
        KV_XmlHelperImpl::get_root(doc)->appendChild(KV_XmlHelperImpl::new_node(doc, name.c_str()));
        KV_Stream out(64);
        ASSERT_TRUE(KV_XmlHelperImpl::serialize(doc, out));
        doc->release();
        // The raw UTF-8 bytes must appear in the output, not character references in their place.
        EXPECT_NE(str(out).find(name), std::string::npos);
        DOMDocument* back = parse(str(out));
        ASSERT_NE(back, nullptr);
        EXPECT_EQ(root_text(back), name);
        back->release();
    }
    // A null XMLCh pointer converts to an empty string.
    EXPECT_TRUE(KV_XmlHelperImpl::conv_str(nullptr).empty());
}

TEST_F(KV_Xml, RefusesBodiesThatAreNotWellFormed)
{
    // A null buffer is refused even when its stated length is nonzero.
    EXPECT_EQ(KV_XmlHelperImpl::parse_doc(nullptr, 10), nullptr);
    // The cases are empty input, an unclosed tag, mismatched tags, plain text, an undefined entity
    // and two root elements.
    for (const char* text : {"", "<a>", "<a></b>", "not xml", "<a>&undefined;</a>",
                             "<?xml version=\"1.0\"?><a/><b/>"}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(parse(text), nullptr);
        EXPECT_FALSE(events(text));
    }
    // Predefined entities and a numeric reference are decoded; &#233; comes back as two UTF-8
    // bytes.
    DOMDocument* doc = parse("<a>x &amp; y &lt;&#233;&gt;</a>");
    ASSERT_NE(doc, nullptr);
    EXPECT_EQ(root_text(doc), "x & y <\xC3\xA9>");
    doc->release();
    // A handler that ignores every event still sees the null buffer refused.
    DefaultHandler none;
    EXPECT_FALSE(KV_XmlHelperImpl::parse_events(nullptr, 10, none));
    std::string text;
    EXPECT_TRUE(events("<a>x &amp; y &lt;&#233;&gt;</a>", &text));
    EXPECT_EQ(text, "x & y <\xC3\xA9>");
}

TEST_F(KV_Xml, NeverReadsExternalEntitiesOrDtds)
{
    const std::string secret = dir / "secret.txt";
    std::ofstream(secret) << "TOPSECRET";
    const std::string url = "file://" + secret;
    // The bodies are an external general entity, an external DTD subset, an external parameter
    // entity and an entity on a loopback port.
    const std::string bodies[] = {
        "<!DOCTYPE a [<!ENTITY x SYSTEM \"" + url + "\">]><a>&x;</a>",
        "<!DOCTYPE a SYSTEM \"" + url + "\"><a>plain</a>",
        "<!DOCTYPE a [<!ENTITY % p SYSTEM \"" + url + "\"> %p;]><a>plain</a>",
        "<!DOCTYPE a [<!ENTITY x SYSTEM \"http://127.0.0.1:1/x\">]><a>&x;</a>",
    };
    for (const std::string& body : bodies) {
        SCOPED_TRACE(body);
        DOMDocument* doc = parse(body);
        // A refused body passes, and so does one parsed without the entity; only the file's text
        // showing up fails.
        if (doc != nullptr) {
            EXPECT_EQ(root_text(doc).find("TOPSECRET"), std::string::npos);
            doc->release();
        }
        std::string text;
        if (events(body, &text)) {
            EXPECT_EQ(text.find("TOPSECRET"), std::string::npos);
        }
    }
}

TEST_F(KV_Xml, BoundsEntityExpansion)
{
    // The "billion laughs": ten levels of ten references each.
    std::string body = "<!DOCTYPE a [<!ENTITY l0 \"ha\">";
    for (int i = 1; i <= 10; ++i)
        body += "<!ENTITY l" + std::to_string(i) + " \"" + [&] {
            std::string r;
            for (int j = 0; j < 10; ++j)
                r += "&l" + std::to_string(i - 1) + ";";
            return r;
        }() + "\">";
    body += "]><a>&l10;</a>";
    EXPECT_EQ(parse(body), nullptr);
    EXPECT_FALSE(events(body));

    // A few internal entities are fine.
    const std::string few = "<!DOCTYPE a [<!ENTITY n \"name\">]><a>&n;-&n;</a>";
    DOMDocument* doc = parse(few);
    ASSERT_NE(doc, nullptr);
    EXPECT_EQ(root_text(doc), "name-name");
    doc->release();
    std::string text;
    EXPECT_TRUE(events(few, &text));
    EXPECT_EQ(text, "name-name");
}

// Nesting up to the cap parses; one level more is refused by both parses,
// however the levels are made (each level costs the scanner memory). Many
// empty siblings are no nesting.
TEST_F(KV_Xml, NestingIsCapped)
{
    const uint32_t cap = KV_XmlHelperImpl::max_depth;
    // For example, nested(2, "<d>", "</d>") gives "<d><d>x</d></d>".
    const auto nested = [](uint32_t levels, const std::string& open, const std::string& close,
                           const std::string& inner = "x") {
        std::string body;
        for (uint32_t i = 0; i < levels; ++i)
            body += open;
        body += inner;
        for (uint32_t i = 0; i < levels; ++i)
            body += close;
        return body;
    };
    // This makes 40000 empty elements, all at depth 2, so it stays far below the cap.
    std::string wide = "<a>";
    for (int i = 0; i < 20000; ++i)
        wide += "<e/><f a=\"1\"/>";
    wide += "</a>";
    struct Case
    {
        const char* name;
        std::string body;
        bool taken;
    };
    const Case cases[] = {
        {"at the cap", nested(cap, "<d>", "</d>"), true},
        {"at the cap, the innermost empty", nested(cap - 1, "<d>", "</d>", "<e/>"), true},
        {"one past the cap, the innermost empty", nested(cap, "<d>", "</d>", "<e/>"), false},
        {"one past the cap", nested(cap + 1, "<d>", "</d>"), false},
        {"one past the cap, prefixed", nested(cap + 1, "<D:d xmlns:D=\"DAV:\">", "</D:d>"), false},
        {"20000 levels", nested(20000, "<d>", "</d>"), false},
        {"20000 levels never closed", nested(20000, "<d>", ""), false},
        {"many empty siblings", wide, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DOMDocument* doc = parse(c.body);
        // The DOM parse and the event parse must each reach the same verdict.
        EXPECT_EQ(doc != nullptr, c.taken);
        if (doc != nullptr)
            doc->release();
        EXPECT_EQ(events(c.body), c.taken);
    }
}

} // namespace
