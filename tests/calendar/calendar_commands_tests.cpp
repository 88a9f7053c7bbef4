// The calendar's lesson commands with real lessons on the test services' sound server, against the
// stand-in server, with the calendar's clock injected: every refusal, every success, and the queued
// status changes reaching the server in order.
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "calendar/calendar_commands.h"
#include "calendar/ledger_view.h"
#include "delivery/delivery_support.h"
#include "platform/audio_host.h"
#include "session/lesson_start.h"
#include "session/lesson_stop.h"
#include "session_core/session_test_support.h"
#include "support/test_server.h"
#include "support/test_time.h"

namespace kavro::calendar {
namespace {

using namespace std::chrono_literals;

constexpr UnixSeconds kNow = 1714557600;  // 2024-05-01T10:00:00Z

std::string appointment(const std::string& id, UnixSeconds starts, UnixSeconds ends, const char* status = "scheduled",
                        const std::string& student = "") {
  return fmt::format(R"({{"id":"{}","studentId":"{}","studentName":"Name {}","startsAt":"{}","endsAt":"{}","status":"{}"}})",
                     id, student, id, format_timestamp(starts), format_timestamp(ends), status);
}

class CalendarCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    core::AppConfig settings = delivery_testing::settings_for(server.url(), "tok-1", 0, 20);
    settings.local_captures_dir = (dir.path() / "captures").string();
    settings.student_source = "off";
    store = std::make_shared<core::ConfigStore>(dir.path() / "data", nullptr, settings, true);
    controller = session::session_init(*net::HttpClient::create());
    hub = std::make_shared<CalendarHub>(net::HttpClient::create().value(), std::make_shared<core::CornerWindowState>());
    // The lesson's own requests: the session start answers what the test set, the rest 200.
    server.fallback([this](const test::RecordedRequest& r) {
      if (r.path.starts_with("/api/v1/sessions/") && r.path.ends_with("/start")) {
        test::TestResponse reply;
        std::optional<test::Latch> hold;
        {
          std::lock_guard lock(mutex);
          reply = start_reply;
          hold = start_hold;
        }
        if (hold) hold->wait();
        return reply;
      }
      return test::TestResponse::json(200, "{}");
    });
  }
  void TearDown() override {
    session::stop_session_and_wait(*controller, lesson_env(), test::hang_limit());
    runtime.shutdown();
  }

  session::LessonEnv lesson_env() {
    session::LessonEnv e;
    e.runtime = &runtime;
    e.events = &sink;
    e.settings = store;
    e.audio_host = host;
    return e;
  }

  CalendarEnv calendar_env() {
    CalendarEnv e;
    e.runtime = &runtime;
    e.settings = [store = store] { return store->config_snapshot(); };
    e.live_lesson = [c = controller]() -> std::optional<LiveLesson> {
      auto id = session::current_session_id(*c);
      if (!id) return std::nullopt;
      return LiveLesson{*id, static_cast<std::int64_t>(session::session_state(*c).elapsed_sec)};
    };
    e.events = &sink;
    e.show_corner_view = [](const OrderedJson&) {};
    e.unix_now = [this] { return clock.load(); };
    return e;
  }

  CalendarCommandEnv env() { return {hub, calendar_env(), controller, lesson_env()}; }

  // The appointments the server lists, taken into the ledger by one tick's sync.
  void serve(const std::vector<std::string>& list) {
    std::string body = "[";
    for (std::size_t i = 0; i < list.size(); ++i) body += (i ? "," : "") + list[i];
    server.route("GET", "/api/v1/appointments", test::TestResponse::json(200, body + "]"));
    sync();
  }
  // One tick that sends what is queued and fetches; waits for it.
  void sync() {
    request_calendar_refresh(*hub);
    auto task = calendar_tick_once(hub, calendar_env());
    ASSERT_TRUE(task.has_value());
    ASSERT_TRUE(task->wait_for(test::hang_limit()).has_value());
  }

  template <class Task>
  CommandResult run(Task task) {
    auto handle = runtime.spawn("calendar-command", std::move(task));
    auto done = handle.wait_for(test::hang_limit());
    if (!done || !*done) return std::unexpected(std::string("the command did not end"));
    return **done;
  }
  CommandResult start(const std::string& id) { return run(calendar_start(env(), id)); }

