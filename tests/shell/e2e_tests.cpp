// End to end: a real program started by WebKitWebDriver, driven over the W3C WebDriver protocol; and
// single instance across two real processes.
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/child_process.h"
#include "support/socket_helpers.h"
#include "support/temp_dir.h"
#include "support/test_time.h"

extern char** environ;

namespace {

using Json = nlohmann::json;
using namespace std::chrono_literals;

// The program under test: for now the shell probe (its command "echo" answers {window, args}).
constexpr const char* kProgram = KAVRO_E2E_PROGRAM;
constexpr const char* kWebDriver = KAVRO_WEBDRIVER;
// A bound on every wait: only a hang reaches it.
const std::chrono::milliseconds kLimit = kavro::test::hang_limit();

std::string unique_app_id() {
  static int counter = 0;
  return "app.kavro.marlune.e2e.p" + std::to_string(getpid()) + "n" + std::to_string(counter++);
}

using kavro::test::Child;
using kavro::test::ChildOutput;
using kavro::test::free_port;

using kavro::test::TempDir;

Json body_of(const httplib::Result& result) {
  if (!result) return Json{{"transport", httplib::to_string(result.error())}};
  return Json::parse(result->body, nullptr, false);
}

TEST(EndToEnd, WebDriverInvokesACommandFromThePage) {
  ASSERT_TRUE(std::filesystem::exists(kWebDriver)) << "webkit2gtk-driver is not installed";
  const int port = free_port();
  Child driver({kWebDriver, "--port=" + std::to_string(port), "--host=127.0.0.1"});
  ASSERT_TRUE(driver.started());
  httplib::Client client("127.0.0.1", port);
  client.set_read_timeout(std::chrono::duration_cast<std::chrono::seconds>(kLimit).count(), 0);
  const auto deadline = std::chrono::steady_clock::now() + kLimit;
  bool up = false;
  while (!up && std::chrono::steady_clock::now() < deadline) {
    auto status = client.Get("/status");
    up = status && status->status == 200;
    if (!up) std::this_thread::sleep_for(50ms);
  }
  ASSERT_TRUE(up) << "WebKitWebDriver did not answer";

  TempDir data;
  const Json capabilities = {
      {"capabilities",
       {{"alwaysMatch",
         {{"webkitgtk:browserOptions",
           {{"binary", kProgram},
            {"args", {"--automation", "--app-id=" + unique_app_id(), "--data-dir=" + data.path().string()}}}},
          {"timeouts", {{"script", kLimit.count()}, {"pageLoad", kLimit.count()}}}}}}}};
  const Json session = body_of(client.Post("/session", capabilities.dump(), "application/json"));
  ASSERT_TRUE(session.contains("value") && session["value"].contains("sessionId")) << session.dump();
  const std::string id = session["value"]["sessionId"];
  const std::string base = "/session/" + id;

  EXPECT_EQ(body_of(client.Get(base + "/url"))["value"], "kavro://localhost/index.html");
  EXPECT_EQ(body_of(client.Get(base + "/title"))["value"], "kavro");
  EXPECT_EQ(body_of(client.Get(base + "/window/handles"))["value"].size(), 2u);

  const Json script = {
      {"script",
       "const done = arguments[arguments.length - 1];"
       "window.__KAVRO_SHELL__.invoke('echo', {n: 7, text: 'привет'})"
       "  .then(done, e => done({rejected: e}));"},
      {"args", Json::array()}};
  const Json answer = body_of(client.Post(base + "/execute/async", script.dump(), "application/json"));
  EXPECT_EQ(answer["value"], (Json{{"window", "main"}, {"args", {{"n", 7}, {"text", "привет"}}}}))
      << answer.dump();

  const Json unknown = {
      {"script",
       "const done = arguments[arguments.length - 1];"
       "window.__KAVRO_SHELL__.invoke('no_such_command').then(done, e => done({rejected: e}));"},
      {"args", Json::array()}};
  EXPECT_EQ(body_of(client.Post(base + "/execute/async", unknown.dump(), "application/json"))["value"],
            (Json{{"rejected", "Command no_such_command not found"}}));

  auto closed = client.Delete(base);
  EXPECT_TRUE(closed && closed->status == 200);
}

TEST(EndToEnd, ASecondLaunchHandsOverAndEnds) {
  TempDir data;
  const std::string app_id = unique_app_id();
  Child first({kProgram, "--app-id=" + app_id, "--data-dir=" + data.path().string()}, std::nullopt,
              ChildOutput::captured);
  ASSERT_TRUE(first.started());
  ASSERT_EQ(first.read_line(), "ready");
  Child second({kProgram, "--app-id=" + app_id, "--data-dir=" + data.path().string()}, std::nullopt,
               ChildOutput::captured);
  ASSERT_TRUE(second.started());
  EXPECT_EQ(second.wait(), 0);
  EXPECT_EQ(second.read_line(), "");
  EXPECT_EQ(first.read_line(), "second-instance");
}

}  // namespace
