// The settings record: its readers, its normal form and its writers.
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "config/config_test_support.h"
#include "core/settings_record.h"

namespace kavro::core {
namespace {

using test::contains;

// ---- reading the settings file -----------------------------------------------------------------

struct AcceptedText {
  // Used both as the gtest name, through the name generator at the end of the table, and as the
  // printed form of the case. It must therefore be unique in the table and made only of letters,
  // digits and underscores.
  const char* name;
  std::string text;
  // Runs only after the test has asserted that parsing succeeded, so it can read every member of
  // the record without checking for an error first.
  std::function<void(const AppConfig&)> check;
};

// gtest finds this overload by argument-dependent lookup when it prints a parameter. Printing only
// the name keeps long or token-bearing texts out of the test's output.
void PrintTo(const AcceptedText& c, std::ostream* os) { *os << c.name; }

class SettingsTextAccepted : public ::testing::TestWithParam<AcceptedText> {};

// Each case parses its text and then hands the record to its own check.
TEST_P(SettingsTextAccepted, Reads) {
  auto parsed = parse_config(GetParam().text);
  // The ASSERT stops the test before `*parsed` is dereferenced on a refusal. gtest evaluates the
  // streamed `parsed.error()` only when the assertion fails, which is the only time an error is
  // present.
  ASSERT_TRUE(parsed.has_value()) << parsed.error();
  GetParam().check(*parsed);
}

// Builds the text of a JSON array holding n copies of value. For example, array_of(3, "null")
// gives "[null,null,null]": no comma before index 0, one before each later element. With n = 0 the
// result is "[]".
std::string array_of(std::size_t n, const std::string& value) {
  std::string out = "[";
  for (std::size_t i = 0; i < n; ++i) out += (i ? "," : "") + value;
  return out + "]";
}

// All 27 values in declaration order, none of them the default.
const std::string kFullArray =
    R"(["https://s.example", "tok", "t-9", "a@b.c", "Ann", "ctx", true, "/caps", "es", 30, "Mic", "off",
        false, 9, 50.5, 7, 400, false, 3000, true, 0.5, true, false, -20, 40, "top-left", true])";

