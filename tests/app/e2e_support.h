#pragma once
// Driving the real program end to end: child processes with an environment of their own, and a
// WebKitWebDriver session that starts the program with automation on and runs page scripts.
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <sstream>
#include <filesystem>
#include <iterator>
#include <map>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "support/child_process.h"
#include "support/socket_helpers.h"
#include "support/temp_dir.h"
#include "support/test_server.h"
#include "support/test_time.h"

extern char** environ;

namespace kavro::e2e {

using Json = nlohmann::json;
using namespace std::chrono_literals;

#ifdef KAVRO_PROGRAM
// The program under test, as its build left it.
inline constexpr const char* kProgram = KAVRO_PROGRAM;
#endif

// A bound on every wait for the program or its driver: only a hang reaches it.
inline const std::chrono::milliseconds kLimit = test::hang_limit();

// Polls `done` every `poll` until it holds or `limit` (stretched by the scale) passes.
inline bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = test::kHangLimit,
                       std::chrono::milliseconds poll = 25ms) {
  return test::wait_until(done, limit, poll);
}

inline std::string unique_app_id() {
  static int counter = 0;
  return "app.kavro.marlune.e2e.p" + std::to_string(getpid()) + "n" + std::to_string(counter++);
}

using test::Child;
using test::ChildOutput;
using test::environment_with;
using test::free_port;

inline Json body_of(const httplib::Result& result) {
  if (!result) return Json{{"transport", httplib::to_string(result.error())}};
  return Json::parse(result->body, nullptr, false);
}

// The whole of one /proc file, or "" when it cannot be read. A process that ends while it is read
// makes read() fail (ESRCH), which the standard streams turn into an exception.
inline std::string read_proc_file(const std::filesystem::path& path) {
  std::string text;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return text;
  char chunk[4096];
  for (ssize_t got; (got = ::read(fd, chunk, sizeof chunk)) > 0;) text.append(chunk, static_cast<std::size_t>(got));
  ::close(fd);
  return text;
}

// The ids of the processes running now, as /proc names them.
inline std::vector<std::string> process_ids() {
  namespace fs = std::filesystem;
  std::vector<std::string> ids;
  std::error_code ec;
  for (fs::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename();
    if (name.find_first_not_of("0123456789") == std::string::npos) ids.push_back(std::move(name));
  }
  return ids;
}

// The processes of this user whose command line holds `arg` as one of its arguments.
inline std::vector<pid_t> processes_with_arg(const std::string& arg) {
  std::vector<pid_t> found;
  for (const std::string& id : process_ids()) {
    const std::string cmdline = read_proc_file("/proc/" + id + "/cmdline");
    for (std::size_t at = 0; at < cmdline.size();) {
      const std::size_t stop = cmdline.find('\0', at);
      const std::string piece = cmdline.substr(at, stop == std::string::npos ? std::string::npos : stop - at);
      if (piece == arg) found.push_back(static_cast<pid_t>(std::stol(id)));
      if (stop == std::string::npos) break;
      at = stop + 1;
    }
  }
  return found;
}

