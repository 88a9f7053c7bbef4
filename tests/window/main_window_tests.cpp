/*
 * Runs the main-window functions against FakeWindowHost and compares the request log line by line,
 * so each expectation names exactly the requests made and their order. The fixture builds two 1920
 * x 1080 monitors side by side, each with a 40-row panel, with the left one primary, plus a 980 x
 * 640 window "main" at {100, 100}. Table tests reset the window fields, the failing set and the
 * log for every case, because requests such as maximize or set_position change the window that the
 * next case would see.
 */
#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/main_window.h"
#include "window/fake_window_host.h"

namespace kavro::core {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::FakeSettings;
using testing::FakeWindow;
using testing::FakeWindowHost;

// The right monitor starts where the left one ends, so the desktop's right edge is at x 3840.
constexpr PhysicalRect kLeftMonitor{0, 0, 1920, 1080};
constexpr PhysicalRect kRightMonitor{1920, 0, 1920, 1080};

class MainWindowTest : public ::testing::Test {
 protected:
  MainWindowTest() {
    ops->monitors = {FakeWindowHost::monitor(kLeftMonitor), FakeWindowHost::monitor(kRightMonitor)};
    ops->primary = 0;
    ops->add_window("main", {100, 100}, {980, 640});
  }
  FakeWindow& main() { return ops->windows.at("main"); }

