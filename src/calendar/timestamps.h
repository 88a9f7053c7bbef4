#pragma once
// Calendar times as the server writes them and as the calendar keeps them: whole Unix seconds in a
// signed 64-bit number, read from and written as ISO-style text in the proleptic Gregorian
// calendar, UTC, without a time-zone database or leap-second table. Plain functions, any thread.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kavro::calendar {

using UnixSeconds = std::int64_t;

// Reads "YYYY-MM-DDTHH:MM[:SS][.fraction][Z|z|+HH[:MM]|-HH[:MM]]" (a space may stand for the "T";
// surrounding Unicode white space is ignored; no offset means UTC; anything after a "Z" is
// ignored). Fields may have one digit; the day is not checked against its month's length; a second
// of 60 counts as 60 seconds. None for any other text, and for a text whose value does not fit in
// 64 bits (a huge year or offset): the arithmetic is checked, never allowed to wrap.
std::optional<UnixSeconds> parse_timestamp(std::string_view text);

// "YYYY-MM-DDTHH:MM:SSZ" in UTC; the year has at least four characters, a minus sign included.
// Defined for every 64-bit value.
std::string format_timestamp(UnixSeconds secs);

// Days since 1970-01-01 of a proleptic Gregorian date; `month` must be 1..12, `day` is not
// checked. None when the count does not fit in 64 bits.
std::optional<std::int64_t> days_from_civil(std::int64_t year, std::int64_t month, std::int64_t day);

// The system clock in whole Unix seconds; 0 when it reads earlier than 1970.
UnixSeconds unix_seconds_now();

}  // namespace kavro::calendar
