// The level meter (its formula, the decay, the task's first and last payloads) and the lesson
// extension against the stand-in server.
#include <cmath>
#include <thread>

#include <gtest/gtest.h>

#include "loops/loop_rig.h"
#include "session/lesson_extension.h"
#include "session/level_meter.h"
#include "support/shared_client.h"
#include "support/socket_helpers.h"

namespace kavro::loops_testing {
namespace {

using session::AudioLevels;
using session::MeterReading;

// ---- level meter ----

TEST(LevelMeter, ReadingTable) {
  struct Case {
    float level;
    float shown;
    bool speaking;
    float stored;
  };
  const Case cases[] = {
      {0.0F, 0.0F, false, 0.0F},
      {4.9F, 0.0F, false, 0.0F},
      {5.0F, 0.0F, false, 4.0F},
      {25.0F, 0.0F, false, 20.0F},
      {100.0F, std::sqrt(75.0F / 5500.0F), false, 80.0F},
      {219.9F, std::sqrt((219.9F - 25.0F) / 5500.0F), false, 219.9F * 0.8F},
      {220.0F, std::sqrt(195.0F / 5500.0F), true, 176.0F},
      {5525.0F, 1.0F, true, 4420.0F},
      {1.0e6F, 1.0F, true, 8.0e5F},
  };
  for (const auto& c : cases) {
    const MeterReading r = session::meter_reading(c.level);
    EXPECT_FLOAT_EQ(r.shown, c.shown) << c.level;
    EXPECT_EQ(r.speaking, c.speaking) << c.level;
    EXPECT_FLOAT_EQ(r.stored, c.stored) << c.level;
  }
  EXPECT_NEAR(session::meter_reading(100.0F).shown, 0.117, 0.001);
}

TEST(LevelMeter, ReadingDecaysBothBuffers) {
  audio::CaptureBuffer tutor;
  audio::CaptureBuffer student;
  tutor.level.store(100.0F);
  student.level.store(4.9F);
  const AudioLevels levels = session::take_audio_levels(tutor, student);
  EXPECT_FLOAT_EQ(levels.tutor_level, std::sqrt(75.0F / 5500.0F));
  EXPECT_EQ(levels.student_level, 0.0F);
  EXPECT_FALSE(levels.tutor_speaking);
  EXPECT_FALSE(levels.student_speaking);
  EXPECT_FLOAT_EQ(tutor.level.load(), 80.0F);
  EXPECT_EQ(student.level.load(), 0.0F);
}

TEST(LevelMeter, PayloadKeepsItsFieldOrder) {
  const auto text = session::audio_levels_json(AudioLevels{0.5F, 0.25F, true, false}).dump();
  EXPECT_EQ(text, R"({"tutorLevel":0.5,"studentLevel":0.25,"tutorSpeaking":true,"studentSpeaking":false})");
}

// What the page paints for a payload, rounded as the page rounds the number it reads: a level
// that differs only past the percent paints the same, and so is not sent again.
TEST(LevelMeter, PaintedLevelsRoundAsThePageDoes) {
  struct Case {
    float tutor;
    float student;
    int tutor_percent;
    int student_percent;
  };
  const Case cases[] = {
      {0.0F, 1.0F, 0, 100},       {1.4F, -0.2F, 100, 0},        {0.125F, 0.135F, 13, 14},
      {0.145F, 0.155F, 14, 16},   {0.4561F, 0.4549F, 46, 45},   {0.117F, 0.1174F, 12, 12},
  };
  for (const auto& c : cases) {
    const auto painted = session::painted_levels(AudioLevels{c.tutor, c.student, true, false});
    EXPECT_EQ(painted.tutor_percent, c.tutor_percent) << c.tutor;
    EXPECT_EQ(painted.student_percent, c.student_percent) << c.student;
    EXPECT_TRUE(painted.tutor_speaking);
    EXPECT_FALSE(painted.student_speaking);
  }
  EXPECT_EQ(session::painted_levels(AudioLevels{0.117F, 0.5F, false, false}),
            session::painted_levels(AudioLevels{0.1174F, 0.504F, false, false}));
  EXPECT_NE(session::painted_levels(AudioLevels{0.117F, 0.5F, false, false}),
            session::painted_levels(AudioLevels{0.117F, 0.5F, false, true}));
}

// The first payload goes out as soon as the meter starts; the stop (a new value or a dropped
// sender) ends the task with one all-zero payload.
TEST(LevelMeter, TaskStartsAtOnceAndEndsWithOneZeroPayload) {
  for (const bool drop_sender : {false, true}) {
    session::testing::RecordingSink sink;
    auto tutor = std::make_shared<audio::CaptureBuffer>();
    auto student = std::make_shared<audio::CaptureBuffer>();
    tutor->level.store(5525.0F);
    student->level.store(100.0F);
    auto stop = make_watch<session::LessonPhase>(session::LessonPhase::Running);
    std::optional<WatchSender<session::LessonPhase>> stop_tx(std::move(stop.first));
    Runtime rt;
    auto task = rt.spawn("audio-levels", session::levels_task(sink, tutor, student, std::move(stop.second)));
    ASSERT_TRUE(wait_until([&] { return !sink.named(session::kAudioLevelsEvent).empty(); }));
    const auto first = sink.named(session::kAudioLevelsEvent).front().payload;
    EXPECT_FLOAT_EQ(first.at("tutorLevel").get<float>(), 1.0F);
    EXPECT_NEAR(first.at("studentLevel").get<float>(), std::sqrt(75.0F / 5500.0F), 1e-6);
    EXPECT_EQ(first.at("tutorSpeaking"), true);
    EXPECT_EQ(first.at("studentSpeaking"), false);

    if (drop_sender) {
      stop_tx.reset();
    } else {
      stop_tx->send(session::LessonPhase::Stopped);
    }
    auto ended = task.wait_for(test::hang_limit());
    ASSERT_TRUE(ended);
    EXPECT_TRUE(*ended);
    const auto events = sink.named(session::kAudioLevelsEvent);
    ASSERT_GE(events.size(), 2U);
    EXPECT_EQ(events.back().text,
              R"({"tutorLevel":0,"studentLevel":0,"tutorSpeaking":false,"studentSpeaking":false})");
  }
}

// Silence gives the same zeros tick after tick: the page hears them once, then again only when a
// level moves (or after the ~2 s refresh).
TEST(LevelMeter, RepeatedReadingsAreSentOnce) {
  session::testing::RecordingSink sink;
  auto tutor = std::make_shared<audio::CaptureBuffer>();
  auto student = std::make_shared<audio::CaptureBuffer>();
  auto stop = make_watch<session::LessonPhase>(session::LessonPhase::Running);
  Runtime rt;
  const auto spawned = std::chrono::steady_clock::now();
  auto task = rt.spawn("audio-levels", session::levels_task(sink, tutor, student, std::move(stop.second)));
  ASSERT_TRUE(wait_until([&] { return !sink.named(session::kAudioLevelsEvent).empty(); }));
  std::this_thread::sleep_for(1s);  // about six more ticks, all silent
  // A refresh repeats the zeros no sooner than 13 ticks after the last payload; on a quick machine
  // this second holds no refresh at all.
  const auto quiet = std::chrono::steady_clock::now() - spawned;
  const auto refreshes_possible =
      static_cast<std::size_t>(quiet / (session::kLevelRefreshTicks * std::chrono::milliseconds(session::kLevelPeriodMs)));
  const auto silent = sink.named(session::kAudioLevelsEvent);
  EXPECT_LE(silent.size(), 1U + refreshes_possible);
  for (const auto& e : silent) EXPECT_EQ(e.payload.at("studentSpeaking"), false);

  student->level.store(3000.0F);
  auto speaking = [&] {
    for (const auto& e : sink.named(session::kAudioLevelsEvent)) {
      if (e.payload.at("studentSpeaking") == true) return true;
    }
    return false;
  };
  ASSERT_TRUE(wait_until(speaking));
  stop.first.send(session::LessonPhase::Stopped);
  ASSERT_TRUE(task.wait_for(test::hang_limit()));
}

// ---- lesson extension ----

class Extension : public ::testing::Test {
 protected:
  void SetUp() override {
    controller = session::session_init(test::make_shared_client(), refused_text);
    *controller->status->lock() = active_status();
    settings = settings_store(dir.path(), server.url());
  }
  std::expected<Json, std::string> extend() {
    auto result = rt.spawn("extend", session::session_extend(controller, settings)).wait();
    if (!result) return std::unexpected("task failed: " + result.error().message);
    return *result;
  }

