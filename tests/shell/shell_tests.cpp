// The window shell with real WebKit views under the test X server: commands, events, the guards of
// the command channel, the content security policy, local storage and the windows' attributes.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "shell/embedded_assets.h"
#include "shell/shell.h"
#include "support/test_server.h"
#include "support/temp_dir.h"
#include "support/test_time.h"

namespace kavro::shell_testing {
// The test pages' asset table, which options() hands to every shell started here unless a test
// passes another.
const kavro::shell::AssetTable& test_pages();
}

namespace {

using namespace kavro::shell;
using namespace kavro::seams;
using kavro::Json;
using namespace std::chrono_literals;

// A bound on every wait: only a hang reaches it.
const std::chrono::milliseconds kLimit = kavro::test::hang_limit();

// Each call gives a new application id made of the process id and a counter, so every shell these
// tests start is primary, even with tests running in parallel processes. start() asserts
// StartResult::primary, which a shared id would break by handing over.
std::string unique_app_id() {
  static std::atomic<int> counter{0};
  return "app.kavro.marlune.test.p" + std::to_string(getpid()) + "n" + std::to_string(counter++);
}

// Runs a shell command and returns all of its standard output, or an empty string if popen fails.
// fgets reads at most 4095 characters per call, so longer lines arrive in pieces that are appended
// unchanged.
std::string run_command(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  std::array<char, 4096> buffer{};
  while (std::fgets(buffer.data(), buffer.size(), pipe) != nullptr) out += buffer.data();
  pclose(pipe);
  return out;
}

// A local HTTP server on 127.0.0.1 that counts requests and keeps what pages report to it.
class LocalServer {
 public:
  // Three routes: the framed page, POST /report answering ok, and a fallback page for any other
  // request, so every request gets an HTML answer and is recorded.
  LocalServer() {
    server_.route("GET", "/frame.html", [this](const kavro::test::RecordedRequest&) { return html(frame_page_); });
    server_.route("POST", "/report", kavro::test::TestResponse::text(200, "ok"));
    server_.fallback([](const kavro::test::RecordedRequest&) { return html("<p>outside</p>"); });
  }
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(server_.port()); }
  // Requests for anything but a report.
  int hits() const {
    const auto seen = server_.requests();
    return static_cast<int>(std::count_if(seen.begin(), seen.end(), [](const auto& r) { return r.path != "/report"; }));
  }
  // The bodies of POST /report requests in arrival order; each is the JSON the framed page sends.
  std::vector<std::string> reports() const {
    std::vector<std::string> bodies;
    for (const auto& r : server_.requests()) {
      if (r.method == "POST" && r.path == "/report") bodies.push_back(r.body);
    }
    return bodies;
  }

 private:
  // TestResponse::text with the content type set to text/html, so the body is loaded as a page.
  static kavro::test::TestResponse html(std::string body) {
    auto response = kavro::test::TestResponse::text(200, std::move(body));
    response.content_type = "text/html";
    return response;
  }

  // The framed page tries the command channel directly: it has no token, and it cannot read the
  // parent's bridge.
  const std::string frame_page_ = R"(<!DOCTYPE html><html><body><script>
    var results = {};
    function report() { fetch('/report', { method: 'POST', body: JSON.stringify(results) }); }
    try { results.parentShell = typeof parent.__KAVRO_SHELL__; } catch (e) { results.parentShell = 'blocked'; }
    var h = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.kavro;
    results.hasHandler = !!h;
    if (!h) { report(); } else {
      var pending = 2;
      function done(key, value) { results[key] = value; if (--pending === 0) report(); }
      h.postMessage({ cmd: 'echo', args: {} }).then(
        function (r) { done('noToken', 'answered ' + JSON.stringify(r)); },
        function (e) { done('noToken', 'refused ' + e); });
      h.postMessage({ token: '00112233', cmd: 'echo', args: {} }).then(
        function (r) { done('badToken', 'answered ' + JSON.stringify(r)); },
        function (e) { done('badToken', 'refused ' + e); });
    }
  </script></body></html>)";
  kavro::test::TestServer server_;  // last: stopped before the page it serves goes
};

class ShellTest : public ::testing::Test {
 protected:
  // The shell goes first. The threads started by 'later' are then joined, and they must be,
  // because destroying a joinable std::thread ends the program.
  void TearDown() override {
    shell_.reset();
    for (auto& t : threads_) t.join();
  }

