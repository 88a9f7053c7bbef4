/*
 * Tests the window-placement helpers from core/window_fit.h. They cover converting logical sizes
 * to physical pixels with rounding, truncation and saturation, and moving or resizing a window
 * rectangle onto monitor work areas. They also cover picking the primary monitor, checking that a
 * saved position is still visible, centring the main window near a monitor's top, and placing a
 * corner card. Most tests run a table of cases through one loop and stream the case's value or
 * name into the failure message, so a failing row can be identified. Tests share only the
 * constants and work areas at file scope.
 */
#include <cmath>
#include <limits>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "core/window_fit.h"

namespace kavro::core {
namespace {

// NaN and the infinities exercise non-finite input; the int32 limits are both the saturation
// targets and the far coordinates that must not wrap.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();

// A case of 2.5 giving 3 and -2.5 giving -3 shows rounding goes half away from zero, while
// truncation always moves toward zero. NaN becomes 0 in both. Anything past the int32 range
// saturates, including 2147483647.4, whose rounded value is exactly kMax.
TEST(WindowFitPixelConversion, RoundsHalfAwayFromZeroTruncatesAndSaturates) {
  struct Case {
    double value;
    std::int32_t rounded;
    std::int32_t truncated;
  };
  const Case cases[] = {
      {2.5, 3, 2},       {-2.5, -3, -2},  {0.49, 0, 0},         {12.6, 13, 12},        {-12.6, -13, -12},
      {kNaN, 0, 0},      {kInf, kMax, kMax}, {-kInf, kMin, kMin}, {1e20, kMax, kMax}, {-1e20, kMin, kMin},
      {2147483647.4, kMax, kMax}, {-2147483648.6, kMin, kMin},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(round_to_i32(c.value), c.rounded) << c.value;
    EXPECT_EQ(trunc_to_i32(c.value), c.truncated) << c.value;
  }
}

TEST(WindowFitPixelConversion, LogicalToPhysical) {
  // The logical value is multiplied by the scale before rounding: 900 * 1.25 = 1125 and 84 * 1.5 =
  // 126.
  EXPECT_EQ(physical_rounded(900, 1.25), 1125);
  EXPECT_EQ(physical_rounded(84, 1.5), 126);
  EXPECT_EQ(physical_rounded(100.5, 1.0), 101);  // a half pixel of card height rounds up
  EXPECT_EQ(physical_rounded(16, 2.0), 32);
  EXPECT_EQ(physical_rounded(320, kNaN), 0);
  EXPECT_EQ(physical_truncated(12, 1.5), 18);
  EXPECT_EQ(physical_truncated(12, 1.05), 12);  // 12.6 is truncated
  EXPECT_EQ(physical_truncated(980, 1.25), 1225);
  // Twice the 900 x 560 logical minimum that logical_main_size enforces below.
  EXPECT_EQ(main_min_physical_size(2.0), (PhysicalSize{1800, 1120}));
  // Unsigned sizes above the int32 maximum saturate, and negative int32 values clamp to zero.
  EXPECT_EQ(size_as_i32(4'000'000'000u), kMax);
  EXPECT_EQ(i32_as_size(-5), 0u);
}

// Work areas: a 1920 x 1080 monitor with a 40-pixel panel at the bottom, and a second one to its
// right; a 4K monitor at scale 2.
constexpr PhysicalRect kLeft{0, 0, 1920, 1040};
// Starts where kLeft ends, so the two areas meet at the seam x = 1920.
constexpr PhysicalRect kRight{1920, 0, 1920, 1040};
constexpr PhysicalRect kHiDpi{0, 0, 3840, 2100};

// An empty expected means the window is left untouched. The minimum size is in physical pixels,
// and primary indexes into areas.
struct FitCase {
  const char* name;
  PhysicalRect window;
  std::vector<PhysicalRect> areas;
  std::size_t primary;
  std::int32_t min_width;
  std::int32_t min_height;
  std::optional<PhysicalRect> expected;
};

// Worked numbers: a window hanging off the right edge at 1500 + 980 = 2480 moves to 1920 - 980 =
// 940. Centring uses (1920 - 980) / 2 = 470 and (1040 - 640) / 2 = 200. At x = 1430 the window
// overlaps each area by 490, and the tie goes to kRight. Index 3 falls back to the last area,
// giving 1920 + 470 = 2390. For odd sizes, (1920 - 981) / 2 = 469.
TEST(WindowFitRect, Table) {
  const FitCase cases[] = {
      {"inside one monitor: nothing to do", {100, 100, 980, 640}, {kLeft}, 0, 900, 560, std::nullopt},
      {"hanging off the right edge", {1500, 100, 980, 640}, {kLeft}, 0, 900, 560, PhysicalRect{940, 100, 980, 640}},
      {"above the top edge", {100, -30, 980, 640}, {kLeft}, 0, 900, 560, PhysicalRect{100, 0, 980, 640}},
      {"larger than the work area shrinks to it", {-10, -10, 2000, 1100}, {kLeft}, 0, 900, 560,
       PhysicalRect{0, 0, 1920, 1040}},
      {"two side by side: mostly on the right one", {3000, 500, 980, 640}, {kLeft, kRight}, 0, 900, 560,
       PhysicalRect{2860, 400, 980, 640}},
      {"two side by side: across the seam, more on the left", {1400, 100, 980, 640}, {kLeft, kRight}, 0, 900, 560,
       PhysicalRect{940, 100, 980, 640}},
      {"equal overlap goes to the later area", {1430, 100, 980, 640}, {kLeft, kRight}, 0, 900, 560,
       PhysicalRect{1920, 100, 980, 640}},
      {"monitor removed: centred on the remaining primary", {2500, 100, 980, 640}, {kLeft}, 0, 900, 560,
       PhysicalRect{470, 200, 980, 640}},
      {"off every screen: centred on the primary", {-5000, -5000, 980, 640}, {kLeft, kRight}, 1, 900, 560,
       PhysicalRect{2390, 200, 980, 640}},
      {"primary index beyond the list: the last area", {-5000, -5000, 980, 640}, {kLeft, kRight}, 3, 900, 560,
       PhysicalRect{2390, 200, 980, 640}},
      {"touching an edge is not overlapping", {1920, 100, 980, 640}, {kLeft}, 0, 900, 560,
       PhysicalRect{470, 200, 980, 640}},
      {"work area smaller than the minimum: exactly the area at its corner", {-20, -20, 980, 640},
       {{0, 0, 800, 500}}, 0, 900, 560, PhysicalRect{0, 0, 800, 500}},
      {"below the minimum grows to it", {100, 100, 400, 300}, {kLeft}, 0, 900, 560, PhysicalRect{100, 100, 900, 560}},
      {"scale 2: inside", {200, 200, 1960, 1280}, {kHiDpi}, 0, 1800, 1120, std::nullopt},
      {"scale 2: below the bottom", {200, 1000, 1960, 1280}, {kHiDpi}, 0, 1800, 1120,
       PhysicalRect{200, 820, 1960, 1280}},
      {"scale 2: a window sized for scale 1 grows to the minimum", {200, 200, 980, 640}, {kHiDpi}, 0, 1800, 1120,
       PhysicalRect{200, 200, 1800, 1120}},
      {"no monitors: nothing", {100, 100, 980, 640}, {}, 0, 900, 560, std::nullopt},
      {"far coordinates do not wrap", {kMax - 10, kMax - 10, 980, 640}, {kLeft}, 0, 900, 560,
       PhysicalRect{470, 200, 980, 640}},
      {"odd remainder halves toward zero", {5000, 5000, 981, 641}, {kLeft}, 0, 900, 560,
       PhysicalRect{469, 199, 981, 641}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fit_window_rect(c.window, c.areas, c.primary, c.min_width, c.min_height), c.expected) << c.name;
  }
}

// Covers one window too large for any area and one off kRight's top edge. A second fit of either
// result must ask for no change.
TEST(WindowFitRect, FittedRectangleIsStable) {
  // Fitting what fitting produced sends nothing more, so the watch never makes a window flicker.
  const std::vector<PhysicalRect> areas{kLeft, kRight};
  for (const PhysicalRect w : {PhysicalRect{-700, 900, 2500, 800}, PhysicalRect{3500, -300, 980, 640}}) {
    const auto once = fit_window_rect(w, areas, 0, 900, 560);
    ASSERT_TRUE(once.has_value());
    EXPECT_EQ(fit_window_rect(*once, areas, 0, 900, 560), std::nullopt);
  }
}

// Duplicate positions resolve to the later index (2). No match, no primary position, or an empty
// list all give 0.
TEST(WindowFitPrimaryMonitorIndex, LastMatchingPositionOrZero) {
  const std::vector<PhysicalPosition> positions{{0, 0}, {1920, 0}, {1920, 0}};
  EXPECT_EQ(primary_monitor_index(positions, PhysicalPosition{1920, 0}), 2u);
  EXPECT_EQ(primary_monitor_index(positions, PhysicalPosition{0, 0}), 0u);
  EXPECT_EQ(primary_monitor_index(positions, PhysicalPosition{5, 5}), 0u);
  EXPECT_EQ(primary_monitor_index(positions, std::nullopt), 0u);
  EXPECT_EQ(primary_monitor_index({}, PhysicalPosition{0, 0}), 0u);
}

// A 980 x 640 window must keep at least 48 pixels visible on each axis. For example, x = -932
// leaves -932 + 980 = 48 columns, which counts as usable.
TEST(WindowFitSavedPosition, NeedsFortyEightPixelsEachWay) {
  const PhysicalRect monitor{0, 0, 1920, 1080};
  struct Case {
    PhysicalPosition saved;
    bool usable;
  };
  const Case cases[] = {
      {{100, 100}, true},
      {{1920 - 48, 100}, true},   // 48 columns on screen
      {{1920 - 47, 100}, false},  // 47 columns
      {{100, 1080 - 48}, true},
      {{100, 1080 - 47}, false},
      {{-980 + 48, -640 + 48}, true},
      {{-980 + 47, 100}, false},
      {{5000, 5000}, false},
      {{kMax, kMax}, false},  // no overflow in the sums
  };
  for (const auto& c : cases) {
    EXPECT_EQ(saved_position_overlaps(c.saved, 980, 640, monitor), c.usable) << c.saved.x << "," << c.saved.y;
  }
  // On the second of two monitors.
  EXPECT_TRUE(saved_position_overlaps({2500, 300}, 980, 640, PhysicalRect{1920, 0, 1920, 1080}));
}

TEST(WindowFitCentredNearTop, TwelveLogicalPixelsBelowTheTop) {
  EXPECT_EQ(centred_near_top({0, 0, 1920, 1080}, 1.0, 980), (PhysicalPosition{470, 12}));
  EXPECT_EQ(centred_near_top({0, 0, 2880, 1620}, 1.5, 1470), (PhysicalPosition{705, 18}));
  EXPECT_EQ(centred_near_top({0, 0, 2016, 1134}, 1.05, 1029), (PhysicalPosition{493, 12}));
  EXPECT_EQ(centred_near_top({1920, 0, 3840, 2160}, 2.0, 1960), (PhysicalPosition{2860, 24}));
  // A window wider than the monitor starts left of it (the halving truncates toward zero).
  EXPECT_EQ(centred_near_top({0, 0, 800, 600}, 1.0, 981), (PhysicalPosition{-90, 12}));
}

// The physical size is divided by the scale and then raised to 900 x 560: 2000 / 2 = 1000 and 1300
// / 2 = 650. An infinite scale yields zero, so the minimum applies. Zero, negative and NaN scales
// give no size at all.
TEST(WindowFitLogicalMainSize, NeverBelowTheMinimum) {
  EXPECT_EQ(logical_main_size({0, 0}, 1.0), (LogicalSize{900, 560}));
  EXPECT_EQ(logical_main_size({2000, 1300}, 2.0), (LogicalSize{1000, 650}));
  EXPECT_EQ(logical_main_size({1000, 700}, kInf), (LogicalSize{900, 560}));
  EXPECT_EQ(logical_main_size({1000, 700}, 0.0), std::nullopt);
  EXPECT_EQ(logical_main_size({1000, 700}, -1.0), std::nullopt);
  EXPECT_EQ(logical_main_size({1000, 700}, kNaN), std::nullopt);
}

// Names round-trip exactly. Any other string, including a case or whitespace variant, falls back
// to BottomRight.
TEST(WindowFitCornerNames, KnownNamesAndEverythingElse) {
  for (const Corner c : {Corner::TopLeft, Corner::TopRight, Corner::BottomLeft, Corner::BottomRight}) {
    EXPECT_EQ(corner_from_name(corner_name(c)), c);
  }
  EXPECT_EQ(corner_name(Corner::TopRight), "top-right");
  for (const char* other : {"", "TOP-LEFT", " top-left", "middle"}) {
    EXPECT_EQ(corner_from_name(other), Corner::BottomRight) << other;
  }
}

// The window centre (position plus half the size) is compared with the area's middle, and a tie
// counts as right or bottom. For example, 800 + 160 = 960 = 1920 / 2, and 478 + 42 = 520 = 1040 /
// 2.
TEST(WindowFitNearestCorner, QuarterOfTheCentre) {
  struct Case {
    PhysicalPosition position;
    PhysicalSize size;
    PhysicalRect area;
    Corner expected;
  };
  const Case cases[] = {
      {{10, 10}, {320, 84}, kLeft, Corner::TopLeft},
      {{1500, 10}, {320, 84}, kLeft, Corner::TopRight},
      {{10, 900}, {320, 84}, kLeft, Corner::BottomLeft},
      {{1500, 900}, {320, 84}, kLeft, Corner::BottomRight},
      // Centre exactly on the vertical middle line (960) is right; on the horizontal one (520) bottom.
      {{800, 10}, {320, 84}, kLeft, Corner::TopRight},
      {{799, 10}, {320, 84}, kLeft, Corner::TopLeft},
      {{10, 478}, {320, 84}, kLeft, Corner::BottomLeft},
      {{10, 477}, {320, 84}, kLeft, Corner::TopLeft},
      // On the second monitor the quarters are that monitor's.
      {{2000, 10}, {320, 84}, kRight, Corner::TopLeft},
      {{3500, 900}, {320, 84}, kRight, Corner::BottomRight},
      // Odd sizes halve toward zero: centre 10 + 320/2 = 170 on an area of width 341 (middle 170).
      {{10, 0}, {321, 84}, {0, 0, 341, 1000}, Corner::TopRight},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(nearest_corner(c.position, c.size, c.area), c.expected) << c.position.x << "," << c.position.y;
  }
}

// The expected values imply a card 320 logical pixels wide with a 16-pixel margin, both scaled. At
// scale 1, 1920 - 320 - 16 = 1584 and 1040 - 84 - 16 = 940. At scale 1.25 the width is 400, the
// height 105 and the margin 20. A height of 100.5 rounds to 101, and an area near kMax saturates
// rather than wrapping.
TEST(WindowFitCornerCardPosition, SixteenLogicalPixelsFromTheEdges) {
  struct Case {
    Corner corner;
    PhysicalRect area;
    double scale;
    double height;
    PhysicalPosition expected;
  };
  const Case cases[] = {
      {Corner::TopLeft, kLeft, 1.0, 84, {16, 16}},
      {Corner::TopRight, kLeft, 1.0, 84, {1584, 16}},
      {Corner::BottomLeft, kLeft, 1.0, 84, {16, 940}},
      {Corner::BottomRight, kLeft, 1.0, 84, {1584, 940}},
      {Corner::BottomRight, kRight, 1.0, 84, {3504, 940}},
      {Corner::BottomRight, kHiDpi, 2.0, 84, {3840 - 640 - 32, 2100 - 168 - 32}},
      {Corner::TopRight, kHiDpi, 2.0, 84, {3168, 32}},
      {Corner::BottomRight, {0, 0, 2400, 1300}, 1.25, 84, {2400 - 400 - 20, 1300 - 105 - 20}},
      {Corner::BottomLeft, kLeft, 1.0, 100.5, {16, 1040 - 101 - 16}},
      {Corner::BottomLeft, kLeft, 1.0, 240, {16, 1040 - 240 - 16}},
      {Corner::BottomRight, {kMax - 100, kMax - 100, 1920, 1040}, 1.0, 84, {kMax, kMax}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(corner_card_position(c.corner, c.area, c.scale, c.height), c.expected)
        << corner_name(c.corner) << " scale " << c.scale;
  }
}

// The height is clamped to the range [48, 240], and negative infinity and NaN both go to the lower
// bound of 48.
TEST(WindowFitCornerHeight, ClampedToLimits) {
  EXPECT_EQ(clamp_corner_height(10), 48);
  EXPECT_EQ(clamp_corner_height(500), 240);
  EXPECT_EQ(clamp_corner_height(100.5), 100.5);
  EXPECT_EQ(clamp_corner_height(48), 48);
  EXPECT_EQ(clamp_corner_height(240), 240);
  EXPECT_EQ(clamp_corner_height(-kInf), 48);
  EXPECT_EQ(clamp_corner_height(kNaN), 48);
}

// True only when a position was expected and both axes differ from it by at most 3. Comparing kMin
// with kMax must not overflow into a small difference.
TEST(WindowFitOwnCornerMove, WithinThreePixelsOnBothAxes) {
  const std::optional<PhysicalPosition> expected = PhysicalPosition{1584, 940};
  EXPECT_FALSE(is_own_corner_move(std::nullopt, {1584, 940}));
  EXPECT_TRUE(is_own_corner_move(expected, {1584, 940}));
  EXPECT_TRUE(is_own_corner_move(expected, {1587, 937}));
  EXPECT_TRUE(is_own_corner_move(expected, {1581, 943}));
  EXPECT_FALSE(is_own_corner_move(expected, {1588, 940}));
  EXPECT_FALSE(is_own_corner_move(expected, {1584, 936}));
  EXPECT_FALSE(is_own_corner_move(PhysicalPosition{kMin, 0}, {kMax, 0}));
}

}  // namespace
}  // namespace kavro::core