// Ends every process of this user whose command line holds `arg` (SIGTERM, then SIGKILL after 5 s).
inline void end_program_with_arg(const std::string& arg) {
  for (pid_t pid : processes_with_arg(arg)) kill(pid, SIGTERM);
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (!processes_with_arg(arg).empty() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(50ms);
  for (pid_t pid : processes_with_arg(arg)) kill(pid, SIGKILL);
}

// A process's state letter (R, S, D, Z...) from /proc; "?" when it is gone.
inline std::string process_state(const std::string& pid) {
  const std::string stat = read_proc_file("/proc/" + pid + "/stat");
  const std::size_t paren = stat.rfind(')');
  return paren != std::string::npos && paren + 2 < stat.size() ? stat.substr(paren + 2, 1) : "?";
}

// Where the threads of `pid` are, through gdb running `commands` (at most `lines` frame lines).
inline std::string thread_stacks(const std::string& pid, const std::string& commands, int lines) {
  std::string text;
  const std::string command = "timeout 60 gdb -nx -batch -p " + pid + " " + commands +
                              " 2>&1 | grep -E '^(Thread|#)' 2>/dev/null | head -n " + std::to_string(lines);
  if (FILE* out = ::popen(command.c_str(), "r")) {
    char line[512];
    while (std::fgets(line, sizeof line, out) != nullptr) text += line;
    ::pclose(out);
  }
  return text;
}

// What the processes with `arg` are doing: each one's state and where its main thread is, then
// the innermost frames of every thread; then the same of this test desktop's Secret Service, and
// its log. For a test whose driver stopped answering: a program stuck in a call shows where; no
// process at all means the driver never started it.
inline std::string describe_processes_with_arg(const std::string& arg) {
  namespace fs = std::filesystem;
  std::string text;
  for (pid_t pid : processes_with_arg(arg)) {
    const std::string id = std::to_string(pid);
    text += "process " + id + " state " + process_state(id) + "\n" +
            thread_stacks(id, "-ex 'thread apply 1 bt 40' -ex 'thread apply all bt 6'", 400);
  }
  if (text.empty()) text = "no process with " + arg + "\n";
  const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  for (const std::string& id : bus != nullptr ? process_ids() : std::vector<std::string>()) {
    std::string comm = read_proc_file("/proc/" + id + "/comm");
    comm = comm.substr(0, comm.find('\n'));
    if (!comm.starts_with("gnome-keyring") && !comm.starts_with("gcr-prompter")) continue;
    if (read_proc_file("/proc/" + id + "/environ").find(std::string("DBUS_SESSION_BUS_ADDRESS=") + bus) == std::string::npos) continue;
    text += "service " + id + " " + comm + " state " + process_state(id) + "\n" +
            thread_stacks(id, "-ex 'thread apply all bt 12'", 80);
  }
  if (const char* run = std::getenv("KAVRO_TEST_RUN")) {
    std::ifstream log(fs::path(run) / "keyring.log");
    text += "keyring log:\n" + std::string(std::istreambuf_iterator<char>(log), std::istreambuf_iterator<char>());
  }
  return text;
}

// The output of a web driver and of the program it starts, passed on as it comes to where the test's
// standard error went when the driver started (a test may send it to a file for that start). It
// notes the one failure of a start that a new start mends: the driver picks a free port for the
// program's inspector server and lets it go before the program listens on it, so on a busy machine
// another process may take it first; the program then says so and the driver waits for a program it
// can never reach.
class DriverOutput {
 public:
  explicit DriverOutput(int fd)
      : sink_(fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 0)), thread_([this, fd](std::stop_token stop) { pass_on(fd, stop); }) {}
  DriverOutput(const DriverOutput&) = delete;
  DriverOutput& operator=(const DriverOutput&) = delete;
  ~DriverOutput() {
    thread_.request_stop();
    thread_.join();
    if (sink_ >= 0) close(sink_);
  }

  bool inspector_port_taken() const { return inspector_port_taken_; }

 private:
  void pass_on(int fd, const std::stop_token& stop) {
    std::string pending;
    // Once asked to stop (the driver and the program have ended), what is already written is still
    // passed on; a process they left behind with the pipe open holds up nothing.
    for (bool draining = false; fd >= 0;) {
      draining = draining || stop.stop_requested();
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, draining ? 0 : 100) <= 0) {
        if (draining) break;
        continue;
      }
      char chunk[4096];
      const ssize_t got = read(fd, chunk, sizeof chunk);
      if (got <= 0) break;
      pending.append(chunk, static_cast<std::size_t>(got));
      for (std::size_t end; (end = pending.find('\n')) != std::string::npos; pending.erase(0, end + 1)) {
        if (pending.substr(0, end).find("Failed to start remote inspector server") != std::string::npos) {
          inspector_port_taken_ = true;
        }
        write_all(pending.data(), end + 1);
      }
    }
    write_all(pending.data(), pending.size());
  }
  void write_all(const char* data, std::size_t size) const {
    for (ssize_t put = 0; size > 0 && sink_ >= 0; data += put, size -= static_cast<std::size_t>(put)) {
      put = write(sink_, data, size);
      if (put < 0 && errno == EINTR) put = 0;
      if (put < 0) return;
    }
  }

  std::atomic<bool> inspector_port_taken_ = false;
  const int sink_;  // a copy of the standard error the driver started with
  std::jthread thread_;  // reads the pipe until it ends or the output is no longer wanted
};

