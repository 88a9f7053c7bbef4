#include "shell/window.h"

#include <cmath>
#include <memory>
#include <utility>

#include "common/diag.h"
#include "shell/bridge_script.h"

namespace kavro::shell {

using namespace seams;

std::string window_not_found(std::string_view label) {
  return fmt::format("window {} not found", label);
}

std::int32_t saturate_i32(double value) {
  if (std::isnan(value)) return 0;
  if (value >= static_cast<double>(std::numeric_limits<std::int32_t>::max())) {
    return std::numeric_limits<std::int32_t>::max();
  }
  if (value <= static_cast<double>(std::numeric_limits<std::int32_t>::min())) {
    return std::numeric_limits<std::int32_t>::min();
  }
  return static_cast<std::int32_t>(value);
}

std::uint32_t saturate_u32(double value) {
  if (std::isnan(value) || value <= 0) return 0;
  if (value >= static_cast<double>(std::numeric_limits<std::uint32_t>::max())) {
    return std::numeric_limits<std::uint32_t>::max();
  }
  return static_cast<std::uint32_t>(value);
}

PhysicalPosition outer_corner(GtkWindow* window) {
  const double scale = gtk_widget_get_scale_factor(GTK_WIDGET(window));
  int x = 0;
  int y = 0;
  if (GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window))) {
    GdkRectangle frame{};
    gdk_window_get_frame_extents(gdk, &frame);
    x = frame.x;
    y = frame.y;
  } else {
    gtk_window_get_position(window, &x, &y);
  }
  return PhysicalPosition{saturate_i32(x * scale), saturate_i32(y * scale)};
}

void hold_size(GtkWindow* window, int width, int height) {
  GdkGeometry geometry{};
  geometry.min_width = geometry.max_width = width;
  geometry.min_height = geometry.max_height = height;
  gtk_window_set_geometry_hints(window, nullptr, &geometry,
                                static_cast<GdkWindowHints>(GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE));
  gtk_window_resize(window, width, height);
}

// ---------------------------------------------------------------------------------------------
// The set of windows.

View& WindowRegistry::add(std::unique_ptr<View> view) {
  // Handlers may be set from any thread, which then looks through the views.
  std::lock_guard lock(mutex_);
  if (auto it = early_handlers_.find(view->label); it != early_handlers_.end()) view->event_handler = it->second;
  views_.push_back(std::move(view));
  return *views_.back();
}

View* WindowRegistry::find(std::string_view label) {
  for (auto& view : views_) {
    if (view->label == label) return view.get();
  }
  return nullptr;
}

void WindowRegistry::set_event_handler(std::string_view label, WindowEventHandler handler) {
  auto shared = std::make_shared<WindowEventHandler>(std::move(handler));
  // The views are made once, at the first turn; a handler set before that waits for its view.
  std::lock_guard lock(mutex_);
  early_handlers_[std::string(label)] = shared;
  for (auto& view : views_) {
    if (view->label == label) view->event_handler = shared;
  }
}

void WindowRegistry::send_event(View& view, const WindowEvent& event) {
  std::shared_ptr<WindowEventHandler> handler;
  {
    std::lock_guard lock(mutex_);
    handler = view.event_handler;
  }
  if (handler && *handler) (*handler)(event);
}

bool window_shown(const View& view) {
  if (!view.alive() || !gtk_widget_get_mapped(GTK_WIDGET(view.window))) return false;
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(view.window));
  return gdk == nullptr || (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_ICONIFIED) == 0;
}

// ---------------------------------------------------------------------------------------------
// Building a window.

