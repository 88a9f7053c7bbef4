#pragma once
// What the update check, the periodic task and the two commands reach of the program. Set-up builds
// one from the application state; tests build their own around a stand-in update host.
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <span>
#include <string>

#include <asio/awaitable.hpp>

#include "common/json_util.h"
#include "session/session_controller.h"
#include "updater/auto_updater.h"
#include "updater/installer.h"
#include "updater/update_client.h"

namespace kavro::updater {

inline constexpr std::string_view kUpdateAvailableEvent = "updater:available";

// The periodic task's waits.
struct UpdateTaskTimings {
  std::chrono::milliseconds first_check{std::chrono::seconds(30)};
  std::chrono::milliseconds after_result{std::chrono::hours(6)};
  std::chrono::milliseconds after_skip{std::chrono::minutes(5)};
  std::chrono::milliseconds after_failure{std::chrono::hours(1)};
};

struct UpdaterEnv {
  std::shared_ptr<session::SessionController> session;
  std::shared_ptr<AutoUpdater> updater;
  // The update client from the configuration, or why there is none.
  std::function<std::expected<UpdateClient, std::string>()> client;
  std::string running_version;
  // Sends "updater:available" with the payload to the main window only; false when it could not.
  std::function<bool(const OrderedJson&)> announce;
  // The periodic task's sleep (a test steps it by hand).
  std::function<asio::awaitable<void>(std::chrono::milliseconds)> wait;
  UpdateTaskTimings timings;
  // Puts a package in place of the program, once `check` (the release signature of the offer being
  // installed) passed on the exact bytes about to go in place. Blocking: called on the blocking pool.
  std::function<std::expected<void, std::string>(std::span<const std::uint8_t>, const PackageCheck& check)> install;
  // Starts the installed program in place of this one; returns only on failure, with the reason.
  std::function<std::string()> restart;
};

}  // namespace kavro::updater