// Each case reads one text that must be accepted. Reading fills the record as written and does not
// normalise it, so values outside the normal ranges, such as chunk 30 or opacity 5, come through
// unchanged.
INSTANTIATE_TEST_SUITE_P(
    Table, SettingsTextAccepted,
    ::testing::Values(
        AcceptedText{"EmptyObjectIsTheDefaults", "{}", [](const AppConfig& c) { EXPECT_EQ(c, default_config()); }},
        AcceptedText{"MissingLanguageIsRussianNotDetected", R"({"serverUrl": "https://s.example"})",
                     [](const AppConfig& c) {
                       // A missing language falls back to the record's default rather than being
                       // detected; detection happens only in the store's first run.
                       EXPECT_EQ(c.language, "ru");
                       EXPECT_EQ(c.server_url, "https://s.example");
                     }},
        AcceptedText{"UnknownKeysIgnoredEvenRepeated",
                     R"({"foo": 1, "foo": {"a": [1, {"a": 2, "a": 3}]}, "onboarded": true})",
                     [](const AppConfig& c) {
                       // Repeated keys are allowed when the key is unknown, even at nested levels.
                       // A repeated known key is refused instead (see RepeatedOpacity).
                       EXPECT_TRUE(c.onboarded);
                       // Unknown keys are dropped on reading, so they never reach what the writer
                       // produces.
                       EXPECT_FALSE(config_to_json_value(c).contains("foo"));
                     }},
        AcceptedText{"ArrayOfThreeTextsFillsTheFirstThreeKeys", R"(["https://s", "tok", "t-1"])",
                     [](const AppConfig& c) {
                       // The array form is positional. A short array fills only the leading
                       // members, and every later member keeps its default.
                       AppConfig expected = default_config();
                       expected.server_url = "https://s";
                       expected.auth_token = "tok";
                       expected.account_tutor_id = "t-1";
                       EXPECT_EQ(c, expected);
                     }},
        AcceptedText{"ArrayOfAll27InDeclarationOrder", kFullArray,
                     [](const AppConfig& c) {
                       // Spot checks across kFullArray by 0-based index: 4 is "Ann", 9 is 30, 11
                       // is "off", 14 is 50.5, 15 is 7, 18 is 3000, 20 is 0.5, 23 is -20, 24 is
                       // 40, 25 is "top-left" and 26 is the final true.
                       EXPECT_EQ(c.account_name, "Ann");
                       // 30 stays 30 here, whereas normalize_config sets it to 10. This shows that
                       // parsing alone applies no fixed values.
                       EXPECT_EQ(c.chunk_interval_sec, 30u);
                       EXPECT_EQ(c.student_source, "off");
                       // 50.5 and 0.5 are exact in binary floating point, so exact equality holds
                       // after the narrowing to float.
                       EXPECT_EQ(c.screenshot_diff_threshold_pct, 50.5f);
                       EXPECT_EQ(c.upload_max_retries, 7u);
                       EXPECT_EQ(c.outbox_drain_interval_ms, 3000u);
                       EXPECT_EQ(c.opacity, 0.5f);
                       EXPECT_EQ(c.window_x, -20);
                       EXPECT_EQ(c.window_y, 40);
                       EXPECT_EQ(c.corner_window_corner, "top-left");
                       EXPECT_TRUE(c.autostart_initialized);
                     }},
        AcceptedText{"NullPositionIsNone", R"({"windowX": null, "windowY": -2147483648})",
                     [](const AppConfig& c) {
                       // A null position is read as "no position". The int32 minimum is accepted,
                       // so the lower bound of the range is inclusive.
                       EXPECT_EQ(c.window_x, std::nullopt);
                       EXPECT_EQ(c.window_y, std::numeric_limits<std::int32_t>::min());
                     }},
        AcceptedText{"IntegerLimits",
                     R"({"uploadRetryBaseMs": 18446744073709551615, "uploadMaxRetries": 4294967295,
                         "windowX": 2147483647})",
                     [](const AppConfig& c) {
                       // Each integer limit is read exactly at its type's maximum. The 64-bit
                       // value in particular is not rounded through a double.
                       EXPECT_EQ(c.upload_retry_base_ms, std::numeric_limits<std::uint64_t>::max());
                       EXPECT_EQ(c.upload_max_retries, std::numeric_limits<std::uint32_t>::max());
                       EXPECT_EQ(c.window_x, std::numeric_limits<std::int32_t>::max());
                     }},
        AcceptedText{"ChunkLengthReadAsWritten", R"({"chunkIntervalSec": 30})",
                     [](const AppConfig& c) { EXPECT_EQ(c.chunk_interval_sec, 30u); }},
        AcceptedText{"FloatsFromAnyNumberForm", R"({"opacity": 5, "screenshotDiffThresholdPct": 1e39})",
                     [](const AppConfig& c) {
                       // An integer literal is accepted for a float member. A magnitude beyond the
                       // float range becomes infinity instead of being refused.
                       EXPECT_EQ(c.opacity, 5.0f);
                       EXPECT_TRUE(std::isinf(c.screenshot_diff_threshold_pct));
                     }},
        AcceptedText{"JustBelowFloatOverflowStaysFinite", R"({"opacity": 3.4028235e38, "screenshotDiffThresholdPct": -1e39})",
                     [](const AppConfig& c) {
                       // 3.4028235e38 rounds to the largest finite float rather than overflowing;
                       // -1e39 becomes negative infinity.
                       EXPECT_EQ(c.opacity, std::numeric_limits<float>::max());
                       EXPECT_EQ(c.screenshot_diff_threshold_pct, -std::numeric_limits<float>::infinity());
                     }},
        AcceptedText{"EscapesDecodedAndJsonWhiteSpaceAround",
                     " \t\r\n{\"serverUrl\": \"https:\\/\\/caf\\u00e9.example\", \"accountName\": \"\\ud83d\\ude00\"}\n\r\t ",
                     [](const AppConfig& c) {
                       EXPECT_EQ(c.server_url, "https://caf\u00e9.example");
                       EXPECT_EQ(c.account_name, "\U0001F600");
                     }}),
    [](const auto& info) { return std::string(info.param.name); });

// A text that parse_config must refuse. Only the refusal is checked, not the wording of the
// message.
struct RefusedText {
  const char* name;
  std::string text;
};

void PrintTo(const RefusedText& c, std::ostream* os) { *os << c.name; }

