/*
 * Converts the settings record between JSON and memory, and puts it into normal form. One list
 * drives every reader and writer: kKeys, paired with member pointers in for_each_field, so each
 * field's key, array position and member are fixed in one place. Parsing first scans the text with
 * a parser callback that refuses repeated known keys and drops unknown members. It then reads each
 * known field through a read_value overload chosen by the member's type, and turns a failure into
 * a message that names the key and the expected form rather than the value. Patches reuse the same
 * readers with null meaning absent; writers emit floats either widened (file) or in shortest form
 * (replies).
 */
#include "core/settings_record.h"

#include <algorithm>
#include <array>
#include <bitset>
#include <charconv>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "common/text.h"
#include "core/ui_language.h"

namespace kavro::core {
namespace {

// The position of each key is its field's index: it must match the call order in for_each_field
// and the element order of the array form, so reordering either list silently swaps fields.
constexpr std::array<std::string_view, kAppConfigFieldCount> kKeys = {
    "serverUrl",          "authToken",         "accountTutorId",        "accountEmail",
    "accountName",        "lessonContext",     "saveLocalCaptures",     "localCapturesDir",
    "language",           "chunkIntervalSec",  "tutorDevice",           "studentSource",
    "screenshotsEnabled", "screenshotIntervalSec", "screenshotDiffThresholdPct", "uploadMaxRetries",
    "uploadRetryBaseMs",  "outboxEnabled",     "outboxDrainIntervalMs", "hideFromCapture",
    "opacity",            "onboarded",         "languageConfirmed",     "windowX",
    "windowY",            "cornerWindowCorner", "autostartInitialized",
};

// Calls f(index, key, record member, patch member) for every field in declaration order; the one
// place that pairs the JSON keys with the members.
template <class F>
void for_each_field(F&& f) {
  std::size_t i = 0;
  // The counter is shared by reference, so each call hands f the next index; the 27 calls below
  // must stay in declaration order for i to line up with kKeys.
  const auto field = [&](auto record_member, auto patch_member) {
    f(i, kKeys[i], record_member, patch_member);
    ++i;
  };
  field(&AppConfig::server_url, &AppConfigPatch::server_url);
  field(&AppConfig::auth_token, &AppConfigPatch::auth_token);
  field(&AppConfig::account_tutor_id, &AppConfigPatch::account_tutor_id);
  field(&AppConfig::account_email, &AppConfigPatch::account_email);
  field(&AppConfig::account_name, &AppConfigPatch::account_name);
  field(&AppConfig::lesson_context, &AppConfigPatch::lesson_context);
  field(&AppConfig::save_local_captures, &AppConfigPatch::save_local_captures);
  field(&AppConfig::local_captures_dir, &AppConfigPatch::local_captures_dir);
  field(&AppConfig::language, &AppConfigPatch::language);
  field(&AppConfig::chunk_interval_sec, &AppConfigPatch::chunk_interval_sec);
  field(&AppConfig::tutor_device, &AppConfigPatch::tutor_device);
  field(&AppConfig::student_source, &AppConfigPatch::student_source);
  field(&AppConfig::screenshots_enabled, &AppConfigPatch::screenshots_enabled);
  field(&AppConfig::screenshot_interval_sec, &AppConfigPatch::screenshot_interval_sec);
  field(&AppConfig::screenshot_diff_threshold_pct, &AppConfigPatch::screenshot_diff_threshold_pct);
  field(&AppConfig::upload_max_retries, &AppConfigPatch::upload_max_retries);
  field(&AppConfig::upload_retry_base_ms, &AppConfigPatch::upload_retry_base_ms);
  field(&AppConfig::outbox_enabled, &AppConfigPatch::outbox_enabled);
  field(&AppConfig::outbox_drain_interval_ms, &AppConfigPatch::outbox_drain_interval_ms);
  field(&AppConfig::hide_from_capture, &AppConfigPatch::hide_from_capture);
  field(&AppConfig::opacity, &AppConfigPatch::opacity);
  field(&AppConfig::onboarded, &AppConfigPatch::onboarded);
  field(&AppConfig::language_confirmed, &AppConfigPatch::language_confirmed);
  field(&AppConfig::window_x, &AppConfigPatch::window_x);
  field(&AppConfig::window_y, &AppConfigPatch::window_y);
  field(&AppConfig::corner_window_corner, &AppConfigPatch::corner_window_corner);
  field(&AppConfig::autostart_initialized, &AppConfigPatch::autostart_initialized);
}

// Linear search over the 27 keys; the result doubles as the bit index in parse_config's seen set.
std::optional<std::size_t> key_index(std::string_view key) {
  for (std::size_t i = 0; i < kKeys.size(); ++i) {
    if (kKeys[i] == key) return i;
  }
  return std::nullopt;
}

// ---- reading one value ----------------------------------------------------------------------

enum class Read { ok, wrong_type, out_of_range };

// Names only the JSON type, never the value, so type errors cannot echo settings content such as
// the token.
template <class J>
std::string_view json_kind(const J& v) {
  switch (v.type()) {
    case J::value_t::null: return "null";
    case J::value_t::boolean: return "boolean";
    case J::value_t::string: return "string";
    case J::value_t::number_integer:
    case J::value_t::number_unsigned: return "integer";
    case J::value_t::number_float: return "floating point";
    case J::value_t::array: return "sequence";
    case J::value_t::object: return "map";
    default: return "value";
  }
}

// Overloads picked by the pointer type of the destination member, giving read_field the expected
// form for its message.
constexpr std::string_view expectation(const std::string*) { return "a string"; }
constexpr std::string_view expectation(const bool*) { return "a boolean"; }
constexpr std::string_view expectation(const std::uint64_t*) { return "an unsigned 64-bit integer"; }
constexpr std::string_view expectation(const std::uint32_t*) { return "an unsigned 32-bit integer"; }
constexpr std::string_view expectation(const float*) { return "a number"; }
constexpr std::string_view expectation(const std::optional<std::int32_t>*) {
  return "a signed 32-bit integer or null";
}
constexpr std::string_view expectation(const std::int32_t*) { return "a signed 32-bit integer"; }

// The nearest single-precision value; beyond the largest finite float it is infinite.
float to_float(double d) {
  constexpr double kMax = std::numeric_limits<float>::max();
  // Halfway between the largest float and the next power of two: from here on the nearest is infinite.
  constexpr double kOverflow = 0x1.ffffffp127;
  if (std::isnan(d)) return std::numeric_limits<float>::quiet_NaN();
  constexpr float kInfinity = std::numeric_limits<float>::infinity();
  // Sign is kept: 1e39 gives +infinity, -1e39 gives -infinity.
  if (std::fabs(d) >= kOverflow) return d > 0 ? kInfinity : -kInfinity;
  // Values just past the largest float but below the halfway point round down to it rather than
  // overflow.
  if (std::fabs(d) > kMax) return static_cast<float>(d > 0 ? kMax : -kMax);
  return static_cast<float>(d);
}

// The reader only ever produces number_integer for a literal with a minus sign, so an unsigned
// field refuses every such literal, "-0" included.
template <class J>
Read read_value(const J& v, std::string& out) {
  if (!v.is_string()) return Read::wrong_type;
  out = v.template get_ref<const std::string&>();
  return Read::ok;
}
template <class J>
Read read_value(const J& v, bool& out) {
  if (!v.is_boolean()) return Read::wrong_type;
  out = v.template get<bool>();
  return Read::ok;
}
template <class J>
Read read_value(const J& v, std::uint64_t& out) {
  // A signed JSON integer here is negative, so it reports out_of_range rather than wrong_type; a
  // float such as 3.0 falls to wrong_type on the next line.
  if (v.is_number_integer() && !v.is_number_unsigned()) return Read::out_of_range;
  if (!v.is_number_unsigned()) return Read::wrong_type;
  out = v.template get<std::uint64_t>();
  return Read::ok;
}
template <class J>
Read read_value(const J& v, std::uint32_t& out) {
  std::uint64_t wide = 0;
  if (Read r = read_value(v, wide); r != Read::ok) return r;
  // Example: 4294967296 passes the 64-bit read, then fails here as out_of_range.
  if (wide > std::numeric_limits<std::uint32_t>::max()) return Read::out_of_range;
  out = static_cast<std::uint32_t>(wide);
  return Read::ok;
}
template <class J>
Read read_value(const J& v, float& out) {
  if (!v.is_number()) return Read::wrong_type;
  // Integers are accepted too and converted through double, so 1 becomes 1.0f and 1e40 becomes
  // infinity.
  out = to_float(v.template get<double>());
  return Read::ok;
}
template <class J>
Read read_value(const J& v, std::int32_t& out) {
  if (v.is_number_unsigned()) {
    const auto value = v.template get<std::uint64_t>();
    // Example: 2147483648 arrives as an unsigned value and is refused here.
    if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())) return Read::out_of_range;
    out = static_cast<std::int32_t>(value);
    return Read::ok;
  }
  if (v.is_number_integer()) {
    const auto value = v.template get<std::int64_t>();
    // Only the lower bound is needed: per the rule above, a signed integer here is negative.
    // Example: -2147483649 is refused.
    if (value < std::numeric_limits<std::int32_t>::min()) return Read::out_of_range;
    out = static_cast<std::int32_t>(value);
    return Read::ok;
  }
  return Read::wrong_type;
}
template <class J>
Read read_value(const J& v, std::optional<std::int32_t>& out) {
  // Null clears the value; any other form must be a signed 32-bit integer.
  if (v.is_null()) {
    out.reset();
    return Read::ok;
  }
  std::int32_t value = 0;
  if (Read r = read_value(v, value); r != Read::ok) return r;
  out = value;
  return Read::ok;
}