  std::vector<std::string> appointment_posts() {
    std::vector<std::string> out;
    for (const auto& r : server.requests()) {
      if (r.method == "POST" && r.path.starts_with("/api/v1/appointments/")) out.push_back(r.path + " " + r.body);
    }
    return out;
  }
  std::vector<test::RecordedRequest> session_starts() {
    std::vector<test::RecordedRequest> out;
    for (const auto& r : server.requests()) {
      if (r.path.starts_with("/api/v1/sessions/") && r.path.ends_with("/start")) out.push_back(r);
    }
    return out;
  }
  std::optional<CurrentRecording> current() { return hub->ledger.lock()->current_recording; }
  SlotStatus status_of(const std::string& id) {
    for (const auto& s : hub->ledger.lock()->slots) {
      if (s.id == id) return s.status;
    }
    ADD_FAILURE() << "no slot " << id;
    return SlotStatus::scheduled;
  }

  delivery_testing::TempDir dir;
  test::TestServer server;
  Runtime runtime;
  session::testing::RecordingSink sink;
  std::shared_ptr<core::ConfigStore> store;
  std::shared_ptr<session::SessionController> controller;
  std::shared_ptr<CalendarHub> hub;
  std::shared_ptr<platform::AudioHost> host = platform::make_pulse_audio_host();
  std::atomic<UnixSeconds> clock{kNow};
  std::mutex mutex;  // guards start_reply and start_hold
  test::TestResponse start_reply = test::TestResponse::json(200, "{}");
  std::optional<test::Latch> start_hold;  // set: the session start's reply waits until it is opened
};

TEST_F(CalendarCommandsTest, RefusalsLeaveTheLedgerAndTheSessionAlone) {
  serve({appointment("done-1", kNow - 3600, kNow - 600, "done"), appointment("a1", kNow, kNow + 2700, "scheduled", "s-1")});
  const std::size_t posts = appointment_posts().size();

  // A slot the ledger does not know asks for a fetch at the next tick (the page says the schedule is
  // refreshing); a known one that cannot start does not.
  struct Case {
    std::string id;
    std::string refusal;
    bool refresh;
  };
  for (const Case& c : {Case{"nope", "unknown_slot", true}, Case{"done-1", "not_startable", false}}) {
    hub->refresh_requested.store(false);
    EXPECT_EQ(start(c.id), std::unexpected(c.refusal)) << c.id;
    EXPECT_EQ(hub->refresh_requested.load(), c.refresh) << c.id;
    hub->refresh_requested.store(false);
    EXPECT_EQ(calendar_skip(*hub, calendar_env(), c.id), std::unexpected(c.refusal)) << c.id;
    EXPECT_EQ(hub->refresh_requested.load(), c.refresh) << c.id;
  }
  // The server refuses the lesson: its code reaches the page and the slot stays scheduled.
  for (const char* code : {"consent_required", "student_required"}) {
    {
      std::lock_guard lock(mutex);
      start_reply = test::TestResponse::json(403, fmt::format(R"({{"detail":"{}"}})", code));
    }
    EXPECT_EQ(start("a1"), std::unexpected(std::string(code)));
    EXPECT_EQ(status_of("a1"), SlotStatus::scheduled);
  }
  // The slot's student went with the refused starts.
  const auto asked = session_starts();
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_NE(asked[0].body.find(R"("studentId":"s-1")"), std::string::npos) << asked[0].body;
  EXPECT_NE(asked[0].body.find(R"("plannedMinutes":45)"), std::string::npos) << asked[0].body;

  // Busy: another lesson command holds the flag.
  hub->calendar_busy.store(true);
  EXPECT_EQ(start("a1"), std::unexpected(std::string("busy")));
  EXPECT_EQ(run(calendar_finish(env())), std::unexpected(std::string("busy")));
  EXPECT_EQ(run(calendar_handoff(env())), std::unexpected(std::string("busy")));
  EXPECT_TRUE(hub->calendar_busy.load());  // a refused command leaves another's flag alone
  hub->calendar_busy.store(false);

  // Hand-over with nothing recording.
  EXPECT_EQ(run(calendar_handoff(env())), std::unexpected(std::string("not_startable")));

  EXPECT_FALSE(current());
  EXPECT_FALSE(session::current_session_id(*controller));
  EXPECT_FALSE(hub->calendar_busy.load());
  sync();
  EXPECT_EQ(appointment_posts().size(), posts);
  EXPECT_TRUE(sink.named(kCalendarChangedEvent).size() >= 1);
}

