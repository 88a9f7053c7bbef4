#pragma once
// The GTK application behind Shell: single instance on the session bus, the main loop, the web
// context serving the embedded pages, the guards on where a page may go, and the page channel (script
// messages in, replies and events out, through the platform-neutral Bridge). The windows themselves
// live in window.h, their operations in window_operations.h. Shell-internal; main thread unless a
// method says otherwise (asserted on entry).
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "platform/gobject_ptr.h"
#include "seams/event_sink.h"
#include "shell/asset_server.h"
#include "shell/bridge.h"
#include "shell/main_queue.h"
#include "common/main_thread.h"
#include "shell/shell.h"
#include "shell/window.h"
#include "shell/window_cover.h"
#include "shell/window_operations.h"

namespace kavro::shell {

class Application final : public seams::EventSink, private ViewOwner {
 public:
  explicit Application(ShellOptions options);
  ~Application();
  Application(const Application&) = delete;
  Application& operator=(const Application&) = delete;

  std::expected<StartResult, std::string> start();
  int run();
  bool run_until(const std::function<bool()>& done, std::chrono::milliseconds limit);
  void quit(int exit_code);                     // any thread
  void post(std::function<void()> job);         // any thread
  void evaluate(std::string_view window, std::string script,  // any thread
                std::function<void(std::expected<Json, std::string>)> done);
  std::optional<std::string> page_uri(std::string_view window);
  std::optional<std::uint64_t> native_handle(std::string_view window);

  // EventSink (any thread)
  std::expected<void, std::string> emit_all(std::string_view event, OrderedJson payload) override;
  std::expected<void, std::string> emit_to(std::string_view window, std::string_view event,
                                           OrderedJson payload) override;
  std::expected<void, std::string> emit_reading(std::string_view event, OrderedJson payload) override;

  // Any thread: each operation runs itself on the main thread.
  seams::WindowHost& windows() { return operations_; }

  // Set before start(); read on the main thread only.
  Bridge& bridge() {
    assert_main_thread();
    return bridge_;
  }
  std::function<void()> ready_callback;
  std::function<void()> second_instance_callback;

 private:
  // ViewOwner: the windows' signals.
  void handle_message(View& view, JSCValue* message, WebKitScriptMessageReply* reply) override;
  gboolean decide_policy(View& view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type) override;
  void load_changed(View& view, WebKitLoadEvent event) override;
  void close_requested(View& view) override;
  void window_destroyed(View& view) override;
  void send_window_event(View& view, const seams::WindowEvent& event) override;
  void view_shown(View& view) override;

  void serve(WebKitURISchemeRequest* request);
  WebKitWebView* automation_view();
  void second_instance();
  void navigation_blocked(View& view, std::string_view uri);
  void ensure_windows();
  // Loads WebKit (webkit_library.h) and makes the web context; an error when WebKit cannot be loaded.
  std::expected<void, std::string> create_context();
  // Gives the window its web view and page (once).
  void build_page(View& view);
  // The pages of the windows hidden at start.
  void build_later_pages();
  void deliver_event(const std::string& window, const std::string& event, const std::string& payload_json,
                     bool reading = false);
  // Whether anybody can see the window: on the screen and not wholly covered by other windows.
  bool seen(View& view);
  // Something on the screen changed: held readings go out to windows that came into sight.
  void screen_changed();
  void settle_reply(std::uint64_t id, std::string text);

  ShellOptions options_;
  const AssetTable* assets_;
  std::vector<PolicyDirective> policy_;
  bool automation_ = false;
  std::filesystem::path website_dir_;
  std::shared_ptr<MainQueue> queue_ = std::make_shared<MainQueue>();
  Bridge bridge_;

  platform::GObjectPtr<GtkApplication> app_;
  platform::GObjectPtr<WebKitWebContext> context_;
  bool running_ = false;
  bool local_activation_ = false;
  guint first_turn_source_ = 0;
  bool windows_created_ = false;
  bool quit_requested_ = false;
  int exit_code_ = 0;
  WindowRegistry windows_;
  WindowOperations operations_{windows_, queue_};

  // A script-message reply not answered yet, with the context its answer is made in.
  struct PendingReply {
    platform::GOwned<WebKitScriptMessageReply, &webkit_script_message_reply_unref> reply;
    platform::GObjectPtr<JSCContext> context;
  };
  std::unordered_map<std::uint64_t, PendingReply> pending_replies_;  // by id
  std::uint64_t next_reply_ = 1;
  // Readings held for windows nobody can see: by window label, the latest delivery script of each
  // reading event. Main thread.
  std::unordered_map<std::string, std::unordered_map<std::string, std::string>> held_readings_;
  WindowCover cover_{[this] { screen_changed(); }};
  guint recheck_source_ = 0;  // an idle look at the windows holding readings, once the screen changed
  guint later_pages_source_ = 0;  // the latest moment for the pages of windows hidden at start
  static constexpr guint kLaterPagesDelayMs = 3000;
};

}  // namespace kavro::shell
