// Both windows of the real program, each test on an X server of its own: where the corner card
// starts, its snap to the nearest corner after a move, its height and first view from its page, the
// main window's drag and zoom from its page, the work area a window manager publishes, and a monitor
// that goes away.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <sstream>

#include <gtest/gtest.h>

#include "app/e2e_support.h"
#include "app/window_support.h"

namespace kavro::e2e {
namespace {
namespace fs = std::filesystem;

constexpr int kScreenWidth = 1600;
constexpr int kScreenHeight = 900;

class WindowsTest : public ::testing::Test {
 protected:
  void TearDown() override {
    program_.reset();
    wm_.reset();
    x_.reset();
    server_.reset();
  }

  // A fresh X server; with `window_manager`, openbox runs on it (and publishes the work area).
  void start_display(bool window_manager, const std::string& screen = "1600x900x24") {
    server_ = std::make_unique<PrivateXServer>(screen);
    ASSERT_FALSE(server_->display().empty()) << "Xvfb did not start";
    x_ = std::make_unique<XClient>(server_->display());
    ASSERT_TRUE(x_->ok());
    if (window_manager) {
      wm_ = std::make_unique<Child>(std::vector<std::string>{"openbox", "--sm-disable"}, env(),
                                    test::ChildOutput::quiet);
      ASSERT_TRUE(eventually([&] { return x_->window_manager_running(); })) << "openbox did not start";
      ASSERT_TRUE(x_->window_manager_managing()) << "openbox does not manage windows";
    }
  }

  void start_program() {
    program_ = std::make_unique<ProgramSession>(kProgram, env());
    ASSERT_TRUE(program_->ok()) << program_->error();
    main_handle_ = program_->get("/window").get<std::string>();
    corner_handle_ = program_->other_window();
    ASSERT_FALSE(corner_handle_.empty());
  }

  std::vector<std::string> env() const { return home_.env({{"DISPLAY", server_->display()}}); }
  Json settings() const { return Json::parse(home_.read_settings(), nullptr, false); }
  Json setting(const char* key) const {
    const Json all = settings();
    return all.is_object() && all.contains(key) ? all[key] : Json();
  }

  void use_window(const std::string& handle) { program_->post("/window", {{"handle", handle}}); }
  XRect rect() {
    const Json r = program_->get("/window/rect");
    return {r.value("x", -1), r.value("y", -1), r.value("width", -1), r.value("height", -1)};
  }
  // Moves the current window as the user would by hand (the driver maps it first when hidden).
  void move_to(int x, int y) { program_->post("/window/rect", {{"x", x}, {"y", y}}); }
  // The hidden corner card mapped where the program has put it, as the calendar's showing would.
  void show_corner_where_placed() {
    use_window(corner_handle_);
    program_->post("/window/rect", {{"width", 320}, {"height", 84}});
  }
  Json script(const std::string& body) { return program_->run(body); }

