#pragma once
// Test helpers: a private Xvfb server (so that no other test's windows can cover what a test draws)
// and a full-screen window to paint known content on.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

extern char** environ;

namespace kavro::test {

// An Xvfb of our own on a free display; stopped (by its process id) on destruction.
class PrivateXvfb {
 public:
  // Where its display number comes from. `lowest_free`: the server takes the lowest free one, as
  // every other server the tests start does. `apart`: one from a range none of those reaches, so
  // that once this one stops, no other server takes its number (a test of a lost server connects
  // to it again and must find nothing there).
  enum class Numbering { lowest_free, apart };

  // `screen` like "1920x1080x24"; `extra` more server arguments (e.g. "-extension", "MIT-SHM").
  explicit PrivateXvfb(const std::string& screen, const std::vector<std::string>& extra = {},
                       Numbering numbering = Numbering::lowest_free) {
    if (numbering == Numbering::lowest_free) {
      launch(std::nullopt, screen, extra);
      return;
    }
    // Spread by process, so that test processes side by side rarely try the same numbers; a server
    // given a number in use exits at once, and the next number is tried.
    const int first = 5000 + static_cast<int>(getpid() % 4000);
    for (int number = first; number < first + 50 && display_.empty(); ++number) launch(number, screen, extra);
  }
  ~PrivateXvfb() { stop(); }
  PrivateXvfb(const PrivateXvfb&) = delete;
  PrivateXvfb& operator=(const PrivateXvfb&) = delete;

  // Empty when the server did not start.
  const std::string& display() const { return display_; }

  void stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
  }

 private:
  // Starts the server on `number` (the lowest free one without) and waits until it reports the
  // number it listens on; display_ stays empty when it did not start.
  void launch(std::optional<int> number, const std::string& screen, const std::vector<std::string>& extra) {
    int fds[2];
    if (pipe(fds) != 0) return;
    std::vector<std::string> args = {"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", screen,
                                     "-nolisten", "tcp", "-noreset"};
    if (number) args.insert(args.begin() + 1, ":" + std::to_string(*number));
    args.insert(args.end(), extra.begin(), extra.end());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const int rc = posix_spawnp(&pid_, "Xvfb", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    if (rc != 0) {
      pid_ = -1;
      close(fds[0]);
      return;
    }
    std::string reported;
    pollfd p{fds[0], POLLIN, 0};
    while (poll(&p, 1, 10000) > 0) {
      char c = 0;
      if (read(fds[0], &c, 1) != 1 || c == '\n') break;
      reported.push_back(c);
    }
    close(fds[0]);
    if (!reported.empty()) {
      display_ = ":" + reported;
      return;
    }
    // It did not start (or gave up on a taken number): it is reaped here, not left behind.
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

  pid_t pid_ = -1;
  std::string display_;
};

// An override-redirect window over the whole screen, painted with plain rectangles.
class ScreenPainter {
 public:
  explicit ScreenPainter(const std::string& display_name) {
    display_ = XOpenDisplay(display_name.c_str());
    if (display_ == nullptr) return;
    const int screen = DefaultScreen(display_);
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    attributes.background_pixel = BlackPixel(display_, screen);
    window_ = XCreateWindow(display_, RootWindow(display_, screen), 0, 0,
                            static_cast<unsigned>(DisplayWidth(display_, screen)),
                            static_cast<unsigned>(DisplayHeight(display_, screen)), 0, CopyFromParent, InputOutput,
                            CopyFromParent, CWOverrideRedirect | CWBackPixel, &attributes);
    XMapRaised(display_, window_);
    gc_ = XCreateGC(display_, window_, 0, nullptr);
    XSync(display_, False);
  }
  ~ScreenPainter() {
    if (display_ == nullptr) return;
    XFreeGC(display_, gc_);
    XDestroyWindow(display_, window_);
    XCloseDisplay(display_);
  }
  ScreenPainter(const ScreenPainter&) = delete;
  ScreenPainter& operator=(const ScreenPainter&) = delete;

  bool ok() const { return display_ != nullptr; }
  Display* display() const { return display_; }
  Window window() const { return window_; }
  GC gc() const { return gc_; }

  void fill(int x, int y, unsigned w, unsigned h, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    XColor colour{};
    colour.red = static_cast<unsigned short>(r * 257);
    colour.green = static_cast<unsigned short>(g * 257);
    colour.blue = static_cast<unsigned short>(b * 257);
    colour.flags = DoRed | DoGreen | DoBlue;
    XAllocColor(display_, DefaultColormap(display_, DefaultScreen(display_)), &colour);
    XSetForeground(display_, gc_, colour.pixel);
    XFillRectangle(display_, window_, gc_, x, y, w, h);
    XSync(display_, False);
  }

  // Puts an RGBA picture at (x, y); the screen must be 24 or 32 bits deep.
  void put_rgba(int x, int y, const std::vector<std::uint8_t>& rgba, unsigned w, unsigned h) {
    const int screen = DefaultScreen(display_);
    XImage* image = XCreateImage(display_, DefaultVisual(display_, screen),
                                 static_cast<unsigned>(DefaultDepth(display_, screen)), ZPixmap, 0, nullptr, w, h,
                                 32, 0);
    image->data = static_cast<char*>(std::calloc(static_cast<std::size_t>(image->bytes_per_line) * h, 1));
    for (unsigned row = 0; row < h; ++row) {
      for (unsigned col = 0; col < w; ++col) {
        const std::uint8_t* p = rgba.data() + (static_cast<std::size_t>(row) * w + col) * 4;
        XPutPixel(image, static_cast<int>(col), static_cast<int>(row),
                  (static_cast<unsigned long>(p[0]) << 16) | (static_cast<unsigned long>(p[1]) << 8) | p[2]);
      }
    }
    XPutImage(display_, window_, gc_, image, 0, 0, x, y, w, h);
    XSync(display_, False);
    XDestroyImage(image);
  }

 private:
  Display* display_ = nullptr;
  Window window_ = 0;
  GC gc_ = nullptr;
};

}  // namespace kavro::test
