// Prints the cost of each step of one screenshot of a 1920 x 1080 screen, as medians over many
// frames, the whole capture_screenshot call against its target (15 ms of one core), what an
// unchanged screen and a screen changed in one window cost a lesson, and the face-mask recall per
// face height on a call screen of tiles (every face from 48 px high is the target). With --sweep it
// compares face-detector settings (recall per size, slowest time); SWEEP_CASCADE=lbp|lbpi|alt2|dflt
// limits it to one cascade. Pin it to one core (taskset -c N) for the per-core figures.
#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "common/allocator.h"
#include "platform/face_detector.h"
#include "platform/jpeg_encoder.h"
#include "platform/screen_source_x11.h"
#include "session/face_mask.h"
#include "session/screen_capture.h"
#include "screen/call_tiles.h"
// X headers last: their macros clash with names in the headers above.
#include "screen/x_test_display.h"

namespace {

using namespace kavro;
using Clock = std::chrono::steady_clock;

double process_cpu_ms() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

// Minor page faults of this process so far: pages a step touched for the first time, which the
// kernel zeroed and mapped, one fault each or many in one call for a block made resident at once
// (on a virtual machine a fault of its own can cost more than the pixels' work).
long minor_faults() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_minflt;
}

// Median wall-clock time of `step`; `cpu`, when given, receives the median processor time of this
// process (all its threads), which a busy machine disturbs less than the wall clock; `faults` the
// median count of minor page faults of a step.
double median_ms(int runs, const std::function<void()>& step, double* cpu = nullptr, long* faults = nullptr) {
  std::vector<double> times, cpu_times;
  std::vector<long> fault_counts;
  times.reserve(static_cast<std::size_t>(runs));
  for (int i = 0; i < runs; ++i) {
    const double cpu_start = process_cpu_ms();
    const long faults_start = minor_faults();
    const auto start = Clock::now();
    step();
    times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    cpu_times.push_back(process_cpu_ms() - cpu_start);
    fault_counts.push_back(minor_faults() - faults_start);
  }
  std::sort(times.begin(), times.end());
  std::sort(cpu_times.begin(), cpu_times.end());
  std::sort(fault_counts.begin(), fault_counts.end());
  if (cpu != nullptr) *cpu = cpu_times[cpu_times.size() / 2];
  if (faults != nullptr) *faults = fault_counts[fault_counts.size() / 2];
  return times[times.size() / 2];
}

cv::Mat load_astronaut() {
  const std::filesystem::path dir = KAVRO_SCREEN_FIXTURES;
  const std::string command = std::string("sh '") + KAVRO_FETCH_ASTRONAUT + "' '" + dir.string() + "'";
  if (std::system(command.c_str()) != 0) return {};
  return cv::imread((dir / "astronaut.png").string(), cv::IMREAD_COLOR);
}

// RGBA copy of a BGR picture scaled by `scale`.
std::vector<std::uint8_t> rgba_of(const cv::Mat& bgr, double scale, int& w, int& h) {
  cv::Mat scaled, rgba;
  cv::resize(bgr, scaled, cv::Size(), scale, scale, scale < 1 ? cv::INTER_AREA : cv::INTER_LINEAR);
  cv::cvtColor(scaled, rgba, cv::COLOR_BGR2RGBA);
  w = rgba.cols;
  h = rgba.rows;
  return std::vector<std::uint8_t>(rgba.data, rgba.data + rgba.total() * 4);
}

// A desktop-like screen: window frames, lines of "text", and the photograph as a video tile.
void paint_desktop(test::ScreenPainter& painter, const cv::Mat& photo) {
  painter.fill(0, 0, 1920, 1080, 236, 239, 244);
  painter.fill(0, 0, 1920, 40, 40, 44, 52);
  painter.fill(60, 80, 900, 940, 255, 255, 255);
  for (int line = 0; line < 40; ++line) {
    for (int word = 0; word < 9; ++word) {
      painter.fill(90 + word * 95, 110 + line * 22, static_cast<unsigned>(40 + (line * 7 + word * 13) % 45), 10,
                   30, 30, 30);
    }
  }
  if (!photo.empty()) {
    int w = 0, h = 0;
    const auto tile = rgba_of(photo, 1.5, w, h);
    painter.put_rgba(1040, 150, tile, static_cast<unsigned>(w), static_cast<unsigned>(h));
  }
}

