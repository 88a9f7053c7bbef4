// CPU and memory of the real program over a whole lesson: the program is started by
// WebKitWebDriver against a stand-in server, a lesson is started from the page and runs for N
// minutes with both audio channels on the sound server (a tone played into the default output, so
// the student channel has signal; the tutor microphone is the silent null source) and the screen
// changing now and then (a window of ours repainted every few seconds, so screenshots are really
// captured, face-checked, encoded and uploaded). Every 10 s the program's own process, its threads
// and WebKit's processes under it are sampled from /proc, and every repaint of the main window is
// counted on the X server (its damage). Figures are printed beside their targets, never judged.
// With the window shown, a minute of the same kind of repaints in a bare engine follows the lesson
// (engine_floor), measured the same way, as the floor the window's figures stand on.
// Run inside scripts/with-services.sh:
//   lesson_bench [minutes=10] [screen change period s=10] [idle s before the lesson=30]
//                [s into the lesson after which the server answers slowly=300] [s it takes then=20]
// KAVRO_BENCH_MAIN_WINDOW chooses what the main window does during the lesson: "shown" (the
// default: it stays in view, as beside the call on a second screen), "minimized" (as while the
// tutor is in the call), or "covered" (another window lies over the whole of it). The last two run
// a window manager. KAVRO_BENCH_PROGRAM names another build of the program (to compare with), and
// KAVRO_BENCH_LAUNCHER a command that starts the program itself (under a profiler).
//
// The stand-in server keeps every request it receives (bodies included), but it lives in this
// process: its memory is not part of the program's figures.
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/e2e_support.h"
#include "support/child_process.h"
#include "support/test_server.h"

// Last: Xlib defines short macros (Status, None, Bool) that other headers use as names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xdamage.h>

#include "x_window_pid.h"

namespace fs = std::filesystem;
using namespace kavro::e2e;
using Clock = std::chrono::steady_clock;

namespace {

constexpr auto kSampleEvery = 10s;
// What a lesson may cost. The recorder alone (the main window out of sight): the program's own
// process. With the main window in view: the program, and WebKit's processes apart. Out of sight
// (minimized or covered): WebKit's processes. Anonymous memory (heap and stacks) while recording,
// also when the server turns slow, and flat after the first minute.
constexpr double kRecorderCpuTargetPct = 1.0;
constexpr double kShownCpuTargetPct = 2.0;
constexpr double kShownWebTargetPct = 1.0;
constexpr double kUnseenWebTargetPct = 0.3;
constexpr double kAnonTargetMib = 45.0;
constexpr double kFlatSlopeMib = 1.0;  // per 10 minutes

enum class WindowMode { shown, minimized, covered };

std::string read_text(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// One /proc/<pid>/stat or /proc/<pid>/task/<tid>/stat: name, parent, CPU ticks (user + system).
struct Stat {
  bool ok = false;
  std::string name;
  long ppid = 0;
  long ticks = 0;
};

Stat read_stat(const fs::path& path) {
  Stat s;
  const std::string text = read_text(path);
  const auto open = text.find('(');
  const auto close = text.rfind(')');
  if (open == std::string::npos || close == std::string::npos || close < open) return s;
  s.name = text.substr(open + 1, close - open - 1);
  std::istringstream fields(text.substr(close + 2));
  std::string field;
  long utime = 0;
  long stime = 0;
  // Fields counted from 3 (the state) as in proc(5).
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 4) s.ppid = std::atol(field.c_str());
    if (i == 14) utime = std::atol(field.c_str());
    if (i == 15) stime = std::atol(field.c_str());
  }
  s.ticks = utime + stime;
  s.ok = true;
  return s;
}

// One field of /proc/<pid>/status in KiB ("VmRSS", "RssAnon", ...); 0 when missing.
long status_kib(long pid, const std::string& field) {
  std::istringstream status(read_text("/proc/" + std::to_string(pid) + "/status"));
  const std::string key = field + ":";
  for (std::string line; std::getline(status, line);) {
    if (line.rfind(key, 0) == 0) return std::atol(line.c_str() + key.size());
  }
  return 0;
}

long rss_kib(long pid) { return status_kib(pid, "VmRSS"); }

bool numeric(const std::string& name) {
  return !name.empty() && name.find_first_not_of("0123456789") == std::string::npos;
}

// The program's own process: the one running `program` whose environment carries `marker`.
long find_program(const std::string& program, const std::string& marker) {
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (!numeric(name)) continue;
    std::error_code ec;
    if (fs::read_symlink(entry.path() / "exe", ec) != fs::path(program) || ec) continue;
    std::string environment = read_text(entry.path() / "environ");
    std::replace(environment.begin(), environment.end(), '\0', '\n');
    if (("\n" + environment).find("\n" + marker + "\n") != std::string::npos) return std::stol(name);
  }
  return -1;
}

