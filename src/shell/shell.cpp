#include "shell/shell.h"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <sodium.h>
#include <webkit2/webkit2.h>

#include <cmath>
#include <future>
#include <limits>
#include <map>
#include <thread>
#include <unordered_map>
#include <utility>

#include "common/diag.h"
#include "platform/folders.h"
#include "shell/asset_server.h"
#include "shell/bridge.h"
#include "shell/bridge_script.h"
#include "shell/embedded_assets.h"
#include "shell/main_queue.h"

namespace kavro::shell {

using namespace seams;

namespace {

constexpr std::string_view kLogPrefix = "[kavro-shell] ";
constexpr std::string_view kStoppedText = "the window shell has stopped";
constexpr std::string_view kAutomationSwitch = "--automation";

std::string window_not_found(std::string_view label) {
  return fmt::format("window {} not found", label);
}

// JSON text that can stand inside a script: pure ASCII, invalid UTF-8 replaced.
std::string script_json(const OrderedJson& value) {
  return value.dump(-1, ' ', true, OrderedJson::error_handler_t::replace);
}

std::string random_token() {
  if (sodium_init() < 0) log_line(kLogPrefix, "libsodium could not start");
  unsigned char bytes[24];
  randombytes_buf(bytes, sizeof bytes);
  char hex[sizeof bytes * 2 + 1];
  sodium_bin2hex(hex, sizeof hex, bytes, sizeof bytes);
  return hex;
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

std::string take_gerror(GError* error) {
  std::string text = error != nullptr && error->message != nullptr ? error->message : "unknown error";
  if (error != nullptr) g_error_free(error);
  return text;
}

// A JSCValue's own property as a string, if it is one.
std::optional<std::string> string_property(JSCValue* object, const char* name) {
  JSCValue* value = jsc_value_object_get_property(object, name);
  std::optional<std::string> out;
  if (value != nullptr && jsc_value_is_string(value)) {
    char* text = jsc_value_to_string(value);
    out = text;
    g_free(text);
  }
  if (value != nullptr) g_object_unref(value);
  return out;
}

std::expected<Json, std::string> json_of(JSCValue* value) {
  if (value == nullptr || jsc_value_is_undefined(value)) return Json(nullptr);
  char* text = jsc_value_to_json(value, 0);
  if (text == nullptr) return std::unexpected(std::string("the value is not JSON"));
  auto parsed = parse_json_strict(text);
  g_free(text);
  return parsed;
}

}  // namespace

bool automation_requested(std::span<const char* const> args) {
#ifdef KAVRO_TEST_BUILD
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (args[i] != nullptr && std::string_view(args[i]) == kAutomationSwitch) return true;
  }
#else
  (void)args;
#endif
  return false;
}

// One window with its web view. Lives as long as the shell; the widgets may go earlier (a closed
// window), after which every operation on it fails with "window {label} not found".
struct View {
  Shell::Impl* shell = nullptr;
  const WindowSpec* spec = nullptr;
  std::string label;
  GtkWindow* window = nullptr;
  WebKitWebView* web = nullptr;
  WebKitUserContentManager* content = nullptr;
  guint last_button = 1;
  guint32 last_press_time = GDK_CURRENT_TIME;
  std::shared_ptr<WindowEventHandler> event_handler;  // guarded by the shell's window_event_mutex_
  bool keep_above = false;
  PhysicalPosition last_position{std::numeric_limits<std::int32_t>::min(), 0};
  PhysicalSize last_size;

  bool alive() const { return window != nullptr; }
};

namespace {
// The outer top-left corner of a window in physical pixels: its frame's, once it has an X window
// (under a window manager the frame sits around the page area), else where GTK means to put it.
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

// Keeps a window the user may not resize at exactly this logical size.
void hold_size(GtkWindow* window, int width, int height) {
  GdkGeometry geometry{};
  geometry.min_width = geometry.max_width = width;
  geometry.min_height = geometry.max_height = height;
  gtk_window_set_geometry_hints(window, nullptr, &geometry,
                                static_cast<GdkWindowHints>(GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE));
  gtk_window_resize(window, width, height);
}
}  // namespace

class Shell::Impl final : public EventSink, public WindowHost {
 public:
  explicit Impl(ShellOptions options);
  ~Impl() override;

  std::expected<StartResult, std::string> start();
  int run();
  bool run_until(const std::function<bool()>& done, std::chrono::milliseconds limit);
  void quit(int exit_code);
  void post(std::function<void()> job);
  void evaluate(std::string_view window, std::string script,
                std::function<void(std::expected<Json, std::string>)> done);
  std::optional<std::string> page_uri(std::string_view window);
  std::optional<std::uint64_t> native_handle(std::string_view window);

  // EventSink
  std::expected<void, std::string> emit_all(std::string_view event, OrderedJson payload) override;
  std::expected<void, std::string> emit_to(std::string_view window, std::string_view event,
                                           OrderedJson payload) override;

