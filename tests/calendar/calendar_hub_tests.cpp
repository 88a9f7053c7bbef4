/*
 * Tests the calendar hub's periodic tick against a local test HTTP server, with a clock, settings,
 * event sink and corner-card callback that the tests control. The fixture builds one CalendarHub
 * and a CalendarEnv whose callbacks read fixture fields, so a test can change the time or server
 * address between ticks. Most tests drive calendar_tick_once through tick_at at chosen seconds,
 * then check the recorded requests, the hub's atomic flags, its ledger, and the recorded events
 * and views. The cases cover fetch pacing, rejected lists, the order and escaping of queued
 * actions, which answers keep or drop an action, one sync at a time, and the corner card's show
 * and hide timing.
 */
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "account/conventions.h"
#include "calendar/calendar_hub.h"
#include "calendar/corner_card.h"
#include "runtime/runtime.h"
#include "seams/event_sink.h"
#include "support/socket_helpers.h"
#include "support/test_server.h"
#include "support/test_time.h"
#include "window/fake_window_host.h"

namespace kavro::calendar {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;

constexpr UnixSeconds kStart = 1714557600;  // 2024-05-01T10:00:00Z
constexpr const char* kAppointments = "/api/v1/appointments";

// Keeps every emitted event as one formatted string; the mutex lets the test thread read the list
// while a spawned sync may still be emitting.
class RecordingEvents : public seams::EventSink {
 public:
  // Broadcasts are recorded as "event payload", e.g. "calendar:changed {}".
  std::expected<void, std::string> emit_all(std::string_view event, OrderedJson payload) override {
    std::lock_guard lock(mutex_);
    events_.push_back(fmt::format("{} {}", event, payload.dump()));
    return {};
  }
  // Window-targeted events carry the window label and ">" in front, e.g. "corner> corner:view
  // {...}".
  std::expected<void, std::string> emit_to(std::string_view window, std::string_view event,
                                           OrderedJson payload) override {
    std::lock_guard lock(mutex_);
    events_.push_back(fmt::format("{}> {} {}", window, event, payload.dump()));
    return {};
  }
  // Returns a copy, so callers iterate without holding the lock.
  std::vector<std::string> events() {
    std::lock_guard lock(mutex_);
    return events_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> events_;
};

// The id also derives studentId "s-<id>" and studentName "Name <id>", which the corner-card test
// matches; doubled braces are fmt's escape for literal braces.
std::string appointment(const std::string& id, UnixSeconds starts, UnixSeconds ends, const char* status = "scheduled") {
  return fmt::format(R"({{"id":"{}","studentId":"s-{}","studentName":"Name {}","startsAt":"{}","endsAt":"{}","status":"{}"}})",
                     id, id, id, format_timestamp(starts), format_timestamp(ends), status);
}

class CalendarHubTest : public ::testing::Test {
 protected:
  // Settings are returned as a copy under settings_mutex, so a test may edit them between ticks;
  // unix_now reads the atomic clock, so each tick sees the time tick_at stored.
  CalendarHubTest() {
    hub = std::make_shared<CalendarHub>(net::HttpClient::create().value(), std::make_shared<core::CornerWindowState>());
    settings.server_url = server.url();
    settings.auth_token = "tok-123";
    env.runtime = &runtime;
    env.settings = [this] {
      std::lock_guard lock(settings_mutex);
      return settings;
    };
    env.live_lesson = [] { return std::optional<LiveLesson>(); };
    env.events = &events;
    env.show_corner_view = [this](const OrderedJson& view) {
      std::lock_guard lock(views_mutex);
      views.push_back(view.dump());
    };
    env.unix_now = [this] { return clock.load(); };
    // A default empty list, so any tick that fetches gets a valid answer unless a test serves
    // another.
    serve_list("[]");
  }

  // Tests call this again to replace the list the server answers with.
  void serve_list(std::string body, int status = 200) {
    server.route("GET", kAppointments, test::TestResponse::json(status, std::move(body)));
  }

  // One tick at `now`; waits for the sync it started. Answers whether a sync ran.
  bool tick_at(UnixSeconds now) {
    // Stored before the tick so env.unix_now returns this value during it.
    clock.store(now);
    // An empty result means the tick started no sync (pacing, a sync already in flight, or no
    // server).
    auto sync = calendar_tick_once(hub, env);
    if (!sync) return false;
    // Bounded wait: a hung sync fails the expectation instead of blocking the suite, and true is
    // still returned because a sync did start.
    const auto done = sync->wait_for(test::hang_limit());
    EXPECT_TRUE(done.has_value()) << "the sync did not end";
    return true;
  }

