#include "runtime/wait_queue.h"

#include <list>
#include <system_error>
#include <utility>

#include <asio/associated_cancellation_slot.hpp>
#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/cancellation_type.hpp>
#include <asio/error.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>

namespace kavro::detail {
namespace {

struct Waiter {
  // Resumes the parked task on its own executor. Called at most once, under the queue lock.
  std::move_only_function<void(std::error_code, bool)> resume;
  asio::any_io_executor executor;
  std::shared_ptr<asio::steady_timer> timer;  // only when the wait has a deadline
  std::list<std::shared_ptr<Waiter>>::iterator position;
  bool parked = false;
};

}  // namespace

struct WaitQueue::Core {
  std::mutex mutex;
  std::list<std::shared_ptr<Waiter>> waiters;  // guarded by mutex; longest-waiting first

  // mutex held
  void finish_locked(const std::shared_ptr<Waiter>& waiter, std::error_code ec, bool woken) {
    waiters.erase(waiter->position);
    waiter->parked = false;
    auto resume = std::move(waiter->resume);
    if (waiter->timer) {
      // The timer belongs to the waiter's executor; it is only touched there.
      asio::post(waiter->executor, [timer = waiter->timer] { timer->cancel(); });
    }
    resume(ec, woken);
  }
};

namespace {

// Installed in the parked task's cancellation slot. Holds weak references only, so a stale handler
// left in the slot neither keeps the queue alive nor acts on a waiter that was already resumed.
struct CancelWaiter {
  std::weak_ptr<WaitQueue::Core> core;
  std::weak_ptr<Waiter> waiter;

  void operator()(asio::cancellation_type type) const {
    if ((type & asio::cancellation_type::all) == asio::cancellation_type::none) return;
    auto c = core.lock();
    auto w = waiter.lock();
    if (!c || !w) return;
    std::lock_guard lock(c->mutex);
    if (w->parked) c->finish_locked(w, asio::error::operation_aborted, false);
  }
};

}  // namespace

WaitQueue::WaitQueue() : core_(std::make_shared<Core>()) {}

WaitQueue::~WaitQueue() {
  std::lock_guard lock(core_->mutex);
  while (!core_->waiters.empty()) {
    auto waiter = core_->waiters.front();
    core_->finish_locked(waiter, asio::error::operation_aborted, false);
  }
}

std::mutex& WaitQueue::mutex() const { return core_->mutex; }

asio::awaitable<bool> WaitQueue::wait(std::function<bool()> take,
                                      std::optional<Clock::time_point> deadline) {
  bool taken = false;
  {
    std::lock_guard lock(core_->mutex);
    taken = take();
  }
  if (taken) co_return true;
  if (deadline && Clock::now() >= *deadline) co_return false;

  auto core = core_;
  auto initiate = [core, &take, deadline](auto handler) {
    auto slot = asio::get_associated_cancellation_slot(handler);
    auto executor = asio::get_associated_executor(handler);
    std::unique_lock lock(core->mutex);
    if (take()) {
      lock.unlock();
      asio::post(executor, [h = std::move(handler)]() mutable { std::move(h)(std::error_code{}, true); });
      return;
    }
    auto waiter = std::make_shared<Waiter>();
    waiter->executor = executor;
    waiter->resume = [h = std::move(handler), executor](std::error_code ec, bool woken) mutable {
      asio::post(executor, [h = std::move(h), ec, woken]() mutable { std::move(h)(ec, woken); });
    };
    waiter->position = core->waiters.insert(core->waiters.end(), waiter);
    waiter->parked = true;
    if (deadline) {
      waiter->timer = std::make_shared<asio::steady_timer>(executor, *deadline);
      waiter->timer->async_wait([core, waiter](std::error_code ec) {
        if (ec) return;  // woken or cancelled first
        std::lock_guard timer_lock(core->mutex);
        if (waiter->parked) core->finish_locked(waiter, std::error_code{}, false);
      });
    }
    if (slot.is_connected()) {
      slot.template emplace<CancelWaiter>(CancelWaiter{core, waiter});
    }
  };
  co_return co_await asio::async_initiate<const asio::use_awaitable_t<>, void(std::error_code, bool)>(
      std::move(initiate), asio::use_awaitable);
}

bool WaitQueue::wake_one_locked() {
  if (core_->waiters.empty()) return false;
  auto waiter = core_->waiters.front();
  core_->finish_locked(waiter, std::error_code{}, true);
  return true;
}

std::size_t WaitQueue::wake_all_locked() {
  std::size_t woken = 0;
  while (wake_one_locked()) ++woken;
  return woken;
}

std::size_t WaitQueue::waiting_locked() const { return core_->waiters.size(); }

}  // namespace kavro::detail