  // Options for one shell: a new application id, the fixture's temporary data directory, and the
  // asset table by address, so the table passed must outlive the shell. Blocked navigations are
  // kept in blocked_ as "window uri".
  ShellOptions options(const AssetTable& assets = kavro::shell_testing::test_pages()) {
    ShellOptions o;
    o.application_id = unique_app_id();
    o.data_dir = data_dir_;
    o.assets = &assets;
    o.on_blocked_navigation = [this](std::string_view window, std::string_view uri) {
      blocked_.emplace_back(std::string(window) + " " + std::string(uri));
    };
    return o;
  }

  // A fatal gtest assertion in a helper returns only from the helper, not from the test. Waiting
  // for both bridges lets every test call __KAVRO_SHELL__ in either page at once.
  void start(ShellOptions o) {
    shell_ = std::make_unique<Shell>(std::move(o));
    shell_->set_command_handler([this](CommandRequest& request, Reply& reply) { return handle(request, reply); });
    shell_->on_ready([this] { ready_ = true; });
    auto started = shell_->start();
    ASSERT_TRUE(started.has_value()) << started.error();
    ASSERT_EQ(*started, StartResult::primary);
    // run_until pumps the main loop until on_ready has set ready_ or the hang limit passes.
    ASSERT_TRUE(shell_->run_until([this] { return ready_; }, kLimit));
    wait_for_bridge("main");
    wait_for_bridge("corner");
  }

  // Returning false means the command is unknown, and the shell answers "Command <name> not
  // found". calls_ counts every call, unknown ones included, so a test that compares it before and
  // after shows that a message never reached the handler.
  bool handle(CommandRequest& request, Reply& reply) {
    ++calls_;
    const std::string& name = request.command;
    if (name == "echo") {
      reply.resolve({{"window", request.window}, {"args", std::get<Json>(request.payload)}});
    } else if (name == "fail_text") {
      reply.reject("busy");
    } else if (name == "fail_object") {
      reply.reject({{"kind", "rate_limited"}, {"detail", "slow down"}, {"retryAfterSec", 30}, {"code", nullptr}});
    } else if (name == "raw") {
      if (!request.is_raw()) {
        reply.reject("raw_body_required");
      } else {
        const auto& raw = std::get<RawBody>(request.payload);
        reply.resolve({{"bytes", raw.bytes}, {"headers", raw.headers}});
      }
    } else if (name == "later") {
      // The reply is moved into a worker that resolves it off the main thread, and the page still
      // gets the answer; TearDown joins the worker.
      threads_.emplace_back([r = std::move(reply)]() mutable { r.resolve("answered from a worker"); });
    } else if (name == "drop") {
      // Answers nothing: the shell must still settle the call.
    } else if (name == "emit_then_answer") {
      // Fifty events go to the calling window before the reply; the events test checks that all
      // fifty have arrived by the time the page sees the answer, 50.
      for (int i = 0; i < 50; ++i) EXPECT_TRUE(shell_->events().emit_to(request.window, "seq", i).has_value());
      reply.resolve(50);
    } else {
      return false;
    }
    return true;
  }

  // Runs `script` (the body of an async function) in the window's page and waits for its result.
  Json eval(std::string_view window, const std::string& script) {
    // Stays empty until the evaluate callback stores the outcome, which run_until waits for.
    std::optional<std::expected<Json, std::string>> result;
    shell_->evaluate(window, script, [&result](std::expected<Json, std::string> r) { result = std::move(r); });
    EXPECT_TRUE(shell_->run_until([&result] { return result.has_value(); }, kLimit)) << script;
    // On a timeout the result is the string "no result", and on a script error it is the error
    // text, so the caller's comparison fails and shows it.
    if (!result) return Json("no result");
    EXPECT_TRUE(result->has_value()) << script << ": " << result->error();
    return result->has_value() ? **result : Json(result->error());
  }

  // Polls with one evaluation per round: each round starts an evaluate and pumps the loop until
  // that answer comes, so the outer run_until's condition itself runs the loop. Ready means the
  // document has finished loading and the page bridge object exists.
  void wait_for_bridge(std::string_view window) {
    const std::string ready =
        "return document.readyState === 'complete' && typeof window.__KAVRO_SHELL__ === 'object';";
    bool ok = false;
    ASSERT_TRUE(shell_->run_until(
        [&] {
          std::optional<bool> answer;
          shell_->evaluate(window, ready, [&answer](std::expected<Json, std::string> r) {
            answer = r.has_value() && *r == Json(true);
          });
          shell_->run_until([&answer] { return answer.has_value(); }, kLimit);
          ok = answer.value_or(false);
          return ok;
        },
        kLimit))
        << window;
  }

