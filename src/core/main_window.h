#pragma once
// The main window: its saved place at start-up, keeping it inside the monitors' work areas when the
// layout or the scale changes, remembering every move, the page's title-bar commands (zoom, drag)
// and its interactive regions, and bringing it forward for the rest of the program.
//
// Every window request may fail and every failure is ignored. The two periodic tasks are steps here
// (`MonitorWatch::tick`, `cursor_events_step`) that the async runtime runs on its intervals, each
// step handed to the main thread (see seams/window_host.h).
#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/poison_lock.h"
#include "core/command_args.h"  // LogicalRect
#include "core/window_fit.h"
#include "core/window_settings.h"

namespace kavro::core {

inline constexpr std::chrono::milliseconds kMonitorWatchPeriod{2000};
inline constexpr std::chrono::milliseconds kCursorTaskPeriod{250};

// The page's interactive regions and the flags that keep the main window taking mouse input.
struct HitRectState {
  // Guards the regions only; held just to replace them and never together with another lock.
  PoisonLock<std::vector<LogicalRect>> rects;
  // True while the page shows an overlay over the whole window.
  std::atomic<bool> force_interactive{false};
  // Set when the window was made transparent to the mouse; whoever swaps it back to false turns
  // mouse input on again, so a set flag is acted on exactly once.
  std::atomic<bool> cursor_ignored{false};
};

// The main window's last logical size, used to give it back its size after a scale change.
struct MainWindowSize {
  // Guards the size only; held just to copy or store it and never together with another lock.
  PoisonLock<LogicalSize> size{LogicalSize{kMainFirstWidth, kMainFirstHeight}};
};

// The monitors' work areas in the shell's order and the index of the primary one in that list.
struct WorkAreaList {
  std::vector<PhysicalRect> areas;
  std::size_t primary_index = 0;
};

// What the main window's event handler works with; copies share the same handles.
struct MainWindowContext {
  std::shared_ptr<WindowHost> ops;
  WindowSettingsSeam settings;
  std::shared_ptr<MainWindowSize> size;
  std::function<void()> stop_audio_check;  // stops a running audio check, if any
};

// Page commands; `window` is the label of the calling window. Main thread.
void toggle_maximize(WindowHost& ops, std::string_view window);
void start_window_drag(WindowHost& ops, std::string_view window, HitRectState& hit_rects);
void update_hit_rects(WindowHost& ops, std::string_view window, HitRectState& hit_rects,
                      std::vector<LogicalRect> rects, bool force_interactive);

// Un-minimises, shows and focuses "main" when it exists. Any thread.
void show_main_window(WindowHost& ops);

// The work areas of the available monitors (empty when they cannot be listed). Any thread.
WorkAreaList monitor_work_areas(WindowHost& ops);

// Moves (and when needed shrinks) the window into the work area it belongs in; sends nothing when
// it already fits or is fullscreen or minimised. Any thread.
void fit_window_to_monitors(WindowHost& ops, std::string_view window);

// Puts the window at its saved position when that still overlaps a monitor, else centres it near
// the top of the primary monitor. Main thread, at start-up.
void restore_main_window_position(WindowHost& ops, std::string_view window, const WindowSettings& snapshot);

// Reacts to one event of the main window (`window` is its label). Main thread.
void main_window_event_handler(const MainWindowContext& context, std::string_view window,
                               const WindowEvent& event);

// The monitor watch: `begin` remembers the current layout once; every `tick` (each 2 s) refits
// the window when the work areas changed. One task owns a watch; not for concurrent use.
class MonitorWatch {
 public:
  MonitorWatch(std::shared_ptr<WindowHost> ops, std::string_view window);
  void begin();
  void tick();

 private:
  std::shared_ptr<WindowHost> ops_;
  std::string window_;
  std::vector<PhysicalRect> remembered_;
};

// Makes the main window interactive and starts the cursor task through `spawn_cursor_task`, which
// must call `cursor_events_step` every 250 ms (first at once, late ticks skipped). Main thread.
void start_cursor_handling(WindowHost& ops, std::string_view window, HitRectState& hit_rects,
                           const std::function<void()>& spawn_cursor_task);
// One tick of the cursor task: turns mouse input back on if the window was made transparent to it.
// Any thread.
void cursor_events_step(WindowHost& ops, std::string_view window, HitRectState& hit_rects);

}  // namespace kavro::core
