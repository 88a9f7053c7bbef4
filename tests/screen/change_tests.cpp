#include <cmath>
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "session/screen_capture.h"

namespace kavro::session {
namespace {

struct SizeCase {
  std::uint32_t w, h, want_w, want_h;
};

TEST(CaptureSize, ScalesTheLongerSideTo1280WithA16PixelFloor) {
  const SizeCase cases[] = {
      {1920, 1080, 1280, 720}, {1366, 768, 1280, 719}, {5120, 1440, 1280, 360}, {1280, 1024, 1280, 1024},
      {1281, 10, 1280, 16},    {800, 600, 800, 600},   {1080, 1920, 720, 1280}, {1280, 1281, 1279, 1280},
      {3840, 2160, 1280, 720}, {10, 1281, 16, 1280},   {1, 1, 1, 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(capture_size(c.w, c.h), (FrameSize{c.want_w, c.want_h})) << c.w << "x" << c.h;
  }
}

// An RGBA frame whose pixels are grey (v, v, v): its brightness is exactly v.
std::vector<std::uint8_t> grey_frame(std::uint32_t w, std::uint32_t h, auto value_at) {
  std::vector<std::uint8_t> frame(static_cast<std::size_t>(w) * h * 4);
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      std::uint8_t* p = frame.data() + (static_cast<std::size_t>(y) * w + x) * 4;
      const auto v = static_cast<std::uint8_t>(value_at(x, y));
      p[0] = p[1] = p[2] = v;
      p[3] = 255;
    }
  }
  return frame;
}

TEST(Brightness, UsesTheIntegerWeights) {
  EXPECT_EQ(brightness(255, 255, 255), 255);
  EXPECT_EQ(brightness(0, 0, 0), 0);
  EXPECT_EQ(brightness(10, 20, 30), 18);  // (770 + 3000 + 870) >> 8
  EXPECT_EQ(brightness(255, 0, 0), 76);
  EXPECT_EQ(brightness(0, 255, 0), 149);
  EXPECT_EQ(brightness(0, 0, 255), 28);
}

TEST(Fingerprint, RefusesFramesBelowEightPixelsOrShortBuffers) {
  auto frame = grey_frame(8, 8, [](auto, auto) { return 9; });
  EXPECT_TRUE(fingerprint_frame(8, 8, frame).has_value());
  EXPECT_FALSE(fingerprint_frame(8, 7, frame).has_value());
  EXPECT_FALSE(fingerprint_frame(7, 8, frame).has_value());
  frame.pop_back();
  EXPECT_FALSE(fingerprint_frame(8, 8, frame).has_value());
}

TEST(Fingerprint, GridHoldsCellMeansAndEmptyCellsStayZero) {
  // 32 x 32: one pixel per cell.
  auto frame = grey_frame(32, 32, [](auto x, auto y) { return (x * 7 + y * 3) % 256; });
  const auto fp = fingerprint_frame(32, 32, frame);
  ASSERT_TRUE(fp);
  for (std::uint32_t i = 0; i < 1024; ++i) EXPECT_EQ(fp->grid[i], (i % 32 * 7 + i / 32 * 3) % 256) << i;

  // 8 x 8: cells x * 32 / 8 = 0, 4, 8, ... get a pixel each, the others none.
  auto small = grey_frame(8, 8, [](auto, auto) { return 200; });
  const auto sfp = fingerprint_frame(8, 8, small);
  ASSERT_TRUE(sfp);
  EXPECT_EQ(sfp->grid[0], 200);
  EXPECT_EQ(sfp->grid[1], 0);
  EXPECT_EQ(sfp->grid[4], 200);
  EXPECT_EQ(sfp->grid[32], 0);
  EXPECT_EQ(sfp->grid[4 * 32 + 4], 200);

  // Integer mean: a 64 x 32 frame puts two pixels (10 and 11) into each cell.
  auto pairs = grey_frame(64, 32, [](auto x, auto) { return 10 + x % 2; });
  EXPECT_EQ(fingerprint_frame(64, 32, pairs)->grid[5], 10);
}

TEST(Fingerprint, SamplesEverySecondColumnOnlyAbove1024) {
  // Even columns black, odd ones white; even rows 0, odd rows add nothing: with 1280 columns only
  // the even (black) ones count, every row is read.
  auto columns = grey_frame(1280, 1024, [](auto x, auto) { return x % 2 == 0 ? 0 : 255; });
  const auto wide = fingerprint_frame(1280, 1024, columns);
  ASSERT_TRUE(wide);
  for (auto v : wide->grid) ASSERT_EQ(v, 0);

  // Alternating rows at height 1024: all rows are read, so each cell averages 0 and 255.
  auto rows = grey_frame(1280, 1024, [](auto, auto y) { return y % 2 == 0 ? 0 : 255; });
  const auto alternating = fingerprint_frame(1280, 1024, rows);
  for (auto v : alternating->grid) ASSERT_EQ(v, 127);

  // Height 1026: every second row only, so the white odd rows are never read.
  auto tall = grey_frame(1024, 1026, [](auto, auto y) { return y % 2 == 0 ? 0 : 255; });
  const auto tall_fp = fingerprint_frame(1024, 1026, tall);
  for (auto v : tall_fp->grid) ASSERT_EQ(v, 0);
  // Width 1024 reads every column.
  auto narrow = grey_frame(1024, 32, [](auto x, auto) { return x % 2 == 0 ? 0 : 255; });
  const auto narrow_fp = fingerprint_frame(1024, 32, narrow);
  for (auto v : narrow_fp->grid) ASSERT_EQ(v, 127);
}

TEST(Fingerprint, HashComparesNeighbouringBlocks) {
  struct Case {
    const char* name;
    std::uint32_t rows_from, rows_to, cols_from, cols_to;  // the darker region, grid coordinates
    std::uint64_t want;
  };
  const Case cases[] = {
      // Block column 1 (grid columns 4..7) darker than block column 0: bit 0.
      {"second block darker", 0, 4, 4, 32, 1},
      // Block column 3 is grid columns 11..14; column 11 alone darkens it: bit 2 (mean 3 < mean 2).
      {"block boundary at 11", 0, 4, 11, 12, std::uint64_t{1} << 2},
      // Grid columns 29..31 are block column 8, rows 28..31 block row 7: bit 63.
      {"last bit", 28, 32, 29, 32, std::uint64_t{1} << 63},
      // Darkening block columns 0..1 makes only the step from 1 to 2 brighter: no bit.
      {"brighter to the right", 0, 32, 0, 8, 0},
      {"uniform", 0, 0, 0, 0, 0},
  };
  for (const auto& c : cases) {
    auto frame = grey_frame(32, 32, [&](auto x, auto y) {
      return (y >= c.rows_from && y < c.rows_to && x >= c.cols_from && x < c.cols_to) ? 10 : 50;
    });
    EXPECT_EQ(fingerprint_frame(32, 32, frame)->hash, c.want) << c.name;
  }
  // A frame darkening from left to right sets every bit.
  auto ramp = grey_frame(32, 32, [](auto x, auto) { return 250 - x * 7; });
  EXPECT_EQ(fingerprint_frame(32, 32, ramp)->hash, ~std::uint64_t{0});
}

ScreenFingerprint with_cells(std::uint32_t cells, std::uint8_t value, std::uint64_t hash = 0) {
  ScreenFingerprint fp;
  for (std::uint32_t i = 0; i < cells; ++i) fp.grid[i] = value;
  fp.hash = hash;
  return fp;
}

TEST(ChangeMeasure, TableOfExactCases) {
  struct Case {
    const char* name;
    ScreenFingerprint current;
    float want_pct;
    std::uint32_t want_hamming;
  };
  const ScreenFingerprint base;
  const Case cases[] = {
      {"identical", with_cells(0, 0), 0.0f, 0},
      {"one cell by 15 counts as changed", with_cells(1, 15), 0.09765625f, 0},
      {"two cells never let the hash count", with_cells(2, 255, ~std::uint64_t{0}), 0.29296875f, 64},
      {"the third changed cell lets the hash count", with_cells(3, 255, ~std::uint64_t{0}), 75.0f, 64},
      {"hash weight", with_cells(3, 255, 0xFF), 9.375f, 8},
      {"half the cells", with_cells(512, 20), 50.0f, 0},
      {"32 cells by 255: the mean wins", with_cells(32, 255), 4.6875f, 0},
      {"everything by 255 is capped", with_cells(1024, 255, ~std::uint64_t{0}), 100.0f, 64},
  };
  for (const auto& c : cases) {
    const auto change = measure_change(c.current, base);
    EXPECT_EQ(change.diff_pct, c.want_pct) << c.name;
    EXPECT_EQ(change.hamming_distance, c.want_hamming) << c.name;
    // The measure is symmetric.
    EXPECT_EQ(measure_change(base, c.current).diff_pct, c.want_pct) << c.name;
  }
}

TEST(ChangeMeasure, ADifferenceOf14IsNotAChange) {
  // 14 everywhere: no changed cell, so only the mean counts and the hash never does.
  const auto fourteen = measure_change(with_cells(1024, 14, ~std::uint64_t{0}), ScreenFingerprint{});
  EXPECT_NEAR(fourteen.diff_pct, 14336.0 * 100 / 261120 * 1.5, 1e-4);
  EXPECT_EQ(fourteen.hamming_distance, 64u);
  // One cell by 14 against one by 15: only the latter is a changed cell.
  EXPECT_LT(measure_change(with_cells(1, 14), ScreenFingerprint{}).diff_pct, 0.01f);
  EXPECT_EQ(measure_change(with_cells(1, 15), ScreenFingerprint{}).diff_pct, 100.0f / 1024);
  // Two cells by 15 and a third by 14: still two changed cells, so the hash is ignored.
  auto two_and_a_bit = with_cells(2, 15, ~std::uint64_t{0});
  two_and_a_bit.grid[2] = 14;
  EXPECT_LT(measure_change(two_and_a_bit, ScreenFingerprint{}).diff_pct, 1.0f);
  two_and_a_bit.grid[2] = 15;
  EXPECT_EQ(measure_change(two_and_a_bit, ScreenFingerprint{}).diff_pct, 75.0f);
}

}  // namespace
}  // namespace kavro::session