// Held by one test process at a time, machine-wide (a lock file that every user's runs share), while
// it starts a driver and the driver a program. Both ports are picked free and let go before their
// process listens on them. A second driver that picked the first program's inspector port in that
// gap reaches the first program instead of its own, and WebKit hands the program's automation to the
// newest session: the first test's page scripts then get no answer at all (a test that picked
// another's driver port would likewise start its program through the other's driver). Once both
// listen, no one picks them.
class DriverStartLock {
 public:
  DriverStartLock() : fd_(open_shared(std::filesystem::temp_directory_path() / "kavro-driver-start.lock")) {
    if (fd_ < 0) {
      error_ = std::string("cannot open the lock file of driver starts: ") + std::strerror(errno);
      return;
    }
    // Every holder lets go within its own bounded start, so only a hang keeps this waiting.
    held_ = test::wait_until([this] { return flock(fd_, LOCK_EX | LOCK_NB) == 0; }, 3 * test::kHangLimit);
    if (!held_) error_ = "another test's driver held the start of its program until the hang limit";
  }
  DriverStartLock(const DriverStartLock&) = delete;
  DriverStartLock& operator=(const DriverStartLock&) = delete;
  ~DriverStartLock() {
    if (fd_ >= 0) close(fd_);  // closing lets the lock go
  }
  bool held() const { return held_; }
  const std::string& error() const { return error_; }

