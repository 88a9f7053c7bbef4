/*
 * Does pixel arithmetic in 64-bit integers and saturates back to 32 bits only at the end, so sums
 * such as x + width cannot overflow. `fit_window_rect` picks the work area with the largest
 * overlap (or the primary), shrinks the window to it and then clamps or centres it. The restore
 * path uses `primary_monitor_index`, `saved_position_overlaps` and `centred_near_top`. The corner
 * functions read `Corner`'s value as a right bit (1) and a bottom bit (2). Nothing keeps state
 * between calls.
 */
#include "core/window_fit.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace kavro::core {
namespace {

constexpr std::int64_t kI32Min = std::numeric_limits<std::int32_t>::min();
constexpr std::int64_t kI32Max = std::numeric_limits<std::int32_t>::max();

// A double that is already integral (or infinite) to a saturated pixel count.
std::int32_t integral_to_i32(double value) {
  // NaN is tested first because every comparison with it is false, and casting it to an integer is
  // undefined. Infinities are caught by the two bounds.
  if (std::isnan(value)) return 0;
  if (value <= static_cast<double>(kI32Min)) return static_cast<std::int32_t>(kI32Min);
  if (value >= static_cast<double>(kI32Max)) return static_cast<std::int32_t>(kI32Max);
  return static_cast<std::int32_t>(value);
}

// Length of the overlap of [a, a + a_len) and [b, b + b_len); negative or zero when apart.
std::int64_t overlap_extent(std::int64_t a, std::int64_t a_len, std::int64_t b, std::int64_t b_len) {
  // For [0, 100) and [80, 280): min(100, 280) − max(0, 80) = 20.
  return std::min(a + a_len, b + b_len) - std::max(a, b);
}

// clamp() that never sees an inverted range: a range whose upper end lies below its lower end
// (only possible with a degenerate work area) pins the value to the lower end.
std::int64_t clamp_low_first(std::int64_t value, std::int64_t low, std::int64_t high) {
  // `max` is applied last, so the low end wins: value 50, low 10, high 5 gives 10.
  return std::max(low, std::min(value, high));
}

}  // namespace

std::int32_t saturate_i32(std::int64_t value) {
  return static_cast<std::int32_t>(std::clamp(value, kI32Min, kI32Max));
}

std::int32_t round_to_i32(double value) { return integral_to_i32(std::round(value)); }

std::int32_t trunc_to_i32(double value) { return integral_to_i32(std::trunc(value)); }

std::int32_t size_as_i32(std::uint32_t value) {
  // Sizes above `INT32_MAX` are capped at it.
  return static_cast<std::int32_t>(std::min<std::int64_t>(value, kI32Max));
}

std::uint32_t i32_as_size(std::int32_t value) { return value < 0 ? 0u : static_cast<std::uint32_t>(value); }

std::int32_t physical_rounded(double logical, double scale) { return round_to_i32(logical * scale); }

std::int32_t physical_truncated(double logical, double scale) { return trunc_to_i32(logical * scale); }

PhysicalSize main_min_physical_size(double scale) {
  return {i32_as_size(physical_rounded(kMainMinWidth, scale)), i32_as_size(physical_rounded(kMainMinHeight, scale))};
}

std::optional<PhysicalRect> fit_window_rect(const PhysicalRect& window, std::span<const PhysicalRect> areas,
                                            std::size_t primary_index, std::int32_t min_width,
                                            std::int32_t min_height) {
  if (areas.empty()) return std::nullopt;

  std::size_t chosen = 0;
  // Starting at −1 lets a zero overlap still be chosen by `>=`, but a best below 1 is replaced by
  // the primary below.
  std::int64_t best = -1;
  for (std::size_t i = 0; i < areas.size(); ++i) {
    const auto& a = areas[i];
    const auto ow = overlap_extent(window.x, window.width, a.x, a.width);
    const auto oh = overlap_extent(window.y, window.height, a.y, a.height);
    // Each extent fits in 33 bits, so the product fits in 64.
    const std::int64_t area = (ow > 0 && oh > 0) ? ow * oh : 0;
    if (area >= best) {  // the later area wins a tie
      best = area;
      chosen = i;
    }
  }
  // No area overlaps, so the primary is used, capped at the last index: `primary_index` 5 with
  // three areas gives 2.
  if (best < 1) chosen = std::min(primary_index, areas.size() - 1);
  const auto& m = areas[chosen];

  // Window 2000, area 1920, minimum 900 gives 1920; window 600 gives 900; with an area of 800 the
  // window is 800, since the minimum is capped by the area.
  const std::int32_t width = std::max(std::min(window.width, m.width), std::min(min_width, m.width));
  const std::int32_t height = std::max(std::min(window.height, m.height), std::min(min_height, m.height));

  // True exactly when an overlapping area was chosen; a fallback to the primary never overlaps.
  const bool overlaps = overlap_extent(window.x, window.width, m.x, m.width) > 0 &&
                        overlap_extent(window.y, window.height, m.y, m.height) > 0;
  std::int64_t x = 0;
  std::int64_t y = 0;
  if (overlaps) {
    // The position is kept but pushed inside: area x 0, width 1920, window x 1500, width 1000
    // gives x 920.
    x = clamp_low_first(window.x, m.x, std::int64_t{m.x} + m.width - width);
    y = clamp_low_first(window.y, m.y, std::int64_t{m.y} + m.height - height);
  } else {
    // Integer division truncates toward zero, as the halving must.
    x = std::int64_t{m.x} + (std::int64_t{m.width} - width) / 2;
    y = std::int64_t{m.y} + (std::int64_t{m.height} - height) / 2;
  }

  const PhysicalRect fitted{saturate_i32(x), saturate_i32(y), width, height};
  // An unchanged rectangle yields nothing, so the caller can skip the move.
  if (fitted == window) return std::nullopt;
  return fitted;
}