  // WindowHost
  bool has_window(std::string_view label) override;
  WindowRequest show(std::string_view label) override;
  WindowRequest hide(std::string_view label) override;
  WindowRequest focus(std::string_view label) override;
  WindowRequest unminimize(std::string_view label) override;
  WindowRequest maximize(std::string_view label) override;
  WindowRequest unmaximize(std::string_view label) override;
  WindowQuery<bool> is_visible(std::string_view label) override;
  WindowQuery<bool> is_minimized(std::string_view label) override;
  WindowQuery<bool> is_maximized(std::string_view label) override;
  WindowQuery<bool> is_fullscreen(std::string_view label) override;
  WindowQuery<bool> is_always_on_top(std::string_view label) override;
  WindowQuery<double> scale_factor(std::string_view label) override;
  WindowQuery<PhysicalPosition> outer_position(std::string_view label) override;
  WindowQuery<PhysicalSize> outer_size(std::string_view label) override;
  WindowQuery<PhysicalSize> inner_size(std::string_view label) override;
  WindowRequest set_position(std::string_view label, PhysicalPosition position) override;
  WindowRequest set_size(std::string_view label, PhysicalSize size) override;
  WindowRequest set_logical_size(std::string_view label, seams::LogicalSize size) override;
  WindowRequest set_min_logical_size(std::string_view label, seams::LogicalSize size) override;
  WindowQuery<std::optional<Monitor>> current_monitor(std::string_view label) override;
  WindowQuery<std::optional<Monitor>> primary_monitor() override;
  WindowQuery<std::vector<Monitor>> available_monitors() override;
  WindowRequest set_always_on_top(std::string_view label, bool on) override;
  WindowRequest set_skip_taskbar(std::string_view label, bool skip) override;
  WindowRequest set_visible_on_all_workspaces(std::string_view label, bool on) override;
  WindowRequest set_content_protected(std::string_view label, bool on) override;
  WindowRequest set_ignore_cursor_events(std::string_view label, bool ignore) override;
  WindowRequest start_dragging(std::string_view label) override;
  void set_event_handler(std::string_view label, WindowEventHandler handler) override;

  // Set before start(); read on the main thread only.
  Bridge& bridge() { return bridge_; }
  std::function<void()> ready_callback;
  std::function<void()> second_instance_callback;

  bool automation() const { return automation_; }
  const std::filesystem::path& website_data_dir() const { return website_dir_; }

  // Signal handlers (main thread).
  void handle_message(View& view, JSCValue* message, WebKitScriptMessageReply* reply);
  void serve(WebKitURISchemeRequest* request);
  gboolean decide_policy(View& view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type);
  void load_changed(View& view, WebKitLoadEvent event);
  void window_destroyed(View& view);
  void send_window_event(View& view, const WindowEvent& event);
  WebKitWebView* automation_view();
  void second_instance();
  void navigation_blocked(View& view, std::string_view uri);

 private:
  bool on_main_thread() const { return std::this_thread::get_id() == main_thread_; }

  // Runs `op` on the main thread and hands back its result; from another thread it waits.
  template <class T>
  WindowQuery<T> on_main(std::function<WindowQuery<T>()> op);
  // `op` on the named live view, on the main thread.
  template <class T>
  WindowQuery<T> with_view(std::string_view label, std::function<WindowQuery<T>(View&)> op);

  View* find_view(std::string_view label);
  void ensure_windows();
  void create_window(const WindowSpec& spec);
  void create_context();
  void deliver_event(const std::string& window, const std::string& event, const std::string& payload_json);
  void settle_reply(std::uint64_t id, std::string text);
  std::optional<Monitor> monitor_info(GdkMonitor* monitor);

  ShellOptions options_;
  const AssetTable* assets_;
  std::vector<PolicyDirective> policy_;
  bool automation_ = false;
  std::filesystem::path website_dir_;
  std::thread::id main_thread_;
  std::shared_ptr<MainQueue> queue_ = std::make_shared<MainQueue>();
  Bridge bridge_{random_token(), queue_, [this](std::uint64_t id, std::string text) { settle_reply(id, std::move(text)); }};

  GtkApplication* app_ = nullptr;
  WebKitWebContext* context_ = nullptr;
  bool running_ = false;
  bool local_activation_ = false;
  guint first_turn_source_ = 0;
  bool windows_created_ = false;
  bool quit_requested_ = false;
  int exit_code_ = 0;
  std::vector<std::unique_ptr<View>> views_;

  // Script-message replies not answered yet, by id. Main thread only.
  struct PendingReply {
    WebKitScriptMessageReply* reply = nullptr;
    JSCContext* context = nullptr;
  };
  std::unordered_map<std::uint64_t, PendingReply> pending_replies_;
  std::uint64_t next_reply_ = 1;