 private:
  // A file that exists is opened as it is, never with O_CREAT: in a sticky folder such as /tmp,
  // fs.protected_regular (2 on Debian) refuses an O_CREAT open of another user's file even to root,
  // so a run as root after a user's would fail here. One made here is readable by every user,
  // whatever the umask.
  static int open_shared(const std::filesystem::path& file) {
    for (int attempt = 0; attempt < 2; ++attempt) {
      const int existing = open(file.c_str(), O_RDONLY | O_CLOEXEC);
      if (existing >= 0 || errno != ENOENT) return existing;
      const int made = open(file.c_str(), O_RDONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
      if (made >= 0) {
        fchmod(made, 0644);
        return made;
      }
      if (errno != EEXIST) return -1;  // EEXIST: made meanwhile by another test, opened as it is
    }
    return -1;
  }

  const int fd_;
  bool held_ = false;
  std::string error_;
};

// One WebDriver session on the real program. The program runs with `env`; its page scripts run in
// the main window unless `switch_to` chose another. With a `launcher` (a command and its options,
// such as setpriv's) the driver starts that command with the program and its arguments after it.
//
// The sanitizers of the program (a sanitizer build) write their reports into a folder of the
// session; a report there is printed and ends the test process when the session ends, even when the
// program crashed only on its way out and every page answer was right.
class ProgramSession {
 public:
  ProgramSession(const std::string& program, std::vector<std::string> env, std::vector<std::string> extra_args = {},
                 std::vector<std::string> launcher = {})
      : reports_(make_report_folder()) {
    env = with_sanitizer_reports(std::move(env), reports_);
    // A start whose driver or program port another process took is ended and made again, with new
    // ports.
    for (int attempt = 1; attempt <= 3; ++attempt) {
      if (start(program, env, extra_args, launcher) || port_lost_.empty()) break;
      std::fprintf(stderr, "[driver] %s; starting again\n", port_lost_.c_str());
      end_start();
      error_.clear();
      port_lost_.clear();
    }
  }
  ~ProgramSession() {
    if (!base_.empty()) client_->Delete(base_);
    end_start();
    namespace fs = std::filesystem;
    std::error_code ec;
    bool reported = false;
    for (fs::directory_iterator it(reports_, ec), end; !ec && it != end; it.increment(ec)) {
      std::ifstream in(it->path());
      const std::string report((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      std::fprintf(stderr, "the program's sanitizer reported (%s):\n%s\n", it->path().filename().c_str(), report.c_str());
      reported = true;
    }
    fs::remove_all(reports_, ec);
    // Ends the test run here, loudly: the finding is a fault of the program whatever the test saw.
    if (reported) std::abort();
  }

  bool ok() const { return !base_.empty(); }
  const std::string& error() const { return error_; }
  Json get(const std::string& path) { return answer_of(path, client_->Get(base_ + path)); }
  Json post(const std::string& path, const Json& body) {
    return answer_of(path, client_->Post(base_ + path, body.dump(), "application/json"));
  }

  // Runs `body` (a function body that returns a JSON value) in the page.
  Json run(const std::string& body) { return post("/execute/sync", {{"script", body}, {"args", Json::array()}}); }
  // Resolves the page's promise `expression` into {"ok": value} or {"rejected": its message}.
  Json await_page(const std::string& expression) {
    return post("/execute/async",
                {{"script",
                  "const done = arguments[arguments.length - 1];"
                  "Promise.resolve().then(() => " + expression + ")"
                  "  .then(v => done({ok: v === undefined ? null : v}),"
                  "        e => done({rejected: (e && e.message) || String(e)}));"},
                 {"args", Json::array()}});
  }

  // The handle of a window other than the current one (the corner card's while the main window is
  // current); "" when there is none.
  std::string other_window() {
    const Json current = get("/window");
    std::string other;
    for (const auto& handle : get("/window/handles")) {
      if (handle != current) other = handle.get<std::string>();
    }
    return other;
  }

  // Invokes a command from the page: {"ok": value} or {"rejected": error}.
  Json invoke(const std::string& command, const Json& args = Json::object()) {
    return execute_async(
        "const done = arguments[arguments.length - 1];"
        "window.__KAVRO_SHELL__.invoke(arguments[0], arguments[1])"
        "  .then(v => done({ok: v === undefined ? null : v}), e => done({rejected: e}));",
        Json::array({command, args}));
  }

  // The same, with the value as the page holds it, written by the page's JSON.stringify:
  // {"ok": text} or {"rejected": text}. The driver's own transport keeps no member order, text does.
  Json invoke_text(const std::string& command, const Json& args = Json::object()) {
    return execute_async(
        "const done = arguments[arguments.length - 1];"
        "window.__KAVRO_SHELL__.invoke(arguments[0], arguments[1])"
        "  .then(v => done({ok: JSON.stringify(v === undefined ? null : v)}),"
        "        e => done({rejected: JSON.stringify(e)}));",
        Json::array({command, args}));
  }

  // Runs `script` as an asynchronous page script with `args`; answers the value it hands to its
  // last argument.
  Json execute_async(const std::string& script, const Json& args) {
    const Json body = {{"script", script}, {"args", args}};
    return body_of(client_->Post(base_ + "/execute/async", body.dump(), "application/json"))["value"];
  }

 private:
  // Starts a driver on a free port and, through it, the program; true once the session is made.
  // The session request waits on a thread of its own, so that a program that could not take its
  // inspector port ends the start at once rather than at the hang limit.
  bool start(const std::string& program, const std::vector<std::string>& env, const std::vector<std::string>& extra_args,
             const std::vector<std::string>& launcher) {
    const DriverStartLock start_lock;
    if (!start_lock.held()) {
      error_ = start_lock.error();
      return false;
    }
    const int port = free_port();
    output_.reset();
    driver_ = std::make_unique<Child>(
        std::vector<std::string>{"/usr/bin/WebKitWebDriver", "--port=" + std::to_string(port), "--host=127.0.0.1"}, env,
        ChildOutput::captured_with_errors);
    output_ = std::make_unique<DriverOutput>(driver_->output_fd());
    client_ = std::make_unique<httplib::Client>("127.0.0.1", port);
    // Until the driver answers, each look is short: a driver that could not listen on its port ends
    // at once, and whatever else listens there may never answer.
    client_->set_read_timeout(1, 0);
    const auto deadline = std::chrono::steady_clock::now() + kLimit;
    bool up = false;
    while (!up && std::chrono::steady_clock::now() < deadline) {
      if (driver_->wait_for(0ms)) {
        port_lost_ = "the driver ended at its start (its port taken?)";
        error_ = port_lost_;
        return false;
      }
      auto status = client_->Get("/status");
      up = status && status->status == 200;
      if (!up) std::this_thread::sleep_for(50ms);
    }
    if (!up) return false;
    client_->set_read_timeout(std::chrono::duration_cast<std::chrono::seconds>(kLimit).count(), 0);
    app_id_ = unique_app_id();
    Json args = Json::array();
    for (std::size_t i = 1; i < launcher.size(); ++i) args.push_back(launcher[i]);
    if (!launcher.empty()) args.push_back(program);
    args.push_back("--automation");
    args.push_back("--app-id=" + app_id_);
    for (auto& a : extra_args) args.push_back(a);
    const std::string binary = launcher.empty() ? program : launcher.front();
    const Json capabilities = {
        {"capabilities",
         {{"alwaysMatch",
           {{"webkitgtk:browserOptions", {{"binary", binary}, {"args", args}}},
            // The driver's own 30 s bound on a page script is too short for a sanitizer build
            // on a small machine.
            {"timeouts", {{"script", kLimit.count()}, {"pageLoad", kLimit.count()}}}}}}}};
    auto answer = std::async(std::launch::async, [this, request = capabilities.dump()] {
      return body_of(client_->Post("/session", request, "application/json"));
    });
    while (answer.wait_for(50ms) != std::future_status::ready) {
      if (output_->inspector_port_taken()) {
        port_lost_ = "the program could not listen on the inspector port its driver chose";
        end_start();  // the request then ends without an answer
        break;
      }
    }
    const Json session = answer.get();
    if (session.contains("value") && session["value"].contains("sessionId")) {
      base_ = "/session/" + session["value"]["sessionId"].get<std::string>();
      return true;
    }
    error_ = session.dump();
    if (session.contains("transport")) error_ += "\n" + describe_processes_with_arg("--app-id=" + app_id_);
    return false;
  }

  // Ends the program of the current start and its driver. A program the driver started but never
  // took over (or left behind) would outlive the test and keep its output pipe open. A driver that
  // timed out may still be starting one: sweep again once the driver has ended, when no new program
  // can appear.
  void end_start() {
    if (!app_id_.empty()) end_program_with_arg("--app-id=" + app_id_);
    if (driver_) driver_->end();
    if (!app_id_.empty()) end_program_with_arg("--app-id=" + app_id_);
  }

  static std::string make_report_folder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "kavro-sanitizer-XXXXXX").string();
    return mkdtemp(pattern.data()) != nullptr ? pattern : std::string();
  }
  // `env` with the sanitizers' options extended by a report file in `folder` (ASan and UBSan both
  // read log_path; the process id is added to the name).
  static std::vector<std::string> with_sanitizer_reports(std::vector<std::string> env, const std::string& folder) {
    if (folder.empty()) return env;
    for (const std::string name : {"ASAN_OPTIONS", "UBSAN_OPTIONS"}) {
      const std::string prefix = name + "=";
      auto it = std::find_if(env.begin(), env.end(), [&](const std::string& e) { return e.starts_with(prefix); });
      const std::string given = it == env.end() ? std::string() : it->substr(prefix.size());
      const std::string value = prefix + given + (given.empty() ? "" : ":") + "log_path=" + folder + "/report";
      if (it == env.end()) {
        env.push_back(value);
      } else {
        *it = value;
      }
    }
    return env;
  }

