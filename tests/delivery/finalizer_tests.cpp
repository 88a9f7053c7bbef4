// The finaliser of a lesson past its hold, run on its own against the stand-in server: what the
// tutor is told for each answer to the stop and each state of the queue at the delivery deadline,
// what happens to the stored stop, and the pace of a final delivery that makes no progress.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "delivery/delivery_support.h"
#include "outbox/enqueue.h"
#include "outbox/layout.h"
#include "outbox/markers.h"
#include "runtime/runtime.h"
#include "session/lesson.h"
#include "session/lesson_stop.h"
#include "session_core/session_test_support.h"
#include "support/file_access.h"
#include "support/test_server.h"

namespace kavro::session {
namespace {

namespace fs = std::filesystem;
using namespace delivery_testing;
using namespace std::chrono_literals;
using test::TestResponse;
using test::TestServer;
using testing::RecordingSink;

constexpr std::string_view kId = "fin-lesson";

std::string refused(std::string_view, std::string_view token) { return fmt::format("login refused ({})", token); }

// A back-off sleep that keeps each wait and really waits it, so that rounds keep their pace.
asio::awaitable<void> recorded_sleep(std::shared_ptr<RecordedWaits> waits, std::chrono::milliseconds delay) {
  {
    std::lock_guard lock(waits->mutex);
    waits->delays.push_back(static_cast<std::uint64_t>(delay.count()));
  }
  co_await sleep_for(delay);
}

class FinalizerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    settings = settings_for(server.url(), "tok-1", 0, 20);
    settings.local_captures_dir = (dir.path() / "captures").string();
    root = dir.path() / "captures" / "kavro-outbox";
    SessionStatus sealing = idle_status();
    sealing.server_mode = "sealing";
    *status->lock() = sealing;
  }

  void queue_chunks(std::uint64_t count, std::string_view session = kId) {
    for (std::uint64_t i = 0; i < count; ++i) {
      ASSERT_TRUE(outbox::enqueue_audio_chunk(*gate.sequence, root, make_chunk(std::string(session), i)).has_value());
    }
  }
  std::string path(std::string_view action) const { return fmt::format("/api/v1/sessions/{}/{}", kId, action); }

  // Runs the finaliser of a lesson past its hold (released; its screenshot loop already gone) to its
  // end. With `chunks_cut`, its recording loop ends with that many chunks; otherwise it has none.
  void finalize(std::optional<std::uint64_t> chunks_cut = std::nullopt) {
    auto lesson = std::make_shared<Lesson>(std::string(kId), true, loop_now(clock));
    (void)lesson->release_hold({});
    if (chunks_cut) {
      lesson->recording_task = rt.spawn("recording-loop", [](std::uint64_t cut) -> asio::awaitable<RecordingResult> {
        co_return RecordingResult{cut, {}};
      }(*chunks_cut));
    }
    FinalizerInputs in{
        .services = {.events = &sink,
                     .settings = nullptr,
                     .status = status,
                     .http = client,
                     .gate = gate,
                     .unauthorized_message = refused,
                     .tools = tools(),
                     .clock = clock},
        .settings = settings,
        .lesson = lesson,
        .stopped_capture = std::nullopt,
        .finishing = lessons.finishing_begins(),
        .timings = timings,
        .mode = StopMode::Normal,
    };
    auto done = rt.spawn("session-finalizer", session_finalizer(std::move(in))).wait_for(test::hang_limit());
    ASSERT_TRUE(done) << "the finaliser did not end";
    ASSERT_TRUE(*done);
    EXPECT_EQ(lessons.finishing(), 0U);
  }

  outbox::DeliveryTools tools() {
    outbox::DeliveryTools t = recording_tools(waits);
    t.sleep = [w = waits](std::chrono::milliseconds delay) { return recorded_sleep(w, delay); };
    return t;
  }

  bool marker_kept() {
    for (const auto& stop : outbox::list_pending_stops(root)) {
      if (stop.session_id == kId) return true;
    }
    return false;
  }

