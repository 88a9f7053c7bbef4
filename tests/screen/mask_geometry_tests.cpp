#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "session/face_mask.h"

namespace kavro::session {
namespace {

FaceBoxF pixel_box(float x, float y, float w, float h, float fw, float fh) { return {x / fw, y / fh, w / fw, h / fh}; }

TEST(MaskRect, ReachesBeyondTheBoxAndIsClampedToTheFrame) {
  struct Case {
    const char* name;
    FaceBoxF box;
    std::uint32_t w, h;
    MaskRect want;
  };
  const Case cases[] = {
      // 0.9 widths left and right, 0.5 heights above, 1.6 below: (601, 301, 81 x 83) in 1280 x 720.
      {"inside", pixel_box(601, 301, 81, 83, 1280, 720), 1280, 720, {528, 259, 755, 517}},
      // At the top-left corner: clamped to 0, still 1.9 widths right and 2.6 heights down.
      {"top-left corner", {0.0f, 0.0f, 0.125f, 0.125f}, 1024, 1024, {0, 0, 244, 333}},
      {"bottom-right corner", {0.95f, 0.95f, 0.1f, 0.1f}, 1280, 720, {1100, 648, 1280, 720}},
      {"whole frame", {-1.0f, -1.0f, 5.0f, 5.0f}, 64, 48, {0, 0, 64, 48}},
  };
  for (const auto& c : cases) {
    const auto rect = mask_rect(c.box, c.w, c.h);
    ASSERT_TRUE(rect) << c.name;
    EXPECT_EQ(*rect, c.want) << c.name;
  }
}

TEST(MaskRect, NothingForEmptyNonFiniteOrOutsideBoxes) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  const FaceBoxF boxes[] = {
      {0.5f, 0.5f, 0.0f, 0.1f},  {0.5f, 0.5f, 0.1f, 0.0f}, {0.5f, 0.5f, -0.1f, 0.1f}, {nan, 0.5f, 0.1f, 0.1f},
      {0.5f, 0.5f, inf, 0.1f},   {0.5f, inf, 0.1f, 0.1f},  {2.0f, 0.5f, 0.1f, 0.1f},  {0.5f, -3.0f, 0.1f, 0.1f},
  };
  for (std::size_t i = 0; i < std::size(boxes); ++i) EXPECT_FALSE(mask_rect(boxes[i], 100, 100)) << i;
  // A tiny box still covers the pixel it lies in: floor and ceil round outwards.
  const auto tiny = mask_rect({0.505f, 0.505f, 1e-4f, 1e-4f}, 100, 100);
  ASSERT_TRUE(tiny);
  EXPECT_EQ(*tiny, (MaskRect{50, 50, 51, 51}));
}

std::vector<std::uint8_t> frame_of(std::uint32_t w, std::uint32_t h) {
  std::vector<std::uint8_t> frame(static_cast<std::size_t>(w) * h * 4);
  for (std::size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<std::uint8_t>(i * 31 % 251);
  return frame;
}

bool is_mask(const std::vector<std::uint8_t>& frame, std::uint32_t w, std::uint32_t x, std::uint32_t y) {
  const std::uint8_t* p = frame.data() + (static_cast<std::size_t>(y) * w + x) * 4;
  return p[0] == 107 && p[1] == 107 && p[2] == 107 && p[3] == 255;
}

TEST(PaintFaceMasks, PaintsEveryRectangleAndCountsOverlapsTwice) {
  const std::uint32_t w = 1280, h = 720;
  auto frame = frame_of(w, h);
  const auto original = frame;
  const FaceBoxF boxes[] = {
      pixel_box(601, 301, 81, 83, 1280, 720),  // painted over 528..754 x 259..516
      pixel_box(700, 330, 81, 83, 1280, 720),  // overlaps the first
      {0.5f, 0.5f, 0.0f, 0.2f},                // zero width: skipped, not counted
  };
  EXPECT_EQ(paint_face_masks(frame, w, h, boxes), 2u);
  EXPECT_TRUE(is_mask(frame, w, 528, 259));
  EXPECT_TRUE(is_mask(frame, w, 754, 516));
  EXPECT_TRUE(is_mask(frame, w, 700, 400));  // in both
  EXPECT_TRUE(is_mask(frame, w, 840, 540));  // in the second only
  // Just outside the first rectangle, and far away: untouched.
  for (auto [x, y] : {std::pair{527u, 300u}, std::pair{600u, 258u}, std::pair{600u, 517u}, std::pair{10u, 10u}}) {
    const std::size_t at = (static_cast<std::size_t>(y) * w + x) * 4;
    EXPECT_EQ(std::vector<std::uint8_t>(frame.begin() + at, frame.begin() + at + 4),
              std::vector<std::uint8_t>(original.begin() + at, original.begin() + at + 4))
        << x << "," << y;
  }
}

TEST(PaintFaceMasks, NoBoxesLeaveTheFrameAlone) {
  auto frame = frame_of(64, 48);
  const auto original = frame;
  EXPECT_EQ(paint_face_masks(frame, 64, 48, {}), 0u);
  const FaceBoxF outside[] = {{3.0f, 3.0f, 0.1f, 0.1f}};
  EXPECT_EQ(paint_face_masks(frame, 64, 48, outside), 0u);
  EXPECT_EQ(frame, original);
}

TEST(PaintFaceMasks, CornerBoxIsClippedAtTheFrameEdge) {
  const std::uint32_t w = 1024, h = 1024;
  auto frame = frame_of(w, h);
  const FaceBoxF corner[] = {{0.0f, 0.0f, 0.125f, 0.125f}};
  EXPECT_EQ(paint_face_masks(frame, w, h, corner), 1u);
  EXPECT_TRUE(is_mask(frame, w, 0, 0));
  EXPECT_TRUE(is_mask(frame, w, 243, 332));
  EXPECT_FALSE(is_mask(frame, w, 244, 0));
  EXPECT_FALSE(is_mask(frame, w, 0, 333));
}

}  // namespace
}  // namespace kavro::session
