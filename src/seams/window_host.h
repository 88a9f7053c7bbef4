#pragma once
// Window operations and window events, as the rest of the program sees them. Windows are named by
// their labels ("main", "corner"). The window shell implements this interface; areas that place or
// show windows depend on it alone, so their tests can use a recording fake.
//
// Units: positions and sizes are physical pixels (logical pixels x the window's scale factor),
// except where a name says logical.
//
// Threads: every operation may be called from any thread and is carried out on the main thread. A
// call from another thread waits for the main thread: never make one from a thread that the main
// thread is itself waiting on. Every operation can fail: "window {label} not found", "the window
// shell has stopped", or the operation's own reason.
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kavro::seams {

struct PhysicalPosition {
  std::int32_t x = 0;
  std::int32_t y = 0;
  friend bool operator==(const PhysicalPosition&, const PhysicalPosition&) = default;
};

struct PhysicalSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  friend bool operator==(const PhysicalSize&, const PhysicalSize&) = default;
};

struct PhysicalRect {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  friend bool operator==(const PhysicalRect&, const PhysicalRect&) = default;
};

// A region of a window in logical pixels, relative to the window's content.
struct LogicalRegion {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
};

struct MonitorInfo {
  std::optional<std::string> name;
  PhysicalPosition position;  // the whole monitor
  PhysicalSize size;
  PhysicalRect work_area;     // what the desktop leaves to application windows
  double scale_factor = 1.0;
};

struct WindowEvent {
  enum class Kind { moved, resized, close_requested, destroyed, scale_factor_changed, focused, unfocused };
  Kind kind = Kind::moved;
  PhysicalPosition position;  // moved
  PhysicalSize size;          // resized
  double scale_factor = 1.0;  // scale_factor_changed
};

// Called on the main thread for every event of every window; it cannot stop an event (a close
// request goes ahead).
using WindowEventHandler = std::function<void(std::string_view label, const WindowEvent& event)>;

template <class T>
using WindowResult = std::expected<T, std::string>;

class WindowHost {
 public:
  virtual ~WindowHost() = default;

  virtual bool has_window(std::string_view label) = 0;

  // Showing and focus.
  virtual WindowResult<void> show(std::string_view label) = 0;
  virtual WindowResult<void> hide(std::string_view label) = 0;
  virtual WindowResult<void> focus(std::string_view label) = 0;
  virtual WindowResult<void> minimize(std::string_view label) = 0;
  virtual WindowResult<void> unminimize(std::string_view label) = 0;
  virtual WindowResult<void> maximize(std::string_view label) = 0;
  virtual WindowResult<void> unmaximize(std::string_view label) = 0;

  // State queries.
  virtual WindowResult<bool> is_visible(std::string_view label) = 0;
  virtual WindowResult<bool> is_focused(std::string_view label) = 0;
  virtual WindowResult<bool> is_minimized(std::string_view label) = 0;
  virtual WindowResult<bool> is_maximized(std::string_view label) = 0;
  virtual WindowResult<bool> is_fullscreen(std::string_view label) = 0;
  virtual WindowResult<bool> is_always_on_top(std::string_view label) = 0;

  // Geometry. "Outer" includes the system frame when the window has one.
  virtual WindowResult<double> scale_factor(std::string_view label) = 0;
  virtual WindowResult<PhysicalPosition> outer_position(std::string_view label) = 0;
  virtual WindowResult<PhysicalSize> outer_size(std::string_view label) = 0;
  virtual WindowResult<PhysicalSize> inner_size(std::string_view label) = 0;
  virtual WindowResult<void> set_position(std::string_view label, PhysicalPosition position) = 0;
  virtual WindowResult<void> set_size(std::string_view label, PhysicalSize size) = 0;
  virtual WindowResult<void> set_logical_size(std::string_view label, double width, double height) = 0;
  virtual WindowResult<void> set_min_logical_size(std::string_view label, double width, double height) = 0;

  // Monitors. "current" is the monitor that holds most of the window.
  virtual WindowResult<std::optional<MonitorInfo>> current_monitor(std::string_view label) = 0;
  virtual WindowResult<std::optional<MonitorInfo>> primary_monitor() = 0;
  virtual WindowResult<std::vector<MonitorInfo>> available_monitors() = 0;
  virtual WindowResult<PhysicalPosition> cursor_position() = 0;

  // Window manager hints and input.
  virtual WindowResult<void> set_always_on_top(std::string_view label, bool on) = 0;
  virtual WindowResult<void> set_skip_taskbar(std::string_view label, bool skip) = 0;
  virtual WindowResult<void> set_visible_on_all_workspaces(std::string_view label, bool on) = 0;
  // Keeping a window out of screen captures is not available on X11: turning it on fails, turning it
  // off succeeds.
  virtual WindowResult<void> set_content_protected(std::string_view label, bool on) = 0;
  // Clicks pass through the whole window while ignored.
  virtual WindowResult<void> set_ignore_cursor_events(std::string_view label, bool ignore) = 0;
  // Clicks reach the window only inside `regions`; nullopt makes the whole window take clicks again.
  virtual WindowResult<void> set_input_regions(std::string_view label,
                                               std::optional<std::vector<LogicalRegion>> regions) = 0;
  // Starts the system's move-drag of the window with the pressed mouse button.
  virtual WindowResult<void> start_dragging(std::string_view label) = 0;

  // Replaces the handler of window events. Any thread; the handler itself runs on the main thread.
  virtual void set_window_event_handler(WindowEventHandler handler) = 0;
};

}  // namespace kavro::seams