  Runtime rt;
  TempDir dir;
  fs::path root;
  TestServer server;
  net::HttpClient client = *net::HttpClient::create();
  outbox::UploadGate gate;
  core::AppConfig settings;
  LessonTimings timings{.final_delivery = 400ms, .final_delivery_pause = 50ms};
  LoopClock clock;  // the lesson services' clock; empty: the real one
  std::shared_ptr<StatusCell> status = std::make_shared<StatusCell>(idle_status());
  LessonRegistry lessons;  // counts the finaliser while it runs
  std::shared_ptr<RecordedWaits> waits = std::make_shared<RecordedWaits>();
  RecordingSink sink;
};

struct OutcomeCase {
  const char* name;
  int chunk_status;  // the answer to each of the two queued chunks
  int stop_status;
  enum class Told { Sealed, Gaps, NotTold, Login } told;
  std::string problem;  // Gaps: what the gaps text names
  bool marker_kept;
};

void PrintTo(const OutcomeCase& c, std::ostream* os) { *os << c.name; }

class FinalizerOutcome : public FinalizerTest, public ::testing::WithParamInterface<OutcomeCase> {};

// Every answer to the stop against a queue emptied in time or not by the deadline.
TEST_P(FinalizerOutcome, TellsTheTutorAndKeepsTheStoredStopOnlyWhenUnanswered) {
  using Told = OutcomeCase::Told;
  const OutcomeCase& c = GetParam();
  server.route("POST", path("audio-chunks"), TestResponse::json(c.chunk_status, "{}"));
  server.route("POST", path("stop"), TestResponse::json(c.stop_status, "{}"));
  queue_chunks(2);
  finalize();

  std::optional<std::string> warning;
  switch (c.told) {
    case Told::Sealed:
      break;
    case Told::Gaps:
      warning = gaps_text(c.problem, core::UiLanguage::En);
      break;
    case Told::NotTold:
      warning = std::string(stop_not_told_text(core::UiLanguage::En));
      break;
    case Told::Login:
      warning = "login refused (tok-1)";
      break;
  }
  const SessionStatus s = *status->lock();
  EXPECT_EQ(s.server_mode, warning ? "unsealed" : "idle");
  EXPECT_EQ(s.last_error, warning);
  ASSERT_FALSE(sink.feed_texts().empty());
  EXPECT_EQ(sink.feed_texts().back(), warning.value_or(std::string(sealed_text(core::UiLanguage::En))));
  const auto stopped = sink.named(kStoppedEvent);
  ASSERT_EQ(stopped.size(), 1U);
  EXPECT_EQ(stopped[0].payload.at("sealed"), !warning.has_value());
  EXPECT_EQ(marker_kept(), c.marker_kept);
  std::size_t stops = 0;
  for (const auto& r : server.requests()) stops += r.path == path("stop") ? 1 : 0;
  EXPECT_EQ(stops, 1U);
}

using Told = OutcomeCase::Told;
INSTANTIATE_TEST_SUITE_P(
    Table, FinalizerOutcome,
    ::testing::Values(OutcomeCase{"DeliveredStopTaken", 201, 200, Told::Sealed, "", false},
                      OutcomeCase{"LeftAtTheDeadlineStopTaken", 503, 200, Told::Gaps, "2 queued", false},
                      OutcomeCase{"DeliveredStopNotAnswered", 201, 500, Told::NotTold, "", true},
                      OutcomeCase{"LeftAtTheDeadlineStopNotAnswered", 503, 500, Told::NotTold, "", true},
                      OutcomeCase{"DeliveredStopRefused", 201, 409, Told::Sealed, "", false},
                      OutcomeCase{"LeftAtTheDeadlineStopRefused", 503, 409, Told::Gaps, "2 queued", false},
                      OutcomeCase{"DeliveredStopLoginRefused", 201, 401, Told::Login, "", true},
                      OutcomeCase{"LoginRefusedWhileDeliveringStopTaken", 401, 200, Told::Gaps, "HTTP 401", false}),
    [](const ::testing::TestParamInfo<OutcomeCase>& info) { return std::string(info.param.name); });

