// Text from outside the program (a file's name, a server's reply) as the
// user is shown it. A name or a reply may hold any bytes: a line feed would
// make one name read as two lines, a terminal escape or a backspace could
// hide what follows, and a right-to-left override turns "txt.exe" into
// what reads as "exe.txt". Such characters are shown as escapes, every
// other character as it is.
//
// Escaped:
//   - line feed, carriage return and tab as \n, \r and \t;
//   - every other C0 control and DEL as \xHH;
//   - the C1 controls U+0080-U+009F (decoded from UTF-8) as \u0080 ...;
//   - the bidirectional controls (U+061C, U+200E, U+200F, U+202A-U+202E,
//     U+2066-U+2069), the line and paragraph separators U+2028 and U+2029,
//     and the characters that take no room and so hide where they stand:
//     U+00AD, U+180E, U+200B, U+2060-U+2065, U+206A-U+206F, U+FEFF, the
//     interlinear annotation marks U+FFF9-U+FFFB, and the tag characters
//     U+E0000-U+E007F (which can carry a hidden copy of any text), as
//     \uHHHH or \UHHHHHHHH;
//   - each byte of a sequence that is not valid UTF-8 (a stray byte, a
//     cut sequence, an overlong form, a surrogate, beyond U+10FFFF) as
//     \xHH, so that it is told apart from a character.
// The joiners U+200C and U+200D stay: Persian, the Indic scripts and
// emoji need them to be written right. A backslash stays as it is.
//
// The result holds none of the characters it escapes, so escaping it again
// changes nothing. Any thread.
#pragma once

#include "foundation/kv_string.h"

KV_String kv_shown_text(const KV_String& text);
