#include "audio/audio_check.h"


#include <algorithm>
#include <cmath>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "common/text.h"
#include "platform/thread_name.h"

namespace kavro::audio {
namespace {

// What the level thread holds; released when it ends.
struct LevelThreadContext {
  seams::EventSink* events = nullptr;
  std::shared_ptr<std::atomic<bool>> stop_flag;
  std::shared_ptr<CaptureBuffer> tutor;
  std::shared_ptr<CaptureBuffer> student;
  std::shared_ptr<AudioCheckState> state;
  std::uint64_t check_id = 0;
  bool tutor_open = false;
  bool student_open = false;
};

// Reads a buffer's level for the meter and stores the decayed level back. The capture callback may
// store a fresh level in between; either value is a fair reading.
float take_meter(CaptureBuffer& buffer) {
  const float level = buffer.level.load();
  buffer.level.store(decayed_level(level));
  return audio_meter_level(level);
}

// The body of the level thread.
void audio_check_level_thread(LevelThreadContext ctx) {
  platform::name_this_thread(kAudioCheckThreadName);
  const auto started = std::chrono::steady_clock::now();
  const AudioCheckTiming timing = ctx.state->timing;
  for (;;) {
    if (ctx.stop_flag->load()) return;
    std::this_thread::sleep_for(timing.tick);
    if (ctx.stop_flag->load()) return;

    const float tutor = take_meter(*ctx.tutor);
    const float student = take_meter(*ctx.student);
    const bool student_receiving = ctx.student->samples_received.exchange(0) != 0;
    ctx.tutor->samples_received.exchange(0);
    // Nothing is kept: each tick throws away what the last one left.
    clear_capture_buffer(*ctx.tutor);
    clear_capture_buffer(*ctx.student);

    Json payload = Json::object();
    payload["tutor"] = float_json(tutor);
    payload["student"] = float_json(student);
    payload["tutorOpen"] = ctx.tutor_open;
    payload["studentOpen"] = ctx.student_open;
    payload["studentReceiving"] = student_receiving;
    // Posting queues the event for the main thread and never waits for it.
    (void)ctx.events->emit_all(kAudioCheckLevelEvent, std::move(payload));

    if (std::chrono::steady_clock::now() - started < timing.limit) continue;
    stop_audio_check_if_current(*ctx.state, ctx.check_id);
    (void)ctx.events->emit_all(kAudioCheckStoppedEvent, Json(nullptr));
    return;
  }
}

std::string chosen(const std::optional<std::string>& argument, const std::string& setting) {
  if (argument) {
    std::string_view trimmed = trim_unicode_whitespace(*argument);
    if (!trimmed.empty()) return std::string(trimmed);
  }
  return setting;
}

}  // namespace

OrderedJson audio_check_result_json(const AudioCheckResult& result) {
  OrderedJson out = OrderedJson::object();
  out["tutorDevice"] = result.tutor_device ? OrderedJson(*result.tutor_device) : OrderedJson(nullptr);
  out["studentEngine"] = result.student_engine ? OrderedJson(*result.student_engine) : OrderedJson(nullptr);
  out["outputIsBluetooth"] = result.output_is_bluetooth;
  out["warnings"] = result.warnings;
  return out;
}

float audio_meter_level(float level) {
  if (!(level > 0.0F)) return 0.0F;
  const float db = 20.0F * std::log10(level / 32768.0F);
  return std::clamp((db + 60.0F) / 50.0F, 0.0F, 1.0F);
}

float decayed_level(float level) { return level < 5.0F ? 0.0F : level * 0.8F; }

std::expected<AudioCheckResult, std::string> start_audio_check(const std::shared_ptr<AudioCheckState>& state,
                                                               const std::string& tutor_device,
                                                               const std::string& student_source,
                                                               UiLanguage language,
                                                               std::shared_ptr<platform::AudioHost> host,
                                                               seams::EventSink& events) {
  stop_audio_check(*state);

  auto started = start_audio_capture(std::move(host), CaptureRequest{tutor_device, student_source, language});
  if (!started) return std::unexpected(started.error());
  AudioCapture capture = std::move(*started);

  AudioCheckResult result{capture.tutor_label(), capture.student_engine(), capture.output_is_bluetooth(),
                          capture.warnings()};
  const std::uint64_t check_id = state->check_counter.fetch_add(1) + 1;
  auto stop_flag = std::make_shared<std::atomic<bool>>(false);

  LevelThreadContext ctx{&events,
                         stop_flag,
                         capture.tutor_buffer(),
                         capture.student_buffer(),
                         state,
                         check_id,
                         capture.tutor_label().has_value(),
                         capture.student_engine().has_value()};
  std::thread thread;
  try {
    thread = std::thread(audio_check_level_thread, std::move(ctx));
  } catch (const std::system_error& e) {
    // Releasing the capture stops it and wipes its buffers.
    return std::unexpected(fmt::format("Failed to spawn audio check thread: {}", e.code().message()));
  }

  std::optional<RunningAudioCheck> older;
  {
    auto slot = state->slot.lock();
    if (slot.was_poisoned()) {
      // The thread has already started: end it here rather than let it send empty levels until the
      // time limit. The capture is released on return.
      stop_flag->store(true);
      thread.join();
      return std::unexpected(std::string(kAudioCheckLockPoisoned));
    }
    older = std::exchange(*slot, RunningAudioCheck{std::move(capture), stop_flag, check_id, std::move(thread)});
  }
  // Another start got in between this one's first stop and now.
  if (older) finish_audio_check(std::move(*older));
  return result;
}

bool stop_audio_check(AudioCheckState& state) {
  std::optional<RunningAudioCheck> running;
  {
    auto slot = state.slot.lock();
    if (slot.was_poisoned()) return false;
    running = std::exchange(*slot, std::nullopt);
  }
  if (!running) return false;
  finish_audio_check(std::move(*running));
  return true;
}

void stop_audio_check_if_current(AudioCheckState& state, std::uint64_t check_id) {
  std::optional<RunningAudioCheck> running;
  {
    auto slot = state.slot.lock();
    if (slot.was_poisoned()) return;
    if (!slot->has_value() || (*slot)->check_id != check_id) return;
    running = std::exchange(*slot, std::nullopt);
  }
  finish_audio_check(std::move(*running));
}

void finish_audio_check(RunningAudioCheck check) {
  check.stop_flag->store(true);
  if (check.thread.joinable()) {
    // At the time limit the level thread ends its own check; it must not wait for itself.
    if (check.thread.get_id() == std::this_thread::get_id()) {
      check.thread.detach();
    } else {
      check.thread.join();  // ends within one tick
    }
  }
  stop_audio_capture(check.capture);
  if (check.capture.tutor_buffer()) wipe_capture_buffer(*check.capture.tutor_buffer());
  if (check.capture.student_buffer()) wipe_capture_buffer(*check.capture.student_buffer());
}

std::expected<OrderedJson, std::string> audio_check_start(const std::shared_ptr<AudioCheckState>& state,
                                                          const AudioCheckSettings& settings,
                                                          const std::optional<std::string>& tutor_device,
                                                          const std::optional<std::string>& student_source,
                                                          const SessionGate& gate,
                                                          std::shared_ptr<platform::AudioHost> host,
                                                          seams::EventSink& events) {
  const std::string tutor = chosen(tutor_device, settings.tutor_device);
  const std::string student = chosen(student_source, settings.student_source);

  std::optional<std::expected<AudioCheckResult, std::string>> outcome;
  auto body = [&] {
    if (gate.lesson_active) {
      auto active = gate.lesson_active();
      if (!active) {
        outcome = std::unexpected(active.error());
        return;
      }
      if (*active) {
        outcome = std::unexpected(std::string(kLessonActive));
        return;
      }
    }
    outcome = start_audio_check(state, tutor, student, settings.language, std::move(host), events);
  };
  if (gate.under_session_lock) {
    auto locked = gate.under_session_lock(body);
    if (!locked) return std::unexpected(locked.error());
  } else {
    body();
  }
  if (!outcome) return std::unexpected(std::string(kSessionLockPoisoned));
  if (!*outcome) return std::unexpected(outcome->error());
  return audio_check_result_json(**outcome);
}

Json audio_check_stop(AudioCheckState& state) { return Json(stop_audio_check(state)); }

}  // namespace kavro::audio
