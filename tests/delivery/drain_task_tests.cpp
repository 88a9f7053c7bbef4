// The lesson's drain task against the stand-in server and a real settings store: wake-ups and the
// interval, coalesced bursts, the login pause until the token or address changes, and the stop.
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/settings_store.h"
#include "delivery/delivery_support.h"
#include "support/shared_client.h"
#include "outbox/enqueue.h"
#include "outbox/layout.h"
#include "runtime/runtime.h"
#include "runtime/wake.h"
#include "runtime/watch.h"
#include "session/drain_task.h"
#include "session_core/session_test_support.h"
#include "support/test_server.h"

namespace kavro::session {
namespace {

namespace fs = std::filesystem;
using namespace delivery_testing;
using namespace std::chrono_literals;
using test::RecordedRequest;
using test::TestResponse;
using test::TestServer;
using testing::RecordingSink;

constexpr std::string_view kLive = "live-1";

std::string unauthorized(std::string_view language, std::string_view token) {
  return fmt::format("login refused ({}, {})", language, token);
}

class DrainTaskTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(dir.path() / "data");
    core::AppConfig settings = settings_for(server.url(), "tok-1");
    settings.local_captures_dir = (dir.path() / "captures").string();
    settings.outbox_drain_interval_ms = 60000;
    initial = settings;
    root = dir.path() / "captures" / "kavro-outbox";
    server.route("POST", fmt::format("/api/v1/sessions/{}/audio-chunks", kLive), TestResponse::json(201, "{}"));
    SessionStatus live;
    live.active = true;
    live.session_id = std::string(kLive);
    live.server_mode = "degraded";
    *status->lock() = live;
  }
  void TearDown() override { stop(); }

  void start(std::uint64_t interval_ms = 60000) {
    initial.outbox_drain_interval_ms = interval_ms;
    store = std::make_shared<core::ConfigStore>(dir.path() / "data", nullptr, initial, true);
    auto [stop_sender, stop_receiver] = make_watch<LessonPhase>(LessonPhase::Running);
    auto [wake_sender, wake_receiver] = make_wake_channel();
    stop_tx.emplace(std::move(stop_sender));
    wake_tx.emplace(std::move(wake_sender));
    if (!lesson) lesson = std::make_shared<Lesson>(std::string(kLive), false, std::chrono::steady_clock::now());
    DrainTaskInputs in{
        .services = {.events = &sink,
                     .settings = store,
                     .status = status,
                     .http = client,
                     .gate = gate,
                     .unauthorized_message = unauthorized,
                     .tools = recording_tools(waits),
                     .clock = clock},
        .lesson = lesson,
        .stop = std::move(stop_receiver),
        .wake = std::move(wake_receiver),
        .observe = {},
    };
    in.observe = [this](DrainWake wake, const outbox::DrainReport* report) {
      std::lock_guard lock(mutex);
      seen.push_back(wake);
      if (report) reports.push_back(*report);
      changed.notify_all();
    };
    task = rt.spawn("drain", outbox_drain_task(std::move(in)));
  }
  void stop() {
    if (stop_tx) {
      stop_tx->send(LessonPhase::Stopped);
      stop_tx.reset();
    }
    if (task.valid()) {
      ASSERT_TRUE(task.wait_for(test::hang_limit()).has_value()) << "the drain task did not end";
      task = {};
    }
  }
  // Waits until `count` wake-ups were observed; fails after a generous limit.
  void wait_for_wakes(std::size_t count) {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, test::hang_limit(), [&] { return seen.size() >= count; })) << "only " << seen.size();
  }
  std::vector<DrainWake> wakes() {
    std::lock_guard lock(mutex);
    return seen;
  }
  void queue(std::uint64_t count, std::uint64_t first = 0) {
    for (std::uint64_t i = first; i < first + count; ++i) {
      ASSERT_TRUE(outbox::enqueue_audio_chunk(*gate.sequence, root, make_chunk(std::string(kLive), i)).has_value());
    }
  }
  void patch(core::AppConfigPatch p) { ASSERT_TRUE(store->apply_config_patch(p).has_value()); }

  Runtime rt;
  TempDir dir;
  fs::path root;
  TestServer server;
  net::HttpClient client = test::make_shared_client();
  outbox::UploadGate gate;
  core::AppConfig initial;
  std::shared_ptr<core::ConfigStore> store;
  std::shared_ptr<StatusCell> status = std::make_shared<StatusCell>(idle_status());
  RecordingSink sink;
  std::shared_ptr<RecordedWaits> waits = std::make_shared<RecordedWaits>();
  std::optional<WatchSender<LessonPhase>> stop_tx;
  std::optional<WakeSender> wake_tx;
  std::shared_ptr<Lesson> lesson;  // the task's lesson; one without a hold unless a test sets it
  LoopClock clock;                 // the lesson services' clock; empty: the real one
  TaskHandle<void> task;
  std::mutex mutex;  // guards seen and reports
  std::condition_variable changed;
  std::vector<DrainWake> seen;
  std::vector<outbox::DrainReport> reports;
};

