#pragma once
// Window operations, queries and events, as the rest of the program sees them. Windows are named by
// their labels ("main", "corner"). The window shell implements this interface; areas that place or
// show windows depend on it alone, so their tests can use a recording fake.
//
// Units: positions and sizes are physical pixels (logical pixels x the window's scale factor),
// except where a name says logical. "Outer" includes the system frame when the window has one.
//
// Threads: every call may be made from any thread and is carried out on the main thread: a call
// made there runs at once, a call from another thread waits for the main thread's answer, so never
// make one from a thread that the main thread is itself waiting on. Periodic steps that make several
// calls in a row are best handed whole to the main thread. Every call can fail ("window {label} not
// found", "the window shell has stopped", or the operation's own reason); the window code ignores
// failures.
//
// On X11: monitors and work areas come from GDK (the work area from _NET_WORKAREA, the whole
// monitor without a window manager) with whole-number scale factors; ignoring cursor events is an
// empty input shape; always on top and all workspaces are window-manager hints; there is no content
// protection (turning it on fails, off succeeds); dragging is the window manager's move-drag, which
// GDK emulates without one.
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace kavro::seams {

struct PhysicalPosition {
  std::int32_t x = 0;
  std::int32_t y = 0;
  bool operator==(const PhysicalPosition&) const = default;
};

struct PhysicalSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const PhysicalSize&) const = default;
};

// A rectangle in physical pixels; width and height are signed so that fitting arithmetic on
// rectangles needs no casts.
struct PhysicalRect {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
  bool operator==(const PhysicalRect&) const = default;
};

struct LogicalSize {
  double width = 0;
  double height = 0;
  bool operator==(const LogicalSize&) const = default;
};

// One monitor: the whole monitor and the part of it the desktop leaves to application windows.
struct Monitor {
  PhysicalRect bounds;
  PhysicalRect work_area;
  double scale_factor = 1.0;
  std::optional<std::string> name;
};

// Window events. A move is reported only when the outer position really changed.
struct WindowResized {
  PhysicalSize size;  // new inner size
};
struct WindowMoved {
  PhysicalPosition position;  // new outer top-left
};
struct WindowCloseRequested {};  // cannot be refused: the close goes ahead
struct WindowDestroyed {};
struct WindowScaleFactorChanged {
  double scale_factor = 1.0;
};
struct OtherWindowEvent {};  // focus and the like
using WindowEvent = std::variant<WindowResized, WindowMoved, WindowCloseRequested, WindowDestroyed,
                                 WindowScaleFactorChanged, OtherWindowEvent>;
// Runs on the main thread.
using WindowEventHandler = std::function<void(const WindowEvent&)>;

template <class T>
using WindowQuery = std::expected<T, std::string>;
using WindowRequest = std::expected<void, std::string>;

class WindowHost {
 public:
  virtual ~WindowHost() = default;

  // Whether a web-view window with this label exists.
  virtual bool has_window(std::string_view label) = 0;

  virtual WindowQuery<bool> is_visible(std::string_view label) = 0;
  virtual WindowQuery<bool> is_fullscreen(std::string_view label) = 0;
  virtual WindowQuery<bool> is_maximized(std::string_view label) = 0;
  virtual WindowQuery<bool> is_minimized(std::string_view label) = 0;
  virtual WindowQuery<bool> is_always_on_top(std::string_view label) = 0;
  virtual WindowQuery<double> scale_factor(std::string_view label) = 0;
  virtual WindowQuery<PhysicalPosition> outer_position(std::string_view label) = 0;
  virtual WindowQuery<PhysicalSize> outer_size(std::string_view label) = 0;
  virtual WindowQuery<PhysicalSize> inner_size(std::string_view label) = 0;
  // The monitor that holds most of the window; none when the shell cannot tell.
  virtual WindowQuery<std::optional<Monitor>> current_monitor(std::string_view label) = 0;
  virtual WindowQuery<std::optional<Monitor>> primary_monitor() = 0;
  // In the shell's own order.
  virtual WindowQuery<std::vector<Monitor>> available_monitors() = 0;

  virtual WindowRequest maximize(std::string_view label) = 0;
  virtual WindowRequest unmaximize(std::string_view label) = 0;
  virtual WindowRequest unminimize(std::string_view label) = 0;
  virtual WindowRequest show(std::string_view label) = 0;
  virtual WindowRequest hide(std::string_view label) = 0;
  virtual WindowRequest focus(std::string_view label) = 0;
  virtual WindowRequest set_position(std::string_view label, PhysicalPosition position) = 0;
  virtual WindowRequest set_size(std::string_view label, PhysicalSize size) = 0;
  virtual WindowRequest set_logical_size(std::string_view label, LogicalSize size) = 0;
  virtual WindowRequest set_min_logical_size(std::string_view label, LogicalSize size) = 0;
  virtual WindowRequest set_always_on_top(std::string_view label, bool on) = 0;
  virtual WindowRequest set_skip_taskbar(std::string_view label, bool on) = 0;
  virtual WindowRequest set_visible_on_all_workspaces(std::string_view label, bool on) = 0;
  virtual WindowRequest set_content_protected(std::string_view label, bool on) = 0;
  // Clicks pass through the whole window while ignored.
  virtual WindowRequest set_ignore_cursor_events(std::string_view label, bool ignore) = 0;
  // The window follows the pressed mouse until the button is released.
  virtual WindowRequest start_dragging(std::string_view label) = 0;

  // Replaces the window's event handler (an empty one drops it). Any thread. The handler must not
  // own this object (that would be a cycle).
  virtual void set_event_handler(std::string_view label, WindowEventHandler handler) = 0;
};

}  // namespace kavro::seams
