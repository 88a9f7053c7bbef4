// The main page in the real program's WebKit, driven through WebKitWebDriver: it loads with its style
// sheets under the content security policy without a console error, its module host reaches native
// commands, and a lesson runs from the capture panel against the stand-in server and the test sound
// server. Test builds write the pages' console to the program's output, which the test reads from a
// file it hands to the driver.
#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/e2e_support.h"
#include "support/test_server.h"

namespace kavro::e2e {
namespace {
namespace fs = std::filesystem;

constexpr const char* kProgram = KAVRO_PROGRAM;

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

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

// A mono 16 kHz WAV of a steady tone, for the default output whose loopback is the student channel.
void write_tone(const fs::path& file, int seconds) {
  const std::uint32_t samples = 16000u * static_cast<std::uint32_t>(seconds);
  const std::uint32_t data = samples * 2;
  std::ofstream out(file, std::ios::binary);
  auto u32 = [&](std::uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
  auto u16 = [&](std::uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
  out.write("RIFF", 4);
  u32(36 + data);
  out.write("WAVEfmt ", 8);
  u32(16);
  u16(1);
  u16(1);
  u32(16000);
  u32(32000);
  u16(2);
  u16(16);
  out.write("data", 4);
  u32(data);
  for (std::uint32_t n = 0; n < samples; ++n) {
    const auto s = static_cast<std::int16_t>(9000.0 * std::sin(2.0 * M_PI * 330.0 * n / 16000.0));
    u16(static_cast<std::uint16_t>(s));
  }
}

class PageProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/kavro-page-e2e-XXXXXX";
    home_ = mkdtemp(pattern);
    fs::create_directories(data_dir());
  }
  void TearDown() override { fs::remove_all(home_); }

  fs::path data_dir() const { return home_ / "data" / "app.kavro.marlune"; }
  fs::path console_file() const { return home_ / "console.txt"; }
  std::vector<std::string> env() const {
    return environment_with(
        {{"XDG_DATA_HOME", (home_ / "data").string()}, {"XDG_CONFIG_HOME", (home_ / "config").string()}});
  }

  // Runs `body` (a function body that returns a JSON value) in the main page.
  static Json run(ProgramSession& program, const std::string& body) {
    return program.post("/execute/sync", {{"script", body}, {"args", Json::array()}});
  }
  // Resolves the page's promise `expression` into {ok} or {rejected: text}.
  static Json await_page(ProgramSession& program, const std::string& expression) {
    return program.post("/execute/async",
                        {{"script",
                          "const done = arguments[arguments.length - 1];"
                          "Promise.resolve().then(() => " + expression + ")"
                          "  .then(v => done({ok: v === undefined ? null : v}),"
                          "        e => done({rejected: (e && e.message) || String(e)}));"},
                         {"args", Json::array()}});
  }
  static bool page_ready(ProgramSession& program) {
    return eventually([&] {
      return run(program, "return document.readyState === 'complete' && !!window.KAVRO_HOST;") == true;
    }, kLimit);
  }

  fs::path home_;
};

TEST_F(PageProgramTest, MainPageLoadsStyledUnderItsPolicyAndReachesNativeCommands) {
  {
    std::optional<ProgramSession> program;
    {
      OutputToFile redirect(console_file());
      program.emplace(kProgram, env());
    }
    ASSERT_TRUE(program->ok()) << program->error();
    ASSERT_TRUE(page_ready(*program));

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
  const std::string output = read_text(console_file());
  const auto errors = console_errors(output);
  // The one error is the refused inline script; the page itself reported none.
  ASSERT_EQ(errors.size(), 1u) << output;
  EXPECT_NE(errors[0].find("Content Security Policy"), std::string::npos) << errors[0];
}

TEST_F(PageProgramTest, LessonFromTheCapturePanelWithoutAStudent) {
  test::TestServer server;
  const std::string token = "kvs1_e2ePageLesson" + std::to_string(getpid());
  server.route("POST", "/api/v1/auth/login",
               test::TestResponse::json(200, R"({"token":")" + token +
                                                 R"(","expiresAt":"2030-01-01T00:00:00Z","tutor":{"id":"T-9","name":"Ann","email":"ann@example.com"}})"));
  server.route("GET", "/api/v1/students", test::TestResponse::json(200, R"([{"id":"st-1","name":"Boris","consentActive":true}])"));
  server.route("GET", "/api/v1/appointments", test::TestResponse::json(200, "[]"));
  server.route("GET", "/api/v1/lessons", test::TestResponse::json(200, "[]"));
  server.fallback([](const test::RecordedRequest&) { return test::TestResponse::json(200, "{}"); });
  const fs::path tone = home_ / "tone.wav";
  write_tone(tone, 40);

  std::optional<ProgramSession> program;
  {
    OutputToFile redirect(console_file());
    program.emplace(kProgram, env());
  }
  ASSERT_TRUE(program->ok()) << program->error();
  ASSERT_TRUE(page_ready(*program));

  // Sign in by the account command, then let the page take the new account.
  const Json signed_in = await_page(
      *program, "window.KAVRO_HOST.invoke('auth_login', {serverUrl: '" + server.url() +
                    "', email: 'ann@example.com', password: 'pw-page-e2e'})"
                    ".then(() => window.KAVRO_HOST.refreshAfterAccountChange())"
                    ".then(() => window.KAVRO_HOST.reloadDashboard())"
                    ".then(() => window.KAVRO_HOST.isSignedIn())");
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

  // The student's meter follows the tone on the default output.
  EXPECT_TRUE(eventually([&] {
    return run(*program, "return parseFloat(document.getElementById('vu-student').style.width) > 0;") == true;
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
  EXPECT_TRUE(console_errors(read_text(console_file())).empty()) << read_text(console_file());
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
    {
      OutputToFile redirect(console_file());
      program.emplace(kProgram, env());
    }
    ASSERT_TRUE(program->ok()) << program->error();
    ASSERT_TRUE(page_ready(*program));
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
  const std::string output = read_text(console_file());
  EXPECT_TRUE(console_errors(output).empty()) << output;
}

}  // namespace
}  // namespace kavro::e2e