  // Guards every view's event_handler, early_handlers_ and the growth of views_ (which only the
  // main thread changes); taken alone, never while a handler runs.
  std::mutex window_event_mutex_;
  std::map<std::string, std::shared_ptr<WindowEventHandler>, std::less<>> early_handlers_;
};

// ---------------------------------------------------------------------------------------------
// Construction, start and the main loop.

Shell::Impl::Impl(ShellOptions options)
    : options_(std::move(options)),
      assets_(options_.assets != nullptr ? options_.assets : &embedded_ui_assets()),
      policy_(content_security_policy(options_.frame_origin)),
      main_thread_(std::this_thread::get_id()) {
#ifdef KAVRO_TEST_BUILD
  automation_ = options_.automation;
#endif
}

Shell::Impl::~Impl() {
  queue_->close();
  if (first_turn_source_ != 0) g_source_remove(first_turn_source_);
  for (auto& [id, pending] : pending_replies_) {
    webkit_script_message_reply_return_error_message(pending.reply, std::string(kStoppedText).c_str());
    webkit_script_message_reply_unref(pending.reply);
    g_object_unref(pending.context);
  }
  pending_replies_.clear();
  for (auto& view : views_) {
    if (view->content != nullptr) {
      g_signal_handlers_disconnect_by_data(view->content, view.get());
      webkit_user_content_manager_unregister_script_message_handler(
          view->content, std::string(kMessageHandlerName).c_str());
    }
    if (view->alive()) {
      g_signal_handlers_disconnect_by_data(view->web, view.get());
      g_signal_handlers_disconnect_by_data(view->window, view.get());
      gtk_widget_destroy(GTK_WIDGET(view->window));
      view->window = nullptr;
      view->web = nullptr;
    }
    if (view->content != nullptr) g_object_unref(view->content);
  }
  if (context_ != nullptr) {
    g_signal_handlers_disconnect_by_data(context_, this);
    g_object_unref(context_);
  }
  if (app_ != nullptr) {
    g_signal_handlers_disconnect_by_data(app_, this);
    g_object_unref(app_);
  }
}

std::expected<StartResult, std::string> Shell::Impl::start() {
  if (app_ != nullptr) return std::unexpected(std::string("the window shell was already started"));
  // The corner card needs keep-above and its own placement, which GTK 3 cannot do on Wayland.
  gdk_set_allowed_backends("x11");
  g_set_prgname(std::string(kPackageShortName).c_str());
  g_set_application_name(std::string(kProductName).c_str());
  if (!gtk_init_check(nullptr, nullptr)) {
    return std::unexpected(std::string("cannot open the X display (is DISPLAY set?)"));
  }
  if (!g_application_id_is_valid(options_.application_id.c_str())) {
    return std::unexpected(fmt::format("invalid application id {}", options_.application_id));
  }
  app_ = gtk_application_new(options_.application_id.c_str(), G_APPLICATION_DEFAULT_FLAGS);
  g_signal_connect(app_, "activate", G_CALLBACK(+[](GApplication*, gpointer self) {
                     static_cast<Shell::Impl*>(self)->second_instance();
                   }),
                   this);
  GError* error = nullptr;
  if (!g_application_register(G_APPLICATION(app_), nullptr, &error)) {
    return std::unexpected(fmt::format("cannot register {} on the session bus: {}",
                                       options_.application_id, take_gerror(error)));
  }
  if (g_application_get_is_remote(G_APPLICATION(app_))) {
    // Running it as a remote instance activates the first instance, flushes the bus and unregisters.
    g_application_run(G_APPLICATION(app_), 0, nullptr);
    return StartResult::handed_over;
  }

  if (options_.data_dir.empty()) {
    auto dir = platform::user_data_dir();
    if (!dir) return std::unexpected(dir.error());
    options_.data_dir = *dir;
  }
  website_dir_ = options_.data_dir / "webview";
  for (const auto& dir : {website_dir_, website_dir_ / "data", website_dir_ / "cache"}) {
    if (auto made = platform::ensure_private_dir(dir); !made) return std::unexpected(made.error());
  }
  create_context();
  // The program runs until quit(), whatever windows exist.
  g_application_hold(G_APPLICATION(app_));

  // Windows and the ready callback come at the loop's first turn, before any page can send a command.
  first_turn_source_ = g_idle_add_full(
      G_PRIORITY_HIGH,
      +[](gpointer self) -> gboolean {
        auto* impl = static_cast<Shell::Impl*>(self);
        impl->first_turn_source_ = 0;
        impl->ensure_windows();
        return G_SOURCE_REMOVE;
      },
      this, nullptr);
  return StartResult::primary;
}

void Shell::Impl::create_context() {
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
      "base-data-directory", (website_dir_ / "data").c_str(), "base-cache-directory",
      (website_dir_ / "cache").c_str(), nullptr);
  context_ = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  webkit_web_context_set_cache_model(context_, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);

  const std::string scheme(kScheme);
  webkit_web_context_register_uri_scheme(
      context_, scheme.c_str(),
      +[](WebKitURISchemeRequest* request, gpointer self) { static_cast<Shell::Impl*>(self)->serve(request); },
      this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());

  if (automation_) {
    webkit_web_context_set_automation_allowed(context_, TRUE);
    g_signal_connect(
        context_, "automation-started",
        G_CALLBACK(+[](WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
          WebKitApplicationInfo* info = webkit_application_info_new();
          webkit_application_info_set_name(info, std::string(kProductName).c_str());
          webkit_application_info_set_version(info, kVersionMajor, kVersionMinor, kVersionPatch);
          webkit_automation_session_set_application_info(session, info);
          webkit_application_info_unref(info);
          g_signal_connect(session, "create-web-view",
                           G_CALLBACK(+[](WebKitAutomationSession*, gpointer impl) -> WebKitWebView* {
                             return static_cast<Shell::Impl*>(impl)->automation_view();
                           }),
                           self);
        }),
        this);
  }
}

WebKitWebView* Shell::Impl::automation_view() {
  ensure_windows();
  View* main = find_view(kMainLabel);
  return main != nullptr && main->alive() ? main->web : nullptr;
}

void Shell::Impl::second_instance() {
  // The application's own start activates it once; every later activation comes from another launch.
  if (local_activation_) {
    local_activation_ = false;
    return;
  }
  if (second_instance_callback) second_instance_callback();
}

int Shell::Impl::run() {
  if (quit_requested_ || app_ == nullptr) return exit_code_;
  // The application's own loop, so that it shuts down and leaves the bus in order when it ends.
  running_ = true;
  local_activation_ = true;
  g_application_run(G_APPLICATION(app_), 0, nullptr);
  running_ = false;
  // Commands and events that arrive from now on have nowhere to go.
  queue_->close();
  return exit_code_;
}

