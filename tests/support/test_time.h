#pragma once
// Time bounds in tests. Every wait here is a bound on a step that may be slow, never a measured
// expectation: one scale stretches them all together on a small or busy machine. The test script
// sets KAVRO_TEST_TIME_SCALE from the number of cores it may use (see scripts/run-tests.sh); a run
// without it uses 1.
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

// Polls `done` every `poll` until it holds or `limit` (stretched by the scale) passes; answers its
// last value. Callers assert on it with the condition in the assertion, so a wait that expires
// names what it was waiting for.
inline bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit,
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
