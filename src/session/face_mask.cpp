#include "session/face_mask.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include <fmt/format.h>

#include "common/allocator.h"
#include "common/wiped_buffer.h"
#include "platform/frame_digest.h"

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

namespace {

constexpr std::uint32_t kCellSide = 40;
constexpr std::uint32_t kWholeSearchEvery = 6;

struct PixelRect {
  std::uint32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;  // columns x0..x1-1, rows y0..y1-1
  bool intersects(const platform::FaceBox& b) const {
    return b.x < x1 && x0 < b.x + b.width && b.y < y1 && y0 < b.y + b.height;
  }
  bool contains(const platform::FaceBox& b) const {
    return x0 <= b.x && b.x + b.width <= x1 && y0 <= b.y && b.y + b.height <= y1;
  }
};

// A digest per cell of the grey image, row by row.
void digest_cells(std::span<const std::uint8_t> grey, std::uint32_t width, std::uint32_t height,
                  std::vector<std::uint64_t>& cells) {
  cells.clear();
  for (std::uint32_t y = 0; y < height; y += kCellSide) {
    for (std::uint32_t x = 0; x < width; x += kCellSide) {
      cells.push_back(platform::digest_rows(grey.data() + static_cast<std::size_t>(y) * width + x, width,
                                            std::min(kCellSide, width - x), std::min(kCellSide, height - y), 0));
    }
  }
}

// The smallest rectangle holding every cell whose digest differs; nothing when none does.
std::optional<PixelRect> changed_area(const std::vector<std::uint64_t>& now, const std::vector<std::uint64_t>& before,
                                      std::uint32_t width, std::uint32_t height) {
  const std::uint32_t columns = (width + kCellSide - 1) / kCellSide;
  std::optional<PixelRect> area;
  for (std::size_t i = 0; i < now.size(); ++i) {
    if (now[i] == before[i]) continue;
    const auto cx = static_cast<std::uint32_t>(i % columns) * kCellSide;
    const auto cy = static_cast<std::uint32_t>(i / columns) * kCellSide;
    const PixelRect cell{cx, cy, std::min(cx + kCellSide, width), std::min(cy + kCellSide, height)};
    if (!area) {
      area = cell;
    } else {
      area = PixelRect{std::min(area->x0, cell.x0), std::min(area->y0, cell.y0), std::max(area->x1, cell.x1),
                       std::max(area->y1, cell.y1)};
    }
  }
  return area;
}

}  // namespace

std::expected<std::uint32_t, std::string> mask_faces(platform::FaceDetector& detector, std::span<std::uint8_t> frame,
                                                     std::uint32_t width, std::uint32_t height) {
  FaceMemory memory;
  return mask_faces(detector, frame, width, height, memory);
}

std::expected<std::uint32_t, std::string> mask_faces(platform::FaceDetector& detector, std::span<std::uint8_t> frame,
                                                     std::uint32_t width, std::uint32_t height, FaceMemory& memory) {
  if (width == 0 || height == 0 || frame.size() / 4 / width < height) {
    return std::unexpected(std::string(kFrameDimensionsError));
  }
  if (!detector.supported()) return std::unexpected(std::string(kFaceDetectorUnsupportedError));

  const std::size_t pixels = static_cast<std::size_t>(width) * height;
  // Working copies live for this frame alone: kept between frames (5 s apart) they only added to
  // the lesson's memory. Zeroed on every way out, an exception included, then freed; the one searched
  // is handed to the detector, which lets it go before its search.
  WipedBuffer<std::uint8_t> grey{prefaulted_bytes(pixels)};
  {
    const std::span<std::uint8_t> out = grey.view();
    for (std::size_t i = 0; i < pixels; ++i) {
      const std::uint8_t* p = frame.data() + i * 4;
      out[i] = static_cast<std::uint8_t>((77u * p[0] + 150u * p[1] + 29u * p[2]) >> 8);
    }
  }

  std::vector<std::uint64_t> cells;
  digest_cells(grey.view(), width, height, cells);
  const bool comparable = memory.width_ == width && memory.height_ == height && memory.cells_.size() == cells.size() &&
                          memory.since_whole_ + 1 < kWholeSearchEvery;
  std::optional<PixelRect> changed;
  if (comparable) changed = changed_area(cells, memory.cells_, width, height);
  memory.cells_.clear();  // valid again only once this frame's faces are known

  std::vector<platform::FaceBox> faces;
  const std::uint64_t frame_area = pixels;
  if (comparable && !changed) {
    faces = memory.faces_;  // nothing changed: the same faces
    memory.since_whole_ += 1;
  } else if (comparable && static_cast<std::uint64_t>(changed->x1 - changed->x0) * (changed->y1 - changed->y0) * 2 <=
                               frame_area) {
    // Searched around the change with a margin of a quarter of the frame's height, so that a face
    // reaching into the change is whole in the part. Faces of the last frame that the change does
    // not touch, or that the part cannot hold whole, are kept.
    const std::uint32_t margin = height / 4;
    const PixelRect search{changed->x0 - std::min(changed->x0, margin), changed->y0 - std::min(changed->y0, margin),
                           std::min(width, changed->x1 + margin), std::min(height, changed->y1 + margin)};
    const std::uint32_t pw = search.x1 - search.x0;
    const std::uint32_t ph = search.y1 - search.y0;
    WipedBuffer<std::uint8_t> part{prefaulted_bytes(static_cast<std::size_t>(pw) * ph)};
    for (std::uint32_t y = 0; y < ph; ++y) {
      std::memcpy(part.view().data() + static_cast<std::size_t>(y) * pw,
                  grey.view().data() + static_cast<std::size_t>(search.y0 + y) * width + search.x0, pw);
    }
    grey = WipedBuffer<std::uint8_t>();  // not needed beside the part during its search
    auto found = detector.detect_part(std::move(part), pw, ph, width);
    if (!found) return std::unexpected(fmt::format("FaceDetector detect: {}", found.error()));
    for (const platform::FaceBox& b : *found) faces.push_back({b.x + search.x0, b.y + search.y0, b.width, b.height});
    for (const platform::FaceBox& b : memory.faces_) {
      if (!changed->intersects(b) || !search.contains(b)) faces.push_back(b);
    }
    memory.since_whole_ += 1;
  } else {
    auto found = detector.detect(std::move(grey), width, height);
    if (!found) return std::unexpected(fmt::format("FaceDetector detect: {}", found.error()));
    faces = std::move(*found);
    memory.since_whole_ = 0;
  }
  memory.cells_ = std::move(cells);
  memory.faces_ = faces;
  memory.width_ = width;
  memory.height_ = height;

  std::vector<FaceBoxF> boxes;
  boxes.reserve(faces.size());
  const auto fw = static_cast<float>(width);
  const auto fh = static_cast<float>(height);
  for (const platform::FaceBox& b : faces) {
    boxes.push_back({static_cast<float>(b.x) / fw, static_cast<float>(b.y) / fh, static_cast<float>(b.width) / fw,
                     static_cast<float>(b.height) / fh});
  }
  return paint_face_masks(frame, width, height, boxes);
}

}  // namespace kavro::session