// Every process below `root` (children, their children, ...), without `root` itself.
std::vector<long> descendants(long root) {
  std::map<long, std::vector<long>> children;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename();
    if (!numeric(name)) continue;
    const Stat s = read_stat(entry.path() / "stat");
    if (s.ok) children[s.ppid].push_back(std::stol(name));
  }
  std::vector<long> out;
  std::vector<long> todo{root};
  while (!todo.empty()) {
    const long pid = todo.back();
    todo.pop_back();
    for (long child : children[pid]) {
      out.push_back(child);
      todo.push_back(child);
    }
  }
  return out;
}

// Pool threads carry a number after a common name; they share one line.
std::string thread_group(std::string name) {
  while (!name.empty() && std::isdigit(static_cast<unsigned char>(name.back()))) name.pop_back();
  while (!name.empty() && (name.back() == '-' || name.back() == '_' || name.back() == ' ')) name.pop_back();
  return name.empty() ? "(numbered)" : name;
}

// CPU ticks of things that come and go (threads, processes), counted from the lesson's start: the
// first value seen at the start, or 0 for one born later; the last value seen, kept after it ends.
struct TickLedger {
  struct Entry {
    std::string name;
    long first = 0;
    long last = 0;
  };
  std::map<long, Entry> entries;
  bool started = false;

  void see(long id, const std::string& name, long ticks) {
    auto [it, fresh] = entries.try_emplace(id, Entry{name, started ? 0 : ticks, ticks});
    if (!fresh) {
      it->second.last = ticks;
      it->second.name = name;
    }
  }
  void start() {
    for (auto& [id, e] : entries) e.first = e.last;
    started = true;
  }
  // Ticks by group name, with how many ids fell into each group.
  std::map<std::string, std::pair<long, int>> by_group(bool group_numbers) const {
    std::map<std::string, std::pair<long, int>> out;
    for (const auto& [id, e] : entries) {
      auto& slot = out[group_numbers ? thread_group(e.name) : e.name];
      slot.first += e.last - e.first;
      slot.second += 1;
    }
    return out;
  }
};

// A window of our own that changes its picture every `period`, so that the screen the program
// captures really changes; it stays above other windows and repaints itself when exposed.
class ScreenChanger {
 public:
  explicit ScreenChanger(std::chrono::seconds period) : period_(period) {
    display_ = XOpenDisplay(nullptr);
    if (display_ == nullptr) return;
    const int screen = DefaultScreen(display_);
    const int sw = DisplayWidth(display_, screen);
    const int sh = DisplayHeight(display_, screen);
    width_ = sw * 2 / 5;
    height_ = sh / 2;
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    attributes.background_pixel = BlackPixel(display_, screen);
    window_ = XCreateWindow(display_, RootWindow(display_, screen), sw - width_ - 40, sh - height_ - 40,
                            static_cast<unsigned>(width_), static_cast<unsigned>(height_), 0, CopyFromParent,
                            InputOutput, CopyFromParent, CWOverrideRedirect | CWBackPixel, &attributes);
    XSelectInput(display_, window_, ExposureMask);
    gc_ = XCreateGC(display_, window_, 0, nullptr);
    XMapRaised(display_, window_);
    XSync(display_, False);
    thread_ = std::thread([this] { run(); });
  }
  ScreenChanger(const ScreenChanger&) = delete;
  ScreenChanger& operator=(const ScreenChanger&) = delete;
  ~ScreenChanger() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (display_ != nullptr) {
      XFreeGC(display_, gc_);
      XDestroyWindow(display_, window_);
      XCloseDisplay(display_);
    }
  }
  bool ok() const { return display_ != nullptr; }
  int repaints() const { return repaints_.load(); }

 private:
  void paint() {
    // Dark and light pictures in turn, each with a few coloured blocks, so that consecutive
    // pictures differ in most of the window's cells.
    std::mt19937 random(static_cast<unsigned>(round_));
    const bool light = round_ % 2 == 0;
    XSetForeground(display_, gc_, light ? 0xE8E8E8 : 0x181818);
    XFillRectangle(display_, window_, gc_, 0, 0, static_cast<unsigned>(width_), static_cast<unsigned>(height_));
    for (int i = 0; i < 12; ++i) {
      XSetForeground(display_, gc_, random() & 0xFFFFFF);
      const int w = 20 + static_cast<int>(random() % static_cast<unsigned>(width_ / 3));
      const int h = 20 + static_cast<int>(random() % static_cast<unsigned>(height_ / 3));
      XFillRectangle(display_, window_, gc_, static_cast<int>(random() % static_cast<unsigned>(width_ - w)),
                     static_cast<int>(random() % static_cast<unsigned>(height_ - h)), static_cast<unsigned>(w),
                     static_cast<unsigned>(h));
    }
    XRaiseWindow(display_, window_);
    XSync(display_, False);
  }

  void run() {
    auto next = Clock::now();
    while (!stop_) {
      bool exposed = false;
      while (XPending(display_) > 0) {
        XEvent event;
        XNextEvent(display_, &event);
        exposed = exposed || event.type == Expose;
      }
      if (Clock::now() >= next) {
        ++round_;
        paint();
        repaints_ += 1;
        next += period_;
      } else if (exposed) {
        paint();
      }
      std::this_thread::sleep_for(200ms);
    }
  }

  std::chrono::seconds period_;
  Display* display_ = nullptr;
  Window window_ = 0;
  GC gc_ = nullptr;
  int width_ = 0;
  int height_ = 0;
  int round_ = 0;
  std::atomic<int> repaints_{0};
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// The program's main window: the largest top-level client window (under a window manager's frame
// or not) that carries the program's process id; 0 when there is none yet.
Window program_main_window(Display* display, long pid) {
  Window best = 0;
  long best_area = 0;
  std::vector<Window> todo{DefaultRootWindow(display)};
  for (int depth = 0; depth < 3 && !todo.empty(); ++depth) {
    std::vector<Window> next;
    for (Window parent : todo) {
      Window root = 0;
      Window up = 0;
      Window* children = nullptr;
      unsigned count = 0;
      if (XQueryTree(display, parent, &root, &up, &children, &count) == 0) continue;
      for (unsigned i = 0; i < count; ++i) {
        const Window w = children[i];
        next.push_back(w);
        XWindowAttributes attributes{};
        if (kavro::bench::window_pid(display, w) != pid || XGetWindowAttributes(display, w, &attributes) == 0) continue;
        const long area = static_cast<long>(attributes.width) * attributes.height;
        if (attributes.map_state == IsViewable && area > best_area) {
          best = w;
          best_area = area;
        }
      }
      if (children != nullptr) XFree(children);
    }
    todo = std::move(next);
  }
  return best;
}

