#pragma once
// The main thread, and the check that a function said to run there does.
//
// The main thread is the process's first thread: main() runs the shell's GTK loop on it, and the
// shell's and the program's tests make and run their shells there too. A function declared to run
// on the main thread (the page commands the dispatcher runs there, the window steps, the shell)
// calls assert_main_thread() on entry, so a call from a worker shows up in a test instead of as a
// rare race or a crash inside GTK or WebKit. Like `assert`, the check is for programmer errors and
// is compiled out of release builds (NDEBUG). Any area may call it: it needs nothing but the thread
// ids.
#include <source_location>

namespace kavro {

// Whether the calling thread is the main thread. Any thread.
bool on_main_thread();

// Ends the program with a line naming `caller` when called off the main thread; nothing in release
// builds. Any thread.
void assert_main_thread(std::source_location caller = std::source_location::current());

}  // namespace kavro
