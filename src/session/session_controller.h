#pragma once
// The recording session's share of the application state: the live status the pages read, the
// session lock that holds the active lesson, the install gate that keeps lessons and update installs
// apart, the upload gate of the outbox drain, the registry of lessons not ended yet (which counts
// the ones still finishing) and the audio check's state. Built once at set-up by `session_init`;
// lives for the whole process.
//
// Lock order: install gate, then session lock, then status cell. None of them is held while an
// event is emitted; only the install gate (by a lesson start and an audio-check start) is held
// across slow work.
//
// Also here: the bodies of the page commands "session_state" and "consent_needed", and the guarded
// start of the audio check.
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "audio/audio_check.h"
#include "audio/capture_engine.h"
#include "common/json_util.h"
#include "common/poison_lock.h"
#include "core/settings_record.h"
#include "net/http_client.h"
#include "outbox/drain.h"
#include "platform/audio_host.h"
#include "runtime/runtime.h"
#include "runtime/watch.h"
#include "session/lesson.h"
#include "session/session_status.h"
#include "seams/event_sink.h"

namespace kavro::session {

inline constexpr std::string_view kSessionLockPoisoned = "Session lock poisoned";
inline constexpr std::string_view kLessonActive = "lesson_active";
inline constexpr std::string_view kConsentNeededEvent = "consent:needed";

struct SessionController {
  explicit SessionController(net::HttpClient client, audio::AudioCheckTiming check_timing = {});
  SessionController(const SessionController&) = delete;
  SessionController& operator=(const SessionController&) = delete;

  // The live status; idle_status() at creation.
  std::shared_ptr<StatusCell> status;
  // The shared HTTP client: lesson start, lesson tasks, drain and stop send through it.
  net::HttpClient http;
  outbox::UploadGate upload_gate;
  std::shared_ptr<audio::AudioCheckState> audio_check;
  // The session lock: the active lesson, not null exactly while one is active. After the install
  // gate, before the status cell.
  PoisonLock<std::shared_ptr<Lesson>> session;
  // The install gate: true while an update installs. Taken before the session lock; held by a
  // lesson start through its whole run and by an audio-check start while the check opens.
  PoisonLock<bool> install_gate;
  // The 401 text for the lesson tasks' status and feed; empty: the account area's own.
  UnauthorizedMessage unauthorized_message;
  // Every lesson not ended yet: the stop at quit reaches a lesson still finishing after an earlier
  // stop through it, and its count of finishing lessons is what a start, a quit and an install
  // wait for.
  std::shared_ptr<LessonRegistry> lessons = std::make_shared<LessonRegistry>();
};

// Set-up: a controller over the shared client with every field at its start value.
std::shared_ptr<SessionController> session_init(net::HttpClient client, UnauthorizedMessage unauthorized_message = {},
                                                audio::AudioCheckTiming check_timing = {});

// Any thread. A copy of the live status; idle_status() when the status lock is poisoned.
SessionStatus session_state(SessionController& controller);
// Any thread. `active` of the live status; false when the status lock is poisoned.
bool is_recording(SessionController& controller);
// Any thread. The active lesson's id; nothing when idle or the session lock is poisoned.
std::optional<std::string> current_session_id(SessionController& controller);
// Any thread. The active lesson itself; null when idle or the session lock is poisoned.
std::shared_ptr<Lesson> current_lesson(SessionController& controller);
// Any thread. capMinutes = `minutes`; nothing happens when the status lock is poisoned.
void apply_cap_minutes(SessionController& controller, std::uint32_t minutes);

// Command "session_state": the live status as its JSON object, keys in order.
OrderedJson session_state_command(SessionController& controller);

// Command "consent_needed" {appointmentId}: brings the main window forward, then tells every window
// "consent:needed" {"appointmentId"}. Failures are ignored; answers null. Main thread.
Json consent_needed(seams::EventSink& events, const std::function<void()>& show_main_window,
                    std::string_view appointment_id);

// The audio-check start, guarded: the install gate is held throughout (so neither a lesson start nor
// an install runs meanwhile), the session lock only for the look at whether a lesson is active.
// Errors: "Session lock poisoned" (either lock), "lesson_active", or the check's own. The arguments
// fall back to the settings' tutorDevice and studentSource when missing or blank. Blocking pool.
std::expected<OrderedJson, std::string> audio_check_start_blocking(SessionController& controller,
                                                                   const core::AppConfig& settings,
                                                                   const std::optional<std::string>& tutor_device,
                                                                   const std::optional<std::string>& student_source,
                                                                   std::shared_ptr<platform::AudioHost> host,
                                                                   seams::EventSink& events);

}  // namespace kavro::session
