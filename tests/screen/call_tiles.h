#pragma once
// A video call on a 1920 x 1080 screen, made from one face photograph: a grid of call tiles, each
// showing the face at a given height, and a check of which of those faces the screenshot masking
// covers. Shared by the masking test (recall asserted per size) and the screenshot benchmark
// (recall printed per size beside the detector's time).
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "platform/face_detector.h"
#include "platform/screen_source_scale.h"
#include "session/face_mask.h"
#include "session/screen_capture.h"

namespace kavro::test {

// In the 512 x 512 astronaut photograph of python3-skimage the face spans about (177, 67) to
// (270, 160): 93 pixels high, centred on (223, 113).
inline constexpr double kPhotoFaceHeight = 93.0;
inline constexpr double kPhotoFaceCentreX = 223.0;
inline constexpr double kPhotoFaceCentreY = 113.0;

inline constexpr std::uint32_t kCallScreenWidth = 1920;
inline constexpr std::uint32_t kCallScreenHeight = 1080;

struct CallScreen {
  std::vector<std::uint8_t> rgba;  // kCallScreenWidth x kCallScreenHeight, 4 bytes a pixel
  std::vector<cv::Point2d> faces;  // face centres in screen pixels
  double face_height = 0;          // in screen pixels
};

// Tiles of 3.2 x 2.4 face heights (a webcam picture with the head in it) on a dark call
// background, 8 pixels apart, as many as fit (at most `max_tiles`). Tiles differ a little, as
// the faces of a real call do: the size by up to +-4 %, every other one mirrored, the
// brightness by up to +-24 levels.
inline CallScreen make_call_screen(const cv::Mat& photo_bgr, double face_height, int max_tiles = 24) {
  CallScreen screen;
  screen.face_height = face_height;
  cv::Mat canvas(static_cast<int>(kCallScreenHeight), static_cast<int>(kCallScreenWidth), CV_8UC3,
                 cv::Scalar(36, 33, 32));
  const int gap = 8;
  const int tile_w = std::min(static_cast<int>(std::lround(face_height * 3.2)), canvas.cols - 2 * gap);
  const int tile_h = std::min(static_cast<int>(std::lround(face_height * 2.4)), canvas.rows - 2 * gap);
  const int columns = std::max(1, (canvas.cols - gap) / (tile_w + gap));
  const int rows = std::max(1, (canvas.rows - gap) / (tile_h + gap));
  // The grid is centred on the screen.
  const int left = (canvas.cols - columns * (tile_w + gap) + gap) / 2;
  const int top = (canvas.rows - rows * (tile_h + gap) + gap) / 2;
  int n = 0;
  for (int r = 0; r < rows && n < max_tiles; ++r) {
    for (int c = 0; c < columns && n < max_tiles; ++c, ++n) {
      const double scale = face_height / kPhotoFaceHeight * (1.0 + 0.02 * ((n % 5) - 2));
      cv::Mat scaled;
      cv::resize(photo_bgr, scaled, cv::Size(), scale, scale, scale < 1 ? cv::INTER_AREA : cv::INTER_LINEAR);
      double fx = kPhotoFaceCentreX * scale;
      const double fy = kPhotoFaceCentreY * scale;
      if (n % 2 == 1) {
        cv::flip(scaled, scaled, 1);
        fx = scaled.cols - 1 - fx;
      }
      scaled.convertTo(scaled, -1, 1.0, ((n * 7) % 5 - 2) * 12.0);
      // The face a little above the tile's centre; what the photograph does not cover stays dark.
      const int x0 = left + c * (tile_w + gap);
      const int y0 = top + r * (tile_h + gap);
      const int sx = static_cast<int>(std::lround(fx)) - tile_w / 2;
      const int sy = static_cast<int>(std::lround(fy)) - tile_h * 2 / 5;
      const cv::Rect from = cv::Rect(sx, sy, tile_w, tile_h) & cv::Rect(0, 0, scaled.cols, scaled.rows);
      if (from.empty()) continue;
      scaled(from).copyTo(canvas(cv::Rect(x0 + from.x - sx, y0 + from.y - sy, from.width, from.height)));
      screen.faces.emplace_back(x0 + fx - sx, y0 + fy - sy);
    }
  }
  cv::Mat rgba;
  cv::cvtColor(canvas, rgba, cv::COLOR_BGR2RGBA);
  screen.rgba.assign(rgba.data, rgba.data + rgba.total() * 4);
  return screen;
}

// The screen as the screenshot loop sees it: scaled to the capture size like a capture is.
inline std::vector<std::uint8_t> call_frame(const CallScreen& screen, session::FrameSize size) {
  std::vector<std::uint8_t> frame(static_cast<std::size_t>(size.width) * size.height * 4);
  platform::reduce_by_area(screen.rgba.data(), kCallScreenWidth * 4, kCallScreenWidth, kCallScreenHeight, 4,
                           frame.data(), static_cast<std::size_t>(size.width) * 4, size.width, size.height);
  return frame;
}

// How many faces of the screen are masked in `masked` (a frame of `size`): a face counts when its
// centre and the points a quarter face height left, right, above and below it are mask grey.
inline std::size_t masked_faces(const CallScreen& screen, session::FrameSize size,
                                const std::vector<std::uint8_t>& masked) {
  const double sx = static_cast<double>(size.width) / kCallScreenWidth;
  const double sy = static_cast<double>(size.height) / kCallScreenHeight;
  const double d = screen.face_height / 4;
  std::size_t covered = 0;
  for (const cv::Point2d& f : screen.faces) {
    bool all = true;
    for (const auto& [dx, dy] : {std::pair{0.0, 0.0}, {-d, 0.0}, {d, 0.0}, {0.0, -d}, {0.0, d}}) {
      const auto x = static_cast<std::size_t>(std::clamp((f.x + dx) * sx, 0.0, size.width - 1.0));
      const auto y = static_cast<std::size_t>(std::clamp((f.y + dy) * sy, 0.0, size.height - 1.0));
      const std::uint8_t* p = masked.data() + (y * size.width + x) * 4;
      all = all && p[0] == session::kMaskGrey && p[1] == session::kMaskGrey && p[2] == session::kMaskGrey;
    }
    covered += all ? 1 : 0;
  }
  return covered;
}

}  // namespace kavro::test
