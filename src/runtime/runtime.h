#pragma once
// The async runtime: one `asio::io_context` run by a few named worker threads, where every
// background task and asynchronous command runs as a coroutine, and a blocking pool for work that
// would hold a thread (device probes, lesson start and stop, file work).
//
//   Runtime rt;                                         // owned by the application state
//   auto h = rt.spawn("calendar-tick", tick(hub));      // asio::awaitable<T> -> TaskHandle<T>
//   h.cancel();                                         // cooperative stop
//   co_await h.join();                                  // from another task
//   auto n = co_await run_blocking([] { return probe(); });   // inside a task
//
// Each task runs on its own strand, so a task never runs on two threads at once. Cancelling a task
// makes its pending wait (sleep, interval tick, lock, semaphore, watch, wake, HTTP request, join)
// end at once with `std::system_error(asio::error::operation_aborted)`, and every later `co_await`
// of an awaitable in that task throws the same; a task that must finish work after a cancellation
// resets its state with `co_await asio::this_coro::reset_cancellation_state()`. A job already on
// the blocking pool cannot be interrupted: the task resumes when the job ends. A loop that works
// without awaiting can stop at `co_await cancellation_point()`.
//
// Tasks must never block a worker thread on I/O; blocking work goes through `run_blocking`.
//
// A task's state goes in as coroutine parameters, never as lambda captures: the lambda object is
// gone once spawn returns, its captures with it.
//   rt.spawn("t", [](Hub& hub, int n) -> asio::awaitable<void> { ... }(hub, 3));   // right
//
// Compiler trap (g++ 12): a coroutine with a `co_return` inside an `if` whose condition holds a
// `co_await` is miscompiled (it dies on an illegal instruction). Await into a local first:
//   auto joined = co_await h.join_for(1s);  if (!joined) co_return ...;
//
// Compiler trap (g++ 12): a lambda written inside a `co_await` expression is destroyed twice when
// it captures by copy, so a captured shared_ptr is released one time too many (the owner's object is
// freed under it). Jobs capture the task's locals by reference; they live in the frame until the
// job is done:
//   auto host = app.audio_host;  co_await run_blocking([&host] { return list(*host); });   // right
#include <chrono>
#include <cstdint>
#include <exception>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include <asio/awaitable.hpp>

#include "runtime/wait_queue.h"

namespace kavro {

// Why a task produced no result.
struct TaskFailure {
  enum class Kind { cancelled, failed };
  Kind kind = Kind::failed;
  std::string message;  // the exception's text for `failed`, "task cancelled" for `cancelled`
};

template <class T>
using TaskResult = std::expected<T, TaskFailure>;

namespace detail {

// The type-independent part of a spawned task: its name, its cancellation and its completion.
class TaskCore : public std::enable_shared_from_this<TaskCore> {
 public:
  using Clock = std::chrono::steady_clock;
  explicit TaskCore(std::string name);
  virtual ~TaskCore();
  TaskCore(const TaskCore&) = delete;
  TaskCore& operator=(const TaskCore&) = delete;

  const std::string& name() const { return name_; }
  // any thread
  void cancel();
  bool cancel_requested() const;
  bool finished() const;

  // In a runtime task: waits until the task has finished; false when `deadline` passed first.
  asio::awaitable<bool> wait_finished(std::optional<Clock::time_point> deadline);
  // On a thread that is not a runtime worker: blocks until finished; false on time-out.
  bool wait_finished_blocking(std::optional<Clock::time_point> deadline);

  // Called by the task wrapper with the exception that ended the task body.
  void record_exception(std::exception_ptr error);
  std::optional<TaskFailure> failure() const;

  // Runtime side: binds the task to its strand; `finish` runs once when the coroutine is done.
  struct Control;
  Control& control();
  void finish();

 private:
  std::string name_;
  std::unique_ptr<Control> control_;
  WaitQueue joiners_;
  // The following are guarded by joiners_.mutex().
  bool finished_ = false;
  std::optional<TaskFailure> failure_;
  struct BlockingWaiters;
  std::unique_ptr<BlockingWaiters> blocking_;
};

template <class T>
class TaskState final : public TaskCore {
 public:
  using TaskCore::TaskCore;
  std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> value;  // set by the wrapper

