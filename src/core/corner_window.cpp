#include "core/corner_window.h"

#include <utility>

#include "common/main_thread.h"

namespace kavro::core {

void setup_corner_window(const CornerWindowContext& context) {
  assert_main_thread();
  WindowHost& ops = *context.ops;
  const auto label = kCornerWindowLabel;
  if (!ops.has_window(label)) return;
  (void)ops.set_ignore_cursor_events(label, false);
  (void)ops.set_skip_taskbar(label, true);
  (void)ops.set_always_on_top(label, true);
  (void)ops.set_visible_on_all_workspaces(label, true);
  (void)ops.set_content_protected(label, false);
  (void)ops.set_logical_size(label, {kCornerWidth, kCornerFirstHeight});
  place_corner_window(context);

  // The handler is kept by the window operations themselves, so it holds them weakly.
  std::weak_ptr<WindowHost> weak_ops = context.ops;
  CornerWindowContext for_handler = context;
  for_handler.ops.reset();
  ops.set_event_handler(label, [weak_ops, for_handler](const WindowEvent& event) {
    auto ops_now = weak_ops.lock();
    if (!ops_now) return;
    CornerWindowContext live = for_handler;
    live.ops = std::move(ops_now);
    corner_window_event_handler(live, event);
  });
}

void place_corner_window(const CornerWindowContext& context) {
  WindowHost& ops = *context.ops;
  const auto label = kCornerWindowLabel;
  const Corner corner = corner_from_name(context.settings.snapshot().corner_window_corner);

  auto monitor = ops.current_monitor(label);
  if (!monitor || !*monitor) monitor = ops.primary_monitor();
  if (!monitor || !*monitor) return;
  const Monitor& m = **monitor;

  double height = kCornerFirstHeight;
  {
    auto fields = context.state->fields.lock();
    height = fields->height;
  }
  const PhysicalPosition position = corner_card_position(corner, m.work_area, m.scale_factor, height);
  {
    // Recorded before the request so the move event it causes is recognised as our own.
    auto fields = context.state->fields.lock();
    fields->expected_position = position;
  }
  (void)ops.set_position(label, position);
}

void push_corner_view(const CornerWindowContext& context, const OrderedJson& view, const EmitToWindow& emit) {
  OrderedJson payload = OrderedJson::object();
  payload["language"] = context.settings.snapshot().language;
  payload["view"] = view;
  std::string text = dump_json(payload);

  bool changed = false;
  bool was_visible = false;
  {
    auto fields = context.state->fields.lock();
    changed = text != fields->last_view_json;
    fields->last_view_json = std::move(text);
    was_visible = fields->visible;
  }
  if (changed) emit(kCornerWindowLabel, kCornerViewEvent, payload);

  const bool hidden = view.is_object() && view.contains("kind") && view["kind"] == "hidden";
  if (hidden != was_visible) return;  // already as it should be
  WindowHost& ops = *context.ops;
  const auto label = kCornerWindowLabel;
  if (!ops.has_window(label)) return;
  if (hidden) {
    (void)ops.hide(label);
  } else {
    place_corner_window(context);
    (void)ops.show(label);
    (void)ops.set_always_on_top(label, true);
  }
  auto fields = context.state->fields.lock();
  fields->visible = !hidden;
}

void corner_window_event_handler(const CornerWindowContext& context, const WindowEvent& event) {
  assert_main_thread();
  if (const auto* moved = std::get_if<WindowMoved>(&event)) corner_moved(context, moved->position);
}

void corner_moved(const CornerWindowContext& context, PhysicalPosition position) {
  {
    auto fields = context.state->fields.lock();
    if (is_own_corner_move(fields->expected_position, position)) return;
  }
  const std::uint64_t generation = context.state->drag_generation.fetch_add(1) + 1;
  context.run_later(kCornerSnapDelay, [context, generation] { corner_snap_step(context, generation); });
}

void corner_snap_step(const CornerWindowContext& context, std::uint64_t generation) {
  if (context.state->drag_generation.load() != generation) return;  // a later move snaps instead
  WindowHost& ops = *context.ops;
  const auto label = kCornerWindowLabel;
  if (!ops.has_window(label)) return;
  const auto position = ops.outer_position(label);
  const auto size = ops.outer_size(label);
  const auto monitor = ops.current_monitor(label);
  if (!position || !size || !monitor || !*monitor) return;

  const Corner corner = nearest_corner(*position, *size, (*monitor)->work_area);
  WindowSettingsPatch patch;
  patch.corner_window_corner = std::string(corner_name(corner));
  context.settings.apply_patch(patch);
  place_corner_window(context);
}

void corner_resize(const CornerWindowContext& context, double height) {
  assert_main_thread();
  double stored = kCornerFirstHeight;
  {
    auto fields = context.state->fields.lock();
    fields->height = clamp_corner_height(height);
    stored = fields->height;
  }
  WindowHost& ops = *context.ops;
  if (!ops.has_window(kCornerWindowLabel)) return;  // kept for the next placement
  (void)ops.set_logical_size(kCornerWindowLabel, {kCornerWidth, stored});
  place_corner_window(context);
}

OrderedJson corner_get_view(const CornerWindowContext& context) {
  assert_main_thread();
  std::string last;
  {
    auto fields = context.state->fields.lock();
    last = fields->last_view_json;
  }
  if (auto parsed = parse_ordered_json_strict(last)) return std::move(*parsed);
  OrderedJson fallback = OrderedJson::object();
  fallback["language"] = context.settings.snapshot().language;
  fallback["view"] = OrderedJson{{"kind", "hidden"}};
  return fallback;
}

}  // namespace kavro::core