// With the outbox off, the lesson's first minutes (released from the held folder into the outbox)
// still reach the server before the stop; other lessons' items are left to the outbox switch.
TEST_F(FinalizerTest, ReleasedItemsAreDeliveredWithTheOutboxOff) {
  settings.outbox_enabled = false;
  server.route("POST", path("audio-chunks"), TestResponse::json(201, "{}"));
  server.route("POST", path("stop"), TestResponse::json(200, "{}"));
  queue_chunks(2);
  queue_chunks(1, "other-lesson");
  finalize();
  std::vector<std::string> paths;
  for (const auto& r : server.requests()) paths.push_back(r.path);
  EXPECT_EQ(paths, (std::vector<std::string>{path("audio-chunks"), path("audio-chunks"), path("stop")}));
  EXPECT_EQ(outbox::count_session_manifests(root, kId), 0U);
  EXPECT_EQ(outbox::count_session_manifests(root, "other-lesson"), 1U);
  EXPECT_EQ(status->lock()->server_mode, "idle");
  EXPECT_EQ(sink.feed_texts(), (std::vector<std::string>{"#1 \u2192 flushed from outbox", "#2 \u2192 flushed from outbox",
                                                         std::string(sealed_text(core::UiLanguage::En))}));
}

// An item that can be neither delivered nor removed, with no error to show for it (one that cannot
// be read, left by a run as another user): every round of the final delivery is followed by the
// pause, never run back to back until the deadline.
TEST_F(FinalizerTest, AFinalDeliveryThatMakesNoProgressPausesBetweenRounds) {
  server.route("POST", path("stop"), TestResponse::json(200, "{}"));
  auto stuck = outbox::enqueue_audio_chunk(*gate.sequence, root, make_chunk(std::string(kId), 0));
  ASSERT_TRUE(stuck.has_value());
  test::UnreadableFile unreadable(*stuck);
  ASSERT_TRUE(unreadable.ok()) << unreadable.error();
  finalize();
  EXPECT_EQ(status->lock()->last_error, gaps_text("1 queued", core::UiLanguage::En));
  const auto paused = waits->all();
  ASSERT_FALSE(paused.empty());
  for (const auto ms : paused) EXPECT_EQ(ms, 50U);
  EXPECT_LE(paused.size(), 9U);  // 400 ms of rounds, each 50 ms apart
}

// The deadline of the final delivery is on the clock of the lesson's services: a clock that has
// moved past it ends the delivery after its first round, however long the deadline is in real time.
TEST_F(FinalizerTest, TheDeliveryDeadlineIsOnTheServicesClock) {
  server.route("POST", path("audio-chunks"), TestResponse::json(503, "{}"));
  server.route("POST", path("stop"), TestResponse::json(200, "{}"));
  timings.final_delivery = 24h;
  // 13 hours on at every reading: the deadline is taken, one round runs, the next check is past it.
  auto hours = std::make_shared<std::atomic<std::int64_t>>(0);
  clock.now = [hours] { return std::chrono::steady_clock::time_point(std::chrono::hours(hours->fetch_add(13))); };
  queue_chunks(2);
  finalize();
  EXPECT_EQ(status->lock()->last_error, gaps_text("2 queued", core::UiLanguage::En));
  std::size_t chunk_posts = 0;
  for (const auto& r : server.requests()) chunk_posts += r.path == path("audio-chunks") ? 1 : 0;
  EXPECT_GE(chunk_posts, 1U);
}

// The closing log line names the lesson's last chunk by its index, or "none" when none was cut.
TEST_F(FinalizerTest, TheStopLogLineNamesTheFinalChunk) {
  server.route("POST", path("stop"), TestResponse::json(200, "{}"));
  struct Case {
    std::optional<std::uint64_t> chunks_cut;
    std::string final_text;
  };
  for (const Case& c : {Case{std::nullopt, "none"}, Case{3, "2"}}) {
    SCOPED_TRACE(c.final_text);
    ::testing::internal::CaptureStderr();
    finalize(c.chunks_cut);
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find(fmt::format("[kavro-session] stop session={} final={} screens=0 lost=0 outcome=Ok\n", kId,
                                   c.final_text)),
              std::string::npos)
        << log;
  }
}

}  // namespace
}  // namespace kavro::session