  // First, so that it goes last: the HTTP client's thread may still be letting go of a task's
  // executor after the task ended, and that executor must not outlive the runtime under it.
  Runtime rt;
  TempDir dir;
  test::TestServer server;
  std::shared_ptr<session::SessionController> controller;
  std::shared_ptr<core::ConfigStore> settings;
};

constexpr std::string_view kExtendPath = "/api/v1/sessions/sess-1/extend";

TEST_F(Extension, ServerCapBecomesTheLessonsCap) {
  server.route("POST", std::string(kExtendPath), test::TestResponse::json(200, R"({"capMinutes":75})"));
  EXPECT_EQ(extend(), Json(75));
  EXPECT_EQ(controller->status->lock()->cap_minutes, 75U);
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1U);
  EXPECT_EQ(requests[0].header("Authorization"), "Bearer tok-1");
  EXPECT_EQ(requests[0].body, "");
}

TEST_F(Extension, ReplyWithoutAUsableCapAnswersZeroAndChangesNothing) {
  controller->status->lock()->cap_minutes = 60;
  for (const char* body : {"", "{}", R"({"capMinutes":-5})", R"({"capMinutes":7.5})", R"({"capMinutes":"90"})",
                           R"({"capMinutes":4294967296})", R"([75])", "not json"}) {
    server.route("POST", std::string(kExtendPath), test::TestResponse::json(200, body));
    EXPECT_EQ(extend(), Json(0)) << body;
    EXPECT_EQ(controller->status->lock()->cap_minutes, 60U) << body;
  }
  EXPECT_EQ(session::extension_cap_minutes(R"({"capMinutes":4294967295})"), 4294967295U);
  EXPECT_EQ(session::extension_cap_minutes(R"({"capMinutes":0})"), 0U);
}

TEST_F(Extension, FailureTexts) {
  server.route("POST", std::string(kExtendPath), test::TestResponse::json(500, R"({"capMinutes":75})"));
  EXPECT_EQ(extend(), std::unexpected(std::string("http_500")));
  server.route("POST", std::string(kExtendPath), test::TestResponse::json(401, "{}"));
  EXPECT_EQ(extend(), std::unexpected(std::string("http_401")));
  EXPECT_EQ(controller->status->lock()->cap_minutes, std::nullopt);

  const std::size_t before = server.request_count();
  *controller->status->lock() = session::idle_status();
  EXPECT_EQ(extend(), std::unexpected(std::string("no_session")));
  EXPECT_EQ(server.request_count(), before);

  *controller->status->lock() = active_status();
  settings = settings_store(dir.path(), "");
  EXPECT_EQ(extend(), std::unexpected(std::string("no_server")));
  settings = settings_store(dir.path(), fmt::format("http://127.0.0.1:{}", test::closed_port()));
  EXPECT_EQ(extend(), std::unexpected(std::string("offline")));
  EXPECT_EQ(server.request_count(), before);
}

// A server that does not answer within 6 s counts as offline.
TEST_F(Extension, SilentServerIsOfflineAfterSixSeconds) {
  test::TestResponse slow = test::TestResponse::json(200, R"({"capMinutes":75})");
  slow.delay = 8s;
  server.route("POST", std::string(kExtendPath), slow);
  EXPECT_EQ(extend(), std::unexpected(std::string("offline")));
  EXPECT_EQ(controller->status->lock()->cap_minutes, std::nullopt);
}

// The session id stays one path segment, and no token means no Authorization header.
TEST_F(Extension, SessionIdIsOnePathSegment) {
  controller->status->lock()->session_id = "a/../b?c";
  core::AppConfigPatch patch;
  patch.auth_token = "";
  ASSERT_TRUE(settings->apply_config_patch(patch));
  EXPECT_EQ(extend(), std::unexpected(std::string("http_404")));
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1U);
  EXPECT_EQ(requests[0].target, "/api/v1/sessions/a%2F..%2Fb%3Fc/extend");
  EXPECT_EQ(requests[0].header("Authorization"), std::nullopt);
}

}  // namespace
}  // namespace kavro::loops_testing
