#include "core/main_window.h"

#include <utility>

#include "common/main_thread.h"

namespace kavro::core {
namespace {

template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};

}  // namespace

void toggle_maximize(WindowHost& ops, std::string_view window) {
  assert_main_thread();
  if (ops.is_fullscreen(window).value_or(false)) return;
  if (ops.is_maximized(window).value_or(false)) {
    (void)ops.unmaximize(window);
  } else {
    (void)ops.maximize(window);
  }
}

void start_window_drag(WindowHost& ops, std::string_view window, HitRectState& hit_rects) {
  assert_main_thread();
  if (hit_rects.cursor_ignored.exchange(false)) (void)ops.set_ignore_cursor_events(window, false);
  (void)ops.start_dragging(window);
}

void update_hit_rects(WindowHost& ops, std::string_view window, HitRectState& hit_rects,
                      std::vector<LogicalRect> rects, bool force_interactive) {
  assert_main_thread();
  hit_rects.force_interactive.store(force_interactive);
  {
    auto stored = hit_rects.rects.lock();
    // A holder that failed may have left the list half-written: keep it rather than build on it.
    if (!stored.was_poisoned()) std::swap(*stored, rects);
  }
  if (force_interactive && hit_rects.cursor_ignored.exchange(false)) {
    (void)ops.set_ignore_cursor_events(window, false);
  }
}

void show_main_window(WindowHost& ops) {
  if (!ops.has_window(kMainWindowLabel)) return;
  (void)ops.unminimize(kMainWindowLabel);
  (void)ops.show(kMainWindowLabel);
  (void)ops.focus(kMainWindowLabel);
}

WorkAreaList monitor_work_areas(WindowHost& ops) {
  auto monitors = ops.available_monitors();
  const auto primary = ops.primary_monitor();
  WorkAreaList list;
  if (!monitors) return list;
  std::vector<PhysicalPosition> positions;
  positions.reserve(monitors->size());
  list.areas.reserve(monitors->size());
  for (const auto& m : *monitors) {
    list.areas.push_back(m.work_area);
    positions.push_back({m.bounds.x, m.bounds.y});
  }
  std::optional<PhysicalPosition> primary_position;
  if (primary && *primary) primary_position = PhysicalPosition{(*primary)->bounds.x, (*primary)->bounds.y};
  list.primary_index = primary_monitor_index(positions, primary_position);
  return list;
}

void fit_window_to_monitors(WindowHost& ops, std::string_view window) {
  if (ops.is_fullscreen(window).value_or(false) || ops.is_minimized(window).value_or(false)) return;
  const auto position = ops.outer_position(window);
  const auto size = ops.outer_size(window);
  const auto scale = ops.scale_factor(window);
  if (!position || !size || !scale) return;

  const PhysicalRect current{position->x, position->y, size_as_i32(size->width), size_as_i32(size->height)};
  const auto areas = monitor_work_areas(ops);
  const PhysicalSize min_size = main_min_physical_size(*scale);
  const auto fitted = fit_window_rect(current, areas.areas, areas.primary_index, size_as_i32(min_size.width),
                                      size_as_i32(min_size.height));
  if (!fitted) return;
  const PhysicalSize new_size{i32_as_size(fitted->width), i32_as_size(fitted->height)};
  if (new_size != *size) (void)ops.set_size(window, new_size);
  (void)ops.set_position(window, {fitted->x, fitted->y});
}

void restore_main_window_position(WindowHost& ops, std::string_view window, const WindowSettings& snapshot) {
  assert_main_thread();
  const auto first_primary = ops.primary_monitor();
  const double scale = (first_primary && *first_primary) ? (*first_primary)->scale_factor : 1.0;
  const auto for_width = ops.outer_size(window);
  const std::int32_t width =
      for_width ? size_as_i32(for_width->width) : physical_truncated(kMainFirstWidth, scale);
  const auto for_height = ops.outer_size(window);
  const std::int32_t height =
      for_height ? size_as_i32(for_height->height) : physical_truncated(kMainFirstHeight, scale);

  if (snapshot.window_x && snapshot.window_y) {
    const PhysicalPosition saved{*snapshot.window_x, *snapshot.window_y};
    if (const auto monitors = ops.available_monitors()) {
      for (const auto& m : *monitors) {
        if (saved_position_overlaps(saved, width, height, m.bounds)) {
          (void)ops.set_position(window, saved);
          return;
        }
      }
    }
  }

  const auto primary = ops.primary_monitor();
  if (!primary || !*primary) return;  // the shell's own placement stays
  const Monitor& p = **primary;
  const auto for_centre = ops.outer_size(window);
  const std::int32_t centre_width =
      for_centre ? size_as_i32(for_centre->width) : physical_truncated(kMainFirstWidth, p.scale_factor);
  (void)ops.set_position(window, centred_near_top(p.bounds, p.scale_factor, centre_width));
}

void main_window_event_handler(const MainWindowContext& context, std::string_view window,
                               const WindowEvent& event) {
  assert_main_thread();
  WindowHost& ops = *context.ops;
  std::visit(Overloaded{
                 [&](const WindowResized& resized) {
                   const auto scale = ops.scale_factor(window);
                   if (!scale) return;
                   const auto logical = logical_main_size(resized.size, *scale);
                   if (!logical) return;
                   auto stored = context.size->size.lock();
                   if (!stored.was_poisoned()) *stored = *logical;
                 },
                 [&](const WindowMoved& moved) {
                   WindowSettingsPatch patch;
                   patch.window_x = moved.position.x;
                   patch.window_y = moved.position.y;
                   context.settings.apply_patch(patch);
                 },
                 [&](const WindowCloseRequested&) { context.stop_audio_check(); },
                 [&](const WindowDestroyed&) { context.stop_audio_check(); },
                 [&](const WindowScaleFactorChanged&) {
                   LogicalSize remembered{kMainFirstWidth, kMainFirstHeight};
                   {
                     auto stored = context.size->size.lock();
                     if (!stored.was_poisoned()) remembered = *stored;
                   }
                   (void)ops.set_logical_size(window, remembered);
                   fit_window_to_monitors(ops, window);
                 },
                 [](const OtherWindowEvent&) {},
             },
             event);
}

MonitorWatch::MonitorWatch(std::shared_ptr<WindowHost> ops, std::string_view window)
    : ops_(std::move(ops)), window_(window) {}

void MonitorWatch::begin() { remembered_ = monitor_work_areas(*ops_).areas; }

void MonitorWatch::tick() {
  auto current = monitor_work_areas(*ops_).areas;
  // An empty list is a moment with no monitors at all (a hot-plug in progress): keep the last
  // real layout so the next real change still counts as one.
  if (current == remembered_ || current.empty()) return;
  remembered_ = std::move(current);
  fit_window_to_monitors(*ops_, window_);
}

void start_cursor_handling(WindowHost& ops, std::string_view window, HitRectState& hit_rects,
                           const std::function<void()>& spawn_cursor_task) {
  assert_main_thread();
  hit_rects.force_interactive.store(true);
  hit_rects.cursor_ignored.store(false);
  (void)ops.set_ignore_cursor_events(window, false);
  spawn_cursor_task();
}

void cursor_events_step(WindowHost& ops, std::string_view window, HitRectState& hit_rects) {
  if (hit_rects.cursor_ignored.exchange(false)) (void)ops.set_ignore_cursor_events(window, false);
}

}  // namespace kavro::core