TEST_F(DrainTaskTest, AWakeUpRunsAPassOfTwoAndFoldsItIntoTheStatus) {
  queue(3);
  start();
  wake_tx->notify();
  wait_for_wakes(1);
  EXPECT_EQ(wakes(), std::vector<DrainWake>{DrainWake::Drained});
  EXPECT_EQ(server.request_count(), 2u);
  {
    auto s = status->lock();
    EXPECT_EQ(s->chunks_sent, 2u);
    EXPECT_EQ(s->server_mode, "degraded");  // one item still queued
  }
  wake_tx->notify();
  wait_for_wakes(2);
  {
    auto s = status->lock();
    EXPECT_EQ(s->chunks_sent, 3u);
    EXPECT_EQ(s->server_mode, "connected");
    EXPECT_FALSE(s->last_error.has_value());
  }
  EXPECT_EQ(sink.feed_texts(),
            (std::vector<std::string>{"#1 \u2192 flushed from outbox", "#2 \u2192 flushed from outbox",
                                      "#3 \u2192 flushed from outbox"}));
  EXPECT_EQ(sink.named(kTelemetryEvent).size(), 2u);
}

// The status's elapsed time is the lesson's, from its start on the clock of the lesson's services.
TEST_F(DrainTaskTest, ElapsedTimeIsTheLessonsOnTheServicesClock) {
  const auto now = std::chrono::steady_clock::time_point(std::chrono::hours(1000));
  clock.now = [now] { return now; };
  lesson = std::make_shared<Lesson>(std::string(kLive), false, now - 75s);
  queue(1);
  start();
  wake_tx->notify();
  wait_for_wakes(1);
  EXPECT_EQ(status->lock()->elapsed_sec, 75u);
}

TEST_F(DrainTaskTest, ABurstOfWakeUpsGivesOnePass) {
  queue(6);
  start();
  for (int i = 0; i < 5; ++i) wake_tx->notify();
  wait_for_wakes(1);
  // Nothing else asks for a pass (the interval is a minute): any further pass would come from the
  // burst. Give one a chance to show up.
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(wakes(), std::vector<DrainWake>{DrainWake::Drained});
  EXPECT_EQ(server.request_count(), 2u);
}

TEST_F(DrainTaskTest, TheIntervalDrainsWithoutWakeUps) {
  queue(4);
  start(100);
  wait_for_wakes(2);
  EXPECT_EQ(wakes()[0], DrainWake::Drained);
  EXPECT_EQ(wakes()[1], DrainWake::Drained);
  EXPECT_EQ(server.request_count(), 4u);
}

TEST_F(DrainTaskTest, NothingQueuedOrDrainingOffSkipsThePass) {
  start();
  wake_tx->notify();
  wait_for_wakes(1);
  queue(1);
  core::AppConfigPatch off;
  off.outbox_enabled = false;
  patch(off);
  wake_tx->notify();
  wait_for_wakes(2);
  EXPECT_EQ(wakes(), (std::vector<DrainWake>{DrainWake::Skipped, DrainWake::Skipped}));
  EXPECT_EQ(server.request_count(), 0u);
  EXPECT_TRUE(sink.all().empty());
}

// Once the lesson's hold is released, its own items are drained with the outbox off as well; other
// lessons' items wait for the outbox to be on.
TEST_F(DrainTaskTest, ReleasedItemsOfTheLessonAreDrainedWithTheOutboxOff) {
  initial.outbox_enabled = false;
  lesson = std::make_shared<Lesson>(std::string(kLive), true, std::chrono::steady_clock::now());
  (void)lesson->release_hold({});
  ASSERT_TRUE(outbox::enqueue_audio_chunk(*gate.sequence, root, make_chunk("other-lesson", 0)).has_value());
  queue(2);
  start();
  wake_tx->notify();
  wait_for_wakes(1);
  EXPECT_EQ(wakes(), std::vector<DrainWake>{DrainWake::Drained});
  EXPECT_EQ(server.request_count(), 2u);
  EXPECT_EQ(outbox::count_session_manifests(root, kLive), 0u);
  EXPECT_EQ(outbox::count_session_manifests(root, "other-lesson"), 1u);
  EXPECT_EQ(status->lock()->chunks_sent, 2u);
}