  // Only GET requests are list fetches; queued actions go out as POST.
  std::vector<test::RecordedRequest> fetches() {
    std::vector<test::RecordedRequest> out;
    for (auto& r : server.requests()) {
      if (r.method == "GET") out.push_back(r);
    }
    return out;
  }

  // Holds the ledger lock for the whole queue_action call, as the hub's own code would.
  void queue(CalendarAction action) {
    auto ledger = hub->ledger.lock();
    queue_action(*ledger, std::move(action));
  }
  std::size_t queued() { return hub->ledger.lock()->pending_actions.size(); }

  test::TestServer server;
  Runtime runtime;
  std::shared_ptr<CalendarHub> hub;
  std::mutex settings_mutex;
  core::AppConfig settings;
  RecordingEvents events;
  std::mutex views_mutex;
  std::vector<std::string> views;
  // Atomic because spawned syncs read it through unix_now while the test writes it.
  std::atomic<UnixSeconds> clock{kStart};
  CalendarEnv env;
};

// The fetch window runs one day either side of now, the Authorization header carries the stored
// token, and a list that differs from the empty ledger emits one calendar:changed and clears the
// refresh flag.
TEST_F(CalendarHubTest, FirstTickFetchesTheDayAroundNowAtOnce) {
  serve_list("[" + appointment("a1", kStart + 3600, kStart + 6300) + "]");
  ASSERT_TRUE(tick_at(kStart));
  const auto seen = fetches();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].target, "/api/v1/appointments?from=2024-04-30T10:00:00Z&to=2024-05-02T10:00:00Z");
  EXPECT_EQ(seen[0].header("Authorization"), "Bearer tok-123");
  EXPECT_EQ(seen[0].header("X-Kavro-Client"), account::client_header_value());
  EXPECT_EQ(hub->last_sync_at.load(), kStart);
  EXPECT_FALSE(hub->refresh_requested.load());
  EXPECT_FALSE(hub->sync_in_flight.load());
  EXPECT_EQ(hub->ledger.lock()->slots.size(), 1u);
  EXPECT_THAT(events.events(), ElementsAre("calendar:changed {}"));
}

// An unchanged list is a completed sync: the next fetch waits the full 30 s instead of following
// at every tick.
TEST_F(CalendarHubTest, UnchangedListKeepsThirtySecondPacing) {
  serve_list("[" + appointment("a1", kStart + 3600, kStart + 6300) + "]");
  ASSERT_TRUE(tick_at(kStart));
  // Ticks at +1 through +29 seconds must start no sync.
  for (UnixSeconds t = kStart + 1; t < kStart + 30; ++t) EXPECT_FALSE(tick_at(t)) << t - kStart;
  ASSERT_TRUE(tick_at(kStart + 30));  // the same list again
  EXPECT_EQ(hub->last_sync_at.load(), kStart + 30);
  for (UnixSeconds t = kStart + 31; t < kStart + 60; ++t) EXPECT_FALSE(tick_at(t)) << t - kStart;
  EXPECT_EQ(fetches().size(), 2u);
  EXPECT_EQ(events.events().size(), 1u);  // only the first fetch changed anything

  // A refresh request brings the next fetch forward to the next tick.
  request_calendar_refresh(*hub);
  EXPECT_TRUE(tick_at(kStart + 61));
  EXPECT_EQ(fetches().size(), 3u);
}

// The ledger is seeded with one slot; each case is a reply the hub must reject whole, including a
// list where one good item sits beside a malformed one, so nothing is partly applied.
TEST_F(CalendarHubTest, RejectedFetchesLeaveTheLedgerAndWaitThirtySeconds) {
  {
    auto ledger = hub->ledger.lock();
    ledger->slots = {CalendarSlot{"keep", "", "", std::nullopt, 1, 2, SlotStatus::scheduled}};
  }
  const std::string good = appointment("a1", kStart, kStart + 60);
  struct Case {
    int status;
    std::string body;
  };
  UnixSeconds now = kStart;
  for (const Case& c : {Case{500, "[]"}, Case{401, "[]"}, Case{200, R"({"items":[]})"},
                        Case{200, "[" + good + R"(,{"id":5,"startsAt":"x","endsAt":"y","status":"done"}])"},
                        Case{200, R"([{"id":"a","id":"b","startsAt":"2024-05-01T10:00Z","endsAt":"2024-05-01T11:00Z","status":"done"}])"},
                        Case{200, "not json"}, Case{204, ""}}) {
    serve_list(c.body, c.status);
    // Forces this case's tick to fetch so every case is really exercised.
    request_calendar_refresh(*hub);
    ASSERT_TRUE(tick_at(now)) << c.body;
    EXPECT_EQ(hub->last_sync_at.load(), now) << c.body;
    // A rejected fetch still counts for pacing: 29 s later nothing runs.
    EXPECT_FALSE(tick_at(now + 29)) << c.body;
    EXPECT_EQ(hub->ledger.lock()->slots.size(), 1u) << c.body;
    // Next case 30 s on, the first second a paced fetch is allowed again.
    now += 30;
  }
  // No rejected list reached the ledger, so no change event was sent.
  EXPECT_TRUE(events.events().empty());
}

