#pragma once
// The parking place every async primitive of this folder is built on: a FIFO of suspended tasks.
//
// A primitive keeps its own state under `mutex()` and asks `wait` to try to take what it needs
// (a permit, a new value, a wake-up) under that same lock; a task that cannot take it is parked
// until someone hands it a wake-up with `wake_one_locked` / `wake_all_locked`. A wake-up goes to the
// waiter that has waited longest, which is what makes the mutex and the semaphore fair.
//
// A parked task leaves the queue when the task is cancelled (the wait then throws
// `std::system_error` with `asio::error::operation_aborted`) or when its deadline passes.
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include <asio/awaitable.hpp>

namespace kavro::detail {

class WaitQueue {
 public:
  using Clock = std::chrono::steady_clock;

  WaitQueue();
  // Tasks still parked here are resumed with operation_aborted.
  ~WaitQueue();
  WaitQueue(const WaitQueue&) = delete;
  WaitQueue& operator=(const WaitQueue&) = delete;

  // Guards the owning primitive's state and the queue itself. Innermost lock: nothing else is
  // taken while it is held (waking only posts to the waiters' executors).
  std::mutex& mutex() const;

  // In a runtime task. Runs `take` under `mutex()`; when it returns false the task is parked and
  // resumes once a wake-up is handed to it (result true: what it waited for was handed over
  // directly, `take` is not run again) or `deadline` has passed (result false).
  asio::awaitable<bool> wait(std::function<bool()> take,
                             std::optional<Clock::time_point> deadline = std::nullopt);

  // The caller holds `mutex()`. Hands one wake-up to the longest-parked task; false when none waits.
  bool wake_one_locked();
  // The caller holds `mutex()`. Wakes every parked task; returns how many.
  std::size_t wake_all_locked();
  // The caller holds `mutex()`. How many tasks are parked.
  std::size_t waiting_locked() const;

  struct Core;

 private:
  std::shared_ptr<Core> core_;
};

}  // namespace kavro::detail