template <class J, class T>
std::expected<void, std::string> read_field(const J& v, std::string_view key, T& out) {
  // Out-of-range and wrong-type failures get different texts, so a caller can tell "-1 for an
  // unsigned field" from "a string for a number".
  switch (read_value(v, out)) {
    case Read::ok: return {};
    case Read::out_of_range:
      return std::unexpected(fmt::format("invalid value: integer out of range, expected {} for key `{}`",
                                         expectation(&out), key));
    case Read::wrong_type: break;
  }
  return std::unexpected(fmt::format("invalid type: {}, expected {} for key `{}`", json_kind(v), expectation(&out), key));
}

// A patch value: null is absent; otherwise the field's own form.
template <class T>
std::expected<void, std::string> read_patch_field(const Json& v, std::string_view key, std::optional<T>& out) {
  // Null leaves the patch member empty, so window_x cannot be cleared through a patch; the
  // optional<int32> reader's own null case is never reached from here.
  if (v.is_null()) {
    out.reset();
    return {};
  }
  T value{};
  if (auto r = read_field(v, key, value); !r) return r;
  out = std::move(value);
  return {};
}

// The parser's own description, cut before the text it last read and before any quoted input (a
// number it could not take, say), so that no part of the settings file (the login token, for one)
// ends up in an error text.
std::string describe_parse_error(std::string_view text) {
  // Example trace: "[json.exception.x] at 1: bad; last read: 'abc'" loses the bracketed prefix,
  // then everything from "; last read", giving "at 1: bad".
  std::string what = json_syntax_error(text).value_or("invalid JSON");
  if (auto at = what.find("] "); what.starts_with("[json.exception") && at != std::string::npos) what.erase(0, at + 2);
  if (auto at = what.find("; last read"); at != std::string::npos) what.erase(at);
  // Cuts at the first quote of any kind, since quoted spans may hold input text.
  if (auto at = what.find_first_of("'\"`"); at != std::string::npos) what.erase(at);
  while (!what.empty() && (what.back() == ' ' || what.back() == ':')) what.pop_back();
  return what.empty() ? std::string("invalid JSON") : what;
}

