/*
 * Builds AsyncMutex on a WaitQueue. `lock` suspends until its predicate can claim `locked_`, and
 * `try_lock` claims the flag at once under the queue's mutex. Each Guard gives the lock back
 * through the private `unlock`.
 */
#include "runtime/async_mutex.h"

namespace kavro {

// The self-check matters: without it, unlock would release this guard's own lock and then take
// back the null it had just left.
AsyncMutex::Guard& AsyncMutex::Guard::operator=(Guard&& other) noexcept {
  if (this != &other) {
    unlock();
    mutex_ = std::exchange(other.mutex_, nullptr);
  }
  return *this;
}

void AsyncMutex::Guard::unlock() {
  if (auto* m = std::exchange(mutex_, nullptr)) m->unlock();
}

asio::awaitable<AsyncMutex::Guard> AsyncMutex::lock() {
  // A wake-up from `unlock` hands the lock over directly, so it is ours either way.
  co_await queue_.wait([this] {
    if (locked_) return false;
    locked_ = true;
    return true;
  });
  co_return Guard(this);
}

std::optional<AsyncMutex::Guard> AsyncMutex::try_lock() {
  std::lock_guard lock(queue_.mutex());
  if (locked_) return std::nullopt;
  locked_ = true;
  return Guard(this);
}

bool AsyncMutex::is_locked() const {
  std::lock_guard lock(queue_.mutex());
  return locked_;
}

std::size_t AsyncMutex::waiting() const {
  std::lock_guard lock(queue_.mutex());
  return queue_.waiting_locked();
}

void AsyncMutex::unlock() {
  std::lock_guard lock(queue_.mutex());
  // A woken waiter takes the lock as it stands, so `locked_` is cleared only when nobody waited,
  // and try_lock cannot slip in between.
  if (!queue_.wake_one_locked()) locked_ = false;
}

}  // namespace kavro
