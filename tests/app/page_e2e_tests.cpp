// The main page in the real program's WebKit, driven through WebKitWebDriver: it loads with its style
// sheets under the content security policy without a console error, its module host reaches native
// commands, and a lesson runs from the capture panel against the stand-in server and the test sound
// server. Test builds write the pages' console to the program's output, which the test reads from a
// file it hands to the driver.
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <ctime>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <sodium.h>

#include "app/e2e_support.h"
#include "support/test_server.h"

// Last: Xlib's macros (None, Status, Bool) would break the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace kavro::e2e {
namespace {
namespace fs = std::filesystem;

// The lines of the pages' console that report an error (script errors, refused loads, unhandled
// rejections).
std::vector<std::string> console_errors(const std::string& output) {
  std::vector<std::string> errors;
  std::istringstream lines(output);
  for (std::string line; std::getline(lines, line);) {
    const auto at = line.find("CONSOLE ");
    if (at != std::string::npos && line.find(" ERROR ", at) != std::string::npos) errors.push_back(line);
  }
  return errors;
}

// Points this process's standard output and error at a file while it lives, so that the driver
// started meanwhile, the program it starts and its web processes write there (WebKit prints the
// console on either stream, depending on the message).
class OutputToFile {
 public:
  explicit OutputToFile(const fs::path& file) {
    std::fflush(stdout);
    std::fflush(stderr);
    // Close-on-exec: children started meanwhile must not keep the test's own streams open.
    saved_out_ = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 0);
    saved_err_ = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 0);
    const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    if (fd >= 0) {
      dup2(fd, STDOUT_FILENO);
      dup2(fd, STDERR_FILENO);
      close(fd);
    }
  }
  OutputToFile(const OutputToFile&) = delete;
  OutputToFile& operator=(const OutputToFile&) = delete;
  ~OutputToFile() {
    std::fflush(stdout);
    std::fflush(stderr);
    if (saved_out_ >= 0) {
      dup2(saved_out_, STDOUT_FILENO);
      close(saved_out_);
    }
    if (saved_err_ >= 0) {
      dup2(saved_err_, STDERR_FILENO);
      close(saved_err_);
    }
  }

 private:
  int saved_out_ = -1;
  int saved_err_ = -1;
};

// The text the X clipboard holds as its owner hands it over in UTF-8; nothing when no one owns the
// clipboard or the owner does not answer within `limit`.
std::optional<std::string> x_clipboard_text(std::chrono::milliseconds limit = test::kHangLimit) {
  const std::unique_ptr<Display, int (*)(Display*)> display(XOpenDisplay(nullptr), XCloseDisplay);
  if (!display) return std::nullopt;
  Display* d = display.get();
  const Atom clipboard = XInternAtom(d, "CLIPBOARD", False);
  if (XGetSelectionOwner(d, clipboard) == None) return std::nullopt;
  const Window window = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
  const Atom into = XInternAtom(d, "KAVRO_TEST_CLIPBOARD", False);
  XConvertSelection(d, clipboard, XInternAtom(d, "UTF8_STRING", False), into, window, CurrentTime);
  XFlush(d);
  std::optional<std::string> text;
  XEvent event;
  const bool answered = eventually([&] { return XCheckTypedWindowEvent(d, window, SelectionNotify, &event) == True; },
                                   limit, 10ms);
  if (answered && event.xselection.property != None) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(d, window, into, 0, 1 << 16, True, AnyPropertyType, &type, &format, &count, &after, &data) ==
            Success &&
        data != nullptr) {
      text.emplace(reinterpret_cast<const char*>(data), count);
      XFree(data);
    }
  }
  XDestroyWindow(d, window);
  return text;
}

// The bytes of a standard base64 text; "" when it is not one.
std::string base64_decode(const std::string& text) {
  std::string bytes(text.size(), '\0');
  std::size_t length = 0;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(), text.data(), text.size(), nullptr,
                        &length, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0) {
    return {};
  }
  bytes.resize(length);
  return bytes;
}

class PageProgramTest : public ::testing::Test {
 protected:
  void SetUp() override { fs::create_directories(home_.data_dir()); }

  fs::path console_file() const { return home_.path() / "console.txt"; }
  // Starts the program with its output (and so the pages' console) going to console_file(), and
  // waits until its main page is ready.
  ::testing::AssertionResult start_page(std::optional<ProgramSession>& program,
                                        std::map<std::string, std::string> extra_env = {}) const {
    {
      OutputToFile redirect(console_file());
      program.emplace(kProgram, home_.env(std::move(extra_env)));
    }
    if (!program->ok()) return ::testing::AssertionFailure() << "the program did not start: " << program->error();
    if (!page_ready(*program)) return ::testing::AssertionFailure() << "the main page did not get ready";
    return ::testing::AssertionSuccess();
  }

  // The session's own page scripts, in the form the tests below call them.
  static Json run(ProgramSession& program, const std::string& body) { return program.run(body); }
  static Json await_page(ProgramSession& program, const std::string& expression) { return program.await_page(expression); }
  // What the calendar panel reads besides the appointments and the students: no lessons, subjects
  // or calendar feeds; anything else is answered with an empty object.
  static void route_calendar_panel(test::TestServer& server) {
    server.route("GET", "/api/v1/lessons", test::TestResponse::json(200, "[]"));
    server.route("GET", "/api/v1/subjects", test::TestResponse::json(200, "[]"));
    server.route("GET", "/api/v1/calendar-feeds", test::TestResponse::json(200, "[]"));
    server.fallback([](const test::RecordedRequest&) { return test::TestResponse::json(200, "{}"); });
  }
  // The server lists one one-off appointment `id` of the student from slot["from"] to slot["to"].
  static void route_appointment(test::TestServer& server, const std::string& id, const std::string& student_id,
                                const std::string& student_name, const Json& slot) {
    server.route("GET", "/api/v1/appointments",
                 test::TestResponse::json(200, R"([{"id":")" + id + R"(","studentId":")" + student_id +
                                                   R"(","studentName":")" + student_name + R"(","startsAt":")" +
                                                   slot["from"].get<std::string>() + R"(","endsAt":")" +
                                                   slot["to"].get<std::string>() +
                                                   R"(","status":"scheduled","overlapsWith":[],"recurrence":"one_shot"}])"));
  }
  static bool page_ready(ProgramSession& program) {
    return eventually([&] {
      return run(program, "return document.readyState === 'complete' && !!window.KAVRO_HOST;") == true;
    }, kLimit);
  }

  // Presses the notes editor's Save and waits until the page says the notes are saved; `patches`
  // gets the bodies of every PATCH the server has had.
  static ::testing::AssertionResult save_notes_edit(ProgramSession& program, const test::TestServer& server,
                                                    std::vector<Json>& patches) {
    const Json clicked = click(program, "#rep-detail .rep-conspect-body .s-inline-actions .s-action-btn:not(.secondary)");
    if (!clicked.is_null()) return ::testing::AssertionFailure() << "Save: " << clicked.dump();
    if (!eventually([&] {
          return run(program, "return document.getElementById('rep-note').textContent === window.KAVRO_HOST.tr('conspectSaved');") == true;
        })) {
      return ::testing::AssertionFailure()
             << run(program, "const e = document.querySelector('#rep-detail .rep-conspect-err'); return e ? e.textContent : null;").dump();
    }
    for (const auto& request : server.requests()) {
      if (request.method == "PATCH") patches.push_back(Json::parse(request.body, nullptr, false));
    }
    return ::testing::AssertionSuccess();
  }
  // Whether the focus is on an element inside the element of id `container`.
  static bool focus_inside(ProgramSession& program, const std::string& container) {
    return run(program, "const a = document.activeElement, c = document.getElementById('" + container + "');"
                        "return !!a && a !== document.body && c.contains(a);") == true;
  }
  // The focused element as tag#id, for failure messages.
  static std::string focused(ProgramSession& program) {
    return run(program, "const a = document.activeElement; return a ? a.tagName + '#' + a.id : null;").dump();
  }

  // Presses `keys` one after another on the driver's keyboard (the focused element gets them); a
  // key of `held` (the driver's code of Shift, say) is held down over each press.
  static Json press_keys(ProgramSession& program, const std::vector<std::string>& keys, const std::string& held = "") {
    Json actions = Json::array();
    for (const std::string& key : keys) {
      if (!held.empty()) actions.push_back({{"type", "keyDown"}, {"value", held}});
      actions.push_back({{"type", "keyDown"}, {"value", key}});
      actions.push_back({{"type", "keyUp"}, {"value", key}});
      if (!held.empty()) actions.push_back({{"type", "keyUp"}, {"value", held}});
    }
    return program.post("/actions", {{"actions", Json::array({{{"type", "key"}, {"id", "keyboard"}, {"actions", actions}}})}});
  }
  // Types `text` (ASCII) key by key.
  static Json type_keys(ProgramSession& program, const std::string& text) {
    std::vector<std::string> keys;
    for (char c : text) keys.emplace_back(1, c);
    return press_keys(program, keys);
  }
  // Saves a picture of the page as build/ui-shots/`name`.png, beside the page tests' pictures (the
  // program is build/test/src/kavro). The driver's pictures of single elements come out black.
  static void save_page_shot(ProgramSession& program, const std::string& name) {
    const Json png = program.get("/screenshot");
    if (!png.is_string()) return;
    const fs::path folder = fs::path(kProgram).parent_path().parent_path().parent_path() / "ui-shots";
    fs::create_directories(folder);
    std::ofstream(folder / (name + ".png"), std::ios::binary) << base64_decode(png.get<std::string>());
  }
  // Signs in against `server`, which lists one finished lesson "les-1" of Boris whose report holds
  // `notes`, and opens the notes panel on it.
  ::testing::AssertionResult open_finished_lesson(std::optional<ProgramSession>& program, test::TestServer& server,
                                                  const std::string& notes, std::map<std::string, std::string> env = {}) {
    route_login(server, "T-6");
    server.route("GET", "/api/v1/students", test::TestResponse::json(200, R"([{"id":"st-1","name":"Boris","consentActive":true}])"));
    server.route("GET", "/api/v1/appointments", test::TestResponse::json(200, "[]"));
    server.route("GET", "/api/v1/lessons",
                 test::TestResponse::json(200, R"([{"id":"les-1","studentId":"st-1","studentName":"Boris","lessonContext":"Ratios",)"
                                               R"("startedAt":"2026-03-09T10:00:00Z","endedAt":"2026-03-09T11:00:00Z","postprocessStatus":"done"}])"));
    server.route("GET", "/api/v1/sessions/les-1/report",
                 test::TestResponse::json(200, Json{{"postprocessStatus", "done"},
                                                    {"report", {{"protocolSummary", "Ratios"}, {"conspectLatex", notes}}}}
                                                   .dump()));
    server.fallback([](const test::RecordedRequest&) { return test::TestResponse::json(200, "{}"); });
    // A device past its first-run steps, in English.
    home_.write_settings_text(R"({"onboarded":true,"language":"en","languageConfirmed":true})");
    auto started = start_page(program, std::move(env));
    if (!started) return started;
    const Json signed_in = sign_in(*program, server, false);
    if (signed_in != Json{{"ok", true}}) {
      return ::testing::AssertionFailure() << "sign-in: " << signed_in.dump() << "\n" << file_text(console_file());
    }
    run(*program, "document.getElementById('auth-scrim').classList.add('hidden');"
                  "document.getElementById('reports-btn').click(); return null;");
    if (!eventually([&] { return run(*program, "return !!document.querySelector('#rep-detail .rep-conspect');") == true; })) {
      return ::testing::AssertionFailure() << run(*program, "return document.getElementById('reports-card').textContent;").dump();
    }
    return ::testing::AssertionSuccess();
  }

  // The server saves the notes of "les-1" as they were sent and answers with them.
  static void route_notes_saved_as_sent(test::TestServer& server) {
    server.route("PATCH", "/api/v1/sessions/les-1/conspect", [](const test::RecordedRequest& request) {
      const Json body = Json::parse(request.body, nullptr, false);
      return test::TestResponse::json(200, Json{{"conspectLatex", body.value("conspectLatex", "")}}.dump());
    });
  }

  // Opens the notes block of the open report and its editor.
  ::testing::AssertionResult open_notes_editor(ProgramSession& program) {
    run(program, "document.querySelector('#rep-detail .rep-conspect-summary').click(); return null;");
    if (!eventually([&] {
          return run(program, "return !!document.querySelector('#rep-detail .rep-conspect[open] .rep-conspect-edit');") == true;
        })) {
      return ::testing::AssertionFailure() << "the notes block has no Edit button";
    }
    if (!click(program, "#rep-detail .rep-conspect-edit").is_null()) return ::testing::AssertionFailure() << "Edit";
    if (!eventually([&] { return run(program, "return !!document.querySelector('#rep-detail .cs-editor');") == true; })) {
      return ::testing::AssertionFailure() << "the editor did not open";
    }
    return ::testing::AssertionSuccess();
  }

  ProgramHome home_;
};