  // The first life of LocalStorageIsSharedAndSurvivesARestart, with the program's own pages. The
  // theme starts light, the corner page records storage events, and the main page's write must
  // raise one there. Storage events fire only in another page of the same origin that shares the
  // storage.
  void first_life_with_storage() {
    start(options(embedded_ui_assets()));
    EXPECT_EQ(eval("main", "return document.documentElement.dataset.theme;"), Json("light"));
    eval("corner", "window.storageEvents = []; window.addEventListener('storage', "
                   "e => storageEvents.push([e.key, e.newValue])); return true;");
    eval("main", "localStorage.setItem('kavro-theme', 'dark'); return true;");
    ASSERT_TRUE(shell_->run_until(
        [this] { return eval("corner", "return storageEvents.length;") == Json(1); }, kLimit));
    EXPECT_EQ(eval("corner", "return storageEvents[0];"), (Json{"kavro-theme", "dark"}));
  }

  // temp_ is declared before data_dir_, so it is constructed first and its path is ready when
  // data_dir_ copies it.
  kavro::test::TempDir temp_;
  const std::filesystem::path data_dir_ = temp_.path();
  std::unique_ptr<Shell> shell_;
  bool ready_ = false;
  int calls_ = 0;
  // Worker threads started by the 'later' command; TearDown joins them.
  std::vector<std::thread> threads_;
  std::vector<std::string> blocked_;
};

TEST_F(ShellTest, CommandsAnswerValuesAndErrorsUnchanged) {
  start(options());
  EXPECT_EQ(eval("main", "return await __KAVRO_SHELL__.invoke('echo', {a: 1, s: 'é'});"),
            (Json{{"window", "main"}, {"args", {{"a", 1}, {"s", "é"}}}}));
  EXPECT_EQ(eval("corner", "return await __KAVRO_SHELL__.invoke('echo');"),
            (Json{{"window", "corner"}, {"args", Json::object()}}));
  // '%s' is replaced by the command name at its first occurrence. Each rejection comes back as
  // {type, value}, so the test sees whether a string stayed a string and an object stayed an
  // object.
  const std::string catching = "try { await __KAVRO_SHELL__.invoke('%s', {}); return 'resolved'; } "
                               "catch (e) { return {type: typeof e, value: e}; }";
  auto rejection = [&](const char* command) {
    std::string script = catching;
    script.replace(script.find("%s"), 2, command);
    return eval("main", script);
  };
  EXPECT_EQ(rejection("fail_text"), (Json{{"type", "string"}, {"value", "busy"}}));
  // An object rejection keeps every member, the null one included.
  EXPECT_EQ(rejection("fail_object"),
            (Json{{"type", "object"},
                  {"value", {{"kind", "rate_limited"}, {"detail", "slow down"}, {"retryAfterSec", 30}, {"code", nullptr}}}}));
  EXPECT_EQ(rejection("nope"), (Json{{"type", "string"}, {"value", "Command nope not found"}}));
  // When the handler leaves a reply unanswered, the shell settles it with this text once the reply
  // is dropped.
  EXPECT_EQ(rejection("drop"), (Json{{"type", "string"}, {"value", "Command drop returned no answer"}}));
  EXPECT_EQ(eval("main", "return await __KAVRO_SHELL__.invoke('later');"), Json("answered from a worker"));
  // The bridge is frozen and cannot be replaced by a page script.
  EXPECT_EQ(eval("main", "try { window.__KAVRO_SHELL__ = null; } catch (e) {} "
                         "return [Object.isFrozen(__KAVRO_SHELL__), typeof __KAVRO_SHELL__.invoke];"),
            (Json{true, "function"}));
}

TEST_F(ShellTest, RawBytesArriveWithTheirHeaders) {
  start(options());
  // Raw bodies keep every byte value from 0 to 255. Header names arrive lower-cased and values
  // unchanged, with their percent escapes not decoded, and the header keys come back sorted.
  const Json answer = eval("main", R"(
    const bytes = new Uint8Array([0, 1, 2, 127, 128, 255]);
    return await __KAVRO_SHELL__.invoke('raw', bytes,
        {headers: {'X-Stage-Id': 'stage_1', 'x-file-name': 'caf%C3%A9.pdf'}});)");
  EXPECT_EQ(answer, (Json{{"bytes", {0, 1, 2, 127, 128, 255}},
                          {"headers", {{"x-file-name", "caf%C3%A9.pdf"}, {"x-stage-id", "stage_1"}}}}));
  // A view into a larger buffer sends only its own bytes; an ArrayBuffer works too.
  EXPECT_EQ(eval("main", R"(
    const whole = new Uint8Array([9, 8, 7, 6, 5]);
    const a = await __KAVRO_SHELL__.invoke('raw', whole.subarray(1, 3));
    const b = await __KAVRO_SHELL__.invoke('raw', new Uint8Array([4, 2]).buffer);
    return [a.bytes, b.bytes, a.headers];)"),
            (Json{{8, 7}, {4, 2}, Json::object()}));
  // A plain object is not a raw body, so the handler's raw_body_required rejection reaches the
  // page as a string.
  EXPECT_EQ(eval("main", "try { await __KAVRO_SHELL__.invoke('raw', {}); } catch (e) { return e; }"),
            Json("raw_body_required"));
}