// Every repaint of the program's main window as the X server sees it (its damage, one rectangle
// per drawing request), counted from start() to stop(): how often and where the window repaints.
// The highest anonymous memory of a process, read every 20 ms on a thread of its own: the 10 s
// samples miss what a screenshot holds for the tenth of a second it takes, and that is the peak.
class AnonPeakWatch {
 public:
  explicit AnonPeakWatch(long pid) : pid_(pid) {}
  void start() {
    thread_ = std::jthread([this](std::stop_token stop) {
      while (!stop.stop_requested()) {
        const long kib = status_kib(pid_, "RssAnon");
        long seen = peak_kib_.load();
        while (kib > seen && !peak_kib_.compare_exchange_weak(seen, kib)) {
        }
        std::this_thread::sleep_for(20ms);
      }
    });
  }
  void stop() {
    thread_.request_stop();
    if (thread_.joinable()) thread_.join();
  }
  double peak_mib() const { return static_cast<double>(peak_kib_.load()) / 1024.0; }

 private:
  long pid_;
  std::atomic<long> peak_kib_{0};
  std::jthread thread_;
};

class DamageWatch {
 public:
  explicit DamageWatch(long pid) : display_(XOpenDisplay(nullptr)) {
    int error_base = 0;
    if (display_ == nullptr || !XDamageQueryExtension(display_, &event_base_, &error_base)) return;
    window_ = program_main_window(display_, pid);
    if (window_ == 0) return;
    damage_ = XDamageCreate(display_, window_, XDamageReportRawRectangles);
    XSync(display_, False);
    thread_ = std::thread([this] { run(); });
  }
  DamageWatch(const DamageWatch&) = delete;
  DamageWatch& operator=(const DamageWatch&) = delete;
  ~DamageWatch() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (display_ != nullptr) {
      if (damage_ != 0) XDamageDestroy(display_, damage_);
      XCloseDisplay(display_);
    }
  }
  bool ok() const { return damage_ != 0; }
  void start() {
    std::lock_guard lock(mutex_);
    counting_ = true;
    rects_.clear();
    count_ = 0;
    pixels_ = 0;
  }
  void stop() {
    std::lock_guard lock(mutex_);
    counting_ = false;
  }

  // Repaints per second, repainted pixels per second, and the most repainted rectangles.
  void print(double seconds) {
    std::lock_guard lock(mutex_);
    std::printf("main window repaints (X damage): %.1f per second, %.0f pixels per second\n",
                static_cast<double>(count_) / seconds, static_cast<double>(pixels_) / seconds);
    std::vector<std::pair<long, std::string>> ranked;
    for (const auto& [rect, n] : rects_) ranked.emplace_back(n, rect);
    std::sort(ranked.rbegin(), ranked.rend());
    for (std::size_t i = 0; i < ranked.size() && i < 8; ++i) {
      std::printf("    %-22s %6.2f per second\n", ranked[i].second.c_str(), static_cast<double>(ranked[i].first) / seconds);
    }
  }

 private:
  void run() {
    while (!stop_) {
      while (XPending(display_) > 0) {
        XEvent event;
        XNextEvent(display_, &event);
        if (event.type != event_base_ + XDamageNotify) continue;
        const auto& d = reinterpret_cast<const XDamageNotifyEvent&>(event);
        std::lock_guard lock(mutex_);
        if (!counting_) continue;
        ++count_;
        pixels_ += static_cast<long>(d.area.width) * d.area.height;
        rects_[std::to_string(d.area.width) + "x" + std::to_string(d.area.height) + " at " + std::to_string(d.area.x) +
               "," + std::to_string(d.area.y)] += 1;
      }
      std::this_thread::sleep_for(20ms);
    }
  }

  Display* display_ = nullptr;
  int event_base_ = 0;
  Window window_ = 0;
  Damage damage_ = 0;
  std::mutex mutex_;  // guards what is counted
  bool counting_ = false;
  std::map<std::string, long> rects_;
  long count_ = 0;
  long pixels_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// A window of another program lying over the whole screen (all of the program's main window), as
