#pragma once
// The audio reports that are not about choosing devices: the report that the student channel has
// stayed silent while the tutor speaks, the texts of that report and of a switch of the system-audio
// engine, the lesson log's audio-levels record, the student channel's health values, and two small
// verdicts for the platform probes (local console or remote session; what the microphone-consent
// settings allow).
//
// The recording loop decides when the student channel is silent and calls `report_student_silent`;
// the lesson status and the lesson log belong to the recording session and reach this module through
// `SilentReportHooks`. Localised texts are indexed by the interface-language index (0 English,
// 1 Spanish, 2 Portuguese, 3 Russian; any other index means Russian).
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/json_util.h"
#include "common/localised_text.h"
#include "seams/event_sink.h"

namespace kavro::audio {

// The state of the student channel, kept as text in the lesson status.
enum class StudentHealth { Pending, Ok, Silent, Off };

// "pending", "ok", "silent", "off".
std::string_view student_health_text(StudentHealth health);

inline constexpr std::string_view kStudentSilentEvent = "student_silent";
inline constexpr std::string_view kTelemetryEvent = "session:telemetry";
inline constexpr std::string_view kFeedKindWarn = "warn";
inline constexpr std::string_view kNoEngine = "off";

// The warning for the tutor: the language's template with the seconds, the engine label and, when the
// output is a Bluetooth device, the language's Bluetooth hint. Any thread.
std::string student_silent_warning_text(std::uint64_t silent_secs, std::string_view engine, bool output_is_bluetooth,
                                        UiLanguage language);

// The feed text of a switch of the student loopback to the current default output. Any thread.
std::string engine_switch_text(std::uint64_t silent_secs, std::string_view engine_before,
                               std::string_view engine_after, UiLanguage language);

// What the recording session lends to a silence report. Every member is called on the reporting
// thread; none is called while another one runs.
struct SilentReportHooks {
  // The student engine label of the lesson status, read under the status lock; nothing when there is
  // none or when that lock is poisoned.
  std::function<std::optional<std::string>()> student_engine;
  // Under the status lock: sets the student health to "silent", appends `warning` to the status
  // warnings and answers the status payload for "session:telemetry"; nothing when the lock is
  // poisoned (then nothing is changed and no telemetry is sent).
  std::function<std::optional<OrderedJson>(const std::string& warning)> mark_student_silent;
  // Hands an event object to the lesson log, which stamps and appends it when the lesson keeps a
  // local-captures log. May be empty: no lesson log.
  std::function<void(Json event)> write_log_event;
  // Sends a line to the capture panel's feed ("session:feed"). May be empty.
  std::function<void(std::string_view kind, std::string_view text)> emit_feed;
};

// Reports a silent student channel: the warning text, the diagnostic line, the lesson-log event, the
// status change with its telemetry event and the feed line, in that order. The status lock is never
// held while events are emitted or the log is written. Each call appends the warning again. The
// recording loop's task.
void report_student_silent(seams::EventSink& events, const SilentReportHooks& hooks, std::uint64_t silent_secs,
                           bool no_data, bool output_is_bluetooth, UiLanguage language);

// The recording loop's counters of one interval of the lesson log.
struct AudioLevelsInterval {
  std::uint32_t chunks = 0;
  float tutor_peak_rms = 0.0F;    // 16-bit sample units
  float student_peak_rms = 0.0F;  // 16-bit sample units
  std::uint32_t student_silent_chunks = 0;
  std::uint64_t student_samples_received = 0;
};

// The lesson log's "audio_levels" record. Peaks are rounded half away from zero and written as
// floating-point numbers (null when not finite); a clock before 1970 gives a time of 0. Any thread.
Json audio_levels_record(const AudioLevelsInterval& interval, std::uint64_t upto_chunk, std::string_view student_engine,
                         StudentHealth health, std::chrono::system_clock::time_point now);
Json audio_levels_record(const AudioLevelsInterval& interval, std::uint64_t upto_chunk, std::string_view student_engine,
                         StudentHealth health);

// Unix time in ms (whole ms, truncated); 0 before 1970.
std::uint64_t unix_time_ms(std::chrono::system_clock::time_point now);

}  // namespace kavro::audio
