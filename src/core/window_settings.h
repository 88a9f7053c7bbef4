#pragma once
// What the main and corner window code needs from the settings store, and the window host's names
// as the window code uses them.
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/window_fit.h"
#include "seams/product.h"
#include "seams/window_host.h"

namespace kavro::core {

inline constexpr std::string_view kMainWindowLabel = seams::kMainLabel;
inline constexpr std::string_view kCornerWindowLabel = seams::kCornerLabel;

using seams::Monitor;
using seams::OtherWindowEvent;
using seams::WindowCloseRequested;
using seams::WindowDestroyed;
using seams::WindowEvent;
using seams::WindowEventHandler;
using seams::WindowHost;
using seams::WindowMoved;
using seams::WindowQuery;
using seams::WindowRequest;
using seams::WindowResized;
using seams::WindowScaleFactorChanged;

// The settings the window code reads, named as in the settings record.
struct WindowSettings {
  std::optional<std::int32_t> window_x;  // windowX
  std::optional<std::int32_t> window_y;  // windowY
  std::string corner_window_corner = "bottom-right";  // cornerWindowCorner
  std::string language = "ru";
};

// The settings the window code changes; an absent key is left as it is.
struct WindowSettingsPatch {
  std::optional<std::int32_t> window_x;  // windowX
  std::optional<std::int32_t> window_y;  // windowY
  std::optional<std::string> corner_window_corner;  // cornerWindowCorner
};

// The settings store as the window code sees it: a snapshot of the values above, and the
// application of a patch (whose outcome the window code does not look at). Any thread.
struct WindowSettingsSeam {
  std::function<WindowSettings()> snapshot;
  std::function<void(const WindowSettingsPatch&)> apply_patch;
};

}  // namespace kavro::core
