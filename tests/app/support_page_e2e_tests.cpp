// The support form and the beta survey window in the real program's WebKit against the stand-in
// server: a message sent from the toolbar's form reaches the server with its topic and this
// installation's diagnostics (and never the token), and the survey the server says is due opens in
// the desktop's browser, whose opener a recording stand-in takes the place of.
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/e2e_support.h"
#include "support/test_server.h"

namespace kavro::e2e {
namespace {
namespace fs = std::filesystem;

class SupportPageTest : public ::testing::Test {
 protected:
  // Starts the program as a device past its first-run steps, in English, with `extra_env`; signs in
  // against `server` and waits until the page counts as signed in.
  ::testing::AssertionResult start_signed_in(std::optional<ProgramSession>& program, test::TestServer& server,
                                             std::map<std::string, std::string> extra_env = {}) const {
    home_.write_settings_text(R"({"onboarded":true,"language":"en","languageConfirmed":true})");
    program.emplace(kProgram, home_.env(std::move(extra_env)));
    if (!program->ok()) return ::testing::AssertionFailure() << "the program did not start: " << program->error();
    const bool ready = eventually([&] {
      return program->run("return document.readyState === 'complete' && !!window.KAVRO_HOST;") == true;
    }, kLimit);
    if (!ready) return ::testing::AssertionFailure() << "the main page did not get ready";
    const Json signed_in = sign_in(*program, server, false);
    if (signed_in != Json{{"ok", true}}) return ::testing::AssertionFailure() << "sign-in: " << signed_in.dump();
    // The sign-in card of the first look stays up behind a sign-in made by command.
    program->run("document.getElementById('auth-scrim').classList.add('hidden'); return null;");
    return ::testing::AssertionSuccess();
  }

  static bool shown(ProgramSession& program, const std::string& scrim) {
    return program.run("const s = document.getElementById('" + scrim + "');"
                       "return !!s && !s.classList.contains('hidden');") == true;
  }

  // The requests the stand-in server took for `method` `path`.
  static std::vector<test::RecordedRequest> requests_to(const test::TestServer& server, const std::string& method,
                                                        const std::string& path) {
    std::vector<test::RecordedRequest> found;
    for (const auto& request : server.requests()) {
      if (request.method == method && request.path == path) found.push_back(request);
    }
    return found;
  }

  // The server's lists for the dashboard: empty.
  static void route_empty_dashboard(test::TestServer& server) {
    for (const char* list : {"/api/v1/students", "/api/v1/lessons", "/api/v1/appointments"}) {
      server.route("GET", list, test::TestResponse::json(200, "[]"));
    }
    server.fallback([](const test::RecordedRequest&) { return test::TestResponse::json(200, "{}"); });
  }