class SettingsTextRefused : public ::testing::TestWithParam<RefusedText> {};

// Every entry is expected to produce an error value rather than a record.
TEST_P(SettingsTextRefused, Refuses) {
  auto parsed = parse_config(GetParam().text);
  EXPECT_FALSE(parsed.has_value());
}

// Covers strict JSON (no BOM, form feed, comments or trailing data), a repeated known key, null
// for any non-position member, and type mismatches. Integers may not be written with a fraction or
// exponent even when integral (10.0, 1e3); -0 counts as negative for unsigned members. Also covers
// out-of-range values at each width, bad UTF-8, lone surrogates, an array longer than 27 and
// nesting past kJsonMaxDepth, even inside an ignored key.
INSTANTIATE_TEST_SUITE_P(
    Table, SettingsTextRefused,
    ::testing::Values(
        RefusedText{"Empty", ""}, RefusedText{"OnlyWhiteSpace", " \n"}, RefusedText{"OpenBrace", "{"},
        RefusedText{"TopLevelNull", "null"}, RefusedText{"TopLevelString", "\"x\""},
        RefusedText{"TopLevelNumber", "42"}, RefusedText{"ByteOrderMark", "\xEF\xBB\xBF{}"},
        RefusedText{"FormFeedIsNotJsonWhiteSpace", "\f{}"}, RefusedText{"Comment", "{/* c */}"},
        RefusedText{"TrailingValue", "{}{}"}, RefusedText{"TrailingText", "{} x"},
        RefusedText{"RepeatedOpacity", R"({"opacity": 0.5, "onboarded": true, "opacity": 0.5})"},
        RefusedText{"FractionalPosition", R"({"windowX": 10.5})"},
        RefusedText{"NullText", R"({"serverUrl": null})"}, RefusedText{"NullFlag", R"({"onboarded": null})"},
        RefusedText{"NullFloat", R"({"opacity": null})"}, RefusedText{"NumberAsFlag", R"({"onboarded": 1})"},
        RefusedText{"NumberAsText", R"({"serverUrl": 5})"}, RefusedText{"ListAsText", R"({"language": ["en"]})"},
        RefusedText{"TextAsFloat", R"({"opacity": "0.5"})"},
        RefusedText{"IntegerWithFraction", R"({"chunkIntervalSec": 10.0})"},
        RefusedText{"IntegerWithExponent", R"({"chunkIntervalSec": 1e3})"},
        RefusedText{"NegativeUnsigned", R"({"chunkIntervalSec": -1})"},
        RefusedText{"NegativeZeroUnsigned", R"({"uploadRetryBaseMs": -0})"},
        RefusedText{"UnsignedPast64Bits", R"({"chunkIntervalSec": 18446744073709551616})"},
        RefusedText{"UnsignedPast32Bits", R"({"uploadMaxRetries": 4294967296})"},
        RefusedText{"PositionPastInt32", R"({"windowX": 2147483648})"},
        RefusedText{"PositionBelowInt32", R"({"windowY": -2147483649})"},
        RefusedText{"InvalidValueOfIgnoredKey", R"({"foo": tru, "onboarded": true})"},
        RefusedText{"InvalidUtf8InText", "{\"serverUrl\": \"\xFF\"}"},
        RefusedText{"LoneSurrogateEscape", R"({"serverUrl": "\ud800"})"},
        RefusedText{"WrongTypeInArray", "[1]"}, RefusedText{"TwentyEightValues", array_of(28, "null")},
        RefusedText{"NestedTooDeep", "{\"x\":" + std::string(20000, '[') + std::string(20000, ']') + "}"},
        RefusedText{"NestedTooDeepInArray", "[\"s\"," + std::string(kJsonMaxDepth, '{') + "}"}),
    [](const auto& info) { return std::string(info.param.name); });