bool Shell::Impl::run_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  if (done()) return true;
  bool timed_out = false;
  const guint timer = g_timeout_add_full(
      G_PRIORITY_DEFAULT, static_cast<guint>(limit.count()),
      +[](gpointer flag) -> gboolean {
        *static_cast<bool*>(flag) = true;
        return G_SOURCE_REMOVE;
      },
      &timed_out, nullptr);
  bool result = false;
  while (!timed_out) {
    g_main_context_iteration(nullptr, TRUE);
    if (done()) {
      result = true;
      break;
    }
  }
  if (!timed_out) g_source_remove(timer);
  return result;
}

void Shell::Impl::post(std::function<void()> job) { queue_->push(std::move(job)); }

void Shell::Impl::quit(int exit_code) {
  queue_->push([this, exit_code] {
    exit_code_ = exit_code;
    quit_requested_ = true;
    if (running_) g_application_quit(G_APPLICATION(app_));
  });
}

// ---------------------------------------------------------------------------------------------
// Windows.

void Shell::Impl::ensure_windows() {
  if (windows_created_) return;
  windows_created_ = true;
  for (const auto& spec : window_specs()) create_window(spec);
  if (ready_callback) ready_callback();
  // Shown only now, once set-up has sized and placed them: a window manager then maps the frame
  // where it was put instead of placing it by itself and seeing it moved afterwards.
  for (auto& view : views_) {
    if (view->alive() && view->spec->visible_at_start) gtk_widget_show(GTK_WIDGET(view->window));
  }
}

View* Shell::Impl::find_view(std::string_view label) {
  for (auto& view : views_) {
    if (view->label == label) return view.get();
  }
  return nullptr;
}

void Shell::Impl::create_window(const WindowSpec& spec) {
  auto owned = std::make_unique<View>();
  View* view = owned.get();
  view->shell = this;
  view->spec = &spec;
  view->label = std::string(spec.label);
  view->keep_above = spec.always_on_top;
  {
    // Handlers may be set from any thread, which then looks through the views.
    std::lock_guard lock(window_event_mutex_);
    if (auto it = early_handlers_.find(view->label); it != early_handlers_.end()) view->event_handler = it->second;
    views_.push_back(std::move(owned));
  }

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  view->window = GTK_WINDOW(window);
  gtk_window_set_application(view->window, app_);
  gtk_window_set_title(view->window, std::string(spec.title).c_str());
  gtk_window_set_default_size(view->window, spec.size.width, spec.size.height);
  // A window the user may not resize is held at its size by equal minimum and maximum hints, not by
  // GTK's non-resizable mode: that mode sizes the window by its web view's natural size, which is
  // the page's current height, so the window could grow but never shrink when the page asks.
  if (!spec.resizable) hold_size(view->window, spec.size.width, spec.size.height);
  if (spec.min_size) {
    GdkGeometry geometry{};
    geometry.min_width = spec.min_size->width;
    geometry.min_height = spec.min_size->height;
    gtk_window_set_geometry_hints(view->window, nullptr, &geometry, GDK_HINT_MIN_SIZE);
  }
  gtk_window_set_decorated(view->window, spec.decorated);
  gtk_window_set_focus_on_map(view->window, spec.focus_when_shown);
  gtk_window_set_keep_above(view->window, spec.always_on_top);
  if (spec.all_workspaces) gtk_window_stick(view->window);
  gtk_window_set_skip_taskbar_hint(view->window, spec.skip_taskbar);
  gtk_window_set_skip_pager_hint(view->window, spec.skip_taskbar);
  if (spec.transparent) {
    // The visual must be chosen before the window is realized; without a compositing manager the
    // transparent parts show black, which is all X11 can do there.
    if (GdkVisual* rgba = gdk_screen_get_rgba_visual(gtk_widget_get_screen(window))) {
      gtk_widget_set_visual(window, rgba);
    }
    gtk_widget_set_app_paintable(window, TRUE);
  }

  view->content = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler_with_reply(
      view->content, std::string(kMessageHandlerName).c_str(), nullptr);
  g_signal_connect(view->content,
                   fmt::format("script-message-with-reply-received::{}", kMessageHandlerName).c_str(),
                   G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* message,
                                  WebKitScriptMessageReply* reply, gpointer data) -> gboolean {
                     auto* v = static_cast<View*>(data);
                     v->shell->handle_message(*v, message, reply);
                     return TRUE;
                   }),
                   view);
  const std::string own_pages = std::string(kOrigin) + "/*";
  const char* allow[] = {own_pages.c_str(), nullptr};
  WebKitUserScript* script = webkit_user_script_new(
      bridge_script(bridge_.token()).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
  webkit_user_content_manager_add_script(view->content, script);
  webkit_user_script_unref(script);

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
  webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);
#ifdef KAVRO_TEST_BUILD
  webkit_settings_set_enable_developer_extras(settings, TRUE);
  webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
