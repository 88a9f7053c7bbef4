/*
 * Finds the user's download folder. It reads user-dirs.dirs from an absolute XDG_CONFIG_HOME, or
 * else from $HOME/.config, and takes the XDG_DOWNLOAD_DIR value through quoted_value. It then
 * expands a $HOME prefix and rejects a result that normalizes to the home folder itself. The
 * environment comes through the EnvLookup argument, so process_env is one source among others.
 */
#include "platform/user_dirs.h"

#include <algorithm>
#include <cstdlib>
#include <sstream>
#include <string_view>

#include "common/file_read.h"

namespace kavro::platform {
namespace {

constexpr std::size_t kUserDirsMaxBytes = 64 * 1024;

// The text between the quotes of `KEY="value"`, with the shell-style escapes the file may hold.
std::optional<std::string> quoted_value(std::string_view rest) {
  // Needs the opening quote and at least one more byte. A backslash takes the next byte as it is,
  // so "a\"b" gives a"b, and a value without its closing quote gives nothing.
  if (rest.size() < 2 || rest.front() != '"') return std::nullopt;
  std::string out;
  for (std::size_t i = 1; i < rest.size(); ++i) {
    const char c = rest[i];
    if (c == '"') return out;
    if (c == '\\' && i + 1 < rest.size()) {
      out.push_back(rest[++i]);
      continue;
    }
    out.push_back(c);
  }
  return std::nullopt;
}

std::string without_trailing_slash(const std::filesystem::path& path) {
  // Normalizes first, so "/home/u/./" becomes "/home/u", while the root "/" keeps its slash.
  std::string text = path.lexically_normal().string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

}  // namespace

std::optional<std::string> process_env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

std::optional<std::filesystem::path> xdg_download_dir(const EnvLookup& env) {
  const auto home = env("HOME");
  // A relative or empty HOME gives nothing, and a relative XDG_CONFIG_HOME falls back to
  // $HOME/.config.
  if (!home || home->empty() || home->front() != '/') return std::nullopt;
  std::filesystem::path config;
  if (const auto xdg = env("XDG_CONFIG_HOME"); xdg && !xdg->empty() && xdg->front() == '/') {
    config = *xdg;
  } else {
    config = std::filesystem::path(*home) / ".config";
  }
  const auto text = read_regular_file(config / "user-dirs.dirs", kUserDirsMaxBytes);
  if (!text) return std::nullopt;

  std::optional<std::string> value;
  std::istringstream lines(*text);
  for (std::string line; std::getline(lines, line);) {
    constexpr std::string_view kKey = "XDG_DOWNLOAD_DIR=";
    const std::string_view view(line);
    if (view.starts_with(kKey)) value = quoted_value(view.substr(kKey.size()));  // the last line wins
  }
  if (!value) return std::nullopt;

  std::filesystem::path dir;
  if (value->starts_with("$HOME/") || *value == "$HOME") {
    // Skips the six bytes of "$HOME/", so "$HOME/Downloads" becomes Downloads under home, and a
    // bare "$HOME" becomes home itself, which the check below rejects.
    dir = std::filesystem::path(*home) / value->substr(std::min<std::size_t>(value->size(), 6));
  } else if (value->starts_with('/')) {
    dir = *value;
  } else {
    return std::nullopt;
  }
  const std::string normal = without_trailing_slash(dir);
  if (normal == without_trailing_slash(*home)) return std::nullopt;
  return std::filesystem::path(normal);
}

}  // namespace kavro::platform