// Actions go out as POSTs in queue order, then the list fetch. The id segment is percent-encoded:
// "/" becomes %2F, a whole ".." segment becomes %2E%2E, and "-_.~", letters and digits stay as
// they are; ids in the JSON body are not escaped.
TEST_F(CalendarHubTest, QueuedChangesAreSentInOrderWithEscapedIdsBeforeTheFetch) {
  // Every action path answers 200; the list GET still uses the constructor's route.
  server.fallback([](const test::RecordedRequest&) { return test::TestResponse::json(200, "{}"); });
  queue(StartAction{"a/1", "L1"});
  queue(HandoffAction{"../admin", "n?x#y", "L2"});
  queue(FinishAction{".."});
  queue(SkipAction{"plain-id_9.~"});
  ASSERT_TRUE(tick_at(kStart));
  const auto seen = server.requests();
  ASSERT_EQ(seen.size(), 5u);
  EXPECT_EQ(seen[0].target, "/api/v1/appointments/a%2F1/start");
  EXPECT_EQ(seen[0].body, R"({"lessonId":"L1"})");
  EXPECT_EQ(seen[1].target, "/api/v1/appointments/..%2Fadmin/handoff");
  EXPECT_EQ(seen[1].body, R"({"nextAppointmentId":"n?x#y","nextLessonId":"L2"})");
  EXPECT_EQ(seen[2].target, "/api/v1/appointments/%2E%2E/finish");
  EXPECT_EQ(seen[2].body, "{}");
  EXPECT_EQ(seen[3].target, "/api/v1/appointments/plain-id_9.~/skip");
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(seen[i].method, "POST");
    EXPECT_EQ(seen[i].header("Content-Type"), "application/json");
    EXPECT_EQ(seen[i].header("X-Kavro-Client"), account::client_header_value());
  }
  EXPECT_EQ(seen[4].method, "GET");
  EXPECT_EQ(queued(), 0u);
}

// A change queued while the front one is on its way, into a full queue, pushes that front out of
// the queue; the answer then removes nothing else, so every change reaches the server once.
TEST_F(CalendarHubTest, AChangeQueuedDuringASendIntoAFullQueueIsNotLost) {
  std::mutex mutex;
  std::condition_variable changed;
  bool arrived = false;
  bool released = false;
  std::vector<std::string> skipped;
  // The handler holds the s0 request until released, so s0 is still being sent when s50 is queued;
  // wait_for drops the mutex while waiting, letting the test take it.
  server.fallback([&](const test::RecordedRequest& r) {
    std::unique_lock lock(mutex);
    skipped.push_back(r.path);
    if (r.path == "/api/v1/appointments/s0/skip") {
      arrived = true;
      changed.notify_all();
      changed.wait_for(lock, test::hang_limit(), [&] { return released; });
    }
    return test::TestResponse::json(200, "{}");
  });
  // Fifty skips, so the next one queued finds the queue full.
  for (int i = 0; i < 50; ++i) queue(SkipAction{fmt::format("s{}", i)});
  clock.store(kStart);
  auto sync = calendar_tick_once(hub, env);
  ASSERT_TRUE(sync.has_value());
  {
    std::unique_lock lock(mutex);
    // Proceeds only once the server holds s0, so s50 is queued mid-send.
    ASSERT_TRUE(changed.wait_for(lock, test::hang_limit(), [&] { return arrived; }));
  }
  queue(SkipAction{"s50"});  // the queue is full: s0, on its way, leaves it
  {
    std::lock_guard lock(mutex);
    released = true;
  }
  changed.notify_all();
  ASSERT_TRUE(sync->wait_for(test::hang_limit()).has_value());
  std::vector<std::string> expected;
  // Each of s0 to s50 must reach the server exactly once and in order.
  for (int i = 0; i <= 50; ++i) expected.push_back(fmt::format("/api/v1/appointments/s{}/skip", i));
  std::lock_guard lock(mutex);
  EXPECT_EQ(skipped, expected);
  EXPECT_EQ(queued(), 0u);
}

