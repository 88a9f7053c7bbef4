#pragma once
// The two markers a session folder of the outbox root can hold, so that a lesson's end can be
// settled after a crash or a failed stop:
//   "recording.mark"  a lesson with a server started and has not been stopped
//   "pending.stop"    a stop report the server has not yet acknowledged
// Each is one compact JSON object, written under its name plus ".tmp", flushed, renamed into place
// and the folder flushed. Also here: whether the outbox still holds work, and the page commands
// that list and settle interrupted lessons.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json_util.h"
#include "outbox/stop_summary.h"

namespace kavro::outbox {

inline constexpr std::string_view kPendingStopFile = "pending.stop";
inline constexpr std::string_view kRecordingMarkFile = "recording.mark";
inline constexpr std::string_view kSerializePendingStopFailed = "Failed to serialize pending stop: {}";
inline constexpr std::string_view kSerializeRecordingMarkerFailed = "Failed to serialize recording marker: {}";
inline constexpr std::string_view kFinalizePendingStopFailed = "Failed to finalize pending stop: {}";
inline constexpr std::string_view kFinalizeRecordingMarkerFailed = "Failed to finalize recording marker: {}";

// "pending.stop": {"sessionId":..., "summary":{...}}
struct PendingStop {
  std::string session_id;  // sessionId
  StopSummary summary;
  bool operator==(const PendingStop&) const = default;
};

// "recording.mark": {"sessionId":..., "startedAtMs":...}
struct RecordingMarker {
  std::string session_id;  // sessionId
  std::uint64_t started_at_ms = 0;  // startedAtMs
  bool operator==(const RecordingMarker&) const = default;
};

// The markers' texts; they fail only when the session id is not valid UTF-8.
std::expected<std::string, std::string> pending_stop_text(const PendingStop& stop);
std::expected<std::string, std::string> recording_marker_text(const RecordingMarker& marker);

// The strict readers: one JSON object with only white space around it, both members exactly once,
// others ignored; "startedAtMs" a non-negative integer within 64 bits; "summary" a StopSummary.
std::expected<PendingStop, std::string> parse_pending_stop(std::string_view text);
std::expected<RecordingMarker, std::string> parse_recording_marker(std::string_view text);

// Writes the marker into the session's folder of `root` (the outbox root), replacing an older one.
// Errors: "Failed to create outbox dir: {}", "Failed to serialize ...: {}", "Failed to write outbox
// file: {}", "Failed to finalize ...: {}". Blocking; not on the main thread.
std::expected<void, std::string> write_pending_stop(const std::filesystem::path& root, std::string_view session_id,
                                                    const StopSummary& summary);
std::expected<void, std::string> write_recording_marker(const std::filesystem::path& root,
                                                        std::string_view session_id, std::uint64_t started_at_ms);

// Deletes the marker, then the session folder if that left it empty, then the root if that left it
// empty. Never fails. Any thread.
void delete_pending_stop(const std::filesystem::path& root, std::string_view session_id);
void delete_recording_marker(const std::filesystem::path& root, std::string_view session_id);

// The readable pending stops under `root`, by session id in byte order. A marker is readable when it
// is a small regular file (read_regular_file), parses, and lies in the folder of its own session id.
std::vector<PendingStop> list_pending_stops(const std::filesystem::path& root);

// The readable recording markers (as above) of folders without a "pending.stop" (readable or not), by
// start time, then session id in byte order.
std::vector<RecordingMarker> list_recording_markers(const std::filesystem::path& root);

// Whether the outbox of the settings' localCapturesDir holds a queued item that can be read now
// (queued_item_readable) or a readable pending stop (recording markers, the held folder, and items
// nobody can read never count). The account sign-in asks this before it lets another account in.
// Any thread.
bool outbox_has_pending_work(std::string_view local_captures_dir);

// Lessons cut off without a stop, other than the live one: `ready` when their outbox folder holds no
// queued item any more, `uploading` while it still does; each in the order of the markers.
struct InterruptedRecordings {
  std::vector<std::string> ready;
  std::vector<std::string> uploading;
  bool operator==(const InterruptedRecordings&) const = default;
};

// `live_session_id` is the running lesson's id (none when idle). Changes nothing on disk.
InterruptedRecordings interrupted_recordings(const std::optional<std::string>& live_session_id,
                                             std::string_view local_captures_dir);

// Deletes the lesson's recording marker in the outbox, unless it is the live lesson's.
void clear_recording_marker(const std::optional<std::string>& live_session_id, std::string_view local_captures_dir,
                            std::string_view session_id);

// Command "interrupted_recordings": {"ready": [...], "uploading": [...]}. Never fails. Main thread.
std::expected<Json, std::string> interrupted_recordings_command(const std::optional<std::string>& live_session_id,
                                                                std::string_view local_captures_dir);

// Command "clear_interrupted_recording" {sessionId}: null. Never fails. Main thread.
std::expected<Json, std::string> clear_interrupted_recording_command(const std::optional<std::string>& live_session_id,
                                                                     std::string_view local_captures_dir,
                                                                     std::string_view session_id);

}  // namespace kavro::outbox
