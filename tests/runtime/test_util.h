#pragma once
// Helpers for driving runtime tasks from a test's main thread.
#include <chrono>
#include <functional>
#include <thread>

#include <gtest/gtest.h>

namespace kavro::test {

// Waits (without asserting on time) until `ready` holds; fails the test after a generous limit so
// that a broken primitive ends the test instead of hanging it.
inline void wait_until(const std::function<bool()>& ready) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!ready()) {
    ASSERT_LT(std::chrono::steady_clock::now(), give_up) << "condition never became true";
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

}  // namespace kavro::test