// Each text is refused for a different reason: trailing text, a bare word, a string given for a
// float, a number in a text position of the array form, and a number too large for the library.
// None of the resulting errors may echo the value.
TEST(SettingsText, RefusalNeverQuotesTheFile) {
  for (const char* text : {R"({"authToken": "kvs1_SECRETVALUE" x})", R"({"authToken": kvs1_SECRETVALUE})",
                           R"({"opacity": "kvs1_SECRETVALUE"})", R"(["kvs1_SECRETVALUE", 7])",
                           R"({"opacity": 1e99999, "authToken": "kvs1_SECRETVALUE"})"}) {
    auto parsed = parse_config(text);
    ASSERT_FALSE(parsed.has_value());
    EXPECT_FALSE(contains(parsed.error(), "SECRETVALUE")) << parsed.error();
  }
  // A number the library cannot take is named by the library's message; the number is left out.
  auto overflow = parse_config(R"({"authToken": 1e99999})");
  ASSERT_FALSE(overflow.has_value());
  EXPECT_FALSE(contains(overflow.error(), "99999")) << overflow.error();
  // The message is still required to say something, even though the value is withheld.
  EXPECT_FALSE(overflow.error().empty());
}

// ---- reading a patch -------------------------------------------------------------------------

TEST(SettingsPatch, NullMembersAreAbsentAndPositionsCannotBeCleared) {
  // In a patch, null means "member absent". A position therefore cannot be cleared through a
  // patch, unlike in the settings file, where null is the stored "no position".
  auto patch = parse_config_patch(Json::parse(R"({"windowX": null, "opacity": 0.5})"));
  ASSERT_TRUE(patch.has_value()) << patch.error();
  AppConfigPatch expected;
  expected.opacity = 0.5f;
  // The parsed patch equals one that sets opacity alone; the windowX member is not set at all.
  EXPECT_EQ(*patch, expected);

  AppConfig base = default_config();
  base.window_x = 7;
  // patch_config replaces only the members that the patch sets. The stored window_x of 7 survives,
  // and opacity becomes 0.5.
  const AppConfig patched = patch_config(base, *patch);
  EXPECT_EQ(patched.window_x, 7);
  EXPECT_EQ(patched.opacity, 0.5f);
}

TEST(SettingsPatch, UnknownMembersIgnored) {
  // As with the file reader, unknown members are skipped whatever their type.
  auto patch = parse_config_patch(Json::parse(R"({"someOtherKey": [1, 2], "onboarded": true})"));
  ASSERT_TRUE(patch.has_value()) << patch.error();
  AppConfigPatch expected;
  expected.onboarded = true;
  EXPECT_EQ(*patch, expected);
}

TEST(SettingsPatch, ArrayOf27NullsIsTheEmptyPatch) {
  // In the array form each null stands for an absent member, so 27 nulls set nothing.
  auto patch = parse_config_patch(Json::parse(array_of(27, "null")));
  ASSERT_TRUE(patch.has_value()) << patch.error();
  EXPECT_EQ(*patch, AppConfigPatch{});
}

TEST(SettingsPatch, ArrayFillsInDeclarationOrder) {
  // Indices follow the declaration order shown by kFullArray, counting from 0: 20 is opacity, 23
  // is windowX and 26 is autostartInitialized.
  Json values = Json::parse(array_of(27, "null"));
  values[20] = 0.25;  // opacity
  values[23] = -3;    // windowX
  values[26] = true;  // autostartInitialized
  auto patch = parse_config_patch(values);
  ASSERT_TRUE(patch.has_value()) << patch.error();
  AppConfigPatch expected;
  expected.opacity = 0.25f;
  expected.window_x = -3;
  expected.autostart_initialized = true;
  EXPECT_EQ(*patch, expected);
}

// expected_in_error is a substring that the error must contain. It is either the offending key or
// the description of the expected shape.
struct RefusedPatch {
  const char* name;
  std::string json;
  std::string expected_in_error;
};

void PrintTo(const RefusedPatch& c, std::ostream* os) { *os << c.name; }

class SettingsPatchRefused : public ::testing::TestWithParam<RefusedPatch> {};

TEST_P(SettingsPatchRefused, Refuses) {
  // Every text in the table is valid JSON, so Json::parse succeeds and the refusal can only come
  // from parse_config_patch.
  auto patch = parse_config_patch(Json::parse(GetParam().json));
  ASSERT_FALSE(patch.has_value());
  EXPECT_TRUE(contains(patch.error(), GetParam().expected_in_error)) << patch.error();
}

