#pragma once
// Whether other windows cover one of ours wholly, as the X server stacks them: the windows above it
// that are on the screen, together, over all of its area. The X server's own visibility events say
// nothing under a compositing manager (every window then counts as unobscured), so the stacking is
// looked at itself, and only again after something on the screen was mapped, unmapped, moved,
// resized or restacked. Shell-internal; main thread.
#include <gtk/gtk.h>

#include <functional>

namespace kavro::shell {

class WindowCover {
 public:
  // `changed` is called (main thread) after windows came, went, moved or were restacked.
  explicit WindowCover(std::function<void()> changed);
  ~WindowCover();
  WindowCover(const WindowCover&) = delete;
  WindowCover& operator=(const WindowCover&) = delete;

  // Starts watching the screen of the default display; nothing before that, and nothing off X11.
  void watch();
  // Whether the other windows over `window` cover all of it. False for a window that is not on the
  // screen, and whenever the answer cannot be had.
  bool covered(GtkWindow* window);

 private:
  static GdkFilterReturn filter(GdkXEvent* xevent, GdkEvent* event, gpointer self);

  std::function<void()> changed_;
  bool watching_ = false;
  // Bumped by every change on the screen; an answer holds for the generation it was computed in.
  unsigned long generation_ = 1;
  GtkWindow* answered_window_ = nullptr;
  unsigned long answered_generation_ = 0;
  bool answer_ = false;
};

}  // namespace kavro::shell
