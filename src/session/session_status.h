#pragma once
// The live state of a lesson as the pages see it (`SessionStatus`), one line of the capture panel's
// feed (`FeedItem`), the session's four events, and the small status changes the lesson tasks share.
//
// Every change of the status follows one pattern: take the status lock (a poisoned lock makes the
// change a no-op without an event), change, copy, release, and only then emit "session:telemetry"
// with the copy. No event is ever emitted while the status lock is held, so a slow page never holds
// up a lesson task. Any thread.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json_util.h"
#include "common/poison_lock.h"
#include "seams/event_sink.h"

namespace kavro::session {

inline constexpr std::string_view kTelemetryEvent = "session:telemetry";
inline constexpr std::string_view kFeedEvent = "session:feed";
inline constexpr std::string_view kStoppedEvent = "session:stopped";
inline constexpr std::string_view kInterruptedCheckEvent = "session:interrupted-check";

inline constexpr std::string_view kServerModeIdle = "idle";
inline constexpr std::string_view kServerModeConnected = "connected";
inline constexpr std::string_view kServerModeDegraded = "degraded";
inline constexpr std::string_view kServerModeDryRun = "dry-run";
inline constexpr std::string_view kServerModeError = "error";
inline constexpr std::string_view kServerModeAuth = "auth";
inline constexpr std::string_view kServerModeSealing = "sealing";
inline constexpr std::string_view kServerModeUnsealed = "unsealed";

inline constexpr std::string_view kFeedChunk = "chunk";
inline constexpr std::string_view kFeedWarn = "warn";
inline constexpr std::string_view kFeedScreenSent = "screen_sent";
inline constexpr std::string_view kFeedScreenSkip = "screen_skip";

inline constexpr std::string_view kStudentHealthOk = "ok";
inline constexpr std::string_view kStudentHealthSilent = "silent";

// The live lesson status. Serialised with its keys in exactly this order.
struct SessionStatus {
  bool active = false;
  std::optional<std::string> session_id;  // sessionId
  std::uint64_t elapsed_sec = 0;  // elapsedSec
  std::uint64_t chunk_interval_sec = 5;  // chunkIntervalSec
  std::uint64_t chunks_sent = 0;  // chunksSent
  std::uint64_t chunks_erased = 0;  // chunksErased
  std::uint64_t screenshots_sent = 0;  // screenshotsSent
  std::uint64_t screenshots_discarded = 0;  // screenshotsDiscarded
  std::optional<float> last_diff_pct;  // lastDiffPct: null in JSON when absent or not finite
  std::string server_mode = std::string(kServerModeIdle);  // serverMode
  std::optional<std::string> captures_dir;  // capturesDir
  std::optional<std::string> student_engine;  // studentEngine
  std::optional<std::string> tutor_device;  // tutorDevice
  std::string student_health = "off";  // studentHealth
  std::vector<std::string> audio_warnings;  // audioWarnings
  std::optional<std::string> last_error;  // lastError
  std::optional<std::uint32_t> cap_minutes;  // capMinutes

  bool operator==(const SessionStatus&) const = default;
};

// The status from set-up until the first lesson: nothing active, chunkIntervalSec 5, serverMode
// "idle", studentHealth "off".
SessionStatus idle_status();

// The status as a JSON object with its 17 keys in order.
OrderedJson session_status_json(const SessionStatus& status);

struct FeedItem {
  std::string kind;  // "chunk", "warn", "screen_sent" or "screen_skip"
  std::string text;
  std::uint64_t ts = 0;  // now_ms when emitted
};

// {"kind", "text", "ts"}, in this order.
OrderedJson feed_item_json(const FeedItem& item);

// Wall-clock milliseconds since 1970; 0 for a clock before 1970.
std::uint64_t now_ms();

// The status cell: the live status under its lock. Lock order: after the install gate and the
// session lock; never held while an event is emitted or a server is asked.
using StatusCell = PoisonLock<SessionStatus>;

// The localised text shown when the server refuses the stored login (HTTP 401), for the language
// setting and the stored token. Empty means the account area's own wording; tests put in their own.
using UnauthorizedMessage = std::function<std::string(std::string_view language, std::string_view token)>;

// `message`'s text, or the account area's when `message` is empty.
std::string unauthorized_text(const UnauthorizedMessage& message, std::string_view language, std::string_view token);

// The status-change pattern without the event: applies `change` under the lock and answers the copy
// taken before the lock was released; nothing (and no change) when the lock is poisoned.
std::optional<SessionStatus> change_status(StatusCell& cell, const std::function<void(SessionStatus&)>& change);

// The whole pattern: change_status, then "session:telemetry" with the copy. False when poisoned.
bool emit_telemetry(StatusCell& cell, seams::EventSink& events, const std::function<void(SessionStatus&)>& change);

// The whole pattern for a lesson's own tasks: the change and its telemetry happen only while the
// status is active and `session_id`'s, so a task that outlived its lesson leaves the next one's
// status alone. Answers whether they happened.
bool emit_lesson_telemetry(StatusCell& cell, seams::EventSink& events, std::string_view session_id,
                           const std::function<void(SessionStatus&)>& change);

// "session:telemetry" with `status`. A failed emission is ignored.
void emit_status(seams::EventSink& events, const SessionStatus& status);

// "session:feed" with {kind, text, ts = now_ms}. A failed emission is ignored.
void emit_feed(seams::EventSink& events, std::string_view kind, std::string_view text);

// The student channel delivers audio: studentHealth "ok", then telemetry.
void mark_student_audio_ok(StatusCell& cell, seams::EventSink& events);
// The student capture moved to another engine: studentEngine = `engine`, `warning` appended.
void record_engine_switch(StatusCell& cell, seams::EventSink& events, std::string_view engine,
                          std::string_view warning);
// `warning` appended to audioWarnings while the status is lesson `session_id`'s
// (emit_lesson_telemetry).
void add_audio_warning(StatusCell& cell, seams::EventSink& events, std::string_view session_id,
                       std::string_view warning);

// The server refused the login while a lesson started: serverMode "auth" and the unauthorized text
// as lastError, telemetry, and, when asked for and serverMode was not "auth" already, the text as a
// "warn" feed line.
void emit_warn_telemetry(StatusCell& cell, seams::EventSink& events, const UnauthorizedMessage& message,
                         std::string_view language, std::string_view token, bool add_feed_line);

// For the student-silence report of the audio area: under the lock, studentHealth "silent" and
// `warning` appended; answers the telemetry payload, nothing when the lock is poisoned.
std::optional<OrderedJson> mark_student_silent(StatusCell& cell, const std::string& warning);
// The student engine label, read under the lock; nothing when absent or poisoned.
std::optional<std::string> status_student_engine(StatusCell& cell);

// "session:stopped" with {"sealed", "sessionId"} and, for a lesson too short to keep, "tooShort": true.
void emit_session_stopped(seams::EventSink& events, bool sealed, std::string_view session_id, bool too_short);
// "session:interrupted-check" with {}.
void emit_interrupted_check(seams::EventSink& events);

}  // namespace kavro::session
