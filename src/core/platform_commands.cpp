#include "core/platform_commands.h"

#include <limits>

#include "common/text.h"
#include "seams/product.h"

namespace kavro::core {
namespace {

#if defined(__x86_64__)
constexpr std::string_view kArch = "x86_64";
#elif defined(__aarch64__)
constexpr std::string_view kArch = "aarch64";
#else
constexpr std::string_view kArch = "unknown";
#endif

std::optional<std::string_view> as_view(const std::optional<std::string>& value) {
  if (!value) return std::nullopt;
  return std::string_view(*value);
}

// What may follow the host of an allowed "http://" address: the end, or a port (digits, possibly
// none) followed by the end or the path, query or fragment. Anything else would make the host a
// different one ("http://localhost.example", "http://localhost:1@example").
bool ends_host(std::string_view rest) {
  if (!rest.empty() && rest.front() == ':') {
    rest.remove_prefix(1);
    while (!rest.empty() && rest.front() >= '0' && rest.front() <= '9') rest.remove_prefix(1);
  }
  return rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#';
}

AppConfigPatch initialized_patch() {
  AppConfigPatch patch;
  patch.autostart_initialized = true;
  return patch;
}

bool is_deny(std::optional<std::string_view> value) {
  if (!value) return false;
  std::string_view trimmed = trim_unicode_whitespace(*value);
  constexpr std::string_view kDeny = "deny";
  if (trimmed.size() != kDeny.size()) return false;
  for (std::size_t i = 0; i < kDeny.size(); ++i) {
    char c = trimmed[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kDeny[i]) return false;
  }
  return true;
}

}  // namespace

std::optional<std::uint32_t> parse_build_number(std::string_view text) {
  text = trim_unicode_whitespace(text);
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    if (value > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  }
  if (value < 10000) return std::nullopt;
  return static_cast<std::uint32_t>(value);
}

bool is_local_console_session(bool remote_session, std::optional<std::string_view> session_name) {
  if (remote_session) return false;
  if (!session_name) return true;
  std::string_view trimmed = trim_unicode_whitespace(*session_name);
  if (trimmed.empty()) return true;
  if (trimmed.size() < 4) return true;
  std::string head(trimmed.substr(0, 4));
  for (char& c : head) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return head != "RDP-";
}

std::string_view mic_consent_verdict(std::optional<std::string_view> machine, std::optional<std::string_view> user,
                                     std::optional<std::string_view> user_desktop_programs) {
  if (is_deny(machine)) return kMicRestricted;
  if (is_deny(user) || is_deny(user_desktop_programs)) return kMicDenied;
  return kMicGranted;
}

bool check_local_console_session(platform::PlatformProbes& probes) {
  const std::optional<std::string> name = probes.session_name();
  return is_local_console_session(probes.remote_session(), as_view(name));
}

std::string_view mic_consent_status(platform::PlatformProbes& probes) {
  const platform::MicConsentValues values = probes.mic_consent_values();
  return mic_consent_verdict(as_view(values.machine), as_view(values.user),
                                    as_view(values.user_desktop_programs));
}

OrderedJson get_platform_info(platform::PlatformProbes& probes) {
  std::uint32_t build = kFallbackBuild;
  if (std::optional<std::string> text = probes.os_build_text()) {
    build = parse_build_number(*text).value_or(kFallbackBuild);
  }
  const bool local = check_local_console_session(probes);
  const bool protection = probes.content_protection_available() && build >= kFallbackBuild && local;

  OrderedJson info = OrderedJson::object();
  info["platform"] = "linux";
  info["arch"] = kArch;
  info["winBuild"] = build;
  info["contentProtectionSupported"] = protection;
  info["localConsoleSession"] = local;
  info["appVersion"] = seams::kVersion;
  return info;
}

OrderedJson get_permissions_status(platform::PlatformProbes& probes) {
  OrderedJson status = OrderedJson::object();
  status["mic"] = mic_consent_status(probes);
  status["screen"] = "granted";
  return status;
}

OrderedJson request_permissions(platform::PlatformProbes& probes) { return get_permissions_status(probes); }

bool is_allowed_system_url(std::string_view target) {
  for (std::string_view scheme : {"https://", "ms-settings:", "x-apple.systempreferences:"}) {
    if (target.starts_with(scheme)) return true;
  }
  for (std::string_view local : {"http://localhost", "http://127.0.0.1"}) {
    if (target.starts_with(local) && ends_host(target.substr(local.size()))) return true;
  }
  return false;
}

std::expected<Json, std::string> open_system_url(const UrlLauncher& launch, std::string_view target) {
  const std::string trimmed(trim_unicode_whitespace(target));
  if (!is_allowed_system_url(trimmed)) return std::unexpected(std::string(kBlockedUrl));
  // The desktop's opener would take these and quietly do nothing: say so instead of reporting success.
  for (std::string_view settings : {"ms-settings:", "x-apple.systempreferences:"}) {
    if (trimmed.starts_with(settings)) return std::unexpected(std::string(kNoSuchSettingsPage));
  }
  if (auto started = launch(trimmed); !started) return std::unexpected(started.error());
  return Json(nullptr);
}

std::expected<Json, std::string> get_autostart(platform::Autostart& autostart) {
  auto enabled = autostart.is_enabled();
  if (!enabled) return std::unexpected(enabled.error());
  return Json(*enabled);
}

std::expected<Json, std::string> set_autostart(platform::Autostart& autostart, ConfigStore& store, bool enabled) {
  auto changed = enabled ? autostart.enable() : autostart.disable();
  if (!changed) return std::unexpected(changed.error());
  // The tutor has chosen: the first-start switch-on must not undo it. A failed write only means the
  // next start may switch it on once more.
  (void)store.apply_config_patch(initialized_patch());
  return get_autostart(autostart);
}

void init_autostart_once(platform::Autostart& autostart, ConfigStore& store) {
  // Settings that could not be read do not say whether the tutor already chose; ask again at a start
  // that can read them.
  if (!store.saves_changes()) return;
  if (store.config_snapshot().autostart_initialized) return;
  if (!autostart.enable()) return;  // tried again at the next start
  (void)store.apply_config_patch(initialized_patch());
}

}  // namespace kavro::core
