#pragma once
// The window code's operations (core::WindowOps) carried out by the window shell.
#include <map>
#include <memory>
#include <string>

#include "common/poison_lock.h"
#include "core/window_ops.h"
#include "seams/window_host.h"

namespace kavro::app {

class ShellWindowOps final : public core::WindowOps {
 public:
  // Takes over the shell's window event handler: events are routed to the handler set per label.
  explicit ShellWindowOps(seams::WindowHost& host);

  bool has_window(std::string_view label) override;
  core::WindowQuery<bool> is_fullscreen(std::string_view label) override;
  core::WindowQuery<bool> is_maximized(std::string_view label) override;
  core::WindowQuery<bool> is_minimized(std::string_view label) override;
  core::WindowQuery<double> scale_factor(std::string_view label) override;
  core::WindowQuery<core::PhysicalPosition> outer_position(std::string_view label) override;
  core::WindowQuery<core::PhysicalSize> outer_size(std::string_view label) override;
  core::WindowQuery<std::optional<core::Monitor>> current_monitor(std::string_view label) override;
  core::WindowQuery<std::optional<core::Monitor>> primary_monitor() override;
  core::WindowQuery<std::vector<core::Monitor>> available_monitors() override;
  core::WindowRequest maximize(std::string_view label) override;
  core::WindowRequest unmaximize(std::string_view label) override;
  core::WindowRequest unminimize(std::string_view label) override;
  core::WindowRequest show(std::string_view label) override;
  core::WindowRequest hide(std::string_view label) override;
  core::WindowRequest focus(std::string_view label) override;
  core::WindowRequest set_position(std::string_view label, core::PhysicalPosition position) override;
  core::WindowRequest set_size(std::string_view label, core::PhysicalSize size) override;
  core::WindowRequest set_logical_size(std::string_view label, core::LogicalSize size) override;
  core::WindowRequest set_always_on_top(std::string_view label, bool on) override;
  core::WindowRequest set_skip_taskbar(std::string_view label, bool on) override;
  core::WindowRequest set_visible_on_all_workspaces(std::string_view label, bool on) override;
  core::WindowRequest set_content_protected(std::string_view label, bool on) override;
  core::WindowRequest set_ignore_cursor_events(std::string_view label, bool ignore) override;
  core::WindowRequest start_dragging(std::string_view label) override;
  void set_event_handler(std::string_view label, core::WindowEventHandler handler) override;

  // The minimum size is set once at start-up; the window code itself never changes it.
  core::WindowRequest set_min_logical_size(std::string_view label, core::LogicalSize size);

 private:
  struct Routes {
    std::map<std::string, core::WindowEventHandler, std::less<>> handlers;
    std::map<std::string, seams::PhysicalPosition, std::less<>> last_position;
  };
  static void dispatch(PoisonLock<Routes>& routes, std::string_view label, const seams::WindowEvent& event);

  seams::WindowHost& host_;
  // Guards the per-window handlers and the last reported positions; taken alone, on the main
  // thread for events and on any thread when a handler is replaced.
  std::shared_ptr<PoisonLock<Routes>> routes_ = std::make_shared<PoisonLock<Routes>>();
};

}  // namespace kavro::app
