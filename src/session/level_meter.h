#pragma once
// The level meters of the capture panel: every 150 ms the smoothed levels of the tutor and the
// student capture buffers are read, let decay, turned into meter positions and "speaking" flags and
// sent to the pages as "audio:levels"; at the stop one all-zero payload lets the meters rest.
//
// How a lesson runs it:
//   start  the lesson start spawns (handle not kept)
//            runtime.spawn("audio-levels", levels_task(events, tutor_buffer, student_buffer, lesson->signal()));
//   stop   the lesson's signal changes (or its sender is gone); the task sends the zero payload once
//          and ends.
#include <memory>
#include <string_view>

#include <asio/awaitable.hpp>

#include "audio/capture_buffer.h"
#include "common/json_util.h"
#include "runtime/watch.h"
#include "session/lesson.h"
#include "seams/event_sink.h"

namespace kavro::session {

inline constexpr std::string_view kAudioLevelsEvent = "audio:levels";
inline constexpr int kLevelPeriodMs = 150;
inline constexpr int kLevelRefreshTicks = 13;  // a payload equal to the last is sent again after ~2 s
inline constexpr float kLevelFloor = 5.0F;       // below: the stored level drops to 0
inline constexpr float kLevelDecay = 0.8F;       // otherwise it is multiplied by this
inline constexpr float kMeterZero = 25.0F;       // shown = sqrt((level - 25) / 5500), clamped to 0..1
inline constexpr float kMeterSpan = 5500.0F;
inline constexpr float kSpeakingLevel = 220.0F;  // at or above: speaking

// The payload of "audio:levels", fields in this order.
struct AudioLevels {
  float tutor_level = 0.0F;  // tutorLevel
  float student_level = 0.0F;  // studentLevel
  bool tutor_speaking = false;  // tutorSpeaking
  bool student_speaking = false;  // studentSpeaking
  bool operator==(const AudioLevels&) const = default;
};

OrderedJson audio_levels_json(const AudioLevels& levels);

// What the capture panel paints for a payload: each fill in whole percent (the level as its JSON
// number, clamped to 0..1, times 100, rounded half up, as the page does) and the two speaking marks.
struct PaintedLevels {
  int tutor_percent = 0;
  int student_percent = 0;
  bool tutor_speaking = false;
  bool student_speaking = false;
  bool operator==(const PaintedLevels&) const = default;
};
PaintedLevels painted_levels(const AudioLevels& levels);

// One channel's reading for a level `v` as read: the meter position and the speaking flag (both
// from `v`), and the decayed level to store back. Pure.
struct MeterReading {
  float shown = 0.0F;
  bool speaking = false;
  float stored = 0.0F;
};
MeterReading meter_reading(float level);

// Reads both buffers' levels, stores the decayed values back and answers the payload. Any thread.
AudioLevels take_audio_levels(audio::CaptureBuffer& tutor, audio::CaptureBuffer& student);

// A runtime task: the first payload at once, then one every 150 ms (late ticks are skipped, not
// bunched), raced against the lesson's signal; ends after the zero payload. A payload that the page
// would paint exactly as the last one sent is skipped unless 13 ticks have passed since. Emit
// failures are ignored.
// `events` must outlive the task.
asio::awaitable<void> levels_task(seams::EventSink& events, std::shared_ptr<audio::CaptureBuffer> tutor,
                                  std::shared_ptr<audio::CaptureBuffer> student, WatchReceiver<LessonPhase> stop);

}  // namespace kavro::session
