#include "foundation/kv_showntext.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Appending with an explicit length keeps embedded NUL bytes, which the NUL case in the table
// needs.
KV_String bytes(const std::string& s)
{
    KV_String k;
    // A failed append is reported here, so a case never silently runs on a shorter input.
    EXPECT_TRUE(k.append(reinterpret_cast<const unsigned char*>(s.data()),
                         static_cast<uint32_t>(s.size())));
    return k;
}

// Names and server texts as they are shown: what could make them read as
// something they are not is escaped, everything else stays as it is; and
// what is shown once is shown the same again.
TEST(KV_ShownText, EscapesWhatHidesOrReordersTextAndNothingElse)
{
    const struct
    {
        const char* what;
        // std::string rather than a C string, so inputs and expected outputs can hold NUL bytes.
        std::string in;
        std::string shown;
    } cases[] = {
        {"plain text", "report 2024.txt", "report 2024.txt"},
        {"a backslash", "C:\\dir\\n", "C:\\dir\\n"},
        {"line feed, return, tab", "a\nb\rc\td", "a\\nb\\rc\\td"},
        {"NUL", std::string("a\0b", 3), "a\\x00b"},
        {"a terminal escape", "\x1b[31mred", "\\x1B[31mred"},
        {"bell and backspace", "ok\x07\x08\x08!", "ok\\x07\\x08\\x08!"},
        {"DEL", "a\x7f", "a\\x7F"},
        {"C1: next line", "a\xc2\x85z", "a\\u0085z"},
        {"C1: CSI",
         "\xc2\x9b"
         "31m",
         "\\u009B31m"},
        {"C1: first and last", "\xc2\x80\xc2\x9f", "\\u0080\\u009F"},
        {"right-to-left override",
         "invoice\xe2\x80\xae"
         "exe.pdf",
         "invoice\\u202Eexe.pdf"},
        {"embeddings and pop", "\xe2\x80\xaa\xe2\x80\xab\xe2\x80\xac\xe2\x80\xad",
         "\\u202A\\u202B\\u202C\\u202D"},
        {"marks", "\xe2\x80\x8e\xe2\x80\x8f\xd8\x9c", "\\u200E\\u200F\\u061C"},
        {"isolates", "\xe2\x81\xa6\xe2\x81\xa7\xe2\x81\xa8\xe2\x81\xa9",
         "\\u2066\\u2067\\u2068\\u2069"},
        {"line and paragraph separators",
         "a\xe2\x80\xa8"
         "b\xe2\x80\xa9",
         "a\\u2028b\\u2029"},
        {"zero width space, word joiner, BOM", "a\xe2\x80\x8b\xe2\x81\xa0\xef\xbb\xbf",
         "a\\u200B\\u2060\\uFEFF"},
        {"soft hyphen", "pass\xc2\xadword", "pass\\u00ADword"},
        {"interlinear annotation", "\xef\xbf\xb9hidden\xef\xbf\xbb", "\\uFFF9hidden\\uFFFB"},
        {"a tag character", "ok\xf3\xa0\x81\x81", "ok\\U000E0041"},
        {"a stray byte", "caf\xe9", "caf\\xE9"},
        {"a C1 control as a Latin-1 byte", "a\x85z", "a\\x85z"},
        {"a cut sequence", "end\xe2\x80", "end\\xE2\\x80"},
        {"an overlong slash", "\xc0\xaf", "\\xC0\\xAF"},
        {"a surrogate", "\xed\xa0\x80", "\\xED\\xA0\\x80"},
        {"beyond U+10FFFF", "\xf4\x90\x80\x80", "\\xF4\\x90\\x80\\x80"},
        {"letters of other scripts",
         "caf\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac \xd8\xb3\xd9\x84\xd8\xa7\xd9\x85",
         "caf\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac \xd8\xb3\xd9\x84\xd8\xa7\xd9\x85"},
        {"joiners that scripts and emoji need",
         "\xd9\x85\xdb\x8c\xe2\x80\x8c\xd8\xae\xd9\x88\xd8\xa7\xd9\x87\xd9\x85 "
         "\xf0\x9f\x91\xa9\xe2\x80\x8d\xf0\x9f\x92\xbb",
         "\xd9\x85\xdb\x8c\xe2\x80\x8c\xd8\xae\xd9\x88\xd8\xa7\xd9\x87\xd9\x85 "
         "\xf0\x9f\x91\xa9\xe2\x80\x8d\xf0\x9f\x92\xbb"},
        {"the replacement character", "\xef\xbf\xbd", "\xef\xbf\xbd"},
        {"empty", "", ""},
    };
    for (const auto& c : cases) {
        // The label names the failing case in the test output.
        SCOPED_TRACE(c.what);
        const KV_String shown = kv_shown_text(bytes(c.in));
        // The output is compared by length, so an embedded NUL in it cannot cut the comparison
        // short.
        EXPECT_EQ(std::string(shown.data(), shown.length()), c.shown);
        // A second pass must give the same text. The backslash case shows that a plain backslash
        // is left as is, so an escape such as \n produced by the first pass is not escaped again.
        const KV_String again = kv_shown_text(shown);
        EXPECT_EQ(std::string(again.data(), again.length()), c.shown);
    }
}

} // namespace