// The array form needs exactly 27 elements, and both 26 and 28 name that count. In
// WrongTypeInArray, substr(1) drops the leading "[" of 26 nulls, giving "[1,null,…,null]". That
// array has 27 elements, but a number sits where the serverUrl text belongs. Scalars and null at
// the top level name the expected type.
INSTANTIATE_TEST_SUITE_P(
    Table, SettingsPatchRefused,
    ::testing::Values(
        RefusedPatch{"TextForFloat", R"({"opacity": "0.5", "onboarded": true})", "opacity"},
        RefusedPatch{"FractionForInteger", R"({"windowX": 1.5})", "windowX"},
        RefusedPatch{"Past32Bits", R"({"uploadMaxRetries": 4294967296})", "uploadMaxRetries"},
        RefusedPatch{"NegativeUnsigned", R"({"outboxDrainIntervalMs": -5})", "outboxDrainIntervalMs"},
        RefusedPatch{"FlagAsText", R"({"onboarded": "true"})", "onboarded"},
        RefusedPatch{"TwentySixValues", array_of(26, "null"), "struct AppConfigPatch with 27 elements"},
        RefusedPatch{"TwentyEightValues", array_of(28, "null"), "struct AppConfigPatch with 27 elements"},
        RefusedPatch{"WrongTypeInArray", "[1," + array_of(26, "null").substr(1),
                     "serverUrl"},
        RefusedPatch{"String", R"("x")", "struct AppConfigPatch"},
        RefusedPatch{"Number", "5", "struct AppConfigPatch"},
        RefusedPatch{"Null", "null", "struct AppConfigPatch"},
        RefusedPatch{"Boolean", "true", "struct AppConfigPatch"}),
    [](const auto& info) { return std::string(info.param.name); });

// A patch refusal names the key but never copies the value into its message.
TEST(SettingsPatch, RefusalNeverQuotesAValue) {
  auto patch = parse_config_patch(Json::parse(R"({"opacity": "kvs1_SECRETVALUE"})"));
  ASSERT_FALSE(patch.has_value());
  EXPECT_FALSE(contains(patch.error(), "SECRETVALUE")) << patch.error();
}

// ---- normal form -------------------------------------------------------------------------------

struct NormalCase {
  const char* name;
  // Puts the record into the case's starting state before normalising.
  std::function<void(AppConfig&)> set;
  // Receives the normalised copy returned by normalize_config, not the record that set changed.
  std::function<void(const AppConfig&)> check;
};

void PrintTo(const NormalCase& c, std::ostream* os) { *os << c.name; }

class NormalForm : public ::testing::TestWithParam<NormalCase> {};

// Every case starts from the defaults, so each case changes only the members it is about.
TEST_P(NormalForm, Normalises) {
  AppConfig config = default_config();
  GetParam().set(config);
  GetParam().check(normalize_config(config));
}

// The macro turns two statement bodies into lambdas over a record named c. A comma that sits
// outside parentheses would split the macro arguments, so cases that need one must be written as a
// plain NormalCase.
#define NORMAL(name, set_body, check_body) \
  NormalCase { name, [](AppConfig& c) { set_body; }, [](const AppConfig& c) { check_body; } }