// Face heights (in pixels of a 1920 x 1080 screen) the recall is measured at; from 48 up they
// must be masked (a call's small tiles and self-view).
constexpr int kRecallSizes[] = {32, 40, 48, 56, 64, 80, 100, 130, 180, 260, 400};
constexpr int kMustMaskFrom = 48;
constexpr double kPipelineTargetMs = 15.0;

struct Recall {
  int face_px = 0;
  std::size_t found = 0;
  std::size_t faces = 0;
  double detect_ms = 0;  // median time of mask_faces on this screen
};

// Recall of `detector` on call screens with faces of every size, through the capture's scaling
// and the masking the screenshot loop runs.
std::vector<Recall> measure_recall(platform::FaceDetector& detector, const cv::Mat& photo, int runs) {
  std::vector<Recall> out;
  const auto size = session::capture_size(test::kCallScreenWidth, test::kCallScreenHeight);
  for (int face_px : kRecallSizes) {
    const test::CallScreen screen = test::make_call_screen(photo, face_px);
    const std::vector<std::uint8_t> frame = test::call_frame(screen, size);
    std::vector<std::uint8_t> work = frame;
    (void)session::mask_faces(detector, work, size.width, size.height);
    Recall r{face_px, test::masked_faces(screen, size, work), screen.faces.size(), 0};
    r.detect_ms = median_ms(runs, [&] {
      work = frame;
      (void)session::mask_faces(detector, work, size.width, size.height);
    });
    out.push_back(r);
  }
  return out;
}

void print_recall(const std::vector<Recall>& recall) {
  std::printf("face-mask recall on a 1920x1080 call screen of tiles (target: every face from %d px high masked)\n",
              kMustMaskFrom);
  for (const Recall& r : recall) {
    const double share = r.faces == 0 ? 0.0 : 100.0 * static_cast<double>(r.found) / static_cast<double>(r.faces);
    const char* verdict = r.face_px < kMustMaskFrom ? "(below the target size)" : (r.found == r.faces ? "met" : "MISSED");
    std::printf("  faces %3d px high: %2zu of %2zu masked (%5.1f %%), mask_faces %6.2f ms  %s\n", r.face_px, r.found,
                r.faces, share, r.detect_ms, verdict);
  }
}

