#pragma once
// A lock for runtime tasks: waiting for it suspends the task instead of blocking a thread, so it
// may be held across awaits (server requests included). Fair: the lock passes to the task that
// has waited longest, and `try_lock` never overtakes a waiting task.
#include <optional>
#include <utility>

#include <asio/awaitable.hpp>

#include "runtime/wait_queue.h"

namespace kavro {

class AsyncMutex {
 public:
  // Holds the lock until destroyed or `unlock`ed. Movable, so it can travel with a task.
  class Guard {
   public:
    Guard(Guard&& other) noexcept : mutex_(std::exchange(other.mutex_, nullptr)) {}
    Guard& operator=(Guard&& other) noexcept;
    ~Guard() { unlock(); }
    void unlock();
    bool owns_lock() const { return mutex_ != nullptr; }

   private:
    friend class AsyncMutex;
    explicit Guard(AsyncMutex* mutex) : mutex_(mutex) {}
    AsyncMutex* mutex_;
  };

  AsyncMutex() = default;
  AsyncMutex(const AsyncMutex&) = delete;
  AsyncMutex& operator=(const AsyncMutex&) = delete;

  // In a runtime task. Throws operation_aborted when the task is cancelled while waiting.
  asio::awaitable<Guard> lock();
  // any thread
  std::optional<Guard> try_lock();
  bool is_locked() const;
  // How many tasks wait for the lock (diagnostics, tests).
  std::size_t waiting() const;

 private:
  void unlock();
  detail::WaitQueue queue_;
  bool locked_ = false;  // guarded by queue_.mutex(); stays true while the lock passes hands
};

}  // namespace kavro
