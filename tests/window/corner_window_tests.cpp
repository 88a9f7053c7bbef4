#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/corner_window.h"
#include "window/fake_window_host.h"

namespace kavro::core {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::FakeSettings;
using testing::FakeWindow;
using testing::FakeWindowHost;

constexpr PhysicalRect kLeftFullHdMonitor{0, 0, 1920, 1080};
constexpr PhysicalRect kRightQhdMonitor{1920, 0, 2560, 1440};

struct ScheduledJob {
  std::chrono::milliseconds delay;
  std::function<void()> job;
};

class CornerWindowTest : public ::testing::Test {
 protected:
  CornerWindowTest() {
    ops->monitors = {FakeWindowHost::monitor(kLeftFullHdMonitor), FakeWindowHost::monitor(kRightQhdMonitor, 48)};
    ops->primary = 0;
    ops->add_window("corner", {0, 0}, {320, 84});
    context.ops = ops;
    context.settings = settings.seam();
    context.state = std::make_shared<CornerWindowState>();
    context.run_later = [this](std::chrono::milliseconds delay, std::function<void()> job) {
      scheduled.push_back({delay, std::move(job)});
    };
  }

  FakeWindow& corner() { return ops->windows.at("corner"); }
  CornerWindowState::Fields fields() { return *context.state->fields.lock(); }

  // Runs the jobs that are due, as the runtime would once their delay has passed.
  void run_scheduled() {
    auto due = std::move(scheduled);
    scheduled.clear();
    for (auto& s : due) s.job();
  }