TEST_F(CalendarCommandsTest, AToggledLessonIsAlreadyRecording) {
  serve({appointment("a1", kNow, kNow + 2700)});
  auto toggled = session::start_session(*controller, lesson_env());
  ASSERT_TRUE(toggled) << toggled.error();
  EXPECT_EQ(start("a1"), std::unexpected(std::string("already_recording")));
  // The reconcile adopted the toggled lesson, without an appointment.
  EXPECT_EQ(current(), (CurrentRecording{*toggled->session_id, std::nullopt, kNow}));
  EXPECT_EQ(status_of("a1"), SlotStatus::scheduled);
  EXPECT_FALSE(hub->calendar_busy.load());
}

// A lesson the toggle starts while a calendar start is under way (the calendar has not seen it yet):
// the lesson start answers that lesson, which must not be linked to the appointment.
TEST_F(CalendarCommandsTest, AStartThatMeetsAToggledLessonDoesNotClaimIt) {
  serve({appointment("a1", kNow, kNow + 2700)});
  auto toggled = session::start_session(*controller, lesson_env());
  ASSERT_TRUE(toggled) << toggled.error();
  CalendarCommandEnv blind = env();
  blind.calendar.live_lesson = [] { return std::optional<LiveLesson>(); };  // the toggle came after the look
  EXPECT_EQ(run(calendar_start(blind, "a1")), std::unexpected(std::string("already_recording")));
  EXPECT_EQ(session::current_session_id(*controller), toggled->session_id);
  EXPECT_FALSE(current());
  EXPECT_EQ(status_of("a1"), SlotStatus::scheduled);
  EXPECT_TRUE(hub->ledger.lock()->pending_actions.empty());
}

TEST_F(CalendarCommandsTest, TwoQuickStartsTheSecondIsBusy) {
  serve({appointment("a1", kNow, kNow + 2700)});
  test::Latch second_refused;
  {
    std::lock_guard lock(mutex);
    start_reply = test::TestResponse::json(200, "{}");
    start_hold = second_refused;  // the first start waits for the server
  }
  auto first = runtime.spawn("first", calendar_start(env(), "a1"));
  ASSERT_TRUE(test::wait_until([&] { return !session_starts().empty(); }));
  EXPECT_EQ(start("a1"), std::unexpected(std::string("busy")));
  second_refused.open();
  auto done = first.wait_for(test::hang_limit());
  ASSERT_TRUE(done && *done);
  EXPECT_EQ(**done, CommandResult{});
  EXPECT_FALSE(hub->calendar_busy.load());
}

