#pragma once
// The screen as a picture source: where the primary screen is and a scaled copy of it.
// The Linux implementation (X11) is in screen_source_x11.h; tests may use it against Xvfb.
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>

namespace kavro::platform {

// A rectangle of the desktop in device pixels.
struct ScreenRect {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  friend bool operator==(const ScreenRect&, const ScreenRect&) = default;
};

// What a capture saw of the raw screen.
struct CaptureOutcome {
  // A digest of the raw pixels with the area and output size (frame_digest.h); std::nullopt where
  // the source cannot make one.
  std::optional<std::uint64_t> raw_digest;
  // The digest equals the one the caller passed: the screen is as it was and `out` was not written.
  bool unchanged = false;
};

class ScreenSource {
 public:
  virtual ~ScreenSource() = default;

  // The primary screen's rectangle. An error text when there is no screen to capture (no display,
  // a Wayland session, a lost connection). Any thread; calls are serialised inside.
  virtual std::expected<ScreenRect, std::string> primary_screen() = 0;

  // Copies `area` of the desktop into `out`, scaled to out_width x out_height by area averaging:
  // 4 bytes per pixel in the order red, green, blue, alpha (always 255), rows top to bottom, no
  // padding. `out` must hold out_width * out_height * 4 bytes; on an error its content is
  // unspecified. Every buffer of the source that held the screen's pixels is zeroed before the
  // call returns. Blocking; any thread; calls are serialised inside.
  virtual std::expected<void, std::string> capture(const ScreenRect& area, std::uint32_t out_width,
                                                   std::uint32_t out_height, std::span<std::uint8_t> out) = 0;

  // Like capture, and answers the raw pixels' digest; when it equals `last_digest` (the digest a
  // previous call answered), the copy is not scaled or converted and `out` is left as it was, so a
  // screen that did not change costs one copy and one digest. Sources that cannot make a digest
  // capture every time.
  virtual std::expected<CaptureOutcome, std::string> capture_unless_unchanged(const ScreenRect& area,
                                                                            std::uint32_t out_width,
                                                                            std::uint32_t out_height,
                                                                            std::span<std::uint8_t> out,
                                                                            std::optional<std::uint64_t> last_digest) {
    (void)last_digest;
    auto copied = capture(area, out_width, out_height, out);
    if (!copied) return std::unexpected(copied.error());
    return CaptureOutcome{};
  }
};

}  // namespace kavro::platform
