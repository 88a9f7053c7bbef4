// Fuzz entry for the calendar's time texts. The input is read as a timestamp text; its first eight
// bytes are also taken as a 64-bit instant and its first three as a date. Besides crashes and
// sanitizer reports it checks that the writer's text reads back as the same instant (every instant
// from the year 0 on: the reader takes no sign before the year) and that a reading survives a
// second round.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "calendar/timestamps.h"
#include "fuzz_check.h"

namespace {

using kavro::fuzz::require;
using namespace kavro::calendar;

void check_round_trip(UnixSeconds instant) {
  const std::string text = format_timestamp(instant);
  require(text.size() >= 20 && text.back() == 'Z', "the writer's text is not in its form");
  if (text.front() == '-') return;
  const auto again = parse_timestamp(text);
  require(again.has_value() && *again == instant, "the writer's text does not read back");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (const auto read = parse_timestamp(text)) check_round_trip(*read);

  if (size >= 8) {
    std::int64_t instant = 0;
    std::memcpy(&instant, data, sizeof instant);
    check_round_trip(instant);
  }
  if (size >= 3) {
    // Any year of two bytes either side of 0, any month, any day of a byte.
    const auto year = static_cast<std::int64_t>(static_cast<std::int16_t>(data[0] << 8 | data[1]));
    const auto month = static_cast<std::int64_t>(data[2] % 12 + 1);
    const auto day = static_cast<std::int64_t>(size > 3 ? data[3] : 1);
    const auto days = days_from_civil(year, month, day);
    require(days.has_value(), "a small date does not count its days");
    if (day >= 1 && day <= 28) {
      const std::string date = format_timestamp(*days * 86400);
      if (year >= 0) {
        char expected[32];
        std::snprintf(expected, sizeof expected, "%04lld-%02lld-%02lldT00:00:00Z", static_cast<long long>(year),
                      static_cast<long long>(month), static_cast<long long>(day));
        require(date == expected, "a date's days do not name that date");
      }
    }
  }
  return 0;
}
