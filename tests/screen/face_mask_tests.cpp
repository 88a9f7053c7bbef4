#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <filesystem>
#include <memory>
#include <string>
#include <tuple>
#include <variant>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "platform/face_detector.h"
#include "platform/jpeg_encoder.h"
#include "platform/screen_source_x11.h"
#include "session/face_mask.h"
#include "session/screen_capture.h"
#include "screen/call_tiles.h"
// X headers last: their macros (None, Bool, Status) clash with names in the headers above.
#include "screen/x_test_display.h"

namespace kavro::session {
namespace {
namespace fs = std::filesystem;

// In the 512 x 512 photograph the astronaut's face is about (177, 67) to (270, 160).
constexpr int kFaceCentreX = 223;
constexpr int kFaceCentreY = 113;

struct Rgba {
  std::uint32_t width = 0, height = 0;
  std::vector<std::uint8_t> pixels;
  std::uint8_t* at(std::uint32_t x, std::uint32_t y) {
    return pixels.data() + (static_cast<std::size_t>(y) * width + x) * 4;
  }
};

Rgba blank(std::uint32_t w, std::uint32_t h, std::uint8_t v) {
  Rgba f{w, h, std::vector<std::uint8_t>(static_cast<std::size_t>(w) * h * 4, v)};
  for (std::size_t i = 3; i < f.pixels.size(); i += 4) f.pixels[i] = 255;
  return f;
}

// Copies rows [from_row, to_row) of a BGR picture into `frame` at (x, y), scaled by `scale`.
void paste(Rgba& frame, const cv::Mat& bgr, int x, int y, double scale = 1.0, int from_row = 0, int to_row = -1) {
  cv::Mat part = bgr.rowRange(from_row, to_row < 0 ? bgr.rows : to_row);
  cv::Mat scaled;
  cv::resize(part, scaled, cv::Size(), scale, scale, cv::INTER_AREA);
  for (int r = 0; r < scaled.rows; ++r) {
    for (int c = 0; c < scaled.cols; ++c) {
      const auto px = scaled.at<cv::Vec3b>(r, c);
      std::uint8_t* p = frame.at(static_cast<std::uint32_t>(x + c), static_cast<std::uint32_t>(y + r));
      p[0] = px[2];
      p[1] = px[1];
      p[2] = px[0];
      p[3] = 255;
    }
  }
}

bool is_mask_grey(const std::uint8_t* p) { return p[0] == 107 && p[1] == 107 && p[2] == 107 && p[3] == 255; }

class FaceMaskTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    const fs::path dir = KAVRO_SCREEN_FIXTURES;
    const std::string command = std::string("sh '") + KAVRO_FETCH_ASTRONAUT + "' '" + dir.string() + "'";
    if (std::system(command.c_str()) != 0 || !fs::exists(dir / "astronaut.png")) {
      photo_problem_ = new std::string(
          "the astronaut photograph could not be taken from Debian's python3-skimage package "
          "(apt-get download failed; see the message above)");
      return;
    }
    photo_ = new cv::Mat(cv::imread((dir / "astronaut.png").string(), cv::IMREAD_COLOR));
  }
  static void TearDownTestSuite() {
    delete photo_;
    delete photo_problem_;
    photo_ = nullptr;
    photo_problem_ = nullptr;
  }
  void SetUp() override {
    // Masking cannot be checked without a face: that is a failure, not a skip.
    ASSERT_EQ(photo_problem_, nullptr) << *photo_problem_;
    ASSERT_EQ(photo_->cols, 512);
    ASSERT_EQ(photo_->rows, 512);
    detector_ = platform::make_opencv_face_detector();
    ASSERT_TRUE(detector_->supported()) << "the frontal-face cascade of opencv-data is needed";
  }

  static inline cv::Mat* photo_ = nullptr;
  static inline std::string* photo_problem_ = nullptr;
  std::unique_ptr<platform::FaceDetector> detector_;
};

TEST_F(FaceMaskTest, TheFaceOfAPhotographOnTheScreenTurnsGrey) {
  auto frame = blank(1280, 720, 230);
  const int ox = 384, oy = 104;
  paste(frame, *photo_, ox, oy);
  const auto before = frame.pixels;

  const auto masked = mask_faces(*detector_, frame.pixels, frame.width, frame.height);
  ASSERT_TRUE(masked) << masked.error();
  EXPECT_GE(*masked, 1u);
  // The face, and the neck below it, are grey.
  for (int dy = -20; dy <= 20; dy += 5) {
    for (int dx = -20; dx <= 20; dx += 5) {
      EXPECT_TRUE(is_mask_grey(frame.at(ox + kFaceCentreX + dx, oy + kFaceCentreY + dy))) << dx << "," << dy;
    }
  }
  EXPECT_TRUE(is_mask_grey(frame.at(ox + kFaceCentreX, oy + kFaceCentreY + 100)));
  // Far from the face the photograph is as it was.
  EXPECT_EQ(std::memcmp(frame.at(ox + 10, oy + 480), before.data() + (frame.at(ox + 10, oy + 480) - frame.pixels.data()), 4), 0);
  EXPECT_EQ(std::memcmp(frame.at(5, 5), before.data() + (frame.at(5, 5) - frame.pixels.data()), 4), 0);
}