TEST_F(PageProgramTest, MainPageLoadsStyledUnderItsPolicyAndReachesNativeCommands) {
  {
    std::optional<ProgramSession> program;
    ASSERT_TRUE(start_page(program));

    // The style sheets applied: the canvas colour, the olive start button, the toolbar's height.
    const Json look = run(*program,
                          "const b = getComputedStyle(document.body);"
                          "return {canvas: b.backgroundColor,"
                          "        button: getComputedStyle(document.getElementById('session-btn')).backgroundColor,"
                          "        toolbar: document.getElementById('toolbar').getBoundingClientRect().height,"
                          "        icons: document.querySelectorAll('#toolbar svg').length,"
                          "        theme: document.documentElement.getAttribute('data-theme')};");
    EXPECT_EQ(look["canvas"], "rgb(250, 248, 245)") << look.dump();
    EXPECT_EQ(look["button"], "rgb(78, 110, 78)") << look.dump();
    EXPECT_EQ(look["toolbar"], 52) << look.dump();
    EXPECT_EQ(look["icons"], 3) << look.dump();
    EXPECT_EQ(look["theme"], "light") << look.dump();

    const Json info = await_page(*program, "window.KAVRO_HOST.invoke('get_platform_info')");
    ASSERT_TRUE(info.contains("ok")) << info.dump();
    EXPECT_EQ(info["ok"]["platform"], "linux");
    const Json missing = await_page(*program, "window.KAVRO_HOST.invoke('no_such_command')");
    EXPECT_EQ(missing, (Json{{"rejected", "Command no_such_command not found"}}));

    // The boot read the settings and painted in the interface language.
    EXPECT_TRUE(eventually([&] {
      return run(*program, "return document.documentElement.lang;") ==
             run(*program, "return window.KAVRO_HOST.lang();");
    }));
    // A script the policy does not admit is refused and reported on the console.
    run(*program,
        "const s = document.createElement('script'); s.textContent = 'window.__ran = 1'; document.head.appendChild(s);"
        "return null;");
    EXPECT_EQ(run(*program, "return window.__ran === undefined;"), true);
  }
  const std::string output = file_text(console_file());
  const auto errors = console_errors(output);
  // The one error is the refused inline script; the page itself reported none.
  ASSERT_EQ(errors.size(), 1u) << output;
  EXPECT_NE(errors[0].find("Content Security Policy"), std::string::npos) << errors[0];
}

// The sign-in gate and the settings dialog hold the keyboard in this engine too: it has `inert`,
// real Tab and Shift+Tab presses go round inside the card twenty times, nothing behind takes the
// focus or a key, Escape closes the card wherever the focus is, and the focus goes back.
TEST_F(PageProgramTest, GateAndDialogHoldTheKeyboard) {
  // A device past its first-run steps and nobody signed in: the sign-in card opens at start.
  home_.write_settings_text(R"({"onboarded":true,"language":"en","languageConfirmed":true})");
  std::optional<ProgramSession> program;
  ASSERT_TRUE(start_page(program));
  EXPECT_EQ(run(*program, "return 'inert' in HTMLElement.prototype;"), true);
  const std::string tab = "\uE004";
  const std::string shift = "\uE008";
  const auto inside = [&](const std::string& card) { return focus_inside(*program, card); };
  const auto where = [&] { return focused(*program); };
  const auto open = [&](const std::string& scrim) {
    return run(*program, "return !document.getElementById('" + scrim + "').classList.contains('hidden');") == true;
  };
  // Twenty Tabs and five Shift+Tabs, each answered before the next.
  const auto round = [&](const std::string& card) {
    for (int i = 0; i < 25; ++i) {
      const Json sent = i < 20 ? press_keys(*program, {tab}) : press_keys(*program, {tab}, shift);
      if (!sent.is_null()) return ::testing::AssertionFailure() << "key " << i << ": " << sent.dump();
      if (!inside(card)) return ::testing::AssertionFailure() << "key " << i << " left for " << where();
    }
    return ::testing::AssertionSuccess();
  };

  ASSERT_TRUE(eventually([&] { return open("auth-scrim") && inside("auth-card"); }, kLimit)) << where();
  EXPECT_TRUE(round("auth-card"));
  // Behind the gate: the toolbar's settings button and the lesson button take no focus, and Enter
  // and the settings key with the focus nowhere open nothing.
  EXPECT_EQ(run(*program, "const b = ['settings-btn', 'session-btn'].map(id => document.getElementById(id));"
                          "b.forEach(e => e.focus()); return b.includes(document.activeElement);"),
            false);
  run(*program, "document.activeElement.blur(); return null;");
  press_keys(*program, {"\uE007"});
  press_keys(*program, {","}, "\uE009");
  EXPECT_FALSE(open("settings-scrim"));
  press_keys(*program, {"\uE00C"});
  EXPECT_TRUE(eventually([&] { return !open("auth-scrim"); }));

  // The settings dialog opened from the keyboard, closed by Escape from the body: the focus goes
  // back to the settings button.
  run(*program, "document.getElementById('settings-btn').focus(); return null;");
  press_keys(*program, {"\uE007"});
  ASSERT_TRUE(eventually([&] { return open("settings-scrim") && inside("settings-card"); })) << where();
  EXPECT_TRUE(round("settings-card"));
  EXPECT_EQ(run(*program, "const b = document.getElementById('session-btn'); b.focus(); return document.activeElement === b;"),
            false);
  run(*program, "document.activeElement.blur(); return null;");
  press_keys(*program, {"\uE00C"});
  EXPECT_TRUE(eventually([&] { return !open("settings-scrim"); }));
  EXPECT_TRUE(eventually([&] { return run(*program, "return document.activeElement.id;") == "settings-btn"; })) << where();
  EXPECT_EQ(run(*program, "return document.querySelectorAll('[inert]').length;"), 0);

  // The support form likewise, closed by Escape after a click on its text left the focus on the body.
  run(*program, "document.getElementById('support-btn').focus(); return null;");
  press_keys(*program, {"\uE007"});
  ASSERT_TRUE(eventually([&] { return open("support-scrim") && inside("support-card"); })) << where();
  EXPECT_TRUE(round("support-card"));
  run(*program, "document.activeElement.blur(); return null;");
  press_keys(*program, {"\uE00C"});
  EXPECT_TRUE(eventually([&] { return !open("support-scrim"); }));
  EXPECT_TRUE(eventually([&] { return run(*program, "return document.activeElement.id;") == "support-btn"; })) << where();
  EXPECT_EQ(run(*program, "return document.querySelectorAll('[inert]').length;"), 0);
  program.reset();
  EXPECT_TRUE(console_errors(file_text(console_file())).empty()) << file_text(console_file());
}

