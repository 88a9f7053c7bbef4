/*
 * Builds AsyncSemaphore with the same hand-over as AsyncMutex. take_locked spends one count, and a
 * Permit's release or destruction calls release_one. That call wakes a waiting task or, when none
 * waits, returns the count to `available_`.
 */
#include "runtime/async_semaphore.h"

namespace kavro {

AsyncSemaphore::Permit& AsyncSemaphore::Permit::operator=(Permit&& other) noexcept {
  if (this != &other) {
    release();
    owner_ = std::exchange(other.owner_, nullptr);
  }
  return *this;
}

void AsyncSemaphore::Permit::release() {
  if (auto* s = std::exchange(owner_, nullptr)) s->release_one();
}

bool AsyncSemaphore::take_locked() {
  if (available_ == 0) return false;
  --available_;
  return true;
}

std::optional<AsyncSemaphore::Permit> AsyncSemaphore::try_acquire() {
  std::lock_guard lock(queue_.mutex());
  if (!take_locked()) return std::nullopt;
  return Permit(this);
}

asio::awaitable<AsyncSemaphore::Permit> AsyncSemaphore::acquire() {
  co_await queue_.wait([this] { return take_locked(); });
  co_return Permit(this);
}

asio::awaitable<std::optional<AsyncSemaphore::Permit>> AsyncSemaphore::acquire_for(
    std::chrono::steady_clock::duration limit) {
  const bool taken =
      co_await queue_.wait([this] { return take_locked(); }, std::chrono::steady_clock::now() + limit);
  if (!taken) co_return std::nullopt;
  co_return std::optional<Permit>(Permit(this));
}

std::size_t AsyncSemaphore::available_permits() const {
  std::lock_guard lock(queue_.mutex());
  return available_;
}

std::size_t AsyncSemaphore::waiting() const {
  std::lock_guard lock(queue_.mutex());
  return queue_.waiting_locked();
}

void AsyncSemaphore::release_one() {
  std::lock_guard lock(queue_.mutex());
  // Say one permit is held by A and B waits: A's release wakes B and `available_` stays 0, so a
  // try_acquire from C still fails.
  if (!queue_.wake_one_locked()) ++available_;
}

}  // namespace kavro
