/*
 * Drives start_audio_capture end to end against a fake audio host whose fixture supplies two
 * inputs and two outputs with defaults. Each test shapes devices, defaults, failures or call hooks
 * before starting. A capture opens a tutor microphone and a student source and records a route and
 * warnings. It is torn down by stop_audio_capture, by destruction of its handle, or by a detached
 * initialisation thread that finds nobody waiting. Gate lets a host hook hold up a named call so
 * the timeout paths can be reached, and stream records are read while holding the host's lock.
 */
#include "audio/capture_engine.h"

#include <condition_variable>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "audio/device_policy.h"
#include "audio/fake_audio_host.h"
#include "support/test_time.h"

namespace kavro::audio {
namespace {

using platform::SampleFormat;
using testing::FakeAudioHost;
using testing::fake_input;
using testing::fake_output;

// A latch a test opens by hand.
class Gate {
 public:
  // Blocks until open has been called. The predicate also covers an open that happened before the
  // wait started.
  void wait() {
    std::unique_lock l(m_);
    cv_.wait(l, [this] { return open_; });
  }
  void open() {
    {
      // The flag is set under the mutex before notifying, so a waiter cannot miss the wakeup
      // between its check and its sleep.
      std::lock_guard l(m_);
      open_ = true;
    }
    cv_.notify_all();
  }

 private:
  std::mutex m_;  // guards open_
  std::condition_variable cv_;
  bool open_ = false;
};

class CaptureEngine : public ::testing::Test {
 protected:
  void SetUp() override {
    host->inputs = {fake_input("mic.builtin", "Built-in Mic"), fake_input("mic.usb", "USB Mic")};
    host->outputs = {fake_output("out.speakers", "Speakers"), fake_output("out.hdmi", "HDMI Output")};
    host->default_input_id = "mic.builtin";
    host->default_output_id = "out.speakers";
  }

  std::expected<AudioCapture, std::string> start(std::string tutor, std::string student, UiLanguage language = UiLanguage::En,
                                                 CaptureTimeouts timeouts = {}) {
    ::testing::internal::CaptureStderr();
    auto capture = start_audio_capture(host, CaptureRequest{std::move(tutor), std::move(student), language}, timeouts);
    log = ::testing::internal::GetCapturedStderr();
    return capture;
  }

  bool all_streams_released() {
    // Stream records are read under the host's lock, because a detached init thread may still be
    // changing them.
    auto l = host->lock();
    return std::all_of(host->streams.begin(), host->streams.end(), [](const auto& s) { return s->released; });
  }

