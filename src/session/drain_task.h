#pragma once
// The outbox drain of a running lesson: a task that, every interval and whenever the lesson's loops
// ask for it, runs a drain pass of two items, folds the report into the live status and announces
// what it delivered. After the server refused the login ("HTTP 401") it stops draining until the
// stored token or the server address changes.
//
// The lesson start spawns it with the lesson, its signal and its drain wake-up; it ends when the
// lesson's signal changes. Also here: the status
// fold of a pass (`apply_drain_report`) and the feed lines of delivered items (`emit_sent_feed`),
// which the finaliser and the launch recovery use as well.
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <asio/awaitable.hpp>

#include "core/settings_store.h"
#include "net/http_client.h"
#include "outbox/drain.h"
#include "outbox/uploads.h"
#include "runtime/wake.h"
#include "runtime/watch.h"
#include "session/lesson.h"
#include "session/lesson_services.h"
#include "session/session_status.h"
#include "seams/event_sink.h"

namespace kavro::session {

inline constexpr std::uint64_t kDrainIntervalMinMs = 100;
inline constexpr std::uint64_t kDrainIntervalMaxMs = 60000;
inline constexpr std::string_view kFlushedChunkText = "#{} \u2192 flushed from outbox";
inline constexpr std::string_view kFlushedScreenText = "Screen #{} \u2192 flushed from outbox";

// What one wake-up of the drain task came to (for tests and diagnostics).
enum class DrainWake {
  Skipped,  // outbox off (and no released items of the lesson), no server, no outbox root, or nothing queued
  Paused,   // the login that was refused is still the stored one
  Drained,  // a pass ran
};

struct DrainTaskInputs {
  LessonServices services;
  // The lesson the task drains for: its id, and its hold: once the hold is released, the lesson's
  // own items are drained even with the outbox off (they are its first minutes, not fall-backs).
  std::shared_ptr<const Lesson> lesson;
  WatchReceiver<LessonPhase> stop;  // the lesson's signal
  WakeReceiver wake;                // the receiving end of the lesson's drain wake-up
  // Called after every wake-up that got past the stop check; may be empty.
  std::function<void(DrainWake, const outbox::DrainReport*)> observe;
};

// The wait between passes for a settings value: clamped to 100..60000 ms.
std::chrono::milliseconds drain_interval(std::uint64_t configured_ms);

// A runtime task for the life of one lesson. Ends when the lesson's signal changes or its sender is
// gone, or when the lesson reads stopped after a wake-up; a pass under way is finished first. Logs
// nothing.
asio::awaitable<void> outbox_drain_task(DrainTaskInputs inputs);

// Folds one pass into the live status while it is lesson `lesson_id`'s (emit_lesson_telemetry):
// elapsedSec (`elapsed_sec`, the lesson's time now), the delivered counts, serverMode ("auth",
// "degraded" or "connected", as fold_server_mode decides) and lastError; then telemetry, the
// unauthorized warning once per run of refusals, and the feed lines of the delivered items. A pass
// that delivered nothing and recorded no error changes nothing.
void apply_drain_report(StatusCell& cell, seams::EventSink& events, std::uint64_t elapsed_sec,
                        const outbox::DrainReport& report, std::string_view language, std::string_view token,
                        const UnauthorizedMessage& unauthorized_message, std::string_view lesson_id);

// One "session:feed" line per delivered item, numbered from 1: "#{} → flushed from outbox" (kind
// "chunk") or "Screen #{} → flushed from outbox" (kind "screen_sent").
void emit_sent_feed(seams::EventSink& events, const std::vector<outbox::SentItem>& items);

}  // namespace kavro::session
