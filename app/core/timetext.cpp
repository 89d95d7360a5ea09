/*
 * Formats KV_Time values in the one display form and measures the widest text that form can
 * produce. DisplayBuildTime reads the compiler's date and time texts into a KV_Time and formats it
 * through DisplayTime; when either text fails to parse, or the time is invalid, it returns the two
 * raw texts joined by a blank.
 */
#include "core/timetext.h"

#include "core/strconv.h"
#include "foundation/kv_filedata.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

QString DisplayTime(const KV_Time& time)
{
    if (!time.valid()) {
        return QString();
    }
    const KV_String text = time.as_str(KV_FileData::tm_form_disp().data());
    return ToQ(text);
}

int DisplayTimeWidth(const std::function<int(const QString&)>& advance)
{
    constexpr long kDay = 86400;
    const long year = 1767225600 + 22 * 3600 + 58 * 60 + 58; // 2026-01-01 22:58:58
    int width = 0;
    // There are 365 samples, each 86400 seconds after the one before, so the time of day stays the
    // same while the weekday and month vary. The result is the largest advance of them.
    for (long day = 0; day < 365; ++day) {
        width = std::max(width, advance(DisplayTime(KV_Time(year + day * kDay))));
    }
    return width;
}

QString DisplayBuildTime(const char* date, const char* time)
{
    static const char months[] = "JanFebMarAprMayJunJulAugSepOctNovDec";
    char month[4] = {};
    unsigned day = 0;
    unsigned year = 0;
    unsigned hour = 0;
    unsigned minute = 0;
    unsigned second = 0;
    const char* found = nullptr;
    if (std::sscanf(date, "%3s %u %u", month, &day, &year) == 3 &&
        std::sscanf(time, "%u:%u:%u", &hour, &minute, &second) == 3 && std::strlen(month) == 3) {
        found = std::strstr(months, month);
    }
    // strstr can match across two names, so only an offset divisible by 3 counts. For example,
    // "Dec" is found at 33, which gives month 33 / 3 + 1 = 12.
    if (found != nullptr && (found - months) % 3 == 0) {
        const KV_Time t(static_cast<uint16_t>(day), static_cast<uint16_t>((found - months) / 3 + 1),
                        static_cast<uint16_t>(year), static_cast<uint16_t>(hour),
                        static_cast<uint16_t>(minute), static_cast<uint16_t>(second));
        if (t.valid()) {
            return DisplayTime(t);
        }
    }
    return QString::fromLatin1(date) + QLatin1Char(' ') + QString::fromLatin1(time);
}
