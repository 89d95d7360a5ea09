#ifndef KIVREL_CORE_TIMETEXT_H
#define KIVREL_CORE_TIMETEXT_H

// Times as every window and dialog of the program shows them: in the one
// display form that the file lists use too (KV_FileData::tm_form_disp, "%c"
// unless the settings chose another). User-interface thread.

#include "foundation/kv_time.h"

#include <QString>
#include <functional>

// The time in the display form; empty for an invalid time.
QString DisplayTime(const KV_Time& time);
// The widest text of the display form as `advance` measures texts: over a
// year's days late in the evening, so every weekday's and month's name and
// two-digit hours of the form are among them.
int DisplayTimeWidth(const std::function<int(const QString&)>& advance);
// A build date and time as the compiler gives them ("Dec  1 2026",
// "07:05:09"), in the display form; the two texts as they are when they do
// not read as a date.
QString DisplayBuildTime(const char* date, const char* time);

#endif