// For these statuses the failing action stays at the front, later actions and the fetch wait,
// last_action_failure_at is set, and the retry comes only 5 s later.
TEST_F(CalendarHubTest, KeptAnswersStopTheSyncAndRetryAfterFiveSeconds) {
  for (const int status : {401, 408, 429, 500, 503, 599}) {
    SCOPED_TRACE(status);
    server.route("POST", "/api/v1/appointments/first/skip", test::TestResponse::json(200, "{}"));
    server.route("POST", "/api/v1/appointments/second/skip", test::TestResponse::json(status, "{}"));
    queue(SkipAction{"first"});
    queue(SkipAction{"second"});
    queue(SkipAction{"third"});
    const std::size_t before = server.request_count();
    const std::size_t events_before = events.events().size();
    // Each round starts 100 s after the last, clear of both the 30 s fetch pacing and the 5 s
    // retry wait.
    const UnixSeconds now = clock.load() + 100;
    ASSERT_TRUE(tick_at(now));
    ASSERT_EQ(server.request_count(), before + 2);  // first and second, no third, no fetch
    EXPECT_EQ(queued(), 2u);
    EXPECT_EQ(peek_pending_action(*hub->ledger.lock())->action, CalendarAction{SkipAction{"second"}});
    EXPECT_EQ(hub->last_action_failure_at.load(), now);
    EXPECT_FALSE(hub->refresh_requested.load());
    EXPECT_EQ(events.events().size(), events_before);
    // Ticks at +1 to +4 s must not retry.
    for (UnixSeconds t = now + 1; t < now + 5; ++t) EXPECT_FALSE(tick_at(t));
    server.route("POST", "/api/v1/appointments/second/skip", test::TestResponse::json(200, "{}"));
    ASSERT_TRUE(tick_at(now + 5));  // retried: second, third, then the fetch
    // Five in all: first, the failed second, then second again, third and the fetch.
    EXPECT_EQ(server.request_count(), before + 5);
    EXPECT_EQ(queued(), 0u);
  }
}

// Success and these client errors both drop the action and move on to the next one and the fetch.
TEST_F(CalendarHubTest, OtherAnswersRemoveTheChangeAndGoOn) {
  for (const int status : {200, 204, 400, 403, 404, 409, 410, 422}) {
    SCOPED_TRACE(status);
    server.route("POST", "/api/v1/appointments/x/finish", test::TestResponse::json(status, ""));
    queue(FinishAction{"x"});
    queue(SkipAction{"y"});
    const std::size_t before = server.request_count();
    ASSERT_TRUE(tick_at(clock.load() + 100));
    EXPECT_EQ(server.request_count(), before + 3);  // x, y (404 from the stand-in), the fetch
    EXPECT_EQ(queued(), 0u);
  }
}

// No connection is kept like a retryable answer; no fetch ran, so last_sync_at stays 0.
TEST_F(CalendarHubTest, NoReplyKeepsTheChange) {
  settings.server_url = fmt::format("http://127.0.0.1:{}", test::closed_port());
  queue(SkipAction{"x"});
  ASSERT_TRUE(tick_at(kStart));
  EXPECT_EQ(queued(), 1u);
  EXPECT_EQ(hub->last_action_failure_at.load(), kStart);
  EXPECT_EQ(hub->last_sync_at.load(), 0);
}

// While one sync is in flight, further ticks start nothing even after a refresh request, and the
// request raised meanwhile is still set when the sync ends.
TEST_F(CalendarHubTest, OneSyncAtATime) {
  // The fetch is answered once the ticks below have been turned away.
  test::Latch ticks_done;
  // The fetch answers only after the latch opens, holding the first sync in flight.
  server.route("GET", kAppointments, [ticks_done](const test::RecordedRequest&) {
    ticks_done.wait();
    return test::TestResponse::json(200, "[]");
  });
  clock.store(kStart);
  auto first = calendar_tick_once(hub, env);
  ASSERT_TRUE(first.has_value());
  // Waits until the fetch has reached the server, so the sync is surely under way.
  ASSERT_TRUE(test::wait_until([&] { return server.request_count() == 1; }));
  for (int i = 0; i < 5; ++i) {
    request_calendar_refresh(*hub);
    EXPECT_FALSE(calendar_tick_once(hub, env).has_value());
  }
  ticks_done.open();
  ASSERT_TRUE(first->wait_for(test::hang_limit()).has_value());
  EXPECT_EQ(server.request_count(), 1u);
  EXPECT_FALSE(hub->sync_in_flight.load());
  // The request raised while the fetch ran survives it.
  EXPECT_TRUE(hub->refresh_requested.load());
  EXPECT_TRUE(tick_at(kStart + 1));
}

