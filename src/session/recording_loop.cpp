#include "session/recording_loop.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <exception>
#include <filesystem>
#include <mutex>
#include <utility>

#include <asio/co_spawn.hpp>
#include <asio/experimental/deferred.hpp>
#include <asio/experimental/parallel_group.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "audio/wav.h"
#include "common/diag.h"
#include "common/wiped_buffer.h"
#include "outbox/housekeeping.h"
#include "outbox/layout.h"
#include "runtime/runtime.h"

namespace kavro::session {
namespace {

using Clock = std::chrono::steady_clock;

static_assert(audio::kWatchStepSeconds == kChunkSeconds, "the student watch steps once a chunk");

// The shortest wait of the cutter, so that a buffer that fills slowly is not polled in a spin.
constexpr std::chrono::milliseconds kMinCutWait{20};

// One channel's samples of a chunk: lesson audio, zeroed when released, also when the task is torn
// down midway.
using SampleBlock = WipedBuffer<std::int16_t>;

// A cut chunk on its way through the ordered sender, with what the rest of its round needs.
struct ChunkJob {
  // Written into the outbox when it was cut (a crash while it waits or uploads loses nothing),
  // unless the hold was up, the outbox off or the write failed.
  outbox::OutgoingChunk chunk;
  std::uint64_t end_ms = 0;
  audio::StudentEvent student_event;
  std::optional<LevelWindow> summary;  // due with this chunk
};

// What the cutter and the sender of one loop share. Both run on the loop task's strand, one at a
// time; the locks keep them correct wherever a later change moves either.
struct LoopState {
  LoopState(RecordingLoopInputs inputs, WakeSender wake, WakeReceiver wake_rx)
      : in(std::move(inputs)), signal(in.lesson->signal()), job_wake(std::move(wake)), job_rx(std::move(wake_rx)) {}