namespace {

void apply_window_spec(GtkWindow* window, const WindowSpec& spec) {
  gtk_window_set_title(window, std::string(spec.title).c_str());
  gtk_window_set_default_size(window, spec.size.width, spec.size.height);
  // A window the user may not resize is held at its size by equal minimum and maximum hints, not by
  // GTK's non-resizable mode: that mode sizes the window by its web view's natural size, which is
  // the page's current height, so the window could grow but never shrink when the page asks.
  if (!spec.resizable) hold_size(window, spec.size.width, spec.size.height);
  if (spec.min_size) {
    GdkGeometry geometry{};
    geometry.min_width = spec.min_size->width;
    geometry.min_height = spec.min_size->height;
    gtk_window_set_geometry_hints(window, nullptr, &geometry, GDK_HINT_MIN_SIZE);
  }
  gtk_window_set_decorated(window, spec.decorated);
  gtk_window_set_focus_on_map(window, spec.focus_when_shown);
  gtk_window_set_keep_above(window, spec.always_on_top);
  if (spec.all_workspaces) gtk_window_stick(window);
  gtk_window_set_skip_taskbar_hint(window, spec.skip_taskbar);
  gtk_window_set_skip_pager_hint(window, spec.skip_taskbar);
  if (spec.transparent) {
    // The visual must be chosen before the window is realized; without a compositing manager the
    // transparent parts show black, which is all X11 can do there.
    GtkWidget* widget = GTK_WIDGET(window);
    if (GdkVisual* rgba = gdk_screen_get_rgba_visual(gtk_widget_get_screen(widget))) {
      gtk_widget_set_visual(widget, rgba);
    }
    gtk_widget_set_app_paintable(widget, TRUE);
  }
}

// The page's content manager: the bridge script in our own pages and the handler its messages reach.
platform::GObjectPtr<WebKitUserContentManager> make_content(View& view, const std::string& bridge_token) {
  platform::GObjectPtr<WebKitUserContentManager> content(webkit_user_content_manager_new());
  webkit_user_content_manager_register_script_message_handler_with_reply(
      content.get(), std::string(kMessageHandlerName).c_str(), nullptr);
  g_signal_connect(content.get(),
                   fmt::format("script-message-with-reply-received::{}", kMessageHandlerName).c_str(),
                   G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* message,
                                  WebKitScriptMessageReply* reply, gpointer data) -> gboolean {
                     auto* v = static_cast<View*>(data);
                     v->owner->handle_message(*v, message, reply);
                     return TRUE;
                   }),
                   &view);
  const std::string own_pages = std::string(kOrigin) + "/*";
  const char* allow[] = {own_pages.c_str(), nullptr};
  platform::GOwned<WebKitUserScript, &webkit_user_script_unref> script(webkit_user_script_new(
      bridge_script(bridge_token).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr));
  webkit_user_content_manager_add_script(content.get(), script.get());
  return content;
}

// Voice notes: the page's own microphone capture and its recorder, which this WebKit lists as a
// feature of its own.
void enable_audio_capture(WebKitSettings* settings) {
  webkit_settings_set_enable_media_stream(settings, TRUE);
  platform::GOwned<WebKitFeatureList, &webkit_feature_list_unref> features(webkit_settings_get_all_features());
  for (gsize i = 0; i < webkit_feature_list_get_length(features.get()); ++i) {
    WebKitFeature* feature = webkit_feature_list_get(features.get(), i);
    if (std::string_view(webkit_feature_get_identifier(feature)) == "MediaRecorder") {
      webkit_settings_set_feature_enabled(settings, feature, TRUE);
    }
  }
}

// Every permission a page asks for is answered here, so none reaches a prompt: the microphone alone
// for our own page in the main window, nothing else.
gboolean answer_permission(View& view, WebKitWebView* web, WebKitPermissionRequest* request) {
  bool granted = false;
  if (WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) {
    auto* media = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
    const CaptureRequest wanted{.audio = webkit_user_media_permission_is_for_audio_device(media) != FALSE,
                                .video = webkit_user_media_permission_is_for_video_device(media) != FALSE,
                                .display = webkit_user_media_permission_is_for_display_device(media) != FALSE};
    const char* uri = webkit_web_view_get_uri(web);
    granted = capture_granted(view.label, uri != nullptr ? uri : "", wanted);
  }
  if (granted) {
    webkit_permission_request_allow(request);
  } else {
    log_fmt(kShellLogPrefix, "refused a {} request of the page in {}", G_OBJECT_TYPE_NAME(request), view.label);
    webkit_permission_request_deny(request);
  }
  return TRUE;
}

