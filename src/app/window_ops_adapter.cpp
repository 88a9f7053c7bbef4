#include "app/window_ops_adapter.h"

#include <limits>

namespace kavro::app {
namespace {

std::int32_t saturate(std::uint32_t v) {
  return v > static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max())
             ? std::numeric_limits<std::int32_t>::max()
             : static_cast<std::int32_t>(v);
}

core::Monitor to_core(const seams::MonitorInfo& m) {
  core::Monitor out;
  out.bounds = {m.position.x, m.position.y, saturate(m.size.width), saturate(m.size.height)};
  out.work_area = {m.work_area.x, m.work_area.y, saturate(m.work_area.width), saturate(m.work_area.height)};
  out.scale_factor = m.scale_factor;
  out.name = m.name;
  return out;
}

core::WindowQuery<std::optional<core::Monitor>> to_core(
    const seams::WindowResult<std::optional<seams::MonitorInfo>>& m) {
  if (!m) return std::unexpected(m.error());
  if (!*m) return std::optional<core::Monitor>{};
  return std::optional<core::Monitor>{to_core(**m)};
}

}  // namespace

ShellWindowOps::ShellWindowOps(seams::WindowHost& host) : host_(host) {
  // The handler keeps the routes alive by itself, so it stays valid whatever outlives whom.
  host_.set_window_event_handler([routes = routes_](std::string_view label, const seams::WindowEvent& event) {
    dispatch(*routes, label, event);
  });
}

void ShellWindowOps::dispatch(PoisonLock<Routes>& routes, std::string_view label, const seams::WindowEvent& event) {
  core::WindowEvent translated = core::OtherWindowEvent{};
  switch (event.kind) {
    case seams::WindowEvent::Kind::moved: {
      // GTK reports a configure event for every resize too; only a real change of the outer
      // position is a move (each move saves the settings and may schedule a corner snap).
      auto guard = routes.lock();
      auto [it, inserted] = guard->last_position.try_emplace(std::string(label), event.position);
      if (!inserted && it->second == event.position) return;
      it->second = event.position;
      translated = core::WindowMoved{{event.position.x, event.position.y}};
      break;
    }
    case seams::WindowEvent::Kind::resized:
      translated = core::WindowResized{{event.size.width, event.size.height}};
      break;
    case seams::WindowEvent::Kind::close_requested: translated = core::WindowCloseRequested{}; break;
    case seams::WindowEvent::Kind::destroyed: translated = core::WindowDestroyed{}; break;
    case seams::WindowEvent::Kind::scale_factor_changed:
      translated = core::WindowScaleFactorChanged{event.scale_factor};
      break;
    default: break;
  }
  core::WindowEventHandler handler;
  {
    auto guard = routes.lock();
    auto it = guard->handlers.find(label);
    if (it == guard->handlers.end()) return;
    handler = it->second;
  }
  handler(translated);
}

void ShellWindowOps::set_event_handler(std::string_view label, core::WindowEventHandler handler) {
  routes_->lock()->handlers[std::string(label)] = std::move(handler);
}

bool ShellWindowOps::has_window(std::string_view label) { return host_.has_window(label); }
core::WindowQuery<bool> ShellWindowOps::is_fullscreen(std::string_view label) { return host_.is_fullscreen(label); }
core::WindowQuery<bool> ShellWindowOps::is_maximized(std::string_view label) { return host_.is_maximized(label); }
core::WindowQuery<bool> ShellWindowOps::is_minimized(std::string_view label) { return host_.is_minimized(label); }
core::WindowQuery<double> ShellWindowOps::scale_factor(std::string_view label) { return host_.scale_factor(label); }

core::WindowQuery<core::PhysicalPosition> ShellWindowOps::outer_position(std::string_view label) {
  auto p = host_.outer_position(label);
  if (!p) return std::unexpected(p.error());
  return core::PhysicalPosition{p->x, p->y};
}

core::WindowQuery<core::PhysicalSize> ShellWindowOps::outer_size(std::string_view label) {
  auto s = host_.outer_size(label);
  if (!s) return std::unexpected(s.error());
  return core::PhysicalSize{s->width, s->height};
}

core::WindowQuery<std::optional<core::Monitor>> ShellWindowOps::current_monitor(std::string_view label) {
  return to_core(host_.current_monitor(label));
}

core::WindowQuery<std::optional<core::Monitor>> ShellWindowOps::primary_monitor() {
  return to_core(host_.primary_monitor());
}

core::WindowQuery<std::vector<core::Monitor>> ShellWindowOps::available_monitors() {
  auto list = host_.available_monitors();
  if (!list) return std::unexpected(list.error());
  std::vector<core::Monitor> out;
  out.reserve(list->size());
  for (const auto& m : *list) out.push_back(to_core(m));
  return out;
}

core::WindowRequest ShellWindowOps::maximize(std::string_view label) { return host_.maximize(label); }
core::WindowRequest ShellWindowOps::unmaximize(std::string_view label) { return host_.unmaximize(label); }
core::WindowRequest ShellWindowOps::unminimize(std::string_view label) { return host_.unminimize(label); }
core::WindowRequest ShellWindowOps::show(std::string_view label) { return host_.show(label); }
core::WindowRequest ShellWindowOps::hide(std::string_view label) { return host_.hide(label); }
core::WindowRequest ShellWindowOps::focus(std::string_view label) { return host_.focus(label); }

core::WindowRequest ShellWindowOps::set_position(std::string_view label, core::PhysicalPosition position) {
  return host_.set_position(label, {position.x, position.y});
}

core::WindowRequest ShellWindowOps::set_size(std::string_view label, core::PhysicalSize size) {
  return host_.set_size(label, {size.width, size.height});
}

core::WindowRequest ShellWindowOps::set_logical_size(std::string_view label, core::LogicalSize size) {
  return host_.set_logical_size(label, size.width, size.height);
}

core::WindowRequest ShellWindowOps::set_min_logical_size(std::string_view label, core::LogicalSize size) {
  return host_.set_min_logical_size(label, size.width, size.height);
}

core::WindowRequest ShellWindowOps::set_always_on_top(std::string_view label, bool on) {
  return host_.set_always_on_top(label, on);
}
core::WindowRequest ShellWindowOps::set_skip_taskbar(std::string_view label, bool on) {
  return host_.set_skip_taskbar(label, on);
}
core::WindowRequest ShellWindowOps::set_visible_on_all_workspaces(std::string_view label, bool on) {
  return host_.set_visible_on_all_workspaces(label, on);
}
core::WindowRequest ShellWindowOps::set_content_protected(std::string_view label, bool on) {
  return host_.set_content_protected(label, on);
}
core::WindowRequest ShellWindowOps::set_ignore_cursor_events(std::string_view label, bool ignore) {
  return host_.set_ignore_cursor_events(label, ignore);
}
core::WindowRequest ShellWindowOps::start_dragging(std::string_view label) { return host_.start_dragging(label); }

}  // namespace kavro::app
