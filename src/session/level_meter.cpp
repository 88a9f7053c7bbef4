#include "session/level_meter.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <utility>

#include <asio/experimental/awaitable_operators.hpp>

#include "runtime/interval.h"

namespace kavro::session {
namespace {

using namespace asio::experimental::awaitable_operators;

float read_and_decay(audio::CaptureBuffer& buffer, MeterReading& reading) {
  const float v = buffer.level.load();
  reading = meter_reading(v);
  // Not one atomic step with the load: a capture update falling in between is overwritten by the
  // decayed value, which only makes the meter fall a little early.
  buffer.level.store(reading.stored);
  return v;
}

}  // namespace

OrderedJson audio_levels_json(const AudioLevels& levels) {
  OrderedJson out = OrderedJson::object();
  // The shortest single-precision text, so the pages see 0.117 rather than 0.11677484...
  out["tutorLevel"] = OrderedJson(float_json(levels.tutorLevel));
  out["studentLevel"] = OrderedJson(float_json(levels.studentLevel));
  out["tutorSpeaking"] = levels.tutorSpeaking;
  out["studentSpeaking"] = levels.studentSpeaking;
  return out;
}

MeterReading meter_reading(float level) {
  MeterReading r;
  r.stored = level < kLevelFloor ? 0.0F : level * kLevelDecay;
  if (level > kMeterZero) r.shown = std::clamp(std::sqrt((level - kMeterZero) / kMeterSpan), 0.0F, 1.0F);
  r.speaking = level >= kSpeakingLevel;
  return r;
}

AudioLevels take_audio_levels(audio::CaptureBuffer& tutor, audio::CaptureBuffer& student) {
  MeterReading t;
  MeterReading s;
  read_and_decay(tutor, t);
  read_and_decay(student, s);
  return AudioLevels{t.shown, s.shown, t.speaking, s.speaking};
}

asio::awaitable<void> levels_task(shell::EventSink& events, std::shared_ptr<audio::CaptureBuffer> tutor,
                                  std::shared_ptr<audio::CaptureBuffer> student, WatchReceiver<bool> stop) {
  Interval interval{std::chrono::milliseconds(kLevelPeriodMs)};
  for (;;) {
    auto woke = co_await (interval.tick() || stop.changed());
    if (woke.index() == 1) break;
    (void)events.emit_all(kAudioLevelsEvent, audio_levels_json(take_audio_levels(*tutor, *student)));
  }
  (void)events.emit_all(kAudioLevelsEvent, audio_levels_json(AudioLevels{}));
}

}  // namespace kavro::session
