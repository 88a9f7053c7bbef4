#include "session/level_meter.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <optional>
#include <utility>

#include "runtime/interval.h"

namespace kavro::session {
namespace {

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
  out["tutorLevel"] = OrderedJson(float_json(levels.tutor_level));
  out["studentLevel"] = OrderedJson(float_json(levels.student_level));
  out["tutorSpeaking"] = levels.tutor_speaking;
  out["studentSpeaking"] = levels.student_speaking;
  return out;
}

PaintedLevels painted_levels(const AudioLevels& levels) {
  // From the same double the page reads (the shortest text of the float), so that a level on a
  // half percent rounds here as it does there.
  auto percent = [](float level) {
    const double value = std::clamp(float_json(level).get<double>(), 0.0, 1.0);
    return static_cast<int>(std::floor(100.0 * value + 0.5));
  };
  return PaintedLevels{percent(levels.tutor_level), percent(levels.student_level), levels.tutor_speaking,
                       levels.student_speaking};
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

asio::awaitable<void> levels_task(seams::EventSink& events, std::shared_ptr<audio::CaptureBuffer> tutor,
                                  std::shared_ptr<audio::CaptureBuffer> student, WatchReceiver<LessonPhase> stop) {
  // The ticks follow the interval's grid (a late tick is skipped, not bunched); each wait is one
  // timed park on the stop signal, which ends it early.
  const auto period = std::chrono::milliseconds(kLevelPeriodMs);
  auto due = Interval::Clock::now();
  std::optional<PaintedLevels> last_sent;
  int ticks_since_sent = 0;
  while (!(co_await stop.changed_until(due))) {
    due = next_tick_deadline(due, Interval::Clock::now(), period);
    const AudioLevels levels = take_audio_levels(*tutor, *student);
    // While nobody speaks the readings are the same zeros tick after tick, and a steady voice moves
    // the meters by less than a percent: each such reading would still wake the page and the main
    // thread to paint nothing new. A page that loaded meanwhile gets the levels within the refresh.
    const PaintedLevels painted = painted_levels(levels);
    if (last_sent == painted && ++ticks_since_sent < kLevelRefreshTicks) continue;
    (void)events.emit_reading(kAudioLevelsEvent, audio_levels_json(levels));
    last_sent = painted;
    ticks_since_sent = 0;
  }
  (void)events.emit_all(kAudioLevelsEvent, audio_levels_json(AudioLevels{}));
}

}  // namespace kavro::session
