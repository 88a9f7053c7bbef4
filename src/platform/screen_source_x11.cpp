#include "platform/screen_source_x11.h"

#include "common/allocator.h"
#include "common/wiped_buffer.h"
#include "platform/frame_digest.h"
#include "platform/screen_source_scale.h"

#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include <fmt/format.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xrandr.h>
// Per-connection error hooks live in the extension-writer header, which defines min and max.
#include <X11/Xlibint.h>
#undef min
#undef max

namespace kavro::platform {

namespace {

// Xlib reports errors through process-wide handlers whose defaults end the process. Our
// connection is private, so its protocol errors are diverted per connection (XESetWireToError)
// into the trap of the call that is running, and a lost connection is reported to that call
// instead of ending the program. The thread that makes a request on our connection is the one that
// receives its errors, hence traps per thread. A trap follows the source's connection slot, so it
// also covers a connection opened or closed during the call.
struct ErrorTrap;
thread_local ErrorTrap* t_active_trap = nullptr;

struct ErrorTrap {
  explicit ErrorTrap(Display* const& display) : display(display), previous(t_active_trap) { t_active_trap = this; }
  ~ErrorTrap() { t_active_trap = previous; }
  ErrorTrap(const ErrorTrap&) = delete;
  ErrorTrap& operator=(const ErrorTrap&) = delete;

  Display* const& display;
  ErrorTrap* previous;
  int error_code = 0;
  int request_code = 0;
};

ErrorTrap* trap_for(Display* display) {
  for (ErrorTrap* trap = t_active_trap; trap != nullptr; trap = trap->previous) {
    if (trap->display == display) return trap;
  }
  return nullptr;
}

Bool divert_error(Display* display, XErrorEvent*, xError* wire) {
  if (ErrorTrap* trap = trap_for(display); trap != nullptr && trap->error_code == 0) {
    trap->error_code = wire->errorCode;
    trap->request_code = wire->majorCode;
  }
  return False;  // never passed on to the process-wide handler
}

// The I/O error handler is process-wide and cannot be set per connection: ours answers for our
// connections (Xlib then calls the connection's exit hook, which marks it lost) and hands every
// other connection to the handler that was installed before.
XIOErrorHandler previous_io_handler = nullptr;

int on_any_io_error(Display* display) {
  if (trap_for(display) != nullptr) return 0;
  return previous_io_handler != nullptr ? previous_io_handler(display) : 0;
}

void install_io_error_hook() {
  static std::once_flag once;
  std::call_once(once, [] { previous_io_handler = XSetIOErrorHandler(on_any_io_error); });
}

std::string env_value(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string() : std::string(value);
}

// Where the bits of one colour channel sit in a pixel value.
struct Channel {
  int shift = 0;
  int bits = 0;
};

Channel channel_of(unsigned long mask) {
  Channel c;
  if (mask == 0) return c;
  while (((mask >> c.shift) & 1u) == 0) ++c.shift;
  while (c.shift + c.bits < static_cast<int>(sizeof(unsigned long) * 8) && ((mask >> (c.shift + c.bits)) & 1u) != 0) {
    ++c.bits;
  }
  return c;
}

std::uint8_t to_byte(std::uint32_t value, const Channel& c) {
  const std::uint32_t v = (value >> c.shift) & ((1u << c.bits) - 1u);
  if (c.bits == 8) return static_cast<std::uint8_t>(v);
  const std::uint32_t max = (1u << c.bits) - 1u;
  return static_cast<std::uint8_t>((v * 255u + max / 2) / max);
}

// How to read the pixels of one XImage.
struct PixelLayout {
  int bytes_per_pixel = 0;
  bool msb_first = false;
  Channel red, green, blue;
  // Byte positions of red, green and blue inside a pixel when each is a whole byte; -1 otherwise.
  int red_byte = -1, green_byte = -1, blue_byte = -1;

