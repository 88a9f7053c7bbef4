#pragma once
// Frontal-face detection on grey images. The Linux implementation is OpenCV's cascade classifier
// with the frontal-face cascade of the opencv-data package.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/wiped_buffer.h"

namespace kavro::platform {

// A detected face in pixels of the image given to `detect`.
struct FaceBox {
  std::uint32_t x = 0;
  std::uint32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  friend bool operator==(const FaceBox&, const FaceBox&) = default;
};

class FaceDetector {
 public:
  virtual ~FaceDetector() = default;

  // False when the detector cannot work on this machine (no usable cascade). Any thread.
  virtual bool supported() const = 0;

  // Faces in a grey image of width x height bytes (one brightness byte per pixel, rows top to
  // bottom). Boxes are clamped to the image. The error text is the detector's own message.
  // The image is handed over: the detector lets it go as soon as its search no longer needs it
  // (after taking its reduced copy), so a caller that keeps no copy of its own holds none while the
  // pyramid is searched. It and every working copy are zeroed before they are released.
  // Blocking; any thread; calls are serialised inside.
  virtual std::expected<std::vector<FaceBox>, std::string> detect(WipedBuffer<std::uint8_t> grey, std::uint32_t width,
                                                                   std::uint32_t height) = 0;

  // Faces in a part of a larger grey image: `part` is width x height, cut from an image
  // `whole_width` wide, and is searched at the resolution the whole image would be, so the part
  // finds the faces the whole would find there, at the same cost per pixel. Boxes are in the
  // part's pixels; the part is handed over as in detect. A detector without its own way searches
  // the part as an image of its own.
  virtual std::expected<std::vector<FaceBox>, std::string> detect_part(WipedBuffer<std::uint8_t> part,
                                                                        std::uint32_t width, std::uint32_t height,
                                                                        std::uint32_t whole_width) {
    (void)whole_width;
    return detect(std::move(part), width, height);
  }
};

struct FaceDetectorOptions {
  // The cascade file; empty: the first of the frontal-face cascades found in the usual places
  // (the LBP cascade first: on text-heavy screens it is several times faster than the Haar ones).
  std::filesystem::path cascade;
  // The image is reduced to at most this width before detection (never enlarged); boxes are
  // mapped back to the full image. Chosen by the recall of the screenshot benchmark on a call
  // screen of tiles: with the LBP cascade, 960 of a 1280-wide frame masks every face from 80
  // pixels of a 1920-wide screen up and most from 64; 560 missed most faces of 80 and 100
  // pixels. Smaller faces need more pixels than the cascade can afford to search.
  std::uint32_t detect_width = 960;
  double scale_factor = 1.15;
  int min_neighbors = 3;
  // Smallest face searched for, in pixels of the reduced image (the cascades' window is 20-24).
  std::uint32_t min_face = 24;
  // The pyramid of reduced images is searched a few levels at a time, each step holding at most
  // about this many times the largest level's integral image (and always one level): the search
  // finds exactly what one search over the whole pyramid finds, whose integral images (about four
  // times the largest level, over 10 MiB at 960 pixels wide) would all be held at once. 0: the
  // whole pyramid in one step.
  double pyramid_step = 1.25;
};

// The frontal-face cascade shipped by opencv-data, if one is installed.
std::optional<std::filesystem::path> find_frontal_face_cascade();

// Loads the cascade once; the detector answers supported() == false when it cannot be loaded.
std::unique_ptr<FaceDetector> make_opencv_face_detector(const FaceDetectorOptions& options = {});

}  // namespace kavro::platform