  // The driver's answer's value; null when none came. The first time the driver does not answer,
  // what the program is doing goes to the test's output.
  Json answer_of(const std::string& path, const httplib::Result& result) {
    Json body = body_of(result);
    if (body.contains("transport") && !stall_described_) {
      stall_described_ = true;
      std::fprintf(stderr, "[driver] no answer to %s (%s); the program:\n%s", path.c_str(), body["transport"].dump().c_str(),
                   describe_processes_with_arg("--app-id=" + app_id_).c_str());
    }
    return body.is_object() && body.contains("value") ? body["value"] : Json();
  }

  std::string port_lost_;  // why the last start failed, when a start with new ports mends it
  bool stall_described_ = false;
  std::string reports_;
  std::unique_ptr<Child> driver_;
  std::unique_ptr<httplib::Client> client_;
  std::unique_ptr<DriverOutput> output_;  // after the driver: it stops reading before the pipe closes
  std::string app_id_;
  std::string base_;
  std::string error_;
};

// The whole of a file as bytes; "" when it cannot be read.
inline std::string file_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// `t` as the server writes its instants: "2026-03-09T10:00:00Z" (UTC, whole seconds).
inline std::string utc_text(std::chrono::system_clock::time_point t) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(std::chrono::floor<std::chrono::seconds>(t));
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

// A home of the program's own for one test: a private folder (removed with the test) whose `data`
// and `config` the program takes as its XDG data and config folders.
class ProgramHome {
 public:
  ProgramHome() { std::filesystem::create_directories(data_home()); }

