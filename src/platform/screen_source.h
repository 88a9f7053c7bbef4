#pragma once
// The screen as a picture source: where the primary screen is and a scaled copy of it.
// The Linux implementation (X11) is in screen_source_x11.h; tests may use it against Xvfb.
#include <cstdint>
#include <expected>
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
};

}  // namespace kavro::platform
