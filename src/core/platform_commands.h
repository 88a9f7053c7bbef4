#pragma once
// The pages' platform commands: facts about the installation and the session, the microphone
// permission, opening a web address through the desktop, and launch at login; and the one-time
// switching on of launch at login at the first start.
//
// The probes behind them (platform/probes.h) are read fresh on every call; the lesson start uses
// `check_local_console_session` and `mic_consent_status` for its warnings too.
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/json_util.h"
#include "core/settings_store.h"
#include "platform/autostart.h"
#include "platform/probes.h"

namespace kavro::core {

// The build assumed when the system offers none that can be read.
inline constexpr std::uint32_t kFallbackBuild = 19041;
inline constexpr std::string_view kBlockedUrl = "Blocked disallowed URL scheme";
// The answer to a Windows or macOS settings address, which no handler here opens.
inline constexpr std::string_view kNoSuchSettingsPage = "This desktop has no such settings page";

// Trimmed, one leading "+" allowed, decimal digits only, no overflow of 32 bits, at least 10000.
std::optional<std::uint32_t> parse_build_number(std::string_view text);

bool check_local_console_session(platform::PlatformProbes& probes);

// Whether the program runs on the local console: false when the remote-session flag is set or the
// session name says "RDP-..." (any case); true otherwise, also with no or a blank session name.
bool is_local_console_session(bool remote_session, std::optional<std::string_view> session_name);

inline constexpr std::string_view kMicRestricted = "restricted";
inline constexpr std::string_view kMicDenied = "denied";
inline constexpr std::string_view kMicGranted = "granted";

// The microphone-consent verdict of the machine-wide, per-user and per-user desktop-program values;
// a value counts when, trimmed, it is "deny" in any ASCII case. With no values: "granted".
std::string_view mic_consent_verdict(std::optional<std::string_view> machine, std::optional<std::string_view> user,
                                     std::optional<std::string_view> user_desktop_programs);

// "granted", "denied" or "restricted".
std::string_view mic_consent_status(platform::PlatformProbes& probes);

// {"platform", "arch", "winBuild", "contentProtectionSupported", "localConsoleSession", "appVersion"}.
// On this build "platform" is "linux" and content protection is never possible. Never fails.
OrderedJson get_platform_info(platform::PlatformProbes& probes);

// {"mic", "screen"}. Never fails.
OrderedJson get_permissions_status(platform::PlatformProbes& probes);
// Asks the system for nothing: the same probe, which the dispatcher runs on the blocking pool.
OrderedJson request_permissions(platform::PlatformProbes& probes);

// Whether a trimmed target may be opened: "https://", "ms-settings:" and "x-apple.systempreferences:"
// addresses, and "http://" addresses of the host localhost or 127.0.0.1 only. Case-sensitive.
bool is_allowed_system_url(std::string_view target);

// Starts the desktop's handler of an address with the address as its one argument, not through a
// shell, and returns without waiting; the error is the system's text.
using UrlLauncher = std::function<std::expected<void, std::string>(const std::string& url)>;

// The body of "open_system_url": null, "Blocked disallowed URL scheme", "This desktop has no such
// settings page" for an allowed Windows or macOS settings address, or the launcher's error.
std::expected<Json, std::string> open_system_url(const UrlLauncher& launch, std::string_view target);

// The body of "get_autostart": whether launch at login is on.
std::expected<Json, std::string> get_autostart(platform::Autostart& autostart);

// The body of "set_autostart": switches launch at login, records that the tutor has chosen (so the
// first-start switch-on never overrides it) and answers whether it is on now.
std::expected<Json, std::string> set_autostart(platform::Autostart& autostart, ConfigStore& store, bool enabled);

// At set-up: switches launch at login on once, at the first start that manages it; a failure is
// dropped and tried again at the next start. Nothing happens while the settings file could not be
// read (the store keeps changes for this run only).
void init_autostart_once(platform::Autostart& autostart, ConfigStore& store);

}  // namespace kavro::core
