#include "session/level_meter.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <utility>

#include <asio/co_spawn.hpp>
#include <asio/experimental/deferred.hpp>
#include <asio/experimental/parallel_group.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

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

// The next tick raced against the lesson's signal, neither side preferred; true when the stop side
// ended first. A cancelled task gets the plain operation_aborted.
asio::awaitable<bool> tick_or_stop(Interval& interval, WatchReceiver<LessonPhase>& stop) {
  auto executor = co_await asio::this_coro::executor;
  auto [order, tick_error, tick_at, stop_error, stop_changed] =
      co_await asio::experimental::make_parallel_group(
          asio::co_spawn(executor, interval.tick(), asio::experimental::deferred),
          asio::co_spawn(executor, stop.changed(), asio::experimental::deferred))
          .async_wait(asio::experimental::wait_for_one_success(), asio::use_awaitable);
  (void)tick_at;
  (void)stop_changed;
  const bool tick_first = order[0] == 0;
  if (tick_first && !tick_error) co_return false;
  if (!tick_first && !stop_error) co_return true;
  if (!tick_error) co_return false;
  if (!stop_error) co_return true;
  std::rethrow_exception(tick_first ? tick_error : stop_error);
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
  Interval interval{std::chrono::milliseconds(kLevelPeriodMs)};
  for (;;) {
    const bool stopped = co_await tick_or_stop(interval, stop);
    if (stopped) break;
    (void)events.emit_all(kAudioLevelsEvent, audio_levels_json(take_audio_levels(*tutor, *student)));
  }
  (void)events.emit_all(kAudioLevelsEvent, audio_levels_json(AudioLevels{}));
}

}  // namespace kavro::session