TEST_F(FaceMaskTest, AFrameWithoutAFaceIsUntouched) {
  // The lower part of the photograph: the suit, the flag and the shuttle, no face.
  auto frame = blank(1280, 720, 40);
  paste(frame, *photo_, 0, 0, 2.0, 300, 512);
  paste(frame, *photo_, 700, 400, 1.0, 330, 512);
  const auto before = frame.pixels;
  const auto masked = mask_faces(*detector_, frame.pixels, frame.width, frame.height);
  ASSERT_TRUE(masked) << masked.error();
  EXPECT_EQ(*masked, 0u);
  EXPECT_TRUE(frame.pixels == before);
}

TEST_F(FaceMaskTest, UnsupportedDetectorAndBadFramesLeaveTheFrameUntouched) {
  auto frame = blank(640, 480, 230);
  paste(frame, *photo_, 64, 0, 0.9);
  const auto before = frame.pixels;

  auto missing = platform::make_opencv_face_detector({.cascade = "/nonexistent/cascade.xml"});
  EXPECT_FALSE(missing->supported());
  const auto unsupported = mask_faces(*missing, frame.pixels, frame.width, frame.height);
  ASSERT_FALSE(unsupported);
  EXPECT_EQ(unsupported.error(), kFaceDetectorUnsupportedError);

  const fs::path junk = fs::path(KAVRO_SCREEN_FIXTURES) / "not-a-cascade.xml";
  { std::ofstream(junk) << "<opencv_storage><cascade>nonsense</cascade></opencv_storage>"; }
  EXPECT_FALSE(platform::make_opencv_face_detector({.cascade = junk})->supported());

  for (auto [w, h] : {std::pair{0u, 480u}, std::pair{640u, 0u}, std::pair{640u, 481u}}) {
    const auto bad = mask_faces(*detector_, frame.pixels, w, h);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error(), kFrameDimensionsError);
  }
  EXPECT_TRUE(frame.pixels == before);
}

TEST_F(FaceMaskTest, DetectorBoxesAreInFullImagePixels) {
  // The same face, once in a small image (detected as it is) and once in a large one (detected on a
  // reduced copy): both boxes must cover the face in their own image's pixels.
  for (double scale : {0.9, 2.0}) {
    cv::Mat bgr;
    cv::resize(*photo_, bgr, cv::Size(), scale, scale, cv::INTER_AREA);
    cv::Mat grey;
    cv::cvtColor(bgr, grey, cv::COLOR_BGR2GRAY);
    const auto found = detector_->detect(WipedBuffer<std::uint8_t>::copy_of(std::span(grey.data, grey.total())),
                                         static_cast<std::uint32_t>(grey.cols), static_cast<std::uint32_t>(grey.rows));
    ASSERT_TRUE(found) << found.error();
    bool covered = false;
    for (const auto& box : *found) {
      const double cx = kFaceCentreX * scale, cy = kFaceCentreY * scale;
      covered |= box.x < cx && cx < box.x + box.width && box.y < cy && cy < box.y + box.height &&
                 box.width < 200 * scale;
      EXPECT_LE(box.x + box.width, static_cast<std::uint32_t>(grey.cols));
      EXPECT_LE(box.y + box.height, static_cast<std::uint32_t>(grey.rows));
    }
    EXPECT_TRUE(covered) << "scale " << scale;
  }
}

TEST_F(FaceMaskTest, CallTilesAreMaskedDownToTheSmallestFaceThatMustBeCaught) {
  // A video call's grid of tiles on a 1920 x 1080 screen, scaled as a capture scales it. Every face
  // from 80 screen pixels high must be masked; at 64 most are (the cascade's limit, see
  // FaceDetectorOptions::detect_width). Recall is counted per size, so a weaker detector or
  // setting shows which sizes it lost.
  struct Case {
    int face_px;
    double at_least;  // share of the faces masked
  };
  const Case cases[] = {{64, 0.5}, {80, 1.0}, {100, 1.0}, {130, 1.0}, {180, 1.0}, {260, 1.0}, {400, 1.0}};
  const FrameSize size = capture_size(test::kCallScreenWidth, test::kCallScreenHeight);
  for (const Case& c : cases) {
    const test::CallScreen screen = test::make_call_screen(*photo_, c.face_px);
    ASSERT_FALSE(screen.faces.empty());
    std::vector<std::uint8_t> frame = test::call_frame(screen, size);
    const auto masked = mask_faces(*detector_, frame, size.width, size.height);
    ASSERT_TRUE(masked) << masked.error();
    const std::size_t found = test::masked_faces(screen, size, frame);
    EXPECT_GE(static_cast<double>(found), c.at_least * static_cast<double>(screen.faces.size()))
        << "faces " << c.face_px << " px high: " << found << " of " << screen.faces.size() << " masked";
  }
}