// a call's window maximized over it would; managed by the window manager, placed where it asks.
class CoverWindow {
 public:
  CoverWindow() : display_(XOpenDisplay(nullptr)) {
    if (display_ == nullptr) return;
    const int screen = DefaultScreen(display_);
    const int width = DisplayWidth(display_, screen);
    const int height = DisplayHeight(display_, screen);
    window_ = XCreateSimpleWindow(display_, RootWindow(display_, screen), 0, 0, static_cast<unsigned>(width),
                                  static_cast<unsigned>(height), 0, 0, 0x303030);
    XSizeHints hints{};
    hints.flags = USPosition | USSize;
    hints.width = width;
    hints.height = height;
    XSetWMNormalHints(display_, window_, &hints);
    XStoreName(display_, window_, "lesson-bench cover");
    XMapRaised(display_, window_);
    XSync(display_, False);
  }
  CoverWindow(const CoverWindow&) = delete;
  CoverWindow& operator=(const CoverWindow&) = delete;
  ~CoverWindow() {
    if (display_ == nullptr) return;
    XDestroyWindow(display_, window_);
    XCloseDisplay(display_);
  }
  bool ok() const { return display_ != nullptr; }

 private:
  Display* display_ = nullptr;
  Window window_ = 0;
};

// `pacat` playing a tone into the default output for as long as this object lives; the student
// channel (the loopback of that output) then has signal.
class TonePlayer {
 public:
  TonePlayer() {
    int fds[2];
    if (pipe(fds) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[0], STDIN_FILENO);
    posix_spawn_file_actions_addclose(&actions, fds[1]);
    std::vector<std::string> argv{"/usr/bin/pacat",       "--playback",          "--raw",
                                  "--format=s16le",       "--rate=16000",        "--channels=1",
                                  "--latency-msec=200",   "--client-name=lesson-bench"};
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    if (posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(fds[0]);
    fd_ = fds[1];
    if (pid_ > 0) thread_ = std::thread([this] { feed(); });
  }
  TonePlayer(const TonePlayer&) = delete;
  TonePlayer& operator=(const TonePlayer&) = delete;
  ~TonePlayer() {
    stop_ = true;
    if (fd_ >= 0) close(fd_);  // ends a write under way and pacat's input
    if (thread_.joinable()) thread_.join();
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      int status = 0;
      waitpid(pid_, &status, 0);
    }
  }
  bool ok() const { return pid_ > 0; }

 private:
  void feed() {
    // A 220 Hz tone that comes and goes every second, roughly like speech in its level.
    std::vector<std::int16_t> block(1600);  // 100 ms
    long n = 0;
    while (!stop_) {
      for (auto& s : block) {
        const bool on = (n / 16000) % 3 != 2;
        s = on ? static_cast<std::int16_t>(4000.0 * std::sin(2.0 * M_PI * 220.0 * static_cast<double>(n) / 16000.0))
               : 0;
        ++n;
      }
      const char* data = reinterpret_cast<const char*>(block.data());
      std::size_t left = block.size() * sizeof(std::int16_t);
      while (left > 0 && !stop_) {
        const ssize_t w = write(fd_, data, left);
        if (w <= 0) return;
        data += w;
        left -= static_cast<std::size_t>(w);
      }
    }
  }

  pid_t pid_ = -1;
  int fd_ = -1;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// The 1, 5 and 15 minute load averages of the machine.
std::string load_average() {
  std::istringstream in(read_text("/proc/loadavg"));
  std::string one, five, fifteen;
  in >> one >> five >> fifteen;
  return one + " / " + five + " / " + fifteen;
}

struct Sample {
  double t = 0;  // seconds since the lesson started
  long own_ticks = 0;
  long own_rss_kib = 0;
  long own_anon_kib = 0;  // the part of own_rss_kib that is the program's own heap and stacks
  long web_rss_kib = 0;
};

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

struct ServerCounts {
  std::size_t chunks = 0;
  std::size_t screenshots = 0;
  std::size_t stops = 0;
  std::size_t other = 0;
};

ServerCounts count_requests(const kavro::test::TestServer& server, const std::string& id) {
  ServerCounts c;
  const std::string base = "/api/v1/sessions/" + id + "/";
  for (const auto& r : server.requests()) {
    if (r.path == base + "audio-chunks") {
      ++c.chunks;
    } else if (r.path == base + "screenshots") {
      ++c.screenshots;
    } else if (r.path == base + "stop") {
      ++c.stops;
    } else {
      ++c.other;
    }
  }
  return c;
}

}  // namespace