  std::shared_ptr<FakeAudioHost> host = std::make_shared<FakeAudioHost>();
  std::string log;
};

TEST_F(CaptureEngine, OpensBothChannelsAndLogsTheRoute) {
  auto capture = start("default", "system");
  ASSERT_TRUE(capture) << capture.error();
  // The route lists output, tutor and student in that order, and each entry is also logged with
  // the [kavro-audio] prefix.
  const std::vector<std::string> route{
      "output: Speakers [unknown, 0 Hz, in 0 ch / out 2 ch, uid=Speakers]",
      "tutor: Built-in Mic [unknown, 0 Hz, in 1 ch / out 0 ch, uid=Built-in Mic] → capture 48000 Hz, 1 ch",
      "student: PulseAudio Loopback (Speakers)",
  };
  EXPECT_EQ(capture->route(), route);
  EXPECT_EQ(log, "[kavro-audio] " + route[0] + "\n[kavro-audio] " + route[1] + "\n[kavro-audio] " + route[2] + "\n");
  EXPECT_TRUE(capture->warnings().empty());
  EXPECT_EQ(capture->student_engine(), "PulseAudio Loopback (Speakers)");
  EXPECT_TRUE(capture->tutor_label());
  EXPECT_FALSE(capture->output_is_bluetooth());
  EXPECT_TRUE(capture->student_follows_default());
  EXPECT_TRUE(host->stream_on("mic.builtin")->started);
  EXPECT_TRUE(host->stream_on("out.speakers")->started);
  // A student loopback on the default output opens both a capture stream and a playback stream on
  // that device.
  EXPECT_TRUE(host->stream_on("out.speakers", true)->started);

  stop_audio_capture(*capture);
  EXPECT_TRUE(all_streams_released());
  stop_audio_capture(*capture);  // a second stop finds nothing to do
}

TEST_F(CaptureEngine, WhichStudentSourcesFollowTheDefault) {
  struct Case {
    const char* source;
    bool follows;
  };
  // Only the exact strings system and empty follow the default output, so the match is
  // case-sensitive. Every pinned source refuses to re-attach.
  for (auto [source, follows] : {Case{"system", true}, Case{"", true}, Case{"System", false},
                                 Case{"input:USB Mic", false}, Case{"HDMI Output", false}, Case{"off", false}}) {
    auto capture = start("default", source);
    ASSERT_TRUE(capture);
    EXPECT_EQ(capture->student_follows_default(), follows) << source;
    if (!follows) {
      EXPECT_EQ(reattach_student_loopback(*capture).error(), "Student source is pinned to a device") << source;
    }
  }
}

TEST_F(CaptureEngine, StudentOff) {
  auto capture = start("default", "off");
  ASSERT_TRUE(capture);
  EXPECT_EQ(capture->route().back(), "student: OFF");
  EXPECT_FALSE(capture->student_engine());
  EXPECT_FALSE(host->stream_on("out.speakers"));
}

TEST_F(CaptureEngine, BluetoothOnlyMicrophoneStaysClosed) {
  host->inputs = {fake_input("bt", "AirPods Pro")};
  host->default_input_id = "bt";
  // The only input is left unopened. The route gets an explanatory line before the tutor OFF line,
  // four entries in all, and the warning text follows the requested UI language.
  auto capture = start("default", "system", UiLanguage::Ru);
  ASSERT_TRUE(capture);
  EXPECT_EQ(capture->warnings(),
            std::vector<std::string>{bluetooth_mic_warning_text(mic_warning::BluetoothOnly{"AirPods Pro"}, UiLanguage::Ru)});
  const auto& route = capture->route();
  ASSERT_EQ(route.size(), 4u);
  EXPECT_EQ(route[1], "tutor: OFF (bluetooth-only input left untouched)");
  EXPECT_EQ(route[2], "tutor: OFF");
  EXPECT_FALSE(capture->tutor_label());
  EXPECT_FALSE(host->stream_on("bt"));
}

TEST_F(CaptureEngine, BluetoothDefaultMicrophoneIsReplaced) {
  auto bt = fake_input("bt", "Headset");
  bt.device.bluetooth_bus = true;
  // A default input on the Bluetooth bus is skipped in favour of the next input, and the warning
  // names both devices.
  host->inputs.insert(host->inputs.begin(), bt);
  host->default_input_id = "bt";
  auto capture = start("default", "off", UiLanguage::Es);
  ASSERT_TRUE(capture);
  EXPECT_EQ(capture->warnings(), std::vector<std::string>{bluetooth_mic_warning_text(
                                     mic_warning::DefaultBluetoothReplaced{"Headset", "Built-in Mic"}, UiLanguage::Es)});
  EXPECT_TRUE(host->stream_on("mic.builtin"));
  EXPECT_FALSE(host->stream_on("bt"));
}

TEST_F(CaptureEngine, NoDefaultOutput) {
  host->default_output_id.reset();
  host->default_input_id.reset();
  auto capture = start("default", "system");
  ASSERT_TRUE(capture);
  // Without a default output no output line is written, so the route begins with the tutor line.
  // The warnings come in tutor-then-student order.
  EXPECT_EQ(capture->route().front(), "tutor: OFF");
  EXPECT_FALSE(capture->output_is_bluetooth());
  EXPECT_EQ(capture->warnings(), (std::vector<std::string>{"Microphone input device not found",
                                                           "Default output device not found for system audio loopback"}));
  EXPECT_EQ(capture->route().back(), "student: OFF");
  EXPECT_FALSE(capture->student_follows_default());
}

TEST_F(CaptureEngine, BluetoothOutputIsReported) {
  host->outputs[0].device.bluetooth_bus = true;
  auto capture = start("default", "off");
  ASSERT_TRUE(capture);
  EXPECT_TRUE(capture->output_is_bluetooth());
  EXPECT_EQ(capture->route().front(), "output: Speakers [bluetooth, 0 Hz, in 0 ch / out 2 ch, uid=Speakers]");
}

TEST_F(CaptureEngine, FailuresToOpenOrStartBecomeWarnings) {
  // A mic that fails to start and an output whose config query fails both end up as warnings
  // rather than as an error from start. The mic stream that was opened is released.
  host->inputs[0].start_error = "Device busy";
  host->outputs[0].configs = {std::unexpected(std::string("gone"))};
  auto capture = start("default", "system");
  ASSERT_TRUE(capture);
  EXPECT_EQ(capture->warnings(), (std::vector<std::string>{"Microphone playback start failed: Device busy",
                                                           "System loopback config error: gone"}));
  EXPECT_FALSE(capture->tutor_label());
  EXPECT_FALSE(capture->student_engine());
  EXPECT_TRUE(host->stream_on("mic.builtin")->released);
}

TEST_F(CaptureEngine, AnExplicitNameNeedsNoDefaultAndNoInputsMeansNoTutor) {
  host->default_input_id.reset();
  auto capture = start("USB Mic", "off");
  ASSERT_TRUE(capture);
  EXPECT_EQ(capture->tutor_label(), "USB Mic [unknown, 0 Hz, in 1 ch / out 0 ch, uid=USB Mic] → capture 48000 Hz, 1 ch");
  host->inputs.clear();
  // With no inputs at all, start still succeeds and only warns.
  capture = start("Whatever", "off");
  EXPECT_EQ(capture->warnings(), std::vector<std::string>{"Microphone input device not found"});
}

TEST_F(CaptureEngine, ReattachFollowsTheDefaultOutput) {
  auto capture = start("default", "system");
  ASSERT_TRUE(capture);
  // Re-attaching while the default is unchanged is refused. Once the default moves to HDMI, the
  // old streams are released and the new ones started.
  EXPECT_EQ(reattach_student_loopback(*capture).error(), "Default output is still “Speakers”");
  host->default_output_id = "out.hdmi";
  auto moved = reattach_student_loopback(*capture);
  ASSERT_TRUE(moved) << moved.error();
  EXPECT_EQ(moved->second, "PulseAudio Loopback (HDMI Output)");
  EXPECT_EQ(capture->student_engine(), "PulseAudio Loopback (HDMI Output)");
  EXPECT_TRUE(host->stream_on("out.speakers")->released);
  EXPECT_TRUE(host->stream_on("out.hdmi")->started);

  stop_audio_capture(*capture);
  EXPECT_EQ(reattach_student_loopback(*capture).error(), "Audio capture already stopped");
}

TEST_F(CaptureEngine, SlotReattach) {
  AudioSlot slot;
  // An empty slot reads as stopped, and a poisoned slot lock is reported instead of re-attaching.
  EXPECT_EQ(reattach_student_blocking(slot).error(), "Audio capture already stopped");
  auto capture = start("default", "system");
  ASSERT_TRUE(capture);
  slot.lock()->emplace(std::move(*capture));
  host->default_output_id = "out.hdmi";
  EXPECT_TRUE(reattach_student_blocking(slot));
  slot.lock().poison();
  EXPECT_EQ(reattach_student_blocking(slot).error(), "Audio lock poisoned");
}

TEST_F(CaptureEngine, ReleaseStopsAndWipesTheBuffers) {
  std::shared_ptr<CaptureBuffer> tutor;
  {
    auto capture = start("default", "system");
    ASSERT_TRUE(capture);
    tutor = capture->tutor_buffer();
    auto stream = host->stream_on("mic.builtin");
    // 480 mono F32 frames at the mic's 48000 Hz become 160 samples at 16000 Hz.
    std::vector<float> block(480, 0.5F);
    stream->on_input(platform::SampleBlock{SampleFormat::F32, block.data(), block.size()});
    EXPECT_EQ(buffered_samples(*tutor), 160u);
    EXPECT_GT(tutor->level.load(), 0.0F);
    // A moved-from handle releases nothing.
    AudioCapture moved = std::move(*capture);
    EXPECT_EQ(buffered_samples(*tutor), 160u);
  }
  // Leaving the scope destroys the moved-to handle, which stops the streams and wipes the shared
  // buffer. Even the outside reference then sees zero samples and a zero level.
  EXPECT_EQ(buffered_samples(*tutor), 0u);
  EXPECT_EQ(tutor->level.load(), 0.0F);
  EXPECT_TRUE(all_streams_released());
}

TEST_F(CaptureEngine, InitTimeoutLeavesAThreadThatEndsByItself) {
  auto gate = std::make_shared<Gate>();
  // The hook holds the init thread in the default input config query until the gate opens. The
  // gate is shared so the detached thread can still use it after the test moves on.
  host->before_call = [gate](std::string_view call) {
    if (call == "default_input_config") gate->wait();
  };
  // Both timeouts are 200 ms: the first bounds device initialisation and the second bounds
  // re-attach.
  auto capture = start("default", "system", UiLanguage::En, CaptureTimeouts{std::chrono::milliseconds(200), std::chrono::milliseconds(200)});
  EXPECT_EQ(capture.error(), "Timed out initializing audio devices");
  gate->open();
  // The detached thread finishes opening, finds nobody waiting and closes what it opened.
  test::wait_until([&] { return host->stream_on("out.speakers") && all_streams_released(); },
                   test::kHangLimit, std::chrono::milliseconds(10));
  EXPECT_TRUE(host->stream_on("out.speakers"));
  EXPECT_TRUE(all_streams_released());
}

TEST_F(CaptureEngine, ReattachTimeout) {
  // Initialisation gets 8 s so that only the re-attach can time out.
  auto capture = start("default", "system", UiLanguage::En, CaptureTimeouts{std::chrono::seconds(8), std::chrono::milliseconds(200)});
  ASSERT_TRUE(capture);
  auto gate = std::make_shared<Gate>();
  host->before_call = [gate](std::string_view call) {
    if (call == "default_output_device") gate->wait();
  };
  host->default_output_id = "out.hdmi";
  EXPECT_EQ(reattach_student_loopback(*capture).error(), "Timed out re-attaching system audio");
  // A timed-out re-attach leaves the student on the old output.
  EXPECT_EQ(capture->student_engine(), "PulseAudio Loopback (Speakers)");
  // The gate is opened before stopping, so the held-up re-attach call is not left waiting and
  // every stream ends released.
  gate->open();
  stop_audio_capture(*capture);
  EXPECT_TRUE(all_streams_released());
}

}  // namespace
}  // namespace kavro::audio