// ---- normal form ------------------------------------------------------------------------------

std::string trimmed(std::string_view text) { return trim_unicode_whitespace_copy(text); }

// ---- writing ----------------------------------------------------------------------------------

Json file_number(float value) {
  // JSON has no infinity or NaN, so a non-finite float is written as null.
  if (!std::isfinite(value)) return nullptr;
  return static_cast<double>(value);
}

// The double whose shortest text is the float's shortest text, so 0.85f is written 0.85 and 1.0f 1.0.
OrderedJson reply_number(float value) {
  if (!std::isfinite(value)) return nullptr;
  // Round-trips through the float's shortest text so the reply shows 0.85 instead of
  // 0.8500000238418579.
  const std::string text = float_text(value);
  double shortest = 0;
  std::from_chars(text.data(), text.data() + text.size(), shortest);
  return shortest;
}

// No float overload: the two writers handle floats themselves with their own number forms. An
// unsigned 32-bit value is widened so it is stored as unsigned, and an empty window position is
// written as null.
template <class J>
J value_json(const std::string& v) { return v; }
template <class J>
J value_json(bool v) { return v; }
template <class J>
J value_json(std::uint64_t v) { return v; }
template <class J>
J value_json(std::uint32_t v) { return static_cast<std::uint64_t>(v); }
template <class J>
J value_json(const std::optional<std::int32_t>& v) {
  if (!v) return nullptr;
  return static_cast<std::int64_t>(*v);
}

}  // namespace

