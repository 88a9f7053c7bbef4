#include <cmath>
#include <tuple>
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "platform/frame_digest.h"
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

TEST(ReduceByArea, TwoThirdsIsTheRoundedMeanOfTheCoveredArea) {
  // 1920 x 1080 to 1280 x 720 takes its own integer path: it must give the exact area mean.
  for (std::uint32_t channels : {1u, 4u}) {
    const std::uint32_t sw = 24, sh = 9, dw = 16, dh = 6;
    const std::size_t stride = sw * channels + 3;  // rows with padding
    std::vector<std::uint8_t> src(stride * sh);
    std::uint32_t seed = 12345;
    for (auto& b : src) b = static_cast<std::uint8_t>((seed = seed * 1103515245u + 12345u) >> 24);
    std::vector<std::uint8_t> dst(static_cast<std::size_t>(dw) * dh * channels);
    reduce_by_area(src.data(), stride, sw, sh, channels, dst.data(), dw * channels, dw, dh);
    const double weight[3][2] = {{2, 0}, {1, 1}, {0, 2}};  // in thirds, per source index in a block
    for (std::uint32_t y = 0; y < dh; ++y) {
      for (std::uint32_t x = 0; x < dw; ++x) {
        for (std::uint32_t c = 0; c < channels; ++c) {
          double sum = 0;
          for (std::uint32_t j = 0; j < 3; ++j) {
            for (std::uint32_t i = 0; i < 3; ++i) {
              sum += weight[j][y % 2] * weight[i][x % 2] *
                     src[(y / 2 * 3 + j) * stride + (x / 2 * 3 + i) * channels + c];
            }
          }
          ASSERT_EQ(dst[(y * dw + x) * channels + c], static_cast<int>(std::floor(sum / 9.0 + 0.5)))
              << channels << " channels at " << x << "," << y;
        }
      }
    }
  }
}

TEST(FrameDigest, TellsEqualRowsFromChangedOnes) {
  std::vector<std::uint8_t> rows(100 * 10, 7);
  const auto digest = [&](std::size_t stride, std::size_t row_bytes, std::uint64_t seed) {
    return platform::digest_rows(rows.data(), stride, row_bytes, 10, seed);
  };
  const std::uint64_t base = digest(100, 90, 1);
  EXPECT_EQ(digest(100, 90, 1), base);
  rows[95] = 8;  // padding between rows is not read
  EXPECT_EQ(digest(100, 90, 1), base);
  EXPECT_NE(digest(100, 90, 2), base);
  EXPECT_NE(digest(100, 89, 1), base);
  for (std::size_t at : {0u, 33u, 89u, 989u}) {  // in the lanes, in a row's tail, in the last row
    rows[at] ^= 1;
    EXPECT_NE(digest(100, 90, 1), base) << at;
    rows[at] ^= 1;
  }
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
