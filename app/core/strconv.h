#ifndef KIVREL_CORE_STRCONV_H
#define KIVREL_CORE_STRCONV_H

// The one crossing between the engine's strings and Qt's. The engine keeps
// UTF-8 bytes (KV_String), Qt UTF-16 (QString). Any thread.
//
// ToQ keeps every byte of the engine string, NUL bytes included; a sequence
// that is not UTF-8 (a server's Latin-1 name) becomes U+FFFD, so it shows
// as a replacement mark rather than as text it is not.
// ToKv ends at the first U+0000: the engine's strings compare and reach the
// system as NUL-terminated texts, which cannot carry one.

#include "foundation/kv_string.h"

#include <QString>

QString ToQ(const KV_String& text);
// A text from outside the program (a name, a server's words) as the user is
// shown it: controls, bidirectional and invisible characters and bytes that
// are not UTF-8 as escapes (kv_shown_text). Never for a text that is used
// as a name again: that is ToQ's.
QString ToShownQ(const KV_String& text);
// A NUL-terminated engine text; null gives the null QString.
QString ToQ(const char* text);
KV_String ToKv(const QString& text);

#endif
