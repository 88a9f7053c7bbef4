#include "outbox/manifest.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <functional>
#include <vector>

#include <fmt/format.h>

#include "common/json_util.h"
#include "outbox/strict_json.h"

namespace kavro::outbox {

namespace {

constexpr std::uint64_t kU32Max = 0xFFFFFFFFull;

// One member line's value as JSON text, or the reason it can't be written.
std::expected<std::string, std::string> string_text(const std::string& value) {
  try {
    return Json(value).dump(-1, ' ', false, Json::error_handler_t::strict);
  } catch (const Json::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

struct Writer {
  std::vector<std::pair<std::string_view, std::string>> members;
  std::string error;

  void raw(std::string_view key, std::string text) { members.emplace_back(key, std::move(text)); }
  void number(std::string_view key, std::uint64_t value) { raw(key, fmt::format("{}", value)); }
  void level(std::string_view key, float value) { raw(key, manifest_float_text(value)); }
  void string(std::string_view key, const std::string& value) {
    auto text = string_text(value);
    if (!text) {
      if (error.empty()) error = text.error();
      return;
    }
    raw(key, std::move(*text));
  }
  std::expected<std::string, std::string> finish() const {
    if (!error.empty()) return std::unexpected(error);
    std::string out = "{\n";
    for (std::size_t i = 0; i < members.size(); ++i) {
      out += fmt::format("  \"{}\": {}{}\n", members[i].first, members[i].second, i + 1 < members.size() ? "," : "");
    }
    out += "}";
    return out;
  }
};

// Reads the members of one variant from the parsed object, member by member.
class Reader {
 public:
  explicit Reader(const Json& object) : object_(object) {}

  template <class T>
  void unsigned_member(std::string_view key, T& out, std::uint64_t max, bool optional = false) {
    const Json* value = find(key, optional);
    if (value == nullptr) return;
    auto number = read_unsigned(*value, max);
    if (!number) return fail(key, number.error());
    out = static_cast<T>(*number);
  }
  void float_member(std::string_view key, float& out) {
    const Json* value = find(key, false);
    if (value == nullptr) return;
    if (!value->is_number()) return fail(key, "expected a number");
    // Beyond the float range the conversion would be undefined; such a level is taken as the
    // largest float of its sign, so the item stays sendable and reads back as it is written.
    constexpr double kMax = std::numeric_limits<float>::max();
    out = static_cast<float>(std::clamp(value->get<double>(), -kMax, kMax));
  }
  void string_member(std::string_view key, std::string& out) {
    const Json* value = find(key, false);
    if (value == nullptr) return;
    if (!value->is_string()) return fail(key, "expected a string");
    out = value->get<std::string>();
  }
  const std::string& error() const { return error_; }

 private:
  const Json* find(std::string_view key, bool optional) {
    if (!error_.empty()) return nullptr;
    auto it = object_.find(key);
    if (it == object_.end()) {
      if (!optional) error_ = fmt::format("missing field `{}`", key);
      return nullptr;
    }
    return &*it;
  }
  void fail(std::string_view key, std::string_view reason) {
    if (error_.empty()) error_ = fmt::format("field `{}`: {}", key, reason);
  }
  const Json& object_;
  std::string error_;
};

}  // namespace

std::string manifest_float_text(float value) {
  if (!std::isfinite(value)) return "0.0";
  std::string text = float_text(value);
  // A whole value keeps a fraction so the number reads as a float ("12.0", "-0.0").
  if (text.find_first_of(".eE") == std::string::npos) text += ".0";
  return text;
}

std::expected<std::string, std::string> manifest_text(const OutboxManifest& manifest) {
  Writer w;
  if (const auto* audio = std::get_if<OutboxManifest::Audio>(&manifest.item)) {
    w.raw("kind", "\"audio\"");
    w.string("sessionId", audio->session_id);
    w.number("chunkIndex", audio->chunk_index);
    w.number("startMs", audio->start_ms);
    w.number("endMs", audio->end_ms);
    w.number("sampleRate", audio->sample_rate);
    w.level("tutorRms", audio->tutor_rms);
    w.level("studentRms", audio->student_rms);
    w.number("screenshotsCount", audio->screenshots_count);
    w.number("screenshotsDiscarded", audio->screenshots_discarded);
    w.string("tutorFile", audio->tutor_file);
    w.string("studentFile", audio->student_file);
    w.number("createdAtMs", audio->created_at_ms);
  } else {
    const auto& shot = std::get<OutboxManifest::Screenshot>(manifest.item);
    w.raw("kind", "\"screenshot\"");
    w.string("sessionId", shot.session_id);
    w.number("screenshotIndex", shot.screenshot_index);
    w.number("timestampMs", shot.timestamp_ms);
    w.number("width", shot.width);
    w.number("height", shot.height);
    w.level("diffPct", shot.diff_pct);
    w.number("hammingDistance", shot.hamming_distance);
    w.number("screenshotsCount", shot.screenshots_count);
    w.number("screenshotsDiscarded", shot.screenshots_discarded);
    w.string("jpegFile", shot.jpeg_file);
    w.number("createdAtMs", shot.created_at_ms);
  }
  return w.finish();
}

std::expected<OutboxManifest, std::string> parse_outbox_manifest(std::string_view text) {
  auto parsed = parse_outbox_json(text, {""});
  if (!parsed) return std::unexpected(parsed.error());
  const Json& object = *parsed;
  if (!object.is_object()) return std::unexpected(std::string("expected an object"));
  auto kind = object.find("kind");
  if (kind == object.end()) return std::unexpected(std::string("missing field `kind`"));
  if (!kind->is_string()) return std::unexpected(std::string("field `kind`: expected a string"));

  Reader r(object);
  OutboxManifest manifest;
  if (*kind == "audio") {
    OutboxManifest::Audio a;
    r.string_member("sessionId", a.session_id);
    r.unsigned_member("chunkIndex", a.chunk_index, kU64Max);
    r.unsigned_member("startMs", a.start_ms, kU64Max);
    r.unsigned_member("endMs", a.end_ms, kU64Max);
    r.unsigned_member("sampleRate", a.sample_rate, kU32Max);
    r.float_member("tutorRms", a.tutor_rms);
    r.float_member("studentRms", a.student_rms);
    r.unsigned_member("screenshotsCount", a.screenshots_count, kU64Max, true);
    r.unsigned_member("screenshotsDiscarded", a.screenshots_discarded, kU64Max, true);
    r.string_member("tutorFile", a.tutor_file);
    r.string_member("studentFile", a.student_file);
    r.unsigned_member("createdAtMs", a.created_at_ms, kU64Max);
    manifest.item = std::move(a);
  } else if (*kind == "screenshot") {
    OutboxManifest::Screenshot s;
    r.string_member("sessionId", s.session_id);
    r.unsigned_member("screenshotIndex", s.screenshot_index, kU64Max);
    r.unsigned_member("timestampMs", s.timestamp_ms, kU64Max);
    r.unsigned_member("width", s.width, kU32Max);
    r.unsigned_member("height", s.height, kU32Max);
    r.float_member("diffPct", s.diff_pct);
    r.unsigned_member("hammingDistance", s.hamming_distance, kU32Max);
    r.unsigned_member("screenshotsCount", s.screenshots_count, kU64Max, true);
    r.unsigned_member("screenshotsDiscarded", s.screenshots_discarded, kU64Max, true);
    r.string_member("jpegFile", s.jpeg_file);
    r.unsigned_member("createdAtMs", s.created_at_ms, kU64Max);
    manifest.item = std::move(s);
  } else {
    return std::unexpected(fmt::format("unknown kind {}", kind->dump()));
  }
  if (!r.error().empty()) return std::unexpected(r.error());
  // The id becomes a path segment of the upload's address, where an empty one would vanish.
  if (std::visit([](const auto& item) { return item.session_id.empty(); }, manifest.item)) {
    return std::unexpected(std::string("field `sessionId`: empty"));
  }
  return manifest;
}

}  // namespace kavro::outbox
