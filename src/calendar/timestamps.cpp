#include "calendar/timestamps.h"

#include <charconv>
#include <chrono>

#include <fmt/format.h>

#include "common/text.h"

namespace kavro::calendar {
namespace {

// Checked 64-bit steps: a server's text may name a year or an offset far out of range.
bool add(std::int64_t a, std::int64_t b, std::int64_t& out) { return !__builtin_add_overflow(a, b, &out); }
bool sub(std::int64_t a, std::int64_t b, std::int64_t& out) { return !__builtin_sub_overflow(a, b, &out); }
bool mul(std::int64_t a, std::int64_t b, std::int64_t& out) { return !__builtin_mul_overflow(a, b, &out); }

// An optional "+" or "-", then one or more ASCII digits and nothing else; none on overflow.
std::optional<std::int64_t> read_integer(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  std::int64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    // Accumulated negatively when negative, so the most negative value still reads.
    const std::int64_t digit = c - '0';
    if (!mul(value, 10, value)) return std::nullopt;
    if (!(negative ? sub(value, digit, value) : add(value, digit, value))) return std::nullopt;
  }
  return value;
}

std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  const std::int64_t q = a / b;
  return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

// Hours and minutes of a numeric offset ("+03:00", "-0530", "+3"), in seconds; not range-checked.
std::optional<std::int64_t> offset_seconds(std::string_view after_sign) {
  const auto colon = after_sign.find(':');
  const auto hours = read_integer(after_sign.substr(0, colon));
  const std::optional<std::int64_t> minutes =
      colon == std::string_view::npos ? std::optional<std::int64_t>(0) : read_integer(after_sign.substr(colon + 1));
  if (!hours || !minutes) return std::nullopt;
  std::int64_t h = 0, m = 0, total = 0;
  if (!mul(*hours, 3600, h) || !mul(*minutes, 60, m) || !add(h, m, total)) return std::nullopt;
  return total;
}

}  // namespace

std::optional<std::int64_t> days_from_civil(std::int64_t year, std::int64_t month, std::int64_t day) {
  std::int64_t y = year;
  if (month <= 2 && !sub(year, 1, y)) return std::nullopt;
  std::int64_t shifted = y;
  if (y < 0 && !sub(y, 399, shifted)) return std::nullopt;
  const std::int64_t era = shifted / 400;
  const std::int64_t yoe = y - era * 400;  // 0..399; |era * 400| <= |y| + 399 cannot overflow here
  std::int64_t doy = 0;
  if (!add(((month + 9) % 12 * 153 + 2) / 5, day - 1, doy)) return std::nullopt;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  std::int64_t days = 0;
  if (!mul(era, 146097, days) || !add(days, doe, days) || !sub(days, 719468, days)) return std::nullopt;
  return days;
}

std::optional<UnixSeconds> parse_timestamp(std::string_view raw) {
  const std::string_view text = trim_unicode_whitespace(raw);
  const auto separator = text.find_first_of("T ");
  if (separator == std::string_view::npos) return std::nullopt;
  const std::string_view date = text.substr(0, separator);
  std::string_view time = text.substr(separator + 1);

  const auto first_hyphen = date.find('-');
  if (first_hyphen == std::string_view::npos || first_hyphen == 0) return std::nullopt;
  const auto second_hyphen = date.find('-', first_hyphen + 1);
  if (second_hyphen == std::string_view::npos) return std::nullopt;
  const auto year = read_integer(date.substr(0, first_hyphen));
  const auto month = read_integer(date.substr(first_hyphen + 1, second_hyphen - first_hyphen - 1));
  const auto day = read_integer(date.substr(second_hyphen + 1));
  if (!year || !month || !day) return std::nullopt;
  if (*month < 1 || *month > 12 || *day < 1 || *day > 31) return std::nullopt;

  std::string_view offset = "Z";
  if (const auto at = time.find_first_of("Zz+-"); at != std::string_view::npos) {
    offset = time.substr(at);
    time = time.substr(0, at);
  }

  std::string_view clock = time.substr(0, time.find('.'));
  const auto first_colon = clock.find(':');
  if (first_colon == std::string_view::npos) return std::nullopt;
  const auto second_colon = clock.find(':', first_colon + 1);
  const auto hour = read_integer(clock.substr(0, first_colon));
  const auto minute = read_integer(clock.substr(first_colon + 1, second_colon == std::string_view::npos
                                                                     ? std::string_view::npos
                                                                     : second_colon - first_colon - 1));
  const std::optional<std::int64_t> second = second_colon == std::string_view::npos
                                                 ? std::optional<std::int64_t>(0)
                                                 : read_integer(clock.substr(second_colon + 1));
  if (!hour || !minute || !second) return std::nullopt;
  if (*hour < 0 || *hour > 23 || *minute < 0 || *minute > 59 || *second < 0 || *second > 60) return std::nullopt;

  std::int64_t offset_secs = 0;
  const char sign = offset.front();
  if (sign == '+' || sign == '-') {
    const auto read = offset_seconds(offset.substr(1));
    if (!read) return std::nullopt;
    offset_secs = *read;
  }

  const auto days = days_from_civil(*year, *month, *day);
  if (!days) return std::nullopt;
  std::int64_t secs = 0;
  if (!mul(*days, 86400, secs) || !add(secs, *hour * 3600 + *minute * 60 + *second, secs)) return std::nullopt;
  if (sign == '+' && !sub(secs, offset_secs, secs)) return std::nullopt;
  if (sign == '-' && !add(secs, offset_secs, secs)) return std::nullopt;
  return secs;
}

std::string format_timestamp(UnixSeconds secs) {
  // secs - days * 86400 could leave the 64-bit range near its ends; the remainder never does.
  const std::int64_t days = floor_div(secs, 86400);
  const std::int64_t sod = secs % 86400 < 0 ? secs % 86400 + 86400 : secs % 86400;

  const std::int64_t z = days + 719468;
  const std::int64_t era = floor_div(z, 146097);
  const std::int64_t doe = z - era * 146097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  const std::int64_t day = doy - (153 * mp + 2) / 5 + 1;
  const std::int64_t month = mp < 10 ? mp + 3 : mp - 9;
  const std::int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);

  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", year, month, day, sod / 3600, sod % 3600 / 60,
                     sod % 60);
}

UnixSeconds unix_seconds_now() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  return secs < 0 ? 0 : static_cast<UnixSeconds>(secs);
}

}  // namespace kavro::calendar
