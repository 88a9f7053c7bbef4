#pragma once
// The two page commands of the updater.
//
//   check_for_update  the stored offer, or a check of its own when none is stored: an UpdateInfo
//                     or nothing; errors "lesson_recording", "lesson_sealing", "installing" or the
//                     client's text.
//   install_update    downloads and verifies the offer, takes the install gate, puts the package in
//                     place and restarts the program: it answers only when it fails, with
//                     "lesson_recording", "lesson_sealing", "installing", "up_to_date" or the
//                     client's / installer's text. Every failure after it began leaves the
//                     `installing` flag and the install gate as they were before the call.
#include <expected>
#include <optional>
#include <string>

#include <asio/awaitable.hpp>

#include "updater/updater_env.h"

namespace kavro::updater {

// In a runtime task.
asio::awaitable<std::expected<std::optional<UpdateInfo>, std::string>> check_for_update(UpdaterEnv env);

// In a runtime task. On success the process is replaced by the new program and this never returns.
asio::awaitable<std::expected<void, std::string>> install_update(UpdaterEnv env);

}  // namespace kavro::updater