int run_pipeline(const std::string& display, const cv::Mat& photo, int frames) {
  test::ScreenPainter painter(display);
  paint_desktop(painter, photo);
  auto source = platform::make_x11_screen_source(display);
  auto detector = platform::make_opencv_face_detector();
  platform::JpegEncoder jpeg;
  if (!detector->supported()) {
    std::fprintf(stderr, "no frontal-face cascade (install opencv-data)\n");
    return 1;
  }
  const auto screen = source->primary_screen();
  if (!screen) {
    std::fprintf(stderr, "%s\n", screen.error().c_str());
    return 1;
  }
  const auto size = session::capture_size(screen->width, screen->height);
  std::vector<std::uint8_t> full(static_cast<std::size_t>(screen->width) * screen->height * 4);
  std::vector<std::uint8_t> frame(static_cast<std::size_t>(size.width) * size.height * 4);
  std::vector<std::uint8_t> work(frame.size());
  std::vector<std::uint8_t> grey(static_cast<std::size_t>(size.width) * size.height);

  for (int i = 0; i < 3; ++i) (void)source->capture(*screen, size.width, size.height, frame);  // warm-up

  const double t_copy = median_ms(frames, [&] { (void)source->capture(*screen, screen->width, screen->height, full); });
  const double t_capture = median_ms(frames, [&] { (void)source->capture(*screen, size.width, size.height, frame); });
  for (std::size_t i = 0; i < grey.size(); ++i) {
    grey[i] = session::brightness(frame[i * 4], frame[i * 4 + 1], frame[i * 4 + 2]);
  }
  std::size_t faces = 0;
  const double t_grey = median_ms(frames, [&] {
    for (std::size_t i = 0; i < grey.size(); ++i) {
      grey[i] = session::brightness(frame[i * 4], frame[i * 4 + 1], frame[i * 4 + 2]);
    }
  });
  std::vector<platform::FaceBox> boxes;
  const double t_detect = median_ms(frames, [&] {
    auto found = detector->detect(WipedBuffer<std::uint8_t>::copy_of(grey), size.width, size.height);
    if (found) boxes = *found;
  });
  faces = boxes.size();
  std::vector<session::FaceBoxF> fboxes;
  for (const auto& b : boxes) {
    fboxes.push_back({static_cast<float>(b.x) / size.width, static_cast<float>(b.y) / size.height,
                      static_cast<float>(b.width) / size.width, static_cast<float>(b.height) / size.height});
  }
  const double t_paint = median_ms(frames, [&] {
    std::memcpy(work.data(), frame.data(), frame.size());
    session::paint_face_masks(work, size.width, size.height, fboxes);
  });
  const double t_memcpy = median_ms(frames, [&] { std::memcpy(work.data(), frame.data(), frame.size()); });
  const double t_mask = median_ms(frames, [&] {
    std::memcpy(work.data(), frame.data(), frame.size());
    (void)session::mask_faces(*detector, work, size.width, size.height);
  });
  const double t_fingerprint =
      median_ms(frames, [&] { (void)session::fingerprint_frame(size.width, size.height, work); });
  std::size_t jpeg_bytes = 0;
  const double t_jpeg = median_ms(frames, [&] {
    auto bytes = session::encode_jpeg(jpeg, size.width, size.height, work, session::kScreenshotJpegQuality);
    if (bytes) jpeg_bytes = bytes->size();
  });
  double cpu_total = 0;
  long faults_total = 0;
  const double t_total = median_ms(
      frames, [&] { (void)session::capture_screenshot({*source, *detector, jpeg}, std::nullopt, 10.0f); },
      &cpu_total, &faults_total);

  // A lesson's loop keeps its buffers and the last capture's findings: a screen that did not
  // change costs the copy and a digest of it.
  session::CaptureMemory memory;
  std::optional<session::ScreenFingerprint> kept;
  if (auto first = session::capture_screenshot({*source, *detector, jpeg}, std::nullopt, 10.0f, &memory);
      first && std::holds_alternative<session::CapturedFrame>(*first)) {
    kept = std::get<session::CapturedFrame>(*first).fingerprint;
  }
  double cpu_same = 0;
  const double t_same = median_ms(
      frames, [&] { (void)session::capture_screenshot({*source, *detector, jpeg}, kept, 10.0f, &memory); },
      &cpu_same);

  // A lesson's usual frame: one window of the screen (two fifths wide, half high) repainted since
  // the last capture, the rest as it was; the masking searches around the change only.
  int round = 0;
  double cpu_window = 0;
  const double t_window = median_ms(
      frames,
      [&] {
        ++round;
        const unsigned char shade = round % 2 == 0 ? 40 : 220;
        painter.fill(1100, 500, 768, 540, shade, shade, shade);
        painter.fill(1100 + (round * 37) % 500, 520 + (round * 53) % 300, 200, 150, static_cast<unsigned char>(round * 40),
                     90, static_cast<unsigned char>(255 - round * 30));
        (void)session::capture_screenshot({*source, *detector, jpeg}, kept, 10.0f, &memory);
      },
      &cpu_window);
  paint_desktop(painter, photo);

  std::printf("screenshot of a %ux%u screen -> %ux%u frame, median of %d frames, %u hardware threads, "
              "OpenCV threads %d\n",
              screen->width, screen->height, size.width, size.height, frames, std::thread::hardware_concurrency(),
              cv::getNumThreads());
  std::printf("  %-44s %7.2f ms\n", "screen copy at full size (XShm + convert)", t_copy);
  std::printf("  %-44s %7.2f ms\n", "capture scaled to the frame (copy + scale)", t_capture);
  std::printf("  %-44s %7.2f ms\n", "  of which scaling (difference)", t_capture - t_copy);
  std::printf("  %-44s %7.2f ms\n", "grey image for the detector", t_grey);
  std::printf("  %-44s %7.2f ms  (%zu faces)\n", "face detection", t_detect, faces);
  std::printf("  %-44s %7.2f ms\n", "masking (painting the rectangles)", std::max(0.0, t_paint - t_memcpy));
  std::printf("  %-44s %7.2f ms\n", "mask_faces (grey + detection + painting)", std::max(0.0, t_mask - t_memcpy));
  std::printf("  %-44s %7.2f ms\n", "fingerprint", t_fingerprint);
  std::printf("  %-44s %7.2f ms  (%zu bytes)\n", "JPEG encoding, quality 80", t_jpeg, jpeg_bytes);
  std::printf("  %-44s %7.2f ms\n", "sum of the steps", t_capture + std::max(0.0, t_mask - t_memcpy) + t_fingerprint + t_jpeg);
  std::printf("  %-44s %7.2f ms  (processor time of this process %.2f ms; the X server's copy not included)\n",
              "capture_screenshot, whole call", t_total, cpu_total);
  std::printf("  %-44s %7ld     (%.1f MiB mapped afresh, as the program's allocator settings make them)\n",
              "  its pages first touched", faults_total, static_cast<double>(faults_total) * 4096.0 / (1024.0 * 1024.0));
  std::printf("  %-44s %7.2f ms  (processor time %.2f ms)\n", "the same screen again (copy + digest only)", t_same,
              cpu_same);
  std::printf("  %-44s %7.2f ms  (processor time %.2f ms; painting included)\n",
              "one window changed (lesson memory)", t_window, cpu_window);
  std::printf("  %-44s %7.2f ms  target %.0f ms: %s\n", "per changed frame on one core (processor time)", cpu_total,
              kPipelineTargetMs, cpu_total <= kPipelineTargetMs ? "met" : "MISSED");
  if (!photo.empty()) print_recall(measure_recall(*detector, photo, std::max(3, frames / 10)));
  std::printf("  load average when done: %.2f\n", [] {
    double load[1] = {0};
    return getloadavg(load, 1) == 1 ? load[0] : -1.0;
  }());
  return 0;
}

