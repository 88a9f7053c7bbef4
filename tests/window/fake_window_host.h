/*
 * FakeWindowHost answers the WindowHost interface from an in-memory map of windows keyed by label,
 * so a test sets fields directly and then reads the log to see which requests were made. Queries
 * and requests share two private helpers. A query checks that the window exists, then checks the
 * failing set, then reads a field. A request writes its log line first and only then makes the
 * same checks before changing the window. FakeSettings hands out WindowSettings copies through a
 * seam and keeps each patch it receives.
 */
#pragma once
// A recording stand-in for the window shell: windows with a position, a size and flags, a list of
// monitors, every request written to a log as one line, and queries that a test can make fail.
// Moves requested through it are reported back to the window's event handler, as the shell does.
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "core/window_settings.h"

namespace kavro::core::testing {

struct FakeWindow {
  PhysicalPosition position;
  PhysicalSize size{980, 640};
  double scale = 1.0;
  bool fullscreen = false;
  bool maximized = false;
  bool minimized = false;
  bool visible = false;
  bool always_on_top = false;
  // Set by set_event_handler and called with WindowMoved only by user_moves and by a successful
  // set_position.
  WindowEventHandler handler;
};

class FakeWindowHost : public WindowHost {
 public:
  // The transparent std::less<> lets find and contains take a std::string_view label without
  // building a std::string; operator[] in add_window still needs one.
  std::map<std::string, FakeWindow, std::less<>> windows;
  std::vector<Monitor> monitors;
  // primary_monitor treats an unset index and one past the end alike and returns no monitor, so
  // clearing monitors while this is set is harmless.
  std::optional<std::size_t> primary;  // index into `monitors`
  // Matched by exact name, such as "outer_size" or "maximize". A failing request is still logged
  // and a failing query is not. An unknown label fails with "no such window" before this set is
  // checked.
  std::set<std::string, std::less<>> failing;  // names of queries and requests that fail
  // Requests and set_event_handler calls add lines here, failed ones included; queries never do,
  // so an expected log lists requests only.
  std::vector<std::string> log;                // one line per request, in order

  // operator[] creates the window when needed. For an existing label only position, size and scale
  // are replaced, while the flags and the handler stay. The returned reference stays valid as
  // other windows are added, since std::map does not move its elements.
  FakeWindow& add_window(std::string_view label, PhysicalPosition position, PhysicalSize size, double scale = 1.0) {
    auto& w = windows[std::string(label)];
    w.position = position;
    w.size = size;
    w.scale = scale;
    return w;
  }

  // The work area is the bounds with the taskbar rows taken off the bottom: {0, 0, 1920, 1080}
  // with the default 40 gives {0, 0, 1920, 1040}.
  static Monitor monitor(PhysicalRect bounds, std::int32_t taskbar = 40, double scale = 1.0) {
    return Monitor{bounds, {bounds.x, bounds.y, bounds.width, bounds.height - taskbar}, scale, std::nullopt};
  }

  // The user moves a window (a drag): the position changes and the handler hears of it.
  void user_moves(std::string_view label, PhysicalPosition to) {
    // The iterator is not checked: the label must name a window already added.
    auto& w = windows.find(label)->second;
    w.position = to;
    if (w.handler) w.handler(WindowMoved{to});
  }

  void clear_log() { log.clear(); }

  bool has_window(std::string_view label) override { return windows.contains(label); }

