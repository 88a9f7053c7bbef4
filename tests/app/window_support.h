#pragma once
// Test helpers for the program's windows: an X server of the test's own (optionally with the
// openbox window manager), X11 queries of the program's windows, a dock window that reserves a strip
// of the screen, and a real pointer driven through XTest.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include "screen/x_test_display.h"
#include "support/test_time.h"

extern char** environ;

namespace kavro::e2e {

using namespace std::chrono_literals;

struct XRect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  friend bool operator==(const XRect&, const XRect&) = default;
};

inline std::string to_string(const XRect& r) {
  return std::to_string(r.x) + "," + std::to_string(r.y) + " " + std::to_string(r.width) + "x" +
         std::to_string(r.height);
}

// Runs a command to its end with `env`; its exit status, or -1 when it could not start.
inline int run_command(std::vector<std::string> argv, const std::vector<std::string>& env) {
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  std::vector<std::string> env_copy = env;
  std::vector<char*> envp;
  for (auto& e : env_copy) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), envp.data()) != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// An Xvfb of the test's own on a free display (the screen tests' one): no other test's windows or
// pointer moves reach it.
using PrivateXServer = test::PrivateXvfb;

// A connection of the test to an X server, with the queries the window tests need.
class XClient {
 public:
  explicit XClient(const std::string& display_name) : display_(XOpenDisplay(display_name.c_str())) {}
  ~XClient() {
    if (display_ == nullptr) return;
    for (Window w : own_windows_) XDestroyWindow(display_, w);
    XCloseDisplay(display_);
  }
  XClient(const XClient&) = delete;
  XClient& operator=(const XClient&) = delete;

  bool ok() const { return display_ != nullptr; }
  Display* display() const { return display_; }
  Window root() const { return DefaultRootWindow(display_); }
  Atom atom(const char* name) const { return XInternAtom(display_, name, False); }

  // The CARDINAL/ATOM/WINDOW list of a property of `w` (empty when it is absent).
  std::vector<long> long_property(Window w, const char* name) const {
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    std::vector<long> out;
    if (XGetWindowProperty(display_, w, atom(name), 0, 1024, False, AnyPropertyType, &type, &format, &count, &after,
                           &data) == Success &&
        data != nullptr) {
      if (format == 32) {
        const long* values = reinterpret_cast<const long*>(data);
        out.assign(values, values + count);
      }
      XFree(data);
    }
    return out;
  }

  // Whether a window manager announces itself on the root window.
  bool window_manager_running() const { return !long_property(root(), "_NET_SUPPORTING_WM_CHECK").empty(); }

  // Whether the window manager manages new windows yet (it announces itself a little before): a
  // probe window is mapped until the manager marks it with WM_STATE.
  bool window_manager_managing() {
    const int screen = DefaultScreen(display_);
    Window probe = XCreateSimpleWindow(display_, root(), 0, 0, 10, 10, 0, 0, BlackPixel(display_, screen));
    bool managed = false;
    const auto give_up = std::chrono::steady_clock::now() + test::hang_limit();
    while (!managed && std::chrono::steady_clock::now() < give_up) {
      XMapWindow(display_, probe);
      XSync(display_, False);
      managed = eventually([&] { return !long_property(probe, "WM_STATE").empty(); }, 200ms);
      if (!managed) {
        XUnmapWindow(display_, probe);
        XSync(display_, False);
      }
    }
    XDestroyWindow(display_, probe);
    XSync(display_, False);
    return managed;
  }

  // The first work area the window manager publishes; none without one.
  std::optional<XRect> published_work_area() const {
    const auto values = long_property(root(), "_NET_WORKAREA");
    if (values.size() < 4) return std::nullopt;
    return XRect{static_cast<int>(values[0]), static_cast<int>(values[1]), static_cast<int>(values[2]),
                 static_cast<int>(values[3])};
  }

  // The program's top-level client windows (those whose class names Kavro), mapped or not.
  std::vector<Window> program_windows() const {
    std::vector<Window> found;
    collect(root(), 0, found);
    return found;
  }

  bool is_viewable(Window w) const {
    XWindowAttributes attributes{};
    if (XGetWindowAttributes(display_, w, &attributes) == 0) return false;
    return attributes.map_state == IsViewable;
  }

  // The window's own area in root coordinates (without a window manager's frame).
  XRect client_rect(Window w) const {
    XWindowAttributes attributes{};
    XGetWindowAttributes(display_, w, &attributes);
    int x = 0;
    int y = 0;
    Window child = 0;
    XTranslateCoordinates(display_, w, root(), 0, 0, &x, &y, &child);
    return {x, y, attributes.width, attributes.height};
  }

  // The area of the root's child that holds `w`: the window manager's frame, or `w` itself.
  XRect frame_rect(Window w) const {
    Window top = w;
    for (;;) {
      Window root_return = 0;
      Window parent = 0;
      Window* children = nullptr;
      unsigned count = 0;
      if (XQueryTree(display_, top, &root_return, &parent, &children, &count) == 0) break;
      if (children != nullptr) XFree(children);
      if (parent == root_return || parent == 0) break;
      top = parent;
    }
    return client_rect(top);
  }

