#include "common/main_thread.h"

#include <unistd.h>

#include <cstdlib>

#include "common/diag.h"

namespace kavro {

namespace {
constexpr std::string_view kMainThreadLogPrefix = "[kavro] ";
}  // namespace

// The first thread's id is the process id; no state to set up, so the check also holds for calls
// made before any shell exists.
bool on_main_thread() { return ::gettid() == ::getpid(); }

void assert_main_thread(std::source_location caller) {
#ifndef NDEBUG
  if (on_main_thread()) return;
  log_fmt(kMainThreadLogPrefix, "{} runs on the main thread only and was called on another thread ({}:{})",
          caller.function_name(), caller.file_name(), caller.line());
  std::abort();
#else
  (void)caller;
#endif
}

}  // namespace kavro
