#pragma once
// A wake channel: senders ask one receiving task to do its work now. Notifications coalesce:
// any number of `notify` calls made while the receiver is busy give it one wake-up. When every
// copy of the sender is gone the channel is closed and the receiver is told so. The lesson loops
// use it to wake the outbox drain.
#include <memory>
#include <utility>

#include <asio/awaitable.hpp>

namespace kavro {

namespace detail {
struct WakeShared;
struct WakeSenderToken;
}  // namespace detail

class WakeReceiver;

// Copyable; the channel closes when the last copy is destroyed.
class WakeSender {
 public:
  // any thread
  void notify() const;

 private:
  friend std::pair<WakeSender, WakeReceiver> make_wake_channel();
  explicit WakeSender(std::shared_ptr<detail::WakeSenderToken> token) : token_(std::move(token)) {}
  std::shared_ptr<detail::WakeSenderToken> token_;
};

class WakeReceiver {
 public:
  WakeReceiver(WakeReceiver&&) noexcept = default;
  WakeReceiver& operator=(WakeReceiver&&) noexcept = default;
  WakeReceiver(const WakeReceiver&) = delete;
  WakeReceiver& operator=(const WakeReceiver&) = delete;
  ~WakeReceiver();

  // In a runtime task. True when woken (every notification so far is consumed); false when all
  // senders are gone and no notification is pending. Throws operation_aborted on cancellation.
  asio::awaitable<bool> wait();
  // any thread. Consumes a pending notification without waiting.
  bool try_take();
  bool is_closed() const;

 private:
  friend std::pair<WakeSender, WakeReceiver> make_wake_channel();
  explicit WakeReceiver(std::shared_ptr<detail::WakeShared> shared) : shared_(std::move(shared)) {}
  std::shared_ptr<detail::WakeShared> shared_;
};

std::pair<WakeSender, WakeReceiver> make_wake_channel();

}  // namespace kavro
