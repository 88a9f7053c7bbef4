#pragma once
// Time bounds in tests. A wait for something a test needs (an event, a reply, a task's end, a
// process's start) is bounded by the hang limit, minutes that only a hang reaches: a small or busy
// machine stretches the work, and a speed belongs in a benchmark, never in a test. A shorter figure
// is one a test proves (nothing arrives within it) or hands to the code as its own time-out; one
// scale stretches those on a small machine. The test script sets KAVRO_TEST_TIME_SCALE from the
// number of cores it may use (see scripts/run-tests.sh); a run without it uses 1.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>

namespace kavro::test {

// The factor in force for this process: KAVRO_TEST_TIME_SCALE, between 1 and 20 (1 when unset or
// unreadable).
inline double time_scale() {
  static const double scale = [] {
    const char* text = std::getenv("KAVRO_TEST_TIME_SCALE");
    if (text == nullptr) return 1.0;
    char* end = nullptr;
    const double value = std::strtod(text, &end);
    if (end == text || !(value >= 1.0)) return 1.0;
    return std::min(value, 20.0);
  }();
  return scale;
}

// `bound` stretched by the scale.
template <class Rep, class Period>
std::chrono::milliseconds scaled(std::chrono::duration<Rep, Period> bound) {
  const auto ms = std::chrono::duration_cast<std::chrono::duration<double, std::milli>>(bound);
  return std::chrono::milliseconds(static_cast<std::chrono::milliseconds::rep>(ms.count() * time_scale()));
}

// The bound of a wait for something a test needs, before the scale: only a hang reaches it.
inline constexpr std::chrono::minutes kHangLimit{2};

// The hang limit stretched by the scale, for a wait the caller bounds itself (a task's or a future's
// wait_for, a condition variable).
inline std::chrono::milliseconds hang_limit() { return scaled(kHangLimit); }

// Polls `done` every `poll` until it holds or `limit` (stretched by the scale) passes; answers its
// last value. Callers assert on it with the condition in the assertion, so a wait that expires
// names what it was waiting for.
inline bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit = kHangLimit,
                       std::chrono::milliseconds poll = std::chrono::milliseconds(20)) {
  const auto deadline = std::chrono::steady_clock::now() + scaled(limit);
  while (std::chrono::steady_clock::now() < deadline) {
    if (done()) return true;
    std::this_thread::sleep_for(poll);
  }
  if (done()) return true;
  std::fprintf(stderr, "[test] a wait gave up after %lld ms (time scale %.1f)\n",
               static_cast<long long>(scaled(limit).count()), time_scale());
  return false;
}

}  // namespace kavro::test
