#pragma once
// Diagnostic lines on standard error, one line each, with a prefix per area.
#include <string_view>

#include <fmt/format.h>

namespace kavro {

inline constexpr std::string_view kConfigLogPrefix = "[kavro-config] ";
inline constexpr std::string_view kAudioLogPrefix = "[kavro-audio] ";
inline constexpr std::string_view kSessionLogPrefix = "[kavro-session] ";
inline constexpr std::string_view kUpdaterLogPrefix = "[kavro-updater] ";

// Writes prefix + message + newline with one write, so lines from several threads never interleave.
// Line breaks inside the message are replaced by spaces. Any thread.
void log_line(std::string_view prefix, std::string_view message);

template <class... Args>
void log_fmt(std::string_view prefix, fmt::format_string<Args...> format, Args&&... args) {
  log_line(prefix, fmt::format(format, std::forward<Args>(args)...));
}

}  // namespace kavro
