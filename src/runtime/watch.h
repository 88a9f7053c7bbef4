#pragma once
// A watch cell: one latest value with a single sender and any number of receivers. Receivers
// read the latest value at any time and can wait for the next change; values sent in between are
// not queued, a receiver only ever sees the latest. Dropping the sender closes the cell, which
// wakes every waiting receiver. The lesson's stop signal is a watch cell of a bool.
//
//   auto [stop_tx, stop_rx] = make_watch<bool>(false);
//   ... in a task: while (co_await stop_rx.changed()) { if (stop_rx.get()) break; }
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include <asio/awaitable.hpp>

#include "runtime/wait_queue.h"

namespace kavro {

namespace detail {
template <class T>
struct WatchShared {
  explicit WatchShared(T initial) : value(std::move(initial)) {}
  WaitQueue queue;
  T value;                    // guarded by queue.mutex()
  std::uint64_t version = 0;  // guarded by queue.mutex(); raised by every send
  bool closed = false;        // guarded by queue.mutex()
};
}  // namespace detail

template <class T>
class WatchReceiver {
 public:
  // Starts with the current value counted as seen.
  explicit WatchReceiver(std::shared_ptr<detail::WatchShared<T>> shared) : shared_(std::move(shared)) {
    std::lock_guard lock(shared_->queue.mutex());
    seen_ = shared_->version;
  }

  // any thread. The latest value; does not count it as seen.
  T get() const {
    std::lock_guard lock(shared_->queue.mutex());
    return shared_->value;
  }
  // any thread. The latest value, counted as seen.
  T get_and_mark_seen() {
    std::lock_guard lock(shared_->queue.mutex());
    seen_ = shared_->version;
    return shared_->value;
  }
  // Whether a value this receiver has not seen was sent.
  bool has_changed() const {
    std::lock_guard lock(shared_->queue.mutex());
    return shared_->version != seen_;
  }
  bool is_closed() const {
    std::lock_guard lock(shared_->queue.mutex());
    return shared_->closed;
  }

  // In a runtime task. True when a value this receiver has not seen is there (it now counts as
  // seen; read it with `get`); false when the sender is gone and nothing new was sent. Throws
  // operation_aborted when the task is cancelled while waiting.
  asio::awaitable<bool> changed() {
    const std::optional<bool> outcome = co_await change_before(std::nullopt);
    co_return outcome.value_or(false);  // without a deadline there is always an outcome
  }

  // In a runtime task. As `changed`, but gives up at `deadline`: none when it passed with nothing
  // new and the sender still there. One timed park, no second task: cheap enough for a loop that
  // wakes several times a second.
  asio::awaitable<std::optional<bool>> changed_until(std::chrono::steady_clock::time_point deadline) {
    co_return co_await change_before(deadline);
  }

 private:
  asio::awaitable<std::optional<bool>> change_before(std::optional<std::chrono::steady_clock::time_point> deadline) {
    auto shared = shared_;
    for (;;) {
      bool ready = false;
      bool result = false;
      auto settle = [&] {
        if (shared->version != seen_) {
          seen_ = shared->version;
          result = true;
          ready = true;
        } else if (shared->closed) {
          ready = true;
        }
        return ready;
      };
      const bool woken = co_await shared->queue.wait(settle, deadline);
      if (!ready) {
        std::lock_guard lock(shared->queue.mutex());
        settle();
      }
      if (ready) co_return result;
      if (!woken) co_return std::nullopt;
    }
  }

  std::shared_ptr<detail::WatchShared<T>> shared_;
  std::uint64_t seen_ = 0;
};

template <class T>
class WatchSender {
 public:
  explicit WatchSender(std::shared_ptr<detail::WatchShared<T>> shared) : shared_(std::move(shared)) {}
  WatchSender(WatchSender&&) noexcept = default;
  WatchSender& operator=(WatchSender&& other) noexcept {
    if (this != &other) {
      close();
      shared_ = std::move(other.shared_);
    }
    return *this;
  }
  WatchSender(const WatchSender&) = delete;
  WatchSender& operator=(const WatchSender&) = delete;
  ~WatchSender() { close(); }

  // any thread. Replaces the value and wakes every waiting receiver.
  void send(T value) {
    if (!shared_) return;
    std::lock_guard lock(shared_->queue.mutex());
    shared_->value = std::move(value);
    ++shared_->version;
    shared_->queue.wake_all_locked();
  }
  WatchReceiver<T> subscribe() const { return WatchReceiver<T>(shared_); }
  // The sender is gone: receivers see the cell closed. Also done by the destructor.
  void close() {
    if (!shared_) return;
    std::lock_guard lock(shared_->queue.mutex());
    if (shared_->closed) return;
    shared_->closed = true;
    shared_->queue.wake_all_locked();
  }

 private:
  std::shared_ptr<detail::WatchShared<T>> shared_;
};

template <class T>
std::pair<WatchSender<T>, WatchReceiver<T>> make_watch(T initial) {
  auto shared = std::make_shared<detail::WatchShared<T>>(std::move(initial));
  WatchReceiver<T> receiver(shared);
  return {WatchSender<T>(std::move(shared)), std::move(receiver)};
}

}  // namespace kavro
