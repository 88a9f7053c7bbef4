#pragma once
// The audio check before a lesson: the same two channels a lesson opens (tutor microphone and student
// source), live meters for both, and nothing recorded. A check runs until it is stopped, replaced by a
// new check, stopped by the lesson start or the closing of the main window, or until its time limit,
// which alone sends "audio-check-stopped".
//
// The running check lives in `AudioCheckState`, which the recording session's controller owns. Its
// level thread ("kavro-audio-chk") reads and decays both buffers' levels every tick, empties them and
// posts "audio-check-level" to the pages; posting never waits for the main thread, so the main thread
// may stop the check and join that thread at any time.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "audio/capture_engine.h"
#include "common/json_util.h"
#include "common/poison_lock.h"
#include "platform/audio_host.h"
#include "seams/event_sink.h"

namespace kavro::audio {

inline constexpr std::string_view kAudioCheckLevelEvent = "audio-check-level";
inline constexpr std::string_view kAudioCheckStoppedEvent = "audio-check-stopped";
inline constexpr char kAudioCheckThreadName[] = "kavro-audio-chk";
inline constexpr std::string_view kLessonActive = "lesson_active";
inline constexpr std::string_view kSessionLockPoisoned = "Session lock poisoned";
inline constexpr std::string_view kAudioCheckLockPoisoned = "Audio check lock poisoned";

struct AudioCheckTiming {
  std::chrono::milliseconds tick{66};
  std::chrono::milliseconds limit{300'000};
};

struct RunningAudioCheck {
  AudioCapture capture;
  std::shared_ptr<std::atomic<bool>> stop_flag;  // set once; shared with the level thread
  std::uint64_t check_id = 0;
  std::thread thread;  // the level thread
};

// Created once, with an empty slot, and shared by reference counting (the level thread holds one).
struct AudioCheckState {
  explicit AudioCheckState(AudioCheckTiming timing = {}) : timing(timing) {}

  const AudioCheckTiming timing;
  // The slot lock: guards the running check. Held only to put a check in or take it out, never while
  // a capture starts or stops or a level thread is joined; taken under the lesson install gate by a
  // start (so no lesson can open the devices meanwhile), on its own by every other caller. Carries the poisoned mark.
  PoisonLock<std::optional<RunningAudioCheck>> slot;
  std::atomic<std::uint64_t> check_counter{0};
};

// {"tutorDevice", "studentEngine", "outputIsBluetooth", "warnings"}, in this order.
struct AudioCheckResult {
  std::optional<std::string> tutor_device;
  std::optional<std::string> student_engine;
  bool output_is_bluetooth = false;
  std::vector<std::string> warnings;
};
OrderedJson audio_check_result_json(const AudioCheckResult& result);

// The meter position of a smoothed level L (16-bit units): 0 when L <= 0, else
// clamp((20 log10(L / 32768) + 60) / 50, 0, 1); -60 dBFS and below show 0, -10 dBFS and above 1.
float audio_meter_level(float level);
// What a tick stores back: 0 below 5, else 80 % of the level.
float decayed_level(float level);

// Opens a check: ends any running one first, starts the capture, starts the level thread and puts
// the check into the slot. `events` must outlive every check started with it. Blocking; the caller
// holds the lesson install gate (see `audio_check_start`). Errors: the capture engine's text, "Failed to
// spawn audio check thread: {}", "Audio check lock poisoned".
std::expected<AudioCheckResult, std::string> start_audio_check(const std::shared_ptr<AudioCheckState>& state,
                                                               const std::string& tutor_device,
                                                               const std::string& student_source,
                                                               UiLanguage language,
                                                               std::shared_ptr<platform::AudioHost> host,
                                                               seams::EventSink& events);

// Ends the running check, joining its level thread; false when none was running or the slot lock is
// poisoned. Blocking; any thread but the level thread.
bool stop_audio_check(AudioCheckState& state);

// Ends the check only if the slot holds the one with `check_id`.
void stop_audio_check_if_current(AudioCheckState& state, std::uint64_t check_id);

// Stops the level thread (not waiting when called on it), the capture, and wipes both buffers.
void finish_audio_check(RunningAudioCheck check);

// ---- the page commands' bodies ----

// The settings a check starts from: tutorDevice, studentSource, and the interface language of the
// language setting (see ui_language_index).
struct AudioCheckSettings {
  std::string tutor_device = "default";
  std::string student_source = "system";
  UiLanguage language = UiLanguage::Ru;
};

// Runs `body` while holding the recording session's lock; answers "Session lock poisoned" without
// running it when that lock is poisoned.
using UnderSessionLock = std::function<std::expected<void, std::string>(const std::function<void()>& body)>;

// What the check needs of the recording session: its lock, held through the whole start so that a
// lesson can neither start nor stop meanwhile, and whether a lesson is active (asked under that lock;
// an error text such as "Session lock poisoned" when it cannot tell).
struct SessionGate {
  UnderSessionLock under_session_lock;
  std::function<std::expected<bool, std::string>()> lesson_active;
};

// A gate over a lock of the caller's: poisoned means "Session lock poisoned".
template <class T>
UnderSessionLock under_poison_lock(PoisonLock<T>& lock) {
  return [&lock](const std::function<void()>& body) -> std::expected<void, std::string> {
    auto guard = lock.lock();
    if (guard.was_poisoned()) return std::unexpected(std::string(kSessionLockPoisoned));
    body();
    return {};
  };
}

// The body of "audio_check_start": the arguments trimmed, or the settings where an argument is
// missing or blank; refused with "lesson_active" while a lesson is active. Blocking pool.
std::expected<OrderedJson, std::string> audio_check_start(const std::shared_ptr<AudioCheckState>& state,
                                                          const AudioCheckSettings& settings,
                                                          const std::optional<std::string>& tutor_device,
                                                          const std::optional<std::string>& student_source,
                                                          const SessionGate& gate,
                                                          std::shared_ptr<platform::AudioHost> host,
                                                          seams::EventSink& events);

// The body of "audio_check_stop": true when a running check was stopped. Blocking pool.
Json audio_check_stop(AudioCheckState& state);

}  // namespace kavro::audio