// All defaults come from AppConfig's member initialisers.
AppConfig default_config() { return AppConfig{}; }

std::string normalize_server_url(std::string_view url) {
  // Trimming can uncover a "/" and removing one can uncover white space ("https://a.example /"), so
  // both go on until neither changes anything.
  std::string_view rest = url;
  for (;;) {
    std::string_view next = trim_unicode_whitespace(rest);
    while (next.ends_with('/')) next.remove_suffix(1);
    // Both steps only remove characters from the ends, so equal sizes mean nothing changed.
    if (next.size() == rest.size()) break;
    rest = next;
  }
  return std::string(rest);
}

// Takes the record by value and returns the fixed copy, so callers keep their original.
AppConfig normalize_config(AppConfig c) {
  c.server_url = normalize_server_url(c.server_url);
  c.auth_token = trimmed(c.auth_token);
  c.account_tutor_id = trimmed(c.account_tutor_id);
  c.account_email = trimmed(c.account_email);
  c.account_name = trimmed(c.account_name);
  c.local_captures_dir = trimmed(c.local_captures_dir);

  std::string corner = trimmed(c.corner_window_corner);
  // Any other value, including an empty string or "Top-Left" in another case, becomes
  // bottom-right.
  if (corner != "top-left" && corner != "top-right" && corner != "bottom-left") corner = "bottom-right";
  c.corner_window_corner = std::move(corner);

  c.lesson_context.clear();
  c.save_local_captures = false;
  // Goes through the index and back, so the stored text is whatever code ui_language_index's
  // result maps to, never the raw input.
  c.language = std::string(ui_language_code(ui_language_index(c.language)));
  // One way only: onboarded forces language_confirmed true, but a confirmed language does not set
  // onboarded.
  if (c.onboarded) c.language_confirmed = true;

  // These capture settings are overwritten whatever the file or a patch held.
  c.chunk_interval_sec = 10;
  c.screenshots_enabled = true;
  c.screenshot_interval_sec = 5;
  c.screenshot_diff_threshold_pct = 10.0f;
  c.hide_from_capture = false;

  if (is_blank(c.tutor_device)) c.tutor_device = "default";
  if (is_blank(c.student_source)) c.student_source = "system";

  // Examples: 50 retries become 10; a base of 5 ms becomes 20; a drain interval of 0 becomes 100.
  c.upload_max_retries = std::min<std::uint32_t>(c.upload_max_retries, 10);
  c.upload_retry_base_ms = std::clamp<std::uint64_t>(c.upload_retry_base_ms, 20, 10000);
  c.outbox_drain_interval_ms = std::clamp<std::uint64_t>(c.outbox_drain_interval_ms, 100, 60000);

  // Non-finite opacity, such as infinity from an oversized number, falls back to 1.0 before
  // clamping; 0.05 clamps to 0.2.
  float opacity = std::isfinite(c.opacity) ? c.opacity : 1.0f;
  opacity = std::clamp(opacity, 0.2f, 1.0f);
  // Single precision throughout, halves away from zero: 0.125 becomes 0.13.
  c.opacity = std::round(opacity * 100.0f) / 100.0f;
  return c;
}

AppConfig patch_config(AppConfig base, const AppConfigPatch& patch) {
  // Present values are copied over the base; absent ones leave the field untouched.
  for_each_field([&](std::size_t, std::string_view, auto record_member, auto patch_member) {
    const auto& value = patch.*patch_member;
    if (value) base.*record_member = *value;
  });
  return base;
}

