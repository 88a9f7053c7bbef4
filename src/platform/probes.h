#pragma once
// Facts about the installation and the session that the platform commands and the lesson start read:
// the system's build number, whether the session is remote, the session name, the system's
// microphone-consent values and whether window content can be kept out of screen captures.
//
// The Linux answers: no build number and no consent values (the desktop keeps no such store), and
// no content protection (X11 lets every client read every window). A session counts as remote when
// logind says so or when the environment carries the marks of SSH or of a remote-desktop server.
// Tests set the values through `FixedProbes`.
#include <chrono>
#include <functional>
#include <optional>
#include <string>

namespace kavro::platform {

struct MicConsentValues {
  std::optional<std::string> machine;
  std::optional<std::string> user;
  std::optional<std::string> user_desktop_programs;
};

// Any thread; each call is a short blocking read.
class PlatformProbes {
 public:
  virtual ~PlatformProbes() = default;
  // The system's build number as text; nothing where the system has none.
  virtual std::optional<std::string> os_build_text() = 0;
  // The system says this session is a remote one.
  virtual bool remote_session() = 0;
  // The SESSIONNAME environment variable; nothing when unset or not valid UTF-8.
  virtual std::optional<std::string> session_name() = 0;
  virtual MicConsentValues mic_consent_values() = 0;
  // A window's content can be kept out of screen captures on this system at all.
  virtual bool content_protection_available() = 0;
};

struct ProbeValues {
  std::optional<std::string> os_build_text;
  bool remote_session = false;
  std::optional<std::string> session_name;
  MicConsentValues mic_consent;
  bool content_protection_available = false;
};

// Answers the values it holds.
class FixedProbes final : public PlatformProbes {
 public:
  explicit FixedProbes(ProbeValues values = {}) : values(std::move(values)) {}
  std::optional<std::string> os_build_text() override { return values.os_build_text; }
  bool remote_session() override { return values.remote_session; }
  std::optional<std::string> session_name() override { return values.session_name; }
  MicConsentValues mic_consent_values() override { return values.mic_consent; }
  bool content_protection_available() override { return values.content_protection_available; }

  ProbeValues values;
};

struct LinuxProbeSources {
  // Reads one environment variable; nothing when it is unset.
  std::function<std::optional<std::string>(const char* name)> env;
  // The D-Bus address where logind is asked; empty: the system bus.
  std::string logind_bus_address;
  std::chrono::milliseconds logind_timeout{500};
};

// The process environment and the system bus.
LinuxProbeSources system_probe_sources();

class LinuxProbes final : public PlatformProbes {
 public:
  explicit LinuxProbes(LinuxProbeSources sources = system_probe_sources());
  std::optional<std::string> os_build_text() override { return std::nullopt; }
  bool remote_session() override;
  std::optional<std::string> session_name() override;
  MicConsentValues mic_consent_values() override { return {}; }
  bool content_protection_available() override { return false; }

 private:
  LinuxProbeSources sources_;
};

// The "Remote" property of logind's session object for this process ("session/auto"); nothing when
// logind cannot be asked within `timeout`. `bus_address` empty: the system bus.
std::optional<bool> logind_session_remote(const std::string& bus_address, std::chrono::milliseconds timeout);

// Whether the environment shows an SSH login or a remote-desktop server's session.
bool remote_session_environment(const std::function<std::optional<std::string>(const char* name)>& env);

}  // namespace kavro::platform
