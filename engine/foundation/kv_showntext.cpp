#include "foundation/kv_showntext.h"

#include <cstdint>
#include <cstdio>
#include <new>
#include <string>

namespace {

// Whether the character `c` (U+0080 and above) is shown as an escape.
bool hides(uint32_t c)
{
    return c <= 0x9F ||                    // C1 controls
           c == 0xAD ||                    // soft hyphen
           c == 0x061C ||                  // Arabic letter mark
           c == 0x180E ||                  // Mongolian vowel separator
           c == 0x200B ||                  // zero width space
           c == 0x200E || c == 0x200F ||   // left-to-right, right-to-left marks
           (c >= 0x2028 && c <= 0x202E) || // separators, embeddings, overrides
           (c >= 0x2060 && c <= 0x206F) || // joiner, invisible operators, isolates
           c == 0xFEFF ||                  // zero width no-break space
           (c >= 0xFFF9 && c <= 0xFFFB) || // interlinear annotation
           (c >= 0xE0000 && c <= 0xE007F); // tags
}

// The length of the UTF-8 sequence at `p` (at most `n` bytes there) and
// its character; 0 when it is not a valid sequence.
size_t decode(const unsigned char* p, size_t n, uint32_t& c)
{
    const unsigned char b = p[0];
    size_t len;
    uint32_t min;
    if (b >= 0xC2 && b <= 0xDF) {
        len = 2;
        c = b & 0x1Fu;
        min = 0x80;
    } else if (b >= 0xE0 && b <= 0xEF) {
        len = 3;
        c = b & 0x0Fu;
        min = 0x800;
    } else if (b >= 0xF0 && b <= 0xF4) {
        len = 4;
        c = b & 0x07u;
        min = 0x10000;
    } else {
        return 0;
    }
    if (n < len)
        return 0;
    for (size_t i = 1; i < len; ++i) {
        if ((p[i] & 0xC0) != 0x80)
            return 0;
        c = (c << 6) | (p[i] & 0x3Fu);
    }
    if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
        return 0;
    return len;
}

void append_hex(std::string& out, const char* form, uint32_t value)
{
    char buf[16];
    std::snprintf(buf, sizeof buf, form, static_cast<unsigned>(value));
    out += buf;
}

// The length of the character at p[i] (of n bytes) when it is shown as it
// is; 0 when it is shown as an escape.
size_t plain_len(const unsigned char* p, size_t n, size_t i)
{
    const unsigned char b = p[i];
    if (b < 0x80)
        return b < 0x20 || b == 0x7F ? 0 : 1;
    uint32_t c = 0;
    const size_t len = decode(p + i, n - i, c);
    return len != 0 && !hides(c) ? len : 0;
}

// Appends the escape of what stands at p[i], which plain_len shows as an
// escape, and steps past it.
void append_escape(std::string& out, const unsigned char* p, size_t n, size_t& i)
{
    const unsigned char b = p[i];
    if (b < 0x80) {
        if (b == '\n')
            out += "\\n";
        else if (b == '\r')
            out += "\\r";
        else if (b == '\t')
            out += "\\t";
        else
            append_hex(out, "\\x%02X", b);
        ++i;
        return;
    }
    uint32_t c = 0;
    const size_t len = decode(p + i, n - i, c);
    if (len == 0) {
        append_hex(out, "\\x%02X", b);
        ++i;
    } else {
        append_hex(out, c <= 0xFFFF ? "\\u%04X" : "\\U%08X", c);
        i += len;
    }
}

} // namespace

KV_String kv_shown_text(const KV_String& text)
{
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const size_t n = text.length();
    // Most names and replies hold nothing to escape: they are shown as
    // they are, without building them anew.
    size_t i = 0;
    for (size_t len; i < n && (len = plain_len(p, n, i)) != 0;)
        i += len;
    if (i == n)
        return text;
    std::string out;
    try {
        out.reserve(n + 16);
        out.assign(reinterpret_cast<const char*>(p), i);
        while (i < n) {
            if (const size_t len = plain_len(p, n, i)) {
                out.append(reinterpret_cast<const char*>(p + i), len);
                i += len;
            } else {
                append_escape(out, p, n, i);
            }
        }
    } catch (const std::bad_alloc&) {
        // Without memory for the escapes nothing of the text is shown
        // rather than the text unescaped.
        return KV_String();
    }
    KV_String shown;
    if (!shown.append(reinterpret_cast<const unsigned char*>(out.data()),
                      static_cast<uint32_t>(out.size())))
        return KV_String();
    return shown;
}