// The pyramid searched a few levels at a time (which holds a third of the integral images) finds
// exactly the boxes that one search over all of it finds, on call screens of every face size and on
// a photograph searched as it is and reduced.
TEST_F(FaceMaskTest, SearchingThePyramidInStepsFindsWhatOneSearchFinds) {
  platform::FaceDetectorOptions at_once;
  at_once.pyramid_step = 0;
  auto whole = platform::make_opencv_face_detector(at_once);
  ASSERT_TRUE(whole->supported());
  auto sorted = [](std::vector<platform::FaceBox> boxes) {
    std::sort(boxes.begin(), boxes.end(), [](const auto& a, const auto& b) {
      return std::tie(a.x, a.y, a.width, a.height) < std::tie(b.x, b.y, b.width, b.height);
    });
    return boxes;
  };
  std::vector<cv::Mat> greys;
  const FrameSize size = capture_size(test::kCallScreenWidth, test::kCallScreenHeight);
  for (const int face_px : {48, 64, 100, 180, 400}) {
    const std::vector<std::uint8_t> frame = test::call_frame(test::make_call_screen(*photo_, face_px), size);
    const cv::Mat rgba(static_cast<int>(size.height), static_cast<int>(size.width), CV_8UC4,
                       const_cast<std::uint8_t*>(frame.data()));
    cv::Mat grey;
    cv::cvtColor(rgba, grey, cv::COLOR_RGBA2GRAY);
    greys.push_back(grey);
  }
  for (const double scale : {0.9, 2.0}) {
    cv::Mat bgr;
    cv::resize(*photo_, bgr, cv::Size(), scale, scale, cv::INTER_AREA);
    cv::Mat grey;
    cv::cvtColor(bgr, grey, cv::COLOR_BGR2GRAY);
    greys.push_back(grey);
  }
  std::size_t faces = 0;
  for (const cv::Mat& grey : greys) {
    const auto span = std::span<const std::uint8_t>(grey.data, grey.total());
    const auto w = static_cast<std::uint32_t>(grey.cols);
    const auto h = static_cast<std::uint32_t>(grey.rows);
    const auto in_steps = detector_->detect(WipedBuffer<std::uint8_t>::copy_of(span), w, h);
    const auto at_once = whole->detect(WipedBuffer<std::uint8_t>::copy_of(span), w, h);
    ASSERT_TRUE(in_steps && at_once);
    EXPECT_EQ(sorted(*in_steps), sorted(*at_once)) << grey.cols << " x " << grey.rows;
    faces += at_once->size();
  }
  EXPECT_GT(faces, 20U);  // the screens hold faces to find
}

// The real detector, counting how it is asked.
class CountingDetector final : public platform::FaceDetector {
 public:
  explicit CountingDetector(platform::FaceDetector& inner) : inner_(inner) {}
  bool supported() const override { return inner_.supported(); }
  std::expected<std::vector<platform::FaceBox>, std::string> detect(WipedBuffer<std::uint8_t> grey,
                                                                   std::uint32_t width, std::uint32_t height) override {
    whole += 1;
    return inner_.detect(std::move(grey), width, height);
  }
  std::expected<std::vector<platform::FaceBox>, std::string> detect_part(WipedBuffer<std::uint8_t> part,
                                                                        std::uint32_t width, std::uint32_t height,
                                                                        std::uint32_t whole_width) override {
    parts += 1;
    last_part_width = width;
    return inner_.detect_part(std::move(part), width, height, whole_width);
  }
  int whole = 0;
  int parts = 0;
  std::uint32_t last_part_width = 0;

 private:
  platform::FaceDetector& inner_;
};

