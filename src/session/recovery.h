#pragma once
// Settling lessons cut off by a crash, a power loss or a quit, once per launch: held folders of
// lessons that never passed their first five minutes are deleted, queued items are delivered and
// the stops the server has not heard of are sent again. The lesson the tutor may have started
// meanwhile is left alone.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <asio/awaitable.hpp>

#include "core/settings_record.h"
#include "net/http_client.h"
#include "outbox/uploads.h"
#include "session/lesson_env.h"
#include "session/session_controller.h"

namespace kavro::session {

inline constexpr std::size_t kRecoveryPasses = 25;
inline constexpr std::string_view kDiscardedHeldLog = "discarded {} short recording(s) held at quit";
inline constexpr std::string_view kRemovedOrphansLog = "removed {} old outbox file(s) that no manifest names";
inline constexpr std::string_view kRetriedStopLog = "retried stop session={} outcome={}";

// Deletes every session folder of `held_root` except the live lesson's (read after the listing, so a
// lesson that started while this ran keeps its chunks). Answers how many were deleted. Blocking.
std::size_t discard_held_recordings(const std::filesystem::path& held_root, SessionController& controller);

// Sends the stored stops under `root` in their listing order, skipping `skip_session` and lessons
// whose items are still queued; a marker is deleted once the server answered Ok or Rejected, and
// the first Unauthorized or Failed ends the round. A runtime task.
asio::awaitable<void> retry_pending_stop(net::HttpClient client, core::AppConfig settings, std::filesystem::path root,
                                         std::optional<std::string> skip_session, outbox::DeliveryTools tools);

// The launch recovery, spawned once by set-up: waits 800 ms; with a server address discards held
// recordings, delivers queued items (at most 25 passes of 4), removes old item files that no manifest
// names, retries stored stops and emits "session:interrupted-check". A runtime task.
asio::awaitable<void> interrupted_check_task(std::shared_ptr<SessionController> controller, LessonEnv env);

}  // namespace kavro::session
