#pragma once
// A screenshot loop under test: a scripted screen source and face detector behind the platform
// interfaces (or the real ones), the real JPEG encoder, a clock of the test, its own settings,
// captures folder and stand-in server.
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "loops/loop_rig.h"
#include "platform/face_detector.h"
#include "platform/jpeg_encoder.h"
#include "platform/screen_source.h"
#include "session/screenshot_loop.h"
#include "support/shared_client.h"

namespace kavro::loops_testing {

// A 64 x 48 screen whose every capture takes the next entry of a script (the last one repeats): a
// shade paints the left half with it and the right half with its opposite; a text fails the capture.
class ScriptedScreen final : public platform::ScreenSource {
 public:
  using Entry = std::expected<std::uint8_t, std::string>;
  explicit ScriptedScreen(std::vector<Entry> script) : script_(std::move(script)) {}

  // Called on the capture's thread with the capture's number (from 0) before it answers.
  std::function<void(std::size_t call)> on_capture;

  std::expected<platform::ScreenRect, std::string> primary_screen() override { return platform::ScreenRect{0, 0, 64, 48}; }

  std::expected<void, std::string> capture(const platform::ScreenRect&, std::uint32_t out_width,
                                           std::uint32_t out_height, std::span<std::uint8_t> out) override {
    const std::size_t call = calls_.fetch_add(1);
    if (on_capture) on_capture(call);
    const Entry& entry = script_[std::min(call, script_.size() - 1)];
    if (!entry) return std::unexpected(entry.error());
    for (std::uint32_t y = 0; y < out_height; ++y) {
      for (std::uint32_t x = 0; x < out_width; ++x) {
        const std::uint8_t v = x < out_width / 2 ? *entry : static_cast<std::uint8_t>(255 - *entry);
        std::uint8_t* p = out.data() + (static_cast<std::size_t>(y) * out_width + x) * 4;
        p[0] = v;
        p[1] = v;
        p[2] = v;
        p[3] = 255;
      }
    }
    return {};
  }
  std::size_t calls() const { return calls_.load(); }

 private:
  std::vector<Entry> script_;
  std::atomic<std::size_t> calls_{0};
};

// A detector that finds no face, or is not supported while `working` is false.
class ScriptedFaces final : public platform::FaceDetector {
 public:
  std::atomic<bool> working{true};
  bool supported() const override { return working.load(); }
  std::expected<std::vector<platform::FaceBox>, std::string> detect(WipedBuffer<std::uint8_t>, std::uint32_t,
                                                                    std::uint32_t) override {
    return std::vector<platform::FaceBox>{};
  }
};

class ScreenRig {
 public:
  ScreenRig() : http(test::make_shared_client()) {
    status = std::make_shared<session::StatusCell>(active_status());
  }
  ~ScreenRig() {
    manual.release();
    rt.shutdown();
  }

  void use_settings(const std::string& server_url, bool outbox_enabled = true) {
    settings = settings_store(dir.path(), server_url, outbox_enabled);
  }

  void start(std::shared_ptr<platform::ScreenSource> screen, std::shared_ptr<platform::FaceDetector> faces,
             session::LoopClock clock) {
    if (!settings) use_settings("");
    {
      std::lock_guard lock(stop_mutex);
      lesson = std::make_shared<session::Lesson>(std::string(kSession), held_at_start, session::loop_now(clock));
    }
    drain_rx.emplace(lesson->take_drain_wake_receiver());
    session::ScreenshotLoopInputs in{
        .services = rig_services(sink, settings, status, http, std::move(clock)),
        .lesson = lesson,
        .screen = {std::move(screen), std::move(faces), std::make_shared<platform::JpegEncoder>()},
    };
    task.emplace(rt.spawn("screenshot-loop", session::screenshot_loop(std::move(in))));
  }

  // Sends the stop from any thread.
  void stop() {
    std::lock_guard lock(stop_mutex);
    if (lesson) lesson->stop();
  }
  // The stop at quit as the program sends it.
  void stop_at_quit() {
    std::lock_guard lock(stop_mutex);
    if (lesson) lesson->quit();
  }
  bool finished() {
    auto r = task->wait_for(test::hang_limit());
    return r && *r;
  }

  session::SessionStatus status_copy() { return *status->lock(); }

  // First, so that it goes last: the HTTP client's thread may still be letting go of a task's
  // executor after the task ended, and that executor must not outlive the runtime under it.
  Runtime rt;
  TempDir dir;
  JumpingClock jumping;
  ManualClock manual;
  session::testing::RecordingSink sink;
  test::TestServer server;
  net::HttpClient http;
  std::shared_ptr<core::ConfigStore> settings;
  std::shared_ptr<session::StatusCell> status;
  // Whether the lesson `start` makes begins with its hold up.
  bool held_at_start = false;
  std::mutex stop_mutex;  // guards `lesson` against the capture thread's stop; taken alone
  std::shared_ptr<session::Lesson> lesson;
  std::optional<WakeReceiver> drain_rx;
  std::optional<TaskHandle<void>> task;
};

}  // namespace kavro::loops_testing
