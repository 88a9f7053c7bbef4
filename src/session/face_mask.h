#pragma once
// Face masking of captured frames: every face the detector finds is painted over with an opaque
// grey rectangle reaching well beyond the face (most of all downwards, over the neck and
// shoulders). Runs inside every screen capture, before the fingerprint and the JPEG.
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/face_detector.h"

namespace kavro::session {

inline constexpr std::string_view kFrameDimensionsError = "Frame buffer does not match its dimensions";
inline constexpr std::string_view kFaceDetectorUnsupportedError = "FaceDetector is not supported on this device";
inline constexpr std::uint8_t kMaskGrey = 107;

// A face box in frame units (fractions of the frame's width and height).
struct FaceBoxF {
  float x = 0;
  float y = 0;
  float w = 0;
  float h = 0;
};

// Pixel bounds of a painted rectangle: columns x0..x1-1, rows y0..y1-1.
struct MaskRect {
  std::uint32_t x0 = 0;
  std::uint32_t y0 = 0;
  std::uint32_t x1 = 0;
  std::uint32_t y1 = 0;
  friend bool operator==(const MaskRect&, const MaskRect&) = default;
};

// The rectangle painted for one face box in a width x height frame: 0.9 box widths beyond each
// side, 0.5 box heights above and 1.6 below, clamped to the frame. Nothing for a box that is not
// finite, has no area, or falls outside the frame. Pure.
std::optional<MaskRect> mask_rect(const FaceBoxF& box, std::uint32_t width, std::uint32_t height);

// Paints the rectangles of `boxes` grey (107, 107, 107, 255) into an RGBA frame and answers how
// many were painted. The frame must hold width * height * 4 bytes.
std::uint32_t paint_face_masks(std::span<std::uint8_t> frame, std::uint32_t width, std::uint32_t height,
                               std::span<const FaceBoxF> boxes);

// Finds the faces of an RGBA frame (red, green, blue, alpha; rows top to bottom) and paints them
// over in place. The answer is the number of rectangles painted, or an error text, in which case
// the frame is untouched. The grey copy handed to the detector is zeroed before it is released.
// Blocking; the capture job's thread.
std::expected<std::uint32_t, std::string> mask_faces(platform::FaceDetector& detector, std::span<std::uint8_t> frame,
                                                     std::uint32_t width, std::uint32_t height);

// What masking keeps from one frame of a lesson to the next: of the last frame, a digest of every
// 40 x 40 cell of its grey image and the faces found. The next frame is then searched only around
// the cells that changed; faces away from them are still there and are painted again. Every sixth frame, and any
// frame changed over more than half its area, is searched whole. No pixels are kept between
// frames. One frame at a time.
class FaceMemory {
 public:
  FaceMemory() = default;
  FaceMemory(const FaceMemory&) = delete;
  FaceMemory& operator=(const FaceMemory&) = delete;

 private:
  friend std::expected<std::uint32_t, std::string> mask_faces(platform::FaceDetector&, std::span<std::uint8_t>,
                                                              std::uint32_t, std::uint32_t, FaceMemory&);
  std::vector<std::uint64_t> cells_;  // empty: nothing to compare with
  std::vector<platform::FaceBox> faces_;
  std::uint32_t width_ = 0;
  std::uint32_t height_ = 0;
  std::uint32_t since_whole_ = 0;
};

// The same for the frames of one lesson, with what the last frame left in `memory`.
std::expected<std::uint32_t, std::string> mask_faces(platform::FaceDetector& detector, std::span<std::uint8_t> frame,
                                                     std::uint32_t width, std::uint32_t height, FaceMemory& memory);

}  // namespace kavro::session