  bool byte_aligned() const { return red_byte >= 0 && green_byte >= 0 && blue_byte >= 0; }
};

std::expected<PixelLayout, std::string> layout_of(const XImage& image) {
  PixelLayout layout;
  if (image.format != ZPixmap || (image.bits_per_pixel != 16 && image.bits_per_pixel != 24 &&
                                  image.bits_per_pixel != 32)) {
    return std::unexpected(fmt::format("Unsupported screen pixel format: {} bits per pixel", image.bits_per_pixel));
  }
  layout.bytes_per_pixel = image.bits_per_pixel / 8;
  layout.msb_first = image.byte_order == MSBFirst;
  layout.red = channel_of(image.red_mask);
  layout.green = channel_of(image.green_mask);
  layout.blue = channel_of(image.blue_mask);
  for (const Channel* c : {&layout.red, &layout.green, &layout.blue}) {
    if (c->bits == 0 || c->bits > 16 || c->shift + c->bits > image.bits_per_pixel) {
      return std::unexpected(std::string("Unsupported screen pixel format: no true-colour channel masks"));
    }
  }
  auto byte_index = [&](const Channel& c) {
    if (c.bits != 8 || c.shift % 8 != 0) return -1;
    const int k = c.shift / 8;
    return layout.msb_first ? layout.bytes_per_pixel - 1 - k : k;
  };
  if (layout.bytes_per_pixel >= 3) {
    layout.red_byte = byte_index(layout.red);
    layout.green_byte = byte_index(layout.green);
    layout.blue_byte = byte_index(layout.blue);
  }
  return layout;
}

// Converts rows of screen pixels to red, green, blue, 255.
void convert_rows(const std::uint8_t* src, std::size_t src_stride, const PixelLayout& layout, std::uint32_t width,
                  std::uint32_t height, std::uint8_t* dst) {
  const int bpp = layout.bytes_per_pixel;
  for (std::uint32_t y = 0; y < height; ++y) {
    const std::uint8_t* s = src + y * src_stride;
    std::uint8_t* d = dst + static_cast<std::size_t>(y) * width * 4;
    if (layout.byte_aligned()) {
      // Each pixel is read whole before it is written, so that `dst` may be `src` (4 bytes a pixel).
      for (std::uint32_t x = 0; x < width; ++x, s += bpp, d += 4) {
        const std::uint8_t red = s[layout.red_byte];
        const std::uint8_t green = s[layout.green_byte];
        const std::uint8_t blue = s[layout.blue_byte];
        d[0] = red;
        d[1] = green;
        d[2] = blue;
        d[3] = 255;
      }
    } else {
      for (std::uint32_t x = 0; x < width; ++x, s += bpp, d += 4) {
        std::uint32_t value = 0;
        for (int i = 0; i < bpp; ++i) {
          const int shift = layout.msb_first ? 8 * (bpp - 1 - i) : 8 * i;
          value |= static_cast<std::uint32_t>(s[i]) << shift;
        }
        d[0] = to_byte(value, layout.red);
        d[1] = to_byte(value, layout.green);
        d[2] = to_byte(value, layout.blue);
        d[3] = 255;
      }
    }
  }
}

class X11ScreenSource final : public ScreenSource {
 public:
  explicit X11ScreenSource(std::optional<std::string> display_name) : display_name_(std::move(display_name)) {}
  ~X11ScreenSource() override {
    std::lock_guard lock(mutex_);
    ErrorTrap trap(display_);
    disconnect();
  }
  X11ScreenSource(const X11ScreenSource&) = delete;
  X11ScreenSource& operator=(const X11ScreenSource&) = delete;

  std::expected<ScreenRect, std::string> primary_screen() override {
    std::lock_guard lock(mutex_);
    ErrorTrap trap(display_);
    if (auto connected = ensure_connected(); !connected) return std::unexpected(connected.error());
    const Window root = DefaultRootWindow(display_);
    ScreenRect rect{0, 0, static_cast<std::uint32_t>(std::max(0, DisplayWidth(display_, DefaultScreen(display_)))),
                    static_cast<std::uint32_t>(std::max(0, DisplayHeight(display_, DefaultScreen(display_))))};
    if (auto root_size = root_geometry(); root_size) rect = *root_size;
    if (auto primary = randr_primary(root)) rect = *primary;
    if (broken_) {
      disconnect();
      return std::unexpected(std::string("The X display connection was lost"));
    }
    if (rect.width == 0 || rect.height == 0) return std::unexpected(std::string(kScreenMetricsError));
    return rect;
  }

