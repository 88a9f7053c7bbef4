#pragma once
// The corner window: a small always-on-top card in one corner of a monitor's work area. Its set-up,
// its placement in the corner the settings name, the page's height and first-view commands, the
// showing and hiding that follows the calendar's view, and the snap to the nearest corner after the
// user drags it (remembered in the settings).
//
// Every window request may fail and every failure is ignored. The snap is a step
// (`corner_snap_step`) that the async runtime runs 350 ms after a drag's move.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/json_util.h"
#include "common/poison_lock.h"
#include "core/window_fit.h"
#include "core/window_settings.h"

namespace kavro::core {

inline constexpr std::chrono::milliseconds kCornerSnapDelay{350};
inline constexpr std::string_view kCornerViewEvent = "corner:view";

struct CornerWindowState {
  struct Fields {
    std::string last_view_json;  // compact text of the last payload pushed to the page
    double height = kCornerFirstHeight;  // logical pixels, as the page last reported it
    std::optional<PhysicalPosition> expected_position;  // where the program last put the window
    bool visible = false;  // whether the calendar has the card shown
  };
  // Guards the four fields; held only to copy or update them, never across a window request, and
  // never together with another lock. A holder that failed leaves usable fields, so the mark is
  // not looked at.
  PoisonLock<Fields> fields;
  // Counts the user's moves; a snap acts only when no later move happened.
  std::atomic<std::uint64_t> drag_generation{0};
};

// Runs `job` once `delay` has passed, without waiting for it: the runtime sleeps, then hands the
// job to the main thread, since it is made of window calls (see seams/window_host.h). Any thread.
using RunLater = std::function<void(std::chrono::milliseconds delay, std::function<void()> job)>;
// Emits an event with its JSON payload to one window's page. Any thread.
using EmitToWindow = std::function<void(std::string_view label, std::string_view event, const OrderedJson& payload)>;

// What the corner window code works with; copies share the same handles.
struct CornerWindowContext {
  std::shared_ptr<WindowHost> ops;
  WindowSettingsSeam settings;
  std::shared_ptr<CornerWindowState> state;
  RunLater run_later;
};

// Gives "corner" its flags and first size, places it and registers its event handler; the window
// stays hidden. Main thread, at start-up.
void setup_corner_window(const CornerWindowContext& context);

// Moves the card into the corner the settings name, on the monitor it is on (or the primary one),
// recording the position first so the resulting move is known as the program's own. Any thread.
void place_corner_window(const CornerWindowContext& context);

// Sends the card a new view and shows or hides it to match. `view` is the calendar's serialized
// view of the card ({"kind": "hidden"} hides it); its keys keep their order. The only writer of `last_view_json` and `visible`.
// Any thread.
void push_corner_view(const CornerWindowContext& context, const OrderedJson& view, const EmitToWindow& emit);

// Reacts to one event of "corner". Main thread.
void corner_window_event_handler(const CornerWindowContext& context, const WindowEvent& event);
// A move of the card to `position`: unless it is the program's own placement, schedules a snap.
void corner_moved(const CornerWindowContext& context, PhysicalPosition position);
// The snap scheduled by the move numbered `generation`: when no later move happened, saves the
// nearest corner in the settings and places the card there. Any thread.
void corner_snap_step(const CornerWindowContext& context, std::uint64_t generation);

// Page commands. Main thread.
void corner_resize(const CornerWindowContext& context, double height);
OrderedJson corner_get_view(const CornerWindowContext& context);

}  // namespace kavro::core
