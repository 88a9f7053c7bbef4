/*
 * Runs coroutine tasks on one io_context served by named worker threads, plus an asio thread pool
 * for blocking jobs, which tasks reach through a service registered on that io_context.
 * spawn_erased gives each task a strand, lists its TaskCore in the live map and co_spawns the body
 * with the core's cancellation signal bound; the completion handler marks the core finished and
 * removes it from the map. shutdown refuses new tasks, cancels the listed ones, waits for an empty
 * map, then stops and joins both thread sets.
 */
#include "runtime/runtime.h"


#include <atomic>
#include <cassert>
#include <condition_variable>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <vector>

#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/error.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <asio/this_coro.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "common/diag.h"
#include "platform/thread_name.h"

namespace kavro {
namespace {

constexpr std::string_view kRuntimeLogPrefix = "[kavro-runtime] ";
constexpr std::string_view kCancelledText = "task cancelled";

// Lets a task find the blocking pool of the runtime whose io_context runs it.
class BlockingPoolService : public asio::execution_context::service {
 public:
  // The key asio uses to find this service type through has_service and use_service.
  static inline asio::execution_context::id id;
  // Only ever made by the runtime with its pool; the one-argument form exists because asio's
  // use_service needs it, and is never reached (callers check has_service first).
  explicit BlockingPoolService(asio::execution_context& context, asio::thread_pool* pool = nullptr)
      : asio::execution_context::service(context), pool_(pool) {}
  asio::thread_pool* pool() { return pool_; }

 private:
  void shutdown() override {}
  asio::thread_pool* pool_;
};

}  // namespace

namespace detail {

struct TaskCore::Control {
  std::mutex mutex;  // guards executor; taken after the runtime's task-list lock, never before
  asio::any_io_executor executor;  // the task's strand while it runs; empty before and after
  asio::cancellation_signal signal;  // emitted on the strand only
  // Set by the first cancel only; record_exception reads it to tell a requested cancel from any
  // other operation_aborted.
  std::atomic<bool> cancel_requested{false};
};

struct TaskCore::BlockingWaiters {
  std::condition_variable finished;
};

TaskCore::TaskCore(std::string name)
    : name_(std::move(name)), control_(std::make_unique<Control>()),
      blocking_(std::make_unique<BlockingWaiters>()) {}

TaskCore::~TaskCore() = default;

TaskCore::Control& TaskCore::control() { return *control_; }

void TaskCore::cancel() {
  // exchange makes cancel idempotent: only the first call, from any thread, can post the emit, and
  // a repeat returns here.
  if (control_->cancel_requested.exchange(true)) return;
  std::lock_guard lock(control_->mutex);
  if (!control_->executor) return;  // not running (refused, or already finished)
  // The signal may only be emitted where the task runs; the executor is cleared under this lock
  // before the task is reported finished, so the strand is still alive here.
  asio::post(control_->executor, [self = shared_from_this()] {
    self->control_->signal.emit(asio::cancellation_type::terminal);
  });
}

bool TaskCore::cancel_requested() const { return control_->cancel_requested.load(); }

bool TaskCore::finished() const {
  std::lock_guard lock(joiners_.mutex());
  return finished_;
}

// Parks on joiners_ until finished_ reads true under its mutex; finish wakes every parked joiner.
asio::awaitable<bool> TaskCore::wait_finished(std::optional<Clock::time_point> deadline) {
  co_return co_await joiners_.wait([this] { return finished_; }, deadline);
}

// A condition variable on the joiners_ mutex, because a plain thread cannot park on a WaitQueue;
// finished_ is still read under the lock finish writes it with.
bool TaskCore::wait_finished_blocking(std::optional<Clock::time_point> deadline) {
  std::unique_lock lock(joiners_.mutex());
  if (!deadline) {
    blocking_->finished.wait(lock, [this] { return finished_; });
    return true;
  }
  return blocking_->finished.wait_until(lock, *deadline, [this] { return finished_; });
}

// Rethrows to classify the error: operation_aborted counts as cancelled only when a cancel was
// requested. Any other exception, or an abort without a cancel, is a failure and is logged.
void TaskCore::record_exception(std::exception_ptr error) {
  TaskFailure failure;
  try {
    std::rethrow_exception(error);
  } catch (const std::system_error& e) {
    if (e.code() == asio::error::operation_aborted && cancel_requested()) {
      failure = TaskFailure{TaskFailure::Kind::cancelled, std::string(kCancelledText)};
    } else {
      failure = TaskFailure{TaskFailure::Kind::failed, e.what()};
    }
  } catch (const std::exception& e) {
    failure = TaskFailure{TaskFailure::Kind::failed, e.what()};
  } catch (...) {
    failure = TaskFailure{TaskFailure::Kind::failed, "unknown failure"};
  }
  if (failure.kind == TaskFailure::Kind::failed) {
    log_fmt(kRuntimeLogPrefix, "task {} failed: {}", name_, failure.message);
  }
  std::lock_guard lock(joiners_.mutex());
  failure_ = std::move(failure);
}

std::optional<TaskFailure> TaskCore::failure() const {
  std::lock_guard lock(joiners_.mutex());
  return failure_;
}

// Order matters: the executor is cleared first, under the control lock, so a later cancel sees no
// strand and posts nothing. Only then is finished_ set and each waiter woken: coroutine joiners
// through the queue, blocking ones after the lock is released.
void TaskCore::finish() {
  {
    std::lock_guard lock(control_->mutex);
    control_->executor = asio::any_io_executor();
  }
  {
    std::lock_guard lock(joiners_.mutex());
    finished_ = true;
    joiners_.wake_all_locked();
  }
  blocking_->finished.notify_all();
}

// Finds the pool through the BlockingPoolService of the context running the caller, and throws
// logic_error on any other executor.
asio::awaitable<void> run_blocking_job(std::move_only_function<void()> job) {
  auto executor = co_await asio::this_coro::executor;
  auto& context = asio::query(executor, asio::execution::context);
  if (!asio::has_service<BlockingPoolService>(context)) {
    throw std::logic_error("run_blocking called outside a runtime task");
  }
  auto* pool_ptr = asio::use_service<BlockingPoolService>(context).pool();
  if (pool_ptr == nullptr) throw std::logic_error("run_blocking called outside a runtime task");
  auto& pool = *pool_ptr;
  std::exception_ptr failure;
  // The job and failure are captured by reference. They live in this frame, which stays suspended
  // until the pool thread posts the handler back to its associated executor after failure is
  // written. No cancellation slot is wired, so nothing resumes the frame early.
  co_await asio::async_initiate<const asio::use_awaitable_t<>, void()>(
      [&pool, &job, &failure](auto handler) {
        auto resume_on = asio::get_associated_executor(handler);
        asio::post(pool, [&job, &failure, resume_on, h = std::move(handler)]() mutable {
          try {
            job();
          } catch (...) {
            failure = std::current_exception();
          }
          asio::post(resume_on, std::move(h));
        });
      },
      asio::use_awaitable);
  if (failure) std::rethrow_exception(failure);
}

}  // namespace detail

struct Runtime::Impl {
  asio::io_context io;
  asio::executor_work_guard<asio::io_context::executor_type> work;
  asio::thread_pool pool{0};  // threads attach themselves, so that they carry names
  std::vector<std::thread> workers;
  std::vector<std::thread> blocking;
  std::vector<std::thread::id> worker_ids;  // fixed after construction