  std::expected<void, std::string> capture(const ScreenRect& area, std::uint32_t out_width, std::uint32_t out_height,
                                           std::span<std::uint8_t> out) override {
    auto copied = capture_checked(area, out_width, out_height, out, std::nullopt, false);
    if (!copied) return std::unexpected(copied.error());
    return {};
  }

  std::expected<CaptureOutcome, std::string> capture_unless_unchanged(const ScreenRect& area, std::uint32_t out_width,
                                                                    std::uint32_t out_height,
                                                                    std::span<std::uint8_t> out,
                                                                    std::optional<std::uint64_t> last_digest) override {
    return capture_checked(area, out_width, out_height, out, last_digest, true);
  }

 private:
  std::expected<CaptureOutcome, std::string> capture_checked(const ScreenRect& area, std::uint32_t out_width,
                                                             std::uint32_t out_height, std::span<std::uint8_t> out,
                                                             std::optional<std::uint64_t> last_digest, bool digest) {
    std::lock_guard lock(mutex_);
    if (area.width == 0 || area.height == 0 || area.width > 1u << 15 || area.height > 1u << 15 || out_width == 0 ||
        out_height == 0 || out_width > area.width || out_height > area.height) {
      return std::unexpected(std::string("Screen capture size is out of range"));
    }
    if (out.size() / 4 / out_width < out_height) {
      return std::unexpected(std::string("Screen capture buffer is too small"));
    }
    ErrorTrap trap(display_);
    if (auto connected = ensure_connected(); !connected) return std::unexpected(connected.error());
    auto result = capture_locked(area, out_width, out_height, out, last_digest, digest);
    if (broken_) {
      disconnect();
      return std::unexpected(std::string("The X display connection was lost"));
    }
    return result;
  }

  std::expected<void, std::string> ensure_connected() {
    if (display_ != nullptr) return {};
    std::string name;
    const bool wayland = !env_value("WAYLAND_DISPLAY").empty();
    if (display_name_) {
      name = *display_name_;
    } else {
      name = env_value("DISPLAY");
      if (name.empty()) return std::unexpected(std::string(wayland ? kWaylandNoX11Error : kNoDisplayError));
    }
    install_io_error_hook();
    Display* display = XOpenDisplay(name.c_str());
    if (display == nullptr) {
      if (wayland) return std::unexpected(std::string(kWaylandNoX11Error));
      return std::unexpected(fmt::format("Cannot open X display \"{}\"", name));
    }
    for (int code = 1; code < 256; ++code) XESetWireToError(display, code, divert_error);
    XSetIOErrorExitHandler(display, &X11ScreenSource::on_io_error, this);
    display_ = display;
    broken_ = false;

    int opcode = 0, event = 0, error = 0;
    if (XQueryExtension(display_, "XWAYLAND", &opcode, &event, &error)) {
      disconnect();
      return std::unexpected(std::string(kXWaylandError));
    }
    int rr_event = 0, rr_error = 0;
    randr_version_ = 0;
    if (XRRQueryExtension(display_, &rr_event, &rr_error)) {
      int major = 0, minor = 0;
      if (XRRQueryVersion(display_, &major, &minor)) randr_version_ = major * 100 + minor;
    }
    // Asked by name first: the XShm call itself prints a complaint when the extension is missing.
    shm_usable_ = XQueryExtension(display_, "MIT-SHM", &opcode, &event, &error) && XShmQueryExtension(display_);
    return {};
  }