  ProgramHome home_;
};

// The tutor opens the form from the toolbar, picks a topic, types a message and sends it; a server
// that is down leaves the message in the form for another try. The server gets the trimmed message,
// the topic, the account's address to answer and the diagnostics, which name this platform and
// architecture and carry no token; the form thanks and closes.
TEST_F(SupportPageTest, MessageFromTheToolbarReachesTheServerWithItsDiagnostics) {
  test::TestServer server;
  const std::string token = route_login(server, "T-Support");
  // The first send meets a server that is down; the second goes through.
  auto sends = std::make_shared<std::atomic<int>>(0);
  server.route("POST", "/api/v1/support", [sends](const test::RecordedRequest&) {
    if (sends->fetch_add(1) == 0) return test::TestResponse::json(503, R"({"detail":"maintenance"})");
    return test::TestResponse::json(201, R"({"id":"sup-1"})");
  });
  route_empty_dashboard(server);

  std::optional<ProgramSession> program;
  ASSERT_TRUE(start_signed_in(program, server));

  ASSERT_EQ(click(*program, "#support-btn"), nullptr);
  ASSERT_TRUE(eventually([&] { return shown(*program, "support-scrim"); }));
  EXPECT_EQ(program->run("return document.activeElement && document.activeElement.id;"), "support-message");
  program->run("document.getElementById('support-topic').value = 'recording'; return null;");
  // Typed by the driver's keyboard into the message box, white space around it and text beyond ASCII.
  const Json box = program->post("/element", {{"using", "css selector"}, {"value", "#support-message"}});
  ASSERT_TRUE(box.is_object() && !box.empty() && !box.contains("error")) << box.dump();
  const std::string message = "The student's voice is missing — ¿por qué? «тишина»";
  const Json typed = program->post("/element/" + box.begin().value().get<std::string>() + "/value",
                                   {{"text", "  " + message + "  "}});
  ASSERT_TRUE(typed.is_null()) << typed.dump();
  ASSERT_EQ(click(*program, "#support-send-btn"), nullptr);

  // The failure is said in the form, which keeps the message for another try.
  ASSERT_TRUE(eventually([&] {
    return program->run("return document.getElementById('support-status').textContent;") ==
           program->run("return window.KAVRO_HOST.tr('supFailed');");
  })) << program->run("return document.getElementById('support-status').textContent;").dump();
  EXPECT_TRUE(shown(*program, "support-scrim"));
  EXPECT_EQ(program->run("return document.getElementById('support-message').value;"), "  " + message + "  ");
  ASSERT_EQ(click(*program, "#support-send-btn"), nullptr);

  ASSERT_TRUE(eventually([&] { return requests_to(server, "POST", "/api/v1/support").size() == 2; }))
      << program->run("return document.getElementById('support-status').textContent;").dump();
  const auto sent = requests_to(server, "POST", "/api/v1/support");
  EXPECT_EQ(sent[0].body, sent[1].body);
  EXPECT_EQ(sent[1].header("Authorization"), "Bearer " + token);
  const Json body = Json::parse(sent[1].body, nullptr, false);
  ASSERT_TRUE(body.is_object()) << sent[1].body;
  EXPECT_EQ(body["topic"], "recording");
  EXPECT_EQ(body["message"], message);
  EXPECT_EQ(body["replyEmail"], "ann@example.com");

  const Json diagnostics = body["diagnostics"];
  ASSERT_TRUE(diagnostics.is_object()) << body.dump();
  const Json info = program->invoke("get_platform_info");
  ASSERT_TRUE(info.contains("ok")) << info.dump();
  ASSERT_EQ(info["ok"]["platform"], "linux");
  // The platform and the architecture; the Windows build number only on Windows.
  EXPECT_EQ(diagnostics["os"], "linux " + info["ok"]["arch"].get<std::string>()) << diagnostics.dump();
  EXPECT_EQ(diagnostics["serverUrl"], server.url());
  EXPECT_EQ(diagnostics["language"], "en");
  EXPECT_EQ(diagnostics["sessionActive"], false);
  EXPECT_TRUE(diagnostics["warnings"].is_array()) << diagnostics.dump();
  EXPECT_TRUE(diagnostics["appVersion"].is_string() && !diagnostics["appVersion"].get<std::string>().empty())
      << diagnostics.dump();
  // The token goes in the request's header only: nowhere in the body, under any name.
  EXPECT_EQ(sent[1].body.find(token), std::string::npos) << sent[1].body;
  EXPECT_EQ(sent[1].body.find("kvs1_"), std::string::npos) << sent[1].body;
  EXPECT_FALSE(diagnostics.contains("authToken")) << diagnostics.dump();

  // The form thanks the tutor, empties the message and closes by itself.
  EXPECT_TRUE(eventually([&] {
    return program->run("return document.getElementById('support-status').textContent;") ==
           program->run("return window.KAVRO_HOST.tr('supSent');");
  }));
  EXPECT_TRUE(eventually([&] { return !shown(*program, "support-scrim"); }));
  EXPECT_EQ(program->run("return document.getElementById('support-message').value;"), "");
}

// The server says survey 2 is due: after the sign-in the window asks for it and tells the server it
// was shown; "Take the survey" hands its address, unchanged, to the desktop's opener and the window
// goes away.
TEST_F(SupportPageTest, DueBetaSurveyOpensInTheDesktopBrowser) {
  const fs::path bin = home_.path() / "bin";
  const fs::path opened = home_.path() / "opened.txt";
  write_recording_opener(bin, opened);
  const char* path = std::getenv("PATH");

  test::TestServer server;
  route_login(server, "T-Beta");
  const std::string survey = "https://forms.kavro.app/s/week-1?t=Ab12&lang=en";
  server.route("GET", "/api/v1/beta/me",
               test::TestResponse::json(
                   200, Json{{"participant", true},
                             {"pendingSurvey", 2},
                             {"recordedMinutes", 250},
                             {"requiredMinutes", 600},
                             {"surveys",
                              Json::array({{{"no", 1}, {"completedAt", "2026-12-01T10:00:00Z"}, {"available", true},
                                            {"url", "https://forms.kavro.app/s/first"}},
                                           {{"no", 2}, {"completedAt", nullptr}, {"available", true}, {"url", survey}}})}}
                            .dump()));
  server.route("POST", "/api/v1/beta/surveys/2/shown", test::TestResponse::json(200, "{}"));
  route_empty_dashboard(server);

  std::optional<ProgramSession> program;
  ASSERT_TRUE(start_signed_in(program, server, {{"PATH", bin.string() + ":" + (path != nullptr ? path : "/usr/bin:/bin")}}));

  // The check a few seconds after the account change (or the first one after the start) asks.
  ASSERT_TRUE(eventually([&] { return shown(*program, "beta-scrim"); }))
      << server.requests().size() << " requests; beta/me asked "
      << requests_to(server, "GET", "/api/v1/beta/me").size() << " times";
  EXPECT_EQ(program->run("return document.getElementById('beta-title').textContent;"),
            program->run("return window.KAVRO_HOST.tr('betaSurveyTitle2');"));
  EXPECT_EQ(program->run("return document.getElementById('beta-progress').textContent;"),
            program->run("return window.KAVRO_HOST.tr('betaProgress', {hours: 4, hoursNeeded: 10, surveys: 1, surveysNeeded: 3});"));
  EXPECT_TRUE(eventually([&] { return requests_to(server, "POST", "/api/v1/beta/surveys/2/shown").size() == 1; }));

  ASSERT_EQ(click(*program, "#beta-go-btn"), nullptr);
  EXPECT_TRUE(eventually([&] { return file_text(opened) == survey; })) << file_text(opened);
  EXPECT_TRUE(eventually([&] { return !shown(*program, "beta-scrim"); }));
}

}  // namespace
}  // namespace kavro::e2e
