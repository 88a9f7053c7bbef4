/*
 * A wake channel: notify sets a pending flag and wakes the longest-parked receiver, and wait
 * consumes the flag (true) or reports closure with nothing pending (false). Repeated notifies
 * merge into one. The shared sender token's destructor closes the channel and wakes all receivers.
 */
#include "runtime/wake.h"

#include <mutex>

#include "runtime/wait_queue.h"

namespace kavro {
namespace detail {

struct WakeShared {
  WaitQueue queue;
  bool pending = false;  // guarded by queue.mutex()
  bool closed = false;   // guarded by queue.mutex()
};

// Shared by every copy of a sender; its end closes the channel.
struct WakeSenderToken {
  explicit WakeSenderToken(std::shared_ptr<WakeShared> s) : shared(std::move(s)) {}
  WakeSenderToken(const WakeSenderToken&) = delete;
  WakeSenderToken& operator=(const WakeSenderToken&) = delete;
  ~WakeSenderToken() {
    std::lock_guard lock(shared->queue.mutex());
    shared->closed = true;
    shared->queue.wake_all_locked();
  }
  std::shared_ptr<WakeShared> shared;
};

}  // namespace detail

void WakeSender::notify() const {
  // A sender without a token does nothing.
  if (!token_) return;
  auto& shared = *token_->shared;
  std::lock_guard lock(shared.queue.mutex());
  shared.pending = true;
  shared.queue.wake_one_locked();
}

WakeReceiver::~WakeReceiver() = default;

asio::awaitable<bool> WakeReceiver::wait() {
  auto shared = shared_;
  for (;;) {
    bool ready = false;
    bool woken = false;
    // A pending wake is taken before closed is checked, so a notify sent before the last sender
    // went away is still delivered.
    auto settle = [&] {
      if (shared->pending) {
        shared->pending = false;
        woken = true;
        ready = true;
      } else if (shared->closed) {
        ready = true;
      }
      return ready;
    };
    co_await shared->queue.wait(settle);
    // When the queue hands the wake-up over directly, settle is not run again, so it runs here
    // under the lock; if another receiver already took the flag, the loop parks again.
    if (!ready) {
      std::lock_guard lock(shared->queue.mutex());
      settle();
    }
    if (ready) co_return woken;
  }
}

bool WakeReceiver::try_take() {
  std::lock_guard lock(shared_->queue.mutex());
  return std::exchange(shared_->pending, false);
}

bool WakeReceiver::is_closed() const {
  std::lock_guard lock(shared_->queue.mutex());
  return shared_->closed;
}

std::pair<WakeSender, WakeReceiver> make_wake_channel() {
  auto shared = std::make_shared<detail::WakeShared>();
  auto token = std::make_shared<detail::WakeSenderToken>(shared);
  return {WakeSender(std::move(token)), WakeReceiver(std::move(shared))};
}

}  // namespace kavro