// At a first start the onboarding holds the keyboard the same way, and Escape leaves it open: its
// steps are the way past it.
TEST_F(PageProgramTest, OnboardingAtAFirstStartHoldsTheKeyboard) {
  std::optional<ProgramSession> program;
  ASSERT_TRUE(start_page(program));
  const auto focus_in_card = [&] { return focus_inside(*program, "onboard-card"); };
  const auto where = [&] { return focused(*program); };
  const auto shown = [&] {
    return run(*program, "return !document.getElementById('onboard-scrim').classList.contains('hidden');") == true;
  };
  ASSERT_TRUE(eventually([&] { return shown() && focus_in_card(); }, kLimit)) << where();
  for (int i = 0; i < 25; ++i) {
    const Json sent = i < 20 ? press_keys(*program, {"\uE004"}) : press_keys(*program, {"\uE004"}, "\uE008");
    ASSERT_TRUE(sent.is_null()) << "key " << i << ": " << sent.dump();
    ASSERT_TRUE(focus_in_card()) << "key " << i << " left for " << where();
  }
  EXPECT_EQ(run(*program, "const b = ['settings-btn', 'session-btn'].map(id => document.getElementById(id));"
                          "b.forEach(e => e.focus()); return b.includes(document.activeElement);"),
            false);
  run(*program, "document.activeElement.blur(); return null;");
  press_keys(*program, {"\uE00C"});
  press_keys(*program, {","}, "\uE009");
  EXPECT_TRUE(shown());
  EXPECT_EQ(run(*program, "return document.getElementById('settings-scrim').classList.contains('hidden');"), true);
  program.reset();
  EXPECT_TRUE(console_errors(file_text(console_file())).empty()) << file_text(console_file());
}

TEST_F(PageProgramTest, LessonFromTheCapturePanelWithoutAStudent) {
  test::TestServer server;
  const std::string token = "kvs1_e2ePageLesson" + std::to_string(getpid());
  server.route("POST", "/api/v1/auth/login", test::TestResponse::json(200, sign_in_reply(token, "T-9")));
  server.route("GET", "/api/v1/students", test::TestResponse::json(200, R"([{"id":"st-1","name":"Boris","consentActive":true}])"));
  server.route("GET", "/api/v1/appointments", test::TestResponse::json(200, "[]"));
  server.route("GET", "/api/v1/lessons", test::TestResponse::json(200, "[]"));
  server.fallback([](const test::RecordedRequest&) { return test::TestResponse::json(200, "{}"); });
  const fs::path tone = home_.path() / "tone.wav";
  write_tone(tone, 40);

  std::optional<ProgramSession> program;
  ASSERT_TRUE(start_page(program));

  // Sign in by the account command, then let the page take the new account.
  const Json signed_in = sign_in(*program, server, true);
  ASSERT_EQ(signed_in, (Json{{"ok", true}})) << signed_in.dump();

  // The picker offers the no-student choice (the students come through the calendar relay, which
  // this build may not answer; the page then shows none and goes on).
  const Json options = run(*program, "return [...document.querySelectorAll('#session-student option')].map(o => o.value);");
  ASSERT_TRUE(options.is_array() && options.size() >= 2) << options.dump();
  EXPECT_EQ(options.front(), "");
  EXPECT_EQ(options.back(), "__none__");

  run(*program,
      "const sel = document.getElementById('session-student'); sel.value = '__none__';"
      "sel.dispatchEvent(new Event('change')); return null;");
  Child player({"/usr/bin/paplay", tone.string()}, environment_with({}));
  run(*program, "document.getElementById('session-btn').click(); return null;");
  ASSERT_TRUE(eventually([&] { return run(*program, "return window.KAVRO_HOST.getTelemetry().active === true;") == true; }));
  const std::string id = run(*program, "return window.KAVRO_HOST.getTelemetry().sessionId;").get<std::string>();
  EXPECT_EQ(run(*program, "return document.getElementById('session-btn').classList.contains('active');"), true);
  EXPECT_EQ(run(*program, "return document.getElementById('session-who').classList.contains('hidden');"), true);

  // The student's meter follows the tone on the default output: its fill shows inside the track.
  EXPECT_TRUE(eventually([&] {
    return run(*program,
               "const fill = document.getElementById('vu-student');"
               "return fill.getBoundingClientRect().right > fill.parentElement.getBoundingClientRect().left + 0.5;") == true;
  }, kLimit, std::chrono::milliseconds(100)));

  // The start is over before the press that ends it: presses during a start are ignored.
  ASSERT_TRUE(eventually([&] {
    return run(*program, "return document.getElementById('session-btn').getAttribute('aria-busy') === 'false';") == true;
  }));
  run(*program, "document.getElementById('session-btn').click(); return null;");
  ASSERT_TRUE(eventually([&] { return run(*program, "return window.KAVRO_HOST.getTelemetry().active === false;") == true; }));
  EXPECT_EQ(run(*program, "return document.getElementById('session-btn').classList.contains('active');"), false);

  auto seen = [&](const std::string& path) {
    for (const auto& request : server.requests()) {
      if (request.path == path) return true;
    }
    return false;
  };
  EXPECT_TRUE(seen("/api/v1/sessions/" + id + "/start"));
  EXPECT_TRUE(eventually([&] { return seen("/api/v1/sessions/" + id + "/stop"); }, kLimit, std::chrono::milliseconds(200)));
  // Started without a student: the start request names none.
  for (const auto& request : server.requests()) {
    if (request.path != "/api/v1/sessions/" + id + "/start") continue;
    const Json body = Json::parse(request.body, nullptr, false);
    EXPECT_TRUE(!body.is_object() || !body.contains("studentId") || body["studentId"].is_null()) << request.body;
  }
  program.reset();
  EXPECT_TRUE(console_errors(file_text(console_file())).empty()) << file_text(console_file());
}

TEST_F(PageProgramTest, DashboardPaintsTodaysLessonsFromTheServer) {
  test::TestServer server;
  route_login(server, "T-8");
  server.route("GET", "/api/v1/students",
               test::TestResponse::json(200, R"([{"id":"st-1","name":"Boris <b>B</b>","consentActive":true},)"
                                             R"({"id":"st-2","name":"Anna","consentActive":false}])"));
  server.route("GET", "/api/v1/lessons", test::TestResponse::json(200, "[]"));
  server.fallback([](const test::RecordedRequest&) { return test::TestResponse::json(200, "{}"); });
  // One lesson two hours ahead and one of the morning that is done, in the server's order.
  const auto now = std::chrono::system_clock::now();
  const std::string slots = "[{\"id\":\"ap-1\",\"studentId\":\"st-2\",\"studentName\":\"Anna\",\"startsAt\":\"" +
                            utc_text(now + std::chrono::hours(2)) + "\",\"endsAt\":\"" + utc_text(now + std::chrono::hours(3)) +
                            "\",\"status\":\"scheduled\",\"recurrence\":\"weekly\",\"seriesId\":\"se-1\"}]";
  server.route("GET", "/api/v1/appointments", test::TestResponse::json(200, slots));

  std::optional<ProgramSession> program;
  ASSERT_TRUE(start_page(program));
  const Json signed_in = sign_in(*program, server, true);
  ASSERT_EQ(signed_in, (Json{{"ok", true}})) << signed_in.dump();

  // The sign-in also makes the calendar sync, whose change event starts a newer load; the newest
  // load paints, so the test waits for the card.
  ASSERT_TRUE(eventually([&] {
    return run(*program, "return document.querySelectorAll('#dash-slots-list .dash-slot-card:not(.demo)').length;") == 1;
  }));
  const Json painted = run(*program,
                           "const q = (s) => [...document.querySelectorAll(s)];"
                           "return {cards: q('#dash-slots-list .dash-slot-card:not(.demo)').map(c => c.querySelector('.dash-slot-name').textContent),"
                           "        demo: q('#dash-demo-card').length,"
                           "        on: q('#dash-slots-list .dash-slot-card.on').length,"
                           "        series: q('#dash-slots-list .dash-slot-rec').length,"
                           "        consent: q('#dash-slots-list .dash-consent-badge').length,"
                           "        students: q('#dash-students-list .dash-student-item').map(b => b.textContent),"
                           "        bold: document.querySelectorAll('#dashboard b').length,"
                           "        pane: document.querySelector('#dash-context-pane .dash-student-name')?.textContent ?? null,"
                           "        actions: q('#dash-context-pane .dash-slot-act').length};");
  EXPECT_EQ(painted["cards"], (Json::array({"Anna"}))) << painted.dump();
  // No lesson on the server yet: the test student stands after today's lessons.
  EXPECT_EQ(painted["demo"], 1) << painted.dump();
  EXPECT_EQ(painted["on"], 1) << painted.dump();
  EXPECT_EQ(painted["series"], 1) << painted.dump();
  EXPECT_EQ(painted["consent"], 1) << painted.dump();
  EXPECT_EQ(painted["students"], (Json::array({"Anna", "Boris <b>B</b>"}))) << painted.dump();
  EXPECT_EQ(painted["bold"], 0) << painted.dump();
  EXPECT_EQ(painted["pane"], "Anna") << painted.dump();
  EXPECT_EQ(painted["actions"], 2) << painted.dump();

  // The day's bounds went to the server with the request.
  bool asked = false;
  for (const auto& request : server.requests()) {
    if (request.path == "/api/v1/appointments" && request.target.find("from=") != std::string::npos &&
        request.target.find("&to=") != std::string::npos) {
      asked = true;
    }
  }
  EXPECT_TRUE(asked);
  program.reset();
  EXPECT_TRUE(console_errors(file_text(console_file())).empty()) << file_text(console_file());
}