TEST_F(ShellTest, EventsArriveInOrderAndOnlyWhereTheyAreSent) {
  start(options());
  const std::string subscribe = R"(
    window.got = [];
    window.unlistenSeq = await __KAVRO_SHELL__.listen('seq', e => window.got.push(['seq', e.payload, e.event]));
    await __KAVRO_SHELL__.listen('note', e => window.got.push(['note', e.payload]));
    return true;)";
  // Both pages subscribe the same way, so an event that reached the wrong page would show in that
  // page's got list.
  ASSERT_EQ(eval("main", subscribe), Json(true));
  ASSERT_EQ(eval("corner", subscribe), Json(true));

  // Events emitted before a reply reach the page before the reply does.
  EXPECT_EQ(eval("main", "const n = await __KAVRO_SHELL__.invoke('emit_then_answer'); return [n, got.length];"),
            (Json{50, 50}));
  const Json main_got = eval("main", "return got;");
  for (int i = 0; i < 50; ++i) EXPECT_EQ(main_got[i], (Json{"seq", i, "seq"}));
  // emit_to sent only to the calling window, so the corner heard nothing.
  EXPECT_EQ(eval("corner", "return got.length;"), Json(0));

  // From another thread, to one window and to all.
  std::thread emitter([this] {
    for (int i = 0; i < 200; ++i) EXPECT_TRUE(shell_->events().emit_to("corner", "note", i).has_value());
    EXPECT_TRUE(shell_->events().emit_all("note", {{"last", true}}).has_value());
  });
  emitter.join();
  // An unknown window and an event name with a space each return an error instead of sending
  // anything.
  EXPECT_FALSE(shell_->events().emit_to("nowhere", "note", 1).has_value());
  EXPECT_FALSE(shell_->events().emit_all("bad name", 1).has_value());
  // The corner expects 201 entries, its 200 notes plus the one sent to all; the main page expects
  // 51, its 50 seq events plus that one.
  ASSERT_TRUE(shell_->run_until(
      [this] { return eval("corner", "return got.length;") == Json(201); }, kLimit));
  const Json corner_got = eval("corner", "return got;");
  for (int i = 0; i < 200; ++i) EXPECT_EQ(corner_got[i], (Json{"note", i}));
  EXPECT_EQ(corner_got[200], (Json{"note", {{"last", true}}}));
  ASSERT_TRUE(shell_->run_until(
      [this] { return eval("main", "return got.length;") == Json(51); }, kLimit));
  EXPECT_EQ(eval("main", "return got[50];"), (Json{"note", {{"last", true}}}));

  // After unlisten the page hears nothing more of that event.
  eval("main", "unlistenSeq(); got = []; return true;");
  // emit_then_answer still emits 50 seq events, but the unsubscribed page records none of them.
  EXPECT_EQ(eval("main", "await __KAVRO_SHELL__.invoke('emit_then_answer'); return got.length;"), Json(0));
}

