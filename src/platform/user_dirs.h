#pragma once
// The desktop's well-known user folders (xdg-user-dirs), as far as the program needs them.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace kavro::platform {

// Reads one environment value; nothing when it is not set. Tests give their own.
using EnvLookup = std::function<std::optional<std::string>(const char* name)>;
// The process environment.
std::optional<std::string> process_env(const char* name);

// The user's download folder as "user-dirs.dirs" names it (in $XDG_CONFIG_HOME, else
// $HOME/.config): the XDG_DOWNLOAD_DIR line, with a leading "$HOME" expanded. Nothing when the file
// or the line is missing, the value is neither absolute nor under $HOME, or it names the home
// folder itself (the desktop's way to say the user has none). Whether the folder exists is not
// checked. Any thread.
std::optional<std::filesystem::path> xdg_download_dir(const EnvLookup& env);

}  // namespace kavro::platform