std::size_t primary_monitor_index(std::span<const PhysicalPosition> monitor_positions,
                                  std::optional<PhysicalPosition> primary_position) {
  if (!primary_position) return 0;
  std::size_t index = 0;
  for (std::size_t i = 0; i < monitor_positions.size(); ++i) {
    // No break: with duplicate top-lefts, the last match wins.
    if (monitor_positions[i] == *primary_position) index = i;
  }
  return index;
}

bool saved_position_overlaps(PhysicalPosition saved, std::int32_t width, std::int32_t height,
                             const PhysicalRect& monitor) {
  const auto oh = overlap_extent(saved.y, height, monitor.y, monitor.height);
  const auto ow = overlap_extent(saved.x, width, monitor.x, monitor.width);
  // Both axes need at least 48 pixels: a window whose left edge is 40 pixels before the monitor's
  // right edge has `ow` 40 and is rejected.
  return oh >= kSavedPositionOverlap && ow >= kSavedPositionOverlap;
}

PhysicalPosition centred_near_top(const PhysicalRect& primary_monitor, double scale, std::int32_t width) {
  // A window wider than the monitor gets a left edge before the monitor's x.
  const std::int64_t x = std::int64_t{primary_monitor.x} + (std::int64_t{primary_monitor.width} - width) / 2;
  const std::int64_t y = std::int64_t{primary_monitor.y} + physical_truncated(kMainTopGap, scale);
  return {saturate_i32(x), saturate_i32(y)};
}

std::optional<LogicalSize> logical_main_size(PhysicalSize size, double scale) {
  // `!(scale > 0)` also rejects a NaN scale.
  if (!(scale > 0)) return std::nullopt;
  // `std::max(NaN, bound)` returns the NaN, so NaN is replaced by the bound explicitly.
  const auto at_least = [](double value, double bound) { return std::isnan(value) ? bound : std::max(value, bound); };
  return LogicalSize{at_least(size.width / scale, kMainMinWidth), at_least(size.height / scale, kMainMinHeight)};
}

std::string_view corner_name(Corner corner) {
  switch (corner) {
    case Corner::TopLeft: return "top-left";
    case Corner::TopRight: return "top-right";
    case Corner::BottomLeft: return "bottom-left";
    case Corner::BottomRight: break;
  }
  // A value outside the four enumerators also ends here as bottom-right.
  return "bottom-right";
}

Corner corner_from_name(std::string_view name) {
  if (name == "top-left") return Corner::TopLeft;
  if (name == "top-right") return Corner::TopRight;
  if (name == "bottom-left") return Corner::BottomLeft;
  return Corner::BottomRight;
}

Corner nearest_corner(PhysicalPosition position, PhysicalSize size, const PhysicalRect& work_area) {
  // Each half is truncated separately: area x 0, width 1920 has its middle at 960; a window at x
  // 400, width 1120 has its centre at 960 and counts as right.
  const bool right = std::int64_t{position.x} + size.width / 2 >= std::int64_t{work_area.x} + work_area.width / 2;
  const bool bottom =
      !(std::int64_t{position.y} + size.height / 2 < std::int64_t{work_area.y} + work_area.height / 2);
  return static_cast<Corner>((right ? 1 : 0) + (bottom ? 2 : 0));
}

PhysicalPosition corner_card_position(Corner corner, const PhysicalRect& work_area, double scale, double height) {
  const std::int64_t card_height = physical_rounded(height, scale);
  const std::int64_t margin = physical_rounded(kCornerMargin, scale);
  const std::int64_t card_width = physical_rounded(kCornerWidth, scale);
  const auto index = static_cast<unsigned>(corner);
  const bool right = (index & 1u) != 0;
  const bool bottom = (index & 2u) != 0;
  // At scale 1.5 the margin is 24 and the card 480 wide, so in a work area at x 0, width 1920, the
  // right corner gives x = 1920 − 480 − 24 = 1416.
  const std::int64_t x = right ? std::int64_t{work_area.x} + work_area.width - card_width - margin
                               : std::int64_t{work_area.x} + margin;
  // The card height is the clamped page height converted at the same scale, so the card's bottom
  // edge lies one margin above the area's bottom.
  const std::int64_t y = bottom ? std::int64_t{work_area.y} + work_area.height - card_height - margin
                                : std::int64_t{work_area.y} + margin;
  return {saturate_i32(x), saturate_i32(y)};
}

double clamp_corner_height(double height) {
  // The invariant is "always within the limits", so a NaN (never sent by a page) takes the floor.
  if (std::isnan(height)) return kCornerMinHeight;
  return std::clamp(height, kCornerMinHeight, kCornerMaxHeight);
}

bool is_own_corner_move(std::optional<PhysicalPosition> expected, PhysicalPosition actual) {
  if (!expected) return false;
  const auto dx = std::int64_t{expected->x} - actual.x;
  const auto dy = std::int64_t{expected->y} - actual.y;
  // Inclusive on both ends: a difference of exactly 3 pixels still counts as the program's own
  // move.
  return dx >= -kCornerOwnMoveSlack && dx <= kCornerOwnMoveSlack && dy >= -kCornerOwnMoveSlack &&
         dy <= kCornerOwnMoveSlack;
}

}  // namespace kavro::core