// Ranges kept: retries at most 10, retry base 20 to 10000, drain 100 to 60000. Opacity is clamped
// to 0.2–1.0, with non-finite values becoming 1.0, and then rounded half away from zero to
// hundredths; 0.625f is exact, so it becomes 0.63. The server drops Unicode blanks and trailing
// slashes. The corner is trimmed but case-sensitive, and unknown values become bottom-right.
// Languages keep the base tag, with pt mapped to pt-BR and unknown or blank values to ru. A blank
// device or source gets its default, while other texts are kept verbatim.
INSTANTIATE_TEST_SUITE_P(
    Table, NormalForm,
    ::testing::Values(
        NORMAL("RetriesCapped", c.upload_max_retries = 11, EXPECT_EQ(c.upload_max_retries, 10u)),
        NORMAL("RetriesKept", c.upload_max_retries = 0, EXPECT_EQ(c.upload_max_retries, 0u)),
        NORMAL("RetryBaseRaised", c.upload_retry_base_ms = 0, EXPECT_EQ(c.upload_retry_base_ms, 20u)),
        NORMAL("RetryBaseCapped", c.upload_retry_base_ms = 20000, EXPECT_EQ(c.upload_retry_base_ms, 10000u)),
        NORMAL("DrainRaised", c.outbox_drain_interval_ms = 99, EXPECT_EQ(c.outbox_drain_interval_ms, 100u)),
        NORMAL("DrainCapped", c.outbox_drain_interval_ms = 100000, EXPECT_EQ(c.outbox_drain_interval_ms, 60000u)),
        NORMAL("OpacityRaised", c.opacity = 0.1f, EXPECT_EQ(c.opacity, 0.2f)),
        NORMAL("OpacityHalfAwayFromZero", c.opacity = 0.625f, EXPECT_EQ(c.opacity, 0.63f)),
        // Clamping comes before rounding, so a value below the range never rounds to 0.13.
        NORMAL("OpacityClampedBeforeRounding", c.opacity = 0.125f, EXPECT_EQ(c.opacity, 0.2f)),
        NORMAL("OpacityHundredths", c.opacity = 0.333f, EXPECT_EQ(c.opacity, 0.33f)),
        NORMAL("OpacityCapped", c.opacity = 5.0f, EXPECT_EQ(c.opacity, 1.0f)),
        NORMAL("OpacityInfinite", c.opacity = std::numeric_limits<float>::infinity(), EXPECT_EQ(c.opacity, 1.0f)),
        NORMAL("OpacityNegativeInfinite", c.opacity = -std::numeric_limits<float>::infinity(),
               EXPECT_EQ(c.opacity, 1.0f)),
        NORMAL("OpacityNaN", c.opacity = std::numeric_limits<float>::quiet_NaN(), EXPECT_EQ(c.opacity, 1.0f)),
        NORMAL("OpacityKept", c.opacity = 0.85f, EXPECT_EQ(c.opacity, 0.85f)),
        NORMAL("ServerBlanksAndSlashes", c.server_url = " \u3000https://s.example//  ",
               EXPECT_EQ(c.server_url, "https://s.example")),
        NORMAL("ServerOnlySlashes", c.server_url = "///", EXPECT_EQ(c.server_url, "")),
        NORMAL("ServerSlashBlankSlash", c.server_url = "https://s/ /", EXPECT_EQ(c.server_url, "https://s")),
        NORMAL("ServerBlankBeforeSlash", c.server_url = "https://a.example /", EXPECT_EQ(c.server_url, "https://a.example")),
        NORMAL("CornerTrimmed", c.corner_window_corner = " top-left ", EXPECT_EQ(c.corner_window_corner, "top-left")),
        NORMAL("CornerCapitalsUnknown", c.corner_window_corner = "TOP-LEFT",
               EXPECT_EQ(c.corner_window_corner, "bottom-right")),
        NORMAL("CornerBottomLeftKept", c.corner_window_corner = "bottom-left",
               EXPECT_EQ(c.corner_window_corner, "bottom-left")),
        NORMAL("LanguageEnUs", c.language = "EN-us", EXPECT_EQ(c.language, "en")),
        NORMAL("LanguagePt", c.language = "pt", EXPECT_EQ(c.language, "pt-BR")),
        NORMAL("LanguagePtPt", c.language = "pt_PT", EXPECT_EQ(c.language, "pt-BR")),
        NORMAL("LanguageGerman", c.language = "de", EXPECT_EQ(c.language, "ru")),
        NORMAL("LanguageBlank", c.language = "  ", EXPECT_EQ(c.language, "ru")),
        NORMAL("DeviceBlank", c.tutor_device = "   ", EXPECT_EQ(c.tutor_device, "default")),
        NORMAL("DeviceNameKeptWithBlanks", c.tutor_device = " USB Mic ", EXPECT_EQ(c.tutor_device, " USB Mic ")),
        NORMAL("SourceBlank", c.student_source = "\u00a0", EXPECT_EQ(c.student_source, "system")),
        NORMAL("SourceKept", c.student_source = "input:Line In", EXPECT_EQ(c.student_source, "input:Line In")),
        NORMAL("OnboardedConfirmsLanguage", c.onboarded = true, EXPECT_TRUE(c.language_confirmed)),
        NORMAL("ConfirmedStaysWithoutOnboarding", c.language_confirmed = true, EXPECT_TRUE(c.language_confirmed)),
        NormalCase{"AccountTextsTrimmed",
                   [](AppConfig& c) {
                     // Account texts are trimmed of Unicode white space as well as ASCII,
                     // including the em space and the ideographic space.
                     c.auth_token = "\t tok \n";
                     c.account_tutor_id = " t ";
                     c.account_email = "\u2003a@b ";
                     c.account_name = " N\u3000";
                     c.local_captures_dir = " /x ";
                   },
                   [](const AppConfig& c) {
                     // The token is compared through same_secret rather than EXPECT_EQ.
                     EXPECT_TRUE(test::same_secret(c.auth_token, "tok"));
                     EXPECT_EQ(c.account_tutor_id, "t");
                     EXPECT_EQ(c.account_email, "a@b");
                     EXPECT_EQ(c.account_name, "N");
                     EXPECT_EQ(c.local_captures_dir, "/x");
                   }},
        NormalCase{"FixedCaptureValues",
                   [](AppConfig& c) {
                     // Every capture member is set away from its fixed value, to show that
                     // normalisation forces each of them back whatever the input.
                     c.lesson_context = "x";
                     c.save_local_captures = true;
                     c.chunk_interval_sec = 30;
                     c.screenshots_enabled = false;
                     c.screenshot_interval_sec = 9;
                     c.screenshot_diff_threshold_pct = 50;
                     c.hide_from_capture = true;
                   },
                   [](const AppConfig& c) {
                     EXPECT_EQ(c.lesson_context, "");
                     EXPECT_FALSE(c.save_local_captures);
                     // The chunk length is fixed at 10 in normal form, even though the file reader
                     // accepts other values.
                     EXPECT_EQ(c.chunk_interval_sec, 10u);
                     EXPECT_TRUE(c.screenshots_enabled);
                     EXPECT_EQ(c.screenshot_interval_sec, 5u);
                     EXPECT_EQ(c.screenshot_diff_threshold_pct, 10.0f);
                     EXPECT_FALSE(c.hide_from_capture);
                   }},
        NormalCase{"PositionsAndFlagsUntouched",
                   [](AppConfig& c) {
                     // Positions and these flags have no normal form, and normalisation passes
                     // them through as they are.
                     c.window_x = -5;
                     c.window_y = 9;
                     c.outbox_enabled = false;
                     c.autostart_initialized = true;
                   },
                   [](const AppConfig& c) {
                     EXPECT_EQ(c.window_x, -5);
                     EXPECT_EQ(c.window_y, 9);
                     EXPECT_FALSE(c.outbox_enabled);
                     EXPECT_TRUE(c.autostart_initialized);
                   }}),
    [](const auto& info) { return std::string(info.param.name); });

