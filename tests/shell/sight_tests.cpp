// Readings (the meters' levels) and windows nobody sees, on an X server of these tests' own with a
// compositing manager (under which the server never tells a window that others cover it): a window
// that others cover wholly, and one marked hidden while it stays mapped, keep only the latest
// reading until they are in sight again.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "screen/x_test_display.h"
#include "shell/shell.h"
#include "support/child_process.h"
#include "support/temp_dir.h"
#include "support/test_time.h"

// Last: Xlib defines short macros (Status, None, Bool) that other headers use as names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace kavro::shell_testing {
const kavro::shell::AssetTable& test_pages();
}

namespace {

using namespace kavro::shell;
using kavro::Json;
using namespace std::chrono_literals;

const std::chrono::milliseconds kLimit = kavro::test::hang_limit();

// One X server with a compositing manager for the whole test program, set as its display before
// GTK first opens one.
class PrivateDisplay : public ::testing::Environment {
 public:
  void SetUp() override {
    server_ = std::make_unique<kavro::test::PrivateXvfb>("1280x800x24");
    ASSERT_FALSE(server_->display().empty()) << "Xvfb did not start";
    setenv("DISPLAY", server_->display().c_str(), 1);
    compositor_ = std::make_unique<kavro::test::Child>(std::vector<std::string>{"xcompmgr"},
                                                       kavro::test::environment_with({{"DISPLAY", server_->display()}}),
                                                       kavro::test::ChildOutput::quiet);
    ASSERT_TRUE(compositor_->started());
  }
  void TearDown() override {
    compositor_.reset();
    server_.reset();
  }

 private:
  std::unique_ptr<kavro::test::PrivateXvfb> server_;
  std::unique_ptr<kavro::test::Child> compositor_;
};

[[maybe_unused]] const auto* const kDisplay = ::testing::AddGlobalTestEnvironment(new PrivateDisplay);

class SightTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ShellOptions options;
    static std::atomic<int> counter{0};
    options.application_id = "app.kavro.marlune.sight.p" + std::to_string(getpid()) + "n" + std::to_string(counter++);
    options.data_dir = data_dir_;
    options.assets = &kavro::shell_testing::test_pages();
    shell_ = std::make_unique<Shell>(std::move(options));
    shell_->set_command_handler([](CommandRequest&, Reply&) { return false; });
    bool ready = false;
    shell_->on_ready([&ready] { ready = true; });
    auto started = shell_->start();
    ASSERT_TRUE(started.has_value()) << started.error();
    ASSERT_TRUE(shell_->run_until([&ready] { return ready; }, kLimit));
    ASSERT_TRUE(eventually([this] {
      return eval("return document.readyState === 'complete' && typeof window.__KAVRO_SHELL__ === 'object';") ==
             Json(true);
    }));
    ASSERT_EQ(eval("window.levels = []; window.marks = 0;"
                   "await __KAVRO_SHELL__.listen('level', e => levels.push(e.payload));"
                   "await __KAVRO_SHELL__.listen('mark', e => { marks = e.payload; });"
                   "return true;"),
              Json(true));
    display_ = XOpenDisplay(nullptr);
    ASSERT_NE(display_, nullptr);
    auto handle = shell_->native_handle("main");
    ASSERT_TRUE(handle.has_value());
    main_ = static_cast<::Window>(*handle);
  }

  void TearDown() override {
    if (display_ != nullptr) {
      if (cover_ != 0) XDestroyWindow(display_, cover_);
      XCloseDisplay(display_);
    }
    shell_.reset();
  }

  Json eval(const std::string& script) {
    std::optional<std::expected<Json, std::string>> result;
    shell_->evaluate("main", script, [&result](std::expected<Json, std::string> r) { result = std::move(r); });
    EXPECT_TRUE(shell_->run_until([&result] { return result.has_value(); }, kLimit)) << script;
    if (!result || !result->has_value()) return Json("no result");
    return **result;
  }

  // Sends reading `value`, then a plain event behind it, and waits for the plain one: events reach a
  // page in the order they were sent, so the reading has arrived by then unless it is held.
  bool reading_arrives(int value) {
    EXPECT_TRUE(shell_->events().emit_reading("level", value).has_value());
    EXPECT_TRUE(shell_->events().emit_all("mark", value).has_value());
    EXPECT_TRUE(eventually([&] { return eval("return marks;") == Json(value); }));
    return page_has_level(value);
  }

  // Asks `done` until it holds; each question runs the main loop (a page script's round trip), so
  // the shell sees the X server's news in between. False when the limit passes first.
  static bool eventually(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + kLimit;
    while (std::chrono::steady_clock::now() < deadline) {
      if (done()) return true;
    }
    return false;
  }

  // Sends readings from `next` on until one is held (the window's change of state has reached the
  // shell); false when none is held within the limit.
  bool until_held(int& next) {
    return eventually([&] { return !reading_arrives(next++); });
  }

  bool page_has_level(int value) { return eval("return levels.includes(" + std::to_string(value) + ");") == Json(true); }

  // The main window's area on the screen.
  void main_rect(int& x, int& y, unsigned& width, unsigned& height) {
    XWindowAttributes attributes{};
    XGetWindowAttributes(display_, main_, &attributes);
    ::Window child = 0;
    XTranslateCoordinates(display_, main_, DefaultRootWindow(display_), 0, 0, &x, &y, &child);
    width = static_cast<unsigned>(attributes.width);
    height = static_cast<unsigned>(attributes.height);
  }

  std::unique_ptr<Shell> shell_;
  kavro::test::TempDir temp_;
  const std::filesystem::path data_dir_ = temp_.path();
  Display* display_ = nullptr;
  ::Window main_ = 0;
  ::Window cover_ = 0;
};

