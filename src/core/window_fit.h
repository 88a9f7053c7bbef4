#pragma once
// Window geometry without any window: conversions between logical and physical pixels, fitting the
// main window into the monitors' work areas, restoring a saved position, and the corner card's
// corners. Every function here is pure and may be called from any thread.
//
// Physical pixels are device pixels (what the window shell reports and accepts for positions);
// logical = physical / scale factor. Conversions of an f64 to a pixel count saturate to the signed
// 32-bit range and turn NaN into 0.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "seams/window_host.h"

namespace kavro::core {

// The geometry types are the window host's own.
using seams::LogicalSize;
using seams::PhysicalPosition;
using seams::PhysicalRect;
using seams::PhysicalSize;

// Main window sizes and distances, logical pixels.
inline constexpr double kMainMinWidth = 900.0;
inline constexpr double kMainMinHeight = 560.0;
inline constexpr double kMainFirstWidth = 980.0;
inline constexpr double kMainFirstHeight = 640.0;
inline constexpr double kMainTopGap = 12.0;
// How far (physical pixels, each direction) a saved window must overlap a monitor to be reused.
inline constexpr std::int64_t kSavedPositionOverlap = 48;

// Corner card sizes and distances, logical pixels.
inline constexpr double kCornerWidth = 320.0;
inline constexpr double kCornerFirstHeight = 84.0;
inline constexpr double kCornerMinHeight = 48.0;
inline constexpr double kCornerMaxHeight = 240.0;
inline constexpr double kCornerMargin = 16.0;
// A move that lands this close (physical pixels, both axes) to where the program put the card is
// the program's own.
inline constexpr std::int32_t kCornerOwnMoveSlack = 3;

std::int32_t saturate_i32(std::int64_t value);
// Half away from zero; saturating; NaN gives 0.
std::int32_t round_to_i32(double value);
// Drops the fraction; saturating; NaN gives 0.
std::int32_t trunc_to_i32(double value);
// A size in physical pixels as the shell's unsigned size, treated as signed (saturating).
std::int32_t size_as_i32(std::uint32_t value);
// A signed pixel count as an unsigned size (negative gives 0).
std::uint32_t i32_as_size(std::int32_t value);

// logical × scale, rounded half away from zero (saturating, NaN → 0).
std::int32_t physical_rounded(double logical, double scale);
// logical × scale, truncated (saturating, NaN → 0).
std::int32_t physical_truncated(double logical, double scale);

// The smallest main window in physical pixels at `scale`, rounded.
PhysicalSize main_min_physical_size(double scale);

// Chooses the work area a window belongs in and returns the window's new rectangle, or nothing
// when it already fits. The window shrinks to the area but never below the minimum, and the
// minimum never exceeds the area. A window outside every area is centred in the primary one
// (the last area when `primary_index` is beyond the list). Equal overlaps go to the later area.
std::optional<PhysicalRect> fit_window_rect(const PhysicalRect& window, std::span<const PhysicalRect> areas,
                                            std::size_t primary_index, std::int32_t min_width,
                                            std::int32_t min_height);

// Index of the primary monitor: the last monitor whose top-left equals the primary's; 0 when the
// primary is unknown or matches none.
std::size_t primary_monitor_index(std::span<const PhysicalPosition> monitor_positions,
                                  std::optional<PhysicalPosition> primary_position);

// Whether a window of `width` × `height` at `saved` overlaps the whole monitor `monitor` by at
// least 48 physical pixels in both directions.
bool saved_position_overlaps(PhysicalPosition saved, std::int32_t width, std::int32_t height,
                             const PhysicalRect& monitor);

// Where a window of `width` goes when no saved position is usable: centred horizontally on the
// whole primary monitor, 12 logical pixels (truncated) below its top.
PhysicalPosition centred_near_top(const PhysicalRect& primary_monitor, double scale, std::int32_t width);

// The logical size of a resized main window, never below the minimum (a NaN quotient gives the
// minimum); nothing when the scale factor is not > 0.
std::optional<LogicalSize> logical_main_size(PhysicalSize size, double scale);

// Corners of the corner card; the value is 1 for right plus 2 for bottom.
enum class Corner : std::uint8_t { TopLeft = 0, TopRight = 1, BottomLeft = 2, BottomRight = 3 };

// "top-left", "top-right", "bottom-left", "bottom-right".
std::string_view corner_name(Corner corner);
// The three other names as written; any other text, "bottom-right" included, is bottom-right.
Corner corner_from_name(std::string_view name);

// The corner whose quarter of the work area holds the window's centre; a centre exactly on a
// middle line counts as right or bottom.
Corner nearest_corner(PhysicalPosition position, PhysicalSize size, const PhysicalRect& work_area);

// The card's top-left in the chosen corner of the work area, 16 logical pixels from its edges,
// for a card of 320 × `height` logical pixels at `scale`.
PhysicalPosition corner_card_position(Corner corner, const PhysicalRect& work_area, double scale, double height);

// The card height the page asked for, kept within 48..240 logical pixels.
double clamp_corner_height(double height);

// Whether a reported position is within 3 physical pixels (both axes) of where the program put
// the card.
bool is_own_corner_move(std::optional<PhysicalPosition> expected, PhysicalPosition actual);

}  // namespace kavro::core