// A reading for a window nobody sees waits until it is shown, and only its latest value does; a
// plain event of the same name sent meanwhile supersedes it.
TEST_F(ShellTest, ReadingsWaitForAHiddenWindowAndOnlyTheLatestArrives) {
  start(options());
  const std::string subscribe =
      "window.got = []; await __KAVRO_SHELL__.listen('level', e => got.push(e.payload)); return true;";
  ASSERT_EQ(eval("main", subscribe), Json(true));
  ASSERT_EQ(eval("corner", subscribe), Json(true));  // the corner window is not shown yet
  auto& windows = shell_->windows();
  ASSERT_EQ(windows.is_visible("corner"), false);
  // Readings 0 to 4 all reach the visible main page at once; the hidden corner keeps only the
  // latest.
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(shell_->events().emit_reading("level", i).has_value());
  ASSERT_TRUE(shell_->run_until([this] { return eval("main", "return got.length;") == Json(5); }, kLimit));
  EXPECT_EQ(eval("corner", "return got;"), Json::array());

  ASSERT_TRUE(windows.show("corner").has_value());
  // Showing the corner delivers the held reading 4 alone.
  ASSERT_TRUE(shell_->run_until([this] { return eval("corner", "return got;") == Json{4}; }, kLimit));

  ASSERT_TRUE(windows.hide("corner").has_value());
  // Hidden again, the corner holds reading 7; then the plain event 8 of the same name replaces it,
  // so showing the corner delivers 8 and never 7. The main page, visible all along, reaches 7
  // entries: 0 to 4, then 7 and 8.
  EXPECT_TRUE(shell_->events().emit_reading("level", 7).has_value());
  EXPECT_TRUE(shell_->events().emit_all("level", 8).has_value());
  ASSERT_TRUE(shell_->run_until([this] { return eval("main", "return got.length;") == Json(7); }, kLimit));
  ASSERT_TRUE(windows.show("corner").has_value());
  ASSERT_TRUE(shell_->run_until([&] { return windows.is_visible("corner") == true; }, kLimit));
  (void)shell_->run_until([] { return false; }, 300ms);  // a held 7 would arrive now
  EXPECT_EQ(eval("corner", "return got;"), (Json{4, 8}));
}

TEST_F(ShellTest, MessagesWithoutTheTokenAreRefused) {
  start(options());
  const int before = calls_;
  // Four messages go straight to the message handler: no token, a wrong token, a bare string and a
  // null token. Each is refused before the command handler runs, which the unchanged calls_ shows.
  EXPECT_EQ(eval("main", R"(
    const h = window.webkit.messageHandlers.kavro;
    const out = [];
    for (const m of [{cmd: 'echo', args: {}}, {token: 'abc', cmd: 'echo', args: {}}, 'echo', {token: null}]) {
      try { out.push('answered ' + JSON.stringify(await h.postMessage(m))); }
      catch (e) { out.push('refused'); }
    }
    return out;)"),
            (Json{"refused", "refused", "refused", "refused"}));
  EXPECT_EQ(calls_, before);
  // Built-ins check their arguments too.
  EXPECT_EQ(eval("main", "try { await __KAVRO_SHELL__.invoke('listen', {event: 'a b'}); } catch (e) { return e; }"),
            Json("listen needs a valid event name"));
}

TEST_F(ShellTest, AFramedPageCannotUseTheChannel) {
  LocalServer server;
  auto o = options();
  // The local server's origin is set as the frame origin so the iframe loads from it, on an origin
  // other than the page's.
  o.frame_origin = server.origin();
  start(std::move(o));
  const int before = calls_;
  eval("main", "const f = document.createElement('iframe'); f.src = '" + server.origin() +
                   "/frame.html'; document.body.appendChild(f); return true;");
  // The frame posts its results once both of its messages have settled, or at once if it finds no
  // handler.
  ASSERT_TRUE(shell_->run_until([&server] { return !server.reports().empty(); }, kLimit));
  const Json report = Json::parse(server.reports().front());
  // Reading the parent's bridge across origins throws, so the frame records blocked.
  EXPECT_EQ(report["parentShell"], "blocked");
  // WebKit hands the channel to every frame; only the token keeps the frame out.
  EXPECT_EQ(report["hasHandler"], true);
  // Both messages are refused with an Error whose message is "refused"; the unchanged calls_ shows
  // the command handler never ran.
  EXPECT_EQ(report["noToken"], "refused Error: refused") << report.dump();
  EXPECT_EQ(report["badToken"], "refused Error: refused") << report.dump();
  EXPECT_EQ(calls_, before);
  // The page itself still works.
  EXPECT_EQ(eval("main", "return (await __KAVRO_SHELL__.invoke('echo')).window;"), Json("main"));
}

