#pragma once
// The program's per-user folders.
#include <expected>
#include <filesystem>
#include <string>

namespace kavro::platform {

// The application identifier: the data folder's name, the credential-store service, the bus name.
inline constexpr const char* kAppIdentifier = "app.kavro.marlune";

// The per-user data folder: $XDG_DATA_HOME (or $HOME/.local/share) joined with "app.kavro.marlune",
// created with mode 0700 if missing. When neither variable gives an absolute path, the user's home
// from the password database is used; a folder that exists but belongs to another user, or is a
// symbolic link, is refused rather than used. Any thread.
std::expected<std::filesystem::path, std::string> user_data_dir();

// Creates `dir` (and its parents) if needed, then checks that it is a real folder owned by the
// current user and makes it private (0700). The error text names the folder and the reason.
std::expected<void, std::string> ensure_private_dir(const std::filesystem::path& dir);

// The fallback data folder under `temp_root` (the temporary folder) for when the per-user one
// cannot be had: "kavro-<uid>" when this call creates it, or when it already is a real folder owned
// by the current user that no one else may enter; otherwise (another user made it first, it is a
// link, or it was open to others) a new private folder with a unique name, "kavro-<uid>-XXXXXX".
// A folder that fails those checks is left as it is and never used. Any thread.
std::expected<std::filesystem::path, std::string> private_fallback_dir(const std::filesystem::path& temp_root);

}  // namespace kavro::platform