TEST_F(CalendarCommandsTest, StartSkipHandOverAndFinishReachTheServerInOrder) {
  serve({appointment("a1", kNow, kNow + 2700, "scheduled", "s-1"), appointment("a2", kNow + 2700, kNow + 5400),
         appointment("a3", kNow + 3000, kNow + 5400)});

  ASSERT_EQ(start("a1"), CommandResult{});
  auto lesson = session::current_lesson(*controller);
  ASSERT_TRUE(lesson);
  const std::string first = lesson->id();
  EXPECT_EQ(lesson->appointment_id(), "a1");
  EXPECT_EQ(current(), (CurrentRecording{first, "a1", kNow}));
  EXPECT_EQ(status_of("a1"), SlotStatus::recording);
  EXPECT_EQ(session::session_state(*controller).cap_minutes, 60u);  // 45 planned + 15
  // Starting it again, or any other, while it records.
  EXPECT_EQ(start("a1"), std::unexpected(std::string("already_recording")));

  // A skip during the lesson.
  EXPECT_EQ(calendar_skip(*hub, calendar_env(), "a3"), CommandResult{});
  EXPECT_EQ(status_of("a3"), SlotStatus::missed);
  EXPECT_EQ(calendar_skip(*hub, calendar_env(), "a3"), std::unexpected(std::string("not_startable")));

  // Near the end of a1, a2 is offered next: the hand-over stops a1's lesson and starts a2's.
  clock.store(kNow + 2600);
  ASSERT_EQ(run(calendar_handoff(env())), CommandResult{});
  lesson = session::current_lesson(*controller);
  ASSERT_TRUE(lesson);
  const std::string second = lesson->id();
  EXPECT_NE(second, first);
  EXPECT_EQ(lesson->appointment_id(), "a2");
  EXPECT_EQ(current(), (CurrentRecording{second, "a2", kNow + 2600}));
  EXPECT_EQ(status_of("a1"), SlotStatus::done);
  EXPECT_EQ(status_of("a2"), SlotStatus::recording);
  // Nothing after a2 is offered: no further hand-over, and the lesson records on.
  clock.store(kNow + 2700);
  EXPECT_EQ(run(calendar_handoff(env())), std::unexpected(std::string("not_startable")));
  EXPECT_EQ(session::current_session_id(*controller), second);

  ASSERT_EQ(run(calendar_finish(env())), CommandResult{});
  EXPECT_FALSE(session::current_session_id(*controller));
  EXPECT_FALSE(current());
  EXPECT_EQ(status_of("a2"), SlotStatus::done);
  // A finish with nothing recording still succeeds.
  EXPECT_EQ(run(calendar_finish(env())), CommandResult{});

  sync();
  EXPECT_EQ(appointment_posts(),
            (std::vector<std::string>{
                fmt::format(R"(/api/v1/appointments/a1/start {{"lessonId":"{}"}})", first),
                "/api/v1/appointments/a3/skip {}",
                fmt::format(R"(/api/v1/appointments/a1/handoff {{"nextAppointmentId":"a2","nextLessonId":"{}"}})", second),
                "/api/v1/appointments/a2/finish {}",
            }));
  EXPECT_EQ(hub->ledger.lock()->pending_actions.size(), 0u);
  // Both lessons were opened on the server and their stops told.
  EXPECT_EQ(session_starts().size(), 2u);
  EXPECT_FALSE(hub->calendar_busy.load());
  EXPECT_GE(sink.named(kCalendarChangedEvent).size(), 4u);
}

TEST_F(CalendarCommandsTest, HandOverFromALessonStartedOutsideTheCalendarQueuesAStart) {
  serve({appointment("a2", kNow + 60, kNow + 2700)});
  auto toggled = session::start_session(*controller, lesson_env());
  ASSERT_TRUE(toggled) << toggled.error();
  ASSERT_EQ(run(calendar_handoff(env())), CommandResult{});
  const auto lesson = session::current_lesson(*controller);
  ASSERT_TRUE(lesson);
  EXPECT_NE(lesson->id(), *toggled->session_id);
  sync();
  EXPECT_EQ(appointment_posts(),
            (std::vector<std::string>{fmt::format(R"(/api/v1/appointments/a2/start {{"lessonId":"{}"}})", lesson->id())}));
}

TEST_F(CalendarCommandsTest, AFailedHandOverFinishesTheAppointmentLeft) {
  serve({appointment("a1", kNow, kNow + 2700), appointment("a2", kNow + 2700, kNow + 5400)});
  ASSERT_EQ(start("a1"), CommandResult{});
  {
    std::lock_guard lock(mutex);
    start_reply = test::TestResponse::json(403, R"({"detail":"consent_required"})");
  }
  clock.store(kNow + 2600);
  EXPECT_EQ(run(calendar_handoff(env())), std::unexpected(std::string("consent_required")));
  EXPECT_FALSE(session::current_session_id(*controller));
  EXPECT_FALSE(current());
  EXPECT_EQ(status_of("a1"), SlotStatus::done);
  EXPECT_EQ(status_of("a2"), SlotStatus::scheduled);
  EXPECT_FALSE(hub->calendar_busy.load());
  const auto queued = hub->ledger.lock()->pending_actions;
  ASSERT_EQ(queued.size(), 2u);
  EXPECT_EQ(queued.back().action, CalendarAction{FinishAction{"a1"}});
}

}  // namespace
}  // namespace kavro::calendar