TEST_F(ShellTest, PagesCannotLeaveOrOpenWindows) {
  LocalServer outside;
  start(options());
  // Each navigation away from the app's pages is refused and reported through
  // on_blocked_navigation as "window uri", in order.
  eval("main", "location.href = 'https://example.invalid/'; return true;");
  ASSERT_TRUE(shell_->run_until([this] { return !blocked_.empty(); }, kLimit));
  EXPECT_EQ(blocked_.front(), "main https://example.invalid/");
  eval("main", "location.href = '" + outside.origin() + "/away'; return true;");
  ASSERT_TRUE(shell_->run_until([this] { return blocked_.size() >= 2; }, kLimit));
  EXPECT_EQ(blocked_[1], "main " + outside.origin() + "/away");
  // A page cannot open a window, with or without a link that asks for one.
  EXPECT_EQ(eval("corner", "return window.open('" + outside.origin() + "/popup') === null;"), Json(true));
  eval("main", "const a = document.createElement('a'); a.href = '" + outside.origin() +
                   "/tab'; a.target = '_blank'; document.body.appendChild(a); a.click(); return true;");
  ASSERT_TRUE(shell_->run_until([this] { return blocked_.size() >= 3; }, kLimit));
  EXPECT_EQ(blocked_[2], "main " + outside.origin() + "/tab");
  EXPECT_EQ(eval("main", "return (await __KAVRO_SHELL__.invoke('echo')).window;"), Json("main"));
  // Both pages stay on their starting URIs, and a hits() of 0 shows the local server got no
  // request at all.
  EXPECT_EQ(shell_->page_uri("main"), "kavro://localhost/index.html");
  EXPECT_EQ(shell_->page_uri("corner"), "kavro://localhost/corner.html");
  EXPECT_EQ(outside.hits(), 0);
}

TEST_F(ShellTest, ThePolicyRunsHashedInlineScriptsOnly) {
  start(options());
  // The checks show that the hashed inline script ran, that the unhashed one and the eval did not,
  // and that evalBlocked was set to a string.
  for (const char* window : {"main", "corner"}) {
    EXPECT_EQ(eval(window, "return [window.hashedInlineRan === true, window.unhashedInlineRan === undefined, "
                           "window.evalRan === undefined, typeof window.evalBlocked];"),
              (Json{true, true, true, "string"}))
        << window;
  }
  // The page collects policy violations in window.violations; at least two must arrive, and every
  // one must be for script-src.
  ASSERT_TRUE(shell_->run_until(
      [this] { return eval("main", "return window.violations.length >= 2;") == Json(true); }, kLimit));
  EXPECT_EQ(eval("main", "return window.violations.every(v => v.startsWith('script-src'));"), Json(true));

  // Nothing loads from another origin, and the page opens no connection of its own.
  LocalServer outside;
  // Each load settles as loaded or blocked instead of rejecting, so one object reports every kind.
  // The page's own stylesheet, requested with a query, shows that same-origin loads still work.
  const Json loads = eval("main", "const outside = '" + outside.origin() + R"(';
    const load = (make) => new Promise(resolve => {
      const el = make();
      el.onload = () => resolve('loaded');
      el.onerror = () => resolve('blocked');
    });
    const out = {};
    try { await fetch(outside + '/fetch'); out.fetch = 'loaded'; } catch (e) { out.fetch = 'blocked'; }
    out.img = await load(() => { const i = new Image(); i.src = outside + '/i.png'; return i; });
    out.script = await load(() => { const s = document.createElement('script'); s.src = outside + '/s.js';
                                    document.head.appendChild(s); return s; });
    out.style = await load(() => { const l = document.createElement('link'); l.rel = 'stylesheet';
                                   l.href = outside + '/s.css'; document.head.appendChild(l); return l; });
    out.ownStyle = await load(() => { const l = document.createElement('link'); l.rel = 'stylesheet';
                                      l.href = 'style.css?again'; document.head.appendChild(l); return l; });
    return out;)");
  EXPECT_EQ(loads, (Json{{"fetch", "blocked"}, {"img", "blocked"}, {"script", "blocked"},
                         {"style", "blocked"}, {"ownStyle", "loaded"}}));
  EXPECT_EQ(outside.hits(), 0);
}