// The meters' repaints in a bare engine (engine_floor --meters: two bars slid every 150 ms by a
// script sent from its process, a clock changed once a second, in a WebKit view set up like ours),
// measured as the lesson's shown window is: its own process, WebKit's under it, and its window's
// repaints. What the program's figures exceed this by is ours to win back; the rest is the engine's.
void measure_engine_floor(double tick, double seconds) {
  kavro::test::Child floor(std::vector<std::string>{KAVRO_ENGINE_FLOOR, "--meters"}, std::nullopt,
                           kavro::test::ChildOutput::quiet);
  const long pid = floor.pid();
  std::this_thread::sleep_for(5s);  // its web process starts and the page loads
  DamageWatch damage(pid);
  TickLedger web;
  auto sample = [&] {
    for (long child : descendants(pid)) {
      const Stat cs = read_stat("/proc/" + std::to_string(child) + "/stat");
      if (cs.ok) web.see(child, cs.name, cs.ticks);
    }
    return read_stat("/proc/" + std::to_string(pid) + "/stat").ticks;
  };
  const long own_before = sample();
  web.start();
  damage.start();
  const auto start = Clock::now();
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  const long own_after = sample();
  damage.stop();
  const double span = seconds_since(start);
  long web_ticks = 0;
  for (const auto& [name, v] : web.by_group(false)) web_ticks += v.first;
  std::printf("\nthe same kind of repaints in a bare engine (engine_floor --meters, window shown, %.0f s; load "
              "average %s):\n",
              span, load_average().c_str());
  std::printf("  its own process  %6.2f %% of one core\n",
              100.0 * static_cast<double>(own_after - own_before) / tick / span);
  std::printf("  WebKit's processes under it  %6.2f %% of one core\n",
              100.0 * static_cast<double>(web_ticks) / tick / span);
  if (damage.ok()) damage.print(span);
  std::fflush(stdout);
}

