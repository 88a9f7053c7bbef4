/*
 * Tests how outbox manifests are written and read. manifest_text renders an audio or screenshot
 * manifest as pretty-printed JSON with a fixed member order and shortest float text, and
 * write_outbox_manifest stores that text. parse_outbox_manifest reads it back, accepting members
 * in any order and ignoring unknown ones, but refusing anything with missing, repeated, mistyped
 * or out-of-range members. The tests pair the writer and reader to require exact round trips,
 * including extreme values. They also cover clamping of float levels that do not fit, and refusing
 * deep nesting cheaply.
 */
#include <cmath>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "common/json_util.h"
#include "outbox/enqueue.h"
#include "outbox/manifest.h"
#include "test_support.h"

namespace kavro::outbox {
namespace {
namespace fs = std::filesystem;

// A fully filled audio manifest that every writing test uses as its baseline.
OutboxManifest audio_manifest() {
  return OutboxManifest{OutboxManifest::Audio{
      .session_id = "3f2b9c1e-7a4d-4e8b-9c2f-1a2b3c4d5e6f",
      .chunk_index = 7,
      .start_ms = 70000,
      .end_ms = 80000,
      .sample_rate = 16000,
      .tutor_rms = 812.5f,
      .student_rms = 12.0f,
      .screenshots_count = 14,
      .screenshots_discarded = 3,
      .tutor_file = "001733990000123_000042_audio_000007_tutor.wav",
      .student_file = "001733990000123_000042_audio_000007_student.wav",
      .created_at_ms = 1733990000123,
  }};
}

OutboxManifest screenshot_manifest() {
  // The id holds a quote and a non-ASCII sequence, which tests escaping and UTF-8 passthrough
  // together.
  return OutboxManifest{OutboxManifest::Screenshot{
      .session_id = "s\"1\xC3\xA4",
      .screenshot_index = 1234567,
      .timestamp_ms = 1733990000999,
      .width = 1920,
      .height = 1080,
      .diff_pct = 0.1f,
      .hamming_distance = 17,
      .screenshots_count = 20,
      .screenshots_discarded = 0,
      .jpeg_file = "001733990000124_000043_screen_1234567.jpg",
      .created_at_ms = 1733990000124,
  }};
}

TEST(ManifestText, AudioIsPrettyPrintedInFixedOrder) {
  const std::string expected =
      "{\n"
      "  \"kind\": \"audio\",\n"
      "  \"sessionId\": \"3f2b9c1e-7a4d-4e8b-9c2f-1a2b3c4d5e6f\",\n"
      "  \"chunkIndex\": 7,\n"
      "  \"startMs\": 70000,\n"
      "  \"endMs\": 80000,\n"
      "  \"sampleRate\": 16000,\n"
      "  \"tutorRms\": 812.5,\n"
      "  \"studentRms\": 12.0,\n"
      "  \"screenshotsCount\": 14,\n"
      "  \"screenshotsDiscarded\": 3,\n"
      "  \"tutorFile\": \"001733990000123_000042_audio_000007_tutor.wav\",\n"
      "  \"studentFile\": \"001733990000123_000042_audio_000007_student.wav\",\n"
      "  \"createdAtMs\": 1733990000123\n"
      "}";
  // The layout is exact: "kind" first, two-space indent, one member per line and no trailing
  // newline.
  EXPECT_EQ(manifest_text(audio_manifest()).value(), expected);
}

TEST(ManifestText, ScreenshotEscapesStringsAndKeepsUtf8) {
  const std::string expected =
      "{\n"
      "  \"kind\": \"screenshot\",\n"
      "  \"sessionId\": \"s\\\"1\xC3\xA4\",\n"
      "  \"screenshotIndex\": 1234567,\n"
      "  \"timestampMs\": 1733990000999,\n"
      "  \"width\": 1920,\n"
      "  \"height\": 1080,\n"
      "  \"diffPct\": 0.1,\n"
      "  \"hammingDistance\": 17,\n"
      "  \"screenshotsCount\": 20,\n"
      "  \"screenshotsDiscarded\": 0,\n"
      "  \"jpegFile\": \"001733990000124_000043_screen_1234567.jpg\",\n"
      "  \"createdAtMs\": 1733990000124\n"
      "}";
  // Only the quote is escaped; the non-ASCII bytes are written through unchanged.
  EXPECT_EQ(manifest_text(screenshot_manifest()).value(), expected);
}

TEST(ManifestText, FloatsAreShortestAndNonFiniteLevelsBecomeZero) {
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    float value;
    const char* text;
  };
  // Integral values keep a ".0", negative zero keeps its sign, and small or large values use
  // exponent form with a sign and at least two exponent digits. NaN and both infinities are
  // written as 0.0, since JSON has no text for them.
  const Case cases[] = {
      {12.0f, "12.0"}, {0.1f, "0.1"},     {0.04f, "0.04"},          {-0.0f, "-0.0"},       {812.5f, "812.5"},
      {1e-7f, "1e-07"}, {100.0f, "100.0"}, {std::nanf(""), "0.0"},   {inf, "0.0"},          {-inf, "0.0"},
      {3.4028235e38f, "3.4028235e+38"},
  };
  for (const auto& c : cases) EXPECT_EQ(manifest_float_text(c.value), c.text) << c.value;

