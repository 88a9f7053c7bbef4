#include <algorithm>
#include <array>
#include <cmath>
#include <fstream>
#include <sstream>
#include <mutex>
#include <system_error>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/objdetect.hpp>

#include "common/allocator.h"
#include "common/wiped_buffer.h"
#include "platform/face_detector.h"
#include "platform/screen_source_scale.h"

namespace kavro::platform {
namespace fs = std::filesystem;

namespace {

// Where Debian's opencv-data (and a local OpenCV install) put the frontal-face cascades, best first.
constexpr std::array<const char*, 6> kCascadeCandidates = {
    "/usr/share/opencv4/lbpcascades/lbpcascade_frontalface.xml",
    "/usr/share/opencv4/haarcascades/haarcascade_frontalface_alt2.xml",
    "/usr/share/opencv4/haarcascades/haarcascade_frontalface_default.xml",
    "/usr/local/share/opencv4/lbpcascades/lbpcascade_frontalface.xml",
    "/usr/share/opencv/lbpcascades/lbpcascade_frontalface.xml",
    "/usr/share/opencv/haarcascades/haarcascade_frontalface_default.xml",
};

// How close candidate boxes must be to merge; OpenCV's own search merges its candidates so.
constexpr double kGroupEps = 0.2;

// The window sizes of one step of the pyramid: the search at those levels, and at no others.
struct PyramidStep {
  cv::Size min_window;
  cv::Size max_window;
};

// OpenCV's own allocator, with the pages of every large block it makes for a matrix made resident in
// one call (prefault_pages): a search makes the pyramid's pictures and integral images afresh and
// writes them whole at once, about 10 MiB for a 1280-wide frame, and under the program's allocator
// settings every page of them would otherwise be faulted in on its own. Blocks are freed by OpenCV's
// allocator, which made them.
class PrefaultingMatAllocator final : public cv::MatAllocator {
 public:
  cv::UMatData* allocate(int dims, const int* sizes, int type, void* data, size_t* step, cv::AccessFlag flags,
                         cv::UMatUsageFlags usage) const override {
    cv::UMatData* made = cv::Mat::getStdAllocator()->allocate(dims, sizes, type, data, step, flags, usage);
    if (made != nullptr && data == nullptr && made->size >= kPrefaultFrom) prefault_pages(made->origdata, made->size);
    return made;
  }
  bool allocate(cv::UMatData* data, cv::AccessFlag flags, cv::UMatUsageFlags usage) const override {
    return cv::Mat::getStdAllocator()->allocate(data, flags, usage);
  }
  void deallocate(cv::UMatData* data) const override { cv::Mat::getStdAllocator()->deallocate(data); }

 private:
  static constexpr std::size_t kPrefaultFrom = 64 * 1024;
};

// Made the default for new matrices once, by the first detector; never destroyed, as matrices may
// be made until the process ends.
void use_prefaulting_mat_allocator() {
  static std::once_flag once;
  std::call_once(once, [] { cv::Mat::setDefaultAllocator(new PrefaultingMatAllocator); });
}

class OpenCvFaceDetector final : public FaceDetector {
 public:
  explicit OpenCvFaceDetector(const FaceDetectorOptions& options) : options_(options) {
    use_prefaulting_mat_allocator();
    fs::path path = options.cascade;
    if (path.empty()) path = find_frontal_face_cascade().value_or(fs::path());
    std::error_code ec;
    if (path.empty() || !fs::is_regular_file(path, ec)) return;
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    if (!in) return;
    model_ = text.str();
    cv::CascadeClassifier check;
    supported_ = load(check);
  }

  bool supported() const override { return supported_; }

  std::expected<std::vector<FaceBox>, std::string> detect(WipedBuffer<std::uint8_t> grey, std::uint32_t width,
                                                          std::uint32_t height) override {
    return detect_part(std::move(grey), width, height, width);
  }