  static void on_io_error(Display*, void* self) {
    // Returning (instead of exiting, Xlib's default) leaves the connection dead but the program
    // alive; the next call opens a new connection.
    static_cast<X11ScreenSource*>(self)->broken_ = true;
  }

  void disconnect() {
    release_segment();
    if (display_ != nullptr) XCloseDisplay(display_);
    display_ = nullptr;
    broken_ = false;
  }

  std::optional<ScreenRect> root_geometry() {
    Window root_return = 0;
    int x = 0, y = 0;
    unsigned int w = 0, h = 0, border = 0, depth = 0;
    if (!XGetGeometry(display_, DefaultRootWindow(display_), &root_return, &x, &y, &w, &h, &border, &depth)) {
      return std::nullopt;
    }
    return ScreenRect{0, 0, w, h};
  }

  std::optional<ScreenRect> randr_primary(Window root) {
    if (randr_version_ >= 105) {
      int count = 0;
      XRRMonitorInfo* monitors = XRRGetMonitors(display_, root, True, &count);
      std::optional<ScreenRect> found;
      for (int i = 0; monitors != nullptr && i < count; ++i) {
        const XRRMonitorInfo& m = monitors[i];
        if (m.primary && m.width > 0 && m.height > 0) {
          found = ScreenRect{m.x, m.y, static_cast<std::uint32_t>(m.width), static_cast<std::uint32_t>(m.height)};
          break;
        }
      }
      if (monitors != nullptr) XRRFreeMonitors(monitors);
      return found;
    }
    if (randr_version_ >= 103) {
      const RROutput output = XRRGetOutputPrimary(display_, root);
      if (output == None) return std::nullopt;
      XRRScreenResources* resources = XRRGetScreenResourcesCurrent(display_, root);
      if (resources == nullptr) return std::nullopt;
      std::optional<ScreenRect> found;
      if (XRROutputInfo* info = XRRGetOutputInfo(display_, resources, output); info != nullptr) {
        if (info->crtc != None) {
          if (XRRCrtcInfo* crtc = XRRGetCrtcInfo(display_, resources, info->crtc); crtc != nullptr) {
            if (crtc->mode != None && crtc->width > 0 && crtc->height > 0) {
              found = ScreenRect{crtc->x, crtc->y, crtc->width, crtc->height};
            }
            XRRFreeCrtcInfo(crtc);
          }
        }
        XRRFreeOutputInfo(info);
      }
      XRRFreeScreenResources(resources);
      return found;
    }
    return std::nullopt;
  }

  std::string x_error_text(const char* what, const ErrorTrap& trap) {
    char text[128] = {};
    XGetErrorText(display_, trap.error_code, text, sizeof text);
    return fmt::format("{} failed: {} (X error {}, request {})", what, text, trap.error_code, trap.request_code);
  }

  // A shared-memory image of the given size, made on first use and kept while the size holds.
  XImage* shm_image(std::uint32_t width, std::uint32_t height) {
    if (!shm_usable_) return nullptr;
    if (shm_image_ != nullptr && shm_width_ == width && shm_height_ == height) return shm_image_;
    release_segment();
    const int screen = DefaultScreen(display_);
    // The image keeps a pointer to the segment record, so the record lives in the object.
    shm_info_ = {};
    XImage* image = XShmCreateImage(display_, DefaultVisual(display_, screen),
                                    static_cast<unsigned>(DefaultDepth(display_, screen)), ZPixmap, nullptr,
                                    &shm_info_, width, height);
    if (image == nullptr) {
      shm_usable_ = false;
      return nullptr;
    }
    const std::size_t size = static_cast<std::size_t>(image->bytes_per_line) * image->height;
    shm_info_.shmid = shmget(IPC_PRIVATE, size, IPC_CREAT | 0600);
    if (shm_info_.shmid < 0) {
      XDestroyImage(image);
      shm_info_ = {};
      shm_usable_ = false;
      return nullptr;
    }
    void* address = shmat(shm_info_.shmid, nullptr, 0);
    // Marked for removal at once: the segment disappears with its last attachment, also when this
    // process or the X server dies. Linux lets the server attach a segment marked this way.
    shmctl(shm_info_.shmid, IPC_RMID, nullptr);
    if (address == reinterpret_cast<void*>(-1)) {
      XDestroyImage(image);
      shm_info_ = {};
      shm_usable_ = false;
      return nullptr;
    }
    shm_info_.shmaddr = static_cast<char*>(address);
    shm_info_.readOnly = False;
    image->data = shm_info_.shmaddr;
    ErrorTrap trap(display_);
    const Bool attached = XShmAttach(display_, &shm_info_);
    XSync(display_, False);
    if (!attached || trap.error_code != 0 || broken_) {
      // Typically a server on another machine: it cannot see our memory. Plain GetImage it is.
      image->data = nullptr;
      XDestroyImage(image);
      shmdt(address);
      shm_info_ = {};
      shm_usable_ = false;
      return nullptr;
    }
    shm_image_ = image;
    shm_size_ = size;
    shm_width_ = width;
    shm_height_ = height;
    return shm_image_;
  }

