#pragma once
// The window interface the rest of the program uses (seams::WindowHost), carried out with GTK on the
// shell's windows. Every call runs on the main thread: there at once, from any other thread through
// the main queue while the caller waits. Shell-internal.
#include <functional>
#include <memory>
#include <string_view>

#include "seams/window_host.h"
#include "shell/main_queue.h"
#include "shell/window.h"

namespace kavro::shell {

class WindowOperations final : public seams::WindowHost {
 public:
  // `windows` and `queue` outlive this object; it is made on the main thread.
  WindowOperations(WindowRegistry& windows, std::shared_ptr<MainQueue> queue);

  bool has_window(std::string_view label) override;
  seams::WindowRequest show(std::string_view label) override;
  seams::WindowRequest hide(std::string_view label) override;
  seams::WindowRequest focus(std::string_view label) override;
  seams::WindowRequest unminimize(std::string_view label) override;
  seams::WindowRequest maximize(std::string_view label) override;
  seams::WindowRequest unmaximize(std::string_view label) override;
  seams::WindowQuery<bool> is_visible(std::string_view label) override;
  seams::WindowQuery<bool> is_minimized(std::string_view label) override;
  seams::WindowQuery<bool> is_maximized(std::string_view label) override;
  seams::WindowQuery<bool> is_fullscreen(std::string_view label) override;
  seams::WindowQuery<bool> is_always_on_top(std::string_view label) override;
  seams::WindowQuery<double> scale_factor(std::string_view label) override;
  seams::WindowQuery<seams::PhysicalPosition> outer_position(std::string_view label) override;
  seams::WindowQuery<seams::PhysicalSize> outer_size(std::string_view label) override;
  seams::WindowQuery<seams::PhysicalSize> inner_size(std::string_view label) override;
  seams::WindowRequest set_position(std::string_view label, seams::PhysicalPosition position) override;
  seams::WindowRequest set_size(std::string_view label, seams::PhysicalSize size) override;
  seams::WindowRequest set_logical_size(std::string_view label, seams::LogicalSize size) override;
  seams::WindowRequest set_min_logical_size(std::string_view label, seams::LogicalSize size) override;
  seams::WindowQuery<std::optional<seams::Monitor>> current_monitor(std::string_view label) override;
  seams::WindowQuery<std::optional<seams::Monitor>> primary_monitor() override;
  seams::WindowQuery<std::vector<seams::Monitor>> available_monitors() override;
  seams::WindowRequest set_always_on_top(std::string_view label, bool on) override;
  seams::WindowRequest set_skip_taskbar(std::string_view label, bool skip) override;
  seams::WindowRequest set_visible_on_all_workspaces(std::string_view label, bool on) override;
  seams::WindowRequest set_content_protected(std::string_view label, bool on) override;
  seams::WindowRequest set_ignore_cursor_events(std::string_view label, bool ignore) override;
  seams::WindowRequest start_dragging(std::string_view label) override;
  void set_event_handler(std::string_view label, seams::WindowEventHandler handler) override;

 private:
  // Runs `op` on the main thread and hands back its result; from another thread it waits.
  template <class T>
  seams::WindowQuery<T> on_main(std::function<seams::WindowQuery<T>()> op);
  // `op` on the named live view, on the main thread.
  template <class T>
  seams::WindowQuery<T> with_view(std::string_view label, std::function<seams::WindowQuery<T>(View&)> op);

  WindowRegistry& windows_;
  std::shared_ptr<MainQueue> queue_;
};

}  // namespace kavro::shell