GtkWidget* make_web_view(View& view, const ViewSetup& setup) {
  platform::GObjectPtr<WebKitSettings> settings(webkit_settings_new());
  webkit_settings_set_javascript_can_open_windows_automatically(settings.get(), FALSE);
  webkit_settings_set_allow_file_access_from_file_urls(settings.get(), FALSE);
  webkit_settings_set_allow_universal_access_from_file_urls(settings.get(), FALSE);
  // Our pages change a few small areas at a time (the meters every 150 ms during a lesson). Painted
  // in place, those cost the web process a small fraction of what compositing every frame of the
  // page costs (on a software GL: 2 % of a core instead of 18 %, and 190 MiB less), and the main
  // thread copies the changed rectangles only.
  webkit_settings_set_hardware_acceleration_policy(settings.get(), WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
#ifdef KAVRO_TEST_BUILD
  webkit_settings_set_enable_developer_extras(settings.get(), TRUE);
  webkit_settings_set_enable_write_console_messages_to_stdout(settings.get(), TRUE);
#endif
  if (window_captures_audio(view.label)) enable_audio_capture(settings.get());
  GtkWidget* web = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", setup.context,
                                           "user-content-manager", view.content.get(), "settings",
                                           settings.get(), "is-controlled-by-automation",
                                           setup.automation, nullptr));
  if (view.spec->transparent) {
    const GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(WEBKIT_WEB_VIEW(web), &clear);
  }

  g_signal_connect(web, "decide-policy",
                   G_CALLBACK(+[](WebKitWebView*, WebKitPolicyDecision* decision,
                                  WebKitPolicyDecisionType type, gpointer data) -> gboolean {
                     auto* v = static_cast<View*>(data);
                     return v->owner->decide_policy(*v, decision, type);
                   }),
                   &view);
  g_signal_connect(web, "permission-request",
                   G_CALLBACK(+[](WebKitWebView* w, WebKitPermissionRequest* request, gpointer data) -> gboolean {
                     return answer_permission(*static_cast<View*>(data), w, request);
                   }),
                   &view);
  // No page opens a window of its own.
  g_signal_connect(web, "create",
                   G_CALLBACK(+[](WebKitWebView*, WebKitNavigationAction*, gpointer) -> GtkWidget* {
                     return nullptr;
                   }),
                   &view);
  g_signal_connect(web, "load-changed",
                   G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                     auto* v = static_cast<View*>(data);
                     v->owner->load_changed(*v, event);
                   }),
                   &view);
  g_signal_connect(web, "web-process-terminated",
                   G_CALLBACK(+[](WebKitWebView* w, WebKitWebProcessTerminationReason reason, gpointer data) {
                     auto* v = static_cast<View*>(data);
                     log_fmt(kShellLogPrefix, "the page of {} ended ({}); loading it again", v->label,
                             static_cast<int>(reason));
                     webkit_web_view_load_uri(w, page_url(*v->spec).c_str());
                   }),
                   &view);
  g_signal_connect(web, "close", G_CALLBACK(+[](WebKitWebView*, gpointer data) {
                     auto* v = static_cast<View*>(data);
                     v->owner->close_requested(*v);
                   }),
                   &view);
  g_signal_connect(web, "button-press-event",
                   G_CALLBACK(+[](GtkWidget*, GdkEventButton* event, gpointer data) -> gboolean {
                     auto* v = static_cast<View*>(data);
                     v->last_button = event->button;
                     v->last_press_time = event->time;
                     return FALSE;
                   }),
                   &view);
  return web;
}

