#pragma once
// What the main and corner window code needs from the window shell and from the settings store.
//
// `WindowOps` is the set of window queries and requests, addressed by window label ("main",
// "corner"). Every call may fail (a window that no longer exists, a request the platform cannot
// carry out); the window code ignores every failure. Positions and sizes are physical pixels.
//
// The shell's implementation runs each call on the main thread: a call made there runs at once,
// a call from another thread is handed to the main loop and waits for its answer. The periodic
// steps and the corner snap make several calls in a row, so the runtime should hand each step
// whole to the main thread (fire and forget) rather than have a worker wait call by call: then
// no worker ever waits for the main thread, even while the main thread itself waits for a task.
//
// Notes for the GTK 3 / X11 implementation:
//   - monitors and work areas come from GDK (the work area from _NET_WORKAREA, the whole monitor
//     without a window manager); GDK reports logical (application) pixels and an integer scale
//     factor, so the implementation multiplies by that factor; scale factors are whole numbers here;
//   - "ignore cursor events" is an empty input shape on the window (and the default shape when
//     switched off), so clicks pass through to whatever lies below;
//   - always on top and visible on all workspaces are window-manager hints; without a window
//     manager nothing enforces them, and X11 has no content protection (the request fails);
//   - start dragging is gtk_window_begin_move_drag, which GDK emulates without a window manager.
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/window_fit.h"

namespace kavro::core {

inline constexpr std::string_view kMainWindowLabel = "main";
inline constexpr std::string_view kCornerWindowLabel = "corner";

// One monitor as the shell reports it: the whole monitor and the part of it the desktop leaves to
// application windows, both in physical pixels.
struct Monitor {
  PhysicalRect bounds;
  PhysicalRect work_area;
  double scale_factor = 1.0;
  std::optional<std::string> name;
};

// Window events the window code reacts to; the shell reports the rest as `OtherWindowEvent`.
struct WindowResized {
  PhysicalSize size;  // new inner size
};
struct WindowMoved {
  PhysicalPosition position;  // new outer top-left
};
struct WindowCloseRequested {};
struct WindowDestroyed {};
struct WindowScaleFactorChanged {
  double scale_factor = 1.0;
};
struct OtherWindowEvent {};  // focus, file drag and drop, theme
using WindowEvent = std::variant<WindowResized, WindowMoved, WindowCloseRequested, WindowDestroyed,
                                 WindowScaleFactorChanged, OtherWindowEvent>;
using WindowEventHandler = std::function<void(const WindowEvent&)>;

template <class T>
using WindowQuery = std::expected<T, std::string>;
using WindowRequest = std::expected<void, std::string>;

class WindowOps {
 public:
  virtual ~WindowOps() = default;

  // Whether a web-view window with this label exists.
  virtual bool has_window(std::string_view label) = 0;

  virtual WindowQuery<bool> is_fullscreen(std::string_view label) = 0;
  virtual WindowQuery<bool> is_maximized(std::string_view label) = 0;
  virtual WindowQuery<bool> is_minimized(std::string_view label) = 0;
  virtual WindowQuery<double> scale_factor(std::string_view label) = 0;
  virtual WindowQuery<PhysicalPosition> outer_position(std::string_view label) = 0;
  virtual WindowQuery<PhysicalSize> outer_size(std::string_view label) = 0;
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
  virtual WindowRequest set_always_on_top(std::string_view label, bool on) = 0;
  virtual WindowRequest set_skip_taskbar(std::string_view label, bool on) = 0;
  virtual WindowRequest set_visible_on_all_workspaces(std::string_view label, bool on) = 0;
  virtual WindowRequest set_content_protected(std::string_view label, bool on) = 0;
  virtual WindowRequest set_ignore_cursor_events(std::string_view label, bool ignore) = 0;
  // The window follows the pressed mouse until the button is released.
  virtual WindowRequest start_dragging(std::string_view label) = 0;

  // Replaces the window's event handler; the shell calls it on the main thread for every event.
  // The handler must not own this object (that would be a cycle).
  virtual void set_event_handler(std::string_view label, WindowEventHandler handler) = 0;
};

// The settings the window code reads, named as in the settings record.
struct WindowSettings {
  std::optional<std::int32_t> windowX;
  std::optional<std::int32_t> windowY;
  std::string cornerWindowCorner = "bottom-right";
  std::string language = "ru";
};

// The settings the window code changes; an absent key is left as it is.
struct WindowSettingsPatch {
  std::optional<std::int32_t> windowX;
  std::optional<std::int32_t> windowY;
  std::optional<std::string> cornerWindowCorner;
};

// The settings store as the window code sees it: a snapshot of the values above, and the
// application of a patch (whose outcome the window code does not look at). Any thread.
struct WindowSettingsSeam {
  std::function<WindowSettings()> snapshot;
  std::function<void(const WindowSettingsPatch&)> apply_patch;
};

}  // namespace kavro::core
