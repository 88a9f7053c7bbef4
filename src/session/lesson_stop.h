#pragma once
// Ending a lesson. `stop_session` is the quick half: it takes the lesson out of the controller,
// stops the audio, tells the lesson's tasks to end, leaves a pending-stop marker and answers the new
// status at once. `session_finalizer` is the slow half, a task: it waits for the loops, discards a
// lesson that never got past its first five minutes, delivers what the lesson still has queued,
// tells the server the lesson ended (the marker stays until the server answered) and reports to the
// pages. Several finalisers may run at once; the controller's lesson registry counts them.
//
// At quit the finaliser does not deliver: what is queued stays on disk, together with the stop's
// marker, for the next launch, so the process can end within its few seconds without losing data.
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include <asio/awaitable.hpp>

#include "core/settings_record.h"
#include "core/ui_language.h"
#include "net/http_client.h"
#include "outbox/drain.h"
#include "outbox/session_actions.h"
#include "outbox/uploads.h"
#include "session/lesson.h"
#include "session/lesson_env.h"
#include "session/lesson_services.h"
#include "session/session_controller.h"

namespace kavro::session {

inline constexpr std::string_view kPendingStopLog = "pending stop marker: {}";
inline constexpr std::string_view kChunkDispatcherFailedLog = "chunk dispatcher failed: {}";
inline constexpr std::string_view kShortLessonLog = "short lesson discarded session={} outcome={}";
// `final` is the last chunk's index, or kNoFinalChunk.
inline constexpr std::string_view kStopLog = "stop session={} final={} screens={} lost={} outcome={}";
inline constexpr std::string_view kNoFinalChunk = "none";
inline constexpr std::string_view kQueuedProblem = "{} queued";
// The longest a quitting program waits for its finalisers.
inline constexpr std::chrono::milliseconds kQuitWait{5000};

enum class StopMode {
  Normal,
  // The program is about to end: nothing is delivered from the outbox; every trace stays on disk.
  Quit,
};

std::string_view short_lesson_text(core::UiLanguage language);
std::string_view stop_not_told_text(core::UiLanguage language);
std::string gaps_text(std::string_view problem, core::UiLanguage language);
std::string_view sealed_text(core::UiLanguage language);

// The quick half (see the file comment). Fails only with "Session lock poisoned"; without an active
// lesson it only sets the status idle. Never waits for the finaliser. Blocking pool or command
// thread (it stops the audio capture and writes markers).
std::expected<SessionStatus, std::string> stop_session(SessionController& controller, const LessonEnv& env,
                                                       StopMode mode = StopMode::Normal);

// `stop_session` in quit mode, its outcome dropped, then waits until no lesson is finishing, at most
// `limit` from after the stop. Never fails. Not on a runtime worker thread.
void stop_session_and_wait(SessionController& controller, const LessonEnv& env,
                           std::chrono::milliseconds limit = kQuitWait);

struct FinalizerInputs {
  LessonServices services;  // its settings store is not used: the snapshot below is
  core::AppConfig settings;  // the snapshot taken at stop
  // The stopped lesson: its id, hold, screenshot counter and task handles (either may be invalid:
  // nothing to wait for).
  std::shared_ptr<Lesson> lesson;
  // The lesson's capture, stopped; released (its buffers wiped) once the recording loop has ended.
  std::optional<audio::AudioCapture> stopped_capture;
  // Counts the lesson as finishing until the finaliser ends, whatever the path.
  LessonRegistry::Finishing finishing;
  LessonTimings timings;
  StopMode mode = StopMode::Normal;
};

// The slow half (see the file comment). A runtime task; never fails.
asio::awaitable<void> session_finalizer(FinalizerInputs inputs);

// For a lesson whose start failed after the server opened it: one stop with the empty summary, its
// outcome dropped; no marker, no log, no event. A runtime task.
asio::awaitable<void> stop_request_task(net::HttpClient client, core::AppConfig settings, std::string session_id,
                                        outbox::DeliveryTools tools);

}  // namespace kavro::session
