#pragma once
// The window shell: the GTK application with the two web-view windows "main" and "corner", the pages
// served from the embedded table under kavro://localhost/, the page bridge (commands and events), the
// guards of the command channel, and single instance on the session bus.
//
// Two libraries. kavro_bridge is the page bridge apart from any web view and links no GTK, WebKit or
// GLib: bridge.h (the protocol: the launch's token, listen and unlisten, the reply envelope),
// command.h (a call and its one Reply), job_queue.h (where replies are posted, in one order with
// events), bridge_script.h (the page's side), app_config.h. kavro_shell is the GTK
// and WebKit part over it: this Shell, whose main-loop queue (main_queue.h) is the bridge's JobQueue.
// The program (src/app) uses this header and command.h.
//
// Life of a shell, all on the main thread:
//   Shell shell(options);
//   shell.set_command_handler(...); shell.on_ready(...); shell.on_second_instance(...);
//   if (shell.start() == StartResult::handed_over) return 0;   // another instance took over
//   return shell.run();                                          // until quit()
// At the main loop's first turn the shell creates both windows hidden, calls the ready callback (which
// may size and place them), shows the windows that are visible at start and only then gives them
// their web views and pages (WebKit's own start takes a while: the window is on the screen
// meanwhile); the windows hidden at start get theirs once those pages have loaded, or when they are
// shown. No page command is handled before that callback returns.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/json_util.h"
#include "shell/app_config.h"
#include "shell/asset_table.h"
#include "shell/command.h"
#include "seams/event_sink.h"
#include "seams/window_host.h"

namespace kavro::shell {

struct ShellOptions {
  // The bus name of the single instance; tests give each run a name of its own.
  std::string application_id{kIdentifier};
  // The program's data folder; the pages' website data (local storage) lives in its "webview" folder.
  std::filesystem::path data_dir;
  // The embedded pages; nullptr means the program's own (embedded_ui_assets()).
  const AssetTable* assets = nullptr;
  // The one origin the pages may frame.
  std::string frame_origin{kAccountSiteOrigin};
  // Lets WebKitWebDriver drive the windows. Honoured only in test builds; see automation_requested.
  bool automation = false;
  // Called on the main thread each time a page tried to leave the program's pages or open a window.
  std::function<void(std::string_view window, std::string_view uri)> on_blocked_navigation;
};

enum class StartResult { primary, handed_over };

class Application;

// Whether the command line asks for WebKit automation ("--automation"). Always false in release
// builds, whose command line carries nothing but the chime switch.
bool automation_requested(std::span<const char* const> args);

class Shell {
 public:
  explicit Shell(ShellOptions options);  // main thread
  ~Shell();                              // main thread
  Shell(const Shell&) = delete;
  Shell& operator=(const Shell&) = delete;

  // Main thread, before start().
  void set_command_handler(CommandHandler handler);
  void on_ready(std::function<void()> callback);
  // Called on the main thread each time a later launch of the program hands over to this one.
  void on_second_instance(std::function<void()> callback);

  // Main thread. Registers the application on the session bus. When another instance already runs,
  // asks it to come forward and answers handed_over: the caller then ends the process.
  std::expected<StartResult, std::string> start();

  // Main thread. Runs the main loop until quit(); returns quit's exit code.
  int run();
  // Main thread. Runs the main loop until `done` returns true (checked after each event) or `limit`
  // passes; answers whether `done` came true. For bounded waits at start-up and in tests.
  bool run_until(const std::function<bool()>& done, std::chrono::milliseconds limit);

  // Any thread: ends run() with `exit_code`.
  void quit(int exit_code);

  // Any thread: runs `job` on the main thread, in one order with replies and events, without
  // waiting for it. Dropped once the shell has stopped.
  void post(std::function<void()> job);

  // Any thread. Runs `script` as the body of an async function in the window's page and hands its
  // result (as JSON) or its failure text to `done` on the main thread.
  void evaluate(std::string_view window, std::string script,
                std::function<void(std::expected<Json, std::string>)> done);

  // Main thread: the address the window's page shows now.
  std::optional<std::string> page_uri(std::string_view window);
  // Main thread: the window's X11 window id, once the window has been realized.
  std::optional<std::uint64_t> native_handle(std::string_view window);

  seams::EventSink& events();
  seams::WindowHost& windows();

 private:
  std::unique_ptr<Application> impl_;
};

}  // namespace kavro::shell