TEST_F(DrainTaskTest, RefusedLoginPausesDrainingUntilTheTokenOrAddressChanges) {
  server.route("POST", fmt::format("/api/v1/sessions/{}/audio-chunks", kLive), TestResponse::json(401, "{}"));
  queue(2);
  start();
  wake_tx->notify();
  wait_for_wakes(1);
  EXPECT_EQ(reports.back().last_error, "HTTP 401");
  {
    auto s = status->lock();
    EXPECT_EQ(s->server_mode, "auth");
    EXPECT_EQ(s->last_error, "login refused (en, tok-1)");
  }
  wake_tx->notify();
  wait_for_wakes(2);
  EXPECT_EQ(wakes().back(), DrainWake::Paused);
  EXPECT_EQ(server.request_count(), 1u);

  // Signed in again (a new token): the next wake-up drains, and is refused once more.
  core::AppConfigPatch token;
  token.auth_token = "tok-2";
  patch(token);
  wake_tx->notify();
  wait_for_wakes(3);
  EXPECT_EQ(wakes().back(), DrainWake::Drained);
  ASSERT_EQ(server.request_count(), 2u);
  EXPECT_EQ(server.requests().back().header("Authorization"), "Bearer tok-2");
  // Two refused passes in a row: the tutor is told once.
  EXPECT_EQ(sink.feed_texts(), std::vector<std::string>{"login refused (en, tok-1)"});

  // Another server address lifts the pause as well.
  TestServer other;
  other.route("POST", fmt::format("/api/v1/sessions/{}/audio-chunks", kLive), TestResponse::json(201, "{}"));
  core::AppConfigPatch address;
  address.server_url = other.url();
  patch(address);
  wake_tx->notify();
  wait_for_wakes(4);
  EXPECT_EQ(wakes().back(), DrainWake::Drained);
  EXPECT_EQ(other.request_count(), 2u);
  EXPECT_EQ(status->lock()->server_mode, "connected");
  stop();  // before `other` goes away
}

TEST_F(DrainTaskTest, APassUnderWayIsFinishedBeforeTheStopEndsTheTask) {
  // The uploads are answered only once the stop was sent.
  test::Latch stopped;
  server.route("POST", fmt::format("/api/v1/sessions/{}/audio-chunks", kLive), [stopped](const RecordedRequest&) {
    stopped.wait();
    return TestResponse::json(201, "{}");
  });
  queue(3);
  start();
  wake_tx->notify();
  ASSERT_TRUE(server.wait_for_requests(1));
  stop_tx->send(LessonPhase::Stopped);
  stopped.open();
  ASSERT_TRUE(task.wait_for(test::hang_limit()).has_value());
  task = {};
  // The pass delivered its two items; no other pass followed.
  EXPECT_EQ(wakes(), std::vector<DrainWake>{DrainWake::Drained});
  EXPECT_EQ(reports.back().sent.size(), 2u);
  EXPECT_EQ(server.request_count(), 2u);
}

// A pass still running when its lesson stopped and the next one started: what it delivered and the
// errors it met are its own lesson's, never the next lesson's status.
TEST_F(DrainTaskTest, APassThatOutlivesItsLessonLeavesTheNextLessonsStatusAlone) {
  auto answered = std::make_shared<std::atomic<int>>(0);
  // The uploads are answered only once the next lesson has begun.
  test::Latch next_began;
  server.route("POST", fmt::format("/api/v1/sessions/{}/audio-chunks", kLive), [answered, next_began](const RecordedRequest&) {
    next_began.wait();
    // The first item is delivered, the second meets a server error.
    return TestResponse::json(answered->fetch_add(1) == 0 ? 201 : 503, "{}");
  });
  queue(2);
  start();
  wake_tx->notify();
  ASSERT_TRUE(server.wait_for_requests(1));
  SessionStatus next;
  next.active = true;
  next.session_id = "next-lesson";
  next.server_mode = "connected";
  *status->lock() = next;
  next_began.open();
  wait_for_wakes(1);
  EXPECT_EQ(reports.back().last_error, "HTTP 503");
  EXPECT_EQ(*status->lock(), next);
  EXPECT_TRUE(sink.named(kTelemetryEvent).empty());
  EXPECT_EQ(reports.back().sent.size(), 1u);
}

TEST_F(DrainTaskTest, TheTaskEndsWhenTheStopSenderIsGone) {
  start();
  stop_tx.reset();  // dropped without sending
  ASSERT_TRUE(task.wait_for(test::hang_limit()).has_value());
  task = {};
  EXPECT_TRUE(wakes().empty());
}

TEST_F(DrainTaskTest, CancellingTheTaskEndsItsWait) {
  start();
  task.cancel();  // what the runtime does to every task when the program shuts down
  auto ended = task.wait_for(test::hang_limit());
  ASSERT_TRUE(ended.has_value()) << "the drain task did not end";
  ASSERT_FALSE(ended->has_value());
  // Cancelled, not failed: a failure would be logged as one at every shutdown.
  EXPECT_EQ(ended->error().kind, TaskFailure::Kind::cancelled) << ended->error().message;
  task = {};
}

TEST_F(DrainTaskTest, AClosedWakeChannelDoesNotMakeTheTaskSpin) {
  start();
  wake_tx.reset();  // every sender gone while the lesson has not been stopped
  wait_for_wakes(1);
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(wakes().size(), 1u);
}

}  // namespace
}  // namespace kavro::session
