#include "shell/app_config.h"

#include <array>

namespace kavro::shell {

namespace {
constexpr std::array<WindowSpec, 2> kWindows{kMainWindow, kCornerWindow};
}

std::span<const WindowSpec> window_specs() { return kWindows; }

const WindowSpec* find_window_spec(std::string_view label) {
  for (const auto& spec : kWindows) {
    if (spec.label == label) return &spec;
  }
  return nullptr;
}

std::string page_url(const WindowSpec& spec) {
  return std::string(kOrigin) + "/" + std::string(spec.page);
}

bool is_own_page_uri(std::string_view uri) {
  const std::string prefix = std::string(kOrigin) + "/";
  return uri.size() >= prefix.size() && uri.substr(0, prefix.size()) == prefix;
}

std::vector<PolicyDirective> content_security_policy(std::string_view frame_origin) {
  // The command channel of this shell is a script-message handler, which no policy governs; its
  // scheme and origin are still named where the channel is admitted, so the policy reads the same
  // on every platform the program runs on.
  const std::string scheme_source = std::string(kScheme) + ":";
  const std::string origin_source(kOrigin);
  return {
      {"default-src", {"'self'", scheme_source, origin_source}},
      {"style-src", {"'self'", "'unsafe-inline'"}},
      {"script-src", {"'self'"}},
      {"img-src", {"'self'", "data:"}},
      {"font-src", {"'self'", "data:"}},
      {"connect-src", {"'self'", scheme_source, origin_source}},
      {"frame-src", {std::string(frame_origin)}},
  };
}

bool builtin_command_granted(std::string_view label, std::string_view command) {
  if (find_window_spec(label) == nullptr) return false;
  return command == kListenCommand || command == kUnlistenCommand;
}

bool window_captures_audio(std::string_view label) {
  return label == kMainLabel;
}

bool capture_granted(std::string_view label, std::string_view page_uri, const CaptureRequest& request) {
  return window_captures_audio(label) && is_own_page_uri(page_uri) && request.audio && !request.video &&
         !request.display;
}

}  // namespace kavro::shell