// An action queued during the fetch makes the hub discard the fetched list and keep refresh
// requested, so the next tick sends the action and fetches again.
TEST_F(CalendarHubTest, ChangesQueuedDuringTheFetchAreSentAtTheNextTick) {
  server.route("GET", kAppointments, [this](const test::RecordedRequest&) {
    queue(SkipAction{"late"});  // a command's change while the fetch is under way
    return test::TestResponse::json(200, "[" + appointment("a1", kStart, kStart + 60) + "]");
  });
  ASSERT_TRUE(tick_at(kStart));
  EXPECT_TRUE(hub->ledger.lock()->slots.empty());  // the fetch was discarded
  EXPECT_TRUE(hub->refresh_requested.load());
  server.route("GET", kAppointments, test::TestResponse::json(200, "[]"));
  ASSERT_TRUE(tick_at(kStart + 1));
  EXPECT_EQ(queued(), 0u);
}

// With no server URL no sync starts, yet each tick still reconciles the live lesson and shows the
// card.
TEST_F(CalendarHubTest, NoServerNoRequestButTheCardAndTheLessonFollow) {
  settings.server_url.clear();
  env.live_lesson = [] { return std::optional<LiveLesson>(LiveLesson{"live-1", 42}); };
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(tick_at(kStart + i));
  EXPECT_EQ(server.request_count(), 0u);
  // The start is kStart minus the lesson's 42 s, taken at the first tick and kept over the later
  // two.
  EXPECT_EQ(hub->ledger.lock()->current_recording, (CurrentRecording{"live-1", std::nullopt, kStart - 42}));
  std::lock_guard lock(views_mutex);
  EXPECT_EQ(views.size(), 3u);
}

// calendar_busy makes the tick skip the live-lesson reconcile, while the sync and the card still
// run.
TEST_F(CalendarHubTest, BusyCommandSkipsTheReconcileButNotTheCardOrTheSync) {
  env.live_lesson = [] { return std::optional<LiveLesson>(LiveLesson{"live-1", 0}); };
  hub->calendar_busy.store(true);
  EXPECT_TRUE(tick_at(kStart));
  EXPECT_FALSE(hub->ledger.lock()->current_recording);
  std::lock_guard lock(views_mutex);
  EXPECT_EQ(views.size(), 1u);
}

// calendar_hub_request on its own: an empty body reads as null, non-JSON text becomes a JSON
// string, JSON is parsed, slashes where address and path meet are merged, and a bad address gives
// an error text.
TEST_F(CalendarHubTest, RequestBodiesAndAddresses) {
  server.route("GET", "/empty", test::TestResponse::text(200, ""));
  server.route("GET", "/text", test::TestResponse::text(502, "Bad gateway \xff"));
  server.route("GET", "/json", test::TestResponse::json(201, R"({"b":1,"a":[true]})"));
  core::AppConfig s;
  // Trailing "//" on the address must still give the target "/empty".
  s.server_url = server.url() + "//";
  auto run = [&](std::string path) {
    return runtime
        .spawn("request", calendar_hub_request(hub->client, s, net::HttpMethod::get, std::move(path), std::nullopt))
        .wait()
        .value();
  };
  const auto empty = run("/empty");
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->status, 200);
  EXPECT_TRUE(empty->body.is_null());
  const auto text = run("/text");
  EXPECT_EQ(text->status, 502);
  // The byte that is not valid UTF-8 comes back as the UTF-8 replacement character.
  EXPECT_EQ(text->body, Json("Bad gateway \xEF\xBF\xBD"));
  const auto json = run("/json");
  // Compared as JSON values, so the server's key order does not matter.
  EXPECT_EQ(json->body, Json::parse(R"({"a":[true],"b":1})"));
  const auto seen = server.requests();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].target, "/empty");  // one slash where the address and the path meet
  EXPECT_FALSE(seen[0].header("Authorization"));  // no token stored
  EXPECT_EQ(seen[0].header("X-Kavro-Client"), account::client_header_value());

  s.server_url = "not a url";
  const auto failed = run("/x");
  ASSERT_FALSE(failed);
  EXPECT_FALSE(failed.error().empty());
}

