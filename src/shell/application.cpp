#include "shell/application.h"

#include <gdk/gdkx.h>
#include <libsoup/soup.h>
#include <sodium.h>

#include <utility>

#include "common/diag.h"
#include "platform/folders.h"
#include "shell/bridge_script.h"
#include "shell/embedded_assets.h"
#include "shell/webkit_library.h"

namespace kavro::shell {

using namespace seams;

namespace {

constexpr std::string_view kLogPrefix = kShellLogPrefix;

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

std::string take_gerror(GError* error) { return platform::take_error_message(error, "unknown error"); }

// A JSCValue's own property as a string, if it is one.
std::optional<std::string> string_property(JSCValue* object, const char* name) {
  platform::GObjectPtr<JSCValue> value(jsc_value_object_get_property(object, name));
  if (!value || !jsc_value_is_string(value.get())) return std::nullopt;
  const platform::GCharPtr text(jsc_value_to_string(value.get()));
  return std::optional<std::string>(text.get());
}

std::expected<Json, std::string> json_of(JSCValue* value) {
  if (value == nullptr || jsc_value_is_undefined(value)) return Json(nullptr);
  const platform::GCharPtr text(jsc_value_to_json(value, 0));
  if (!text) return std::unexpected(std::string("the value is not JSON"));
  return parse_json_strict(text.get());
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Construction, start and the main loop.

Application::Application(ShellOptions options)
    : options_(std::move(options)),
      assets_(options_.assets != nullptr ? options_.assets : &embedded_ui_assets()),
      policy_(content_security_policy(options_.frame_origin)),
      bridge_(random_token(), queue_,
              [this](std::uint64_t id, std::string text) { settle_reply(id, std::move(text)); }) {
  assert_main_thread();
#ifdef KAVRO_TEST_BUILD
  automation_ = options_.automation;
#endif
}

Application::~Application() {
  assert_main_thread();
  queue_->close();
  if (first_turn_source_ != 0) g_source_remove(first_turn_source_);
  if (recheck_source_ != 0) g_source_remove(recheck_source_);
  if (later_pages_source_ != 0) g_source_remove(later_pages_source_);
  for (auto& [id, pending] : pending_replies_) {
    webkit_script_message_reply_return_error_message(pending.reply.get(), std::string(kShellStoppedText).c_str());
  }
  pending_replies_.clear();
  for (const auto& view : windows_.views()) tear_down_view(*view);
  if (context_) {
    g_signal_handlers_disconnect_by_data(context_.get(), this);
    context_.reset();
  }
  if (app_) {
    g_signal_handlers_disconnect_by_data(app_.get(), this);
    app_.reset();
  }
}

std::expected<StartResult, std::string> Application::start() {
  assert_main_thread();
  if (app_) return std::unexpected(std::string("the window shell was already started"));
  // The corner card needs keep-above and its own placement, which GTK 3 cannot do on Wayland.
  gdk_set_allowed_backends("x11");
  g_set_prgname(std::string(kPackageShortName).c_str());
  g_set_application_name(std::string(kProductName).c_str());
  if (!gtk_init_check(nullptr, nullptr)) {
    return std::unexpected(std::string("cannot open the X display (is DISPLAY set?)"));
  }
  cover_.watch();
  if (!g_application_id_is_valid(options_.application_id.c_str())) {
    return std::unexpected(fmt::format("invalid application id {}", options_.application_id));
  }
  app_.reset(gtk_application_new(options_.application_id.c_str(), G_APPLICATION_DEFAULT_FLAGS));
  g_signal_connect(app_.get(), "activate", G_CALLBACK(+[](GApplication*, gpointer self) {
                     static_cast<Application*>(self)->second_instance();
                   }),
                   this);
  GError* error = nullptr;
  if (!g_application_register(G_APPLICATION(app_.get()), nullptr, &error)) {
    return std::unexpected(fmt::format("cannot register {} on the session bus: {}",
                                       options_.application_id, take_gerror(error)));
  }
  if (g_application_get_is_remote(G_APPLICATION(app_.get()))) {
    // Running it as a remote instance activates the first instance, flushes the bus and unregisters.
    g_application_run(G_APPLICATION(app_.get()), 0, nullptr);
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
  // The web context (and with it the web processes) comes once the main window is on the screen,
  // except for the automation driver, which looks for it from the start.
  if (automation_) {
    if (auto made = create_context(); !made) return std::unexpected(made.error());
  }
  // The program runs until quit(), whatever windows exist.
  g_application_hold(G_APPLICATION(app_.get()));

  // Windows and the ready callback come at the loop's first turn, before any page can send a command.
  first_turn_source_ = g_idle_add_full(
      G_PRIORITY_HIGH,
      +[](gpointer self) -> gboolean {
        auto* impl = static_cast<Application*>(self);
        impl->first_turn_source_ = 0;
        impl->ensure_windows();
        return G_SOURCE_REMOVE;
      },
      this, nullptr);
  return StartResult::primary;
}

std::expected<void, std::string> Application::create_context() {
  if (auto loaded = load_webkit_library(); !loaded) return std::unexpected(loaded.error());
  platform::GObjectPtr<WebKitWebsiteDataManager> data(webkit_website_data_manager_new(
      "base-data-directory", (website_dir_ / "data").c_str(), "base-cache-directory",
      (website_dir_ / "cache").c_str(), nullptr));
  context_.reset(webkit_web_context_new_with_website_data_manager(data.get()));
  // A page's scripts are fetched ahead by WebKit's preload scanner while the parser runs the first
  // ones. Without a memory cache (the document-viewer model) those early copies are dropped and the
  // parser asks the program for each script again, one at a time, as it reaches it: the main page
  // then made twice the requests, and its complete first screen came about 300 ms later under load.
  // The memory cache costs the web processes a MiB or two.
  webkit_web_context_set_cache_model(context_.get(), WEBKIT_CACHE_MODEL_DOCUMENT_BROWSER);
  // The web processes run server text through a JIT engine: each runs in its own bubblewrap
  // sandbox (mount, network and process namespaces, a filtered bus) with none of the program's
  // folders, so a page that went wrong cannot reach the data folder or the keyring. The pages come
  // from the program itself through its URI scheme, so no path is added to the sandbox. Set before
  // the first web process starts; the environment variable WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS
  // is the only way to turn it off (tests on machines without user namespaces).
  webkit_web_context_set_sandbox_enabled(context_.get(), TRUE);

  const std::string scheme(kScheme);
  webkit_web_context_register_uri_scheme(
      context_.get(), scheme.c_str(),
      +[](WebKitURISchemeRequest* request, gpointer self) { static_cast<Application*>(self)->serve(request); },
      this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_.get());
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());

  if (automation_) {
    webkit_web_context_set_automation_allowed(context_.get(), TRUE);
    using ApplicationInfoPtr = platform::GOwned<WebKitApplicationInfo, &webkit_application_info_unref>;
    g_signal_connect(
        context_.get(), "automation-started",
        G_CALLBACK(+[](WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
          ApplicationInfoPtr info(webkit_application_info_new());
          webkit_application_info_set_name(info.get(), std::string(kProductName).c_str());
          webkit_application_info_set_version(info.get(), kVersionMajor, kVersionMinor, kVersionPatch);
          webkit_automation_session_set_application_info(session, info.get());
          g_signal_connect(session, "create-web-view",
                           G_CALLBACK(+[](WebKitAutomationSession*, gpointer impl) -> WebKitWebView* {
                             return static_cast<Application*>(impl)->automation_view();
                           }),
                           self);
        }),
        this);
  }
  return {};
}

WebKitWebView* Application::automation_view() {
  ensure_windows();
  View* main = windows_.find(kMainLabel);
  return main != nullptr && main->alive() ? main->web : nullptr;
}

void Application::second_instance() {
  // The application's own start activates it once; every later activation comes from another launch.
  if (local_activation_) {
    local_activation_ = false;
    return;
  }
  if (second_instance_callback) second_instance_callback();
}

int Application::run() {
  assert_main_thread();
  if (quit_requested_ || !app_) return exit_code_;
  // The application's own loop, so that it shuts down and leaves the bus in order when it ends.
  running_ = true;
  local_activation_ = true;
  g_application_run(G_APPLICATION(app_.get()), 0, nullptr);
  running_ = false;
  // Commands and events that arrive from now on have nowhere to go.
  queue_->close();
  return exit_code_;
}

bool Application::run_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  assert_main_thread();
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

void Application::post(std::function<void()> job) { queue_->post(std::move(job)); }

void Application::quit(int exit_code) {
  queue_->post([this, exit_code] {
    exit_code_ = exit_code;
    quit_requested_ = true;
    if (running_) g_application_quit(G_APPLICATION(app_.get()));
  });
}

// ---------------------------------------------------------------------------------------------
// Windows.

void Application::ensure_windows() {
  if (windows_created_) return;
  windows_created_ = true;
  for (const auto& spec : window_specs()) {
    auto view = std::make_unique<View>();
    view->label = std::string(spec.label);
    build_window(windows_.add(std::move(view)), spec, app_.get(), *this);
  }
  if (ready_callback) ready_callback();
  // Shown only now, once set-up has sized and placed them: a window manager then maps the frame
  // where it was put instead of placing it by itself and seeing it moved afterwards.
  for (const auto& view : windows_.views()) {
    if (view->alive() && view->spec->visible_at_start) gtk_widget_show(GTK_WIDGET(view->window));
  }
  // The map request leaves now, before the web views: making them keeps this thread busy for a
  // while (WebKit starts a GL display here before it starts the first web process), and the window
  // is on the screen meanwhile.
  gdk_display_flush(gdk_display_get_default());
  if (!context_) {
    if (auto made = create_context(); !made) {
      log_fmt(kLogPrefix, "the windows get no pages: {}", made.error());
      quit(1);
      return;
    }
  }
  // The pages of windows hidden at start come once the shown ones have loaded (or a little later
  // at most, or when such a window is shown first), so that their web processes do not start beside
  // the main page's. The automation driver finds every window from the start.
  for (const auto& view : windows_.views()) {
    if (automation_ || view->spec->visible_at_start) build_page(*view);
  }
  if (!automation_) {
    later_pages_source_ = g_timeout_add(
        kLaterPagesDelayMs,
        +[](gpointer self) -> gboolean {
          auto* impl = static_cast<Application*>(self);
          impl->later_pages_source_ = 0;
          impl->build_later_pages();
          return G_SOURCE_REMOVE;
        },
        this);
  }
}

void Application::build_page(View& view) {
  build_web_view(view, ViewSetup{context_.get(), bridge_.token(), automation_});
}

void Application::build_later_pages() {
  if (later_pages_source_ != 0) {
    g_source_remove(later_pages_source_);
    later_pages_source_ = 0;
  }
  for (const auto& view : windows_.views()) build_page(*view);
}

void Application::close_requested(View&) {
  // Only the automation driver closes a view (when its session ends).
  if (automation_) quit(0);
}

void Application::window_destroyed(View& view) {
  send_window_event(view, WindowDestroyed{});
  view.window = nullptr;
  view.web = nullptr;
  bridge_.forget_listeners(view.label);
  held_readings_.erase(view.label);
}

void Application::send_window_event(View& view, const WindowEvent& event) { windows_.send_event(view, event); }

// ---------------------------------------------------------------------------------------------
// Guards: where a window may go.

gboolean Application::decide_policy(View& view, WebKitPolicyDecision* decision,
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

void Application::navigation_blocked(View& view, std::string_view uri) {
  log_fmt(kLogPrefix, "blocked {} from opening {}", view.label, uri);
  if (options_.on_blocked_navigation) options_.on_blocked_navigation(view.label, uri);
}

void Application::load_changed(View& view, WebKitLoadEvent event) {
  if (event == WEBKIT_LOAD_FINISHED && view.spec->visible_at_start) build_later_pages();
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

void Application::serve(WebKitURISchemeRequest* request) {
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  const std::string_view address = uri != nullptr ? uri : "";
  const std::string origin(kOrigin);
  if (address != origin && !is_own_page_uri(address)) {
    const platform::GErrorPtr error(g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no such origin: %s", uri));
    webkit_uri_scheme_request_finish_error(request, error.get());
    return;
  }
  const char* path = webkit_uri_scheme_request_get_path(request);
  auto served = serve_request(*assets_, policy_, path != nullptr ? path : "/");
  if (!served) {
    log_line(kLogPrefix, served.error());
    const platform::GErrorPtr error(g_error_new_literal(G_IO_ERROR, G_IO_ERROR_FAILED, served.error().c_str()));
    webkit_uri_scheme_request_finish_error(request, error.get());
    return;
  }
  platform::GOwned<GBytes, &g_bytes_unref> bytes(g_bytes_new(served->body.data(), served->body.size()));
  // The stream holds a reference of its own to the bytes.
  platform::GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes.get()));
  platform::GObjectPtr<WebKitURISchemeResponse> response(
      webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(served->body.size())));
  webkit_uri_scheme_response_set_status(response.get(), 200, "OK");
  webkit_uri_scheme_response_set_content_type(response.get(), served->content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", served->content_type.c_str());
  // WebKit enforces the policy of a response header on our scheme (the shell tests check it), so
  // the pages need no policy element of their own.
  if (served->policy) {
    soup_message_headers_append(headers, std::string(kPolicyHeader).c_str(), served->policy->c_str());
  }
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

// ---------------------------------------------------------------------------------------------
// Commands.

void Application::handle_message(View& view, JSCValue* message, WebKitScriptMessageReply* reply) {
  const char* uri = view.web != nullptr ? webkit_web_view_get_uri(view.web) : nullptr;
  BridgeMessage read;
  read.window = view.label;
  read.from_own_page = uri != nullptr && is_own_page_uri(uri);
  if (jsc_value_is_object(message)) {
    read.token = string_property(message, "token");
    read.command = string_property(message, "cmd");
    // Script messages carry no typed arrays here, so the bridge script sends a raw body as base64.
    read.body64 = string_property(message, "body64");
    platform::GObjectPtr<JSCValue> part(jsc_value_object_get_property(message, read.body64 ? "headers" : "args"));
    auto parsed = json_of(part.get());
    if (read.body64) {
      read.headers = parsed.value_or(Json());
    } else {
      read.args = std::move(parsed);
    }
  }
  const std::uint64_t id = next_reply_++;
  pending_replies_[id] = {decltype(PendingReply::reply)(webkit_script_message_reply_ref(reply)),
                          platform::GObjectPtr<JSCContext>::ref(jsc_value_get_context(message))};
  if (!bridge_.handle(id, read)) {
    log_fmt(kLogPrefix, "refused a message to {} from {}", view.label, uri != nullptr ? uri : "nowhere");
    auto node = pending_replies_.extract(id);
    webkit_script_message_reply_return_error_message(node.mapped().reply.get(), std::string(kRefusedText).c_str());
  }
}

void Application::settle_reply(std::uint64_t id, std::string text) {
  auto it = pending_replies_.find(id);
  if (it == pending_replies_.end()) return;
  PendingReply pending = std::move(it->second);
  pending_replies_.erase(it);
  // As text, which the bridge script parses: a JavaScript object crossing the reply loses the
  // order of its members, and the pages rely on the order the records were written in.
  platform::GObjectPtr<JSCValue> result(jsc_value_new_string(pending.context.get(), text.c_str()));
  webkit_script_message_reply_return_value(pending.reply.get(), result.get());
}

// ---------------------------------------------------------------------------------------------
// Events and scripts.

std::expected<void, std::string> Application::emit_all(std::string_view event, OrderedJson payload) {
  if (!is_valid_event_name(event)) return std::unexpected(fmt::format("invalid event name {}", event));
  queue_->post([this, name = std::string(event), text = script_json(payload)] {
    deliver_event({}, name, text);
  });
  return {};
}

std::expected<void, std::string> Application::emit_to(std::string_view window, std::string_view event,
                                                      OrderedJson payload) {
  if (!is_valid_event_name(event)) return std::unexpected(fmt::format("invalid event name {}", event));
  if (find_window_spec(window) == nullptr) return std::unexpected(window_not_found(window));
  queue_->post([this, label = std::string(window), name = std::string(event), text = script_json(payload)] {
    deliver_event(label, name, text);
  });
  return {};
}

std::expected<void, std::string> Application::emit_reading(std::string_view event, OrderedJson payload) {
  if (!is_valid_event_name(event)) return std::unexpected(fmt::format("invalid event name {}", event));
  queue_->post([this, name = std::string(event), text = script_json(payload)] {
    deliver_event({}, name, text, true);
  });
  return {};
}

void Application::deliver_event(const std::string& window, const std::string& event,
                                const std::string& payload_json, bool reading) {
  const std::string script = event_delivery_script(script_json(event), script_json(payload_json));
  for (const auto& view : windows_.views()) {
    if (!view->alive() || (!window.empty() && view->label != window) || !bridge_.listens(view->label, event)) continue;
    if (reading && !seen(*view)) {
      held_readings_[view->label][event] = script;
      continue;
    }
    // Whatever was held of this event is older than what is delivered now.
    if (auto held = held_readings_.find(view->label); held != held_readings_.end()) held->second.erase(event);
    webkit_web_view_evaluate_javascript(view->web, script.c_str(), -1, nullptr, nullptr, nullptr,
                                        nullptr, nullptr);
  }
}

bool Application::seen(View& view) { return window_shown(view) && !cover_.covered(view.window); }

void Application::screen_changed() {
  // Moves come many a second while a window is dragged: one look once they have been handled.
  if (held_readings_.empty() || recheck_source_ != 0) return;
  recheck_source_ = g_idle_add(
      +[](gpointer self) -> gboolean {
        auto* impl = static_cast<Application*>(self);
        impl->recheck_source_ = 0;
        for (const auto& view : impl->windows_.views()) {
          if (impl->held_readings_.contains(view->label)) impl->view_shown(*view);
        }
        return G_SOURCE_REMOVE;
      },
      this);
}

void Application::view_shown(View& view) {
  // A window hidden at start that is shown before its page came gets it now.
  if (view.alive() && view.web == nullptr) build_page(view);
  if (!seen(view)) return;
  auto held = held_readings_.extract(view.label);
  if (held.empty()) return;
  for (const auto& [event, script] : held.mapped()) {
    webkit_web_view_evaluate_javascript(view.web, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
  }
}

void Application::evaluate(std::string_view window, std::string script,
                           std::function<void(std::expected<Json, std::string>)> done) {
  queue_->post([this, label = std::string(window), script = std::move(script), done = std::move(done)]() mutable {
    View* view = windows_.find(label);
    if (view == nullptr || !view->alive() || view->web == nullptr) {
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
          platform::GObjectPtr<JSCValue> value(webkit_web_view_call_async_javascript_function_finish(
              WEBKIT_WEB_VIEW(source), result, &error));
          if (!value) {
            (*cb)(std::unexpected(take_gerror(error)));
            return;
          }
          (*cb)(json_of(value.get()));
        },
        callback);
  });
}

std::optional<std::string> Application::page_uri(std::string_view window) {
  assert_main_thread();
  View* view = windows_.find(window);
  if (view == nullptr || !view->alive() || view->web == nullptr) return std::nullopt;
  const char* uri = webkit_web_view_get_uri(view->web);
  return uri != nullptr ? std::optional<std::string>(uri) : std::nullopt;
}

std::optional<std::uint64_t> Application::native_handle(std::string_view window) {
  assert_main_thread();
  View* view = windows_.find(window);
  if (view == nullptr || !view->alive()) return std::nullopt;
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(view->window));
  if (gdk == nullptr || !GDK_IS_X11_WINDOW(gdk)) return std::nullopt;
  return static_cast<std::uint64_t>(gdk_x11_window_get_xid(gdk));
}

}  // namespace kavro::shell