  std::shared_ptr<FakeWindowHost> ops = std::make_shared<FakeWindowHost>();
  FakeSettings settings;
  CornerWindowContext context;
  std::vector<ScheduledJob> scheduled;
};

TEST_F(CornerWindowTest, SetupGivesFlagsSizeAndCornerButDoesNotShow) {
  setup_corner_window(context);
  EXPECT_THAT(ops->log, ElementsAre("corner set_ignore_cursor_events off", "corner set_skip_taskbar on",
                                    "corner set_always_on_top on", "corner set_visible_on_all_workspaces on",
                                    "corner set_content_protected off", "corner set_logical_size 320x84",
                                    "corner set_position 1584,940", "corner set_event_handler"));
  EXPECT_FALSE(corner().visible);
  EXPECT_EQ(fields().expected_position, (PhysicalPosition{1584, 940}));
  EXPECT_TRUE(scheduled.empty());  // its own placement is not a drag
}

TEST_F(CornerWindowTest, SetupWithoutTheWindowDoesNothing) {
  ops->windows.erase("corner");
  setup_corner_window(context);
  EXPECT_THAT(ops->log, IsEmpty());
}

TEST_F(CornerWindowTest, PlacementFollowsTheSettingAndTheMonitor) {
  struct Case {
    const char* name;
    std::string setting;
    PhysicalPosition window_at;
    std::vector<std::string> failing;
    double scale;
    std::optional<PhysicalPosition> expected;
  };
  const Case cases[] = {
      {"top-left", "top-left", {100, 100}, {}, 1.0, PhysicalPosition{16, 16}},
      {"top-right", "top-right", {100, 100}, {}, 1.0, PhysicalPosition{1584, 16}},
      {"bottom-left", "bottom-left", {100, 100}, {}, 1.0, PhysicalPosition{16, 940}},
      {"bottom-right", "bottom-right", {100, 100}, {}, 1.0, PhysicalPosition{1584, 940}},
      {"any other text is bottom-right", "Top-Left", {100, 100}, {}, 1.0, PhysicalPosition{1584, 940}},
      {"on the second monitor", "top-left", {2500, 300}, {}, 1.0, PhysicalPosition{1936, 16}},
      {"second monitor at scale 2", "bottom-right", {2500, 300}, {}, 2.0,
       PhysicalPosition{1920 + 2560 - 640 - 32, 1392 - 168 - 32}},
      {"off every monitor: the primary", "top-right", {-900, -900}, {}, 1.0, PhysicalPosition{1584, 16}},
      {"current monitor fails: the primary", "top-left", {2500, 300}, {"current_monitor"}, 1.0,
       PhysicalPosition{16, 16}},
      {"no monitor at all: nothing", "top-left", {-900, -900}, {"primary_monitor"}, 1.0, std::nullopt},
  };
  for (const auto& c : cases) {
    settings.current.corner_window_corner = c.setting;
    corner().position = c.window_at;
    ops->monitors[1].scale_factor = c.scale;
    ops->failing = {c.failing.begin(), c.failing.end()};
    context.state->fields.lock()->expected_position.reset();
    ops->clear_log();
    place_corner_window(context);
    EXPECT_EQ(fields().expected_position, c.expected) << c.name;
    if (c.expected) {
      EXPECT_THAT(ops->log, ElementsAre(fmt::format("corner set_position {},{}", c.expected->x, c.expected->y)))
          << c.name;
    } else {
      EXPECT_THAT(ops->log, IsEmpty()) << c.name;
    }
  }
}

TEST_F(CornerWindowTest, FailedPositionRequestStillRecordsTheExpectedPosition) {
  ops->failing = {"set_position"};
  place_corner_window(context);
  EXPECT_EQ(fields().expected_position, (PhysicalPosition{1584, 940}));
}

TEST_F(CornerWindowTest, SmallMovesNearThePlacementAreOurOwn) {
  setup_corner_window(context);  // at 1584,940
  ops->user_moves("corner", {1587, 937});
  EXPECT_TRUE(scheduled.empty());
  ops->user_moves("corner", {1584, 944});
  ASSERT_EQ(scheduled.size(), 1u);
  EXPECT_EQ(scheduled[0].delay, std::chrono::milliseconds(350));
  EXPECT_EQ(context.state->drag_generation.load(), 1u);
}

TEST_F(CornerWindowTest, DragSnapsToTheNearestCornerAndRemembersIt) {
  setup_corner_window(context);
  ops->clear_log();
  // A drag reports several moves; only the last one's snap acts.
  ops->user_moves("corner", {1200, 700});
  ops->user_moves("corner", {600, 400});
  ops->user_moves("corner", {200, 300});
  ASSERT_EQ(scheduled.size(), 3u);
  run_scheduled();

  ASSERT_EQ(settings.patches.size(), 1u);
  EXPECT_EQ(settings.patches[0].corner_window_corner, "top-left");
  EXPECT_EQ(settings.patches[0].window_x, std::nullopt);
  EXPECT_EQ(settings.current.corner_window_corner, "top-left");
  EXPECT_EQ(corner().position, (PhysicalPosition{16, 16}));
  EXPECT_THAT(ops->log, ElementsAre("corner set_position 16,16"));
  // The snap's own move does not start another snap.
  EXPECT_TRUE(scheduled.empty());
  EXPECT_EQ(context.state->drag_generation.load(), 3u);
}

TEST_F(CornerWindowTest, DropOnTheSecondMonitorSnapsThere) {
  setup_corner_window(context);
  ops->user_moves("corner", {4000, 1300});
  run_scheduled();
  ASSERT_EQ(settings.patches.size(), 1u);
  EXPECT_EQ(settings.patches[0].corner_window_corner, "bottom-right");
  EXPECT_EQ(corner().position, (PhysicalPosition{1920 + 2560 - 320 - 16, 1392 - 84 - 16}));
}

TEST_F(CornerWindowTest, CentreOnTheMiddleLinesSnapsRightAndBottom) {
  setup_corner_window(context);
  // Work area 1920 x 1040: middle lines at x 960 and y 520; the card is 320 x 84.
  ops->user_moves("corner", {960 - 160, 520 - 42});
  run_scheduled();
  ASSERT_EQ(settings.patches.size(), 1u);
  EXPECT_EQ(settings.patches[0].corner_window_corner, "bottom-right");
}

TEST_F(CornerWindowTest, SnapWithAFailedQuerySavesNothing) {
  for (const char* failing : {"outer_position", "outer_size", "current_monitor"}) {
    setup_corner_window(context);
    ops->user_moves("corner", {200, 300});
    ops->failing = {failing};
    ops->clear_log();
    run_scheduled();
    EXPECT_THAT(settings.patches, IsEmpty()) << failing;
    EXPECT_THAT(ops->log, IsEmpty()) << failing;
    EXPECT_EQ(corner().position, (PhysicalPosition{200, 300})) << failing;
    ops->failing.clear();
  }
  // Dropped where no monitor is: the current-monitor query reports none.
  ops->user_moves("corner", {-5000, -5000});
  run_scheduled();
  EXPECT_THAT(settings.patches, IsEmpty());
}

TEST_F(CornerWindowTest, SnapAfterTheWindowIsGoneDoesNothing) {
  setup_corner_window(context);
  ops->user_moves("corner", {200, 300});
  ops->windows.erase("corner");
  run_scheduled();
  EXPECT_THAT(settings.patches, IsEmpty());
}

TEST_F(CornerWindowTest, ResizeClampsStoresAndReplaces) {
  struct Case {
    double asked;
    double stored;
    std::int32_t y;  // bottom-right: the bottom edge stays 16 above the work area's bottom
  };
  const Case cases[] = {{10, 48, 1040 - 48 - 16}, {500, 240, 1040 - 240 - 16}, {100.5, 100.5, 1040 - 101 - 16}};
  for (const auto& c : cases) {
    ops->clear_log();
    corner_resize(context, c.asked);
    EXPECT_EQ(fields().height, c.stored);
    EXPECT_THAT(ops->log, ElementsAre(fmt::format("corner set_logical_size 320x{}", c.stored),
                                      fmt::format("corner set_position 1584,{}", c.y)));
  }
}

TEST_F(CornerWindowTest, ResizeWithoutTheWindowKeepsTheHeightForLater) {
  ops->windows.erase("corner");
  corner_resize(context, 120);
  EXPECT_EQ(fields().height, 120);
  EXPECT_THAT(ops->log, IsEmpty());

  ops->add_window("corner", {0, 0}, {320, 120});
  place_corner_window(context);
  EXPECT_EQ(fields().expected_position, (PhysicalPosition{1584, 1040 - 120 - 16}));
}

TEST_F(CornerWindowTest, GetViewBeforeAndAfterAPush) {
  settings.current.language = "es";
  EXPECT_EQ(corner_get_view(context), Json::parse(R"({"language":"es","view":{"kind":"hidden"}})"));

  std::vector<std::string> events;
  Json pushed_payload;
  const Json view = Json::parse(R"({"kind":"start","title":"Álgebra","appointmentId":"a1"})");
  push_corner_view(context, view, [&](std::string_view label, std::string_view event, const Json& payload) {
    events.push_back(fmt::format("{} {}", label, event));
    pushed_payload = payload;
  });
  EXPECT_THAT(events, ElementsAre("corner corner:view"));
  EXPECT_EQ(corner_get_view(context), pushed_payload);
  EXPECT_EQ(pushed_payload["view"], view);
  EXPECT_EQ(pushed_payload["language"], "es");

  // A stored text that is not JSON is answered with the fallback.
  context.state->fields.lock()->last_view_json = "{not json";
  EXPECT_EQ(corner_get_view(context), Json::parse(R"({"language":"es","view":{"kind":"hidden"}})"));
}

TEST_F(CornerWindowTest, PushShowsAndHidesOnlyOnAChange) {
  setup_corner_window(context);
  std::vector<std::string> events;
  const auto emit = [&](std::string_view label, std::string_view event, const Json&) {
    events.push_back(fmt::format("{} {}", label, event));
  };
  const Json start = Json::parse(R"({"kind":"start","appointmentId":"a1"})");
  const Json hidden = Json::parse(R"({"kind":"hidden"})");

  // The user had dragged the card away; showing places it in its corner first.
  corner().position = {700, 700};
  ops->clear_log();
  push_corner_view(context, start, emit);
  EXPECT_THAT(events, ElementsAre("corner corner:view"));
  EXPECT_THAT(ops->log,
              ElementsAre("corner set_position 1584,940", "corner show", "corner set_always_on_top on"));
  EXPECT_TRUE(fields().visible);
  EXPECT_TRUE(corner().visible);

  // The same view again: nothing at all.
  events.clear();
  ops->clear_log();
  push_corner_view(context, start, emit);
  EXPECT_THAT(events, IsEmpty());
  EXPECT_THAT(ops->log, IsEmpty());

  // Another shown view: the page hears of it, the window stays as it is.
  push_corner_view(context, Json::parse(R"({"kind":"recording","appointmentId":"a1"})"), emit);
  EXPECT_THAT(events, ElementsAre("corner corner:view"));
  EXPECT_THAT(ops->log, IsEmpty());

  events.clear();
  push_corner_view(context, hidden, emit);
  EXPECT_THAT(events, ElementsAre("corner corner:view"));
  EXPECT_THAT(ops->log, ElementsAre("corner hide"));
  EXPECT_FALSE(fields().visible);

  // A language change alone changes the payload, so the page hears of it.
  events.clear();
  ops->clear_log();
  settings.current.language = "en";
  push_corner_view(context, hidden, emit);
  EXPECT_THAT(events, ElementsAre("corner corner:view"));
  EXPECT_THAT(ops->log, IsEmpty());
}

TEST_F(CornerWindowTest, PushWithoutTheWindowLeavesVisibleAlone) {
  ops->windows.erase("corner");
  int emitted = 0;
  push_corner_view(context, Json::parse(R"({"kind":"start"})"),
                   [&](std::string_view, std::string_view, const Json&) { ++emitted; });
  EXPECT_EQ(emitted, 1);
  EXPECT_FALSE(fields().visible);
  EXPECT_THAT(ops->log, IsEmpty());
}

TEST_F(CornerWindowTest, HandlerDoesNotKeepTheWindowOperationsAlive) {
  setup_corner_window(context);
  std::weak_ptr<FakeWindowHost> weak = ops;
  context.ops.reset();
  ops.reset();
  EXPECT_TRUE(weak.expired());
}

}  // namespace
}  // namespace kavro::core