std::expected<AppConfig, std::string> parse_config(std::string_view text) {
  // Nesting depth is checked before parsing starts.
  if (json_too_deep(text)) return std::unexpected(std::string(kJsonTooDeep));
  // Only JSON white space may precede the value; a byte-order mark is not white space here.
  const std::size_t start = text.find_first_not_of(" \t\n\r");
  // Empty or whitespace-only text is refused before the parser runs.
  if (start == std::string_view::npos) return std::unexpected(std::string("EOF while parsing a value"));
  // The first non-space character decides between the object and array forms; anything else, such
  // as a string or number, is refused.
  const bool is_object = text[start] == '{';
  if (!is_object && text[start] != '[') {
    return std::unexpected(std::string("invalid type: expected struct AppConfig as a JSON object or array"));
  }

  // A repeated known key refuses the text; repeated other keys, and anything inside ignored values,
  // are the dropped values' own business. The members of other keys are read and dropped at once
  // (the callback's false), so the record holds at most the 27 known ones, and the sorted value
  // type finds keys in logarithmic time: the read stays near linear in the text whatever it holds.
  std::bitset<kAppConfigFieldCount> seen;
  std::optional<std::string> duplicate;
  auto callback = [&](int depth, Json::parse_event_t event, Json& parsed) -> bool {
    // Only keys directly inside a top-level object are checked; array texts and nested keys pass
    // through untouched.
    if (!is_object || depth != 1 || event != Json::parse_event_t::key) return true;
    const auto i = key_index(parsed.get_ref<const std::string&>());
    // Returning false drops this unknown member from the parsed value.
    if (!i) return false;
    // Keeps only the first repeated key for the message, but parsing goes on so syntax errors
    // still take precedence.
    if (seen.test(*i) && !duplicate) duplicate = std::string(kKeys[*i]);
    seen.set(*i);
    return true;
  };
  Json value = Json::parse(text.begin(), text.end(), callback, /*allow_exceptions=*/false);
  // With exceptions off, a failed parse yields a discarded value instead of throwing.
  if (value.is_discarded()) return std::unexpected(describe_parse_error(text));
  if (duplicate) return std::unexpected(fmt::format("duplicate field `{}`", *duplicate));

  AppConfig config = default_config();
  std::expected<void, std::string> status;
  if (value.is_object()) {
    // for_each_field cannot stop early, so a failed status makes every later field a no-op; the
    // error names the first bad field in declaration order, not text order.
    for_each_field([&](std::size_t, std::string_view key, auto record_member, auto) {
      if (!status) return;
      if (auto it = value.find(std::string(key)); it != value.end()) status = read_field(*it, key, config.*record_member);
    });
  } else {
    // Shorter arrays fill the leading fields and leave the rest at their defaults, so a
    // two-element array sets only serverUrl and authToken.
    if (value.size() > kAppConfigFieldCount) {
      return std::unexpected(
          fmt::format("invalid length {}, expected struct AppConfig with 27 elements", value.size()));
    }
    for_each_field([&](std::size_t i, std::string_view key, auto record_member, auto) {
      if (!status || i >= value.size()) return;
      status = read_field(value[i], key, config.*record_member);
    });
  }
  if (!status) return std::unexpected(status.error());
  return config;
}

// Unknown object keys are ignored, because only known keys are looked up.
std::expected<AppConfigPatch, std::string> parse_config_patch(const Json& value) {
  AppConfigPatch patch;
  std::expected<void, std::string> status;
  if (value.is_object()) {
    for_each_field([&](std::size_t, std::string_view key, auto, auto patch_member) {
      if (!status) return;
      if (auto it = value.find(std::string(key)); it != value.end()) status = read_patch_field(*it, key, patch.*patch_member);
    });
  } else if (value.is_array()) {
    // Unlike the settings file, the array form must carry all 27 entries; null entries are absent,
    // so 27 nulls make an empty patch.
    if (value.size() != kAppConfigFieldCount) {
      return std::unexpected(fmt::format("invalid length {}, expected {}", value.size(), kPatchArrayExpectation));
    }
    for_each_field([&](std::size_t i, std::string_view key, auto, auto patch_member) {
      if (status) status = read_patch_field(value[i], key, patch.*patch_member);
    });
  } else {
    return std::unexpected(fmt::format("invalid type: {}, expected {}", json_kind(value), kPatchExpectation));
  }
  if (!status) return std::unexpected(status.error());
  return patch;
}

// The Json type keeps keys sorted. The token is always included here; save_settings erases it when
// it is kept elsewhere.
Json config_to_json_value(const AppConfig& config) {
  Json out = Json::object();
  for_each_field([&](std::size_t, std::string_view key, auto record_member, auto) {
    const auto& v = config.*record_member;
    if constexpr (std::is_same_v<std::decay_t<decltype(v)>, float>) {
      out[std::string(key)] = file_number(v);
    } else {
      out[std::string(key)] = value_json<Json>(v);
    }
  });
  return out;
}

// OrderedJson keeps insertion order, which for_each_field makes declaration order.
std::string config_to_json_text(const AppConfig& config) {
  OrderedJson out = OrderedJson::object();
  for_each_field([&](std::size_t, std::string_view key, auto record_member, auto) {
    const auto& v = config.*record_member;
    if constexpr (std::is_same_v<std::decay_t<decltype(v)>, float>) {
      out[std::string(key)] = reply_number(v);
    } else {
      out[std::string(key)] = value_json<OrderedJson>(v);
    }
  });
  return dump_json(out);
}

}  // namespace kavro::core