  void release_segment() {
    if (shm_image_ == nullptr) return;
    wipe_bytes(shm_info_.shmaddr, shm_size_);
    if (display_ != nullptr && !broken_) {
      XShmDetach(display_, &shm_info_);
      XSync(display_, False);
    }
    shm_image_->data = nullptr;
    XDestroyImage(shm_image_);
    shmdt(shm_info_.shmaddr);
    shm_image_ = nullptr;
    shm_info_ = {};
    shm_size_ = 0;
    shm_width_ = shm_height_ = 0;
  }

  std::expected<CaptureOutcome, std::string> capture_locked(const ScreenRect& area, std::uint32_t out_width,
                                                            std::uint32_t out_height, std::span<std::uint8_t> out,
                                                            std::optional<std::uint64_t> last_digest, bool digest) {
    ErrorTrap trap(display_);
    const Window root = DefaultRootWindow(display_);
    const auto root_size = root_geometry();
    if (!root_size) return std::unexpected(std::string("The X screen's size cannot be read"));
    if (area.x < 0 || area.y < 0 || static_cast<std::uint64_t>(area.x) + area.width > root_size->width ||
        static_cast<std::uint64_t>(area.y) + area.height > root_size->height) {
      return std::unexpected(fmt::format("Screen capture area {}x{}+{}+{} lies outside the screen {}x{}", area.width,
                                         area.height, area.x, area.y, root_size->width, root_size->height));
    }

    XImage* image = shm_image(area.width, area.height);
    bool shared = false;
    if (image != nullptr) {
      if (XShmGetImage(display_, root, image, area.x, area.y, AllPlanes) && trap.error_code == 0 && !broken_) {
        shared = true;
      } else {
        if (broken_) return std::unexpected(std::string("The X display connection was lost"));
        const std::string text = x_error_text("XShmGetImage", trap);
        wipe_bytes(shm_info_.shmaddr, shm_size_);
        return std::unexpected(text);
      }
    } else {
      image = XGetImage(display_, root, area.x, area.y, area.width, area.height, AllPlanes, ZPixmap);
      if (image == nullptr || trap.error_code != 0 || broken_) {
        if (image != nullptr) {
          wipe_bytes(image->data, static_cast<std::size_t>(image->bytes_per_line) * image->height);
          XDestroyImage(image);
        }
        if (broken_) return std::unexpected(std::string("The X display connection was lost"));
        return std::unexpected(x_error_text("XGetImage", trap));
      }
    }

    std::expected<CaptureOutcome, std::string> result;
    if (digest) {
      // The sizes and the pixel format take part: the same bytes read another way are another frame.
      const std::uint64_t seed = (static_cast<std::uint64_t>(out_width) << 48) ^
                                 (static_cast<std::uint64_t>(out_height) << 32) ^
                                 (static_cast<std::uint64_t>(image->bits_per_pixel) << 24) ^ image->red_mask ^
                                 (static_cast<std::uint64_t>(image->byte_order) << 20);
      result = CaptureOutcome{digest_rows(reinterpret_cast<const std::uint8_t*>(image->data),
                                          static_cast<std::size_t>(image->bytes_per_line),
                                          static_cast<std::size_t>(area.width) * image->bits_per_pixel / 8,
                                          area.height, seed),
                              false};
      result->unchanged = last_digest.has_value() && result->raw_digest == last_digest;
    }
    if (!result->unchanged) {
      if (auto converted = convert_and_scale(*image, area.width, area.height, out_width, out_height, out);
          !converted) {
        result = std::unexpected(converted.error());
      }
    }
    wipe_bytes(image->data, static_cast<std::size_t>(image->bytes_per_line) * image->height);
    if (!shared) XDestroyImage(image);
    return result;
  }

