// Member times: DOS times in UTC, the local clock times libzip is given,
// and SOURCE_DATE_EPOCH.
#include "dostime.h"

#include "bytes.h"

#include <cstdlib>
#include <string>

namespace tvsfx {

DosTime DosTimeUtc(std::time_t t) {
    struct tm tm;
    // A moment that gmtime_r cannot convert, or one before 1980 (tm_year counts from 1900),
    // becomes the earliest DOS date: month 1, day 1, year field 0.
    if (!gmtime_r(&t, &tm) || tm.tm_year < 80) return {0, (1 << 5) | 1};  // 1980-01-01 00:00:00
    // After 2107 the time clamps to the last DOS moment: 23:59:58 (29 two-second units) on
    // 2107-12-31, the year field 127 being 2107 − 1980.
    if (tm.tm_year > 207) return {(23 << 11) | (59 << 5) | 29, (127 << 9) | (12 << 5) | 31};
    // For example, 14:30:45 packs as (14 << 11) | (30 << 5) | 22; the odd second is lost.
    return {static_cast<std::uint16_t>((tm.tm_hour << 11) | (tm.tm_min << 5) | (tm.tm_sec / 2)),
            static_cast<std::uint16_t>(((tm.tm_year - 80) << 9) | ((tm.tm_mon + 1) << 5) | tm.tm_mday)};
}

std::time_t LocalClockTime(DosTime dos) {
    for (int month : {0, 6}) {
        struct tm tm = {};
        tm.tm_year = 101;
        tm.tm_mon = month;
        tm.tm_mday = 15;
        tm.tm_hour = dos.time >> 11;
        tm.tm_min = (dos.time >> 5) & 63;
        tm.tm_sec = (dos.time & 31) * 2;
        // -1 lets mktime decide whether daylight saving applies; a clock time in a spring-forward
        // gap comes back shifted, which the hour and minute check below rejects.
        tm.tm_isdst = -1;
        std::time_t t = std::mktime(&tm);
        struct tm back;
        if (t != static_cast<std::time_t>(-1) && localtime_r(&t, &back) && back.tm_hour == (dos.time >> 11) &&
            back.tm_min == ((dos.time >> 5) & 63))
            return t;
    }
    throw Error("the local time zone (TZ) shows no clock time " + std::to_string(dos.time >> 11) + ":" +
                std::to_string((dos.time >> 5) & 63) + " in January or July, which libzip needs to encrypt");
}

std::optional<std::time_t> SourceDateEpoch() {
    const char* text = std::getenv("SOURCE_DATE_EPOCH");
    if (!text || !*text) return std::nullopt;
    const std::string s = text;
    std::time_t value = 0;
    // At most 18 digits stay below 2^63, so the loop cannot overflow a 64-bit time_t.
    const bool ok = s.size() <= 18 && s.find_first_not_of("0123456789") == std::string::npos;
    if (ok)
        for (char c : s) value = value * 10 + (c - '0');
    else
        throw Error("SOURCE_DATE_EPOCH is \"" + Escape(s) +
                    "\", not a decimal count of seconds since 1970-01-01 00:00:00 UTC (such as 1700000000); "
                    "set it to one, or unset it");
    return value;
}

}  // namespace tvsfx