  const std::filesystem::path& path() const { return dir_.path(); }
  std::filesystem::path data_home() const { return path() / "data"; }
  std::filesystem::path config_home() const { return path() / "config"; }
  // The program's own folder in its data home, and its settings file there.
  std::filesystem::path data_dir() const { return data_home() / "app.kavro.marlune"; }
  std::filesystem::path settings_file() const { return data_dir() / "kavro-settings.json"; }

  // The test's environment with the program's folders here; `extra` adds or replaces variables.
  std::vector<std::string> env(std::map<std::string, std::string> extra = {}) const {
    extra["XDG_DATA_HOME"] = data_home().string();
    extra["XDG_CONFIG_HOME"] = config_home().string();
    return environment_with(extra);
  }

  void write_settings(const Json& settings) const { write_settings_text(settings.dump()); }
  // The settings file as given, for a member order or a text that a Json value would not keep.
  void write_settings_text(const std::string& text) const {
    std::filesystem::create_directories(data_dir());
    std::ofstream(settings_file()) << text;
  }
  // The settings file's text; "" when there is none.
  std::string read_settings() const { return file_text(settings_file()); }

 private:
  test::TempDir dir_;
};

// The stand-in server's answer to a sign-in of the tutor `tutor_id` named `name`.
inline std::string sign_in_reply(const std::string& token, const std::string& tutor_id, const std::string& name = "Ann") {
  return R"({"token":")" + token + R"(","expiresAt":"2030-01-01T00:00:00Z","tutor":{"id":")" + tutor_id +
         R"(","name":")" + name + R"(","email":"ann@example.com"}})";
}

