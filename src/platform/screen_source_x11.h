#pragma once
// Screen capture on X11: the primary monitor from RandR (the whole default screen when none is
// marked primary), copied through MIT-SHM or, where shared memory cannot be used, plain GetImage.
//
// On Wayland only X11 windows are visible to an X client, so the source refuses to capture there
// rather than deliver pictures with the native windows missing.
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/screen_source.h"

namespace kavro::platform {

inline constexpr std::string_view kNoDisplayError = "No X display to capture: DISPLAY is not set";
inline constexpr std::string_view kWaylandNoX11Error =
    "Screen capture is not available on Wayland: there is no X display";
inline constexpr std::string_view kXWaylandError =
    "Screen capture is not available on Wayland: XWayland shows only X11 windows";
inline constexpr std::string_view kScreenMetricsError = "Primary screen metrics unavailable";

// `display_name`: the X display to open; std::nullopt takes DISPLAY (and WAYLAND_DISPLAY, to tell
// a Wayland session from a machine without a display) from the environment at each connection.
// The connection is opened on first use, kept, and opened anew after it broke.
std::unique_ptr<ScreenSource> make_x11_screen_source(std::optional<std::string> display_name = std::nullopt);

}  // namespace kavro::platform