  // Shared because MonitorWatch and MainWindowContext keep the host. The member initializer runs
  // before the constructor body that fills it.
  std::shared_ptr<FakeWindowHost> ops = std::make_shared<FakeWindowHost>();
};

TEST_F(MainWindowTest, ToggleMaximize) {
  struct Case {
    const char* name;
    bool fullscreen;
    bool maximized;
    std::vector<std::string> failing;
    std::vector<std::string> expected;
  };
  // A failed is_maximized or is_fullscreen query counts as false and leads to maximize. The last
  // case shows the failed maximize logged with nothing after it.
  const Case cases[] = {
      {"fullscreen: nothing", true, false, {}, {}},
      {"maximized: unmaximize", false, true, {}, {"main unmaximize"}},
      {"normal: maximize", false, false, {}, {"main maximize"}},
      {"maximized query fails: maximize", false, true, {"is_maximized"}, {"main maximize"}},
      {"fullscreen query fails: counts as not fullscreen", true, false, {"is_fullscreen"}, {"main maximize"}},
      {"failed request is ignored", false, false, {"maximize"}, {"main maximize"}},
  };
  for (const auto& c : cases) {
    main().fullscreen = c.fullscreen;
    // Reset every case because a successful maximize leaves maximized set.
    main().maximized = c.maximized;
    ops->failing = {c.failing.begin(), c.failing.end()};
    ops->clear_log();
    toggle_maximize(*ops, "main");
    EXPECT_EQ(ops->log, c.expected) << c.name;
  }
}

TEST_F(MainWindowTest, StartWindowDragTurnsMouseInputBackOnOnce) {
  HitRectState hit;
  hit.cursor_ignored = true;
  // "corner-or-main" is not in the host, so both requests fail with "no such window" yet are still
  // logged, and the flag is cleared all the same.
  start_window_drag(*ops, "corner-or-main", hit);
  EXPECT_THAT(ops->log, ElementsAre("corner-or-main set_ignore_cursor_events off", "corner-or-main start_dragging"));
  EXPECT_FALSE(hit.cursor_ignored);

  ops->clear_log();
  // With the flag now false, only the drag is requested.
  start_window_drag(*ops, "main", hit);
  EXPECT_THAT(ops->log, ElementsAre("main start_dragging"));
}

TEST_F(MainWindowTest, UpdateHitRects) {
  HitRectState hit;
  const std::vector<LogicalRect> toolbar{{0, 0, 980, 48}};

  // Without force_interactive the flag is left alone, even when set.
  hit.cursor_ignored = true;
  // rects is a lockable holder whose lock() returns a guard that dereferences to the stored list.
  update_hit_rects(*ops, "main", hit, toolbar, false);
  EXPECT_TRUE(hit.cursor_ignored);
  EXPECT_FALSE(hit.force_interactive);
  EXPECT_THAT(ops->log, IsEmpty());
  EXPECT_EQ(*hit.rects.lock(), toolbar);

  // With it the flag is cleared and mouse input turned on, once.
  update_hit_rects(*ops, "main", hit, {}, true);
  EXPECT_FALSE(hit.cursor_ignored);
  EXPECT_TRUE(hit.force_interactive);
  EXPECT_THAT(ops->log, ElementsAre("main set_ignore_cursor_events off"));
  EXPECT_THAT(*hit.rects.lock(), IsEmpty());
  // A second forced call sends nothing, since cursor_ignored is already false.
  update_hit_rects(*ops, "main", hit, {}, true);
  EXPECT_EQ(ops->log.size(), 1u);
}

TEST_F(MainWindowTest, UpdateHitRectsAfterAFailedHolderKeepsTheOldList) {
  HitRectState hit;
  const std::vector<LogicalRect> toolbar{{0, 0, 980, 48}};
  update_hit_rects(*ops, "main", hit, toolbar, false);
  // Throwing while the guard from lock() is alive poisons the holder, as is_poisoned confirms; the
  // list can still be read afterwards.
  try {
    auto held = hit.rects.lock();
    throw std::runtime_error("holder failed");
  } catch (const std::runtime_error&) {
  }
  ASSERT_TRUE(hit.rects.is_poisoned());

  hit.cursor_ignored = true;
  // The new list {1, 2, 3, 4} is not stored into the poisoned holder, yet the flag and the request
  // are handled as in an ordinary forced call.
  update_hit_rects(*ops, "main", hit, {{1, 2, 3, 4}}, true);
  EXPECT_EQ(*hit.rects.lock(), toolbar);
  EXPECT_FALSE(hit.cursor_ignored);
  EXPECT_THAT(ops->log, ElementsAre("main set_ignore_cursor_events off"));
}

TEST_F(MainWindowTest, ShowMainWindow) {
  main().minimized = true;
  // Both requests fail at the host, yet focus still follows.
  ops->failing = {"unminimize", "show"};  // each failure is passed over
  show_main_window(*ops);
  EXPECT_THAT(ops->log, ElementsAre("main unminimize", "main show", "main focus"));

  ops->windows.erase("main");
  ops->clear_log();
  // The host logs even requests for unknown windows, so an empty log shows that show_main_window
  // makes no request once "main" is gone.
  show_main_window(*ops);
  EXPECT_THAT(ops->log, IsEmpty());
}

TEST_F(MainWindowTest, MonitorWorkAreas) {
  ops->primary = 1;
  auto list = monitor_work_areas(*ops);
  // The areas are work areas, each 1080 − 40 = 1040 rows high, listed in monitor order.
  EXPECT_THAT(list.areas, ElementsAre(PhysicalRect{0, 0, 1920, 1040}, PhysicalRect{1920, 0, 1920, 1040}));
  EXPECT_EQ(list.primary_index, 1u);

  ops->primary.reset();
  // With no primary, or when primary_monitor fails, the index falls back to 0. With no monitor
  // list the areas are empty and the index is still 0.
  EXPECT_EQ(monitor_work_areas(*ops).primary_index, 0u);

  ops->primary = 1;
  ops->failing = {"primary_monitor"};
  EXPECT_EQ(monitor_work_areas(*ops).primary_index, 0u);

  ops->failing = {"available_monitors"};
  list = monitor_work_areas(*ops);
  EXPECT_THAT(list.areas, IsEmpty());
  EXPECT_EQ(list.primary_index, 0u);
}

TEST_F(MainWindowTest, FitWindowToMonitors) {
  struct Case {
    const char* name;
    PhysicalPosition position;
    PhysicalSize size;
    double scale;
    bool fullscreen;
    bool minimized;
    std::vector<std::string> failing;
    std::vector<std::string> expected;
  };
  // At x 3500 a 980-wide window ends at 4480, past 3840, so it moves to 3840 − 980 = 2860 and
  // keeps y. A 1200-row window is cut to the 1040-row work area; 100 + 1040 then overflows it, so
  // y becomes 0. At scale 2, 1800 x 1040 matches a 900 x 560 logical floor: 900 × 2 = 1800, while
  // 560 × 2 = 1120 is cut to 1040. Any failed query other than is_fullscreen leads to no request.
  const Case cases[] = {
      {"inside: no request at all", {100, 100}, {980, 640}, 1.0, false, false, {}, {}},
      {"off the right edge: position only", {3500, 100}, {980, 640}, 1.0, false, false, {},
       {"main set_position 2860,100"}},
      {"too tall: size then position", {100, 100}, {980, 1200}, 1.0, false, false, {},
       {"main set_size 980x1040", "main set_position 100,0"}},
      {"scale 2: grows to the physical minimum", {100, 100}, {980, 640}, 2.0, false, false, {},
       {"main set_size 1800x1040", "main set_position 100,0"}},
      {"fullscreen: nothing", {3500, 100}, {980, 640}, 1.0, true, false, {}, {}},
      {"minimized: nothing", {3500, 100}, {980, 640}, 1.0, false, true, {}, {}},
      {"failed fullscreen query counts as no", {3500, 100}, {980, 640}, 1.0, true, false, {"is_fullscreen"},
       {"main set_position 2860,100"}},
      {"failed scale query: nothing", {3500, 100}, {980, 640}, 1.0, false, false, {"scale_factor"}, {}},
      {"failed size query: nothing", {3500, 100}, {980, 640}, 1.0, false, false, {"outer_size"}, {}},
      {"failed position query: nothing", {3500, 100}, {980, 640}, 1.0, false, false, {"outer_position"}, {}},
      {"monitors unknown: nothing", {5000, 100}, {980, 640}, 1.0, false, false, {"available_monitors"}, {}},
  };
  for (const auto& c : cases) {
    // Reset every case because set_size and set_position change these fields.
    main().position = c.position;
    main().size = c.size;
    main().scale = c.scale;
    main().fullscreen = c.fullscreen;
    main().minimized = c.minimized;
    ops->failing = {c.failing.begin(), c.failing.end()};
    ops->clear_log();
    fit_window_to_monitors(*ops, "main");
    EXPECT_EQ(ops->log, c.expected) << c.name;
  }
}

TEST_F(MainWindowTest, RestorePosition) {
  struct Case {
    const char* name;
    std::optional<std::int32_t> x;
    std::optional<std::int32_t> y;
    double primary_scale;
    std::vector<std::string> failing;
    std::vector<std::string> expected;
  };
  // At x 3792 there are 3840 − 3792 = 48 columns on screen, and the position is kept; at 47 the
  // window is centred on the primary at (1920 − 980) / 2 = 470. The top gap is 12 times the
  // primary's scale with the fraction dropped: 18 at 1.5, and 12.6 becomes 12 at 1.05. When
  // outer_size fails, the width is taken as 980 × 2 = 1960, giving −20 and a gap of 24. A saved x
  // without a saved y is not used.
  const Case cases[] = {
      {"saved on the second monitor", 2500, 300, 1.0, {}, {"main set_position 2500,300"}},
      {"saved partly off screen but 48 pixels on", 3840 - 48, 300, 1.0, {}, {"main set_position 3792,300"}},
      {"47 pixels on: centred near the top", 3840 - 47, 300, 1.0, {}, {"main set_position 470,12"}},
      {"at 150 % the gap is 18 pixels", 9000, 300, 1.5, {}, {"main set_position 470,18"}},
      {"at 105 % the gap is 12 pixels", 9000, 300, 1.05, {}, {"main set_position 470,12"}},
      {"only windowX saved: centred", 2500, std::nullopt, 1.0, {}, {"main set_position 470,12"}},
      {"nothing saved: centred", std::nullopt, std::nullopt, 1.0, {}, {"main set_position 470,12"}},
      {"monitor list fails: centred", 2500, 300, 1.0, {"available_monitors"}, {"main set_position 470,12"}},
      {"size query fails: centred with 980 x scale", 9000, 300, 2.0, {"outer_size"}, {"main set_position -20,24"}},
      {"no primary monitor: left where it is", std::nullopt, std::nullopt, 1.0, {"primary_monitor"}, {}},
  };
  for (const auto& c : cases) {
    // Only the primary's scale varies while the window's stays 1.0, so the gap and the fallback
    // width follow the monitor.
    ops->monitors[0].scale_factor = c.primary_scale;
    ops->failing = {c.failing.begin(), c.failing.end()};
    ops->clear_log();
    WindowSettings snapshot;
    snapshot.window_x = c.x;
    snapshot.window_y = c.y;
    restore_main_window_position(*ops, "main", snapshot);
    EXPECT_EQ(ops->log, c.expected) << c.name;
  }
}

TEST_F(MainWindowTest, RestoreUsesTheWholeMonitorNotItsWorkArea) {
  // The saved window sits over the bottom panel: 48 rows of the monitor, none of its work area.
  WindowSettings snapshot;
  snapshot.window_x = 100;
  snapshot.window_y = 1080 - 48;
  restore_main_window_position(*ops, "main", snapshot);
  // Counted against the 1080-row bounds, 1080 − 1032 = 48 rows lie on the monitor, enough to keep
  // the position; against the 1040-row work area only 8 would.
  EXPECT_THAT(ops->log, ElementsAre("main set_position 100,1032"));
}

struct MainWindowEventTest : MainWindowTest {
  // settings is declared before context, so it outlives the context holding its seam.
  MainWindowEventTest() {
    context.ops = ops;
    context.settings = settings.seam();
    context.size = std::make_shared<MainWindowSize>();
    context.stop_audio_check = [this] { ++audio_check_stops; };
  }
  FakeSettings settings;
  MainWindowContext context;
  int audio_check_stops = 0;
};

TEST_F(MainWindowEventTest, MovedSavesThePositionOnly) {
  main_window_event_handler(context, "main", WindowMoved{{-7, 42}});
  ASSERT_EQ(settings.patches.size(), 1u);
  EXPECT_EQ(settings.patches[0].window_x, -7);
  EXPECT_EQ(settings.patches[0].window_y, 42);
  EXPECT_EQ(settings.patches[0].corner_window_corner, std::nullopt);
  EXPECT_THAT(ops->log, IsEmpty());
}

TEST_F(MainWindowEventTest, ResizedKeepsTheLogicalSize) {
  main().scale = 2.0;
  main_window_event_handler(context, "main", WindowResized{{2400, 1500}});
  // 2400 x 1500 physical at scale 2 is 1200 x 750 logical; a 0 x 0 report stores 900 x 560
  // instead.
  EXPECT_EQ(*context.size->size.lock(), (LogicalSize{1200, 750}));
  main_window_event_handler(context, "main", WindowResized{{0, 0}});
  EXPECT_EQ(*context.size->size.lock(), (LogicalSize{900, 560}));

  main().scale = 0.0;  // not a usable factor: nothing stored
  main_window_event_handler(context, "main", WindowResized{{4000, 4000}});
  EXPECT_EQ(*context.size->size.lock(), (LogicalSize{900, 560}));
}

TEST_F(MainWindowEventTest, ScaleChangeRestoresTheLogicalSizeAndRefits) {
  *context.size->size.lock() = LogicalSize{1000, 700};
  // The window was dragged onto a scale-2 monitor whose work area it overflows.
  ops->monitors[1] = FakeWindowHost::monitor({1920, 0, 2560, 1440}, 40, 2.0);
  main().position = {3000, 500};
  main().scale = 2.0;
  main_window_event_handler(context, "main", WindowScaleFactorChanged{2.0});
  // The stored 1000 x 700 becomes 2000 x 1400 at scale 2 before the refit reads it. 3000 + 2000
  // passes the right edge at 1920 + 2560 = 4480, giving x 2480, and 500 + 1400 exceeds the
  // 1400-row work area, giving y 0.
  EXPECT_THAT(ops->log, ElementsAre("main set_logical_size 1000x700", "main set_position 2480,0"));
  EXPECT_EQ(main().size, (PhysicalSize{2000, 1400}));
}

TEST_F(MainWindowEventTest, ScaleChangeAfterAFailedHolderUsesTheFirstSize) {
  try {
    auto held = context.size->size.lock();
    throw std::runtime_error("holder failed");
  } catch (const std::runtime_error&) {
  }
  main_window_event_handler(context, "main", WindowScaleFactorChanged{1.0});
  // The poisoned holder still yields 980 x 640, which at scale 1 fits, so no position request
  // follows.
  EXPECT_THAT(ops->log, ElementsAre("main set_logical_size 980x640"));

  main_window_event_handler(context, "main", WindowResized{{1200, 800}});  // stores nothing
  EXPECT_EQ(*context.size->size.lock(), (LogicalSize{980, 640}));
}

TEST_F(MainWindowEventTest, CloseAndDestroyStopTheAudioCheckOnly) {
  main_window_event_handler(context, "main", WindowCloseRequested{});
  main_window_event_handler(context, "main", WindowDestroyed{});
  main_window_event_handler(context, "main", OtherWindowEvent{});
  // One stop for the close request and one for the destroy; the other event stops nothing.
  EXPECT_EQ(audio_check_stops, 2);
  EXPECT_THAT(ops->log, IsEmpty());
  EXPECT_THAT(settings.patches, IsEmpty());
}

TEST_F(MainWindowTest, MonitorWatchRefitsOnlyOnARealChange) {
  main().position = {2500, 100};  // on the right monitor
  MonitorWatch watch(ops, "main");
  watch.begin();
  watch.tick();  // the first tick comes at once and sees the same layout
  EXPECT_THAT(ops->log, IsEmpty());

  // Every monitor gone for a moment: no refit, the old layout stays remembered.
  auto both = ops->monitors;
  // An empty list is not treated as a layout change, so the remembered layout survives.
  ops->monitors.clear();
  watch.tick();
  EXPECT_THAT(ops->log, IsEmpty());

  // Back with both: the same as remembered, nothing to do.
  ops->monitors = both;
  watch.tick();
  EXPECT_THAT(ops->log, IsEmpty());

  // The right monitor unplugged: the window comes back onto the primary.
  ops->monitors.pop_back();
  watch.tick();
  // The window is centred in the remaining 1920 x 1040 work area: (1920 − 980) / 2 = 470 and (1040
  // − 640) / 2 = 200.
  EXPECT_THAT(ops->log, ElementsAre("main set_position 470,200"));
  ops->clear_log();
  // set_position moved the window, so the next tick has nothing to do.
  watch.tick();
  EXPECT_THAT(ops->log, IsEmpty());

  // A new panel changes the work area but the window still fits: the watch checks, no request.
  ops->monitors[0].work_area.height = 1000;
  // The window spans rows 200 to 840, inside the new 1000-row work area.
  watch.tick();
  EXPECT_THAT(ops->log, IsEmpty());
}

TEST_F(MainWindowTest, MonitorWatchFollowsAScaleChangeOfTheMonitor) {
  MonitorWatch watch(ops, "main");
  watch.begin();
  // The left monitor switched to scale 2 and now reports a 960 x 540 logical desktop as
  // 1920 x 1080 physical pixels with a taller panel; the window is refitted into it.
  main().position = {1200, 100};
  main().scale = 2.0;
  ops->monitors[0] = FakeWindowHost::monitor(kLeftMonitor, 80, 2.0);
  watch.tick();
  // The 80-row panel leaves 1000 rows. The width becomes 900 × 2 = 1800, and 1120 rows are cut to
  // 1000. Then 1200 + 1800 passes 1920, so x = 1920 − 1800 = 120, and y becomes 0.
  EXPECT_THAT(ops->log, ElementsAre("main set_size 1800x1000", "main set_position 120,0"));
}

TEST_F(MainWindowTest, CursorHandling) {
  HitRectState hit;
  int spawned = 0;
  // The spawn callback runs once, and cursor input is forced on with a single request.
  start_cursor_handling(*ops, "main", hit, [&] { ++spawned; });
  EXPECT_EQ(spawned, 1);
  EXPECT_TRUE(hit.force_interactive);
  EXPECT_FALSE(hit.cursor_ignored);
  EXPECT_THAT(ops->log, ElementsAre("main set_ignore_cursor_events off"));

  ops->clear_log();
  cursor_events_step(*ops, "main", hit);
  EXPECT_THAT(ops->log, IsEmpty());
  hit.cursor_ignored = true;
  // Only the first of these two steps sends a request, so that step leaves the flag cleared for
  // the next.
  cursor_events_step(*ops, "main", hit);
  cursor_events_step(*ops, "main", hit);
  EXPECT_THAT(ops->log, ElementsAre("main set_ignore_cursor_events off"));
}

}  // namespace
}  // namespace kavro::core
