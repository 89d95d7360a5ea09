/*
 * Converts between the engine's UTF-8 KV_String and Qt's QString: ToQ passes the engine string's
 * length explicitly, and ToKv hands Qt's UTF-8 bytes over as a NUL-terminated text.
 */
#include "core/strconv.h"

#include "foundation/kv_showntext.h"

#include <QByteArray>

QString ToQ(const KV_String& text)
{
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.length()));
}

QString ToShownQ(const KV_String& text)
{
    return ToQ(kv_shown_text(text));
}

QString ToQ(const char* text)
{
    return text != nullptr ? QString::fromUtf8(text) : QString();
}

KV_String ToKv(const QString& text)
{
    return KV_String(text.toUtf8().constData());
}