  RecordingLoopInputs in;
  WatchReceiver<LessonPhase> signal;  // the cutter's
  // Guards `watch`; taken alone.
  std::mutex watch_mutex;
  audio::StudentWatch watch;
  // Guards `queue`; taken alone.
  std::mutex queue_mutex;
  std::deque<ChunkJob> queue;
  std::optional<WakeSender> job_wake;  // the cutter's; reset once the last chunk is queued
  WakeReceiver job_rx;
  std::uint64_t chunk_count = 0;
  std::vector<std::uint64_t> skipped;  // the sender's, ascending
};

Clock::duration samples_duration(std::size_t samples) {
  return std::chrono::microseconds(static_cast<std::int64_t>(samples) * 1000000 / audio::kCaptureRateHz);
}

std::size_t buffered_max(const RecordingLoopInputs& in) {
  return std::max(audio::buffered_samples(*in.tutor), audio::buffered_samples(*in.student));
}

// Waits until the next chunk is due: at `due`, or at once when the audio runs so far ahead of our
// clock that a chunk and a surplus are buffered. A due cut waits up to kCutFillGrace for its samples.
// Answers true when the lesson's signal ended the wait or reads stopped afterwards.
asio::awaitable<bool> wait_for_cut(LoopState& st, Clock::time_point due) {
  RecordingLoopInputs& in = st.in;
  for (;;) {
    const Clock::time_point now = loop_now(in.services.clock);
    const std::size_t held = buffered_max(in);
    if (held >= kChunkSamples + kCadenceSurplusSamples) break;
    Clock::time_point wake;
    if (now >= due) {
      if (held >= kChunkSamples || now >= due + kCutFillGrace) break;
      wake = std::min(due + kCutFillGrace, now + samples_duration(kChunkSamples - held));
    } else {
      wake = std::min(due, now + samples_duration(kChunkSamples + kCadenceSurplusSamples - held));
    }
    wake = std::max(wake, now + kMinCutWait);
    const bool stopped = co_await stop_or_sleep_until(st.signal, in.services.clock, wake);
    // A change of the signal or the loss of its sender both mean the lesson is over.
    if (stopped) co_return true;
  }
  co_return st.signal.get() != LessonPhase::Running;
}

struct Roots {
  RootPath outbox = std::unexpected(std::string());
  RootPath held = std::unexpected(std::string());
};

Roots roots_for(const core::AppConfig& settings) {
  return Roots{outbox::outbox_root(settings.local_captures_dir), outbox::held_root(settings.local_captures_dir)};
}

ItemRouting routing_for(RecordingLoopInputs& in, const core::AppConfig& settings, const Roots& roots) {
  return ItemRouting{*in.services.events, in.services.http, in.services.gate, *in.lesson, in.services.tools,
                     settings, roots.outbox, roots.held};
}

void queue_job(LoopState& st, ChunkJob job) {
  {
    std::lock_guard lock(st.queue_mutex);
    st.queue.push_back(std::move(job));
  }
  if (st.job_wake) st.job_wake->notify();
}

// Cuts chunks on the cadence until the stop, then what is still buffered, and hands each to the
// sender. Never waits for a chunk's delivery.
asio::awaitable<void> cut_chunks(LoopState& st) {
  RecordingLoopInputs& in = st.in;
  Clock::time_point due = in.lesson->started() + std::chrono::seconds(kChunkSeconds);
  bool stopping = false;
  std::uint64_t chunk_index = 0;
  std::uint64_t start_ms = 0;
  LevelWindow levels;

  for (;;) {
    if (!stopping) {
      const bool stopped = co_await wait_for_cut(st, due);
      stopping = stopped;
    }
    std::size_t n = kChunkSamples;
    if (stopping) {
      n = std::min(n, buffered_max(in));
      if (n < kFinalChunkMinSamples) break;
    }

    auto tutor_taken = audio::take_chunk_samples(*in.tutor, n);
    SampleBlock tutor(std::move(tutor_taken.first));
    const float tutor_rms = tutor_taken.second;
    auto student_taken = audio::take_chunk_samples(*in.student, n);
    SampleBlock student(std::move(student_taken.first));
    const float student_rms = student_taken.second;
    const std::uint64_t received = in.student->samples_received.exchange(0);

    audio::StudentEvent student_event;
    if (!stopping) {
      std::lock_guard lock(st.watch_mutex);
      student_event = audio::student_watch_step(st.watch, student_rms, tutor_rms, received);
    }
    std::optional<LevelWindow> summary;
    level_window_add(levels, tutor_rms, student_rms, received);
    if (levels.chunks >= kLevelSummaryChunks) {
      summary = levels;
      levels = LevelWindow{};
    }

    outbox::AudioChunkUpload chunk;
    chunk.tutor_wav = outbox::PayloadBuffer(audio::encode_wav_mono16(tutor.view(), audio::kCaptureRateHz));
    chunk.student_wav = outbox::PayloadBuffer(audio::encode_wav_mono16(student.view(), audio::kCaptureRateHz));
    // Zeroed and given back now, not when the round ends after the upload.
    tutor = {};
    student = {};

    chunk.session_id = in.lesson->id();
    chunk.chunk_index = chunk_index;
    chunk.start_ms = start_ms;
    chunk.end_ms = start_ms + n * 1000 / audio::kCaptureRateHz;
    start_ms = chunk.end_ms;
    chunk.sample_rate = audio::kCaptureRateHz;
    chunk.tutor_rms = tutor_rms;
    chunk.student_rms = student_rms;
    {
      auto guard = in.services.status->lock();
      if (!guard.was_poisoned()) {
        chunk.screenshots_count = guard->screenshots_sent;
        chunk.screenshots_discarded = guard->screenshots_discarded;
      }
    }

    const core::AppConfig settings = in.services.settings->config_snapshot();
    const Roots roots = roots_for(settings);
    const std::uint64_t end_ms = chunk.end_ms;
    ChunkJob job{outbox::OutgoingChunk(in.services.gate, std::move(chunk)), end_ms, student_event, summary};
    {
      const ItemRouting routing = routing_for(in, settings, roots);
      co_await run_blocking([&] { return write_chunk_first(routing, job.chunk); });
    }

    chunk_index += 1;
    st.chunk_count = chunk_index;
    in.lesson->chunks.store(chunk_index);
    queue_job(st, std::move(job));
    if (!stopping) due += std::chrono::seconds(kChunkSeconds);
  }
  // The sender ends once it has routed what is queued.
  st.job_wake.reset();
}

// Routes one chunk: held folder, backlog queue, or the upload with its fall-backs.
asio::awaitable<RouteOutcome> route_job(LoopState& st, ChunkJob& job, std::size_t waiting,
                                        const core::AppConfig& settings, const Roots& roots) {
  RecordingLoopInputs& in = st.in;
  const ItemRouting routing = routing_for(in, settings, roots);
  std::optional<std::string_view> queue_now;
  if (in.lesson->quitting()) {
    queue_now = kQuittingError;
  } else if (waiting >= kSenderBacklogLimit) {
    queue_now = kSenderBacklogError;
  }
  if (!queue_now) {
    // Cut while the hold was still up (the chunk that releases it): on disk before its upload too.
    co_await run_blocking([&] { return write_chunk_first(routing, job.chunk); });
  }
  co_return co_await route_chunk(routing, job.chunk, queue_now);
}

std::string chunk_feed_text(const RouteOutcome& outcome, std::uint64_t number) {
  switch (outcome.route) {
    case ItemRoute::Held:
    case ItemRoute::Sent:
      return fmt::format(fmt::runtime(kChunkSentText), number, kChunkSeconds);
    case ItemRoute::NoServer:
      return fmt::format(fmt::runtime(kChunkVerifiedText), number, kChunkSeconds);
    case ItemRoute::Queued:
      return fmt::format(fmt::runtime(kChunkQueuedText), number, kChunkSeconds, outcome.error);
    case ItemRoute::Dropped:
      break;
  }
  return fmt::format(fmt::runtime(kChunkErasedText), number, kChunkSeconds, outcome.error);
}

bool status_is_active(StatusCell& cell) {
  auto guard = cell.lock();
  return !guard.was_poisoned() && guard->active;
}

// The engine re-attach on the blocking pool. (Kept out of the event handling's switch: g++ 12
// destroys a local twice when a co_await inside a try block sits in a nested scope there.)
asio::awaitable<audio::ReattachResult> reattach_student(audio::AudioSlot* slot) {
  if (slot == nullptr) co_return std::unexpected(std::string("Audio capture already stopped"));
  audio::ReattachResult moved = std::unexpected(std::string());
  try {
    moved = co_await run_blocking([&slot] { return audio::reattach_student_blocking(*slot); });
  } catch (const std::exception& e) {
    moved = std::unexpected(std::string(e.what()));
  }
  co_return moved;
}

asio::awaitable<void> handle_student_event(LoopState& st, const audio::StudentEvent& event,
                                           const core::AppConfig& settings) {
  RecordingLoopInputs& in = st.in;
  if (event.kind == audio::StudentEvent::Kind::None) co_return;
  // An event raised after the lesson stopped changed the watch, but is not shown.
  if (!status_is_active(*in.services.status)) co_return;
  const core::UiLanguage language = core::ui_language_index(settings.language);

  audio::SilentReportHooks hooks;
  hooks.student_engine = [&in] { return status_student_engine(*in.services.status); };
  hooks.mark_student_silent = [&in](const std::string& warning) {
    return mark_student_silent(*in.services.status, warning);
  };
  hooks.emit_feed = [&in](std::string_view kind, std::string_view text) { emit_feed(*in.services.events, kind, text); };

  switch (event.kind) {
    case audio::StudentEvent::Kind::None:
      break;
    case audio::StudentEvent::Kind::FirstSignal:
    case audio::StudentEvent::Kind::Recovered: {
      const std::string engine = status_student_engine(*in.services.status).value_or(std::string());
      const std::string text = audio::student_signal_text(event.kind, engine, language);
      mark_student_audio_ok(*in.services.status, *in.services.events);
      emit_feed(*in.services.events, kFeedChunk, text);
      break;
    }
    case audio::StudentEvent::Kind::EngineSwitch: {
      const audio::ReattachResult moved = co_await reattach_student(&in.lesson->audio);
      if (moved) {
        const std::string text = audio::engine_switch_text(event.silent_secs, moved->first, moved->second, language);
        record_engine_switch(*in.services.status, *in.services.events, moved->second, text);
        emit_feed(*in.services.events, kFeedWarn, text);
        break;
      }
      log_line(kAudioLogPrefix, fmt::format(fmt::runtime(kEngineSwitchFailedLog), moved.error()));
      bool report = false;
      {
        std::lock_guard lock(st.watch_mutex);
        if (st.watch.state == audio::StudentHealth::Pending || st.watch.state == audio::StudentHealth::Ok) {
          st.watch.state = audio::StudentHealth::Silent;
          report = true;
        }
      }
      if (report) {
        audio::report_student_silent(*in.services.events, hooks, event.silent_secs, event.no_data,
                                     in.output_is_bluetooth, language);
      }
      break;
    }
    case audio::StudentEvent::Kind::Silent:
      audio::report_student_silent(*in.services.events, hooks, event.silent_secs, event.no_data,
                                   in.output_is_bluetooth, language);
      break;
  }
}

audio::StudentHealth watch_state(LoopState& st) {
  std::lock_guard lock(st.watch_mutex);
  return st.watch.state;
}

// Once a chunk ends at or past the hold's end: the held folder moves into the outbox and the drain
// is woken for it.
asio::awaitable<void> release_hold_if_due(LoopState& st, const ChunkJob& job, const Roots& roots) {
  Lesson& lesson = *st.in.lesson;
  if (job.end_ms < st.in.hold_release_ms || !lesson.held()) co_return;
  const bool released = co_await run_blocking([&] {
    return lesson.release_hold([&] {
      if (roots.outbox && roots.held) (void)outbox::move_session_dir(*roots.held, *roots.outbox, lesson.id());
    });
  });
  if (released) lesson.drain_wake.notify();
}

// The routed chunk in the live status (while it is this lesson's) and the feed.
asio::awaitable<void> report_chunk(LoopState& st, const RouteOutcome& outcome, std::uint64_t index,
                                   const core::AppConfig& settings, const Roots& roots) {
  RecordingLoopInputs& in = st.in;
  const std::size_t queued = co_await count_queued(roots.outbox, in.services.gate);
  const std::string refused_text =
      outcome.unauthorized ? unauthorized_text(in.services.unauthorized_message, settings.language, settings.auth_token)
                           : std::string();
  const audio::StudentHealth health = watch_state(st);
  bool first_auth = false;
  emit_lesson_telemetry(*in.services.status, *in.services.events, in.lesson->id(), [&](SessionStatus& s) {
    s.elapsed_sec = lesson_elapsed_sec(in.services.clock, *in.lesson);
    s.chunk_interval_sec = kChunkSeconds;
    s.chunks_erased += 1;
    s.student_health = std::string(audio::student_health_text(health));
    first_auth = fold_route_into_status(s, s.chunks_sent, outcome, queued, refused_text);
  });
  emit_feed(*in.services.events, kFeedChunk, chunk_feed_text(outcome, index + 1));
  if (first_auth) emit_feed(*in.services.events, kFeedWarn, refused_text);
}

void report_level_summary(LoopState& st, const LevelWindow& summary) {
  RecordingLoopInputs& in = st.in;
  const std::string engine = status_student_engine(*in.services.status).value_or(std::string(audio::kNoEngine));
  const std::string text = level_summary_text(summary, engine, watch_state(st));
  log_line(kAudioLogPrefix, text);
  emit_feed(*in.services.events, kFeedChunk, text);
}

// Everything of a chunk's round after its cut, in the order of the cuts.
asio::awaitable<void> finish_chunk(LoopState& st, ChunkJob& job, std::size_t waiting) {
  const core::AppConfig settings = st.in.services.settings->config_snapshot();
  const Roots roots = roots_for(settings);
  const std::uint64_t index = job.chunk.chunk_index();
  co_await release_hold_if_due(st, job, roots);
  const RouteOutcome outcome = co_await route_job(st, job, waiting, settings, roots);
  if (outcome.route == ItemRoute::Dropped) st.skipped.push_back(index);
  co_await report_chunk(st, outcome, index, settings, roots);
  co_await handle_student_event(st, job.student_event, settings);
  if (job.summary) report_level_summary(st, *job.summary);
}

// The ordered sender: finishes the chunks one after the other, in the order they were cut.
asio::awaitable<void> send_chunks(LoopState& st) {
  for (;;) {
    std::optional<ChunkJob> job;
    std::size_t waiting = 0;
    {
      std::lock_guard lock(st.queue_mutex);
      if (!st.queue.empty()) {
        job.emplace(std::move(st.queue.front()));
        st.queue.pop_front();
        waiting = st.queue.size();
      }
    }
    if (job) {
      co_await finish_chunk(st, *job, waiting);
      continue;
    }
    const bool open = co_await st.job_rx.wait();
    if (!open) {
      std::lock_guard lock(st.queue_mutex);
      if (st.queue.empty()) break;
    }
  }
}

}  // namespace

void level_window_add(LevelWindow& window, float tutor_rms, float student_rms, std::uint64_t received) {
  window.chunks += 1;
  if (!std::isnan(tutor_rms)) window.tutor_peak_rms = std::max(window.tutor_peak_rms, tutor_rms);
  if (!std::isnan(student_rms)) window.student_peak_rms = std::max(window.student_peak_rms, student_rms);
  if (!(student_rms >= audio::kStudentSignalRms)) window.student_silent_chunks += 1;
  window.student_samples_received += received;
}

std::string level_summary_text(const LevelWindow& window, std::string_view engine, audio::StudentHealth state) {
  auto whole = [](float v) -> long long { return std::isfinite(v) ? std::llround(v) : 0; };
  return fmt::format(fmt::runtime(kLevelSummaryText), window.chunks, whole(window.tutor_peak_rms),
                     whole(window.student_peak_rms), window.student_silent_chunks, window.chunks, engine,
                     audio::student_health_text(state));
}

asio::awaitable<RecordingResult> recording_loop(RecordingLoopInputs inputs) {
  auto channel = make_wake_channel();
  LoopState st(std::move(inputs), std::move(channel.first), std::move(channel.second));
  st.in.services.tools = quit_hand_back_tools(std::move(st.in.services.tools), st.in.lesson);
  st.watch = st.in.student_watch;
  // The cutter and the sender run side by side on this task's strand; a failure or cancellation of
  // either ends both, and the one that ended first tells why.
  auto executor = co_await asio::this_coro::executor;
  auto [order, cut_error, send_error] =
      co_await asio::experimental::make_parallel_group(asio::co_spawn(executor, cut_chunks(st), asio::experimental::deferred),
                                                       asio::co_spawn(executor, send_chunks(st), asio::experimental::deferred))
          .async_wait(asio::experimental::wait_for_one_error(), asio::use_awaitable);
  std::exception_ptr first = order[0] == 0 ? cut_error : send_error;
  if (!first) first = cut_error ? cut_error : send_error;
  if (first) std::rethrow_exception(first);
  co_return RecordingResult{st.chunk_count, std::move(st.skipped)};
}

}  // namespace kavro::session