#endif
  GtkWidget* web = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_,
                                           "user-content-manager", view->content, "settings",
                                           settings, "is-controlled-by-automation", automation_,
                                           nullptr));
  g_object_unref(settings);
  view->web = WEBKIT_WEB_VIEW(web);
  if (spec.transparent) {
    const GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(view->web, &clear);
  }

  g_signal_connect(web, "decide-policy",
                   G_CALLBACK(+[](WebKitWebView*, WebKitPolicyDecision* decision,
                                  WebKitPolicyDecisionType type, gpointer data) -> gboolean {
                     auto* v = static_cast<View*>(data);
                     return v->shell->decide_policy(*v, decision, type);
                   }),
                   view);
  // No page opens a window of its own.
  g_signal_connect(web, "create",
                   G_CALLBACK(+[](WebKitWebView*, WebKitNavigationAction*, gpointer) -> GtkWidget* {
                     return nullptr;
                   }),
                   view);
  g_signal_connect(web, "load-changed",
                   G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                     auto* v = static_cast<View*>(data);
                     v->shell->load_changed(*v, event);
                   }),
                   view);
  g_signal_connect(web, "web-process-terminated",
                   G_CALLBACK(+[](WebKitWebView* w, WebKitWebProcessTerminationReason reason, gpointer data) {
                     auto* v = static_cast<View*>(data);
                     log_fmt(kLogPrefix, "the page of {} ended ({}); loading it again", v->label,
                             static_cast<int>(reason));
                     webkit_web_view_load_uri(w, page_url(*v->spec).c_str());
                   }),
                   view);
  g_signal_connect(web, "close", G_CALLBACK(+[](WebKitWebView*, gpointer data) {
                     // Only the automation driver closes a view (when its session ends).
                     auto* v = static_cast<View*>(data);
                     if (v->shell->automation()) v->shell->quit(0);
                   }),
                   view);
  g_signal_connect(web, "button-press-event",
                   G_CALLBACK(+[](GtkWidget*, GdkEventButton* event, gpointer data) -> gboolean {
                     auto* v = static_cast<View*>(data);
                     v->last_button = event->button;
                     v->last_press_time = event->time;
                     return FALSE;
                   }),
                   view);

  g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                     auto* v = static_cast<View*>(data);
                     v->shell->window_destroyed(*v);
                   }),
                   view);
  g_signal_connect(window, "delete-event",
                   G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
                     auto* v = static_cast<View*>(data);
                     v->shell->send_window_event(*v, WindowCloseRequested{});
                     return FALSE;
                   }),
                   view);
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
                       v->shell->send_window_event(*v, WindowMoved{position});
                     }
                     if (!(size == v->last_size)) {
                       v->last_size = size;
                       v->shell->send_window_event(*v, WindowResized{size});
                     }
                     return FALSE;
                   }),
                   view);
  g_signal_connect(window, "notify::scale-factor",
                   G_CALLBACK(+[](GObject* w, GParamSpec*, gpointer data) {
                     auto* v = static_cast<View*>(data);
                     v->shell->send_window_event(
                         *v, WindowScaleFactorChanged{static_cast<double>(gtk_widget_get_scale_factor(GTK_WIDGET(w)))});
                   }),
                   view);
  g_signal_connect(window, "focus-in-event",
                   G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
                     auto* v = static_cast<View*>(data);
                     v->shell->send_window_event(*v, OtherWindowEvent{});
                     return FALSE;
                   }),
                   view);
  g_signal_connect(window, "focus-out-event",
                   G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
                     auto* v = static_cast<View*>(data);
                     v->shell->send_window_event(*v, OtherWindowEvent{});
                     return FALSE;
                   }),
                   view);

  gtk_container_add(GTK_CONTAINER(window), web);
  gtk_widget_show(web);
  webkit_web_view_load_uri(view->web, page_url(spec).c_str());
  // Realized but not mapped: its geometry can be read and set before it is first shown.
  gtk_widget_realize(window);
}

void Shell::Impl::window_destroyed(View& view) {
  send_window_event(view, WindowDestroyed{});
  view.window = nullptr;
  view.web = nullptr;
  bridge_.forget_listeners(view.label);
}

void Shell::Impl::send_window_event(View& view, const WindowEvent& event) {
  std::shared_ptr<WindowEventHandler> handler;
  {
    std::lock_guard lock(window_event_mutex_);
    handler = view.event_handler;
  }
  if (handler && *handler) (*handler)(event);
}

void Shell::Impl::set_event_handler(std::string_view label, WindowEventHandler handler) {
  auto shared = std::make_shared<WindowEventHandler>(std::move(handler));
  // The views are made once, at the first turn; a handler set before that waits for its view.
  std::lock_guard lock(window_event_mutex_);
  early_handlers_[std::string(label)] = shared;
  for (auto& view : views_) {
    if (view->label == label) view->event_handler = shared;
  }
}

// ---------------------------------------------------------------------------------------------
// Guards: where a window may go.

gboolean Shell::Impl::decide_policy(View& view, WebKitPolicyDecision* decision,
                                    WebKitPolicyDecisionType type) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    return FALSE;
  }
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  const std::string_view target = uri != nullptr ? uri : "";
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    navigation_blocked(view, target);
    return TRUE;
  }
  // Our own pages, the blank documents frames start with, and the one framed origin (the captcha).
  // A top-level arrival anywhere but our pages is caught again when it commits.
  const std::string framed = options_.frame_origin + "/";
  const bool allowed = is_own_page_uri(target) || target == "about:blank" || target == "about:srcdoc" ||
                       (!options_.frame_origin.empty() && target.substr(0, framed.size()) == framed);
  if (allowed) return FALSE;
  webkit_policy_decision_ignore(decision);
  navigation_blocked(view, target);
  return TRUE;
}

void Shell::Impl::navigation_blocked(View& view, std::string_view uri) {
  log_fmt(kLogPrefix, "blocked {} from opening {}", view.label, uri);
  if (options_.on_blocked_navigation) options_.on_blocked_navigation(view.label, uri);
}

void Shell::Impl::load_changed(View& view, WebKitLoadEvent event) {
  if (event != WEBKIT_LOAD_COMMITTED) return;
  // A new document: the old page's subscriptions are gone with it.
  bridge_.forget_listeners(view.label);
  const char* uri = webkit_web_view_get_uri(view.web);
  if (uri != nullptr && is_own_page_uri(uri)) return;
  navigation_blocked(view, uri != nullptr ? uri : "");
  webkit_web_view_load_uri(view.web, page_url(*view.spec).c_str());
}