  ProgramHome home_;
  std::unique_ptr<PrivateXServer> server_;
  std::unique_ptr<XClient> x_;
  std::unique_ptr<Child> wm_;
  std::unique_ptr<ProgramSession> program_;
  std::string main_handle_;
  std::string corner_handle_;
};

struct CornerCase {
  const char* name;
  const char* setting;
  XRect expected;  // 320 x 84 logical at scale 1, 16 pixels from the work area's edges
  const char* kept;  // the setting as the settings file keeps it
};

void PrintTo(const CornerCase& c, std::ostream* os) { *os << "corner \"" << c.setting << "\""; }

class CornerPlacementTest : public WindowsTest, public ::testing::WithParamInterface<CornerCase> {};

TEST_P(CornerPlacementTest, CardStartsInTheCornerTheSettingsName) {
  start_display(false);
  home_.write_settings({{"cornerWindowCorner", GetParam().setting}});
  start_program();
  // Hidden until shown: no X window exists for it yet.
  EXPECT_FALSE(x_->viewable_program_window(320).has_value());

  show_corner_where_placed();
  ASSERT_TRUE(eventually([&] { return x_->viewable_program_window(320).has_value(); }));
  const Window card = *x_->viewable_program_window(320);
  EXPECT_TRUE(eventually([&] { return x_->client_rect(card) == GetParam().expected; }))
      << to_string(x_->client_rect(card));
  // Its own placement is not a user's move: nothing snaps and the setting stays as written.
  std::this_thread::sleep_for(700ms);
  EXPECT_EQ(x_->client_rect(card), GetParam().expected);
  EXPECT_EQ(setting("cornerWindowCorner"), GetParam().kept);
}

INSTANTIATE_TEST_SUITE_P(
    FourCornersAndAnUnknownName, CornerPlacementTest,
    ::testing::Values(
        CornerCase{"TopLeft", "top-left", {16, 16, 320, 84}, "top-left"},
        CornerCase{"TopRight", "top-right", {kScreenWidth - 320 - 16, 16, 320, 84}, "top-right"},
        CornerCase{"BottomLeft", "bottom-left", {16, kScreenHeight - 84 - 16, 320, 84}, "bottom-left"},
        CornerCase{"BottomRight", "bottom-right", {kScreenWidth - 320 - 16, kScreenHeight - 84 - 16, 320, 84},
                   "bottom-right"},
        // The settings record itself turns a name it does not know into the default.
        CornerCase{"UnknownName", "middle", {kScreenWidth - 320 - 16, kScreenHeight - 84 - 16, 320, 84},
                   "bottom-right"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(WindowsTest, MovedCardSnapsToTheNearestCornerAndTheCornerIsSaved) {
  start_display(false);
  home_.write_settings({{"cornerWindowCorner", "top-left"}});
  start_program();
  show_corner_where_placed();
  const XRect top_left{16, 16, 320, 84};
  const XRect bottom_right{kScreenWidth - 320 - 16, kScreenHeight - 84 - 16, 320, 84};
  ASSERT_TRUE(eventually([&] { return rect() == top_left; })) << to_string(rect());
  const auto written = [&] { return fs::last_write_time(home_.settings_file()); };
  const auto before = written();

  // Within 3 pixels of its place on both axes: taken as the program's own, nothing snaps or is saved
  // (watched for a second once the move has arrived).
  const XRect nudged{top_left.x + 3, top_left.y + 3, 320, 84};
  move_to(nudged.x, nudged.y);
  ASSERT_TRUE(eventually([&] { return rect() == nudged; })) << to_string(rect());
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(rect(), nudged);
  EXPECT_EQ(written(), before);

  // 4 pixels away on one axis is the user's: it snaps back and the corner is saved again.
  move_to(top_left.x + 4, top_left.y);
  EXPECT_TRUE(eventually([&] { return written() != before; }));
  EXPECT_TRUE(eventually([&] { return rect() == top_left; })) << to_string(rect());
  EXPECT_EQ(setting("cornerWindowCorner"), "top-left");

  // Dropped with its centre in the bottom-right quarter: it snaps there and that is remembered.
  move_to(900, 500);
  EXPECT_TRUE(eventually([&] { return rect() == bottom_right; })) << to_string(rect());
  EXPECT_TRUE(eventually([&] { return setting("cornerWindowCorner") == "bottom-right"; })) << settings().dump();

  // A centre one pixel short of both middle lines is in the top-left quarter.
  move_to(kScreenWidth / 2 - 160 - 1, kScreenHeight / 2 - 42 - 1);
  EXPECT_TRUE(eventually([&] { return rect() == top_left; })) << to_string(rect());
  EXPECT_TRUE(eventually([&] { return setting("cornerWindowCorner") == "top-left"; })) << settings().dump();

  // A centre exactly on both middle lines counts as right and bottom.
  move_to(kScreenWidth / 2 - 160, kScreenHeight / 2 - 42);
  EXPECT_TRUE(eventually([&] { return rect() == bottom_right; })) << to_string(rect());
  EXPECT_TRUE(eventually([&] { return setting("cornerWindowCorner") == "bottom-right"; })) << settings().dump();
}

TEST_F(WindowsTest, CornerPageSetsTheCardHeightAndReadsItsFirstView) {
  start_display(false);
  home_.write_settings({{"cornerWindowCorner", "bottom-left"}, {"language", "es"}});
  start_program();
  show_corner_where_placed();
  ASSERT_TRUE(eventually([&] { return rect() == XRect{16, kScreenHeight - 84 - 16, 320, 84}; })) << to_string(rect());

  ASSERT_TRUE(x_->viewable_program_window(320).has_value());
  const Window card = *x_->viewable_program_window(320);
  EXPECT_EQ(program_->invoke("corner_get_view"),
            (Json{{"ok", {{"language", "es"}, {"view", {{"kind", "hidden"}}}}}}));

  // The bottom edge stays 16 pixels above the work area's bottom whatever the height.
  struct Case {
    double asked;
    int height;
  };
  for (const Case c : {Case{150, 150}, Case{10, 48}, Case{500, 240}, Case{100.5, 101}}) {
    EXPECT_EQ(program_->invoke("corner_resize", {{"height", c.asked}}), (Json{{"ok", nullptr}}));
    const XRect expected{16, kScreenHeight - c.height - 16, 320, c.height};
    EXPECT_TRUE(eventually([&] { return x_->client_rect(card) == expected; }))
        << c.asked << ": " << to_string(x_->client_rect(card)) << " driver " << to_string(rect());
  }
  // The program's own re-placements are not moves of the user.
  std::this_thread::sleep_for(700ms);
  EXPECT_EQ(setting("cornerWindowCorner"), "bottom-left");
}

TEST_F(WindowsTest, MainPageDragMovesTheWindowWithTheRealPointerAndThePlaceIsSaved) {
  start_display(false);
  start_program();
  const XRect before = rect();
  ASSERT_EQ(before, (XRect{(kScreenWidth - 980) / 2, 12, 980, 640}));
  // The toolbar's behaviour, reduced to its core: a primary press starts the drag.
  script(
      "window.__drag = 'none';"
      "document.addEventListener('mousedown', e => {"
      "  if (e.button !== 0) return;"
      "  e.preventDefault();"
      "  window.__drag = 'pressed';"
      "  window.__KAVRO_SHELL__.invoke('start_window_drag', {}).then("
      "      () => { window.__drag = 'started'; }, err => { window.__drag = 'failed: ' + err; });"
      "}, true);");

  const int press_x = before.x + 200;
  const int press_y = before.y + 100;
  x_->pointer_to(press_x, press_y);
  x_->button(true);
  ASSERT_TRUE(eventually([&] { return script("return window.__drag;") == "started"; }))
      << script("return window.__drag;").dump();
  for (int step = 1; step <= 10; ++step) {
    x_->pointer_to(press_x + 30 * step, press_y + 15 * step);
    std::this_thread::sleep_for(30ms);
  }
  const XRect expected{before.x + 300, before.y + 150, 980, 640};
  EXPECT_TRUE(eventually([&] { return rect() == expected; })) << to_string(rect());
  x_->button(false);
  EXPECT_TRUE(eventually([&] { return setting("windowX") == expected.x && setting("windowY") == expected.y; }))
      << settings().dump();
}

// Under a window manager the page area sits inside a frame: the place saved is the frame's outer
// corner, the point the program restores and fits into the work area.
TEST_F(WindowsTest, UnderAWindowManagerTheSavedPlaceIsTheFramesCorner) {
  start_display(true);
  start_program();
  ASSERT_TRUE(eventually([&] { return x_->viewable_program_window(980).has_value(); }));
  move_to(420, 260);
  const Window main_window = *x_->viewable_program_window(980);
  XRect frame{};
  ASSERT_TRUE(eventually([&] {
    frame = x_->frame_rect(main_window);
    return frame.x == 420 && frame.y == 260 && setting("windowX") == frame.x && setting("windowY") == frame.y;
  })) << to_string(frame) << " " << settings().dump();
  // The frame really is there: the page area starts below its title bar.
  EXPECT_GT(x_->client_rect(main_window).y, frame.y);
}

// One title bar: the window manager's, with the window buttons; the page's toolbar follows right
// under it as the page's first row, its first control at the toolbar's own 12 px edge (no room kept
// for window buttons inside the page, where only macOS puts them).
TEST_F(WindowsTest, UnderAWindowManagerThePagesToolbarFollowsTheSystemTitleBar) {
  start_display(true);
  start_program();
  ASSERT_TRUE(eventually([&] { return x_->viewable_program_window(980).has_value(); }));
  const Window main_window = *x_->viewable_program_window(980);
  XRect frame{};
  XRect client{};
  ASSERT_TRUE(eventually([&] {
    frame = x_->frame_rect(main_window);
    client = x_->client_rect(main_window);
    return client.y > frame.y;
  })) << to_string(frame) << " " << to_string(client);
  ASSERT_TRUE(eventually([&] {
    return script("return document.documentElement.getAttribute('data-platform');") == "linux";
  })) << script("return document.documentElement.outerHTML.slice(0, 200);").dump();
  const Json toolbar = script("const t = document.getElementById('toolbar').getBoundingClientRect();"
                              "const b = document.getElementById('lang-btn').getBoundingClientRect();"
                              "return {top: t.top, height: t.height, width: t.width, first: b.left};");
  EXPECT_EQ(toolbar, (Json{{"top", 0}, {"height", 52}, {"width", client.width}, {"first", 12}})) << toolbar.dump();
}

// A launch under a window manager puts the frame back where it was saved, and the place saved
// at the end is that same place: nothing creeps by a title bar from one launch to the next.
TEST_F(WindowsTest, UnderAWindowManagerEachLaunchPutsTheFrameWhereItWasSaved) {
  start_display(true);
  home_.write_settings({{"windowX", 300}, {"windowY", 200}});
  for (int launch = 0; launch < 3; ++launch) {
    SCOPED_TRACE(launch);
    // Watched from before the start: the main window must appear in its place, not appear
    // elsewhere and then move there.
    MapWatch watch(server_->display());
    start_program();
    ASSERT_TRUE(eventually([&] { return x_->viewable_program_window(980).has_value(); }));
    std::vector<XRect> wide;
    for (const XRect& r : watch.first_maps()) {
      if (r.width >= 980) wide.push_back(r);
    }
    ASSERT_FALSE(wide.empty());
    EXPECT_EQ(wide.front().x, 300) << to_string(wide.front());
    EXPECT_EQ(wide.front().y, 200) << to_string(wide.front());
    const Window main_window = *x_->viewable_program_window(980);
    XRect frame{};
    EXPECT_TRUE(eventually([&] {
      frame = x_->frame_rect(main_window);
      return frame.x == 300 && frame.y == 200;
    })) << to_string(frame);
    // Settled: the window manager's placement is over and what the program saved is that place.
    std::this_thread::sleep_for(500ms);
    frame = x_->frame_rect(main_window);
    EXPECT_EQ(frame.x, 300) << to_string(frame);
    EXPECT_EQ(frame.y, 200) << to_string(frame);
    EXPECT_EQ(setting("windowX"), 300) << settings().dump();
    EXPECT_EQ(setting("windowY"), 200) << settings().dump();
    EXPECT_GT(x_->client_rect(main_window).y, frame.y);
    program_.reset();
  }
}

TEST_F(WindowsTest, ZoomFromTheMainPageFillsTheWorkAreaTheWindowManagerPublishes) {
  start_display(true);
  x_->add_bottom_dock(40);
  const XRect work_area{0, 0, kScreenWidth, kScreenHeight - 40};
  ASSERT_TRUE(eventually([&] { return x_->published_work_area() == work_area; }))
      << to_string(x_->published_work_area().value_or(XRect{}));
  start_program();
  ASSERT_TRUE(eventually([&] { return x_->viewable_program_window(980).has_value(); }));
  const Window main_window = *x_->viewable_program_window(980);
  const XRect before = x_->frame_rect(main_window);

  auto maximized = [&] {
    const auto state = x_->net_wm_state(main_window);
    return std::find(state.begin(), state.end(), "_NET_WM_STATE_MAXIMIZED_VERT") != state.end() &&
           std::find(state.begin(), state.end(), "_NET_WM_STATE_MAXIMIZED_HORZ") != state.end();
  };
  EXPECT_EQ(program_->invoke("toggle_maximize"), (Json{{"ok", nullptr}}));
  EXPECT_TRUE(eventually(maximized));
  EXPECT_TRUE(eventually([&] { return x_->frame_rect(main_window) == work_area; }))
      << to_string(x_->frame_rect(main_window));

  EXPECT_EQ(program_->invoke("toggle_maximize"), (Json{{"ok", nullptr}}));
  EXPECT_TRUE(eventually([&] { return !maximized(); }));
  EXPECT_TRUE(eventually([&] { return x_->frame_rect(main_window) == before; }))
      << to_string(x_->frame_rect(main_window)) << " vs " << to_string(before);

  // The corner card is placed in the same published work area, above the dock.
  show_corner_where_placed();
  ASSERT_TRUE(eventually([&] { return x_->viewable_program_window(320).has_value(); }));
  const Window card = *x_->viewable_program_window(320);
  const XRect expected{kScreenWidth - 320 - 16, work_area.height - 84 - 16, 320, 84};
  EXPECT_TRUE(eventually([&] { return x_->client_rect(card) == expected; })) << to_string(x_->client_rect(card));
}

TEST_F(WindowsTest, MainWindowComesBackInsideWhenTheScreenShrinks) {
  // Xvfb cannot plug monitors in or out, and GDK does not list RandR monitors without an output, so
  // the layout change here is the one output switching to a narrower mode.
  start_display(false, "2560x1080x24");
  home_.write_settings({{"windowX", 1500}, {"windowY", 100}});
  start_program();
  ASSERT_EQ(rect(), (XRect{1500, 100, 980, 640}));

  ASSERT_EQ(run_command({"xrandr", "--newmode", "1280x1080", "100", "1280", "1300", "1400", "1500", "1080", "1090",
                         "1100", "1110"},
                        env()),
            0);
  ASSERT_EQ(run_command({"xrandr", "--addmode", "screen", "1280x1080"}, env()), 0);
  ASSERT_EQ(run_command({"xrandr", "--output", "screen", "--mode", "1280x1080", "--fb", "1280x1080"}, env()), 0);
  // Outside the remaining work area: centred in it by the monitor watch, and that place is remembered.
  const XRect expected{(1280 - 980) / 2, (1080 - 640) / 2, 980, 640};
  EXPECT_TRUE(eventually([&] { return rect() == expected; })) << to_string(rect());
  EXPECT_TRUE(eventually([&] { return setting("windowX") == expected.x && setting("windowY") == expected.y; }))
      << settings().dump();
}

}  // namespace
}  // namespace kavro::e2e
