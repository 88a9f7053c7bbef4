#pragma once
// The outbox drain of a running lesson: a task that, every interval and whenever the lesson's loops
// ask for it, runs a drain pass of two items, folds the report into the live status and announces
// what it delivered. After the server refused the login ("HTTP 401") it stops draining until the
// stored token or the server address changes.
//
// The lesson start spawns it; it ends when the lesson's stop signal changes. Also here: the status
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
#include "session/session_status.h"
#include "seams/event_sink.h"

namespace kavro::session {

inline constexpr std::uint64_t kDrainIntervalMinMs = 100;
inline constexpr std::uint64_t kDrainIntervalMaxMs = 60000;
inline constexpr std::string_view kFlushedChunkText = "#{} \u2192 flushed from outbox";
inline constexpr std::string_view kFlushedScreenText = "Screen #{} \u2192 flushed from outbox";

// What one wake-up of the drain task came to (for tests and diagnostics).
enum class DrainWake {
  Skipped,  // outbox off, no server, no outbox root, or nothing queued
  Paused,   // the login that was refused is still the stored one
  Drained,  // a pass ran
};

struct DrainTaskInputs {
  seams::EventSink* events = nullptr;  // must outlive the task
  std::shared_ptr<core::ConfigStore> settings;
  std::shared_ptr<StatusCell> status;
  std::string session_id;
  HttpClient http;
  outbox::UploadGate gate;
  WatchReceiver<bool> stop;
  WakeReceiver wake;
  UnauthorizedMessage unauthorized_message;
  outbox::DeliveryTools tools;
  // Called after every wake-up that got past the stop check; may be empty.
  std::function<void(DrainWake, const outbox::DrainReport*)> observe;
};

// The wait between passes for a settings value: clamped to 100..60000 ms.
std::chrono::milliseconds drain_interval(std::uint64_t configured_ms);

// A runtime task for the life of one lesson. Ends when the stop signal changes or its sender is
// gone, or when it reads true after a wake-up; a pass under way is finished first. Logs nothing.
asio::awaitable<void> outbox_drain_task(DrainTaskInputs inputs);

// Folds one pass into the live status (only while a lesson is active): elapsedSec, the delivered
// counts, serverMode ("auth", "degraded" or "connected") and lastError; then telemetry, the
// unauthorized warning once per run of refusals, and the feed lines of the delivered items. A pass
// that delivered nothing and recorded no error changes nothing.
void apply_drain_report(StatusCell& cell, seams::EventSink& events, std::chrono::steady_clock::time_point start,
                        const outbox::DrainReport& report, std::string_view language, std::string_view token,
                        const UnauthorizedMessage& unauthorized_message);

// One "session:feed" line per delivered item, numbered from 1: "#{} → flushed from outbox" (kind
// "chunk") or "Screen #{} → flushed from outbox" (kind "screen_sent").
void emit_sent_feed(seams::EventSink& events, const std::vector<outbox::SentItem>& items);

}  // namespace kavro::session