// A mono 16 kHz WAV of a steady tone, for the default output whose loopback is the student channel.
inline void write_tone(const std::filesystem::path& file, int seconds) {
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

// The Secret Service entry of the program's login, read the way any other client would; empty when none.
inline std::string stored_login() {
  std::string out;
  if (FILE* pipe = popen("env -u DISPLAY secret-tool lookup service app.kavro.marlune user auth_token 2>/dev/null", "r")) {
    char chunk[256];
    while (size_t n = fread(chunk, 1, sizeof chunk, pipe)) out.append(chunk, n);
    pclose(pipe);
  }
  return out;
}

// Removes the program's login from the Secret Service, as a sign-out on another run would; tests
// that need nobody signed in start with it (the entry outlives every program a test run starts).
inline void clear_stored_login() {
  (void)std::system("env -u DISPLAY secret-tool clear service app.kavro.marlune user auth_token 2>/dev/null");
}

// The id of the program's own process started for this test: the one running `program` whose
// environment carries `marker`; -1 when none runs.
inline pid_t program_pid(const std::string& program, const std::string& marker) {
  namespace fs = std::filesystem;
  for (const std::string& id : process_ids()) {
    std::error_code link_ec;
    if (fs::read_symlink("/proc/" + id + "/exe", link_ec) != fs::path(program) || link_ec) continue;
    if (read_proc_file("/proc/" + id + "/environ").find(marker) != std::string::npos) return static_cast<pid_t>(std::stol(id));
  }
  return -1;
}

// A stand-in for the desktop's "xdg-open" in `bin`: it writes the path it was handed to `record`.
inline void write_recording_opener(const std::filesystem::path& bin, const std::filesystem::path& record) {
  std::filesystem::create_directories(bin);
  const std::filesystem::path script = bin / "xdg-open";
  std::ofstream(script) << "#!/bin/sh\nprintf '%s' \"$1\" > '" << record.string() << "'\n";
  std::filesystem::permissions(script, std::filesystem::perms::owner_all);
}

// Answers a sign-in with a token of this test run; answers the token.
inline std::string route_login(test::TestServer& server, const std::string& tutor_id) {
  const std::string token = "kvs1_e2e" + tutor_id + std::to_string(getpid());
  server.route("POST", "/api/v1/auth/login", test::TestResponse::json(200, sign_in_reply(token, tutor_id)));
  return token;
}
// Signs in by the account command and lets the page take the new account (and reload the
// dashboard); {ok: true} when the page counts as signed in. When the page does not answer in time,
// the answer names the step it was on ({"stalled": step}).
inline Json sign_in(ProgramSession& program, const test::TestServer& server, bool reload_dashboard) {
  const auto step = [](const char* name) { return std::string(".then(() => { window.__signInStep = '") + name + "'; })"; };
  const Json answer = program.await_page(
      "Promise.resolve()" + step("auth_login") + ".then(() => window.KAVRO_HOST.invoke('auth_login', {serverUrl: '" +
      server.url() + "', email: 'ann@example.com', password: 'pw-page-e2e'}))" + step("refreshAfterAccountChange") +
      ".then(() => window.KAVRO_HOST.refreshAfterAccountChange())" +
      (reload_dashboard ? step("reloadDashboard") + ".then(() => window.KAVRO_HOST.reloadDashboard())" : std::string()) +
      step("isSignedIn") + ".then(() => window.KAVRO_HOST.isSignedIn())");
  if (!answer.is_null()) return answer;
  return Json{{"stalled", program.run("return window.__signInStep || null;")}};
}
// Clicks the element of `selector` through the driver (a real pointer press) once it is shown and
// enabled, trying again while the page repaints it; answers the driver's last reply (null when
// the click went through).
inline Json click(ProgramSession& program, const std::string& selector) {
  Json reply = Json{{"missing", selector}};
  eventually([&] {
    const Json shown = program.run("const b = document.querySelector(\"" + selector + "\");"
                                   "if (!b || b.disabled || b.getClientRects().length === 0) return false;"
                                   "b.scrollIntoView({block: 'center'}); return true;");
    if (shown != true) return false;
    const Json found = program.post("/element", {{"using", "css selector"}, {"value", selector}});
    if (!found.is_object() || found.empty() || found.contains("error")) {
      reply = found;
      return false;
    }
    reply = program.post("/element/" + found.begin().value().get<std::string>() + "/click", Json::object());
    if (reply.is_object() && reply.contains("error")) {
      reply["over"] = program.run("const r = document.querySelector(\"" + selector + "\")?.getBoundingClientRect();"
                                  "const e = r && document.elementFromPoint(r.x + r.width / 2, r.y + r.height / 2);"
                                  "return e ? e.outerHTML.slice(0, 200) : null;");
    }
    return reply.is_null();
  });
  return reply;
}

}  // namespace kavro::e2e
