#include "shell/window_operations.h"

#include <algorithm>
#include <cmath>
#include <future>
#include <utility>

#include "common/main_thread.h"

namespace kavro::shell {

using namespace seams;

WindowOperations::WindowOperations(WindowRegistry& windows, std::shared_ptr<MainQueue> queue)
    : windows_(windows), queue_(std::move(queue)) {}

// ---------------------------------------------------------------------------------------------
// Window operations.

template <class T>
WindowQuery<T> WindowOperations::on_main(std::function<WindowQuery<T>()> op) {
  if (on_main_thread()) return op();
  auto promise = std::make_shared<std::promise<WindowQuery<T>>>();
  auto future = promise->get_future();
  queue_->post([promise, op = std::move(op)] { promise->set_value(op()); });
  try {
    return future.get();
  } catch (const std::future_error&) {
    // The queue dropped the job: the shell is stopping.
    return std::unexpected(std::string(kShellStoppedText));
  }
}

template <class T>
WindowQuery<T> WindowOperations::with_view(std::string_view label, std::function<WindowQuery<T>(View&)> op) {
  return on_main<T>([this, name = std::string(label), op = std::move(op)]() -> WindowQuery<T> {
    View* view = windows_.find(name);
    if (view == nullptr || !view->alive()) return std::unexpected(window_not_found(name));
    return op(*view);
  });
}

bool WindowOperations::has_window(std::string_view label) {
  return with_view<void>(label, [](View&) -> WindowRequest { return {}; }).has_value();
}

WindowRequest WindowOperations::show(std::string_view label) {
  return with_view<void>(label, [](View& v) -> WindowRequest {
    gtk_widget_show(GTK_WIDGET(v.window));
    return {};
  });
}

WindowRequest WindowOperations::hide(std::string_view label) {
  return with_view<void>(label, [](View& v) -> WindowRequest {
    gtk_widget_hide(GTK_WIDGET(v.window));
    return {};
  });
}

WindowRequest WindowOperations::focus(std::string_view label) {
  return with_view<void>(label, [](View& v) -> WindowRequest {
    gtk_window_present(v.window);
    return {};
  });
}

WindowRequest WindowOperations::unminimize(std::string_view label) {
  return with_view<void>(label, [](View& v) -> WindowRequest {
    gtk_window_deiconify(v.window);
    return {};
  });
}

WindowRequest WindowOperations::maximize(std::string_view label) {
  return with_view<void>(label, [](View& v) -> WindowRequest {
    gtk_window_maximize(v.window);
    return {};
  });
}

WindowRequest WindowOperations::unmaximize(std::string_view label) {
  return with_view<void>(label, [](View& v) -> WindowRequest {
    gtk_window_unmaximize(v.window);
    return {};
  });
}

namespace {
WindowQuery<bool> window_state(View& v, GdkWindowState flag) {
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(v.window));
  if (gdk == nullptr) return false;
  return (gdk_window_get_state(gdk) & flag) != 0;
}
}  // namespace

WindowQuery<bool> WindowOperations::is_visible(std::string_view label) {
  return with_view<bool>(label, [](View& v) -> WindowQuery<bool> {
    return gtk_widget_get_visible(GTK_WIDGET(v.window)) != FALSE;
  });
}

WindowQuery<bool> WindowOperations::is_minimized(std::string_view label) {
  return with_view<bool>(label, [](View& v) { return window_state(v, GDK_WINDOW_STATE_ICONIFIED); });
}

WindowQuery<bool> WindowOperations::is_maximized(std::string_view label) {
  return with_view<bool>(label, [](View& v) -> WindowQuery<bool> {
    return gtk_window_is_maximized(v.window) != FALSE;
  });
}

WindowQuery<bool> WindowOperations::is_fullscreen(std::string_view label) {
  return with_view<bool>(label, [](View& v) { return window_state(v, GDK_WINDOW_STATE_FULLSCREEN); });
}

WindowQuery<bool> WindowOperations::is_always_on_top(std::string_view label) {
  return with_view<bool>(label, [](View& v) -> WindowQuery<bool> { return v.keep_above; });
}