TEST_F(SightTest, ACoveredWindowHoldsItsReadingsUntilPartOfItShowsAgain) {
  EXPECT_TRUE(reading_arrives(1));  // in sight

  int x = 0;
  int y = 0;
  unsigned width = 0;
  unsigned height = 0;
  main_rect(x, y, width, height);
  cover_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), x - 10, y - 10, width + 20, height + 20, 0, 0,
                               0x202020);
  XMapRaised(display_, cover_);
  XSync(display_, False);
  int next = 2;
  ASSERT_TRUE(until_held(next)) << "readings still arrive under a window that covers all of it";
  // Held: only the latest of them arrives once part of the window shows again.
  const int latest = next + 2;
  EXPECT_FALSE(reading_arrives(next));
  EXPECT_FALSE(reading_arrives(next + 1));
  EXPECT_FALSE(reading_arrives(latest));
  const Json before = eval("return levels;");

  XResizeWindow(display_, cover_, width / 2, height + 20);
  XSync(display_, False);
  ASSERT_TRUE(eventually([&] { return page_has_level(latest); }));
  Json expected = before;
  expected.push_back(latest);
  EXPECT_EQ(eval("return levels;"), expected);
  // Partly covered, it is in sight: readings arrive as they are sent.
  EXPECT_TRUE(reading_arrives(latest + 1));
}

TEST_F(SightTest, AWindowMarkedHiddenWhileMappedHoldsItsReadings) {
  EXPECT_TRUE(reading_arrives(1));
  const Atom state = XInternAtom(display_, "_NET_WM_STATE", False);
  const Atom hidden = XInternAtom(display_, "_NET_WM_STATE_HIDDEN", False);
  // What a window manager that keeps minimized windows mapped puts on them.
  const long value = static_cast<long>(hidden);
  XChangeProperty(display_, main_, state, XA_ATOM, 32, PropModeReplace, reinterpret_cast<const unsigned char*>(&value),
                  1);
  XSync(display_, False);
  int next = 2;
  ASSERT_TRUE(until_held(next)) << "readings still arrive to a window marked hidden";
  const int latest = next;
  EXPECT_FALSE(reading_arrives(latest));

  XDeleteProperty(display_, main_, state);
  XSync(display_, False);
  ASSERT_TRUE(eventually([&] { return page_has_level(latest); }));
  EXPECT_TRUE(reading_arrives(latest + 1));
}

}  // namespace