// ---------------------------------------------------------------------------------------------
// Serving the embedded pages.

void Shell::Impl::serve(WebKitURISchemeRequest* request) {
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  const std::string_view address = uri != nullptr ? uri : "";
  const std::string origin(kOrigin);
  if (address != origin && !is_own_page_uri(address)) {
    GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no such origin: %s", uri);
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  const char* path = webkit_uri_scheme_request_get_path(request);
  auto served = serve_request(*assets_, policy_, path != nullptr ? path : "/");
  if (!served) {
    log_line(kLogPrefix, served.error());
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_FAILED, served.error().c_str());
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  GBytes* bytes = g_bytes_new(served->body.data(), served->body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(served->body.size()));
  webkit_uri_scheme_response_set_status(response, 200, "OK");
  webkit_uri_scheme_response_set_content_type(response, served->content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", served->content_type.c_str());
  // WebKit enforces the policy of a response header on our scheme (the shell tests check it), so
  // the pages need no policy element of their own.
  if (served->policy) {
    soup_message_headers_append(headers, std::string(kPolicyHeader).c_str(), served->policy->c_str());
  }
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

// ---------------------------------------------------------------------------------------------
// Commands.

void Shell::Impl::handle_message(View& view, JSCValue* message, WebKitScriptMessageReply* reply) {
  const char* uri = view.web != nullptr ? webkit_web_view_get_uri(view.web) : nullptr;
  BridgeMessage read;
  read.window = view.label;
  read.from_own_page = uri != nullptr && is_own_page_uri(uri);
  if (jsc_value_is_object(message)) {
    read.token = string_property(message, "token");
    read.command = string_property(message, "cmd");
    // Script messages carry no typed arrays here, so the bridge script sends a raw body as base64.
    read.body64 = string_property(message, "body64");
    JSCValue* part = jsc_value_object_get_property(message, read.body64 ? "headers" : "args");
    auto parsed = json_of(part);
    if (part != nullptr) g_object_unref(part);
    if (read.body64) {
      read.headers = parsed.value_or(Json());
    } else {
      read.args = std::move(parsed);
    }
  }
  const std::uint64_t id = next_reply_++;
  pending_replies_[id] = {webkit_script_message_reply_ref(reply),
                          JSC_CONTEXT(g_object_ref(jsc_value_get_context(message)))};
  if (!bridge_.handle(id, read)) {
    log_fmt(kLogPrefix, "refused a message to {} from {}", view.label, uri != nullptr ? uri : "nowhere");
    PendingReply pending = pending_replies_[id];
    pending_replies_.erase(id);
    webkit_script_message_reply_return_error_message(pending.reply, std::string(kRefusedText).c_str());
    webkit_script_message_reply_unref(pending.reply);
    g_object_unref(pending.context);
  }
}

void Shell::Impl::settle_reply(std::uint64_t id, std::string text) {
  auto it = pending_replies_.find(id);
  if (it == pending_replies_.end()) return;
  PendingReply pending = it->second;
  pending_replies_.erase(it);
  // As text, which the bridge script parses: a JavaScript object crossing the reply loses the
  // order of its members, and the pages rely on the order the records were written in.
  JSCValue* result = jsc_value_new_string(pending.context, text.c_str());
  webkit_script_message_reply_return_value(pending.reply, result);
  g_object_unref(result);
  webkit_script_message_reply_unref(pending.reply);
  g_object_unref(pending.context);
}

// ---------------------------------------------------------------------------------------------
// Events and scripts.

std::expected<void, std::string> Shell::Impl::emit_all(std::string_view event, OrderedJson payload) {
  if (!is_valid_event_name(event)) return std::unexpected(fmt::format("invalid event name {}", event));
  queue_->push([this, name = std::string(event), text = script_json(payload)] {
    deliver_event({}, name, text);
  });
  return {};
}

std::expected<void, std::string> Shell::Impl::emit_to(std::string_view window, std::string_view event,
                                                      OrderedJson payload) {
  if (!is_valid_event_name(event)) return std::unexpected(fmt::format("invalid event name {}", event));
  if (find_window_spec(window) == nullptr) return std::unexpected(window_not_found(window));
  queue_->push([this, label = std::string(window), name = std::string(event), text = script_json(payload)] {
    deliver_event(label, name, text);
  });
  return {};
}

void Shell::Impl::deliver_event(const std::string& window, const std::string& event,
                                const std::string& payload_json) {
  const std::string script = event_delivery_script(script_json(event), script_json(payload_json));
  for (auto& view : views_) {
    if (!view->alive() || (!window.empty() && view->label != window) || !bridge_.listens(view->label, event)) continue;
    webkit_web_view_evaluate_javascript(view->web, script.c_str(), -1, nullptr, nullptr, nullptr,
                                        nullptr, nullptr);
  }
}

void Shell::Impl::evaluate(std::string_view window, std::string script,
                           std::function<void(std::expected<Json, std::string>)> done) {
  queue_->push([this, label = std::string(window), script = std::move(script), done = std::move(done)]() mutable {
    View* view = find_view(label);
    if (view == nullptr || !view->alive()) {
      done(std::unexpected(window_not_found(label)));
      return;
    }
    auto* callback = new std::function<void(std::expected<Json, std::string>)>(std::move(done));
    webkit_web_view_call_async_javascript_function(
        view->web, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
        +[](GObject* source, GAsyncResult* result, gpointer data) {
          std::unique_ptr<std::function<void(std::expected<Json, std::string>)>> cb(
              static_cast<std::function<void(std::expected<Json, std::string>)>*>(data));
          GError* error = nullptr;
          JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
              WEBKIT_WEB_VIEW(source), result, &error);
          if (value == nullptr) {
            (*cb)(std::unexpected(take_gerror(error)));
            return;
          }
          auto json = json_of(value);
          g_object_unref(value);
          (*cb)(std::move(json));
        },
        callback);
  });
}

std::optional<std::string> Shell::Impl::page_uri(std::string_view window) {
  View* view = find_view(window);
  if (view == nullptr || !view->alive()) return std::nullopt;
  const char* uri = webkit_web_view_get_uri(view->web);
  return uri != nullptr ? std::optional<std::string>(uri) : std::nullopt;
}

std::optional<std::uint64_t> Shell::Impl::native_handle(std::string_view window) {
  View* view = find_view(window);
  if (view == nullptr || !view->alive()) return std::nullopt;
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(view->window));
  if (gdk == nullptr || !GDK_IS_X11_WINDOW(gdk)) return std::nullopt;
  return static_cast<std::uint64_t>(gdk_x11_window_get_xid(gdk));
}

// ---------------------------------------------------------------------------------------------
// Window operations.

template <class T>
WindowQuery<T> Shell::Impl::on_main(std::function<WindowQuery<T>()> op) {
  if (on_main_thread()) return op();
  auto promise = std::make_shared<std::promise<WindowQuery<T>>>();
  auto future = promise->get_future();
  queue_->push([promise, op = std::move(op)] { promise->set_value(op()); });
  try {
    return future.get();
  } catch (const std::future_error&) {
    // The queue dropped the job: the shell is stopping.
    return std::unexpected(std::string(kStoppedText));
  }
}

template <class T>
WindowQuery<T> Shell::Impl::with_view(std::string_view label, std::function<WindowQuery<T>(View&)> op) {
  return on_main<T>([this, name = std::string(label), op = std::move(op)]() -> WindowQuery<T> {
    View* view = find_view(name);
    if (view == nullptr || !view->alive()) return std::unexpected(window_not_found(name));
    return op(*view);
  });
}

bool Shell::Impl::has_window(std::string_view label) {
  return with_view<void>(label, [](View&) -> WindowRequest { return {}; }).has_value();
}

WindowRequest Shell::Impl::show(std::string_view label) {
  return with_view<void>(label, [](View& v) -> WindowRequest {
    gtk_widget_show(GTK_WIDGET(v.window));
    return {};
  });
}

WindowRequest Shell::Impl::hide(std::string_view label) {
  return with_view<void>(label, [](View& v) -> WindowRequest {
    gtk_widget_hide(GTK_WIDGET(v.window));
    return {};
  });
}

WindowRequest Shell::Impl::focus(std::string_view label) {
  return with_view<void>(label, [](View& v) -> WindowRequest {
    gtk_window_present(v.window);
    return {};
  });
}

WindowRequest Shell::Impl::unminimize(std::string_view label) {
  return with_view<void>(label, [](View& v) -> WindowRequest {
    gtk_window_deiconify(v.window);
    return {};
  });
}

WindowRequest Shell::Impl::maximize(std::string_view label) {
  return with_view<void>(label, [](View& v) -> WindowRequest {
    gtk_window_maximize(v.window);
    return {};
  });
}

WindowRequest Shell::Impl::unmaximize(std::string_view label) {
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

WindowQuery<bool> Shell::Impl::is_visible(std::string_view label) {
  return with_view<bool>(label, [](View& v) -> WindowQuery<bool> {
    return gtk_widget_get_visible(GTK_WIDGET(v.window)) != FALSE;
  });
}

WindowQuery<bool> Shell::Impl::is_minimized(std::string_view label) {
  return with_view<bool>(label, [](View& v) { return window_state(v, GDK_WINDOW_STATE_ICONIFIED); });
}

WindowQuery<bool> Shell::Impl::is_maximized(std::string_view label) {
  return with_view<bool>(label, [](View& v) -> WindowQuery<bool> {
    return gtk_window_is_maximized(v.window) != FALSE;
  });
}

WindowQuery<bool> Shell::Impl::is_fullscreen(std::string_view label) {
  return with_view<bool>(label, [](View& v) { return window_state(v, GDK_WINDOW_STATE_FULLSCREEN); });
}

WindowQuery<bool> Shell::Impl::is_always_on_top(std::string_view label) {
  return with_view<bool>(label, [](View& v) -> WindowQuery<bool> { return v.keep_above; });
}

WindowQuery<double> Shell::Impl::scale_factor(std::string_view label) {
  return with_view<double>(label, [](View& v) -> WindowQuery<double> {
    return static_cast<double>(gtk_widget_get_scale_factor(GTK_WIDGET(v.window)));
  });
}

WindowQuery<PhysicalPosition> Shell::Impl::outer_position(std::string_view label) {
  return with_view<PhysicalPosition>(label, [](View& v) -> WindowQuery<PhysicalPosition> {
    return outer_corner(v.window);
  });
}

WindowQuery<PhysicalSize> Shell::Impl::outer_size(std::string_view label) {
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

WindowQuery<PhysicalSize> Shell::Impl::inner_size(std::string_view label) {
  return with_view<PhysicalSize>(label, [](View& v) -> WindowQuery<PhysicalSize> {
    const double scale = gtk_widget_get_scale_factor(GTK_WIDGET(v.window));
    int w = 0;
    int h = 0;
    gtk_window_get_size(v.window, &w, &h);
    return PhysicalSize{saturate_u32(w * scale), saturate_u32(h * scale)};
  });
}

WindowRequest Shell::Impl::set_position(std::string_view label, PhysicalPosition position) {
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

WindowRequest Shell::Impl::set_size(std::string_view label, PhysicalSize size) {
  return with_view<void>(label, [size](View& v) -> WindowRequest {
    const double scale = gtk_widget_get_scale_factor(GTK_WIDGET(v.window));
    const int w = std::max(1, saturate_i32(std::ceil(size.width / scale)));
    const int h = std::max(1, saturate_i32(std::ceil(size.height / scale)));
    resize_logical(v, w, h);
    return {};
  });
}

WindowRequest Shell::Impl::set_logical_size(std::string_view label, seams::LogicalSize size) {
  return with_view<void>(label, [size](View& v) -> WindowRequest {
    resize_logical(v, std::max(1, saturate_i32(std::round(size.width))),
                   std::max(1, saturate_i32(std::round(size.height))));
    return {};
  });
}

WindowRequest Shell::Impl::set_min_logical_size(std::string_view label, seams::LogicalSize size) {
  return with_view<void>(label, [size](View& v) -> WindowRequest {
    GdkGeometry geometry{};
    geometry.min_width = std::max(0, saturate_i32(std::round(size.width)));
    geometry.min_height = std::max(0, saturate_i32(std::round(size.height)));
    gtk_window_set_geometry_hints(v.window, nullptr, &geometry, GDK_HINT_MIN_SIZE);
    return {};
  });
}

std::optional<Monitor> Shell::Impl::monitor_info(GdkMonitor* monitor) {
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

WindowQuery<std::optional<Monitor>> Shell::Impl::current_monitor(std::string_view label) {
  return with_view<std::optional<Monitor>>(label, [this](View& v) -> WindowQuery<std::optional<Monitor>> {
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

WindowQuery<std::optional<Monitor>> Shell::Impl::primary_monitor() {
  return on_main<std::optional<Monitor>>([this]() -> WindowQuery<std::optional<Monitor>> {
    GdkDisplay* display = gdk_display_get_default();
    if (display == nullptr) return std::unexpected(std::string("no display"));
    return monitor_info(gdk_display_get_primary_monitor(display));
  });
}

WindowQuery<std::vector<Monitor>> Shell::Impl::available_monitors() {
  return on_main<std::vector<Monitor>>([this]() -> WindowQuery<std::vector<Monitor>> {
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

WindowRequest Shell::Impl::set_always_on_top(std::string_view label, bool on) {
  return with_view<void>(label, [on](View& v) -> WindowRequest {
    v.keep_above = on;
    gtk_window_set_keep_above(v.window, on);
    return {};
  });
}

WindowRequest Shell::Impl::set_skip_taskbar(std::string_view label, bool skip) {
  return with_view<void>(label, [skip](View& v) -> WindowRequest {
    gtk_window_set_skip_taskbar_hint(v.window, skip);
    gtk_window_set_skip_pager_hint(v.window, skip);
    return {};
  });
}

WindowRequest Shell::Impl::set_visible_on_all_workspaces(std::string_view label, bool on) {
  return with_view<void>(label, [on](View& v) -> WindowRequest {
    if (on) gtk_window_stick(v.window);
    else gtk_window_unstick(v.window);
    return {};
  });
}

WindowRequest Shell::Impl::set_content_protected(std::string_view label, bool on) {
  return with_view<void>(label, [on](View&) -> WindowRequest {
    if (on) return std::unexpected(std::string("content protection is not available on X11"));
    return {};
  });
}

WindowRequest Shell::Impl::set_ignore_cursor_events(std::string_view label, bool ignore) {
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

WindowRequest Shell::Impl::start_dragging(std::string_view label) {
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

// ---------------------------------------------------------------------------------------------
// The public face.

Shell::Shell(ShellOptions options) : impl_(std::make_unique<Impl>(std::move(options))) {}
Shell::~Shell() = default;

void Shell::set_command_handler(CommandHandler handler) { impl_->bridge().set_command_handler(std::move(handler)); }
void Shell::on_ready(std::function<void()> callback) { impl_->ready_callback = std::move(callback); }
void Shell::on_second_instance(std::function<void()> callback) {
  impl_->second_instance_callback = std::move(callback);
}
std::expected<StartResult, std::string> Shell::start() { return impl_->start(); }
int Shell::run() { return impl_->run(); }
bool Shell::run_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  return impl_->run_until(done, limit);
}
void Shell::quit(int exit_code) { impl_->quit(exit_code); }
void Shell::post(std::function<void()> job) { impl_->post(std::move(job)); }
void Shell::evaluate(std::string_view window, std::string script,
                     std::function<void(std::expected<Json, std::string>)> done) {
  impl_->evaluate(window, std::move(script), std::move(done));
}
std::optional<std::string> Shell::page_uri(std::string_view window) { return impl_->page_uri(window); }
std::optional<std::uint64_t> Shell::native_handle(std::string_view window) {
  return impl_->native_handle(window);
}
EventSink& Shell::events() { return *impl_; }
WindowHost& Shell::windows() { return *impl_; }
bool Shell::automation_enabled() const { return impl_->automation(); }
const std::filesystem::path& Shell::website_data_dir() const { return impl_->website_data_dir(); }

}  // namespace kavro::shell
