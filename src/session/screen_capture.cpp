#include "session/screen_capture.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <span>

#include <fmt/format.h>

#include "common/wiped_buffer.h"
#include "session/face_mask.h"

namespace kavro::session {

namespace {

constexpr std::uint32_t kMaxSide = 1280;
constexpr std::uint32_t kMinScaledSide = 16;
constexpr std::uint32_t kMinFingerprintSide = 8;
constexpr std::uint32_t kFullSamplingSide = 1024;
constexpr std::uint32_t kGridSide = 32;
constexpr int kChangedCellDelta = 14;
constexpr std::uint32_t kHashNeedsChangedCells = 2;

// Grid column c belongs to block column floor(9c / 32).
constexpr std::uint32_t block_column(std::uint32_t c) { return 9 * c / kGridSide; }

// Zeros `pixels` when the scope ends, however it ends, if `written` is then true.
class WipeOnExit {
 public:
  WipeOnExit(std::span<std::uint8_t> pixels, const bool& written) : pixels_(pixels), written_(written) {}
  WipeOnExit(const WipeOnExit&) = delete;
  WipeOnExit& operator=(const WipeOnExit&) = delete;
  ~WipeOnExit() {
    if (written_) wipe(pixels_);
  }

 private:
  std::span<std::uint8_t> pixels_;
  const bool& written_;
};

}  // namespace

ScreenFingerprint::~ScreenFingerprint() { wipe_bytes(grid.data(), grid.size()); }

CapturedFrame::~CapturedFrame() { wipe_allocation(jpeg); }

CapturedFrame& CapturedFrame::operator=(CapturedFrame&& other) noexcept {
  if (this != &other) {
    wipe_allocation(jpeg);
    jpeg = std::move(other.jpeg);
    width = other.width;
    height = other.height;
    diff_pct = other.diff_pct;
    hamming_distance = other.hamming_distance;
    fingerprint = std::move(other.fingerprint);
    face_mask = std::move(other.face_mask);
  }
  return *this;
}

FrameSize capture_size(std::uint32_t screen_width, std::uint32_t screen_height) {
  if (screen_width <= kMaxSide && screen_height <= kMaxSide) return {screen_width, screen_height};
  const double s = static_cast<double>(kMaxSide) / static_cast<double>(std::max(screen_width, screen_height));
  const auto width = static_cast<std::uint32_t>(std::floor(screen_width * s));
  const auto height = static_cast<std::uint32_t>(std::floor(screen_height * s));
  return {std::max(width, kMinScaledSide), std::max(height, kMinScaledSide)};
}

std::optional<ScreenFingerprint> fingerprint_frame(std::uint32_t width, std::uint32_t height,
                                                   std::span<const std::uint8_t> frame) {
  if (width < kMinFingerprintSide || height < kMinFingerprintSide) return std::nullopt;
  if (frame.size() / 4 / width < height) return std::nullopt;

  const std::uint32_t x_step = width <= kFullSamplingSide ? 1 : 2;
  const std::uint32_t y_step = height <= kFullSamplingSide ? 1 : 2;
  std::vector<std::uint32_t> cell_of_column(width);
  for (std::uint32_t x = 0; x < width; x += x_step) {
    cell_of_column[x] = std::min<std::uint64_t>(static_cast<std::uint64_t>(x) * kGridSide / width, kGridSide - 1);
  }
  std::array<std::uint64_t, 1024> sum{};
  std::array<std::uint64_t, 1024> count{};
  for (std::uint32_t y = 0; y < height; y += y_step) {
    const auto cy =
        static_cast<std::uint32_t>(std::min<std::uint64_t>(static_cast<std::uint64_t>(y) * kGridSide / height, 31));
    const std::uint8_t* row = frame.data() + static_cast<std::size_t>(y) * width * 4;
    for (std::uint32_t x = 0; x < width; x += x_step) {
      const std::uint8_t* p = row + static_cast<std::size_t>(x) * 4;
      const std::uint32_t cell = cy * kGridSide + cell_of_column[x];
      sum[cell] += brightness(p[0], p[1], p[2]);
      count[cell] += 1;
    }
  }

  ScreenFingerprint fp;
  for (std::size_t i = 0; i < fp.grid.size(); ++i) {
    fp.grid[i] = count[i] == 0 ? 0 : static_cast<std::uint8_t>(std::min<std::uint64_t>(sum[i] / count[i], 255));
  }
  std::uint64_t hash = 0;
  for (std::uint32_t r = 0; r < 8; ++r) {
    std::array<std::uint32_t, 9> block_sum{};
    std::array<std::uint32_t, 9> block_cells{};
    for (std::uint32_t gy = 4 * r; gy < 4 * r + 4; ++gy) {
      for (std::uint32_t c = 0; c < kGridSide; ++c) {
        block_sum[block_column(c)] += fp.grid[gy * kGridSide + c];
        block_cells[block_column(c)] += 1;
      }
    }
    std::array<std::uint32_t, 9> mean{};
    for (std::size_t k = 0; k < mean.size(); ++k) mean[k] = block_sum[k] / block_cells[k];
    for (std::uint32_t k = 0; k < 8; ++k) {
      if (mean[k + 1] < mean[k]) hash |= std::uint64_t{1} << (8 * r + k);
    }
  }
  fp.hash = hash;
  return fp;
}

ScreenChange measure_change(const ScreenFingerprint& current, const ScreenFingerprint& previous) {
  std::uint32_t sum_diff = 0;
  std::uint32_t changed = 0;
  for (std::size_t i = 0; i < current.grid.size(); ++i) {
    const int d = std::abs(static_cast<int>(current.grid[i]) - static_cast<int>(previous.grid[i]));
    sum_diff += static_cast<std::uint32_t>(d);
    if (d > kChangedCellDelta) ++changed;
  }
  const auto hamming = static_cast<std::uint32_t>(std::popcount(current.hash ^ previous.hash));
  // The order of the operations matters: thresholds are compared against these exact floats.
  const float cell_pct = static_cast<float>(changed) * 100.0f * (1.0f / 1024.0f);
  const float mean_pct = static_cast<float>(sum_diff) * 100.0f / 261120.0f * 1.5f;
  const float hash_pct =
      changed > kHashNeedsChangedCells ? static_cast<float>(hamming) * 100.0f * (1.0f / 64.0f) * 0.75f : 0.0f;
  const float diff_pct = std::min(std::max(std::max(cell_pct, mean_pct), hash_pct), 100.0f);
  return {diff_pct, hamming};
}

std::expected<std::vector<std::uint8_t>, std::string> encode_jpeg(platform::JpegEncoder& encoder, std::uint32_t width,
                                                                 std::uint32_t height,
                                                                 std::span<const std::uint8_t> frame, int quality) {
  // The encoder reads the 4-byte pixels as they are and skips the alpha byte itself, so no
  // separate 3-byte copy of the picture is made.
  auto jpeg = encoder.encode_rgbx(frame, width, height, quality);
  if (!jpeg) return std::unexpected(fmt::format("{}{}", kJpegErrorPrefix, jpeg.error()));
  return jpeg;
}

CaptureResult capture_screenshot(const CaptureServices& services, const std::optional<ScreenFingerprint>& previous,
                                 float threshold_pct, CaptureMemory* memory) {
  const auto screen = services.screen.primary_screen();
  if (!screen) return std::unexpected(screen.error());
  const FrameSize size = capture_size(screen->width, screen->height);

  CaptureMemory scratch;
  CaptureMemory& kept = memory != nullptr ? *memory : scratch;
  // The frame lives for this capture alone (the next is 5 s away). It is made without being
  // filled: a screen that did not change is never copied into it, and then none of its pages is
  // touched (each would be mapped and zeroed for nothing). Once written, it is zeroed before it is
  // freed.
  const std::size_t frame_bytes = static_cast<std::size_t>(size.width) * size.height * 4;
  const std::unique_ptr<std::uint8_t[]> frame_pixels(new std::uint8_t[frame_bytes]);
  const std::span<std::uint8_t> frame(frame_pixels.get(), frame_bytes);
  bool frame_written = true;
  const WipeOnExit zero_frame(frame, frame_written);
  // A screen as it was at the last capture gives the frame that capture masked: the answer is
  // the same unless the frame must be kept, which needs its JPEG and so the pixels again.
  std::optional<std::uint64_t> last_digest;
  if (kept.raw_digest_ && kept.fingerprint_ && kept.size_ == size) last_digest = kept.raw_digest_;
  auto copied = services.screen.capture_unless_unchanged(*screen, size.width, size.height, frame, last_digest);
  frame_written = !(copied && copied->unchanged);
  if (copied && copied->unchanged && previous) {
    const ScreenChange change = measure_change(*kept.fingerprint_, *previous);
    if (threshold_pct > change.diff_pct) return UnchangedFrame{change.diff_pct, change.hamming_distance};
  }
  kept.raw_digest_.reset();
  kept.fingerprint_.reset();
  if (copied && copied->unchanged) {
    frame_written = true;
    copied = services.screen.capture_unless_unchanged(*screen, size.width, size.height, frame, std::nullopt);
  }
  if (!copied) return std::unexpected(copied.error());

  auto face_mask = mask_faces(services.faces, frame, size.width, size.height, kept.faces_);

  auto fingerprint = fingerprint_frame(size.width, size.height, frame);
  if (!fingerprint) return std::unexpected(std::string(kFrameTooSmallError));
  if (face_mask && copied->raw_digest) {
    kept.raw_digest_ = copied->raw_digest;
    kept.size_ = size;
    kept.fingerprint_ = *fingerprint;
  }

  ScreenChange change{100.0f, 64};
  if (previous) {
    change = measure_change(*fingerprint, *previous);
    if (threshold_pct > change.diff_pct) return UnchangedFrame{change.diff_pct, change.hamming_distance};
  }

  auto jpeg = encode_jpeg(services.jpeg, size.width, size.height, frame, kScreenshotJpegQuality);
  if (!jpeg) return std::unexpected(jpeg.error());

  CapturedFrame captured;
  captured.jpeg = std::move(*jpeg);
  captured.width = size.width;
  captured.height = size.height;
  captured.diff_pct = change.diff_pct;
  captured.hamming_distance = change.hamming_distance;
  captured.fingerprint = *fingerprint;
  captured.face_mask = std::move(face_mask);
  return CaptureResult(std::in_place, std::move(captured));
}

}  // namespace kavro::session