// Detector settings against the call screens: recall per face size and the slowest masking time
// over those screens (the detection is most of it).
int run_sweep(const cv::Mat& photo, int runs) {
  if (photo.empty()) {
    std::fprintf(stderr, "the sweep needs the astronaut photograph\n");
    return 1;
  }
  std::printf("face-detector settings on 1920x1080 call screens scaled to 1280x720 (median of %d runs, OpenCV "
              "threads %d)\n",
              runs, cv::getNumThreads());
  std::printf("%-5s %5s %5s %4s %3s %8s  masked per face height:", "casc.", "width", "scale", "min", "nb", "max ms");
  for (int px : kRecallSizes) std::printf(" %5d", px);
  std::printf("\n");
  struct Cascade {
    const char* name;
    const char* path;
  };
  const Cascade cascades[] = {
      {"lbp", "/usr/share/opencv4/lbpcascades/lbpcascade_frontalface.xml"},
      {"lbpi", "/usr/share/opencv4/lbpcascades/lbpcascade_frontalface_improved.xml"},
      {"alt2", "/usr/share/opencv4/haarcascades/haarcascade_frontalface_alt2.xml"},
      {"dflt", "/usr/share/opencv4/haarcascades/haarcascade_frontalface_default.xml"},
  };
  const char* only = std::getenv("SWEEP_CASCADE");
  for (const auto& cascade : cascades) {
    if (only != nullptr && std::strcmp(only, cascade.name) != 0) continue;
    for (std::uint32_t width : {560u, 720u, 960u, 1120u, 1280u}) {
      for (double scale : {1.15, 1.2}) {
        for (int neighbours : {3}) {
          platform::FaceDetectorOptions options{.cascade = cascade.path,
                                                .detect_width = width,
                                                .scale_factor = scale,
                                                .min_neighbors = neighbours,
                                                .min_face = 20};
          auto detector = platform::make_opencv_face_detector(options);
          if (!detector->supported()) continue;
          const auto recall = measure_recall(*detector, photo, runs);
          double slowest = 0;
          for (const Recall& r : recall) slowest = std::max(slowest, r.detect_ms);
          std::printf("%-5s %5u %5.2f %4u %3d %8.2f  %22s", cascade.name, width, scale, options.min_face, neighbours,
                      slowest, "");
          for (const Recall& r : recall) std::printf(" %2zu/%-2zu", r.found, r.faces);
          std::printf("\n");
          std::fflush(stdout);
        }
      }
    }
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  use_program_allocator_settings();
  const bool sweep = argc > 1 && std::strcmp(argv[1], "--sweep") == 0;
  const int frames = std::max(3, argc > 2 ? std::atoi(argv[2]) : (sweep ? 5 : 60));
  const cv::Mat photo = load_astronaut();
  if (photo.empty()) std::fprintf(stderr, "astronaut photograph unavailable: the screen shows no face\n");
  if (sweep) return run_sweep(photo, frames);
  test::PrivateXvfb xvfb("1920x1080x24");
  if (xvfb.display().empty()) {
    std::fprintf(stderr, "Xvfb could not be started\n");
    return 1;
  }
  return run_pipeline(xvfb.display(), photo, frames);
}
