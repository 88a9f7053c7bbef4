#pragma once
// The process id that an X client put on its window (_NET_WM_PID), shared by the benchmarks that
// look for the program's windows on the X server.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace kavro::bench {

// -1 when the window has none (or is gone).
inline long window_pid(Display* display, Window window) {
  const Atom pid_atom = XInternAtom(display, "_NET_WM_PID", False);
  Atom type = 0;
  int format = 0;
  unsigned long count = 0;
  unsigned long left = 0;
  unsigned char* data = nullptr;
  long pid = -1;
  if (XGetWindowProperty(display, window, pid_atom, 0, 1, False, XA_CARDINAL, &type, &format, &count, &left, &data) ==
          Success &&
      data != nullptr) {
    if (format == 32 && count == 1) pid = static_cast<long>(*reinterpret_cast<unsigned long*>(data));
    XFree(data);
  }
  return pid;
}

}  // namespace kavro::bench