  // A manifest with a non-finite level is still readable, with 0.0 in its place.
  OutboxManifest manifest = audio_manifest();
  std::get<OutboxManifest::Audio>(manifest.item).tutor_rms = std::nanf("");
  std::get<OutboxManifest::Audio>(manifest.item).student_rms = inf;
  auto read = parse_outbox_manifest(manifest_text(manifest).value());
  ASSERT_TRUE(read.has_value()) << read.error();
  EXPECT_EQ(std::get<OutboxManifest::Audio>(read->item).tutor_rms, 0.0f);
  EXPECT_EQ(std::get<OutboxManifest::Audio>(read->item).student_rms, 0.0f);
}

TEST(ManifestText, EveryValueReadsBackUnchanged) {
  for (const auto& manifest : {audio_manifest(), screenshot_manifest()}) {
    auto read = parse_outbox_manifest(manifest_text(manifest).value());
    ASSERT_TRUE(read.has_value()) << read.error();
    EXPECT_EQ(*read, manifest);
  }
  OutboxManifest extremes = audio_manifest();
  auto& a = std::get<OutboxManifest::Audio>(extremes.item);
  // Extremes of each numeric type must survive writing and reading bit for bit, including the
  // smallest denormal float.
  a.chunk_index = std::numeric_limits<std::uint64_t>::max();
  a.sample_rate = std::numeric_limits<std::uint32_t>::max();
  a.tutor_rms = std::numeric_limits<float>::denorm_min();
  a.student_rms = 32767.998f;
  EXPECT_EQ(parse_outbox_manifest(manifest_text(extremes).value()).value(), extremes);
}

TEST(ManifestText, AnIdThatIsNotUtf8CannotBeWrittenAndLeavesNothing) {
  testing::TempDir dir;
  OutboxManifest manifest = audio_manifest();
  // A session id that is not valid UTF-8 fails at serialization, before any file is created, so no
  // temporary or partial file is left.
  std::get<OutboxManifest::Audio>(manifest.item).session_id = "bad\xFF";
  auto result = write_outbox_manifest(dir.path() / "x.json", manifest);
  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(result.error().starts_with("Failed to serialize outbox manifest: ")) << result.error();
  EXPECT_TRUE(testing::names_in(dir.path()).empty());
}

// A minimal screenshot manifest with one member replaced, added or removed.
std::string screenshot_with(const std::string& members) {
  // Leaves out screenshotsCount and screenshotsDiscarded, which the reader treats as optional.
  return "{\"kind\":\"screenshot\",\"sessionId\":\"s\",\"screenshotIndex\":1,\"timestampMs\":2,\"width\":3,"
         "\"height\":4,\"diffPct\":5.5,\"hammingDistance\":6,\"jpegFile\":\"a.jpg\",\"createdAtMs\":7" +
         members + "}";
}

TEST(ManifestReader, AcceptsWhatTheFormatAllows) {
  const std::string accepted[] = {
      screenshot_with(""),
      " \t\r\n" + screenshot_with("") + "\n\n ",
      screenshot_with(",\"unknown\":{\"x\":1,\"x\":2}"),  // a repeat inside an ignored member
      screenshot_with(",\"screenshotsCount\":0,\"screenshotsDiscarded\":0"),
      "{\"sessionId\":\"s\",\"screenshotIndex\":1,\"timestampMs\":2,\"width\":3,\"height\":4,\"diffPct\":5,"
      "\"hammingDistance\":6,\"jpegFile\":\"a.jpg\",\"createdAtMs\":7,\"kind\":\"screenshot\"}",
  };
  for (const auto& text : accepted) {
    auto read = parse_outbox_manifest(text);
    ASSERT_TRUE(read.has_value()) << text << ": " << read.error();
    const auto& s = std::get<OutboxManifest::Screenshot>(read->item);
    EXPECT_EQ(s.session_id, "s");
    // Optional counts that are absent read as 0.
    EXPECT_EQ(s.screenshots_count, 0u);
    EXPECT_EQ(s.created_at_ms, 7u);
  }
  EXPECT_EQ(std::get<OutboxManifest::Screenshot>(parse_outbox_manifest(screenshot_with(",\"screenshotsCount\":9"))
                                                     ->item)
                .screenshots_count,
            9u);
  // A level given as an integer, or beyond the float range, still reads.
  auto big = parse_outbox_manifest(
      "{\"kind\":\"screenshot\",\"sessionId\":\"s\",\"screenshotIndex\":1,\"timestampMs\":2,\"width\":3,"
      "\"height\":4,\"diffPct\":1e300,\"hammingDistance\":6,\"jpegFile\":\"a.jpg\",\"createdAtMs\":7}");
  ASSERT_TRUE(big.has_value());
  // 1e300 does not fit a float, and is read as the largest float rather than refused.
  EXPECT_EQ(std::get<OutboxManifest::Screenshot>(big->item).diff_pct, std::numeric_limits<float>::max());
}

TEST(ManifestReader, RefusesEverythingElse) {
  const std::string minimal = screenshot_with("");
  // Removes a member string from the minimal text; it assumes the member is present and unique in
  // it.
  auto without = [&](const std::string& member) {
    std::string text = minimal;
    auto at = text.find(member);
    text.erase(at, member.size());
    return text;
  };
  auto replaced = [&](const std::string& from, const std::string& to) {
    std::string text = minimal;
    text.replace(text.find(from), from.size(), to);
    return text;
  };
  const std::string refused[] = {
      "",
      "[]",
      "null",
      minimal + "x",
      minimal + minimal,
      "\xEF\xBB\xBF" + minimal,  // a byte-order mark is not white space
      minimal + "\f",
      replaced("\"kind\":\"screenshot\"", "\"kind\":\"video\""),
      replaced("\"kind\":\"screenshot\"", "\"kind\":1"),
      replaced("\"kind\":\"screenshot\",", ""),
      without(",\"sessionId\":\"s\""),
      without(",\"createdAtMs\":7"),
      screenshot_with(",\"width\":3"),               // a member twice
      screenshot_with(",\"kind\":\"screenshot\""),   // "kind" twice
      replaced("\"width\":3", "\"width\":-3"),
      replaced("\"width\":3", "\"width\":3.0"),
      replaced("\"width\":3", "\"width\":3e0"),
      replaced("\"width\":3", "\"width\":4294967296"),
      replaced("\"timestampMs\":2", "\"timestampMs\":18446744073709551616"),
      replaced("\"width\":3", "\"width\":\"3\""),
      replaced("\"diffPct\":5.5", "\"diffPct\":null"),
      replaced("\"diffPct\":5.5", "\"diffPct\":\"5.5\""),
      replaced("\"jpegFile\":\"a.jpg\"", "\"jpegFile\":1"),
      replaced("\"sessionId\":\"s\"", "\"sessionId\":null"),
      replaced("\"sessionId\":\"s\"", "\"sessionId\":\"\xFF\""),
      replaced(",\"screenshotIndex\":1", ",\"screenshotIndex\":1,\"screenshotsCount\":-1"),
      // an audio manifest lacks its own members even when it has a screenshot's
      replaced("\"kind\":\"screenshot\"", "\"kind\":\"audio\""),
      screenshot_with(",\"\":1,\"\":2"),  // the empty key twice
      replaced("\"sessionId\":\"s\"", "\"sessionId\":\"\""),
      screenshot_with(",\"x\":" + std::string(kJsonMaxDepth, '[') + std::string(kJsonMaxDepth, ']')),
  };
  for (const auto& text : refused) {
    EXPECT_FALSE(parse_outbox_manifest(text).has_value()) << text;
  }
}

TEST(ManifestReader, LevelsBeyondTheFloatRangeAreTheLargestFloat) {
  const std::string text = manifest_text(audio_manifest()).value();
  // Out-of-range levels clamp to the largest float with their sign. 3.4028235e38 is the largest
  // float written out, so it reads as exactly that value.
  for (const auto& [level, expected] : {std::pair{"1e39", std::numeric_limits<float>::max()},
                                        std::pair{"-1e308", -std::numeric_limits<float>::max()},
                                        std::pair{"3.4028235e38", std::numeric_limits<float>::max()}}) {
    std::string changed = text;
    // Replaces the five characters of the tutor level 812.5 in the written audio manifest.
    changed.replace(changed.find("812.5"), 5, level);
    auto read = parse_outbox_manifest(changed);
    ASSERT_TRUE(read.has_value()) << level;
    const auto& audio = std::get<OutboxManifest::Audio>(read->item);
    EXPECT_EQ(audio.tutor_rms, expected) << level;
    // Written and read again, it stays the same finite value.
    EXPECT_EQ(parse_outbox_manifest(manifest_text(*read).value()).value(), *read) << level;
  }
}

// An outbox file is flat: a manifest of 80 KB that opens a container per byte is refused at once,
// without holding state per open container (it once took gigabytes).
TEST(ManifestReader, DeepNestingIsRefusedCheaply) {
  std::string text = "{\"kind\":\"audio\",\"x\":";
  for (int i = 0; i < 40000; ++i) text += "{\"k\":";
  // The text is never closed. A too-deep error rather than a syntax error shows the reader stops
  // on depth before reaching the end.
  EXPECT_EQ(parse_outbox_manifest(text).error(), kJsonTooDeep);
  // A normal audio manifest still parses, so the depth limit is well above what a flat manifest
  // uses.
  EXPECT_TRUE(parse_outbox_manifest(manifest_text(audio_manifest()).value()).has_value());
}

}  // namespace
}  // namespace kavro::outbox