  WindowQuery<bool> is_fullscreen(std::string_view label) override {
    return query(label, "is_fullscreen", [](FakeWindow& w) { return w.fullscreen; });
  }
  WindowQuery<bool> is_visible(std::string_view label) override {
    return query(label, "is_visible", [](FakeWindow& w) { return w.visible; });
  }
  WindowQuery<bool> is_always_on_top(std::string_view label) override {
    return query(label, "is_always_on_top", [](FakeWindow& w) { return w.always_on_top; });
  }
  WindowQuery<PhysicalSize> inner_size(std::string_view label) override {
    return query(label, "inner_size", [](FakeWindow& w) { return w.size; });
  }
  WindowQuery<bool> is_maximized(std::string_view label) override {
    return query(label, "is_maximized", [](FakeWindow& w) { return w.maximized; });
  }
  WindowQuery<bool> is_minimized(std::string_view label) override {
    return query(label, "is_minimized", [](FakeWindow& w) { return w.minimized; });
  }
  WindowQuery<double> scale_factor(std::string_view label) override {
    return query(label, "scale_factor", [](FakeWindow& w) { return w.scale; });
  }
  WindowQuery<PhysicalPosition> outer_position(std::string_view label) override {
    return query(label, "outer_position", [](FakeWindow& w) { return w.position; });
  }
  WindowQuery<PhysicalSize> outer_size(std::string_view label) override {
    // Counted before the query runs, so calls for unknown windows or with "outer_size" failing
    // count too.
    ++outer_size_queries;
    return query(label, "outer_size", [](FakeWindow& w) { return w.size; });
  }
  // The centre is computed in 64 bits so that a large position plus half the size cannot overflow.
  // Bounds are half-open, and the first monitor in list order that holds the centre wins. A window
  // at {100, 100} sized 980 x 640 has its centre at (590, 420), on {0, 0, 1920, 1080}. A window
  // off every monitor gets no monitor, not an error.
  WindowQuery<std::optional<Monitor>> current_monitor(std::string_view label) override {
    return query(label, "current_monitor", [this](FakeWindow& w) -> std::optional<Monitor> {
      // The monitor under the window's centre, like GDK's monitor-at-window.
      const std::int64_t cx = std::int64_t{w.position.x} + w.size.width / 2;
      const std::int64_t cy = std::int64_t{w.position.y} + w.size.height / 2;
      for (const auto& m : monitors) {
        if (cx >= m.bounds.x && cx < std::int64_t{m.bounds.x} + m.bounds.width && cy >= m.bounds.y &&
            cy < std::int64_t{m.bounds.y} + m.bounds.height) {
          return m;
        }
      }
      return std::nullopt;
    });
  }
  // No window is involved, so there is no label check and no log line; only the failing set can
  // make it fail.
  WindowQuery<std::optional<Monitor>> primary_monitor() override {
    if (failing.contains("primary_monitor")) return std::unexpected(std::string("primary_monitor failed"));
    if (!primary || *primary >= monitors.size()) return std::nullopt;
    return monitors[*primary];
  }
  WindowQuery<std::vector<Monitor>> available_monitors() override {
    if (failing.contains("available_monitors")) return std::unexpected(std::string("available_monitors failed"));
    // An empty list is a successful answer, distinct from the failure above.
    return monitors;
  }