TEST_F(ShellTest, LocalStorageIsSharedAndSurvivesARestart) {
  // The first life runs in a child process that ends as the program would; the second life here.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    first_life_with_storage();
    // The child's shell is destroyed before _exit, which skips the test framework's own exit
    // handling; the exit status carries whether the child's assertions failed.
    shell_.reset();
    _exit(HasFailure() ? 1 : 0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // The second life starts only after the first has exited, so the two shells never use the data
  // directory at the same time.
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the first life failed";

  start(options(embedded_ui_assets()));
  // The theme script of the program's own page ran (its hash admits it) and found the stored value.
  EXPECT_EQ(eval("main", "return [localStorage.getItem('kavro-theme'), document.documentElement.dataset.theme];"),
            (Json{"dark", "dark"}));
  EXPECT_EQ(eval("corner", "return document.documentElement.dataset.theme;"), Json("dark"));
  // The web view keeps its data under webview/data inside the data directory.
  EXPECT_TRUE(std::filesystem::is_directory(data_dir_ / "webview" / "data"));
}

// Voice notes: the main page gets the microphone (the sound server's null source) and records from it
// wherever this WebKit offers a recorder type the page uses; its other asks and the corner page's are
// refused.
TEST_F(ShellTest, TheMainPageCapturesAudioAndNothingElse) {
  start(options());
  const Json captured = eval("main", R"(
    const stream = await navigator.mediaDevices.getUserMedia({audio: true, video: false});
    const kinds = stream.getTracks().map(t => t.kind);
    const live = stream.getTracks().every(t => t.readyState === 'live');
    const types = ['audio/webm', 'audio/ogg', 'audio/mp4'].filter(t => MediaRecorder.isTypeSupported(t));
    let bytes = null;
    if (types.length > 0) {
      const recorder = new MediaRecorder(stream, {mimeType: types[0]});
      const chunks = [];
      recorder.ondataavailable = e => { if (e.data.size > 0) chunks.push(e.data); };
      const stopped = new Promise(r => { recorder.onstop = r; });
      recorder.start();
      await new Promise(r => setTimeout(r, 700));
      recorder.stop();
      await stopped;
      bytes = new Blob(chunks).size;
    }
    stream.getTracks().forEach(t => t.stop());
    return {kinds, live, types, bytes, ended: stream.getTracks().every(t => t.readyState === 'ended')};)");
  // If getUserMedia were denied, the script would throw and eval would return the error text, so
  // the object check comes first.
  ASSERT_TRUE(captured.is_object()) << captured.dump();
  EXPECT_EQ(captured["kinds"], (Json{"audio"})) << captured.dump();
  EXPECT_EQ(captured["live"], Json(true));
  EXPECT_EQ(captured["ended"], Json(true));
  // A recorder type on offer must record: the page shows its voice button only then.
  if (!captured["types"].empty()) {
    EXPECT_GT(captured["bytes"].get<int>(), 0) << captured.dump();
  }
  // RecordProperty stores the offered types in the test report.
  RecordProperty("recorder_types", captured["types"].dump());
  std::cerr << "[ voice notes ] recorder types of this WebKit: " << captured["types"].dump() << "\n";

  // '%s' is replaced by each call; a refusal returns the error's name.
  const std::string asking = "try { const s = await navigator.mediaDevices.%s; "
                             "s.getTracks().forEach(t => t.stop()); return 'granted'; } catch (e) { return e.name; }";
  auto ask = [&](const char* window, const char* call) {
    std::string script = asking;
    script.replace(script.find("%s"), 2, call);
    return eval(window, script);
  };
  for (const char* call : {"getUserMedia({video: true})", "getUserMedia({audio: true, video: true})",
                           "getDisplayMedia({video: true})"}) {
    const Json answer = ask("main", call);
    EXPECT_TRUE(answer.is_string() && answer != Json("granted")) << call << ": " << answer.dump();
  }
  // The hidden corner window's ask waits for a focus that never comes, or is refused.
  const Json corner = eval("corner", R"(
    const asked = navigator.mediaDevices.getUserMedia({audio: true}).then(
        s => { s.getTracks().forEach(t => t.stop()); return 'granted'; }, e => e.name);
    return await Promise.race([asked, new Promise(r => setTimeout(() => r('no answer'), 2000))]);)");
  // The race ends after 2000 ms at most, so a request that never settles still lets the test go
  // on.
  EXPECT_TRUE(corner.is_string() && corner != Json("granted")) << corner.dump();
}

TEST_F(ShellTest, WindowsHaveTheirAttributes) {
  start(options());
  WindowHost& windows = shell_->windows();
  EXPECT_EQ(windows.is_visible("main"), true);
  EXPECT_EQ(windows.is_visible("corner"), false);
  // The main window opens at 980x640.
  EXPECT_EQ(windows.inner_size("main"), (PhysicalSize{980, 640}));
  EXPECT_EQ(windows.is_always_on_top("corner"), true);
  EXPECT_EQ(windows.is_always_on_top("main"), false);
  // An unknown label fails with the error text "window <label> not found".
  EXPECT_FALSE(windows.show("nowhere").has_value());
  EXPECT_EQ(windows.show("nowhere").error(), "window nowhere not found");
  // Clearing content protection succeeds, while asking for it fails here.
  EXPECT_TRUE(windows.set_content_protected("main", false).has_value());
  EXPECT_FALSE(windows.set_content_protected("main", true).has_value());

  std::vector<std::string> events;
  // Builds a handler that records moves and resizes as text lines, so the checks below can look
  // for exact lines.
  auto record = [&events](std::string label) {
    return [&events, label](const WindowEvent& e) {
      if (const auto* moved = std::get_if<WindowMoved>(&e)) {
        events.push_back(label + " moved " + std::to_string(moved->position.x) + "," + std::to_string(moved->position.y));
      } else if (const auto* resized = std::get_if<WindowResized>(&e)) {
        events.push_back(label + " resized " + std::to_string(resized->size.width) + "x" +
                         std::to_string(resized->size.height));
      }
    };
  };
  windows.set_event_handler("main", record("main"));
  windows.set_event_handler("corner", record("corner"));
  // The minimum size holds against a smaller request.
  ASSERT_TRUE(windows.set_logical_size("main", {500, 300}).has_value());
  // A 500x300 request settles at 900x560, the minimum size that xprop later reports in the main
  // window's normal hints.
  ASSERT_TRUE(shell_->run_until(
      [&] { return windows.inner_size("main") == PhysicalSize{900, 560}; }, kLimit));
  ASSERT_TRUE(windows.set_position("main", {140, 60}).has_value());
  ASSERT_TRUE(shell_->run_until(
      [&] { return windows.outer_position("main") == PhysicalPosition{140, 60}; }, kLimit));
  ASSERT_TRUE(shell_->run_until(
      [&] { return std::find(events.begin(), events.end(), "main moved 140,60") != events.end(); }, kLimit));
  EXPECT_NE(std::find(events.begin(), events.end(), "main resized 900x560"), events.end());
  // A configure event that leaves the outer corner where it was is no move.
  EXPECT_EQ(std::count(events.begin(), events.end(), "main moved 140,60"), 1);
  // From another thread the same operations wait for the main thread.
  std::optional<WindowQuery<PhysicalSize>> from_worker;
  // inner_size from a worker waits for the main thread to answer, so the main loop must run before
  // the join; joining first would block both threads.
  std::thread worker([&] { from_worker = windows.inner_size("main"); });
  ASSERT_TRUE(shell_->run_until([&] { return from_worker.has_value(); }, kLimit));
  worker.join();
  EXPECT_EQ(*from_worker, (PhysicalSize{900, 560}));

  ASSERT_TRUE(windows.show("corner").has_value());
  // After show, run_until waits until the corner window has a native handle to pass to the X
  // tools.
  ASSERT_TRUE(shell_->run_until([&] { return shell_->native_handle("corner").has_value(); }, kLimit));
  const auto corner = std::to_string(*shell_->native_handle("corner"));
  const auto main = std::to_string(*shell_->native_handle("main"));
  // xwininfo is polled until the X server reports the corner as viewable, and only then are its
  // size and depth read.
  ASSERT_TRUE(shell_->run_until(
      [&] { return run_command("xwininfo -id " + corner).find("Map State: IsViewable") != std::string::npos; },
      kLimit));
  const std::string corner_info = run_command("xwininfo -id " + corner);
  EXPECT_NE(corner_info.find("Width: 320"), std::string::npos) << corner_info;
  EXPECT_NE(corner_info.find("Height: 84"), std::string::npos) << corner_info;
  // A depth of 32 means the corner window uses a visual with an alpha channel.
  EXPECT_NE(corner_info.find("Depth: 32"), std::string::npos) << corner_info;
  const std::string corner_props = run_command("xprop -id " + corner + " _NET_WM_STATE _MOTIF_WM_HINTS WM_NAME");
  // The corner is kept above other windows, on every desktop, and out of the taskbar and pager.
  for (const char* state : {"_NET_WM_STATE_ABOVE", "_NET_WM_STATE_STICKY", "_NET_WM_STATE_SKIP_TASKBAR",
                            "_NET_WM_STATE_SKIP_PAGER"}) {
    EXPECT_NE(corner_props.find(state), std::string::npos) << state << "\n" << corner_props;
  }
  // Motif hints: flags 2 (decorations given), decorations 0 (none).
  EXPECT_NE(corner_props.find("_MOTIF_WM_HINTS(_MOTIF_WM_HINTS) = 0x2, 0x0, 0x0"), std::string::npos) << corner_props;
  EXPECT_NE(corner_props.find("WM_NAME(STRING) = \"Kavro\""), std::string::npos) << corner_props;
  const std::string main_props = run_command("xprop -id " + main + " _NET_WM_STATE WM_NAME WM_NORMAL_HINTS");
  // The main window is not kept above other windows.
  EXPECT_EQ(main_props.find("_NET_WM_STATE_ABOVE"), std::string::npos) << main_props;
  EXPECT_NE(main_props.find("WM_NAME(STRING) = \"Kavro\""), std::string::npos) << main_props;
  EXPECT_NE(main_props.find("minimum size: 900 by 560"), std::string::npos) << main_props;
}

}  // namespace
