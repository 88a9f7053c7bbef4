#pragma once
// The captures folder: the one folder under which everything the program keeps about lessons lies
// (the outbox and the held folder are its subfolders), and the two page commands that show it and
// open it in the file manager.
//
// By default it is "kavro-captures" in the per-user data folder, which is private to the user and
// survives a reboot; the tutor may choose another folder in the settings (localCapturesDir).
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "common/json_util.h"
#include "platform/opener.h"

namespace kavro::outbox {

inline constexpr std::string_view kCapturesDirName = "kavro-captures";
inline constexpr std::string_view kCreateCapturesFolderFailed = "Failed to create captures folder: {}";

// The captures root for the settings' localCapturesDir: that text without Unicode white space at
// both ends when something remains (a relative path counts from the working folder), otherwise the
// per-user data folder joined with "kavro-captures". It does not create the captures root; the
// error is the reason there is no per-user data folder (no home folder, or one that is not ours).
// Any thread.
std::expected<std::filesystem::path, std::string> captures_root(std::string_view local_captures_dir);

// The folder shown to the tutor: the captures root of the given settings. Any thread.
std::expected<std::filesystem::path, std::string> current_captures_dir(std::string_view local_captures_dir);

// Command "get_captures_dir": the current captures folder as a JSON string (invalid UTF-8 in the
// path becomes U+FFFD). Creates nothing. Main thread.
std::expected<Json, std::string> get_captures_dir(std::string_view local_captures_dir);

// Command "open_captures_dir": creates the current captures folder (and its parents) if needed and
// hands it to the desktop's file manager without waiting for it. Answers the folder's path as a JSON
// string, "Failed to create captures folder: {}" when it can't be made, or the bare system error
// text when the file manager can't be started. Main thread.
std::expected<Json, std::string> open_captures_dir(std::string_view local_captures_dir, platform::Opener& opener);

}  // namespace kavro::outbox
