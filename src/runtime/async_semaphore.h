#pragma once
// A counting semaphore for runtime tasks; the program uses it with one permit (the upload gate:
// one outbox drain pass at a time). Fair: permits go to the task that has waited longest, and
// `try_acquire` never overtakes a waiting task. A permit is given back when its `Permit` is
// destroyed, however the holding task ends.
#include <chrono>
#include <cstddef>
#include <optional>
#include <utility>

#include <asio/awaitable.hpp>

#include "runtime/wait_queue.h"

namespace kavro {

class AsyncSemaphore {
 public:
  class Permit {
   public:
    Permit(Permit&& other) noexcept : owner_(std::exchange(other.owner_, nullptr)) {}
    Permit& operator=(Permit&& other) noexcept;
    ~Permit() { release(); }
    void release();
    bool holds() const { return owner_ != nullptr; }

   private:
    friend class AsyncSemaphore;
    explicit Permit(AsyncSemaphore* owner) : owner_(owner) {}
    AsyncSemaphore* owner_;
  };

  explicit AsyncSemaphore(std::size_t permits = 1) : available_(permits) {}
  AsyncSemaphore(const AsyncSemaphore&) = delete;
  AsyncSemaphore& operator=(const AsyncSemaphore&) = delete;

  // any thread
  std::optional<Permit> try_acquire();
  // In a runtime task. Throws operation_aborted when the task is cancelled while waiting.
  asio::awaitable<Permit> acquire();
  // In a runtime task: no permit when `limit` passed first.
  asio::awaitable<std::optional<Permit>> acquire_for(std::chrono::steady_clock::duration limit);
  std::size_t available_permits() const;
  // How many tasks wait for a permit (diagnostics, tests).
  std::size_t waiting() const;

 private:
  void release_one();
  bool take_locked();
  detail::WaitQueue queue_;
  std::size_t available_;  // guarded by queue_.mutex(); a released permit passes straight to a waiter
};

}  // namespace kavro