TEST_F(FaceMaskTest, ALessonsFramesAreSearchedWhereTheyChangedAndKeepTheOtherMasks) {
  const FrameSize size = capture_size(test::kCallScreenWidth, test::kCallScreenHeight);
  test::CallScreen screen = test::make_call_screen(*photo_, 100);
  ASSERT_GE(screen.faces.size(), 12u);
  CountingDetector counting(*detector_);
  FaceMemory memory;
  auto mask = [&](const test::CallScreen& shown) {
    std::vector<std::uint8_t> frame = test::call_frame(shown, size);
    const auto masked = mask_faces(counting, frame, size.width, size.height, memory);
    EXPECT_TRUE(masked) << masked.error();
    return frame;
  };
  // A square of the screen around one face, `shade` levels lighter or darker.
  auto shade_around = [&](test::CallScreen& shown, const cv::Point2d& face, int half, int shade) {
    for (int y = static_cast<int>(face.y) - half; y < static_cast<int>(face.y) + half; ++y) {
      for (int x = static_cast<int>(face.x) - half; x < static_cast<int>(face.x) + half; ++x) {
        std::uint8_t* p = shown.rgba.data() + (static_cast<std::size_t>(y) * test::kCallScreenWidth + x) * 4;
        for (int c = 0; c < 3; ++c) p[c] = static_cast<std::uint8_t>(std::clamp(p[c] + shade, 0, 255));
      }
    }
  };

  auto first = mask(screen);
  EXPECT_EQ(counting.whole, 1);
  EXPECT_EQ(test::masked_faces(screen, size, first), screen.faces.size());

  // Unchanged: nothing searched, the same faces masked.
  auto same = mask(screen);
  EXPECT_EQ(counting.whole + counting.parts, 1);
  EXPECT_EQ(same, first);

  // One face's surroundings lighter: only around it is searched, every face is still masked.
  shade_around(screen, screen.faces[0], 60, 30);
  auto lighter = mask(screen);
  EXPECT_EQ(counting.parts, 1);
  EXPECT_LT(counting.last_part_width, size.width);
  EXPECT_EQ(test::masked_faces(screen, size, lighter), screen.faces.size());

  // A face that left its tile leaves no mask behind; the others keep theirs.
  const cv::Point2d gone = screen.faces[1];
  shade_around(screen, gone, 90, -255);
  screen.faces.erase(screen.faces.begin() + 1);
  auto left = mask(screen);
  EXPECT_EQ(counting.parts, 2);
  EXPECT_EQ(test::masked_faces(screen, size, left), screen.faces.size());
  const std::size_t at = (static_cast<std::size_t>(gone.y * size.height / test::kCallScreenHeight) * size.width +
                          static_cast<std::size_t>(gone.x * size.width / test::kCallScreenWidth)) * 4;
  EXPECT_NE(left[at], kMaskGrey) << "the mask of a face no longer there";

  // A change over most of the screen is searched whole.
  for (const auto& face : screen.faces) shade_around(screen, face, 60, -20);
  auto most = mask(screen);
  EXPECT_EQ(counting.whole, 2);
  EXPECT_EQ(test::masked_faces(screen, size, most), screen.faces.size());
}

TEST_F(FaceMaskTest, AScreenshotOfAFaceOnTheScreenIsMaskedBeforeEncoding) {
  test::PrivateXvfb xvfb("1920x1080x24");
  ASSERT_FALSE(xvfb.display().empty()) << "Xvfb could not be started";
  test::ScreenPainter painter(xvfb.display());
  ASSERT_TRUE(painter.ok());
  painter.fill(0, 0, 1920, 1080, 230, 230, 230);
  // The photograph at 1.5 times its size, as a video call would show a face.
  auto picture = blank(768, 768, 0);
  paste(picture, *photo_, 0, 0, 1.5);
  const int ox = 600, oy = 150;
  painter.put_rgba(ox, oy, picture.pixels, picture.width, picture.height);

  auto source = platform::make_x11_screen_source(xvfb.display());
  platform::JpegEncoder jpeg;
  auto shot = capture_screenshot({*source, *detector_, jpeg}, std::nullopt, 10.0f);
  ASSERT_TRUE(shot) << shot.error();
  const auto& frame = std::get<CapturedFrame>(*shot);
  ASSERT_TRUE(frame.face_mask) << frame.face_mask.error();
  EXPECT_GE(*frame.face_mask, 1u);
  const cv::Mat decoded = cv::imdecode(frame.jpeg, cv::IMREAD_COLOR);
  ASSERT_EQ(decoded.cols, 1280);
  // The face centre on the screen, two thirds of it in the frame.
  const int fx = (ox + static_cast<int>(kFaceCentreX * 1.5)) * 2 / 3;
  const int fy = (oy + static_cast<int>(kFaceCentreY * 1.5)) * 2 / 3;
  for (int dy = -15; dy <= 15; dy += 5) {
    for (int dx = -15; dx <= 15; dx += 5) {
      const auto px = decoded.at<cv::Vec3b>(fy + dy, fx + dx);
      for (int c = 0; c < 3; ++c) EXPECT_NEAR(px[c], 107, 4) << dx << "," << dy;
    }
  }
}

}  // namespace
}  // namespace kavro::session
