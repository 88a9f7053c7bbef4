#include <tuple>
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "platform/jpeg_encoder.h"
#include "platform/screen_source_scale.h"
#include "session/screen_capture.h"

namespace kavro {
namespace {

using platform::reduce_by_area;

TEST(ReduceByArea, FlatAreasStayExactlyFlat) {
  for (auto [sw, sh, dw, dh] : {std::tuple{1920u, 1080u, 1280u, 720u}, std::tuple{1366u, 768u, 1280u, 719u},
                                std::tuple{5120u, 1440u, 1280u, 360u}, std::tuple{7u, 5u, 3u, 2u}}) {
    std::vector<std::uint8_t> src(static_cast<std::size_t>(sw) * sh * 4);
    for (std::size_t i = 0; i < src.size(); ++i) src[i] = static_cast<std::uint8_t>(i % 4 == 3 ? 0 : 37 + 100 * (i % 4));
    std::vector<std::uint8_t> dst(static_cast<std::size_t>(dw) * dh * 4, 1);
    reduce_by_area(src.data(), sw * 4, sw, sh, 4, dst.data(), dw * 4, dw, dh);
    for (std::size_t i = 0; i < dst.size(); ++i) ASSERT_EQ(dst[i], src[i % 4]) << sw << "x" << sh << " at " << i;
  }
}

TEST(ReduceByArea, AveragesTheCoveredArea) {
  // 2:1 in both directions: each output pixel is the mean of a 2 x 2 block.
  const std::uint8_t quad[] = {0, 100, 200, 255,  //
                               10, 30, 50, 70};
  std::uint8_t half[2] = {};
  reduce_by_area(quad, 4, 4, 2, 1, half, 2, 2, 1);
  EXPECT_EQ(half[0], 35);   // (0 + 100 + 10 + 30) / 4
  EXPECT_EQ(half[1], 144);  // (200 + 255 + 50 + 70) / 4 = 143.75

  // 3:2 along a row: the middle source pixel is shared half and half.
  const std::uint8_t row[] = {30, 90, 150};
  std::uint8_t two[2] = {};
  reduce_by_area(row, 3, 3, 1, 1, two, 2, 2, 1);
  EXPECT_EQ(two[0], 50);   // (30 + 45) / 1.5
  EXPECT_EQ(two[1], 130);  // (45 + 150) / 1.5

  // Channels are averaged separately, and rows are read with their stride.
  const std::uint8_t padded[] = {255, 0, 0, 0, 9, 0, 0, 255, 0, 9};  // two 2-pixel rows, stride 5
  std::uint8_t one[2] = {};
  reduce_by_area(padded, 5, 2, 2, 2, one, 2, 1, 1);
  EXPECT_EQ(one[0], 128);  // (255 + 0 + 0 + 255) / 4 = 127.5
  EXPECT_EQ(one[1], 0);

  // Same size: a copy.
  std::uint8_t copy[3] = {};
  reduce_by_area(row, 3, 3, 1, 1, copy, 3, 3, 1);
  EXPECT_EQ(std::vector<std::uint8_t>(copy, copy + 3), std::vector<std::uint8_t>(row, row + 3));
}

TEST(EncodeJpeg, EncodesAFrameAndReportsEncoderErrors) {
  platform::JpegEncoder encoder;
  std::vector<std::uint8_t> frame(64 * 32 * 4, 200);
  const auto jpeg = session::encode_jpeg(encoder, 64, 32, frame, session::kScreenshotJpegQuality);
  ASSERT_TRUE(jpeg) << jpeg.error();
  ASSERT_GT(jpeg->size(), 4u);
  EXPECT_EQ((*jpeg)[0], 0xFF);
  EXPECT_EQ((*jpeg)[1], 0xD8);
  EXPECT_EQ(jpeg->capacity(), jpeg->size());

  for (auto [w, h, size] : {std::tuple{0u, 32u, frame.size()}, std::tuple{64u, 33u, frame.size()},
                            std::tuple{64u, 32u, frame.size() - 1}}) {
    const auto bad = session::encode_jpeg(encoder, w, h, std::span(frame).first(size), 80);
    ASSERT_FALSE(bad);
    EXPECT_TRUE(bad.error().starts_with("JPEG encoding failed: ")) << bad.error();
  }
  // The encoder keeps working after a failure.
  EXPECT_TRUE(session::encode_jpeg(encoder, 64, 32, frame, 80));
}

}  // namespace
}  // namespace kavro
