// The lesson loops against real services: the recording loop's student watch with a private sound
// server whose default output the test switches (the shared daemon of the test services is never
// reconfigured), and the screenshot loop on a private Xvfb with the X11 screen source and the
// OpenCV face detector.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "audio/audio_warnings.h"
#include "audio/capture_engine.h"
#include "audio/pulse_daemon.h"
#include "loops/screen_rig.h"
#include "platform/screen_source_x11.h"
#include "screen/x_test_display.h"

namespace kavro::loops_testing {
namespace {

using ::testing::ElementsAre;

void feed_tutor(LoopRig& rig, std::int16_t value, std::size_t samples) {
  std::vector<std::int16_t> block(1600, value);
  for (std::size_t at = 0; at < samples; at += 1600) audio::push_captured_samples(*rig.tutor, block);
}

std::string chunk_line(std::uint64_t n) {
  return fmt::format("#{} (10s \u00b7 tutor + student) \u2192 verified & erased", n);
}

// The feed of a lesson stopped on a real sound server: `expected` in this order, then only what the
// stop adds. The real loopback keeps delivering while the test works, so the stop cuts as many final
// chunks as the machine's speed left audio buffered (none on a quick machine), numbered on from
// `next_chunk`, each sixth chunk followed by its level summary.
void expect_feed_then_final_chunks(const std::vector<std::string>& feed, const std::vector<std::string>& expected,
                                   std::uint64_t next_chunk) {
  ASSERT_GE(feed.size(), expected.size()) << ::testing::PrintToString(feed);
  EXPECT_EQ(std::vector<std::string>(feed.begin(), feed.begin() + static_cast<std::ptrdiff_t>(expected.size())),
            expected);
  for (std::size_t at = expected.size(); at < feed.size(); ++at, ++next_chunk) {
    EXPECT_EQ(feed[at], chunk_line(next_chunk)) << "line " << at << " of " << ::testing::PrintToString(feed);
    if (next_chunk % session::kLevelSummaryChunks != 0) continue;
    ++at;
    ASSERT_LT(at, feed.size()) << "no level summary after chunk " << next_chunk;
    EXPECT_TRUE(feed[at].starts_with("[audio] tutor/student ")) << "line " << at << ": " << feed[at];
  }
}

// One round with the tutor speaking; the student channel is whatever the real capture delivers.
bool speaking_round(LoopRig& rig, std::uint64_t k) {
  for (int s = 0; s < 10; ++s) {
    feed_tutor(rig, 300, 16000);
    if (!rig.clock.advance_and_settle(1s)) return false;
  }
  return rig.lesson->chunks.load() >= k;
}

// The student loopback hears nothing while the tutor speaks: after two chunks the loop re-attaches
// the loopback to the output that is now the default, tells the tutor, and the first chunk that
// carries the student's voice (a tone on the new output) is announced.
TEST(RecordingLoopOnASoundServer, EngineSwitchFollowsTheDefaultOutputThenTheSignalArrives) {
  audio::testing::PrivatePulse server(
      {"module-null-sink sink_name=a rate=48000 sink_properties=device.description=FirstOut",
       "module-null-sink sink_name=b rate=44100 sink_properties=device.description=SecondOut",
       "module-null-source source_name=mic"});
  ASSERT_TRUE(server.ready()) << server.log();
  ASSERT_EQ(server.pactl({"set-default-sink", "a"}).exit_code, 0);
  auto host = server.host();
  auto capture = audio::start_audio_capture(host, audio::CaptureRequest{"default", "system", UiLanguage::En});
  ASSERT_TRUE(capture) << capture.error();
  ASSERT_EQ(capture->student_engine(), "PulseAudio Loopback (FirstOut)");
  ASSERT_TRUE(capture->student_follows_default());
  auto student = capture->student_buffer();
  auto slot = std::make_shared<audio::AudioSlot>();
  slot->lock()->emplace(std::move(*capture));

  LoopRig rig;
  rig.use_settings("");
  rig.student = student;  // the real loopback; the tutor's voice is fed by the test
  rig.status->lock()->student_engine = "PulseAudio Loopback (FirstOut)";
  rig.start(audio::initial_student_watch(true, true), slot);

  ASSERT_TRUE(speaking_round(rig, 1));
  ASSERT_EQ(server.pactl({"set-default-sink", "b"}).exit_code, 0);
  ASSERT_TRUE(speaking_round(rig, 2));
  const std::string switched =
      audio::engine_switch_text(20, "PulseAudio Loopback (FirstOut)", "PulseAudio Loopback (SecondOut)", UiLanguage::En);
  ASSERT_TRUE(wait_until([&] { return rig.feed_has(switched); })) << ::testing::PrintToString(rig.sink.feed_texts());
  EXPECT_EQ(rig.status_copy().student_engine, "PulseAudio Loopback (SecondOut)");
  EXPECT_EQ(rig.status_copy().student_health, "pending");

  std::optional<audio::testing::TonePlayer> tone;
  tone.emplace(*host, *audio::testing::output_named(*host, "SecondOut"), 440.0, 0.5F);
  ASSERT_EQ(tone->error(), "");
  ASSERT_TRUE(wait_until([&] { return student->level.load() > 1000.0F && audio::buffered_samples(*student) > 8000; }));
  ASSERT_TRUE(speaking_round(rig, 3));
  const std::string signal = "Student channel: signal received (PulseAudio Loopback (SecondOut))";
  ASSERT_TRUE(wait_until([&] { return rig.feed_has(signal); })) << ::testing::PrintToString(rig.sink.feed_texts());
  auto result = rig.stop_and_wait();
  ASSERT_TRUE(result);
  tone.reset();

  expect_feed_then_final_chunks(rig.sink.feed_texts(), {chunk_line(1), chunk_line(2), switched, chunk_line(3), signal},
                                4);
  EXPECT_EQ(rig.status_copy().student_health, "ok");
  EXPECT_THAT(rig.status_copy().audio_warnings, ElementsAre(switched));
}

// The re-attach does not bring the student back: two chunks later the silent student is reported
// (once); a tone on the output then brings the "receiving again" line.
TEST(RecordingLoopOnASoundServer, SilenceAfterTheSwitchIsReportedThenRecovers) {
  audio::testing::PrivatePulse server(
      {"module-null-sink sink_name=a rate=48000 sink_properties=device.description=FirstOut",
       "module-null-sink sink_name=b rate=48000 sink_properties=device.description=SecondOut",
       "module-null-source source_name=mic"});
  ASSERT_TRUE(server.ready()) << server.log();
  ASSERT_EQ(server.pactl({"set-default-sink", "a"}).exit_code, 0);
  auto host = server.host();
  auto capture = audio::start_audio_capture(host, audio::CaptureRequest{"default", "system", UiLanguage::En});
  ASSERT_TRUE(capture) << capture.error();
  auto student = capture->student_buffer();
  auto slot = std::make_shared<audio::AudioSlot>();
  slot->lock()->emplace(std::move(*capture));

  LoopRig rig;
  rig.use_settings("");
  rig.student = student;
  rig.status->lock()->student_engine = "PulseAudio Loopback (FirstOut)";
  rig.start(audio::initial_student_watch(true, true), slot);
  ASSERT_EQ(server.pactl({"set-default-sink", "b"}).exit_code, 0);
  for (std::uint64_t k = 1; k <= 4; ++k) {
    ASSERT_TRUE(speaking_round(rig, k));
    ASSERT_TRUE(wait_until([&] { return rig.sink.feed_texts().size() >= k + (k >= 2 ? 1 : 0); }));
  }
  ASSERT_TRUE(wait_until([&] { return rig.status_copy().student_health == "silent"; }))
      << ::testing::PrintToString(rig.sink.feed_texts());

  std::optional<audio::testing::TonePlayer> tone;
  tone.emplace(*host, *audio::testing::output_named(*host, "SecondOut"), 300.0, 0.5F);
  ASSERT_EQ(tone->error(), "");
  ASSERT_TRUE(wait_until([&] { return student->level.load() > 1000.0F && audio::buffered_samples(*student) > 8000; }));
  ASSERT_TRUE(speaking_round(rig, 5));
  const std::string again = "Student channel is receiving audio again (PulseAudio Loopback (SecondOut))";
  ASSERT_TRUE(wait_until([&] { return rig.feed_has(again); })) << ::testing::PrintToString(rig.sink.feed_texts());
  ASSERT_TRUE(rig.stop_and_wait());
  tone.reset();

  const std::string switched =
      audio::engine_switch_text(20, "PulseAudio Loopback (FirstOut)", "PulseAudio Loopback (SecondOut)", UiLanguage::En);
  const std::string silent = audio::student_silent_warning_text(20, "PulseAudio Loopback (SecondOut)", false, UiLanguage::En);
  expect_feed_then_final_chunks(
      rig.sink.feed_texts(),
      {chunk_line(1), chunk_line(2), switched, chunk_line(3), chunk_line(4), silent, chunk_line(5), again}, 6);
  EXPECT_EQ(rig.status_copy().student_health, "ok");
  EXPECT_THAT(rig.status_copy().audio_warnings, ElementsAre(switched, silent));
}

// A lesson's screenshots on a real X server: the first capture is kept and uploaded, an unchanged
// screen is skipped, a repainted one is kept again.
TEST(ScreenshotLoopOnXvfb, KeepsChangedScreensOnly) {
  test::PrivateXvfb xvfb("320x240x24");
  ASSERT_FALSE(xvfb.display().empty());
  test::ScreenPainter painter(xvfb.display());
  ASSERT_TRUE(painter.ok());
  painter.fill(0, 0, 320, 240, 200, 30, 30);
  std::shared_ptr<platform::FaceDetector> faces = platform::make_opencv_face_detector();
  ASSERT_TRUE(faces->supported()) << "no frontal-face cascade installed (opencv-data)";

  ScreenRig rig;
  rig.use_settings(rig.server.url());
  rig.server.route("POST", std::string(kScreensPath), test::TestResponse::json(201, "{}"));
  rig.start(platform::make_x11_screen_source(xvfb.display()), faces, rig.manual.loop_clock());
  ASSERT_TRUE(wait_until([&] { return rig.manual.settled(); }));

  ASSERT_TRUE(rig.manual.advance_and_settle(5s));
  ASSERT_EQ(rig.server.request_count(), 1U) << ::testing::PrintToString(rig.sink.feed_texts());
  ASSERT_TRUE(rig.manual.advance_and_settle(5s));
  painter.fill(0, 0, 160, 240, 20, 20, 220);
  ASSERT_TRUE(rig.manual.advance_and_settle(5s));
  ASSERT_EQ(rig.server.request_count(), 2U) << ::testing::PrintToString(rig.sink.feed_texts());
  rig.stop();
  ASSERT_TRUE(rig.finished());

  const auto feed = rig.sink.feed_texts();
  ASSERT_EQ(feed.size(), 3U);
  EXPECT_EQ(feed[0], "Screen #1 (\u0394 100.0%, 320\u00d7240) \u2192 sent & erased from RAM");
  EXPECT_EQ(feed[1], "\u0394 0.0% < 10.0% \u2192 unchanged, skipped & erased");
  EXPECT_TRUE(feed[2].starts_with("Screen #2 (\u0394 ")) << feed[2];
  EXPECT_TRUE(feed[2].ends_with("%, 320\u00d7240) \u2192 sent & erased from RAM")) << feed[2];
  for (const auto& r : rig.server.requests()) {
    EXPECT_EQ(r.part("width")->content, "320");
    EXPECT_EQ(r.part("height")->content, "240");
    const std::string& jpeg = r.part("screenshot")->content;
    ASSERT_GE(jpeg.size(), 2U);
    EXPECT_EQ(static_cast<unsigned char>(jpeg[0]), 0xFF);
    EXPECT_EQ(static_cast<unsigned char>(jpeg[1]), 0xD8);
  }
  const auto status = rig.status_copy();
  EXPECT_EQ(status.screenshots_sent, 2U);
  EXPECT_EQ(status.screenshots_discarded, 1U);
  EXPECT_EQ(rig.lesson->screenshots.load(), 2U);
}

}  // namespace
}  // namespace kavro::loops_testing