TEST_F(PageProgramTest, NotesPanelPollsAPendingReportUntilItIsDone) {
  test::TestServer server;
  route_login(server, "T-7");
  server.route("GET", "/api/v1/students", test::TestResponse::json(200, R"([{"id":"st-1","name":"Boris","consentActive":true}])"));
  server.route("GET", "/api/v1/appointments", test::TestResponse::json(200, "[]"));
  server.route("GET", "/api/v1/lessons",
               test::TestResponse::json(200, R"([{"id":"les-1","studentId":"st-1","studentName":"Boris","lessonContext":"Ratios <i>x</i>",)"
                                             R"("startedAt":"2026-03-09T10:00:00Z","endedAt":"2026-03-09T11:00:00Z","postprocessStatus":"queued"}])"));
  // The report is being built for the first two requests, then done.
  auto asked = std::make_shared<std::atomic<int>>(0);
  server.route("GET", "/api/v1/sessions/les-1/report", [asked](const test::RecordedRequest&) {
    if (asked->fetch_add(1) < 2) {
      return test::TestResponse::json(200, R"({"postprocessStatus":"queued","queue":{"etaMin":3.7},"report":null})");
    }
    return test::TestResponse::json(
        200, R"({"postprocessStatus":"done","report":{"protocolSummary":"Ratios <b>done</b> with $\\frac{a}{b}$",)"
             R"("conspectLatex":"\\begin{document}\\section{Ratios}Text $x^2$\\end{document}"}})");
  });
  server.fallback([](const test::RecordedRequest&) { return test::TestResponse::json(200, "{}"); });

  std::optional<ProgramSession> program;
  ASSERT_TRUE(start_page(program));
  const Json signed_in = sign_in(*program, server, false);
  ASSERT_EQ(signed_in, (Json{{"ok", true}})) << signed_in.dump();

  run(*program, "document.getElementById('auth-scrim').classList.add('hidden');"
                "document.getElementById('reports-btn').click(); return null;");
  ASSERT_TRUE(eventually([&] {
    return run(*program, "const c = document.querySelector('#rep-detail .rep-chip'); return !!c && c.classList.contains('queued');") == true;
  })) << run(*program, "return document.getElementById('reports-card').textContent;").dump();
  EXPECT_EQ(run(*program, "return document.querySelector('#rep-list .rep-row-title').textContent;"), "Boris · Ratios <i>x</i>");
  // The refreshes come on their own until the report is done (2 s, then 2.8 s).
  ASSERT_TRUE(eventually([&] {
    return run(*program, "return !!document.querySelector('#rep-detail .rep-summary');") == true;
  }, test::kHangLimit, std::chrono::milliseconds(200)));
  const Json shown = run(*program,
                         "const d = document.getElementById('rep-detail');"
                         "return {summary: d.querySelector('.rep-summary').textContent.startsWith('Ratios <b>done</b> with '),"
                         "        bold: d.querySelectorAll('b, i').length, math: d.querySelectorAll('.rep-summary .conspect-math .katex').length,"
                         "        chip: d.querySelector('.rep-chip').className};");
  EXPECT_EQ(shown["summary"], true) << shown.dump();
  EXPECT_EQ(shown["bold"], 0) << shown.dump();
  EXPECT_EQ(shown["math"], 1) << shown.dump();
  EXPECT_EQ(shown["chip"], "rep-chip done") << shown.dump();
  EXPECT_EQ(asked->load(), 3);
  program.reset();
  EXPECT_TRUE(console_errors(file_text(console_file())).empty()) << file_text(console_file());
}

TEST_F(PageProgramTest, CalendarPanelDrawsAddsFromTheGridAndMovesByDragging) {
  test::TestServer server;
  const std::string token = route_login(server, "Calendar");
  server.route("GET", "/api/v1/students",
               test::TestResponse::json(200, R"([{"id":"st-1","name":"Boris <b>B</b>","consentActive":true}])"));
  server.route("POST", "/api/v1/appointments", test::TestResponse::json(201, R"({"id":"ap-new","overlapsWith":[]})"));
  route_calendar_panel(server);

  std::optional<ProgramSession> program;
  ASSERT_TRUE(start_page(program));

  // Today 10:00 to 11:00 in the program's local time, as the server would send it (UTC instants).
  const Json today = run(*program,
                         "const d = new Date(); const at = (h) => new Date(d.getFullYear(), d.getMonth(), d.getDate(), h).toISOString();"
                         "return {from: at(10), to: at(11)};");
  route_appointment(server, "ap-1", "st-1", "Boris <b>B</b>", today);

  const Json signed_in = sign_in(*program, server, false);
  ASSERT_EQ(signed_in, (Json{{"ok", true}})) << signed_in.dump();

  // The toolbar button opens the panel; the week grid draws the appointment with its name as text.
  run(*program, "document.getElementById('calendar-btn').click(); document.getElementById('cal-view-week').click(); return null;");
  ASSERT_TRUE(eventually([&] {
    return run(*program, "const b = document.querySelector('#calendar-card .cal-ev .cal-ev-name');"
                         "return !!b && b.textContent;") == "Boris <b>B</b>";
  })) << run(*program, "return document.getElementById('cal-note').textContent;").dump();
  const Json block = run(*program,
                         "const b = document.querySelector('.cal-ev'); const r = b.getBoundingClientRect();"
                         "return {top: b.style.top, height: r.height, bold: document.querySelectorAll('#calendar-card .cal-ev b').length,"
                         "        open: !document.getElementById('calendar-scrim').classList.contains('hidden')};");
  EXPECT_EQ(block["top"], "480px") << block.dump();
  EXPECT_EQ(block["height"], 46) << block.dump();
  EXPECT_EQ(block["bold"], 0) << block.dump();
  EXPECT_EQ(block["open"], true) << block.dump();

  // A click on today's column at 14:20 proposes 14:00 to 15:00; saving posts those local times as UTC.
  const Json expected = run(*program,
                            "const d = new Date(); const at = (h) => new Date(d.getFullYear(), d.getMonth(), d.getDate(), h).toISOString();"
                            "const col = document.querySelector('.cal-wk-col.today'); const body = document.querySelector('.cal-wk-body');"
                            "body.scrollTop = 14 * 48 - 100;"
                            "const r = col.getBoundingClientRect();"
                            "col.dispatchEvent(new MouseEvent('click', {bubbles: true, clientX: r.left + 10, clientY: r.top + (14 * 60 + 20) * 0.8}));"
                            "return {from: at(14), to: at(15)};");
  ASSERT_TRUE(eventually([&] {
    return run(*program, "return document.getElementById('cal-add').open && document.getElementById('cal-from').value;") == "14:00";
  }));
  run(*program, "document.getElementById('cal-submit').click(); return null;");
  auto posted = [&]() -> std::optional<Json> {
    for (const auto& request : server.requests()) {
      if (request.method == "POST" && request.path == "/api/v1/appointments") return Json::parse(request.body, nullptr, false);
    }
    return std::nullopt;
  };
  ASSERT_TRUE(eventually([&] { return posted().has_value(); }));
  const Json body = *posted();
  EXPECT_EQ(body["studentId"], "st-1") << body.dump();
  EXPECT_EQ(body["startsAt"], expected["from"]) << body.dump();
  EXPECT_EQ(body["endsAt"], expected["to"]) << body.dump();
  EXPECT_EQ(body["recurrence"], "one_shot") << body.dump();
  // The request carried the account's token, which the page never saw.
  for (const auto& request : server.requests()) {
    if (request.method != "POST" || request.path != "/api/v1/appointments") continue;
    EXPECT_EQ(request.header("Authorization").value_or(""), "Bearer " + token);
  }

  // Dragging the block down by 40 px moves the lesson to 10:45 (15-minute snap).
  ASSERT_TRUE(eventually([&] {
    return run(*program, "return !document.getElementById('cal-add').open && !!document.querySelector('.cal-ev');") == true;
  }));
  run(*program, "document.querySelector('.cal-wk-body').scrollTop = 400; return null;");
  const Json moved_to = run(*program,
                            "const d = new Date(); return new Date(d.getFullYear(), d.getMonth(), d.getDate(), 10, 45).toISOString();");
  // Pointer events as the WebKit page receives them: a press on the block, moves on the window, a release.
  run(*program,
      "const b = document.querySelector('.cal-ev'); const r = b.getBoundingClientRect();"
      "const x = r.left + 10, y = r.top + 10;"
      "const ev = (type, dy) => new PointerEvent(type, {bubbles: true, button: 0, buttons: 1, pointerId: 1, isPrimary: true, clientX: x, clientY: y + dy});"
      "b.dispatchEvent(ev('pointerdown', 0)); window.dispatchEvent(ev('pointermove', 20));"
      "window.dispatchEvent(ev('pointermove', 40)); window.dispatchEvent(ev('pointerup', 40)); return null;");
  auto patched = [&]() -> std::optional<Json> {
    for (const auto& request : server.requests()) {
      if (request.method == "PATCH" && request.path == "/api/v1/appointments/ap-1") return Json::parse(request.body, nullptr, false);
    }
    return std::nullopt;
  };
  ASSERT_TRUE(eventually([&] { return patched().has_value(); }))
      << run(*program, "return document.getElementById('cal-note').textContent;").dump();
  const Json patch = *patched();
  EXPECT_EQ(patch["startsAt"], moved_to) << patch.dump();
  EXPECT_EQ(patch["rescheduleScope"], "single") << patch.dump();

  program.reset();
  EXPECT_TRUE(console_errors(file_text(console_file())).empty()) << file_text(console_file());
}