WindowQuery<double> WindowOperations::scale_factor(std::string_view label) {
  return with_view<double>(label, [](View& v) -> WindowQuery<double> {
    return static_cast<double>(gtk_widget_get_scale_factor(GTK_WIDGET(v.window)));
  });
}

WindowQuery<PhysicalPosition> WindowOperations::outer_position(std::string_view label) {
  return with_view<PhysicalPosition>(label, [](View& v) -> WindowQuery<PhysicalPosition> {
    return outer_corner(v.window);
  });
}

WindowQuery<PhysicalSize> WindowOperations::outer_size(std::string_view label) {
  return with_view<PhysicalSize>(label, [](View& v) -> WindowQuery<PhysicalSize> {
    const double scale = gtk_widget_get_scale_factor(GTK_WIDGET(v.window));
    if (GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(v.window))) {
      GdkRectangle frame{};
      gdk_window_get_frame_extents(gdk, &frame);
      return PhysicalSize{saturate_u32(frame.width * scale), saturate_u32(frame.height * scale)};
    }
    int w = 0;
    int h = 0;
    gtk_window_get_size(v.window, &w, &h);
    return PhysicalSize{saturate_u32(w * scale), saturate_u32(h * scale)};
  });
}

WindowQuery<PhysicalSize> WindowOperations::inner_size(std::string_view label) {
  return with_view<PhysicalSize>(label, [](View& v) -> WindowQuery<PhysicalSize> {
    const double scale = gtk_widget_get_scale_factor(GTK_WIDGET(v.window));
    int w = 0;
    int h = 0;
    gtk_window_get_size(v.window, &w, &h);
    return PhysicalSize{saturate_u32(w * scale), saturate_u32(h * scale)};
  });
}

WindowRequest WindowOperations::set_position(std::string_view label, PhysicalPosition position) {
  return with_view<void>(label, [position](View& v) -> WindowRequest {
    const double scale = gtk_widget_get_scale_factor(GTK_WIDGET(v.window));
    gtk_window_move(v.window, saturate_i32(std::floor(position.x / scale)),
                    saturate_i32(std::floor(position.y / scale)));
    return {};
  });
}

namespace {
void resize_logical(View& v, int width, int height) {
  if (!v.spec->resizable) hold_size(v.window, width, height);
  gtk_window_resize(v.window, width, height);
}
}  // namespace

WindowRequest WindowOperations::set_size(std::string_view label, PhysicalSize size) {
  return with_view<void>(label, [size](View& v) -> WindowRequest {
    const double scale = gtk_widget_get_scale_factor(GTK_WIDGET(v.window));
    const int w = std::max(1, saturate_i32(std::ceil(size.width / scale)));
    const int h = std::max(1, saturate_i32(std::ceil(size.height / scale)));
    resize_logical(v, w, h);
    return {};
  });
}

WindowRequest WindowOperations::set_logical_size(std::string_view label, seams::LogicalSize size) {
  return with_view<void>(label, [size](View& v) -> WindowRequest {
    resize_logical(v, std::max(1, saturate_i32(std::round(size.width))),
                   std::max(1, saturate_i32(std::round(size.height))));
    return {};
  });
}

WindowRequest WindowOperations::set_min_logical_size(std::string_view label, seams::LogicalSize size) {
  return with_view<void>(label, [size](View& v) -> WindowRequest {
    GdkGeometry geometry{};
    geometry.min_width = std::max(0, saturate_i32(std::round(size.width)));
    geometry.min_height = std::max(0, saturate_i32(std::round(size.height)));
    gtk_window_set_geometry_hints(v.window, nullptr, &geometry, GDK_HINT_MIN_SIZE);
    return {};
  });
}

namespace {
std::optional<Monitor> monitor_info(GdkMonitor* monitor) {
  if (monitor == nullptr) return std::nullopt;
  Monitor info;
  const double scale = gdk_monitor_get_scale_factor(monitor);
  GdkRectangle geometry{};
  GdkRectangle work{};
  gdk_monitor_get_geometry(monitor, &geometry);
  gdk_monitor_get_workarea(monitor, &work);
  if (const char* model = gdk_monitor_get_model(monitor)) info.name = model;
  info.scale_factor = scale;
  info.bounds = {saturate_i32(geometry.x * scale), saturate_i32(geometry.y * scale),
                 saturate_i32(geometry.width * scale), saturate_i32(geometry.height * scale)};
  info.work_area = {saturate_i32(work.x * scale), saturate_i32(work.y * scale),
                    saturate_i32(work.width * scale), saturate_i32(work.height * scale)};
  return info;
}
}  // namespace