  std::expected<std::vector<FaceBox>, std::string> detect_part(WipedBuffer<std::uint8_t> grey, std::uint32_t width,
                                                               std::uint32_t height, std::uint32_t whole_width) override {
    std::lock_guard lock(mutex_);
    if (!supported_) return std::unexpected(std::string("no frontal-face cascade could be loaded"));
    if (width == 0 || height == 0 || width > 1u << 15 || height > 1u << 15 ||
        grey.size() < static_cast<std::size_t>(width) * height) {
      return std::unexpected(std::string("grey image does not match its dimensions"));
    }
    // Detection cost grows with the pixel count; a reduced copy finds the faces that matter
    // (those large enough to be recognised) in a fraction of the time.
    const double scale = std::min(1.0, static_cast<double>(options_.detect_width) / std::max(width, whole_width));
    const int rw = std::max(1, static_cast<int>(std::lround(width * scale)));
    const int rh = std::max(1, static_cast<int>(std::lround(height * scale)));
    // The picture searched: the image itself when it is small enough, else its reduced copy, and the
    // full-size image let go (zeroed) before the search, which holds the pyramid's level beside it.
    WipedBuffer<std::uint8_t> reduced;
    if (rw == static_cast<int>(width) && rh == static_cast<int>(height)) {
      reduced = std::move(grey);
    } else {
      reduced = WipedBuffer<std::uint8_t>(prefaulted_bytes(static_cast<std::size_t>(rw) * rh));
      reduce_by_area(grey.view().data(), width, width, height, 1, reduced.view().data(), static_cast<std::size_t>(rw),
                     static_cast<std::uint32_t>(rw), static_cast<std::uint32_t>(rh));
      grey = WipedBuffer<std::uint8_t>();
    }
    std::vector<cv::Rect> found;
    try {
      cv::Mat reduced_image(rh, rw, CV_8UC1, reduced.view().data());
      // Equalised where it lies: the histogram is taken whole before any pixel is mapped, so no second
      // copy of the picture is held while the pyramid is searched.
      cv::equalizeHist(reduced_image, reduced_image);
      const cv::Mat& equalised = reduced_image;
      const int min_face = static_cast<int>(std::max<std::uint32_t>(options_.min_face, 1));
      // A classifier made from the model text for this call alone: it keeps the integral images of
      // the pyramid levels it searched last (derived from the screen) until it is destroyed, and
      // parsing the text again costs about 2 ms.
      cv::CascadeClassifier classifier;
      if (!load(classifier)) return std::unexpected(std::string("the frontal-face cascade could not be read"));
      // Each step's candidates unmerged; merged once over all of them, as one search would.
      for (const PyramidStep& step : pyramid_steps(classifier.getOriginalWindowSize(), cv::Size(rw, rh), min_face)) {
        std::vector<cv::Rect> candidates;
        classifier.detectMultiScale(equalised, candidates, options_.scale_factor, 0, 0, step.min_window,
                                    step.max_window);
        found.insert(found.end(), candidates.begin(), candidates.end());
      }
      cv::groupRectangles(found, options_.min_neighbors, kGroupEps);
    } catch (const cv::Exception& e) {
      return std::unexpected(std::string(e.what()));
    }
    std::vector<FaceBox> boxes;
    boxes.reserve(found.size());
    const double back_x = static_cast<double>(width) / rw;
    const double back_y = static_cast<double>(height) / rh;
    for (const cv::Rect& r : found) {
      // Outward rounding: a face box mapped back never shrinks.
      const double x0 = std::clamp(std::floor(r.x * back_x), 0.0, static_cast<double>(width));
      const double y0 = std::clamp(std::floor(r.y * back_y), 0.0, static_cast<double>(height));
      const double x1 = std::clamp(std::ceil((r.x + r.width) * back_x), 0.0, static_cast<double>(width));
      const double y1 = std::clamp(std::ceil((r.y + r.height) * back_y), 0.0, static_cast<double>(height));
      if (x1 <= x0 || y1 <= y0) continue;
      boxes.push_back({static_cast<std::uint32_t>(x0), static_cast<std::uint32_t>(y0),
                       static_cast<std::uint32_t>(x1 - x0), static_cast<std::uint32_t>(y1 - y0)});
    }
    return boxes;
  }

 private:
  const FaceDetectorOptions options_;
  bool supported_ = false;
  // The cascade's text, read from disk once.
  bool load(cv::CascadeClassifier& classifier) const {
    try {
      cv::FileStorage storage(model_, cv::FileStorage::READ | cv::FileStorage::MEMORY);
      return storage.isOpened() && classifier.read(storage.getFirstTopLevelNode()) && !classifier.empty();
    } catch (const cv::Exception&) {
      return false;
    }
  }

  // The pyramid's levels as OpenCV's search makes them (the window grown by the scale factor from
  // the cascade's own size while it fits the image, the factor kept in single precision and the
  // size rounded to the nearest, ties to even), from the smallest face on, cut into steps of at most
  // `pyramid_step` times the largest level's area. Each level is searched on its own copy of the
  // image, so searching the levels in steps finds the same candidates.
  std::vector<PyramidStep> pyramid_steps(cv::Size window, cv::Size image, int min_face) const {
    struct Level {
      cv::Size window;
      double area;
    };
    std::vector<Level> levels;
    for (double factor = 1;; factor *= options_.scale_factor) {
      const auto f = static_cast<float>(factor);
      const cv::Size size(static_cast<int>(std::lrint(static_cast<float>(window.width) * f)),
                          static_cast<int>(std::lrint(static_cast<float>(window.height) * f)));
      if (size.width > image.width || size.height > image.height) break;
      if (size.width < min_face || size.height < min_face) continue;
      levels.push_back({size, static_cast<double>(image.width) * image.height / (factor * factor)});
    }
    std::vector<PyramidStep> steps;
    if (levels.empty()) return {{cv::Size(min_face, min_face), cv::Size()}};  // as one search would
    const double budget = options_.pyramid_step * static_cast<double>(image.width) * image.height;
    double held = 0;
    for (const Level& level : levels) {
      if (steps.empty() || (options_.pyramid_step > 0 && held + level.area > budget)) {
        steps.push_back({level.window, level.window});
        held = 0;
      }
      steps.back().max_window = level.window;
      held += level.area;
    }
    // The ends as one search has them: from the smallest face, up to the whole image.
    steps.front().min_window = cv::Size(min_face, min_face);
    steps.back().max_window = cv::Size();
    return steps;
  }

  std::string model_;
  std::mutex mutex_;  // one search at a time; taken alone
};

}  // namespace

std::optional<fs::path> find_frontal_face_cascade() {
  for (const char* candidate : kCascadeCandidates) {
    std::error_code ec;
    if (fs::is_regular_file(candidate, ec)) return fs::path(candidate);
  }
  return std::nullopt;
}

std::unique_ptr<FaceDetector> make_opencv_face_detector(const FaceDetectorOptions& options) {
  return std::make_unique<OpenCvFaceDetector>(options);
}

}  // namespace kavro::platform