  WindowRequest maximize(std::string_view label) override {
    return request(label, "maximize", "", [](FakeWindow& w) { w.maximized = true; });
  }
  WindowRequest unmaximize(std::string_view label) override {
    return request(label, "unmaximize", "", [](FakeWindow& w) { w.maximized = false; });
  }
  WindowRequest unminimize(std::string_view label) override {
    return request(label, "unminimize", "", [](FakeWindow& w) { w.minimized = false; });
  }
  WindowRequest show(std::string_view label) override {
    return request(label, "show", "", [](FakeWindow& w) { w.visible = true; });
  }
  WindowRequest hide(std::string_view label) override {
    return request(label, "hide", "", [](FakeWindow& w) { w.visible = false; });
  }
  // focus and the setters from set_min_logical_size onward change no window field; they show up
  // only in the log.
  WindowRequest focus(std::string_view label) override { return request(label, "focus", "", [](FakeWindow&) {}); }
  WindowRequest set_position(std::string_view label, PhysicalPosition p) override {
    auto result = request(label, "set_position", fmt::format("{},{}", p.x, p.y),
                          [p](FakeWindow& w) { w.position = p; });
    // The shell reports the move it carried out, after the request returns.
    if (result) {
      // This lookup cannot miss, since the request succeeded; the handler sees a position that is
      // already stored.
      auto& w = windows.find(label)->second;
      if (w.handler) w.handler(WindowMoved{p});
    }
    return result;
  }
  WindowRequest set_size(std::string_view label, PhysicalSize s) override {
    return request(label, "set_size", fmt::format("{}x{}", s.width, s.height), [s](FakeWindow& w) { w.size = s; });
  }
  WindowRequest set_logical_size(std::string_view label, LogicalSize s) override {
    return request(label, "set_logical_size", fmt::format("{}x{}", s.width, s.height), [s](FakeWindow& w) {
      // The log shows the logical numbers, but the stored size is those numbers times the window's
      // current scale, rounded: 1000 x 700 at scale 2 becomes 2000 x 1400.
      w.size = {i32_as_size(round_to_i32(s.width * w.scale)), i32_as_size(round_to_i32(s.height * w.scale))};
    });
  }
  WindowRequest set_always_on_top(std::string_view label, bool on) override {
    return request(label, "set_always_on_top", on ? "on" : "off", [on](FakeWindow& w) { w.always_on_top = on; });
  }
  WindowRequest set_min_logical_size(std::string_view label, LogicalSize s) override {
    return request(label, "set_min_logical_size", fmt::format("{}x{}", s.width, s.height), [](FakeWindow&) {});
  }
  WindowRequest set_skip_taskbar(std::string_view label, bool on) override {
    return request(label, "set_skip_taskbar", on ? "on" : "off", [](FakeWindow&) {});
  }
  WindowRequest set_visible_on_all_workspaces(std::string_view label, bool on) override {
    return request(label, "set_visible_on_all_workspaces", on ? "on" : "off", [](FakeWindow&) {});
  }
  WindowRequest set_content_protected(std::string_view label, bool on) override {
    return request(label, "set_content_protected", on ? "on" : "off", [](FakeWindow&) {});
  }
  WindowRequest set_ignore_cursor_events(std::string_view label, bool ignore) override {
    return request(label, "set_ignore_cursor_events", ignore ? "on" : "off", [](FakeWindow&) {});
  }
  WindowRequest start_dragging(std::string_view label) override {
    return request(label, "start_dragging", "", [](FakeWindow&) {});
  }
  void set_event_handler(std::string_view label, WindowEventHandler handler) override {
    // Logged directly rather than through request, so it never fails: the line is written even for
    // an unknown label, whose handler is then dropped.
    log.push_back(fmt::format("{} set_event_handler", label));
    if (auto it = windows.find(label); it != windows.end()) it->second.handler = std::move(handler);
  }

  int outer_size_queries = 0;

 private:
  // The result type follows from what read returns, so one helper serves the bool, size, position
  // and monitor queries.
  template <class F>
  auto query(std::string_view label, std::string_view name, F read)
      -> WindowQuery<decltype(read(std::declval<FakeWindow&>()))> {
    auto it = windows.find(label);
    if (it == windows.end()) return std::unexpected(std::string("no such window"));
    if (failing.contains(name)) return std::unexpected(fmt::format("{} failed", name));
    return read(it->second);
  }

  template <class F>
  WindowRequest request(std::string_view label, std::string_view name, std::string_view detail, F apply) {
    // Writing the line before the checks is what puts failed requests in the log.
    log.push_back(detail.empty() ? fmt::format("{} {}", label, name) : fmt::format("{} {} {}", label, name, detail));
    auto it = windows.find(label);
    if (it == windows.end()) return std::unexpected(std::string("no such window"));
    if (failing.contains(name)) return std::unexpected(fmt::format("{} failed", name));
    apply(it->second);
    return {};
  }
};

// The settings store as the window code sees it, recording every patch.
struct FakeSettings {
  // The getter returns a copy each time, so the code under test can change this only through
  // patches.
  WindowSettings current;
  std::vector<WindowSettingsPatch> patches;

  // Both lambdas capture this, so the FakeSettings must outlive whatever holds the seam.
  WindowSettingsSeam seam() {
    return {[this] { return current; },
            [this](const WindowSettingsPatch& patch) {
              patches.push_back(patch);
              // Only window_x, window_y and corner_window_corner are carried over, each only when
              // the patch holds a value.
              if (patch.window_x) current.window_x = patch.window_x;
              if (patch.window_y) current.window_y = patch.window_y;
              if (patch.corner_window_corner) current.corner_window_corner = *patch.corner_window_corner;
            }};
  }
};

}  // namespace kavro::core::testing