// The defaults must be a fixed point; otherwise, loading an untouched record would report a
// change.
TEST(NormalFormRules, DefaultsAreInNormalForm) { EXPECT_EQ(normalize_config(default_config()), default_config()); }

// Removing trailing blanks and slashes in turn must settle in one call, and a second call must
// change nothing. The standalone normalize_server_url must give the same address as the record's
// normal form.
TEST(NormalFormRules, ServerAddressSettlesInOneRound) {
  for (const char* url : {"https://s/ /", "https://a.example /", " / / /", "https://s\u3000/\t/ "}) {
    AppConfig config = default_config();
    config.server_url = url;
    const AppConfig once = normalize_config(config);
    EXPECT_EQ(normalize_config(once), once) << url;
    EXPECT_EQ(core::normalize_server_url(url), once.server_url) << url;
  }
}

// ---- writing -----------------------------------------------------------------------------------

AppConfig sample_config() {
  // The sample sets several members away from the defaults, including a negative position and a
  // non-default language.
  AppConfig c = default_config();
  c.server_url = "https://s.example";
  c.auth_token = "kvs1_token";
  c.account_email = "a@b.c";
  c.opacity = 0.85f;
  c.window_x = -12;
  c.language = "pt-BR";
  // Normalised so that the writers and the round trip below work on a record already in normal
  // form.
  return normalize_config(c);
}