TEST_F(PageProgramTest, CalendarStartAsksForConsentFirstAndEraseSendsItsRequest) {
  test::TestServer server;
  const std::string token = route_login(server, "Consent");
  auto consented = std::make_shared<std::atomic<bool>>(false);
  server.route("GET", "/api/v1/students", [consented](const test::RecordedRequest&) {
    return test::TestResponse::json(200, std::string(R"([{"id":"st-2","name":"Vera","consentActive":)") +
                                             (consented->load() ? "true" : "false") + "}]");
  });
  server.route("GET", "/api/v1/students/st-2/consent-template",
               test::TestResponse::json(200, R"({"version":"v3","checkboxText":"Vera's parent agreed","message":"We record lessons."})"));
  server.route("POST", "/api/v1/students/st-2/consent", [consented](const test::RecordedRequest&) {
    consented->store(true);
    return test::TestResponse::json(200, R"({"id":"st-2","name":"Vera","consentActive":true})");
  });
  server.route("POST", "/api/v1/students/st-2/erase", test::TestResponse::json(200, R"({"id":"act-1234567890"})"));
  route_calendar_panel(server);

  std::optional<ProgramSession> program;
  ASSERT_TRUE(start_page(program));

  // A lesson that began two minutes ago and runs for an hour: startable now.
  const Json slot = run(*program,
                        "const now = Date.now();"
                        "return {from: new Date(now - 120000).toISOString(), to: new Date(now + 3480000).toISOString()};");
  route_appointment(server, "ap-2", "st-2", "Vera", slot);
  const Json signed_in = sign_in(*program, server, false);
  ASSERT_EQ(signed_in, (Json{{"ok", true}})) << signed_in.dump();

  run(*program, "document.getElementById('calendar-btn').click(); document.getElementById('cal-view-day').click(); return null;");
  ASSERT_TRUE(eventually([&] { return run(*program, "return !!document.querySelector('.cal-row .cal-consent-badge');") == true; }));

  // The start opens the consent dialog; the tick unlocks once the template is in.
  run(*program, "document.querySelector('.cal-row .cal-act').click(); return null;");
  ASSERT_TRUE(eventually([&] {
    return run(*program, "return !document.getElementById('consent-scrim').classList.contains('hidden') &&"
                         " !document.getElementById('consent-checkbox').disabled;") == true;
  }));
  EXPECT_EQ(run(*program, "return document.getElementById('consent-checkbox-text').textContent;"), "Vera's parent agreed");
  run(*program, "const t = document.getElementById('consent-checkbox'); t.checked = true; t.dispatchEvent(new Event('change'));"
                "document.getElementById('consent-confirm-btn').click(); return null;");
  // The dialog closes once the page has the saved consent. A start clicked before that would open a
  // new dialog in place of the one still saving and drop its answer; the modal scrim keeps a tutor's
  // click from reaching the row meanwhile, so the test waits as well.
  ASSERT_TRUE(eventually([&] {
    return consented->load() &&
           run(*program, "return document.getElementById('consent-scrim').classList.contains('hidden');") == true;
  }));

  // The calendar starts the lesson once the native ledger has the slot (its first sync may lag).
  std::vector<Json> seen_between_tries;
  const bool recording = eventually([&] {
    if (run(*program, "return window.KAVRO_HOST.getTelemetry().active === true;") == true) return true;
    const Json started = await_page(*program, "window.KAVRO_HOST.invoke('session_state')");
    if (started.contains("ok") && started["ok"].is_object() && started["ok"].value("active", false)) return true;
    // What the page showed between tries: the report below names it when no lesson starts.
    const Json seen = run(*program, "const b = document.querySelector('.cal-row .cal-act');"
                                    "const shown = {note: document.getElementById('cal-note').textContent, button: b ? b.title : null,"
                                    " consentOpen: !document.getElementById('consent-scrim').classList.contains('hidden')};"
                                    "if (b && b.title && !shown.consentOpen) b.click(); return shown;");
    if (std::find(seen_between_tries.begin(), seen_between_tries.end(), seen) == seen_between_tries.end()) {
      seen_between_tries.push_back(seen);
    }
    return false;
  }, kLimit, std::chrono::milliseconds(1000));
  if (!recording) {
    std::string requests;
    for (const auto& request : server.requests()) requests += request.method + " " + request.target + "\n";
    FAIL() << "no lesson started; the page: "
           << Json(seen_between_tries).dump() << "\nthe row: "
           << run(*program, "return (document.querySelector('.cal-row') || {}).outerHTML || null;").dump()
           << "\nsession_state: " << await_page(*program, "window.KAVRO_HOST.invoke('session_state')").dump()
           << "\nthe server's requests:\n" << requests << "the program's output:\n" << file_text(console_file());
  }
  int consent_posts = 0;
  for (const auto& request : server.requests()) {
    if (request.method == "POST" && request.path == "/api/v1/students/st-2/consent") {
      ++consent_posts;
      EXPECT_EQ(Json::parse(request.body, nullptr, false), (Json{{"version", "v3"}, {"templateCopied", false}})) << request.body;
    }
  }
  EXPECT_EQ(consent_posts, 1);
  // A start still returning holds the calendar's commands ("busy") for a moment after the lesson
  // records: the finish is asked again until it is taken.
  Json stopped;
  ASSERT_TRUE(eventually([&] {
    stopped = await_page(*program, "window.KAVRO_HOST.invoke('calendar_finish')");
    return stopped != Json{{"rejected", "busy"}};
  }));
  EXPECT_TRUE(stopped.contains("ok")) << stopped.dump();
  ASSERT_TRUE(eventually([&] {
    const Json s = await_page(*program, "window.KAVRO_HOST.invoke('session_state')");
    return s.contains("ok") && s["ok"].is_object() && !s["ok"].value("active", true);
  }));

  // Erasing Vera's data: two clicks on the tool of the form.
  run(*program, "document.querySelector('#cal-add > summary').click(); return null;");
  ASSERT_TRUE(eventually([&] {
    return run(*program, "return !document.getElementById('cal-student-tools').classList.contains('hidden');") == true;
  }));
  run(*program, "document.getElementById('cal-erase-student').click(); document.getElementById('cal-erase-student').click(); return null;");
  auto erased = [&] {
    for (const auto& request : server.requests()) {
      if (request.method == "POST" && request.path == "/api/v1/students/st-2/erase") return true;
    }
    return false;
  };
  ASSERT_TRUE(eventually(erased));
  EXPECT_TRUE(eventually([&] {
    return run(*program, "return document.getElementById('cal-note').textContent.includes('act-1234');") == true;
  }));

  program.reset();
  EXPECT_TRUE(console_errors(file_text(console_file())).empty()) << file_text(console_file());
}

// The lesson-notes editor in WebKit's own editing engine: MathLive's formula field loads from the
// embedded file under the policy (fonts from the page's KaTeX folder, no console error), untouched
// notes come back byte for byte, and an edit and a new formula reach the LaTeX.
TEST_F(PageProgramTest, NotesEditorEditsWithTheFormulaFieldUnderThePolicy) {
  const std::string notes =
      "\\documentclass{article}\n\\begin{document}\n\n\\section*{Title}  \n\nFirst  paragraph with $x^2$.\n\n"
      "Second one.\n\n\\begin{tabular}{l}a\\end{tabular}\n\\end{document}\n";
  {
    std::optional<ProgramSession> program;
    ASSERT_TRUE(start_page(program));
    run(*program, "const box = document.createElement('div'); document.body.appendChild(box);"
                  "window.__ed = window.KAVRO_CONSPECT_EDITOR.mount(box, " + Json(notes).dump() + ", {lang: 'en'});"
                  "return null;");
    EXPECT_EQ(run(*program, "return window.__ed.getLatex();"), notes);

    const Json loaded = await_page(*program, "window.KAVRO_CONSPECT_EDITOR.loadMathLive('en')");
    ASSERT_EQ(loaded, (Json{{"ok", true}})) << loaded.dump();

    // Bold through the engine's own command on a selected word.
    run(*program,
        "const area = window.__ed.area; const p = [...area.querySelectorAll('p')].find(e => e.textContent === 'Second one.');"
        "const r = document.createRange(); r.setStart(p.firstChild, 0); r.setEnd(p.firstChild, 6); area.focus();"
        "getSelection().removeAllRanges(); getSelection().addRange(r);"
        "document.querySelector('.cs-bold').click(); return null;");
    const std::string bold = run(*program, "return window.__ed.getLatex();").get<std::string>();
    EXPECT_NE(bold.find("\\textbf{Second} one."), std::string::npos) << bold;
    EXPECT_NE(bold.find("First  paragraph with $x^2$."), std::string::npos) << bold;
    EXPECT_NE(bold.find("\\begin{tabular}{l}a\\end{tabular}"), std::string::npos) << bold;

    // A new formula: the dialog shows the visual field, the code field's text is applied.
    run(*program, "document.querySelector('.cs-formula-btn').click(); return null;");
    ASSERT_TRUE(eventually([&] {
      return run(*program, "const f = document.querySelector('.cs-formula math-field.cs-mathfield');"
                           "return !!f && !!f.shadowRoot && document.activeElement === f;") == true;
    }));
    run(*program,
        "const code = document.querySelector('.cs-formula-tex'); code.value = '\\\\frac{1}{2}';"
        "code.dispatchEvent(new Event('input')); document.querySelector('.cs-formula-done').click(); return null;");
    EXPECT_EQ(run(*program, "return !document.querySelector('.cs-formula-backdrop');"), true);
    const std::string formula = run(*program, "return window.__ed.getLatex();").get<std::string>();
    EXPECT_NE(formula.find("$\\frac{1}{2}$"), std::string::npos) << formula;
    // Replacing a formula in this engine: the new one takes the old one's place, once.
    run(*program, "window.__ed.area.querySelector('.conspect-math[data-tex=\"x^2\"]').click(); return null;");
    ASSERT_TRUE(eventually([&] { return run(*program, "return !!document.querySelector('.cs-formula-tex');") == true; }));
    run(*program,
        "const code = document.querySelector('.cs-formula-tex'); code.value = 'y^3';"
        "code.dispatchEvent(new Event('input')); document.querySelector('.cs-formula-done').click(); return null;");
    const std::string replaced = run(*program, "return window.__ed.getLatex();").get<std::string>();
    EXPECT_NE(replaced.find("paragraph with $y^3$."), std::string::npos) << replaced;
    EXPECT_EQ(replaced.find("x^2"), std::string::npos) << replaced;
    EXPECT_EQ(replaced.find("y^3"), replaced.rfind("y^3")) << replaced;
    // The field drew with the page's KaTeX fonts: they loaded from the page's own folder.
    EXPECT_TRUE(eventually([&] {
      return run(*program, "return [...document.fonts].some(f => /KaTeX/.test(f.family) && f.status === 'loaded');") == true;
    }));
  }
  const std::string output = file_text(console_file());
  EXPECT_TRUE(console_errors(output).empty()) << output;
}


// A finished language lesson in the dashboard: its report with a PDF button per notes language, each
// saving its document into the Downloads folder of the program's home, the share link copied; then
// the student's card, whose lesson row unfolds into the same report.
TEST_F(PageProgramTest, FinishedLessonReportDownloadsBothNotesAndTheStudentCardUnfoldsIt) {
  fs::create_directories(home_.path() / "Downloads");
  // The desktop's opener, which the downloads hand the saved file to, only notes what it was given.
  write_recording_opener(home_.path() / "bin", home_.path() / "opened.txt");
  const char* path = std::getenv("PATH");

  test::TestServer server;
  route_login(server, "Report");
  server.route("GET", "/api/v1/students", test::TestResponse::json(200, R"([{"id":"st-5","name":"Lucía","consentActive":true}])"));
  server.route("GET", "/api/v1/lessons", test::TestResponse::json(200, R"([{"id":"les-5"}])"));
  const auto now = std::chrono::system_clock::now();
  server.route("GET", "/api/v1/appointments",
               test::TestResponse::json(200, "[{\"id\":\"ap-5\",\"studentId\":\"st-5\",\"studentName\":\"Lucía\",\"startsAt\":\"" +
                                                 utc_text(now - std::chrono::hours(2)) + "\",\"endsAt\":\"" +
                                                 utc_text(now - std::chrono::hours(1)) +
                                                 "\",\"status\":\"done\",\"lessonId\":\"les-5\"}]"));
  server.route("GET", "/api/v1/sessions/les-5/report",
               test::TestResponse::json(200, R"({"postprocessStatus":"done","report":{"protocolSummary":"Verbs <b>ser</b> and estar",)"
                                             R"("conspectLatex":"\\begin{document}Hola\\end{document}",)"
                                             R"("studyConspectLatex":"\\begin{document}Hola\\end{document}","studyConspectLanguage":"es",)"
                                             R"("strengths":[{"skill":"Listening","evidence":"Understood the story"}]}})"));
  server.route("GET", "/api/v1/sessions/les-5/conspect.pdf", [](const test::RecordedRequest& request) {
    const bool study = request.target.find("variant=study") != std::string::npos;
    test::TestResponse pdf = test::TestResponse::text(200, study ? "%PDF-1.4 estudio" : "%PDF-1.4 main notes");
    pdf.content_type = "application/pdf";
    return pdf;
  });
  server.route("POST", "/api/v1/sessions/les-5/share", test::TestResponse::json(200, R"({"url":"https://share.example/s/les-5"})"));
  server.route("GET", "/api/v1/students/st-5/overview",
               test::TestResponse::json(200, R"({"name":"Lucía","subject":"Spanish","state":"good","lessonsTotal":1,"minutesTotal":60,)"
                                             R"("lessons":[{"lessonId":"les-5","title":"Verbs","startedAt":"2026-03-09T10:00:00Z",)"
                                             R"("minutes":60,"tone":"good","points":["ser and estar"]}]})"));
  server.fallback([](const test::RecordedRequest&) { return test::TestResponse::json(200, "{}"); });

  home_.write_settings({{"language", "en"}, {"languageConfirmed", true}, {"onboarded", true}});
  std::optional<ProgramSession> program;
  ASSERT_TRUE(start_page(program, {{"HOME", home_.path().string()},
                                   {"PATH", (home_.path() / "bin").string() + ":" + (path != nullptr ? path : "/usr/bin:/bin")}}));
  const Json signed_in = sign_in(*program, server, true);
  ASSERT_EQ(signed_in, (Json{{"ok", true}})) << signed_in.dump();
  run(*program, "document.getElementById('auth-scrim').classList.add('hidden'); return null;");

  // The finished lesson is picked and shows its report with two PDF buttons and the share button.
  ASSERT_TRUE(eventually([&] {
    return run(*program, "return document.querySelectorAll('#dash-context-pane .dash-report-actions button').length;") == 3;
  })) << run(*program, "return document.getElementById('dash-context-pane').textContent;").dump();
  EXPECT_EQ(run(*program, "return document.querySelector('#dash-context-pane .rep-summary').textContent;"), "Verbs <b>ser</b> and estar");
  EXPECT_EQ(run(*program, "return document.querySelectorAll('#dash-context-pane b').length;"), 0);

  const fs::path downloads = home_.path() / "Downloads";
  EXPECT_EQ(click(*program, "#dash-context-pane .dash-pdf-btn[data-variant='main']"), nullptr);
  EXPECT_EQ(click(*program, "#dash-context-pane .dash-pdf-btn[data-variant='study']"), nullptr);
  ASSERT_TRUE(eventually([&] {
    return fs::exists(downloads / "conspect_les-5.pdf") && fs::exists(downloads / "conspect_les-5_study.pdf");
  })) << run(*program, "return document.getElementById('status-banner').textContent;").dump();
  EXPECT_EQ(file_text(downloads / "conspect_les-5.pdf"), "%PDF-1.4 main notes");
  EXPECT_EQ(file_text(downloads / "conspect_les-5_study.pdf"), "%PDF-1.4 estudio");
  EXPECT_TRUE(eventually([&] {
    return run(*program, "return document.getElementById('toast').textContent.includes('conspect_les-5');") == true;
  }));

  // The share link is copied: the page says so, and the X clipboard holds it. The toast lasts a few
  // seconds, which a loaded machine's driver can miss: every text it shows is kept.
  run(*program, "window.__toasts = []; const t = document.getElementById('toast');"
                "new MutationObserver(() => window.__toasts.push(t.textContent)).observe(t, {childList: true, characterData: true, subtree: true});"
                "return null;");
  EXPECT_EQ(click(*program, "#dash-context-pane .dash-pdf-btn:not([data-variant])"), nullptr);
  EXPECT_TRUE(eventually([&] {
    return run(*program, "return window.__toasts.includes(window.KAVRO_HOST.tr('dashShareCopied'));") == true;
  })) << run(*program, "return [document.getElementById('status-banner').textContent, window.__toasts];").dump();
  EXPECT_EQ(x_clipboard_text(), "https://share.example/s/les-5");

  // The student's card: its one lesson row unfolds into the lesson's report. The row is pressed again
  // when a repaint of the card (the day's list reloading after the sign-in) took the unfolded one away.
  EXPECT_EQ(click(*program, "#dash-students-list .dash-student-item"), nullptr);
  const std::string row_state = "const b = document.querySelector('#dash-context-pane .stu-lesson-body');"
                                "return !b ? 'none' : b.classList.contains('hidden') ? 'folded' : b.querySelector('.rep-summary') ? 'report' : 'open';";
  ASSERT_TRUE(eventually([&] {
    const Json state = run(*program, row_state);
    if (state == "folded") click(*program, "#dash-context-pane .stu-lesson-top");
    return state == "report";
  })) << run(*program, "return document.getElementById('dash-context-pane').textContent;").dump();
  EXPECT_EQ(run(*program, "return document.querySelector('.stu-lesson-body .rep-summary').textContent;"), "Verbs <b>ser</b> and estar");
  int report_requests = 0;
  for (const auto& request : server.requests()) {
    if (request.path == "/api/v1/sessions/les-5/report") ++report_requests;
  }
  EXPECT_GE(report_requests, 2);

  // A notes edit in the row keeps its focus and caret through language switches in this engine: one
  // from the page, one from the settings dialog (its key, Russian, Escape); real keys land at the caret.
  run(*program, "document.querySelector('.stu-lesson-body .rep-conspect-summary').click(); return null;");
  ASSERT_TRUE(eventually([&] { return run(*program, "return !!document.querySelector('.stu-lesson-body .rep-conspect[open] .rep-conspect-edit');") == true; }));
  EXPECT_EQ(click(*program, ".stu-lesson-body .rep-conspect-edit"), nullptr);
  ASSERT_TRUE(eventually([&] { return run(*program, "return !!document.querySelector('.stu-lesson-body .cs-editor');") == true; }));
  const Json placed = run(*program,
                          "const area = document.querySelector('.stu-lesson-body .cs-editor');"
                          "const walker = document.createTreeWalker(area, NodeFilter.SHOW_TEXT); let t = walker.nextNode();"
                          "while (t && !t.nodeValue.includes('Hola')) t = walker.nextNode();"
                          "if (!t) return area.innerHTML; area.focus();"
                          "const r = document.createRange(); r.setStart(t, t.nodeValue.indexOf('Hola') + 4); r.collapse(true);"
                          "getSelection().removeAllRanges(); getSelection().addRange(r); return true;");
  ASSERT_EQ(placed, true) << placed.dump();
  const std::string edit = "const area = document.querySelector('.stu-lesson-body .cs-editor');"
                           "return area ? [area.textContent.replace(/\u00a0/g, ' '), document.activeElement === area] : null;";
  ASSERT_TRUE(type_keys(*program, " amigo").is_null());
  EXPECT_EQ(run(*program, edit), Json::array({"Hola amigo", true}));
  run(*program, "window.KAVRO_HOST.setLanguage('es'); return null;");
  ASSERT_TRUE(eventually([&] {
    return run(*program, "return document.querySelector('.stu-lesson-open').textContent === window.KAVRO_HOST.tr('stuCloseConspect', {}) &&"
                         " window.KAVRO_HOST.lang() === 'es';") == true;
  }));
  ASSERT_TRUE(type_keys(*program, " mio").is_null());
  EXPECT_EQ(run(*program, edit), Json::array({"Hola amigo mio", true}));
  ASSERT_TRUE(press_keys(*program, {","}, "\uE009").is_null());
  ASSERT_TRUE(eventually([&] { return run(*program, "return !document.getElementById('settings-scrim').classList.contains('hidden');") == true; }));
  EXPECT_EQ(click(*program, "#tab-btn-view"), nullptr);
  EXPECT_EQ(click(*program, "#lang-seg [data-lang='ru']"), nullptr);
  ASSERT_TRUE(eventually([&] {
    return run(*program, "return document.querySelector('.stu-lesson-open').textContent === window.KAVRO_HOST.tr('stuCloseConspect', {}) &&"
                         " window.KAVRO_HOST.lang() === 'ru';") == true;
  }));
  ASSERT_TRUE(press_keys(*program, {"\uE00C"}).is_null());
  ASSERT_TRUE(eventually([&] { return run(*program, "return document.getElementById('settings-scrim').classList.contains('hidden');") == true; }));
  ASSERT_TRUE(type_keys(*program, " bien").is_null());
  EXPECT_EQ(run(*program, edit), Json::array({"Hola amigo mio bien", true})) << focused(*program);
  save_page_shot(*program, "webkit-notes-edit-switched-ru");
  program.reset();
  EXPECT_TRUE(console_errors(file_text(console_file())).empty()) << file_text(console_file());
}

// The notes panel's downloads and share link in the real program: the PDF lands in the desktop's
// download folder and goes to the default handler, the share link reaches the X clipboard.
TEST_F(PageProgramTest, NotesPanelSavesThePdfInTheDownloadFolderAndCopiesTheShareLink) {
  // The desktop's download folder, named by the user folders file of the program's config home.
  const fs::path downloads = home_.path() / "Загрузки";
  fs::create_directories(downloads);
  fs::create_directories(home_.config_home());
  std::ofstream(home_.config_home() / "user-dirs.dirs") << "XDG_DOCUMENTS_DIR=\"/nowhere\"\nXDG_DOWNLOAD_DIR=\""
                                                        << downloads.string() << "\"\n";
  const fs::path opened = home_.path() / "opened.txt";
  const fs::path bin = home_.path() / "bin";
  write_recording_opener(bin, opened);

  test::TestServer server;
  const std::string pdf = std::string("%PDF-1.4\n%\xE2\xE3\xCF\xD3\n1 0 obj<<>>endobj\n%%EOF\n");
  server.route("GET", "/api/v1/sessions/les-1/conspect.pdf", [pdf](const test::RecordedRequest&) {
    auto reply = test::TestResponse::text(200, pdf);
    reply.content_type = "application/pdf";
    return reply;
  });
  const std::string link = "https://share.example/r/Ab9?lang=en&v=2";
  server.route("POST", "/api/v1/sessions/les-1/share", test::TestResponse::json(200, Json{{"url", link}}.dump()));

  std::optional<ProgramSession> program;
  const char* path = std::getenv("PATH");
  ASSERT_TRUE(open_finished_lesson(program, server, "\\begin{document}Notes\\end{document}",
                                   {{"PATH", bin.string() + ":" + (path ? path : "/usr/bin:/bin")}}));

  // The PDF: saved whole under its name in the download folder, the note names the path.
  const Json clicked = click(*program, "#rep-detail .dash-report-actions .dash-pdf-btn[data-variant='main']");
  ASSERT_TRUE(clicked.is_null()) << clicked.dump();
  const fs::path saved = downloads / "conspect_les-1.pdf";
  ASSERT_TRUE(eventually([&] {
    return run(*program, "return document.getElementById('rep-note').className.includes('ok');") == true;
  })) << run(*program, "return document.getElementById('rep-note').textContent;").dump();
  EXPECT_EQ(run(*program, "return document.getElementById('rep-note').textContent;"),
            run(*program, "return window.KAVRO_HOST.tr('dashPdfSaved');").get<std::string>() + " (" + saved.string() + ")");
  EXPECT_EQ(file_text(saved), pdf);
  std::size_t files = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(downloads)) ++files;
  EXPECT_EQ(files, 1u) << "a temporary file was left behind";
  EXPECT_TRUE(eventually([&] { return file_text(opened) == saved.string(); })) << file_text(opened);

  // The share link: the server's address is on the X clipboard, as text.
  run(*program, "document.getElementById('rep-note').textContent = ''; return null;");
  const Json shared = click(*program, "#rep-detail .dash-report-actions .dash-pdf-btn:not([data-variant])");
  ASSERT_TRUE(shared.is_null()) << shared.dump();
  ASSERT_TRUE(eventually([&] {
    return run(*program, "return document.getElementById('rep-note').textContent !== '';") == true;
  }));
  EXPECT_EQ(run(*program, "return document.getElementById('rep-note').textContent;"),
            run(*program, "return window.KAVRO_HOST.tr('dashShareCopied');"));
  std::optional<std::string> copied;
  EXPECT_TRUE(eventually([&] { return (copied = x_clipboard_text()) == link; })) << copied.value_or("(no clipboard owner)");

  program.reset();
  EXPECT_TRUE(console_errors(file_text(console_file())).empty()) << file_text(console_file());
}

// An edit of the notes saved through the real program: Edit, a change typed into one paragraph,
// Save; the server gets one request whose notes hold the change and every other block as it was.
TEST_F(PageProgramTest, NotesEditIsSavedWithTheUntouchedBlocksAsTheyWere) {
  const std::string preamble = "\\documentclass[11pt]{article}\n\\usepackage{amsmath}  % maths\n\\begin{document}";
  const std::string notes = preamble +
                            "\n\n\\section*{Ratios}  \n\n\nFirst  paragraph with $x^2$.\n\nSecond one.\n\n"
                            "\\begin{tabular}{l|r}a & 1\\\\ b & 2\\end{tabular}\n\n"
                            "\\begin{itemize}\n  \\item one\n  \\item two\n\\end{itemize}\n\\end{document}\n% end\n";
  // The preamble, every block's source and the tail as they were; the blocks of a changed body are
  // set apart by one blank line.
  const std::string expected = preamble +
                               "\n\\section*{Ratios}\n\nFirst  paragraph with $x^2$.\n\nSecond one more.\n\n"
                               "\\begin{tabular}{l|r}a & 1\\\\ b & 2\\end{tabular}\n\n"
                               "\\begin{itemize}\n  \\item one\n  \\item two\n\\end{itemize}\n\n\\end{document}\n% end\n";

  test::TestServer server;
  route_notes_saved_as_sent(server);
  std::optional<ProgramSession> program;
  ASSERT_TRUE(open_finished_lesson(program, server, notes));

  ASSERT_TRUE(open_notes_editor(*program));

  // Frozen blocks carry the drawn padlock, whatever fonts the desktop has.
  const Json lock = run(*program, "const m = document.querySelector('#rep-detail .cs-raw-block > .cs-raw-lock > svg');"
                                  "if (!m) return null; const r = m.getBoundingClientRect();"
                                  "return {w: r.width, h: r.height, label: m.parentNode.getAttribute('aria-label'),"
                                  "        before: getComputedStyle(m.closest('.cs-raw-block'), '::before').content};");
  EXPECT_EQ(lock, (Json{{"w", 12}, {"h", 12}, {"label", "This part is kept unchanged"}, {"before", "none"}})) << lock.dump();
  for (const std::string theme : {"light", "dark"}) {
    run(*program, "document.documentElement.setAttribute('data-theme', '" + theme + "'); return null;");
    save_page_shot(*program, "webkit-notes-editor-" + theme);
  }
  run(*program, "document.documentElement.setAttribute('data-theme', 'light'); return null;");

  // The formula dialog keeps the keyboard in this engine too: opened by Enter on its tool, Tab goes
  // round the field, the code section's heading, the check box, Done and Cancel; Shift+Tab goes back
  // round; Escape gives the focus back to the tool.
  const std::string tab = "\uE004";
  const std::string where = "const a = document.activeElement; if (!document.querySelector('.cs-formula')?.contains(a)) return a ? a.className || a.tagName : null;"
                            "return a.tagName === 'MATH-FIELD' ? 'field' : a.tagName === 'SUMMARY' ? 'summary' : a.type === 'checkbox' ? 'display' : a.className.split(' ').pop();";
  run(*program, "document.querySelector('#rep-detail .cs-formula-btn').focus(); return null;");
  ASSERT_TRUE(press_keys(*program, {"\uE007"}).is_null());
  ASSERT_TRUE(eventually([&] { return run(*program, where) == "field"; })) << run(*program, where).dump();
  // The formula field takes or gives up the focus a frame after the key, so each reading waits for
  // the focus to move.
  std::vector<Json> round;
  for (int i = 0; i < 5; ++i) {
    const Json before = run(*program, where);
    press_keys(*program, {tab});
    eventually([&] { return run(*program, where) != before; });
    round.push_back(run(*program, where));
  }
  EXPECT_EQ(Json(round), (Json::array({"summary", "display", "cs-formula-done", "cs-formula-cancel", "field"})));
  press_keys(*program, {tab}, "\uE008");
  EXPECT_TRUE(eventually([&] { return run(*program, where) == "cs-formula-cancel"; })) << run(*program, where).dump();
  // Tab onto the field and Shift+Tab off it in one breath: the field, which finishes taking the
  // focus a moment later, does not take it back from Cancel.
  const Json shift_down = {{"type", "keyDown"}, {"value", "\uE008"}};
  const Json shift_up = {{"type", "keyUp"}, {"value", "\uE008"}};
  const Json tab_down = {{"type", "keyDown"}, {"value", tab}};
  const Json tab_up = {{"type", "keyUp"}, {"value", tab}};
  program->post("/actions", {{"actions", Json::array({{{"type", "key"}, {"id", "keyboard"},
                                                       {"actions", {tab_down, tab_up, shift_down, tab_down, tab_up, shift_up}}}})}});
  EXPECT_TRUE(eventually([&] { return run(*program, where) == "cs-formula-cancel"; })) << run(*program, where).dump();
  // Past the field's own deferred step: the page's timers run in the order of their times.
  EXPECT_EQ(program->await_page("new Promise(r => setTimeout(r, 250))"), (Json{{"ok", nullptr}}));
  EXPECT_EQ(run(*program, where), "cs-formula-cancel");
  press_keys(*program, {"\uE00C"});
  EXPECT_EQ(run(*program, "return !document.querySelector('.cs-formula-backdrop') &&"
                          " document.activeElement === document.querySelector('#rep-detail .cs-formula-btn');"),
            true) << run(*program, where).dump();

  // The caret after "one" in the second paragraph, then real key presses.
  const Json placed = run(*program,
                          "const area = document.querySelector('#rep-detail .cs-editor');"
                          "const p = [...area.querySelectorAll('p')].find(e => e.textContent === 'Second one.');"
                          "if (!p) return area.innerHTML; area.focus();"
                          "const r = document.createRange(); r.setStart(p.firstChild, 10); r.collapse(true);"
                          "getSelection().removeAllRanges(); getSelection().addRange(r); return true;");
  ASSERT_EQ(placed, true) << placed.dump();
  const Json typed = type_keys(*program, " more");
  ASSERT_TRUE(typed.is_null()) << typed.dump();
  ASSERT_EQ(run(*program, "return [...document.querySelectorAll('#rep-detail .cs-editor p')].some(p => p.textContent === 'Second one\u00a0more.' || p.textContent === 'Second one more.');"),
            true) << run(*program, "return document.querySelector('#rep-detail .cs-editor').innerHTML;").dump();

  std::vector<Json> patches;
  ASSERT_TRUE(save_notes_edit(*program, server, patches));
  ASSERT_EQ(patches.size(), 1u);
  EXPECT_EQ(patches[0], (Json{{"conspectLatex", expected}})) << patches[0].dump();
  // The view shows the saved notes; a second Edit starts from them.
  EXPECT_EQ(run(*program, "return !!document.querySelector('#rep-detail .rep-conspect-view') &&"
                          " document.querySelector('#rep-detail .rep-conspect-view').textContent.includes('Second one more.');"),
            true);
  program.reset();
  EXPECT_TRUE(console_errors(file_text(console_file())).empty()) << file_text(console_file());
}

TEST_F(PageProgramTest, NotesViewPaintsGroupsNestedThousandsDeepInThisEngine) {
  // This engine's stack is not the other one's: groups nested 5000 and 20000 deep and 131 KB of
  // unclosed \textbf{ are read without recursion, so the notes paint whole and nothing throws.
  std::string body = "\\section*{Ratios}\n\n";
  for (int i = 0; i < 5000; ++i) body += "\\textbf{";
  body += "deep";
  body += std::string(5000, '}');
  body += "\n\n";
  for (int i = 0; i < 20000; ++i) body += "{\\large ";
  body += "big";
  body += std::string(20000, '}');
  body += "\n\nUnclosed ";
  for (int i = 0; i < 16400; ++i) body += "\\textbf{";
  const std::string notes = "\\documentclass{article}\n\\begin{document}\n" + body + "\n\\end{document}\n";

  test::TestServer server;
  std::optional<ProgramSession> program;
  ASSERT_TRUE(open_finished_lesson(program, server, notes));
  run(*program, "document.querySelector('#rep-detail .rep-conspect-summary').click(); return null;");
  ASSERT_TRUE(eventually([&] {
    return run(*program, "return !!document.querySelector('#rep-detail .rep-conspect[open] .rep-conspect-view h3');") == true;
  })) << run(*program, "const v = document.querySelector('#rep-detail .rep-conspect-view'); return v ? v.className : null;").dump();
  const Json seen = run(*program,
                        "const v = document.querySelector('#rep-detail .rep-conspect-view');"
                        "return {heading: v.querySelector('h3').textContent, plain: v.classList.contains('math-plain'),"
                        "        deep: v.textContent.includes('deep'), big: v.textContent.includes('big'),"
                        "        unclosed: v.textContent.includes('Unclosed \\\\textbf{\\\\textbf{'),"
                        "        summary: document.querySelector('#rep-detail .rep-summary').textContent};");
  EXPECT_EQ(seen, (Json{{"heading", "Ratios"}, {"plain", false}, {"deep", true}, {"big", true}, {"unclosed", true},
                        {"summary", "Ratios"}}))
      << seen.dump();
  program.reset();
  EXPECT_TRUE(console_errors(file_text(console_file())).empty()) << file_text(console_file());
}

TEST_F(PageProgramTest, NotesEditIsSavedOverAFaultOfTheServersOwnNotes) {
  // A stray brace in a table the editor keeps frozen: the tutor can neither reach nor mend it, so it
  // must not refuse the tutor's edit of another paragraph.
  const std::string notes = "\\documentclass{article}\n\\begin{document}\n\\section*{Ratios}\n\nFirst one.\n\n"
                            "\\begin{tabular}{l|r}a & 1}\\\\ b & 2\\end{tabular}\n\nSecond one.\n\\end{document}\n";
  test::TestServer server;
  route_notes_saved_as_sent(server);
  std::optional<ProgramSession> program;
  ASSERT_TRUE(open_finished_lesson(program, server, notes));
  ASSERT_TRUE(open_notes_editor(*program));
  const Json placed = run(*program,
                          "const area = document.querySelector('#rep-detail .cs-editor');"
                          "const p = [...area.querySelectorAll('p')].find(e => e.textContent === 'Second one.');"
                          "if (!p) return area.innerHTML; area.focus();"
                          "const r = document.createRange(); r.setStart(p.firstChild, 10); r.collapse(true);"
                          "getSelection().removeAllRanges(); getSelection().addRange(r); return true;");
  ASSERT_EQ(placed, true) << placed.dump();
  ASSERT_TRUE(type_keys(*program, " more").is_null());
  std::vector<Json> patches;
  ASSERT_TRUE(save_notes_edit(*program, server, patches));
  ASSERT_EQ(patches.size(), 1u);
  const std::string saved = patches[0].value("conspectLatex", "");
  EXPECT_NE(saved.find("\\begin{tabular}{l|r}a & 1}\\\\ b & 2\\end{tabular}"), std::string::npos) << saved;
  EXPECT_NE(saved.find("Second one more."), std::string::npos) << saved;
  program.reset();
  EXPECT_TRUE(console_errors(file_text(console_file())).empty()) << file_text(console_file());
}

TEST_F(PageProgramTest, StudyPlanTopicMovesDownByPuttingTheWholeOrder) {
  test::TestServer server;
  route_login(server, "Plan");
  server.route("GET", "/api/v1/students", test::TestResponse::json(200, R"([{"id":"st-4","name":"Vera","consentActive":true}])"));
  server.route("GET", "/api/v1/lessons", test::TestResponse::json(200, "[]"));
  server.fallback([](const test::RecordedRequest&) { return test::TestResponse::json(200, "{}"); });
  const auto now = std::chrono::system_clock::now();
  route_appointment(server, "ap-4", "st-4", "Vera",
                    Json{{"from", utc_text(now + std::chrono::hours(2))}, {"to", utc_text(now + std::chrono::hours(3))}});
  // The plan as the server keeps it: in the new order once the page has put it.
  const std::string before = R"({"items":[{"id":"t-2","title":"Graphs","status":"planned","position":2},)"
                             R"({"id":"t-1","title":"Fractions <b>1</b>","status":"in_progress","position":1},)"
                             R"({"id":"t-3","title":"Powers","status":"planned","position":3}]})";
  const std::string after = R"({"items":[{"id":"t-2","title":"Graphs","status":"planned","position":1},)"
                            R"({"id":"t-1","title":"Fractions <b>1</b>","status":"in_progress","position":2},)"
                            R"({"id":"t-3","title":"Powers","status":"planned","position":3}]})";
  auto reordered = std::make_shared<std::atomic<bool>>(false);
  server.route("GET", "/api/v1/students/st-4/plan", [=](const test::RecordedRequest&) {
    return test::TestResponse::json(200, reordered->load() ? after : before);
  });
  server.route("PUT", "/api/v1/students/st-4/plan/order", [=](const test::RecordedRequest&) {
    reordered->store(true);
    return test::TestResponse::json(200, after);
  });

  std::optional<ProgramSession> program;
  ASSERT_TRUE(start_page(program));
  const Json signed_in = sign_in(*program, server, true);
  ASSERT_EQ(signed_in, (Json{{"ok", true}})) << signed_in.dump();

  const std::string titles = "return [...document.querySelectorAll('#dash-context-pane .sp-item-title')].map(t => t.textContent);";
  ASSERT_TRUE(eventually([&] { return run(*program, titles) == Json::array({"Fractions <b>1</b>", "Graphs", "Powers"}); }))
      << run(*program, titles).dump();
  // The sign-in's calendar sync may paint the pane once more: the test moves a topic of a block that
  // stayed in the page for a while.
  ASSERT_TRUE(eventually([&] {
    run(*program, "window.__planBlock = document.querySelector('#dash-context-pane .sp-block'); return null;");
    std::this_thread::sleep_for(test::scaled(std::chrono::milliseconds(1500)));
    return run(*program, "const b = window.__planBlock; return !!b && b.isConnected && b.querySelectorAll('.sp-item').length === 3;") ==
           true;
  }));
  // The first topic goes down one place: the relay sends the whole new order by PUT.
  run(*program, "document.querySelectorAll('#dash-context-pane .sp-move-btn')[1].click(); return null;");
  auto put = [&]() -> std::optional<Json> {
    for (const auto& request : server.requests()) {
      if (request.method == "PUT" && request.path == "/api/v1/students/st-4/plan/order") {
        return Json::parse(request.body, nullptr, false);
      }
    }
    return std::nullopt;
  };
  ASSERT_TRUE(eventually([&] { return put().has_value(); }));
  EXPECT_EQ(*put(), (Json{{"ids", {"t-2", "t-1", "t-3"}}}));
  EXPECT_TRUE(eventually([&] { return run(*program, titles) == Json::array({"Graphs", "Fractions <b>1</b>", "Powers"}); }))
      << run(*program, titles).dump();
  const Json state = run(*program,
                         "const b = document.querySelector('#dash-context-pane .sp-block');"
                         "return {status: b.querySelector('.sp-status').textContent, bold: b.querySelectorAll('b').length,"
                         "        first: [...b.querySelectorAll('.sp-move-btn')].map(x => x.disabled)};");
  EXPECT_EQ(state["status"], "") << state.dump();
  EXPECT_EQ(state["bold"], 0) << state.dump();
  EXPECT_EQ(state["first"], Json::array({true, false, false, false, false, true})) << state.dump();
  program.reset();
  EXPECT_TRUE(console_errors(file_text(console_file())).empty()) << file_text(console_file());
}

}  // namespace
}  // namespace kavro::e2e
