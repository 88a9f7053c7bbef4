#pragma once
// A recording loop under test: its capture buffers fed by the test, a clock the test advances, a
// settings store and captures folder of its own, the stand-in server, and the events it emitted.
#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "loops/loop_support.h"
#include "runtime/runtime.h"
#include "runtime/wake.h"
#include "session/recording_loop.h"
#include "session_core/session_test_support.h"
#include "support/shared_client.h"
#include "support/test_server.h"

namespace kavro::loops_testing {

inline constexpr std::string_view kSession = "sess-1";
inline constexpr std::string_view kChunksPath = "/api/v1/sessions/sess-1/audio-chunks";
inline constexpr std::string_view kScreensPath = "/api/v1/sessions/sess-1/screenshots";
inline constexpr std::string_view kEngine = "Test Engine";

// The refused-login text of the tests.
inline std::string refused_text(std::string_view, std::string_view token) { return fmt::format("refused {}", token); }

// The services of a rig's lesson: its sink, settings, status and client, the refused-login text
// above, uploads that back off without waiting, and `clock`.
inline session::LessonServices rig_services(seams::EventSink& sink, std::shared_ptr<core::ConfigStore> settings,
                                            std::shared_ptr<session::StatusCell> status, net::HttpClient http,
                                            session::LoopClock clock) {
  return session::LessonServices{.events = &sink,
                                 .settings = std::move(settings),
                                 .status = std::move(status),
                                 .http = std::move(http),
                                 .gate = {},
                                 .unauthorized_message = refused_text,
                                 .tools = instant_tools(),
                                 .clock = std::move(clock)};
}

inline session::SessionStatus active_status() {
  session::SessionStatus s = session::idle_status();
  s.active = true;
  s.session_id = std::string(kSession);
  s.server_mode = "connected";
  s.student_engine = std::string(kEngine);
  return s;
}

class LoopRig {
 public:
  LoopRig() : http(test::make_shared_client()) {
    status = std::make_shared<session::StatusCell>(active_status());
  }
  ~LoopRig() {
    clock.release();
    rt.shutdown();
  }

  // "" for no server; otherwise the stand-in server's address.
  void use_settings(const std::string& server_url, bool outbox_enabled = true, std::uint32_t max_retries = 2,
                    const std::string& language = "en") {
    settings = settings_store(dir.path(), server_url, outbox_enabled, max_retries);
    core::AppConfigPatch patch;
    patch.language = language;
    (void)settings->apply_config_patch(patch);
  }
  std::string server_url() const { return server.url(); }

  void start(audio::StudentWatch watch = audio::initial_student_watch(false, true),
             std::shared_ptr<audio::AudioSlot> slot = std::make_shared<audio::AudioSlot>()) {
    if (!settings) use_settings(server.url());
    lesson = std::make_shared<session::Lesson>(std::string(kSession), held_at_start, clock.now());
    if (slot) *lesson->audio.lock() = std::move(*slot->lock());
    drain_rx.emplace(lesson->take_drain_wake_receiver());
    session::RecordingLoopInputs in{
        .services = rig_services(sink, settings, status, http, clock.loop_clock()),
        .lesson = lesson,
        .tutor = tutor,
        .student = student,
        .student_watch = watch,
        .output_is_bluetooth = false,
    };
    in.services.gate = gate;
    task.emplace(rt.spawn("recording-loop", session::recording_loop(std::move(in))));
    // The loop's start instant is the clock's first reading: make it the epoch.
    EXPECT_TRUE(wait_until([this] { return clock.settled(); }));
  }

  // One round: 10 s of audio fed and the clock moved in steps of 1 s; then waits for the k-th cut.
  bool round(std::uint64_t k) {
    for (int s = 0; s < 10; ++s) {
      feeder.feed(16000);
      if (!clock.advance_and_settle(1s)) return false;
    }
    return lesson->chunks.load() >= k;
  }

  // Stops the loop and waits for its result, moving the clock on meanwhile (uploads may wait on it):
  // a second every 100 ms of real time, 200 s at most; the wait itself ends at the hang limit.
  std::optional<session::RecordingResult> stop_and_wait() {
    lesson->stop();
    const auto give_up = std::chrono::steady_clock::now() + test::hang_limit();
    for (int i = 0; std::chrono::steady_clock::now() < give_up; ++i) {
      auto r = task->wait_for(100ms);
      if (r) {
        if (!*r) return std::nullopt;
        return std::move(**r);
      }
      if (i < 200) clock.advance(1s);
    }
    return std::nullopt;
  }

  session::SessionStatus status_copy() { return *status->lock(); }

  bool feed_has(std::string_view text) {
    for (const auto& t : sink.feed_texts()) {
      if (t == text) return true;
    }
    return false;
  }

  // First, so that it goes last: the HTTP client's thread may still be letting go of a task's
  // executor after the task ended, and that executor must not outlive the runtime under it.
  Runtime rt;
  TempDir dir;
  ManualClock clock;
  session::testing::RecordingSink sink;
  test::TestServer server;
  net::HttpClient http;
  std::shared_ptr<core::ConfigStore> settings;
  std::shared_ptr<session::StatusCell> status;
  std::shared_ptr<audio::CaptureBuffer> tutor = std::make_shared<audio::CaptureBuffer>();
  std::shared_ptr<audio::CaptureBuffer> student = std::make_shared<audio::CaptureBuffer>();
  PatternFeeder feeder{tutor, student};
  // Whether the lesson `start` makes begins with its hold up.
  bool held_at_start = false;
  std::shared_ptr<session::Lesson> lesson;
  std::optional<WakeReceiver> drain_rx;
  outbox::UploadGate gate;  // the lesson's: its claims are the loop's chunks on their way
  std::optional<TaskHandle<session::RecordingResult>> task;
};

}  // namespace kavro::loops_testing
