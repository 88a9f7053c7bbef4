#pragma once
// The settings record of the whole program, the change record the pages and the program apply to
// it, their normal form and their JSON forms.
//
// `AppConfig` has 27 fields; in JSON each is named by its camelCase key, listed beside the member.
// Every reader works on a whole copy. `normalize_config` fixes the capture settings that are the
// same for every user and clamps the rest; the settings store applies it after every load and
// every patch. All functions here are pure and may be called from any thread.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "common/json_util.h"

namespace kavro::core {

inline constexpr std::size_t kAppConfigFieldCount = 27;

struct AppConfig {
  std::string server_url;                        // serverUrl: "" means no server is configured
  std::string auth_token;                        // authToken: the login token; "" means signed out
  std::string account_tutor_id;                  // accountTutorId
  std::string account_email;                     // accountEmail
  std::string account_name;                      // accountName
  std::string lesson_context;                    // lessonContext: always ""
  bool save_local_captures = false;              // saveLocalCaptures: always false
  std::string local_captures_dir;                // localCapturesDir: "" selects the default folder
  std::string language = "ru";                   // language: "en", "es", "pt-BR" or "ru"
  std::uint64_t chunk_interval_sec = 10;         // chunkIntervalSec: always 10
  std::string tutor_device = "default";          // tutorDevice: a device name or "default"
  std::string student_source = "system";         // studentSource: "system", "off", "input:NAME" or an output name
  bool screenshots_enabled = true;               // screenshotsEnabled: always true
  std::uint64_t screenshot_interval_sec = 5;     // screenshotIntervalSec: always 5
  float screenshot_diff_threshold_pct = 10.0f;   // screenshotDiffThresholdPct: always 10
  std::uint32_t upload_max_retries = 3;          // uploadMaxRetries: 0..10
  std::uint64_t upload_retry_base_ms = 300;      // uploadRetryBaseMs: 20..10000
  bool outbox_enabled = true;                    // outboxEnabled
  std::uint64_t outbox_drain_interval_ms = 2000; // outboxDrainIntervalMs: 100..60000
  bool hide_from_capture = false;                // hideFromCapture: always false
  float opacity = 1.0f;                          // opacity: 0.2..1.0 in hundredths
  bool onboarded = false;                        // onboarded
  bool language_confirmed = false;               // languageConfirmed: true whenever onboarded
  std::optional<std::int32_t> window_x;          // windowX: physical pixels
  std::optional<std::int32_t> window_y;          // windowY
  std::string corner_window_corner = "bottom-right";  // cornerWindowCorner
  bool autostart_initialized = false;            // autostartInitialized

  bool operator==(const AppConfig&) const = default;
};

// The same keys, each optional: a present member replaces the field, an absent one leaves it. A
// patch cannot clear `window_x` / `window_y`.
struct AppConfigPatch {
  std::optional<std::string> server_url;
  std::optional<std::string> auth_token;
  std::optional<std::string> account_tutor_id;
  std::optional<std::string> account_email;
  std::optional<std::string> account_name;
  std::optional<std::string> lesson_context;
  std::optional<bool> save_local_captures;
  std::optional<std::string> local_captures_dir;
  std::optional<std::string> language;
  std::optional<std::uint64_t> chunk_interval_sec;
  std::optional<std::string> tutor_device;
  std::optional<std::string> student_source;
  std::optional<bool> screenshots_enabled;
  std::optional<std::uint64_t> screenshot_interval_sec;
  std::optional<float> screenshot_diff_threshold_pct;
  std::optional<std::uint32_t> upload_max_retries;
  std::optional<std::uint64_t> upload_retry_base_ms;
  std::optional<bool> outbox_enabled;
  std::optional<std::uint64_t> outbox_drain_interval_ms;
  std::optional<bool> hide_from_capture;
  std::optional<float> opacity;
  std::optional<bool> onboarded;
  std::optional<bool> language_confirmed;
  std::optional<std::int32_t> window_x;
  std::optional<std::int32_t> window_y;
  std::optional<std::string> corner_window_corner;
  std::optional<bool> autostart_initialized;

  bool operator==(const AppConfigPatch&) const = default;
};

// The expectation texts of the patch reader's refusals.
inline constexpr std::string_view kPatchExpectation = "struct AppConfigPatch";
inline constexpr std::string_view kPatchArrayExpectation = "struct AppConfigPatch with 27 elements";

AppConfig default_config();

// A server address in normal form: no white space at either end and no "/" at the end, however the
// two are mixed ("https://a.example /" gives "https://a.example"); may be empty. Applying it twice
// changes nothing more. The one rule for the settings and the account flows.
std::string normalize_server_url(std::string_view url);

// The record in normal form. Never fails.
AppConfig normalize_config(AppConfig config);

// `base` with every field that `patch` carries replaced; not normalised.
AppConfig patch_config(AppConfig base, const AppConfigPatch& patch);

// Reads the settings file's text: one JSON object (known keys, each once; others ignored) or an
// array of up to 27 values in declaration order; missing keys take the defaults. All or nothing;
// the refusal never quotes the text it read.
std::expected<AppConfig, std::string> parse_config(std::string_view text);

// Reads the "patch" argument of a page command: an object whose null members are absent, or an
// array of exactly 27 values. The refusal names the key and never quotes a value.
std::expected<AppConfigPatch, std::string> parse_config_patch(const Json& value);

// All 27 members, "authToken" included, keys sorted; floats widened to double
// (0.85 -> 0.8500000238418579). For the settings file.
Json config_to_json_value(const AppConfig& config);

// Compact text with all 27 members in declaration order; floats in their shortest single-precision
// form (0.85, 1.0). For command replies: callers redact the token first.
std::string config_to_json_text(const AppConfig& config);

}  // namespace kavro::core
