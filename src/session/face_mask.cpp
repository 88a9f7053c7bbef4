#include "session/face_mask.h"

#include <sodium.h>

#include <cmath>
#include <memory>
#include <vector>

#include <fmt/format.h>

namespace kavro::session {

std::optional<MaskRect> mask_rect(const FaceBoxF& box, std::uint32_t width, std::uint32_t height) {
  const float left = box.x - 0.9f * box.w;
  const float top = box.y - 0.5f * box.h;
  const float mask_width = (0.9f + 1.0f + 0.9f) * box.w;
  const float mask_height = (0.5f + 1.0f + 1.6f) * box.h;
  if (!std::isfinite(left) || !std::isfinite(top) || !std::isfinite(mask_width) || !std::isfinite(mask_height) ||
      !(mask_width > 0.0f) || !(mask_height > 0.0f)) {
    return std::nullopt;
  }
  const auto fw = static_cast<float>(width);
  const auto fh = static_cast<float>(height);
  // Clamped while still floating point, so far-off boxes cannot overflow the conversion.
  auto clamp_to = [](float v, float limit) { return static_cast<std::uint32_t>(std::fmin(std::fmax(v, 0.0f), limit)); };
  const std::uint32_t x0 = clamp_to(std::floor(left * fw), fw);
  const std::uint32_t y0 = clamp_to(std::floor(top * fh), fh);
  const std::uint32_t x1 = clamp_to(std::ceil((left + mask_width) * fw), fw);
  const std::uint32_t y1 = clamp_to(std::ceil((top + mask_height) * fh), fh);
  if (x0 >= x1 || y0 >= y1) return std::nullopt;
  return MaskRect{x0, y0, x1, y1};
}

std::uint32_t paint_face_masks(std::span<std::uint8_t> frame, std::uint32_t width, std::uint32_t height,
                               std::span<const FaceBoxF> boxes) {
  if (width == 0 || height == 0 || frame.size() / 4 / width < height) return 0;
  std::uint32_t painted = 0;
  for (const FaceBoxF& box : boxes) {
    const auto rect = mask_rect(box, width, height);
    if (!rect) continue;
    for (std::uint32_t y = rect->y0; y < rect->y1; ++y) {
      std::uint8_t* p = frame.data() + (static_cast<std::size_t>(y) * width + rect->x0) * 4;
      for (std::uint32_t x = rect->x0; x < rect->x1; ++x, p += 4) {
        p[0] = kMaskGrey;
        p[1] = kMaskGrey;
        p[2] = kMaskGrey;
        p[3] = 255;
      }
    }
    ++painted;
  }
  return painted;
}

std::expected<std::uint32_t, std::string> mask_faces(platform::FaceDetector& detector, std::span<std::uint8_t> frame,
                                                     std::uint32_t width, std::uint32_t height) {
  std::vector<std::uint8_t> grey;
  return mask_faces(detector, frame, width, height, grey);
}

std::expected<std::uint32_t, std::string> mask_faces(platform::FaceDetector& detector, std::span<std::uint8_t> frame,
                                                     std::uint32_t width, std::uint32_t height,
                                                     std::vector<std::uint8_t>& grey) {
  if (width == 0 || height == 0 || frame.size() / 4 / width < height) {
    return std::unexpected(std::string(kFrameDimensionsError));
  }
  if (!detector.supported()) return std::unexpected(std::string(kFaceDetectorUnsupportedError));

  const std::size_t pixels = static_cast<std::size_t>(width) * height;
  grey.resize(pixels);
  // Zeroed on every way out, an exception included.
  const std::unique_ptr<std::vector<std::uint8_t>, void (*)(std::vector<std::uint8_t>*)> zero_grey(
      &grey, [](std::vector<std::uint8_t>* g) { sodium_memzero(g->data(), g->capacity()); });
  for (std::size_t i = 0; i < pixels; ++i) {
    const std::uint8_t* p = frame.data() + i * 4;
    grey[i] = static_cast<std::uint8_t>((77u * p[0] + 150u * p[1] + 29u * p[2]) >> 8);
  }
  auto found = detector.detect(grey, width, height);
  if (!found) return std::unexpected(fmt::format("FaceDetector detect: {}", found.error()));

  std::vector<FaceBoxF> boxes;
  boxes.reserve(found->size());
  const auto fw = static_cast<float>(width);
  const auto fh = static_cast<float>(height);
  for (const platform::FaceBox& b : *found) {
    boxes.push_back({static_cast<float>(b.x) / fw, static_cast<float>(b.y) / fh, static_cast<float>(b.width) / fw,
                     static_cast<float>(b.height) / fh});
  }
  return paint_face_masks(frame, width, height, boxes);
}

}  // namespace kavro::session