WindowQuery<std::optional<Monitor>> WindowOperations::current_monitor(std::string_view label) {
  return with_view<std::optional<Monitor>>(label, [](View& v) -> WindowQuery<std::optional<Monitor>> {
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(v.window));
    if (GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(v.window))) {
      return monitor_info(gdk_display_get_monitor_at_window(display, gdk));
    }
    int x = 0;
    int y = 0;
    gtk_window_get_position(v.window, &x, &y);
    return monitor_info(gdk_display_get_monitor_at_point(display, x, y));
  });
}

WindowQuery<std::optional<Monitor>> WindowOperations::primary_monitor() {
  return on_main<std::optional<Monitor>>([]() -> WindowQuery<std::optional<Monitor>> {
    GdkDisplay* display = gdk_display_get_default();
    if (display == nullptr) return std::unexpected(std::string("no display"));
    return monitor_info(gdk_display_get_primary_monitor(display));
  });
}

WindowQuery<std::vector<Monitor>> WindowOperations::available_monitors() {
  return on_main<std::vector<Monitor>>([]() -> WindowQuery<std::vector<Monitor>> {
    GdkDisplay* display = gdk_display_get_default();
    if (display == nullptr) return std::unexpected(std::string("no display"));
    std::vector<Monitor> monitors;
    const int count = gdk_display_get_n_monitors(display);
    for (int i = 0; i < count; ++i) {
      if (auto info = monitor_info(gdk_display_get_monitor(display, i))) monitors.push_back(*info);
    }
    return monitors;
  });
}

WindowRequest WindowOperations::set_always_on_top(std::string_view label, bool on) {
  return with_view<void>(label, [on](View& v) -> WindowRequest {
    v.keep_above = on;
    gtk_window_set_keep_above(v.window, on);
    return {};
  });
}

WindowRequest WindowOperations::set_skip_taskbar(std::string_view label, bool skip) {
  return with_view<void>(label, [skip](View& v) -> WindowRequest {
    gtk_window_set_skip_taskbar_hint(v.window, skip);
    gtk_window_set_skip_pager_hint(v.window, skip);
    return {};
  });
}

WindowRequest WindowOperations::set_visible_on_all_workspaces(std::string_view label, bool on) {
  return with_view<void>(label, [on](View& v) -> WindowRequest {
    if (on) gtk_window_stick(v.window);
    else gtk_window_unstick(v.window);
    return {};
  });
}

WindowRequest WindowOperations::set_content_protected(std::string_view label, bool on) {
  return with_view<void>(label, [on](View&) -> WindowRequest {
    if (on) return std::unexpected(std::string("content protection is not available on X11"));
    return {};
  });
}

WindowRequest WindowOperations::set_ignore_cursor_events(std::string_view label, bool ignore) {
  return with_view<void>(label, [ignore](View& v) -> WindowRequest {
    if (ignore) {
      cairo_region_t* empty = cairo_region_create();
      gtk_widget_input_shape_combine_region(GTK_WIDGET(v.window), empty);
      cairo_region_destroy(empty);
    } else {
      gtk_widget_input_shape_combine_region(GTK_WIDGET(v.window), nullptr);
    }
    return {};
  });
}

WindowRequest WindowOperations::start_dragging(std::string_view label) {
  return with_view<void>(label, [](View& v) -> WindowRequest {
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(v.window));
    GdkSeat* seat = gdk_display_get_default_seat(display);
    GdkDevice* pointer = seat != nullptr ? gdk_seat_get_pointer(seat) : nullptr;
    if (pointer == nullptr) return std::unexpected(std::string("no pointer device"));
    int x = 0;
    int y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    gtk_window_begin_move_drag(v.window, static_cast<gint>(v.last_button), x, y, v.last_press_time);
    return {};
  });
}

void WindowOperations::set_event_handler(std::string_view label, WindowEventHandler handler) {
  windows_.set_event_handler(label, std::move(handler));
}

}  // namespace kavro::shell