  TaskResult<T> take_result() {
    if (auto f = failure()) return std::unexpected(std::move(*f));
    if constexpr (std::is_void_v<T>) {
      return {};
    } else {
      if (!value) return std::unexpected(TaskFailure{TaskFailure::Kind::failed, "task result already taken"});
      TaskResult<T> out(std::move(*value));
      value.reset();
      return out;
    }
  }
};

template <class T>
asio::awaitable<void> run_task_body(asio::awaitable<T> body, std::shared_ptr<TaskState<T>> state) {
  try {
    if constexpr (std::is_void_v<T>) {
      co_await std::move(body);
      state->value.emplace(true);
    } else {
      state->value.emplace(co_await std::move(body));
    }
  } catch (...) {
    state->record_exception(std::current_exception());
  }
}

// Runs `job` on the blocking pool of the runtime that runs the calling task and resumes the task
// when it ends; rethrows what the job threw. Ignores cancellation: the job may refer to the
// caller's frame, so the caller is never resumed before the job is over.
asio::awaitable<void> run_blocking_job(std::move_only_function<void()> job);

}  // namespace detail

// A handle on a spawned task. Copies refer to the same task. Dropping every handle does not stop
// the task.
template <class T>
class TaskHandle {
 public:
  TaskHandle() = default;
  explicit TaskHandle(std::shared_ptr<detail::TaskState<T>> state) : state_(std::move(state)) {}

  bool valid() const { return state_ != nullptr; }
  const std::string& name() const { return state_->name(); }
  // any thread; cooperative, see the file comment
  void cancel() const { state_->cancel(); }
  bool is_finished() const { return state_->finished(); }

  // In a runtime task. The result is handed out once; a second join reports a failure.
  asio::awaitable<TaskResult<T>> join() const {
    co_await state_->wait_finished(std::nullopt);
    co_return state_->take_result();
  }
  // In a runtime task: no value when `limit` passed before the task finished (the task goes on).
  asio::awaitable<std::optional<TaskResult<T>>> join_for(std::chrono::steady_clock::duration limit) const {
    const bool finished = co_await state_->wait_finished(std::chrono::steady_clock::now() + limit);
    if (!finished) co_return std::nullopt;
    co_return state_->take_result();
  }
  // On a thread that is not a runtime worker (main thread, tests): blocks until the task finished.
  TaskResult<T> wait() const {
    state_->wait_finished_blocking(std::nullopt);
    return state_->take_result();
  }
  std::optional<TaskResult<T>> wait_for(std::chrono::steady_clock::duration limit) const {
    if (!state_->wait_finished_blocking(std::chrono::steady_clock::now() + limit)) return std::nullopt;
    return state_->take_result();
  }

 private:
  std::shared_ptr<detail::TaskState<T>> state_;
};

struct RuntimeOptions {
  std::size_t worker_threads = 2;    // threads named "kavro-rt-N"
  std::size_t blocking_threads = 4;  // threads named "kavro-block-N"
};

class Runtime {
 public:
  explicit Runtime(RuntimeOptions options = {});
  // Shuts down (see `shutdown`).
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // any thread. Starts `task` on a strand of its own; `name` appears in diagnostics. After
  // `shutdown` began the task is not started and its handle reports it cancelled.
  template <class T>
  TaskHandle<T> spawn(std::string name, asio::awaitable<T> task) {
    auto state = std::make_shared<detail::TaskState<T>>(std::move(name));
    spawn_erased(state, detail::run_task_body<T>(std::move(task), state));
    return TaskHandle<T>(std::move(state));
  }

  // Cancels every task, waits until all of them have ended, then stops and joins the worker and
  // blocking threads. Idempotent. Never from a runtime thread. A task that ignores cancellation
  // or a blocking job that never returns keeps it waiting.
  void shutdown();

  // The number of tasks started and not yet finished (diagnostics, tests).
  std::size_t live_tasks() const;

  // Whether the calling thread is one of this runtime's worker threads.
  bool on_worker_thread() const;

 private:
  void spawn_erased(std::shared_ptr<detail::TaskCore> core, asio::awaitable<void> body);
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// In a runtime task: runs `fn` on the runtime's blocking pool and returns its result; an exception
// thrown by `fn` is rethrown here. `fn` may refer to the caller's locals.
template <class F>
asio::awaitable<std::invoke_result_t<F&>> run_blocking(F fn) {
  using R = std::invoke_result_t<F&>;
  if constexpr (std::is_void_v<R>) {
    co_await detail::run_blocking_job([&fn] { fn(); });
  } else {
    std::optional<R> out;
    co_await detail::run_blocking_job([&fn, &out] { out.emplace(fn()); });
    co_return std::move(*out);
  }
}

// In a runtime task: suspends without holding a thread.
asio::awaitable<void> sleep_for(std::chrono::steady_clock::duration duration);
asio::awaitable<void> sleep_until(std::chrono::steady_clock::time_point deadline);

// In a runtime task: a point where a cancelled task stops (for loops that work between awaits).
// Lets other work on the task's strand run, then throws operation_aborted when the task has been
// cancelled.
asio::awaitable<void> cancellation_point();

}  // namespace kavro
