// Member times: a moment as the DOS time of a ZIP header (in UTC), the
// local clock time that libzip needs for the check byte of an encrypted
// member, and the latest time that SOURCE_DATE_EPOCH allows.
#ifndef TVSFX_DOSTIME_H
#define TVSFX_DOSTIME_H

#include <cstdint>
#include <ctime>
#include <optional>

namespace tvsfx {

struct DosTime {
    std::uint16_t time = 0, date = 0;
};

// A moment as a DOS time in UTC, so that the same tree gives the same
// archive in every time zone: rounded down to an even second, clamped to
// the years 1980 to 2107 that a DOS date holds.
DosTime DosTimeUtc(std::time_t t);

// A moment whose clock in the machine's local time zone shows the hour
// and minute of `dos`: on a day in January or, where that clock time falls
// into a change of daylight saving time, in July.  Throws Error when the
// time zone shows that clock time in neither.
std::time_t LocalClockTime(DosTime dos);

// The latest member time that SOURCE_DATE_EPOCH asks for (a decimal count
// of seconds since 1970-01-01 00:00:00 UTC), none when it is not set or
// empty.  Throws Error for any other text.
std::optional<std::time_t> SourceDateEpoch();

}  // namespace tvsfx

#endif
