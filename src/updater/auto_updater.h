#pragma once
// The updater's shared state: the offer the last check found and whether an install runs; the offer
// as the pages see it; how busy the lesson side is; and the install gate's two operations that keep a
// lesson start and an update install apart.
//
// Lock order: the install gate (in the SessionController), then the session lock, then the status
// cell, as everywhere. The `pending` lock is an async lock of the updater's own, never held while one
// of those is taken except by `install_update`'s check when no offer is stored.
#include <atomic>
#include <optional>
#include <string>
#include <string_view>

#include "common/json_util.h"
#include "runtime/async_mutex.h"
#include "session/session_controller.h"
#include "updater/manifest.h"

namespace kavro::updater {

// Shared by every command and the periodic task; lives for the process.
struct AutoUpdater {
  // The offer: replaced by every check that finds one, emptied by every check that finds none. Read
  // and written only while `pending_lock` is held.
  AsyncMutex pending_lock;
  std::optional<UpdateOffer> pending;
  // True from the moment an install passed its lesson checks until it fails.
  std::atomic<bool> installing{false};
};

// The offer as the pages see it ("updater:available", the result of "check_for_update").
struct UpdateInfo {
  std::string version;
  std::string current_version;
  std::optional<std::string> notes;  // none when the notes are empty or only white space
};

UpdateInfo build_update_info(const UpdateOffer& offer);
// {"version", "currentVersion", "notes"} in this order; "notes" null when absent.
OrderedJson update_info_json(const UpdateInfo& info);

struct LessonActivity {
  bool recording = false;  // a lesson is active or recording (or the session lock is poisoned)
  bool sealing = false;    // a stopped lesson's finaliser still runs
};

// Any thread; takes the session lock and the status lock one after the other, never nested.
LessonActivity lesson_activity(session::SessionController& controller);

inline constexpr std::string_view kLessonRecording = "lesson_recording";
inline constexpr std::string_view kLessonSealing = "lesson_sealing";
inline constexpr std::string_view kInstalling = "installing";
inline constexpr std::string_view kUpToDate = "up_to_date";

// The code of what keeps the updater from checking or installing now, first match wins:
// "lesson_recording", "lesson_sealing", "installing"; nothing when nothing does.
std::optional<std::string_view> updater_block_reason(session::SessionController& controller, const AutoUpdater& updater);

// Sets the install gate when no lesson is active, recording or being finalised. Never waits for the
// gate lock: a lesson start that holds it makes this answer false at once. A poisoned lock answers
// false. Blocking (it may wait briefly for the session lock): not on a runtime worker.
bool try_begin_install(session::SessionController& controller);

// Clears the install gate after a failed install, so lessons can start again. Blocking, as above.
void end_install(session::SessionController& controller);

}  // namespace kavro::updater
