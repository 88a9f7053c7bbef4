// WebKit, loaded once the main window is on the screen.
//
// The program is not linked against WebKit, JavaScriptCore or libsoup: the dynamic loader would
// load and relocate them (well over 100 MB of code and their static set-up) before main, and the
// main window would reach the screen that much later. Instead every function of theirs the shell
// calls has an entry point of the same name in this module that jumps through a pointer, and
// load_webkit_library() fills the pointers in. The shell calls it before its first use of WebKit (the
// web context); a function called before that ends the program with a message.
#pragma once

#include <expected>
#include <string>

namespace kavro::shell {

// Loads WebKit and its libraries and points every entry point at them. The first call does the
// work; later calls answer the first one's result. An error names the library or the function that
// is missing. Main thread only (asserted).
std::expected<void, std::string> load_webkit_library();

}  // namespace kavro::shell
