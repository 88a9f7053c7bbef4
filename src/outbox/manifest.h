#pragma once
// The manifest of a queued item: a small JSON file beside the item's payload files that says what
// the item is and names its payloads. Written by the enqueue operations, read by the drain.
//
// Text form: one object, pretty-printed with two spaces, "kind" first and the other members in the
// order of the structs below, no line break after the closing brace. Levels are written as the
// shortest decimal that reads back as the same 32-bit float, whole values with ".0".
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <variant>

namespace kavro::outbox {

struct AudioManifest {
  std::string session_id;  // sessionId: the lesson's id, not its folder name
  std::uint64_t chunk_index = 0;  // chunkIndex
  std::uint64_t start_ms = 0;  // startMs
  std::uint64_t end_ms = 0;  // endMs
  std::uint32_t sample_rate = 0;  // sampleRate
  float tutor_rms = 0.0f;  // tutorRms
  float student_rms = 0.0f;  // studentRms
  std::uint64_t screenshots_count = 0;  // screenshotsCount
  std::uint64_t screenshots_discarded = 0;  // screenshotsDiscarded
  std::string tutor_file;    // tutorFile: file name in the same folder
  std::string student_file;  // studentFile: file name in the same folder
  std::uint64_t created_at_ms = 0;  // createdAtMs
  bool operator==(const AudioManifest&) const = default;
};

struct ScreenshotManifest {
  std::string session_id;  // sessionId
  std::uint64_t screenshot_index = 0;  // screenshotIndex
  std::uint64_t timestamp_ms = 0;  // timestampMs
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  float diff_pct = 0.0f;  // diffPct
  std::uint32_t hamming_distance = 0;  // hammingDistance
  std::uint64_t screenshots_count = 0;  // screenshotsCount
  std::uint64_t screenshots_discarded = 0;  // screenshotsDiscarded
  std::string jpeg_file;  // jpegFile: file name in the same folder
  std::uint64_t created_at_ms = 0;  // createdAtMs
  bool operator==(const ScreenshotManifest&) const = default;
};

// `OutboxManifest::Audio` or `OutboxManifest::Screenshot`.
struct OutboxManifest {
  using Audio = AudioManifest;
  using Screenshot = ScreenshotManifest;
  std::variant<Audio, Screenshot> item;
  bool operator==(const OutboxManifest&) const = default;
};

// The manifest's text. Fails only when a string is not valid UTF-8 (the error says where).
// A level that is not a finite number is written as 0.0, so that every manifest written can be read.
std::expected<std::string, std::string> manifest_text(const OutboxManifest& manifest);

// The strict reader: the whole text is one JSON object with only JSON white space around it; "kind"
// ("audio" or "screenshot") anywhere in it; every member of that variant present exactly once
// (a missing "screenshotsCount" or "screenshotsDiscarded" reads as 0); unknown members ignored;
// integers non-negative, without fraction or exponent, within their width; levels any JSON number,
// those beyond the float range taken as the largest float of their sign; "sessionId" not empty.
std::expected<OutboxManifest, std::string> parse_outbox_manifest(std::string_view text);

// The shortest text of a 32-bit float as a JSON number: "12.0", "0.1", "1e-07"; 0.0 for a value
// that is not finite.
std::string manifest_float_text(float value);

}  // namespace kavro::outbox
