// The calendar's lesson commands in the real program, invoked from its page through
// WebKitWebDriver, against appointments the stand-in server keeps: a start records a lesson the
// server sees linked to its appointment, a skip reaches the server, a hand-over finishes the lesson
// and starts the next appointment's, and a finish stops it. The page also reads the appointments
// and students through the calendar relay.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/e2e_support.h"
#include "support/test_server.h"

namespace kavro::e2e {
namespace {
namespace fs = std::filesystem;

// The server's side of the appointments: listed on GET, changed by the status-change requests.
class AppointmentBook {
 public:
  void add(const std::string& id, std::chrono::system_clock::time_point starts, std::chrono::minutes length) {
    std::lock_guard lock(mutex_);
    order_.push_back(id);
    entries_[id] = Json{{"id", id},         {"studentId", "student-" + id},     {"studentName", "Student " + id},
                        {"startsAt", utc_text(starts)}, {"endsAt", utc_text(starts + length)}, {"status", "scheduled"},
                        {"lessonId", nullptr}};
  }
  Json get(const std::string& id) {
    std::lock_guard lock(mutex_);
    return entries_.at(id);
  }

  void serve(test::TestServer& server) {
    server.route("GET", "/api/v1/appointments", [this](const test::RecordedRequest&) {
      std::lock_guard lock(mutex_);
      Json list = Json::array();
      for (const auto& id : order_) list.push_back(entries_.at(id));
      return test::TestResponse::json(200, list.dump());
    });
    server.fallback([this](const test::RecordedRequest& r) {
      const std::string prefix = "/api/v1/appointments/";
      if (r.method != "POST" || !r.path.starts_with(prefix)) return test::TestResponse::json(200, "{}");
      const std::string rest = r.path.substr(prefix.size());
      const std::string id = rest.substr(0, rest.find('/'));
      const std::string verb = rest.substr(rest.find('/') + 1);
      const Json body = Json::parse(r.body, nullptr, false);
      std::lock_guard lock(mutex_);
      if (!entries_.contains(id)) return test::TestResponse::json(404, "{}");
      Json& entry = entries_[id];
      if (verb == "start") {
        entry["status"] = "recording";
        entry["lessonId"] = body.value("lessonId", "");
      } else if (verb == "finish") {
        entry["status"] = "done";
      } else if (verb == "skip") {
        entry["status"] = "missed";
      } else if (verb == "handoff") {
        entry["status"] = "done";
        Json& next = entries_[body.value("nextAppointmentId", "")];
        next["status"] = "recording";
        next["lessonId"] = body.value("nextLessonId", "");
      }
      return test::TestResponse::json(200, "{}");
    });
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> order_;
  std::map<std::string, Json> entries_;
};

class CalendarCommandsProgramTest : public ::testing::Test {
 protected:
  ProgramHome home_;
};

bool has_request(const test::TestServer& server, const std::string& method, const std::string& path) {
  for (const auto& r : server.requests()) {
    if (r.method == method && r.path == path) return true;
  }
  return false;
}

TEST_F(CalendarCommandsProgramTest, StartSkipHandOverAndFinishFromThePage) {
  test::TestServer server;
  AppointmentBook book;
  const auto now = std::chrono::system_clock::now();
  book.add("a1", now - std::chrono::minutes(1), std::chrono::minutes(45));
  book.add("a2", now + std::chrono::minutes(1), std::chrono::minutes(45));
  book.add("a3", now + std::chrono::minutes(90), std::chrono::minutes(45));
  book.serve(server);
  home_.write_settings({{"serverUrl", server.url()}, {"authToken", "kvs1_e2eCalendar"}, {"language", "en"}});

  ProgramSession program(kProgram, home_.env());
  ASSERT_TRUE(program.ok()) << program.error();
  // The first tick fetches the appointments; the card then offers a1.
  ASSERT_TRUE(eventually([&] {
    const Json view = program.invoke("corner_get_view");
    return view.contains("ok") && view["ok"]["view"]["kind"] == "start";
  }));
  EXPECT_EQ(program.invoke("calendar_start", {{"appointmentId", "nope"}}), (Json{{"rejected", "unknown_slot"}}));
  EXPECT_TRUE(program.invoke("calendar_start", Json::object()).contains("rejected"));  // no id

  // Start: a lesson records, and the server hears of it linked to a1.
  ASSERT_EQ(program.invoke("calendar_start", {{"appointmentId", "a1"}}), (Json{{"ok", nullptr}}));
  const Json state = program.invoke("session_state");
  ASSERT_EQ(state["ok"]["active"], true) << state.dump();
  const std::string first = state["ok"]["sessionId"];
  EXPECT_TRUE(has_request(server, "POST", "/api/v1/sessions/" + first + "/start"));
  ASSERT_TRUE(eventually([&] { return book.get("a1")["lessonId"] == first; })) << book.get("a1").dump();
  EXPECT_EQ(book.get("a1")["status"], "recording");
  EXPECT_EQ(program.invoke("calendar_start", {{"appointmentId", "a2"}}), (Json{{"rejected", "already_recording"}}));

  // Skip: reaches the server while the lesson records.
  ASSERT_EQ(program.invoke("calendar_skip", {{"appointmentId", "a3"}}), (Json{{"ok", nullptr}}));
  ASSERT_TRUE(eventually([&] { return book.get("a3")["status"] == "missed"; }));
  EXPECT_EQ(program.invoke("calendar_skip", {{"appointmentId", "a3"}}), (Json{{"rejected", "not_startable"}}));

  // Hand-over: a1's lesson stops, a2's starts, and the server links a2 to the new lesson.
  ASSERT_EQ(program.invoke("calendar_handoff"), (Json{{"ok", nullptr}}));
  const std::string second = program.invoke("session_state")["ok"]["sessionId"];
  EXPECT_NE(second, first);
  ASSERT_TRUE(eventually([&] { return book.get("a2")["lessonId"] == second; })) << book.get("a2").dump();
  EXPECT_EQ(book.get("a1")["status"], "done");
  EXPECT_EQ(book.get("a2")["status"], "recording");
  EXPECT_TRUE(eventually([&] { return has_request(server, "POST", "/api/v1/sessions/" + first + "/stop"); }));
  EXPECT_TRUE(has_request(server, "POST", "/api/v1/sessions/" + second + "/start"));

  // Finish: the lesson stops and a2 is done on the server.
  ASSERT_EQ(program.invoke("calendar_finish"), (Json{{"ok", nullptr}}));
  EXPECT_EQ(program.invoke("session_state")["ok"]["active"], false);
  ASSERT_TRUE(eventually([&] { return book.get("a2")["status"] == "done"; })) << book.get("a2").dump();
  EXPECT_TRUE(eventually([&] { return has_request(server, "POST", "/api/v1/sessions/" + second + "/stop"); }));

  // The status changes went out in the order the commands made them.
  std::vector<std::string> changes;
  for (const auto& r : server.requests()) {
    if (r.method == "POST" && r.path.starts_with("/api/v1/appointments/")) changes.push_back(r.path);
  }
  EXPECT_EQ(changes, (std::vector<std::string>{"/api/v1/appointments/a1/start", "/api/v1/appointments/a3/skip",
                                               "/api/v1/appointments/a1/handoff", "/api/v1/appointments/a2/finish"}));
}

// The card's own buttons, pressed as a tutor presses them (a click in the card's window), in the
// tutor's language and theme: skip, start, hand over, finish; the server hears each.
TEST_F(CalendarCommandsProgramTest, CardButtonsSkipStartHandOverAndFinish) {
  test::TestServer server;
  AppointmentBook book;
  const auto now = std::chrono::system_clock::now();
  book.add("a0", now - std::chrono::minutes(2), std::chrono::minutes(45));
  book.add("a1", now - std::chrono::minutes(1), std::chrono::minutes(45));
  book.add("a2", now + std::chrono::minutes(1), std::chrono::minutes(45));
  book.serve(server);
  home_.write_settings({{"serverUrl", server.url()}, {"authToken", "kvs1_e2eCardButtons"}, {"language", "es"}});

  ProgramSession program(kProgram, home_.env());
  ASSERT_TRUE(program.ok()) << program.error();
  // The tutor's theme is the main page's choice; the card follows it.
  program.run("localStorage.setItem('kavro-theme', 'dark'); return null;");
  const std::string card_window = program.other_window();
  ASSERT_FALSE(card_window.empty());
  program.post("/window", {{"handle", card_window}});

  // Waits for the card to show `selector` enabled, then clicks it through the driver (a real
  // pointer press); answers the driver's reply (null when the click went through).
  auto click = [&](const std::string& selector) {
    if (!eventually([&] {
          return program.run("const b = document.querySelector(\"" + selector + "\");"
                             "return !!b && !b.disabled && !b.classList.contains('hidden') &&"
                             "  !document.getElementById('card').classList.contains('hidden');") == true;
        })) {
      return Json{{"missing", selector}};
    }
    const Json found = program.post("/element", {{"using", "css selector"}, {"value", selector}});
    if (!found.is_object() || found.empty() || found.contains("error")) return found;
    return program.post("/element/" + found.begin().value().get<std::string>() + "/click", Json::object());
  };
  auto button = [](const std::string& action) { return "#buttons button[data-action='" + action + "']"; };

  // Skip the lesson of the moment; the card then offers the next one.
  ASSERT_TRUE(eventually([&] {
    return program.run("return document.documentElement.lang === 'es' &&"
                       "  document.documentElement.getAttribute('data-theme') === 'dark' &&"
                       "  !!document.querySelector(\"" + button("start") + "\");") == true;
  }));
  EXPECT_EQ(program.run("return document.querySelector(\"" + button("start") + "\").textContent;"),
            program.run("return KAVRO_I18N.t('es', 'cornerStartBtn');"));
  ASSERT_TRUE(click("#skip-btn").is_null());
  ASSERT_TRUE(eventually([&] { return book.get("a0")["status"] == "missed"; })) << book.get("a0").dump();

  // Start: a1's lesson records.
  ASSERT_TRUE(click(button("start")).is_null());
  ASSERT_TRUE(eventually([&] { return book.get("a1")["status"] == "recording"; })) << book.get("a1").dump();
  const std::string first = program.invoke("session_state")["ok"]["sessionId"];
  EXPECT_EQ(book.get("a1")["lessonId"], first);
  EXPECT_TRUE(has_request(server, "POST", "/api/v1/sessions/" + first + "/start"));

  // Hand over to a2: a1's lesson stops and a2's starts.
  ASSERT_TRUE(click(button("handoff")).is_null());
  ASSERT_TRUE(eventually([&] { return book.get("a2")["status"] == "recording"; })) << book.get("a2").dump();
  const std::string second = program.invoke("session_state")["ok"]["sessionId"];
  EXPECT_NE(second, first);
  EXPECT_EQ(book.get("a1")["status"], "done");
  EXPECT_TRUE(eventually([&] { return has_request(server, "POST", "/api/v1/sessions/" + first + "/stop"); }));

  // Finish: the lesson stops and a2 is done.
  ASSERT_TRUE(click(button("finish")).is_null());
  ASSERT_TRUE(eventually([&] { return book.get("a2")["status"] == "done"; })) << book.get("a2").dump();
  EXPECT_EQ(program.invoke("session_state")["ok"]["active"], false);
  EXPECT_TRUE(eventually([&] { return has_request(server, "POST", "/api/v1/sessions/" + second + "/stop"); }));
}

// The relay: the page reads the appointments and the students from the server, with the tutor's
// token, and is refused a session action and a status change.
TEST_F(CalendarCommandsProgramTest, PageReadsAppointmentsAndStudentsThroughTheRelay) {
  test::TestServer server;
  AppointmentBook book;
  book.add("a1", std::chrono::system_clock::now() + std::chrono::hours(3), std::chrono::minutes(45));
  book.serve(server);
  server.route("GET", "/api/v1/students", test::TestResponse::json(200, R"([{"id":"student-a1","name":"Student a1"}])"));
  home_.write_settings({{"serverUrl", server.url()}, {"authToken", "kvs1_e2eRelay"}, {"language", "en"}});

  ProgramSession program(kProgram, home_.env());
  ASSERT_TRUE(program.ok()) << program.error();
  const Json appointments =
      program.invoke("calendar_api", {{"method", "get"}, {"path", "/api/v1/appointments?from=a&to=b"}, {"body", nullptr}});
  ASSERT_TRUE(appointments.contains("ok")) << appointments.dump();
  EXPECT_EQ(appointments["ok"]["status"], 200);
  ASSERT_EQ(appointments["ok"]["body"].size(), 1u) << appointments.dump();
  EXPECT_EQ(appointments["ok"]["body"][0]["id"], "a1");
  const Json students = program.invoke("calendar_api", {{"method", "GET"}, {"path", "/api/v1/students?limit=20"}});
  EXPECT_EQ(students, (Json{{"ok", {{"status", 200}, {"body", Json::parse(R"([{"id":"student-a1","name":"Student a1"}])")}}}}));
  test::RecordedRequest read;
  for (const auto& r : server.requests()) {
    if (r.target == "/api/v1/students?limit=20") read = r;
  }
  EXPECT_EQ(read.header("Authorization"), "Bearer kvs1_e2eRelay");

  EXPECT_EQ(program.invoke("calendar_api", {{"method", "POST"}, {"path", "/api/v1/sessions/x/stop?y=/report"}}),
            (Json{{"rejected", "Blocked calendar path"}}));
  EXPECT_EQ(program.invoke("calendar_api", {{"method", "POST"}, {"path", "/api/v1/appointments/a1/skip"}}),
            (Json{{"rejected", "Use the calendar_* commands for status changes"}}));
  EXPECT_EQ(program.invoke("calendar_api", {{"method", "HEAD"}, {"path", "/api/v1/students"}}),
            (Json{{"rejected", "Blocked calendar method"}}));
  for (const auto& r : server.requests()) EXPECT_EQ(r.path.find("/stop"), std::string::npos) << r.path;
  EXPECT_EQ(book.get("a1")["status"], "scheduled");
}

}  // namespace
}  // namespace kavro::e2e
