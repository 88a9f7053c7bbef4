#pragma once
// The update check and the task that runs it: shortly after start-up and then every six hours, never
// while a lesson records, is being finalised or an update installs; an offer it finds is stored and
// announced to the main window. Nothing is downloaded here.
#include <expected>
#include <optional>
#include <string>

#include <asio/awaitable.hpp>

#include "updater/updater_env.h"

namespace kavro::updater {

// In a runtime task. Refuses with the block reason's code without asking the host; otherwise asks
// the update client, stores (and announces) the offer or empties `pending`. Errors: the block code
// or the client's text.
asio::awaitable<std::expected<std::optional<UpdateInfo>, std::string>> run_update_check(UpdaterEnv env);

// The periodic task: runs for the life of the process (ends only when cancelled).
asio::awaitable<void> auto_update_task(UpdaterEnv env);

// In a runtime task: the block reason, read on the blocking pool (the session lock may be held
// across a lesson start's server request).
asio::awaitable<std::optional<std::string_view>> block_reason_now(const UpdaterEnv& env);

}  // namespace kavro::updater
