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
// The same with the caller's buffer for the grey copy, kept across frames so that none is
// allocated per frame; it is zeroed (its capacity kept) before the call returns.
std::expected<std::uint32_t, std::string> mask_faces(platform::FaceDetector& detector, std::span<std::uint8_t> frame,
                                                     std::uint32_t width, std::uint32_t height,
                                                     std::vector<std::uint8_t>& grey);

}  // namespace kavro::session
