#pragma once
// Starting a lesson: what it is asked for (`StartRequest`), the refusals (an install under way, the
// server's codes), the warnings for the tutor, the server's consent, both audio channels, the new
// status and feed lines, the lesson's tasks, and the recording marker that settles the lesson after
// a crash.
//
// Lock order inside a start: the install gate (held for the whole start, server request and waits
// included), the session lock (a look, then from the opening of the audio channels to the end), the
// status cell (briefly).
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "audio/capture_engine.h"
#include "core/settings_store.h"
#include "core/ui_language.h"
#include "outbox/uploads.h"
#include "platform/audio_host.h"
#include "platform/probes.h"
#include "runtime/runtime.h"
#include "session/lesson_env.h"
#include "session/session_controller.h"
#include "session/session_status.h"
#include "seams/event_sink.h"

namespace kavro::session {

inline constexpr std::string_view kRecordingMarkerLog = "recording marker: {}";

// The refusal while an update installs, in the interface language.
std::string_view installing_refusal_text(core::UiLanguage language);
// The warning for the microphone-consent verdict ("denied", "restricted"); nothing for any other.
std::optional<std::string_view> consent_warning_text(std::string_view verdict, core::UiLanguage language);
std::string_view remote_session_warning_text(core::UiLanguage language);
std::string tutor_channel_text(const std::optional<std::string>& tutor_label, core::UiLanguage language);
std::string student_channel_text(std::string_view engine, core::UiLanguage language);

// A random (version 4) UUID in its hyphenated lower-case form, from libsodium's random source.
std::string new_session_id();

// capMinutes of a new lesson: planned + 15 when planned and not 0, else 60.
std::uint32_t initial_cap_minutes(std::optional<std::uint32_t> planned_minutes);

// What a lesson start is asked for.
struct StartRequest {
  // The student the server opens the lesson for; none: the start sends no "studentId".
  std::optional<std::string> student = std::nullopt;
  std::optional<std::uint32_t> planned = std::nullopt;  // the planned length in minutes; none: unknown
  // The calendar appointment it is started for, which the lesson carries (Lesson::appointment_id).
  std::optional<std::string> appointment = std::nullopt;
};

// Starts a lesson (see the file comment); answers the new status, the running lesson's status when
// one is active already, or the error text ("Session lock poisoned", the installing refusal, the
// server's refusal code, the capture's error). Without a server the student is not used. Blocking
// pool: it waits for the server and devices.
std::expected<SessionStatus, std::string> start_session(SessionController& controller, const LessonEnv& env,
                                                        StartRequest request = {});

}  // namespace kavro::session
