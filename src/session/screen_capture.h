#pragma once
// One screenshot of the primary screen for the screenshot loop: captured at most 1280 pixels on
// its longer side, faces masked, compared with the last kept frame through a brightness
// fingerprint, and encoded as JPEG only when it changed enough.
#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/face_detector.h"
#include "platform/jpeg_encoder.h"
#include "platform/screen_source.h"
#include "session/face_mask.h"

namespace kavro::session {

inline constexpr std::string_view kFrameTooSmallError = "Captured screen image was too small to fingerprint";
inline constexpr std::string_view kJpegErrorPrefix = "JPEG encoding failed: ";
inline constexpr int kScreenshotJpegQuality = 80;

// A 32 x 32 grid of mean brightness (row order) and a 64-bit difference hash of the frame.
// The grid is zeroed when the fingerprint is destroyed.
struct ScreenFingerprint {
  std::array<std::uint8_t, 1024> grid{};
  std::uint64_t hash = 0;
  ~ScreenFingerprint();
};

struct FrameSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  friend bool operator==(const FrameSize&, const FrameSize&) = default;
};

// The size a screen is captured at: unchanged up to 1280 pixels on both sides; otherwise scaled
// so that the longer side is 1280, each side at least 16. Pure.
FrameSize capture_size(std::uint32_t screen_width, std::uint32_t screen_height);

// Brightness (0..255) of one pixel, the weights shared with the face detector's grey image.
constexpr std::uint8_t brightness(std::uint8_t red, std::uint8_t green, std::uint8_t blue) {
  return static_cast<std::uint8_t>((77u * red + 150u * green + 29u * blue) >> 8);
}

// The fingerprint of an RGBA frame; nothing when a side is below 8 pixels or the buffer is
// shorter than width * height * 4 bytes. Pure.
std::optional<ScreenFingerprint> fingerprint_frame(std::uint32_t width, std::uint32_t height,
                                                   std::span<const std::uint8_t> frame);

struct ScreenChange {
  float diff_pct = 0;                  // 0..100
  std::uint32_t hamming_distance = 0;  // 0..64
};

// How much `current` differs from `previous`: the largest of the share of changed grid cells,
// the weighted mean brightness difference and (once more than two cells changed) the weighted
// hash distance, capped at 100. Pure.
ScreenChange measure_change(const ScreenFingerprint& current, const ScreenFingerprint& previous);

// JPEG bytes of an RGBA frame (the alpha byte is dropped), or "JPEG encoding failed: {}".
std::expected<std::vector<std::uint8_t>, std::string> encode_jpeg(platform::JpegEncoder& encoder, std::uint32_t width,
                                                                 std::uint32_t height,
                                                                 std::span<const std::uint8_t> frame, int quality);

// A frame worth keeping. Its JPEG bytes are zeroed on destruction unless moved out first; whoever
// takes them zeroes them when done.
struct CapturedFrame {
  std::vector<std::uint8_t> jpeg;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  float diff_pct = 0;
  std::uint32_t hamming_distance = 0;
  ScreenFingerprint fingerprint;
  // The number of face rectangles painted, or why masking failed (the frame is then unmasked).
  std::expected<std::uint32_t, std::string> face_mask;

  CapturedFrame() = default;
  CapturedFrame(CapturedFrame&&) noexcept = default;
  // Zeroes the JPEG it replaces, as destruction does.
  CapturedFrame& operator=(CapturedFrame&& other) noexcept;
  CapturedFrame(const CapturedFrame&) = delete;
  CapturedFrame& operator=(const CapturedFrame&) = delete;
  ~CapturedFrame();
};

// The screen changed less than the threshold since the last kept frame; no JPEG was made.
struct UnchangedFrame {
  float diff_pct = 0;
  std::uint32_t hamming_distance = 0;
};

using CaptureResult = std::expected<std::variant<CapturedFrame, UnchangedFrame>, std::string>;

// The platform services one capture uses.
struct CaptureServices {
  platform::ScreenSource& screen;
  platform::FaceDetector& faces;
  platform::JpegEncoder& jpeg;
};

// What a screenshot loop keeps from one capture to the next: what the last capture found, so that
// a screen whose raw pixels did not change is not scaled, masked and fingerprinted again, and the
// face search's memory. No pixels: the working buffers live for one capture, are zeroed and freed
// (blocks this large are mapped apart from the malloc arenas, so freeing gives them back to the
// system; kept, they were 5 MiB of a lesson's memory for 70 ms of use every 5 s). One capture at a
// time (the loop's own).
class CaptureMemory {
 public:
  CaptureMemory() = default;
  CaptureMemory(const CaptureMemory&) = delete;
  CaptureMemory& operator=(const CaptureMemory&) = delete;

 private:
  friend CaptureResult capture_screenshot(const CaptureServices&, const std::optional<ScreenFingerprint>&, float,
                                          CaptureMemory*);
  FaceMemory faces_;
  // The last fully processed capture: its raw digest, size and masked fingerprint (kept only when
  // its masking worked).
  std::optional<std::uint64_t> raw_digest_;
  FrameSize size_;
  std::optional<ScreenFingerprint> fingerprint_;
};

// Captures the primary screen, masks faces and compares the frame with `previous` (the last kept
// frame's fingerprint; none while no frame has been kept, which keeps this one with diff 100 and
// distance 64). A diff below `threshold_pct` answers UnchangedFrame; a diff equal to it keeps the
// frame. A masking failure does not fail the capture: it travels in the frame. Every buffer that
// held the screen's pixels is zeroed before the call returns. With `memory`, a screen whose raw
// pixels equal the last capture's answers from what that capture found (the same masked frame gives
// the same fingerprint); should such a frame have to be kept, it is captured and processed in full. Blocking; a blocking-pool thread.
CaptureResult capture_screenshot(const CaptureServices& services, const std::optional<ScreenFingerprint>& previous,
                                 float threshold_pct, CaptureMemory* memory = nullptr);

}  // namespace kavro::session