int main(int argc, char** argv) {
  const double minutes = argc > 1 ? std::max(0.2, std::atof(argv[1])) : 10.0;
  const auto change_period = std::chrono::seconds(argc > 2 ? std::max(1, std::atoi(argv[2])) : 10);
  const auto idle_seconds = std::chrono::seconds(argc > 3 ? std::max(1, std::atoi(argv[3])) : 30);
  const double slow_after_s = argc > 4 ? std::max(0.0, std::atof(argv[4])) : 300.0;
  const auto slow_answer = std::chrono::milliseconds(
      static_cast<long>(1000.0 * (argc > 5 ? std::max(0.0, std::atof(argv[5])) : 20.0)));
  // KAVRO_BENCH_PROGRAM: another build of the program (an earlier one, to compare with).
  const std::string program = std::getenv("KAVRO_BENCH_PROGRAM") != nullptr ? std::getenv("KAVRO_BENCH_PROGRAM")
                                                                              : KAVRO_PROGRAM;
  signal(SIGPIPE, SIG_IGN);
  const double tick = static_cast<double>(sysconf(_SC_CLK_TCK));

  char pattern[] = "/tmp/kavro-lesson-bench-XXXXXX";
  const fs::path home = mkdtemp(pattern);
  const fs::path data = home / "data";
  const fs::path settings = data / "app.kavro.marlune" / "kavro-settings.json";

  // The stand-in server answers at once until `slow` is set; from then on it takes `slow_answer`
  // over every upload (chunks and screenshots), as a busy server does.
  std::atomic<bool> slow{false};
  kavro::test::TestServer server;
  server.fallback([&slow, slow_answer](const kavro::test::RecordedRequest& request) {
    auto reply = kavro::test::TestResponse::json(200, "{}");
    const bool upload = request.path.ends_with("/audio-chunks") || request.path.ends_with("/screenshots");
    if (upload && slow.load()) reply.delay = slow_answer;
    return reply;
  });
  fs::create_directories(settings.parent_path());
  std::ofstream(settings) << R"({"serverUrl":")" << server.url() << R"(","authToken":"kvs1_lessonBench"})";

  // Minimized or covered: a window manager runs, and once the lesson starts the main window is
  // minimized (as while the tutor is in the call) or another window is laid over it. Either way
  // nobody sees the capture panel's meters, and what is left is the recorder's own cost.
  const std::string mode_name = std::getenv("KAVRO_BENCH_MAIN_WINDOW") != nullptr
                                    ? std::string(std::getenv("KAVRO_BENCH_MAIN_WINDOW"))
                                    : std::string("shown");
  const WindowMode mode = mode_name == "minimized" ? WindowMode::minimized
                          : mode_name == "covered" ? WindowMode::covered
                                                   : WindowMode::shown;
  std::optional<kavro::test::Child> window_manager;
  if (mode != WindowMode::shown) {
    window_manager.emplace(std::vector<std::string>{"openbox", "--sm-disable"}, std::nullopt,
                           kavro::test::ChildOutput::quiet);
    std::this_thread::sleep_for(1s);
  }

  TonePlayer tone;
  if (!tone.ok()) std::fprintf(stderr, "pacat did not start: the student channel stays silent\n");
  ScreenChanger changer(change_period);
  if (!changer.ok()) std::fprintf(stderr, "no X display: the screen does not change\n");

  int rc = 0;
  {
    const std::string marker = "XDG_DATA_HOME=" + data.string();
    // KAVRO_BENCH_LAUNCHER: a command that the driver starts in place of the program and that starts
    // the program itself (under a profiler, say); the figures are still the program's own.
    const char* launcher = std::getenv("KAVRO_BENCH_LAUNCHER");
    ProgramSession session(launcher != nullptr ? launcher : program,
                           environment_with({{"XDG_DATA_HOME", data.string()},
                                             {"XDG_CONFIG_HOME", (home / "config").string()}}));
    if (!session.ok()) {
      std::fprintf(stderr, "the program did not start: %s\n", session.error().c_str());
      fs::remove_all(home);
      return 1;
    }
    const long pid = find_program(program, marker);
    if (pid <= 0) {
      std::fprintf(stderr, "the program's process was not found\n");
      fs::remove_all(home);
      return 1;
    }
    std::this_thread::sleep_for(3s);  // let start-up work settle before the lesson

    // The program's cost with no lesson (calendar tick, window and cursor watches, the pages), so
    // that the lesson's own share can be told apart.
    double idle_cpu_pct = 0;
    double idle_anon_mib = 0;
    {
      const fs::path stat = "/proc/" + std::to_string(pid) + "/stat";
      const long before = read_stat(stat).ticks;
      const auto idle_start = Clock::now();
      std::this_thread::sleep_for(idle_seconds);
      const double idle_span = seconds_since(idle_start);
      idle_cpu_pct = 100.0 * static_cast<double>(read_stat(stat).ticks - before) / tick / idle_span;
      idle_anon_mib = static_cast<double>(status_kib(pid, "RssAnon")) / 1024.0;
      std::printf("before the lesson, idle for %.0f s: %.2f %% of one core; RSS %.1f MiB (anonymous %.1f MiB)\n",
                  idle_span, idle_cpu_pct, static_cast<double>(rss_kib(pid)) / 1024.0, idle_anon_mib);
      std::fflush(stdout);
    }

    TickLedger threads;
    TickLedger web;
    std::vector<Sample> samples;
    auto sample = [&](double t) {
      Sample s;
      s.t = t;
      const fs::path proc = "/proc/" + std::to_string(pid);
      s.own_ticks = read_stat(proc / "stat").ticks;
      s.own_rss_kib = rss_kib(pid);
      s.own_anon_kib = status_kib(pid, "RssAnon");
      std::error_code ec;
      for (const auto& task : fs::directory_iterator(proc / "task", ec)) {
        const Stat ts = read_stat(task.path() / "stat");
        if (ts.ok) threads.see(std::stol(task.path().filename()), ts.name, ts.ticks);
      }
      for (long child : descendants(pid)) {
        const Stat cs = read_stat("/proc/" + std::to_string(child) + "/stat");
        if (!cs.ok) continue;
        web.see(child, cs.name, cs.ticks);
        s.web_rss_kib += rss_kib(child);
      }
      return s;
    };

    const Json started = session.invoke("session_toggle", {{"studentId", "bench-student"}});
    if (!started.contains("ok") || started["ok"].value("active", false) != true) {
      std::fprintf(stderr, "the lesson did not start: %s\n", started.dump().c_str());
      fs::remove_all(home);
      return 1;
    }
    const std::string id = started["ok"].value("sessionId", "");
    std::optional<CoverWindow> cover;
    if (mode == WindowMode::minimized) {
      const Json state = session.post("/window/minimize", Json::object());
      std::printf("main window minimized: %s\n", state.dump().c_str());
    } else if (mode == WindowMode::covered) {
      cover.emplace();
      std::printf("main window covered by another window: %s\n", cover->ok() ? "yes" : "NO (no X display)");
    }
    AnonPeakWatch anon_peak(pid);
    DamageWatch damage(pid);
    if (!damage.ok()) std::printf("the main window's repaints cannot be counted (no X damage, or no window)\n");
    const auto lesson_start = Clock::now();
    samples.push_back(sample(0));
    threads.start();
    web.start();
    damage.start();
    anon_peak.start();
    // Other work on the machine inflates the figures (shared caches, busy cores): say how busy it was.
    std::printf("lesson %s started; running %.1f min (screen changes every %lld s; the server takes %.0f s over each "
                "upload from %.0f s on); main window %s; load average %s on %ld cores\n",
                id.c_str(), minutes, static_cast<long long>(change_period.count()),
                std::chrono::duration<double>(slow_answer).count(), slow_after_s, mode_name.c_str(),
                load_average().c_str(), sysconf(_SC_NPROCESSORS_ONLN));
    std::fflush(stdout);

    const double lesson_seconds = minutes * 60.0;
    for (int i = 1;; ++i) {
      const auto due = lesson_start + i * kSampleEvery;
      if (std::chrono::duration<double>(due - lesson_start).count() > lesson_seconds + 0.5) break;
      std::this_thread::sleep_until(due);
      if (!slow.load() && seconds_since(lesson_start) >= slow_after_s) {
        slow = true;
        std::printf("  %4.0f s: the server turns slow\n", seconds_since(lesson_start));
      }
      samples.push_back(sample(seconds_since(lesson_start)));
      if (i % 6 == 0) {
        const Sample& s = samples.back();
        const Sample& m = samples[samples.size() - 7];
        const ServerCounts c = count_requests(server, id);
        std::printf("  %4.0f s: program RSS %.1f MiB, CPU last minute %.2f %% of one core; web processes RSS %.1f "
                    "MiB; server has %zu chunks, %zu screenshots\n",
                    s.t, static_cast<double>(s.own_rss_kib) / 1024.0,
                    100.0 * static_cast<double>(s.own_ticks - m.own_ticks) / tick / (s.t - m.t),
                    static_cast<double>(s.web_rss_kib) / 1024.0, c.chunks, c.screenshots);
        std::fflush(stdout);
      }
    }
    damage.stop();
    anon_peak.stop();
    const Sample& first = samples.front();
    const Sample& last = samples.back();
    const double span = last.t - first.t;
    const ServerCounts during = count_requests(server, id);

    std::printf("\nover %.0f s of lesson (load average at the end %s):\n", span, load_average().c_str());
    std::printf("program's own process: %.2f %% of one core on average (%.1f CPU s)\n",
                100.0 * static_cast<double>(last.own_ticks - first.own_ticks) / tick / span,
                static_cast<double>(last.own_ticks - first.own_ticks) / tick);
    long web_ticks = 0;
    for (const auto& [name, v] : web.by_group(false)) web_ticks += v.first;
    std::printf("WebKit's processes under it (apart): %.2f %% of one core on average\n",
                100.0 * static_cast<double>(web_ticks) / tick / span);
    for (const auto& [name, v] : web.by_group(false)) {
      std::printf("    %-18s x%d  %6.2f %%\n", name.c_str(), v.second, 100.0 * static_cast<double>(v.first) / tick / span);
    }

    std::vector<std::pair<long, std::string>> ranked;
    std::map<std::string, int> counts;
    for (const auto& [name, v] : threads.by_group(true)) {
      ranked.emplace_back(v.first, name);
      counts[name] = v.second;
    }
    std::sort(ranked.rbegin(), ranked.rend());
    std::printf("program's threads, by name (numbered pool threads together), top 12:\n");
    for (std::size_t i = 0; i < ranked.size() && i < 12; ++i) {
      std::printf("    %-18s x%-3d %6.3f %% of one core (%.1f CPU s)\n", ranked[i].second.c_str(),
                  counts[ranked[i].second], 100.0 * static_cast<double>(ranked[i].first) / tick / span,
                  static_cast<double>(ranked[i].first) / tick);
    }

    if (damage.ok()) damage.print(span);

    std::printf("resident memory at each minute: program (of it anonymous) / WebKit's processes:\n");
    for (const Sample& s : samples) {
      const long whole = std::lround(s.t);
      if (whole % 60 <= 1 || &s == &samples.back()) {
        std::printf("    %4ld s  %7.1f MiB (%6.1f MiB)  /  %7.1f MiB\n", whole,
                    static_cast<double>(s.own_rss_kib) / 1024.0, static_cast<double>(s.own_anon_kib) / 1024.0,
                    static_cast<double>(s.web_rss_kib) / 1024.0);
      }
    }
    // Least-squares slope of the samples after the first minute.
    auto slope = [&](auto value) {
      double n = 0, sx = 0, sy = 0, sxx = 0, sxy = 0;
      for (const Sample& s : samples) {
        if (s.t < 59.5) continue;
        const double x = s.t;
        const double y = value(s) / 1024.0;
        n += 1, sx += x, sy += y, sxx += x * x, sxy += x * y;
      }
      const double d = n * sxx - sx * sx;
      return (n < 2 || d == 0) ? 0.0 : (n * sxy - sx * sy) / d * 600.0;
    };
    std::printf("memory slope after the first minute: program %+.2f MiB per 10 min (anonymous %+.2f), WebKit's "
                "processes %+.2f MiB per 10 min\n",
                slope([](const Sample& s) { return static_cast<double>(s.own_rss_kib); }),
                slope([](const Sample& s) { return static_cast<double>(s.own_anon_kib); }),
                slope([](const Sample& s) { return static_cast<double>(s.web_rss_kib); }));
    {
      const double lesson_cpu = 100.0 * static_cast<double>(last.own_ticks - first.own_ticks) / tick / span;
      const double web_cpu = 100.0 * static_cast<double>(web_ticks) / tick / span;
      double sampled_max = 0;
      for (const Sample& s : samples) sampled_max = std::max(sampled_max, static_cast<double>(s.own_anon_kib) / 1024.0);
      const double anon_max = std::max(sampled_max, anon_peak.peak_mib());
      const double anon_slope = slope([](const Sample& s) { return static_cast<double>(s.own_anon_kib); });
      const bool flat = std::abs(anon_slope) <= kFlatSlopeMib;
      std::printf("\ntargets, side by side (main window %s; CPU pinned to cores %s):\n", mode_name.c_str(), [] {
        cpu_set_t set;
        CPU_ZERO(&set);
        static std::string cores;
        if (sched_getaffinity(0, sizeof set, &set) == 0) {
          for (int c = 0; c < CPU_SETSIZE; ++c) {
            if (!CPU_ISSET(c, &set)) continue;
            if (!cores.empty()) cores.push_back(',');
            cores.append(std::to_string(c));
          }
        }
        return cores.c_str();
      }());
      auto verdict = [](bool met) { return met ? "met" : "MISSED"; };
      if (mode == WindowMode::shown) {
        std::printf("  program CPU, window shown    %6.2f %% of one core  (idle %.2f %%, the lesson's own %+.2f %%)"
                    "  target <= %.1f %%: %s\n",
                    lesson_cpu, idle_cpu_pct, lesson_cpu - idle_cpu_pct, kShownCpuTargetPct,
                    verdict(lesson_cpu <= kShownCpuTargetPct));
        std::printf("  web processes, window shown  %6.2f %% of one core                                 target <= "
                    "%.1f %%: %s\n",
                    web_cpu, kShownWebTargetPct, verdict(web_cpu <= kShownWebTargetPct));
      } else {
        std::printf("  program CPU (the recorder)   %6.2f %% of one core  (idle %.2f %%, the lesson's own %+.2f %%)"
                    "  target <= %.1f %%: %s\n",
                    lesson_cpu, idle_cpu_pct, lesson_cpu - idle_cpu_pct, kRecorderCpuTargetPct,
                    verdict(lesson_cpu <= kRecorderCpuTargetPct));
        std::printf("  web processes, window %-9s %5.2f %% of one core                                 target < "
                    "%.1f %%: %s\n",
                    mode_name.c_str(), web_cpu, kUnseenWebTargetPct, verdict(web_cpu < kUnseenWebTargetPct));
      }
      std::printf("  anonymous memory recording   %6.1f MiB at most    (read every 20 ms; %.1f MiB in the 10 s samples; idle "
                  "%.1f MiB; the server slow from %.0f s)  target <= %.0f MiB: %s\n",
                  anon_max, sampled_max, idle_anon_mib, slow_after_s, kAnonTargetMib,
                  verdict(anon_max <= kAnonTargetMib));
      std::printf("  anonymous growth after 1 min %+6.2f MiB per 10 min                  target flat (|x| <= %.0f): %s\n",
                  anon_slope, kFlatSlopeMib, verdict(flat));
      std::printf("  (the screenshot pipeline and face-mask recall: screen_bench; start-up: startup_bench)\n");
    }
    std::printf("server received during the lesson: %zu audio chunk uploads (both channels each), %zu screenshots "
                "(screen repainted %d times)\n",
                during.chunks, during.screenshots, changer.repaints());
    std::fflush(stdout);

    const auto stop_start = Clock::now();
    const Json stopped = session.invoke("session_toggle");
    const double stop_answer = seconds_since(stop_start);
    if (!stopped.contains("ok")) {
      std::fprintf(stderr, "the stop failed: %s\n", stopped.dump().c_str());
      rc = 1;
    }
    double told = -1;
    // The final delivery ends at the first round boundary after 90 s: with four uploads of a slow
    // server's 20 s in a round, the stop request can leave some 170 s after the stop.
    while (seconds_since(stop_start) < 300) {
      if (count_requests(server, id).stops > 0) {
        told = seconds_since(stop_start);
        break;
      }
      std::this_thread::sleep_for(50ms);
    }
    std::this_thread::sleep_for(1s);  // anything sent just before the stop request arrives
    const ServerCounts after = count_requests(server, id);
    std::printf("stop: session_toggle answered after %.0f ms; the server was told the lesson ended after ", stop_answer * 1000);
    if (told < 0) {
      std::printf("(not within 300 s)\n");
    } else {
      std::printf("%.0f ms\n", told * 1000);
    }
    std::printf("server received in all: %zu audio chunk uploads, %zu screenshots, %zu stop requests, %zu other "
                "requests\n",
                after.chunks, after.screenshots, after.stops, after.other);
    std::fflush(stdout);
  }
  if (mode == WindowMode::shown) measure_engine_floor(tick, 60);
  fs::remove_all(home);
  return rc;
}
