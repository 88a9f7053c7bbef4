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
  std::string sessionId;  // the lesson's id, not its folder name
  std::uint64_t chunkIndex = 0;
  std::uint64_t startMs = 0;
  std::uint64_t endMs = 0;
  std::uint32_t sampleRate = 0;
  float tutorRms = 0.0f;
  float studentRms = 0.0f;
  std::uint64_t screenshotsCount = 0;
  std::uint64_t screenshotsDiscarded = 0;
  std::string tutorFile;    // file name in the same folder
  std::string studentFile;  // file name in the same folder
  std::uint64_t createdAtMs = 0;
  bool operator==(const AudioManifest&) const = default;
};

struct ScreenshotManifest {
  std::string sessionId;
  std::uint64_t screenshotIndex = 0;
  std::uint64_t timestampMs = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  float diffPct = 0.0f;
  std::uint32_t hammingDistance = 0;
  std::uint64_t screenshotsCount = 0;
  std::uint64_t screenshotsDiscarded = 0;
  std::string jpegFile;  // file name in the same folder
  std::uint64_t createdAtMs = 0;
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
