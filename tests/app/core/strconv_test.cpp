// The crossing between the engine's UTF-8 strings and Qt's: what survives it
// both ways, and what becomes of bytes that are not UTF-8 and of NUL.
#include "core/strconv.h"

#include <gtest/gtest.h>

namespace {

KV_String Bytes(const char* bytes, uint32_t n)
{
    KV_String s;
    s.append(reinterpret_cast<const unsigned char*>(bytes), n);
    return s;
}

TEST(StrConv, TextSurvivesTheRoundTrip)
{
    struct Case
    {
        const char* what;
        QString text;
    } const cases[] = {
        {"empty", QString()},
        {"ASCII", QStringLiteral("/pub/readme.txt")},
        {"accents", QString::fromUtf8("caf\xc3\xa9 \xc3\xbc")},
        {"outside the BMP", QString::fromUtf8("\xf0\x9f\x93\x81 folder")},
        {"CJK", QString::fromUtf8("\xe6\x96\x87\xe4\xbb\xb6")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const KV_String kv = ToKv(c.text);
        EXPECT_EQ(QByteArray(kv.data(), static_cast<qsizetype>(kv.length())), c.text.toUtf8());
        EXPECT_EQ(ToQ(kv), c.text);
        EXPECT_EQ(ToQ(kv.data()), c.text);
    }
}

TEST(StrConv, BytesThatAreNotUtf8BecomeReplacementMarks)
{
    // A Latin-1 "café" as an old server lists it, a cut-off sequence at the
    // end and a stray continuation byte.
    EXPECT_EQ(ToQ(KV_String("caf\xe9")), QString::fromUtf8("caf\xef\xbf\xbd"));
    EXPECT_EQ(ToQ(KV_String("ab\xc3")), QString::fromUtf8("ab\xef\xbf\xbd"));
    EXPECT_EQ(ToQ(KV_String("\x80x")), QString::fromUtf8("\xef\xbf\xbdx"));
}

TEST(StrConv, NulBytes)
{
    // An engine string keeps its NUL bytes into Qt: nothing after one is
    // lost from sight.
    const QString q = ToQ(Bytes("a\0b", 3));
    ASSERT_EQ(q.size(), 3);
    EXPECT_EQ(q, QString(QStringLiteral("a") + QChar(0) + QStringLiteral("b")));
    // The other way the text ends at the first NUL, as the engine's texts do.
    EXPECT_EQ(ToKv(q), KV_String("a"));
    EXPECT_EQ(ToKv(q).length(), 1u);
    // A null text is the null string, not an empty one.
    EXPECT_TRUE(ToQ(static_cast<const char*>(nullptr)).isNull());
}

} // namespace