  // The first viewable program window that is `width` physical pixels wide.
  std::optional<Window> viewable_program_window(int width) const {
    for (Window w : program_windows()) {
      if (is_viewable(w) && client_rect(w).width == width) return w;
    }
    return std::nullopt;
  }

  // The window manager's state atoms of `w`, by name.
  std::vector<std::string> net_wm_state(Window w) const {
    std::vector<std::string> names;
    for (long a : long_property(w, "_NET_WM_STATE")) {
      if (char* name = XGetAtomName(display_, static_cast<Atom>(a))) {
        names.emplace_back(name);
        XFree(name);
      }
    }
    return names;
  }

  // A dock along the bottom edge of the screen that reserves `height` pixels (a panel, as a desktop
  // would have); the window manager takes it out of the work area. Destroyed with the client.
  void add_bottom_dock(int height) {
    const int screen = DefaultScreen(display_);
    const int width = DisplayWidth(display_, screen);
    const int screen_height = DisplayHeight(display_, screen);
    Window dock = XCreateSimpleWindow(display_, root(), 0, screen_height - height, static_cast<unsigned>(width),
                                      static_cast<unsigned>(height), 0, 0, BlackPixel(display_, screen));
    Atom dock_type = atom("_NET_WM_WINDOW_TYPE_DOCK");
    XChangeProperty(display_, dock, atom("_NET_WM_WINDOW_TYPE"), XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(&dock_type), 1);
    // left, right, top, bottom, then the start and end of each edge's strip.
    long strut[12] = {0, 0, 0, height, 0, 0, 0, 0, 0, 0, 0, width - 1};
    XChangeProperty(display_, dock, atom("_NET_WM_STRUT_PARTIAL"), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(strut), 12);
    XChangeProperty(display_, dock, atom("_NET_WM_STRUT"), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(strut), 4);
    XMapWindow(display_, dock);
    XSync(display_, False);
    own_windows_.push_back(dock);
  }

  // The real pointer, as a hand on a mouse would move it.
  void pointer_to(int x, int y) {
    XTestFakeMotionEvent(display_, -1, x, y, CurrentTime);
    XSync(display_, False);
  }
  void button(bool pressed) {
    XTestFakeButtonEvent(display_, 1, pressed ? True : False, CurrentTime);
    XSync(display_, False);
  }

 private:
  void collect(Window w, int depth, std::vector<Window>& found) const {
    XClassHint hint{};
    if (depth > 0 && XGetClassHint(display_, w, &hint) != 0) {
      std::string klass = hint.res_class != nullptr ? hint.res_class : "";
      if (hint.res_name != nullptr) XFree(hint.res_name);
      if (hint.res_class != nullptr) XFree(hint.res_class);
      std::transform(klass.begin(), klass.end(), klass.begin(), [](unsigned char c) { return std::tolower(c); });
      XWindowAttributes attributes{};
      if (klass.find("kavro") != std::string::npos && XGetWindowAttributes(display_, w, &attributes) != 0 &&
          attributes.c_class == InputOutput && attributes.width > 1) {
        found.push_back(w);
        return;
      }
    }
    if (depth >= 3) return;
    Window root_return = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    if (XQueryTree(display_, w, &root_return, &parent, &children, &count) == 0) return;
    std::vector<Window> list(children, children + count);
    if (children != nullptr) XFree(children);
    for (Window c : list) collect(c, depth + 1, found);
  }

  Display* display_;
  std::vector<Window> own_windows_;
};

// Watches the top-level windows of a display from the moment it is made: where each one was when
// it was mapped (became visible), as the X server saw it, whatever moved it afterwards.
class MapWatch {
 public:
  explicit MapWatch(const std::string& display_name) : display_(XOpenDisplay(display_name.c_str())) {
    if (display_ != nullptr) {
      XSelectInput(display_, DefaultRootWindow(display_), SubstructureNotifyMask);
      XSync(display_, False);
    }
  }
  ~MapWatch() {
    if (display_ != nullptr) XCloseDisplay(display_);
  }
  MapWatch(const MapWatch&) = delete;
  MapWatch& operator=(const MapWatch&) = delete;

  // Reads the events so far; answers the rectangle of every top-level window at its first map, in
  // the order they were mapped.
  std::vector<XRect> first_maps() {
    while (display_ != nullptr && XPending(display_) > 0) {
      XEvent event;
      XNextEvent(display_, &event);
      if (event.type == CreateNotify) {
        const auto& e = event.xcreatewindow;
        places_[e.window] = {e.x, e.y, e.width, e.height};
      } else if (event.type == ConfigureNotify) {
        const auto& e = event.xconfigure;
        places_[e.window] = {e.x, e.y, e.width, e.height};
      } else if (event.type == MapNotify) {
        const Window w = event.xmap.window;
        if (std::find(mapped_.begin(), mapped_.end(), w) == mapped_.end()) {
          mapped_.push_back(w);
          maps_.push_back(places_[w]);
        }
      }
    }
    return maps_;
  }

 private:
  Display* display_;
  std::map<Window, XRect> places_;
  std::vector<Window> mapped_;
  std::vector<XRect> maps_;
};

}  // namespace kavro::e2e
