// The screenshot loop with a scripted screen source and face detector (behind the platform
// interfaces) and a clock that jumps to every deadline: back-off on capture errors, unchanged
// screens, the fail-closed face mask, and each routing outcome against the stand-in server.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "loops/screen_rig.h"
#include "outbox/enqueue.h"
#include "outbox/housekeeping.h"
#include "outbox/layout.h"

namespace kavro::loops_testing {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

const std::string kMaskWarning =
    "Face mask unavailable, screenshot skipped: FaceDetector is not supported on this device";

std::string kept_line(int n, const char* how) {
  return fmt::format("Screen #{} (\u0394 100.0%, 64\u00d748) \u2192 {}", n, how);
}
const std::string kUnchangedLine = "\u0394 0.0% < 10.0% \u2192 unchanged, skipped & erased";

// The hold's release and a frame written into the held folder exclude each other: a release that
// comes while the frame is being written waits for it and takes it along into the outbox, and a
// frame that comes after the release goes straight to the outbox. No frame stays behind.
TEST(HoldRelease, WaitsForAHeldWriteAndTakesItAlong) {
  TempDir dir;
  const auto held = held_dir(dir.path());
  const auto outbox = outbox_dir(dir.path());
  outbox::ItemSequence sequence;
  auto lesson = std::make_shared<session::Lesson>(std::string(kSession), true, Clock::now());
  auto write_frame = [&](std::uint64_t index) {
    return lesson->write_while_held([&](bool still_held) {
      outbox::ScreenshotUpload frame;
      frame.session_id = std::string(kSession);
      frame.screenshot_index = index;
      frame.jpeg = outbox::PayloadBuffer(std::vector<std::uint8_t>(100, 7));
      return outbox::enqueue_screenshot(sequence, still_held ? held : outbox, std::move(frame));
    });
  };

  std::atomic<bool> writing{false};
  std::thread writer([&] {
    (void)lesson->write_while_held([&](bool still_held) {
      writing = true;
      std::this_thread::sleep_for(300ms);  // the release is asked for meanwhile
      EXPECT_TRUE(still_held);
      outbox::ScreenshotUpload frame;
      frame.session_id = std::string(kSession);
      frame.jpeg = outbox::PayloadBuffer(std::vector<std::uint8_t>(100, 7));
      return outbox::enqueue_screenshot(sequence, held, std::move(frame));
    });
  });
  ASSERT_TRUE(wait_until([&] { return writing.load(); }));
  const bool released = lesson->release_hold([&] { (void)outbox::move_session_dir(held, outbox, kSession); });
  writer.join();
  EXPECT_TRUE(released);
  EXPECT_FALSE(lesson->held());
  EXPECT_EQ(manifests_under(outbox), 1U);
  EXPECT_EQ(manifests_under(held), 0U);
  EXPECT_FALSE(std::filesystem::exists(held / outbox::session_dir_name(kSession)));

  ASSERT_TRUE(write_frame(1).has_value());
  EXPECT_EQ(manifests_under(outbox), 2U);
  EXPECT_FALSE(std::filesystem::exists(held / outbox::session_dir_name(kSession)));
  EXPECT_FALSE(lesson->release_hold([] { ADD_FAILURE() << "released twice"; }));
}

TEST(ScreenshotBackoff, RoundsSkippedDoubleUpToSixtyFour) {
  const std::uint32_t expected[] = {0, 1, 2, 4, 8, 16, 32, 64, 64, 64};
  for (std::uint32_t n = 0; n < 10; ++n) EXPECT_EQ(session::screenshot_backoff_rounds(n), expected[n]) << n;
  EXPECT_EQ(session::screenshot_backoff_rounds(std::numeric_limits<std::uint32_t>::max()), 64U);
}

// Five capture errors in a row: one warning, then 1, 2, 4, 8 and 16 rounds skipped; the next
// capture works and ends the back-off (the one after it comes a round later).
TEST(ScreenshotLoop, CaptureErrorsBackOffAndOneWarningIsShown) {
  ScreenRig rig;
  std::vector<ScriptedScreen::Entry> script(5, std::unexpected(std::string("boom")));
  script.emplace_back(std::uint8_t{40});
  auto screen = std::make_shared<ScriptedScreen>(script);
  std::mutex times_mutex;  // guards times
  std::vector<std::int64_t> rounds;
  const auto start = rig.jumping.now();
  screen->on_capture = [&](std::size_t call) {
    {
      std::lock_guard lock(times_mutex);
      rounds.push_back(std::chrono::duration_cast<std::chrono::seconds>(rig.jumping.now() - start).count() / 5);
    }
    if (call == 6) rig.stop();
  };
  rig.start(screen, std::make_shared<ScriptedFaces>(), rig.jumping.loop_clock());
  ASSERT_TRUE(rig.finished());
  {
    std::lock_guard lock(times_mutex);
    EXPECT_THAT(rounds, ElementsAre(1, 3, 6, 11, 20, 37, 38));
  }
  EXPECT_THAT(rig.sink.feed_texts(),
              ElementsAre("Screen capture: boom", kept_line(1, "verified & erased"), kUnchangedLine));
  const auto status = rig.status_copy();
  EXPECT_EQ(status.screenshots_sent, 1U);
  EXPECT_EQ(status.screenshots_discarded, 1U);
  EXPECT_EQ(status.last_diff_pct, 0.0F);
  EXPECT_EQ(status.server_mode, "dry-run");
  EXPECT_EQ(status.elapsed_sec, 190U);
  EXPECT_THAT(status.audio_warnings, ElementsAre("Screen capture: boom"));
  EXPECT_EQ(rig.lesson->screenshots.load(), 1U);
}

// An unchanged screen is skipped every round and counted as discarded; nothing is sent.
TEST(ScreenshotLoop, UnchangedScreenIsSkippedEveryRound) {
  ScreenRig rig;
  rig.use_settings(rig.server.url());
  rig.server.route("POST", std::string(kScreensPath), test::TestResponse::json(201, "{}"));
  auto screen = std::make_shared<ScriptedScreen>(std::vector<ScriptedScreen::Entry>{std::uint8_t{90}});
  screen->on_capture = [&](std::size_t call) {
    if (call == 11) rig.stop();
  };
  rig.start(screen, std::make_shared<ScriptedFaces>(), rig.jumping.loop_clock());
  ASSERT_TRUE(rig.finished());
  std::vector<std::string> feed{kept_line(1, "sent & erased from RAM")};
  for (int i = 0; i < 11; ++i) feed.push_back(kUnchangedLine);
  EXPECT_THAT(rig.sink.feed_texts(), ElementsAreArray(feed));
  EXPECT_EQ(rig.status_copy().screenshots_discarded, 11U);
  EXPECT_EQ(rig.status_copy().screenshots_sent, 1U);
  EXPECT_EQ(rig.server.request_count(), 1U);
}

// Masking unavailable: the frame is never kept (fail closed), one warning per run of failures, no
// count moves; a masked frame in between is kept and re-arms the warning.
TEST(ScreenshotLoop, FramesThatCannotBeMaskedAreDropped) {
  ScreenRig rig;
  auto faces = std::make_shared<ScriptedFaces>();
  auto screen = std::make_shared<ScriptedScreen>(std::vector<ScriptedScreen::Entry>{
      std::uint8_t{10}, std::uint8_t{60}, std::uint8_t{110}, std::uint8_t{160}, std::uint8_t{210}, std::uint8_t{250}});
  screen->on_capture = [&](std::size_t call) {
    faces->working.store(call == 3);
    if (call == 5) rig.stop();
  };
  rig.start(screen, faces, rig.jumping.loop_clock());
  ASSERT_TRUE(rig.finished());
  EXPECT_THAT(rig.sink.feed_texts(), ElementsAre(kMaskWarning, kept_line(1, "verified & erased"), kMaskWarning));
  const auto status = rig.status_copy();
  EXPECT_EQ(status.screenshots_sent, 1U);
  EXPECT_EQ(status.screenshots_discarded, 0U);
  EXPECT_THAT(status.audio_warnings, ElementsAre(kMaskWarning, kMaskWarning));
  EXPECT_EQ(rig.lesson->screenshots.load(), 1U);
}

struct ScreenRouteCase {
  const char* name;
  bool server;
  bool hold;
  int status;
  std::vector<std::string> feed;
  std::string mode;
  std::optional<std::string> last_error;
  std::uint64_t sent;
  std::size_t outbox;
  std::size_t held;
  std::size_t requests;
};

class ScreenRouting : public ::testing::TestWithParam<ScreenRouteCase> {};

TEST_P(ScreenRouting, FollowsTheHoldAndTheServersAnswer) {
  const ScreenRouteCase& c = GetParam();
  ScreenRig rig;
  rig.use_settings(c.server ? rig.server.url() : "");
  rig.held_at_start = c.hold;
  rig.server.route("POST", std::string(kScreensPath), test::TestResponse::json(c.status, "{}"));
  auto screen = std::make_shared<ScriptedScreen>(std::vector<ScriptedScreen::Entry>{std::uint8_t{70}});
  screen->on_capture = [&](std::size_t) { rig.stop(); };
  rig.start(screen, std::make_shared<ScriptedFaces>(), rig.jumping.loop_clock());
  ASSERT_TRUE(rig.finished());

  EXPECT_THAT(rig.sink.feed_texts(), ElementsAreArray(c.feed));
  const auto status = rig.status_copy();
  EXPECT_EQ(status.server_mode, c.mode);
  EXPECT_EQ(status.last_error, c.last_error);
  EXPECT_EQ(status.screenshots_sent, c.sent);
  EXPECT_EQ(status.last_diff_pct, 100.0F);
  EXPECT_EQ(manifests_under(outbox_dir(rig.dir.path())), c.outbox);
  EXPECT_EQ(manifests_under(held_dir(rig.dir.path())), c.held);
  EXPECT_EQ(rig.lesson->screenshots.load(), 1U);
  const auto requests = rig.server.requests();
  ASSERT_EQ(requests.size(), c.requests);
  if (!requests.empty()) {
    const auto& r = requests.front();
    EXPECT_EQ(r.part("screenshotIndex")->content, "0");
    EXPECT_EQ(r.part("screenshotsCount")->content, "1");
    EXPECT_EQ(r.part("width")->content, "64");
    EXPECT_EQ(r.part("height")->content, "48");
    EXPECT_EQ(r.part("diffPct")->content, "100.00");
    const std::string& jpeg = r.part("screenshot")->content;
    ASSERT_GE(jpeg.size(), 4U);
    EXPECT_EQ(static_cast<unsigned char>(jpeg[0]), 0xFF);
    EXPECT_EQ(static_cast<unsigned char>(jpeg[1]), 0xD8);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Outcomes, ScreenRouting,
    ::testing::Values(
        ScreenRouteCase{"NoServer", false, false, 201, {kept_line(1, "verified & erased")}, "dry-run", std::nullopt,
                        1, 0, 0, 0},
        ScreenRouteCase{"HeldIsNotCountedYet", true, true, 201, {kept_line(1, "sent & erased from RAM")}, "connected",
                        std::nullopt, 0, 0, 1, 0},
        ScreenRouteCase{"Accepted", true, false, 201, {kept_line(1, "sent & erased from RAM")}, "connected",
                        std::nullopt, 1, 0, 0, 1},
        ScreenRouteCase{"UnauthorizedIsQueued",
                        true,
                        false,
                        401,
                        {"Screen #1 (\u0394 100.0%) \u2192 upload error (HTTP 401), queued for retry", "refused tok-1"},
                        "auth",
                        "refused tok-1",
                        0,
                        1,
                        0,
                        1},
        ScreenRouteCase{"ConflictIsDropped", true, false, 409,
                        {"Screen #1 (\u0394 100.0%) \u2192 error (HTTP 409), buffer erased"}, "error", "HTTP 409", 0, 0,
                        0, 1},
        ScreenRouteCase{"ServerErrorIsQueuedAfterRetries", true, false, 503,
                        {"Screen #1 (\u0394 100.0%) \u2192 upload error (HTTP 503), queued for retry"}, "degraded",
                        "HTTP 503", 0, 1, 0, 3}),
    [](const auto& info) { return std::string(info.param.name); });

// A capture still running when the lesson stops is finished and routed, without a status update
// once the status went idle.
TEST(ScreenshotLoop, FrameCapturedAcrossTheStopIsRoutedWithoutStatusChange) {
  ScreenRig rig;
  auto screen = std::make_shared<ScriptedScreen>(std::vector<ScriptedScreen::Entry>{std::uint8_t{33}});
  screen->on_capture = [&](std::size_t) {
    rig.status->lock()->active = false;
    rig.stop();
  };
  rig.start(screen, std::make_shared<ScriptedFaces>(), rig.jumping.loop_clock());
  ASSERT_TRUE(rig.finished());
  EXPECT_THAT(rig.sink.feed_texts(), ElementsAre(kept_line(1, "verified & erased")));
  EXPECT_EQ(rig.status_copy().screenshots_sent, 0U);
  EXPECT_TRUE(rig.sink.named(session::kTelemetryEvent).empty());
}

std::string quitting_line(int n) {
  return fmt::format("Screen #{} (\u0394 100.0%) \u2192 upload error ({}), queued for retry", n,
                     session::kQuittingError);
}

// A stop at quit while a frame's upload hangs on the server: the frame comes back at once and waits
// in the outbox, not counted as sent.
TEST(ScreenshotLoop, StopAtQuitTakesBackTheFrameWhoseUploadHangs) {
  ScreenRig rig;
  rig.use_settings(rig.server.url());
  test::TestResponse never = test::TestResponse::json(201, "{}");
  never.delay = std::chrono::hours(1);
  rig.server.route("POST", std::string(kScreensPath), never);
  auto screen = std::make_shared<ScriptedScreen>(std::vector<ScriptedScreen::Entry>{std::uint8_t{70}});
  rig.start(screen, std::make_shared<ScriptedFaces>(), rig.jumping.loop_clock());
  ASSERT_TRUE(rig.server.wait_for_requests(1));
  rig.stop_at_quit();
  ASSERT_TRUE(rig.finished());

  EXPECT_THAT(rig.sink.feed_texts(), ElementsAre(quitting_line(1)));
  EXPECT_EQ(manifests_under(outbox_dir(rig.dir.path())), 1U);
  EXPECT_EQ(rig.server.request_count(), 1U);
  const auto status = rig.status_copy();
  EXPECT_EQ(status.screenshots_sent, 0U);
  EXPECT_EQ(status.server_mode, "degraded");
  EXPECT_EQ(status.last_error, std::string(session::kQuittingError));
  rig.server.stop();
}

// A frame captured across a stop at quit is queued without an upload attempt.
TEST(ScreenshotLoop, FrameCapturedAcrossAStopAtQuitIsQueuedUnsent) {
  ScreenRig rig;
  rig.use_settings(rig.server.url());
  rig.server.route("POST", std::string(kScreensPath), test::TestResponse::json(201, "{}"));
  auto screen = std::make_shared<ScriptedScreen>(std::vector<ScriptedScreen::Entry>{std::uint8_t{70}});
  screen->on_capture = [&](std::size_t) { rig.stop_at_quit(); };
  rig.start(screen, std::make_shared<ScriptedFaces>(), rig.jumping.loop_clock());
  ASSERT_TRUE(rig.finished());
  EXPECT_THAT(rig.sink.feed_texts(), ElementsAre(quitting_line(1)));
  EXPECT_EQ(manifests_under(outbox_dir(rig.dir.path())), 1U);
  EXPECT_EQ(rig.server.request_count(), 0U);
  EXPECT_EQ(rig.status_copy().screenshots_sent, 0U);
}

}  // namespace
}  // namespace kavro::loops_testing