void connect_window_signals(GtkWidget* window, View& view) {
  g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                     auto* v = static_cast<View*>(data);
                     v->owner->window_destroyed(*v);
                   }),
                   &view);
  g_signal_connect(window, "delete-event",
                   G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
                     auto* v = static_cast<View*>(data);
                     v->owner->send_window_event(*v, WindowCloseRequested{});
                     return FALSE;
                   }),
                   &view);
  g_signal_connect(window, "configure-event",
                   G_CALLBACK(+[](GtkWidget* w, GdkEventConfigure* event, gpointer data) -> gboolean {
                     auto* v = static_cast<View*>(data);
                     const double scale = gtk_widget_get_scale_factor(w);
                     // The event places the page area; under a window manager its frame sits
                     // around it. Moves report the frame's outer corner, the same point a saved
                     // place is restored to.
                     const PhysicalPosition position = outer_corner(GTK_WINDOW(w));
                     PhysicalSize size;
                     size.width = saturate_u32(event->width * scale);
                     size.height = saturate_u32(event->height * scale);
                     if (!(position == v->last_position)) {
                       v->last_position = position;
                       v->owner->send_window_event(*v, WindowMoved{position});
                     }
                     if (!(size == v->last_size)) {
                       v->last_size = size;
                       v->owner->send_window_event(*v, WindowResized{size});
                     }
                     return FALSE;
                   }),
                   &view);
  g_signal_connect(window, "notify::scale-factor",
                   G_CALLBACK(+[](GObject* w, GParamSpec*, gpointer data) {
                     auto* v = static_cast<View*>(data);
                     v->owner->send_window_event(
                         *v, WindowScaleFactorChanged{static_cast<double>(gtk_widget_get_scale_factor(GTK_WIDGET(w)))});
                   }),
                   &view);
  g_signal_connect(window, "map-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
                     static_cast<View*>(data)->owner->view_shown(*static_cast<View*>(data));
                     return FALSE;
                   }),
                   &view);
  // Restored from minimized, or no longer marked hidden, without being mapped anew.
  g_signal_connect(window, "window-state-event",
                   G_CALLBACK(+[](GtkWidget*, GdkEventWindowState* event, gpointer data) -> gboolean {
                     if ((event->changed_mask & GDK_WINDOW_STATE_ICONIFIED) != 0 &&
                         (event->new_window_state & GDK_WINDOW_STATE_ICONIFIED) == 0) {
                       static_cast<View*>(data)->owner->view_shown(*static_cast<View*>(data));
                     }
                     return FALSE;
                   }),
                   &view);
  for (const char* signal : {"focus-in-event", "focus-out-event"}) {
    g_signal_connect(window, signal,
                     G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
                       auto* v = static_cast<View*>(data);
                       v->owner->send_window_event(*v, OtherWindowEvent{});
                       return FALSE;
                     }),
                     &view);
  }
}

}  // namespace

void build_window(View& view, const WindowSpec& spec, GtkApplication* app, ViewOwner& owner) {
  view.owner = &owner;
  view.spec = &spec;
  view.label = std::string(spec.label);
  view.keep_above = spec.always_on_top;

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  view.window = GTK_WINDOW(window);
  gtk_window_set_application(view.window, app);
  apply_window_spec(view.window, spec);
  connect_window_signals(window, view);
  // Realized but not mapped: its geometry can be read and set before it is first shown.
  gtk_widget_realize(window);
}

void build_web_view(View& view, const ViewSetup& setup) {
  if (!view.alive() || view.web != nullptr) return;
  view.content = make_content(view, setup.bridge_token);
  GtkWidget* web = make_web_view(view, setup);
  view.web = WEBKIT_WEB_VIEW(web);
  gtk_container_add(GTK_CONTAINER(view.window), web);
  gtk_widget_show(web);
  webkit_web_view_load_uri(view.web, page_url(*view.spec).c_str());
}

void tear_down_view(View& view) {
  if (view.content) {
    g_signal_handlers_disconnect_by_data(view.content.get(), &view);
    webkit_user_content_manager_unregister_script_message_handler(
        view.content.get(), std::string(kMessageHandlerName).c_str());
  }
  if (view.alive()) {
    if (view.web != nullptr) g_signal_handlers_disconnect_by_data(view.web, &view);
    g_signal_handlers_disconnect_by_data(view.window, &view);
    gtk_widget_destroy(GTK_WIDGET(view.window));
    view.window = nullptr;
    view.web = nullptr;
  }
  view.content.reset();
}

}  // namespace kavro::shell