  std::expected<void, std::string> convert_and_scale(const XImage& image, std::uint32_t width, std::uint32_t height,
                                                     std::uint32_t out_width, std::uint32_t out_height,
                                                     std::span<std::uint8_t> out) {
    const auto layout = layout_of(image);
    if (!layout) return std::unexpected(layout.error());
    // Every way below writes the whole frame: its pages are made resident in one call.
    prefault_pages(out.data(), out.size());
    const auto* src = reinterpret_cast<const std::uint8_t*>(image.data);
    const auto stride = static_cast<std::size_t>(image.bytes_per_line);
    if (out_width == width && out_height == height) {
      convert_rows(src, stride, *layout, width, height, out.data());
      return {};
    }
    if (layout->byte_aligned() && layout->bytes_per_pixel == 4) {
      // Averaging works channel by channel, so the raw pixels are reduced first, straight into the
      // frame, and converted there: no second picture is held for the length of the lesson.
      reduce_by_area(src, stride, width, height, 4, out.data(), static_cast<std::size_t>(out_width) * 4, out_width,
                     out_height);
      convert_rows(out.data(), static_cast<std::size_t>(out_width) * 4, *layout, out_width, out_height, out.data());
      return {};
    }
    // A working picture for this frame alone (kept between frames, 5 s apart, it only added to the
    // lesson's memory): zeroed, then freed.
    std::vector<std::uint8_t> scratch;
    const ScopedWipe zero_scratch(scratch);
    if (layout->byte_aligned()) {
      // The same through a scratch picture, for 3 bytes a pixel.
      const auto bpp = static_cast<std::uint32_t>(layout->bytes_per_pixel);
      scratch.resize(static_cast<std::size_t>(out_width) * out_height * bpp);
      reduce_by_area(src, stride, width, height, bpp, scratch.data(), static_cast<std::size_t>(out_width) * bpp,
                     out_width, out_height);
      convert_rows(scratch.data(), static_cast<std::size_t>(out_width) * bpp, *layout, out_width, out_height,
                   out.data());
    } else {
      scratch.resize(static_cast<std::size_t>(width) * height * 4);
      convert_rows(src, stride, *layout, width, height, scratch.data());
      reduce_by_area(scratch.data(), static_cast<std::size_t>(width) * 4, width, height, 4, out.data(),
                     static_cast<std::size_t>(out_width) * 4, out_width, out_height);
    }
    return {};
  }

  const std::optional<std::string> display_name_;
  std::mutex mutex_;  // guards everything below (the connection is not shared); taken alone
  Display* display_ = nullptr;
  bool broken_ = false;  // set by Xlib's I/O error hook, on the thread that holds mutex_
  int randr_version_ = 0;
  bool shm_usable_ = false;
  XShmSegmentInfo shm_info_{};
  XImage* shm_image_ = nullptr;
  std::size_t shm_size_ = 0;
  std::uint32_t shm_width_ = 0;
  std::uint32_t shm_height_ = 0;
};

}  // namespace

std::unique_ptr<ScreenSource> make_x11_screen_source(std::optional<std::string> display_name) {
  return std::make_unique<X11ScreenSource>(std::move(display_name));
}

}  // namespace kavro::platform
