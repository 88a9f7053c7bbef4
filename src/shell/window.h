#pragma once
// One window of the shell with its web view, the set of windows with their event handlers, and the
// GTK geometry conversions the window operations share. Shell-internal: includes GTK and WebKit.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/gobject_ptr.h"
#include "seams/window_host.h"
#include "shell/app_config.h"

namespace kavro::shell {

// What a call answers once the shell has stopped.
inline constexpr std::string_view kShellStoppedText = "the window shell has stopped";

struct View;

// What a window's signals call into: the application that owns the windows. Main thread.
class ViewOwner {
 public:
  virtual void handle_message(View& view, JSCValue* message, WebKitScriptMessageReply* reply) = 0;
  virtual gboolean decide_policy(View& view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type) = 0;
  virtual void load_changed(View& view, WebKitLoadEvent event) = 0;
  // The web view asked to be closed; only the automation driver does that.
  virtual void close_requested(View& view) = 0;
  virtual void window_destroyed(View& view) = 0;
  virtual void send_window_event(View& view, const seams::WindowEvent& event) = 0;
  // The window may have come into sight: mapped (shown, or restored from minimized), or no longer
  // marked minimized or hidden.
  virtual void view_shown(View& view) = 0;

 protected:
  ~ViewOwner() = default;
};

// One window with its web view. Lives as long as the shell; the widgets may go earlier (a closed
// window), after which every operation on it fails with "window {label} not found". The window
// comes first and its web view a little later (see build_web_view).
struct View {
  ViewOwner* owner = nullptr;
  const WindowSpec* spec = nullptr;
  std::string label;
  GtkWindow* window = nullptr;  // owned by GTK (a toplevel); nullptr once destroyed
  WebKitWebView* web = nullptr;  // owned by its window; nullptr until it is built
  platform::GObjectPtr<WebKitUserContentManager> content;
  guint last_button = 1;
  guint32 last_press_time = GDK_CURRENT_TIME;
  std::shared_ptr<seams::WindowEventHandler> event_handler;  // guarded by WindowRegistry's mutex
  bool keep_above = false;
  seams::PhysicalPosition last_position{std::numeric_limits<std::int32_t>::min(), 0};
  seams::PhysicalSize last_size;

  bool alive() const { return window != nullptr; }
};

// Whether the window is on the screen: mapped (a minimized window is unmapped by most window
// managers) and not marked minimized or hidden (_NET_WM_STATE_HIDDEN, which GDK reports as
// minimized). Other windows may still cover it (see WindowCover). Main thread.
bool window_shown(const View& view);

// What a window's web view is built with.
struct ViewSetup {
  WebKitWebContext* context = nullptr;
  std::string bridge_token;
  bool automation = false;
};

// Creates the window of `spec` without its web view, realized but not shown, its signals wired to
// `owner`. Main thread.
void build_window(View& view, const WindowSpec& spec, GtkApplication* app, ViewOwner& owner);

// Puts the web view into the view's window and starts loading the window's page; nothing once it
// has one, or once the window is gone. Main thread.
void build_web_view(View& view, const ViewSetup& setup);

// Disconnects the view's signals and destroys its widgets (the shell's end). Main thread.
void tear_down_view(View& view);

// The shell's windows and their event handlers. The views are made on the main thread, once; any
// thread may set a handler, before or after its view exists.
class WindowRegistry {
 public:
  // Main thread: adds a view, giving it the handler set for its label earlier.
  View& add(std::unique_ptr<View> view);
  // Main thread.
  View* find(std::string_view label);
  const std::vector<std::unique_ptr<View>>& views() const { return views_; }

  // Any thread.
  void set_event_handler(std::string_view label, seams::WindowEventHandler handler);
  // Main thread: calls the view's handler, outside the lock.
  void send_event(View& view, const seams::WindowEvent& event);

 private:
  // Guards every view's event_handler, early_handlers_ and the growth of views_ (which only the
  // main thread changes); taken alone, never while a handler runs.
  std::mutex mutex_;
  std::vector<std::unique_ptr<View>> views_;
  std::map<std::string, std::shared_ptr<seams::WindowEventHandler>, std::less<>> early_handlers_;
};

std::string window_not_found(std::string_view label);

// Physical pixels from GTK's doubles, clamped to the type.
std::int32_t saturate_i32(double value);
std::uint32_t saturate_u32(double value);

// The outer top-left corner of a window in physical pixels: its frame's, once it has an X window
// (under a window manager the frame sits around the page area), else where GTK means to put it.
seams::PhysicalPosition outer_corner(GtkWindow* window);

// Keeps a window the user may not resize at exactly this logical size.
void hold_size(GtkWindow* window, int width, int height);

}  // namespace kavro::shell