// The file writer sorts keys alphabetically and indents by two spaces. Floats are widened to
// double before printing, so 0.85f appears with all of its double digits, and integral floats keep
// ".0".
TEST(SettingsWriters, FileValueSortedWithWidenedFloats) {
  AppConfig c = sample_config();
  const std::string text = dump_json(config_to_json_value(c), 2);
  EXPECT_TRUE(text.starts_with("{\n  \"accountEmail\": \"a@b.c\",\n")) << text;
  EXPECT_TRUE(text.ends_with(",\n  \"windowY\": null\n}")) << text;
  EXPECT_TRUE(contains(text, "\"opacity\": 0.8500000238418579,")) << text;
  EXPECT_TRUE(contains(text, "\"screenshotDiffThresholdPct\": 10.0,")) << text;
  EXPECT_TRUE(contains(text, "\"windowX\": -12,")) << text;
  // The value holds all 27 members, the token among them.
  EXPECT_TRUE(config_to_json_value(c).contains("authToken"));
  EXPECT_EQ(config_to_json_value(c).size(), 27u);

  c.opacity = 0.2f;
  // Without an indent, dump_json writes no space after the colon; the widened digits of 0.2f show
  // up here too.
  EXPECT_TRUE(contains(dump_json(config_to_json_value(c)), "\"opacity\":0.20000000298023224"));
  c.opacity = 1.0f;
  EXPECT_TRUE(contains(dump_json(config_to_json_value(c)), "\"opacity\":1.0"));
}

// The reply writer keeps declaration order, prints floats in their shortest form that reads back
// as the same float, and emits no white space.
TEST(SettingsWriters, ReplyTextInDeclarationOrderWithShortFloats) {
  AppConfig c = sample_config();
  const std::string text = config_to_json_text(c);
  EXPECT_TRUE(text.starts_with("{\"serverUrl\":\"https://s.example\",\"authToken\":")) << text;
  EXPECT_TRUE(text.ends_with(",\"autostartInitialized\":false}")) << text;
  EXPECT_TRUE(contains(text, "\"opacity\":0.85,")) << text;
  EXPECT_TRUE(contains(text, "\"screenshotDiffThresholdPct\":10.0,")) << text;
  // None of the sample's texts contains a space, so any space here would have to come from the
  // writer itself.
  EXPECT_FALSE(contains(text, " "));
  c.opacity = 1.0f;
  EXPECT_TRUE(contains(config_to_json_text(c), "\"opacity\":1.0,"));
  c.opacity = 0.2f;
  EXPECT_TRUE(contains(config_to_json_text(c), "\"opacity\":0.2,"));
}

// Both writers turn non-finite floats into JSON null instead of failing.
TEST(SettingsWriters, NonFiniteFloatsAreNull) {
  AppConfig c = default_config();
  c.opacity = std::numeric_limits<float>::infinity();
  c.screenshot_diff_threshold_pct = std::numeric_limits<float>::quiet_NaN();
  EXPECT_TRUE(config_to_json_value(c)["opacity"].is_null());
  EXPECT_TRUE(config_to_json_value(c)["screenshotDiffThresholdPct"].is_null());
  EXPECT_TRUE(contains(config_to_json_text(c), "\"opacity\":null"));
}

// The byte 0xFF is not valid UTF-8. The reply text replaces it with U+FFFD (the bytes EF BF BD),
// and the file writer must not throw on it.
TEST(SettingsWriters, InvalidUtf8IsReplacedNotThrown) {
  AppConfig c = default_config();
  c.tutor_device = "Mic \xFF";
  EXPECT_TRUE(contains(config_to_json_text(c), "\"tutorDevice\":\"Mic \xEF\xBF\xBD\""));
  EXPECT_NO_THROW((void)dump_json(config_to_json_value(c), 2));
}

// Texts written by both writers must parse back to an equal record. The test includes the int32
// minimum, the top of the retry-base range, and a name with a quote, a backslash, a two-byte
// character and a four-byte character.
TEST(SettingsWriters, BothWritersReadBack) {
  AppConfig c = sample_config();
  c.window_y = std::numeric_limits<std::int32_t>::min();
  c.upload_retry_base_ms = 10000;
  c.account_name = "Zo\u00eb \"Q\" \\ \U0001F600";
  auto from_file = parse_config(dump_json(config_to_json_value(c), 2));
  ASSERT_TRUE(from_file.has_value()) << from_file.error();
  // Equality here needs the widened double printed in the file to narrow back to exactly the same
  // float.
  EXPECT_EQ(*from_file, c);
  auto from_reply = parse_config(config_to_json_text(c));
  ASSERT_TRUE(from_reply.has_value()) << from_reply.error();
  EXPECT_EQ(*from_reply, c);
}

}  // namespace
}  // namespace kavro::core
