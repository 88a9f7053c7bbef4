/*
 * Checks that parse_timestamp turns each accepted text form into Unix seconds and refuses
 * malformed or out-of-range text, and that format_timestamp writes UTC text that parses back.
 * ParseCase and FormatCase pair a text with its expected value. PrintTo and case_name turn each
 * case into one printable line and a gtest-legal test name, so every instantiated test is named
 * from its own text. A sweep from year 0 onward checks that formatting then parsing returns the
 * same seconds, and days_from_civil is checked at the 64-bit limits.
 */
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "calendar/timestamps.h"

namespace kavro::calendar {
namespace {

// An empty expected means parse_timestamp must refuse the text.
struct ParseCase {
  std::string text;
  std::optional<UnixSeconds> expected;
};

// Explicit ranges instead of a locale test, so bytes at or above 0x80 (negative where char is
// signed) never count as letters.
bool is_ascii_alnum(char ch) {
  return (ch >= '0' && ch <= '9') || (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z');
}

// How gtest prints a case's value (in a failure and in the test list): the text, with white space,
// control and non-ASCII bytes as "_" so that the line stays one line of plain text.
void PrintTo(const ParseCase& c, std::ostream* os) {
  for (const char ch : c.text) {
    const bool plain = is_ascii_alnum(ch) || ch == ':' || ch == '+' || ch == '-' || ch == '.';
    *os << (plain ? ch : '_');
  }
}

// A test's name made from its case's text (gtest takes letters, digits and "_" only): "+" reads
// "plus", a leading "-" "minus", anything else that is not a letter or a digit "_"; no text at all
// is "empty". Names must differ within a suite: gtest refuses to start on a clash.
std::string case_name(std::string_view text) {
  if (text.empty()) return "empty";
  std::string name;
  // Worked example: "-2024-05-01T10:00Z" becomes "minus2024_05_01T10_00Z", while the "-" in
  // "...T10:00:00-05:30" is not leading and becomes "_", giving "2024_05_01T10_00_00_05_30".
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char ch = text[i];
    if (is_ascii_alnum(ch)) {
      name += ch;
    } else if (ch == '+') {
      name += "plus";
    } else if (ch == '-' && i == 0) {
      name += "minus";
    } else {
      name += '_';
    }
  }
  return name;
}

std::string parse_case_name(const ::testing::TestParamInfo<ParseCase>& info) { return case_name(info.param.text); }

class ParseTimestamp : public ::testing::TestWithParam<ParseCase> {};

// The optional is compared whole, so a refusal must be nullopt and a reading must match to the
// second.
TEST_P(ParseTimestamp, ReadsOrRefuses) {
  EXPECT_EQ(parse_timestamp(GetParam().text), GetParam().expected) << "text: " << GetParam().text;
}

constexpr UnixSeconds k10am = 1714557600;  // 2024-05-01T10:00:00Z

// Offsets are subtracted from the local time: "+03:00" gives 1714557600 - 10800 = 1714546800, and
// "-05:30" gives 1714557600 + 19800 = 1714577400. "+0530" is read as 530 hours. February 30 rolls
// over to March 1, and second 60 rolls into the next midnight: k10am + 14 h = 1714608000. Trailing
// text after "Z" is ignored, but after a numeric offset it is refused. A lowercase "z" is
// accepted, a lowercase "t" is not.
INSTANTIATE_TEST_SUITE_P(
    Forms, ParseTimestamp,
    ::testing::Values(
        ParseCase{"2024-05-01T10:00:00Z", k10am}, ParseCase{"2024-05-01 10:00:00Z", k10am},
        ParseCase{"2024-05-01T10:00Z", k10am}, ParseCase{"2024-05-01T10:00:00", k10am},
        ParseCase{" \t2024-05-01T10:00:00\n", k10am},
        ParseCase{"\xE2\x80\x83" "2024-05-01T10:00:00Z\xC2\xA0", k10am},  // em space, no-break space
        ParseCase{"2024-05-01T10:00:00z", k10am}, ParseCase{"2024-05-01t10:00:00z", std::nullopt},
        ParseCase{"2024-05-01T10:00:00.123456+03:00", 1714546800}, ParseCase{"2024-05-01T10:00:00-05:30", 1714577400},
        ParseCase{"2024-05-01T10:00:00+03", 1714546800}, ParseCase{"2024-05-01T10:00:00Zjunk", k10am},
        ParseCase{"2024-05-01T10:00:00+03:00junk", std::nullopt},
        ParseCase{"2024-05-01T10:00:00.5.6Z", k10am},
        ParseCase{"2024-5-1T9:5", 1714554300}, ParseCase{"+2024-05-01T10:00:00Z", k10am},
        ParseCase{"2024-05-01T10:00:00+0530", k10am - 530LL * 3600},
        ParseCase{"2024-02-30T00:00:00Z", 1709251200}, ParseCase{"2024-03-01T00:00:00Z", 1709251200},
        ParseCase{"2024-05-01T23:59:60Z", 1714608000}, ParseCase{"1970-01-01T00:00:00Z", 0},
        ParseCase{"1969-12-31T23:59:59Z", -1}, ParseCase{"0000-03-01T00:00:00Z", -62162035200}),
    parse_case_name);

// Second 60 is accepted above, but 61 is refused here. A leading "-" on the year is refused,
// though "+" is accepted.
INSTANTIATE_TEST_SUITE_P(
    Malformed, ParseTimestamp,
    ::testing::Values(ParseCase{"2024-05-01", std::nullopt}, ParseCase{"2024-05-01T10", std::nullopt},
                      ParseCase{"2024-05-01T10:00:", std::nullopt}, ParseCase{"2024-13-01T10:00Z", std::nullopt},
                      ParseCase{"2024-00-01T10:00Z", std::nullopt}, ParseCase{"2024-05-32T10:00Z", std::nullopt},
                      ParseCase{"2024-05-00T10:00Z", std::nullopt}, ParseCase{"2024-05-01T24:00Z", std::nullopt},
                      ParseCase{"2024-05-01T10:60Z", std::nullopt}, ParseCase{"2024-05-01T10:00:61Z", std::nullopt},
                      ParseCase{"-2024-05-01T10:00Z", std::nullopt}, ParseCase{"2024-05T10:00Z", std::nullopt},
                      ParseCase{"2024-0x5-01T10:00Z", std::nullopt}, ParseCase{"2024-05-01T1a:00Z", std::nullopt},
                      ParseCase{"", std::nullopt}, ParseCase{"   ", std::nullopt},
                      ParseCase{"2024-05-01T:00Z", std::nullopt}, ParseCase{"2024-05-01T10:00+", std::nullopt}),
    parse_case_name);

// Texts whose value leaves the 64-bit range: refused, never wrapped (the sanitizer build would
// also report the overflow itself).
INSTANTIATE_TEST_SUITE_P(
    Overflow, ParseTimestamp,
    ::testing::Values(
        ParseCase{"9223372036854775807-05-01T10:00:00Z", std::nullopt},
        ParseCase{"99999999999999999999-05-01T10:00:00Z", std::nullopt},
        ParseCase{"292277026596-12-04T15:30:08Z", std::nullopt},  // one second past the largest value
        ParseCase{"292277026596-12-04T15:30:07Z", std::numeric_limits<std::int64_t>::max()},
        ParseCase{"2024-05-01T10:00:00+9223372036854775807", std::nullopt},
        ParseCase{"2024-05-01T10:00:00-2562047788015215:00", std::nullopt},
        ParseCase{"2024-05-01T10:00:00+00:9223372036854775807", std::nullopt},
        ParseCase{"2024-05-01T10:00:00+-9223372036854775808", std::nullopt},
        ParseCase{"2024-05-01T10:00:00+-2562047788015215", std::nullopt},
        ParseCase{"2024-05-01T10:00:00+99999999999999999999", std::nullopt}),
    parse_case_name);

// The expected text doubles as the test name, so it must be unique within the suite.
struct FormatCase {
  UnixSeconds secs;
  std::string expected;
};

void PrintTo(const FormatCase& c, std::ostream* os) { *os << c.secs; }

// Named by the text it must write.
std::string format_case_name(const ::testing::TestParamInfo<FormatCase>& info) {
  // Negative years such as "-001-12-31T23:59:59Z" get names starting with "minus".
  return case_name(info.param.expected);
}

class FormatTimestamp : public ::testing::TestWithParam<FormatCase> {};

TEST_P(FormatTimestamp, WritesUtcText) { EXPECT_EQ(format_timestamp(GetParam().secs), GetParam().expected); }

// The int64 maximum formats to the same text that the Overflow suite parses back to that maximum.
// Years before 0 are written with a sign and three digits, as in "-001".
INSTANTIATE_TEST_SUITE_P(
    Values, FormatTimestamp,
    ::testing::Values(FormatCase{0, "1970-01-01T00:00:00Z"}, FormatCase{-1, "1969-12-31T23:59:59Z"},
                      FormatCase{k10am, "2024-05-01T10:00:00Z"}, FormatCase{1709251200, "2024-03-01T00:00:00Z"},
                      FormatCase{951782400, "2000-02-29T00:00:00Z"}, FormatCase{-62135596800, "0001-01-01T00:00:00Z"},
                      FormatCase{-62167219200, "0000-01-01T00:00:00Z"}, FormatCase{-62167219201, "-001-12-31T23:59:59Z"},
                      FormatCase{std::numeric_limits<std::int64_t>::max(), "292277026596-12-04T15:30:07Z"},
                      FormatCase{std::numeric_limits<std::int64_t>::min(), "-292277022657-01-27T08:29:52Z"}),
    format_case_name);

TEST(Timestamps, FormatReadsBackAcrossCenturiesAndLeapDays) {
  // Each step is 8384401 seconds, 97 days plus one hour and one second. This makes the sampled
  // time of day drift, so leap days and century years are crossed at varying hours. ASSERT stops
  // at the first text that does not read back.
  for (UnixSeconds secs = -62167219200; secs < 253402300800; secs += 86400 * 97 + 3601) {
    const std::string text = format_timestamp(secs);
    ASSERT_EQ(parse_timestamp(text), secs) << text;
  }
}

TEST(Timestamps, DaysFromCivilRefusesCountsBeyondSixtyFourBits) {
  EXPECT_EQ(days_from_civil(1970, 1, 1), 0);
  // March 1, 2000 is 11017 days after the epoch.
  EXPECT_EQ(days_from_civil(2000, 3, 1), 11017);
  // At the extreme years, the day count cannot fit in 64 bits and comes back as nullopt rather
  // than wrapping.
  EXPECT_EQ(days_from_civil(std::numeric_limits<std::int64_t>::max(), 12, 31), std::nullopt);
  EXPECT_EQ(days_from_civil(std::numeric_limits<std::int64_t>::min(), 1, 1), std::nullopt);
  EXPECT_EQ(days_from_civil(std::numeric_limits<std::int64_t>::min(), 3, 1), std::nullopt);
}

}  // namespace
}  // namespace kavro::calendar
