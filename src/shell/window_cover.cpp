#include "shell/window_cover.h"

#include <gdk/gdkx.h>

#include <utility>

// Last: Xlib defines short macros (Status, None, Bool) that other headers use as names.
#include <X11/Xlib.h>

namespace kavro::shell {

namespace {

// The child of the root window that holds `window`: a window manager's frame around it, or the
// window itself. 0 when the tree cannot be read.
Window top_level(Display* display, Window window) {
  Window top = window;
  for (;;) {
    Window root = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    if (XQueryTree(display, top, &root, &parent, &children, &count) == 0) return 0;
    if (children != nullptr) XFree(children);
    if (parent == root || parent == 0) return top;
    top = parent;
  }
}

// Whether the windows stacked above `window` that are on the screen cover all of its area. The
// compositing manager's own overlay is never among the root's children, and other windows count
// whole, whatever they paint (a window of another program does not show ours through it).
bool covered_on_screen(Display* display, Window window) {
  XWindowAttributes own{};
  if (XGetWindowAttributes(display, window, &own) == 0 || own.map_state != IsViewable) return false;
  const Window root = own.root;
  int x = 0;
  int y = 0;
  Window child = 0;
  if (XTranslateCoordinates(display, window, root, 0, 0, &x, &y, &child) == 0) return false;
  const Window top = top_level(display, window);
  if (top == 0) return false;

  Window root_return = 0;
  Window parent = 0;
  Window* children = nullptr;
  unsigned count = 0;
  if (XQueryTree(display, root, &root_return, &parent, &children, &count) == 0) return false;
  const cairo_rectangle_int_t area{x, y, own.width, own.height};
  cairo_region_t* left = cairo_region_create_rectangle(&area);
  bool above = false;  // the children come bottom first
  bool covered = false;
  for (unsigned i = 0; i < count && !covered; ++i) {
    if (!above) {
      above = children[i] == top;
      continue;
    }
    XWindowAttributes other{};
    if (XGetWindowAttributes(display, children[i], &other) == 0) continue;
    if (other.map_state != IsViewable || other.c_class != InputOutput) continue;
    const cairo_rectangle_int_t over{other.x, other.y, other.width + 2 * other.border_width,
                                     other.height + 2 * other.border_width};
    cairo_region_subtract_rectangle(left, &over);
    covered = cairo_region_is_empty(left);
  }
  cairo_region_destroy(left);
  if (children != nullptr) XFree(children);
  return covered;
}

}  // namespace

WindowCover::WindowCover(std::function<void()> changed) : changed_(std::move(changed)) {}

WindowCover::~WindowCover() {
  if (watching_) gdk_window_remove_filter(nullptr, &WindowCover::filter, this);
}

void WindowCover::watch() {
  if (watching_) return;
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr || !GDK_IS_X11_DISPLAY(display)) return;
  // The root's children are the other programs' windows (or their frames): their maps, moves and
  // restacking arrive as the root's substructure events.
  GdkWindow* root = gdk_get_default_root_window();
  gdk_window_set_events(root, static_cast<GdkEventMask>(gdk_window_get_events(root) | GDK_SUBSTRUCTURE_MASK));
  gdk_window_add_filter(nullptr, &WindowCover::filter, this);
  watching_ = true;
}

GdkFilterReturn WindowCover::filter(GdkXEvent* xevent, GdkEvent*, gpointer self) {
  switch (static_cast<XEvent*>(xevent)->type) {
    case MapNotify:
    case UnmapNotify:
    case ConfigureNotify:
    case CirculateNotify:
    case ReparentNotify:
    case DestroyNotify:
    case GravityNotify: {
      auto* cover = static_cast<WindowCover*>(self);
      ++cover->generation_;
      if (cover->changed_) cover->changed_();
      break;
    }
    default:
      break;
  }
  return GDK_FILTER_CONTINUE;
}

bool WindowCover::covered(GtkWindow* window) {
  if (!watching_ || window == nullptr || !gtk_widget_get_mapped(GTK_WIDGET(window))) return false;
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
  if (gdk == nullptr || !GDK_IS_X11_WINDOW(gdk)) return false;
  if (window == answered_window_ && generation_ == answered_generation_) return answer_;
  GdkDisplay* display = gdk_window_get_display(gdk);
  // Another program's window may go away between the tree and its attributes: its errors are ignored.
  gdk_x11_display_error_trap_push(display);
  answer_ = covered_on_screen(GDK_DISPLAY_XDISPLAY(display), GDK_WINDOW_XID(gdk));
  gdk_x11_display_error_trap_pop_ignored(display);
  answered_window_ = window;
  answered_generation_ = generation_;
  return answer_;
}

}  // namespace kavro::shell