// The corner card against a recording stand-in for the windows: an appointment the server lists
// shows the card once it is near, and the card hides once it has passed.
TEST_F(CalendarHubTest, CornerCardShowsANearAppointmentAndHidesAfterIt) {
  // A window host with one 1920x1080 monitor and a 320x84 corner window; shown views go through
  // push_corner_view and its events into the recording sink.
  auto ops = std::make_shared<core::testing::FakeWindowHost>();
  ops->monitors = {core::testing::FakeWindowHost::monitor({0, 0, 1920, 1080})};
  ops->primary = 0;
  ops->add_window("corner", {0, 0}, {320, 84});
  core::testing::FakeSettings window_settings;
  window_settings.current.language = "es";
  core::CornerWindowContext context{ops, window_settings.seam(), hub->corner, {}};
  env.show_corner_view = [&](const OrderedJson& view) {
    core::push_corner_view(context, view, [&](std::string_view label, std::string_view event, const OrderedJson& payload) {
      (void)events.emit_to(label, event, payload);
    });
  };
  serve_list("[" + appointment("a1", kStart + 300, kStart + 3000) + "]");

  ASSERT_TRUE(tick_at(kStart));  // fetched; the card still hidden (start in 300 s)
  EXPECT_FALSE(ops->windows.at("corner").visible);
  (void)tick_at(kStart + 179);  // the 30 s fetch may run here as well
  EXPECT_FALSE(ops->windows.at("corner").visible);
  (void)tick_at(kStart + 180);  // 120 s before the start
  EXPECT_TRUE(ops->windows.at("corner").visible);
  // x is 1920 - 320 - 16 = 1584 and y is 1040 - 84 - 16 = 940.
  EXPECT_EQ(ops->windows.at("corner").position, (core::PhysicalPosition{1920 - 320 - 16, 1040 - 84 - 16}));
  const auto shown = events.events();
  EXPECT_EQ(shown.back(),
            R"(corner> corner:view {"language":"es","view":{"kind":"start","row":{"appointmentId":"a1","student":"Name a1","phase":{"kind":"soon","inSec":120}}}})");
  EXPECT_EQ(core::corner_get_view(context).dump(),
            R"({"language":"es","view":{"kind":"start","row":{"appointmentId":"a1","student":"Name a1","phase":{"kind":"soon","inSec":120}}}})");

  // The clock jumps to 1201 s past the appointment's end.
  clock.store(kStart + 3000 + 1201);
  (void)calendar_tick_once(hub, env);  // may start the 30 s fetch; the card does not wait for it
  EXPECT_FALSE(ops->windows.at("corner").visible);
  EXPECT_EQ(events.events().back(), R"(corner> corner:view {"language":"es","view":{"kind":"hidden"}})");
  // Lets any fetch this tick started finish before the fixture is torn down.
  ASSERT_TRUE(test::wait_until([&] { return !hub->sync_in_flight.load(); }));
}

// A local change sets refresh_requested, emits calendar:changed and pushes a fresh card view,
// hidden here since the ledger has no slots.
TEST_F(CalendarHubTest, LocalChangeRefreshesTheCardAsksForASyncAndTellsThePages) {
  hub->refresh_requested.store(false);
  emit_calendar_changed(*hub, env);
  EXPECT_TRUE(hub->refresh_requested.load());
  EXPECT_THAT(events.events(), ElementsAre("calendar:changed {}"));
  std::lock_guard lock(views_mutex);
  EXPECT_THAT(views, ElementsAre(R"({"kind":"hidden"})"));
}

// The spawned tick loop fetches at its first tick and pushes a second view a second later; cancel
// must end the task within the limit.
TEST_F(CalendarHubTest, TickTaskTicksAtOnceAndThenEverySecond) {
  auto task = runtime.spawn("calendar-tick", calendar_hub_tick(hub, env));
  ASSERT_TRUE(test::wait_until([&] { return server.request_count() >= 1; }));
  ASSERT_TRUE(test::wait_until(
      [&] {
        std::lock_guard lock(views_mutex);
        return views.size() >= 2;
      }));
  task.cancel();
  EXPECT_TRUE(task.wait_for(test::hang_limit()).has_value());
}

}  // namespace
}  // namespace kavro::calendar