  mutable std::mutex tasks_mutex;  // guards live, closed, stopped; taken before a task's control lock
  std::condition_variable tasks_done;
  std::unordered_map<detail::TaskCore*, std::shared_ptr<detail::TaskCore>> live;
  bool closed = false;
  bool stopped = false;

  explicit Impl(const RuntimeOptions& options)
      : io(static_cast<int>(options.worker_threads == 0 ? 1 : options.worker_threads)),
        work(asio::make_work_guard(io)) {
    // Registers the pool under the io_context so that run_blocking_job can find it from a task's
    // executor.
    asio::make_service<BlockingPoolService>(io, &pool);
  }

  // Removing the last entry wakes shutdown, which waits for an empty map.
  void task_finished(detail::TaskCore* core) {
    std::lock_guard lock(tasks_mutex);
    live.erase(core);
    if (live.empty()) tasks_done.notify_all();
  }
};

Runtime::Runtime(RuntimeOptions options) : impl_(std::make_unique<Impl>(options)) {
  const std::size_t workers = options.worker_threads == 0 ? 1 : options.worker_threads;
  const std::size_t blocking = options.blocking_threads == 0 ? 1 : options.blocking_threads;
  for (std::size_t i = 0; i < workers; ++i) {
    impl_->workers.emplace_back([impl = impl_.get(), i] {
      platform::name_this_thread(fmt::format("kavro-rt-{}", i));
      // io.run rethrows an exception escaping a handler; the worker logs it and enters run again.
      // It returns only once run ends normally, which the work guard holds off until shutdown.
      for (;;) {
        try {
          impl->io.run();
          return;
        } catch (const std::exception& e) {
          log_fmt(kRuntimeLogPrefix, "worker handler failed: {}", e.what());
        }
      }
    });
    impl_->worker_ids.push_back(impl_->workers.back().get_id());
  }
  for (std::size_t i = 0; i < blocking; ++i) {
    impl_->blocking.emplace_back([impl = impl_.get(), i] {
      platform::name_this_thread(fmt::format("kavro-block-{}", i));
      // attach lends this thread to the pool until pool.stop in shutdown.
      impl->pool.attach();
    });
  }
}

Runtime::~Runtime() { shutdown(); }

void Runtime::spawn_erased(std::shared_ptr<detail::TaskCore> core, asio::awaitable<void> body) {
  std::unique_lock lock(impl_->tasks_mutex);
  // Calling cancel before record_exception sets cancel_requested, which makes the abort be
  // recorded as cancelled rather than failed.
  if (impl_->closed) {
    lock.unlock();
    // A task refused at shutdown counts as cancelled; it has no strand, so nothing is posted.
    core->cancel();
    core->record_exception(std::make_exception_ptr(
        std::system_error(asio::error::operation_aborted, "runtime shut down")));
    core->finish();
    return;
  }
  auto strand = asio::make_strand(impl_->io);
  auto& control = core->control();
  {
    // The strand is stored before the core enters live, so a shutdown that lists the core can
    // already post its cancel.
    std::lock_guard control_lock(control.mutex);
    control.executor = strand;
  }
  impl_->live.emplace(core.get(), core);
  // Spawned under the task-list lock so that a shutdown's cancel cannot reach the signal before
  // co_spawn has connected it.
  asio::co_spawn(strand, std::move(body),
                 asio::bind_cancellation_slot(control.signal.slot(),
                                              [impl = impl_.get(), core](std::exception_ptr error) {
                                                // finish runs before task_finished, so by the time
                                                // shutdown sees live empty, every core reports
                                                // finished and its joiners are woken.
                                                if (error) core->record_exception(error);
                                                core->finish();
                                                impl->task_finished(core.get());
                                              }));
}

void Runtime::shutdown() {
  assert(!on_worker_thread() && "Runtime::shutdown from a runtime worker would wait for itself");
  std::vector<std::shared_ptr<detail::TaskCore>> running;
  {
    std::lock_guard lock(impl_->tasks_mutex);
    // A call after the runtime has stopped returns here. Calls that overlap all wait, and the
    // second stopped check lets only one of them join the threads.
    if (impl_->stopped) return;
    impl_->closed = true;
    for (auto& entry : impl_->live) running.push_back(entry.second);
  }
  // The shared_ptrs keep each core valid even if it finishes meanwhile; cancel on a finished core
  // finds no executor and does nothing.
  for (auto& core : running) core->cancel();
  running.clear();
  {
    std::unique_lock lock(impl_->tasks_mutex);
    impl_->tasks_done.wait(lock, [this] { return impl_->live.empty(); });
    if (impl_->stopped) return;
    impl_->stopped = true;
  }
  // Resetting the guard and stopping the io_context makes each worker's run return so that the
  // joins end; the pool is stopped afterwards so that attached threads leave attach.
  impl_->work.reset();
  impl_->io.stop();
  for (auto& t : impl_->workers) t.join();
  impl_->pool.stop();
  for (auto& t : impl_->blocking) t.join();
}

std::size_t Runtime::live_tasks() const {
  std::lock_guard lock(impl_->tasks_mutex);
  return impl_->live.size();
}

bool Runtime::on_worker_thread() const {
  const auto self = std::this_thread::get_id();
  for (const auto& id : impl_->worker_ids) {
    if (id == self) return true;
  }
  return false;
}

// The timer runs on the task's executor; it completes at once for a past deadline, and a task
// cancel aborts it with operation_aborted.
asio::awaitable<void> sleep_until(std::chrono::steady_clock::time_point deadline) {
  asio::steady_timer timer(co_await asio::this_coro::executor, deadline);
  co_await timer.async_wait(asio::use_awaitable);
}

asio::awaitable<void> sleep_for(std::chrono::steady_clock::duration duration) {
  co_await sleep_until(std::chrono::steady_clock::now() + duration);
}

asio::awaitable<void> cancellation_point() {
  // Step off the strand once: a cancellation is delivered on the strand, so a loop that never
  // suspends would never receive it.
  co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
  auto state = co_await asio::this_coro::cancellation_state;
  if (state.cancelled() != asio::cancellation_type::none) {
    throw std::system_error(asio::error::operation_aborted, "task cancelled");
  }
}

}  // namespace kavro
