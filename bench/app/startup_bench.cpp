// Start-up figures of the real program.
//  - From exec to the main window mapped on the X server and to its first page painted there, for
//    launches with a fresh data folder and with one an earlier launch left behind: the program is
//    started directly (as a tutor starts it) while this process watches the X server. In the same
//    rounds, the engine's floor (engine_floor: a bare window with a static page in a WebKit view set
//    up like ours) is launched and watched the same way.
//  - From the moment the program is asked to start until its main page's first command is answered
//    (through WebKitWebDriver, whose own start is included), and the program's resident memory once
//    it is idle.
// Run inside scripts/with-services.sh:  startup_bench [runs=5]
// Figures are printed beside their targets, never judged by a test.
#include <poll.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/e2e_support.h"

// Last: Xlib defines short macros (Status, None, Bool) that other headers use as names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "x_window_pid.h"

namespace fs = std::filesystem;
using namespace kavro::e2e;
using Clock = std::chrono::steady_clock;

namespace {

constexpr double kMappedTargetMs = 250;
constexpr double kPaintedTargetMs = 400;

// The resident set of the newest process running `program`, in KiB; 0 when none is found.
long resident_kib(const std::string& program) {
  long best_pid = -1;
  long kib = 0;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code ec;
    if (fs::read_symlink(entry.path() / "exe", ec) != fs::path(program) || ec) continue;
    const long pid = std::stol(name);
    if (pid < best_pid) continue;
    std::ifstream status(entry.path() / "status");
    for (std::string line; std::getline(status, line);) {
      if (line.rfind("VmRSS:", 0) == 0) {
        best_pid = pid;
        kib = std::stol(line.substr(6));
      }
    }
  }
  return kib;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

double ms_between(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

std::string load_average() {
  std::ifstream in("/proc/loadavg");
  std::string one, five, fifteen;
  in >> one >> five >> fifteen;
  return one + " / " + five + " / " + fifteen;
}

// One launch watched on the X server: when the program's main window was mapped and when its page
// first showed there, in ms after exec.
struct Launch {
  std::optional<double> mapped_ms;
  std::optional<double> painted_ms;
};

class XWatch {
 public:
  XWatch() : display_(XOpenDisplay(nullptr)) {
    if (display_ == nullptr) return;
    // Top-level windows are the root's children: their maps arrive as the root's substructure.
    XSelectInput(display_, DefaultRootWindow(display_), SubstructureNotifyMask);
    XSync(display_, False);
  }
  ~XWatch() {
    if (display_ != nullptr) XCloseDisplay(display_);
  }
  XWatch(const XWatch&) = delete;
  XWatch& operator=(const XWatch&) = delete;
  bool ok() const { return display_ != nullptr; }

  // Starts `argv` with `env` into `child` and watches it for up to `limit`; the process is left
  // running.
  Launch launch(std::optional<kavro::test::Child>& child, std::vector<std::string> argv,
                std::vector<std::string> env, std::chrono::milliseconds limit) {
    drain();
    Launch out;
    const Clock::time_point exec = Clock::now();
    child.emplace(std::move(argv), std::move(env), kavro::test::ChildOutput::quiet);
    const long pid = child->pid();
    Window main = 0;
    int width = 0;
    int height = 0;
    const Clock::time_point deadline = exec + limit;
    while (Clock::now() < deadline && !out.painted_ms) {
      if (main == 0) {
        // Wait for X events in short steps; a map of the program's titled window is the one.
        pollfd p{ConnectionNumber(display_), POLLIN, 0};
        if (XPending(display_) == 0) (void)poll(&p, 1, 2);
        while (XPending(display_) > 0) {
          XEvent event;
          XNextEvent(display_, &event);
          if (event.type != MapNotify || main != 0) continue;
          const Window w = event.xmap.window;
          if (kavro::bench::window_pid(display_, w) != pid || event.xmap.override_redirect) continue;
          XWindowAttributes attributes;
          if (XGetWindowAttributes(display_, w, &attributes) == 0) continue;
          main = w;
          width = attributes.width;
          height = attributes.height;
          out.mapped_ms = ms_between(exec, Clock::now());
        }
        continue;
      }
      if (painted(main, width, height)) {
        out.painted_ms = ms_between(exec, Clock::now());
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return out;
  }

 private:
  void drain() {
    while (XPending(display_) > 0) {
      XEvent event;
      XNextEvent(display_, &event);
    }
  }

  // Whether the window shows a page: until the page's first frame arrives it shows one plain
  // colour; a page shows many (text, borders, the buttons). Nine rows across the window are read.
  bool painted(Window w, int width, int height) {
    std::set<unsigned long> colours;
    for (int i = 1; i <= 9; ++i) {
      const int y = height * i / 10;
      XImage* row = XGetImage(display_, w, 0, y, static_cast<unsigned>(width), 1, AllPlanes, ZPixmap);
      if (row == nullptr) return false;
      for (int x = 0; x < width; ++x) colours.insert(XGetPixel(row, x, 0));
      XDestroyImage(row);
    }
    return colours.size() >= 16;
  }

  Display* display_ = nullptr;
};

std::string figure(const std::vector<double>& values) {
  if (values.empty()) return "(none)";
  std::ostringstream out;
  char text[64];
  std::snprintf(text, sizeof text, "median %4.0f ms", median(values));
  out << text << " (";
  std::vector<double> sorted = values;
  std::sort(sorted.begin(), sorted.end());
  for (std::size_t i = 0; i < sorted.size(); ++i) {
    std::snprintf(text, sizeof text, "%s%.0f", i == 0 ? "" : " ", sorted[i]);
    out << text;
  }
  out << ")";
  return out.str();
}

// Launches the program `runs` times on each kind of data folder while watching the X server.
void exec_to_window(const std::string& program, int runs) {
  XWatch watch;
  if (!watch.ok()) {
    std::printf("no X display: exec to window not measured\n");
    return;
  }
  char pattern[] = "/tmp/kavro-bench-XXXXXX";
  const fs::path root = mkdtemp(pattern);
  enum class Start { fresh, existing, floor };
  struct Kind {
    const char* name;
    Start start;
    std::vector<double> mapped;
    std::vector<double> painted;
    int missed = 0;
  };
  // The engine's floor is launched in the same rounds, so it meets the same load as the program.
  std::vector<Kind> kinds{{"fresh data folder", Start::fresh, {}, {}, 0},
                          {"existing data folder", Start::existing, {}, {}, 0},
                          {"engine floor", Start::floor, {}, {}, 0}};
  std::printf("exec to window, %d launches of each kind (load average before %s):\n", runs, load_average().c_str());
  std::fflush(stdout);
  const fs::path kept = root / "kept";
  int serial = 0;
  auto one = [&](const fs::path& home, bool floor = false) -> Launch {
    const auto env = environment_with({{"XDG_DATA_HOME", (home / "data").string()},
                                       {"XDG_CONFIG_HOME", (home / "config").string()}});
    std::optional<kavro::test::Child> child;
    const std::string app_id = "app.kavro.marlune.bench.p" + std::to_string(getpid()) + "n" + std::to_string(serial++);
    std::vector<std::string> argv = floor ? std::vector<std::string>{KAVRO_ENGINE_FLOOR}
                                          : std::vector<std::string>{program, "--app-id=" + app_id};
    Launch launch = watch.launch(child, std::move(argv), env, std::chrono::seconds(30));
    // The page settles (its first commands, the web process's own start) before the program ends.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    child.reset();  // SIGTERM, then waits
    return launch;
  };
  (void)one(kept);  // makes the existing data folder (and warms the file cache for both kinds)
  for (int run = 0; run < runs; ++run) {
    for (Kind& kind : kinds) {
      const fs::path home = kind.start == Start::fresh ? root / ("fresh" + std::to_string(run)) : kept;
      const Launch launch = one(home, kind.start == Start::floor);
      if (launch.mapped_ms) kind.mapped.push_back(*launch.mapped_ms);
      if (launch.painted_ms) kind.painted.push_back(*launch.painted_ms);
      if (!launch.mapped_ms || !launch.painted_ms) ++kind.missed;
    }
  }
  for (const Kind& kind : kinds) {
    if (kind.start == Start::floor) {
      std::printf("  %-21s window mapped        %s  (no target: GTK alone)\n", kind.name, figure(kind.mapped).c_str());
      std::printf("  %-21s static page painted  %s  (no target: the engine's own start, before any of ours)\n",
                  kind.name, figure(kind.painted).c_str());
      if (kind.missed > 0) std::printf("  %-21s %d launches not seen within 30 s\n", kind.name, kind.missed);
      continue;
    }
    std::printf("  %-21s main window mapped   %s  target <= %.0f ms: %s\n", kind.name, figure(kind.mapped).c_str(),
                kMappedTargetMs, !kind.mapped.empty() && median(kind.mapped) <= kMappedTargetMs ? "met" : "MISSED");
    std::printf("  %-21s first page painted   %s  target <= %.0f ms: %s\n", kind.name, figure(kind.painted).c_str(),
                kPaintedTargetMs,
                !kind.painted.empty() && median(kind.painted) <= kPaintedTargetMs ? "met" : "MISSED");
    if (kind.missed > 0) std::printf("  %-21s %d launches not seen within 30 s\n", kind.name, kind.missed);
  }
  std::printf("  (load average after %s)\n", load_average().c_str());
  std::fflush(stdout);
  std::error_code ec;
  fs::remove_all(root, ec);
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  // KAVRO_BENCH_PROGRAM: another build of the program (an earlier one, to compare with).
  const std::string program = std::getenv("KAVRO_BENCH_PROGRAM") != nullptr ? std::getenv("KAVRO_BENCH_PROGRAM")
                                                                              : KAVRO_PROGRAM;
  exec_to_window(program, runs);

  std::vector<double> first_command_ms;
  std::vector<double> idle_rss_mib;
  for (int run = 0; run < runs; ++run) {
    char pattern[] = "/tmp/kavro-bench-XXXXXX";
    const fs::path home = mkdtemp(pattern);
    auto env = environment_with({{"XDG_DATA_HOME", (home / "data").string()},
                                 {"XDG_CONFIG_HOME", (home / "config").string()}});
    const auto start = Clock::now();
    {
      ProgramSession session(program, env);
      if (!session.ok()) {
        std::fprintf(stderr, "the program did not start: %s\n", session.error().c_str());
        return 1;
      }
      const Json answer = session.invoke("get_settings");
      const auto answered = Clock::now();
      if (!answer.contains("ok")) {
        std::fprintf(stderr, "get_settings failed: %s\n", answer.dump().c_str());
        return 1;
      }
      first_command_ms.push_back(ms_between(start, answered));
      std::this_thread::sleep_for(std::chrono::seconds(3));  // let start-up work settle
      idle_rss_mib.push_back(static_cast<double>(resident_kib(program)) / 1024.0);
    }
    fs::remove_all(home);
  }
  std::printf("start to first command answered: median %.0f ms over %d runs (includes WebKitWebDriver's own start)\n",
              median(first_command_ms), runs);
  std::printf("resident memory once idle (the program's own process, without WebKit's web processes): median %.1f MiB\n",
              median(idle_rss_mib));
  return 0;
}
