/*
 * Tests the Runtime's task model: coroutines spawned on named worker threads, joining through
 * TaskHandle from a thread or from another task, failures and cancellation reported as TaskFailure
 * kinds, and shutdown. It also covers run_blocking, which moves a job to a separate blocking pool,
 * and Interval with its next_tick_deadline grid rule. thread_name, answer and sleep_forever supply
 * thread identity, a ready value and a task that only cancellation ends. Timing waits go through
 * test::wait_until and test::hang_limit.
 */
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <ostream>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <gtest/gtest.h>

#include "runtime/interval.h"
#include "runtime/runtime.h"
#include "support/test_time.h"

namespace kavro {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

std::string thread_name() {
  char name[16] = {};
  // Thread names are limited to 16 bytes including the terminator; the buffer is zeroed, so a
  // failed call yields an empty string.
  pthread_getname_np(pthread_self(), name, sizeof name);
  return name;
}

asio::awaitable<int> answer() { co_return 42; }

asio::awaitable<void> sleep_forever() {
  // The loop never returns; only cancellation ends it.
  for (;;) co_await sleep_for(1h);
}

TEST(Runtime, TasksRunOnNamedWorkersAndReturnTheirValue) {
  Runtime rt;
  auto h = rt.spawn("named", []() -> asio::awaitable<std::string> { co_return thread_name(); }());
  auto result = h.wait();
  ASSERT_TRUE(result.has_value());
  // Worker threads are named with the "kavro-rt-" prefix.
  EXPECT_TRUE(result->starts_with("kavro-rt-")) << *result;
  EXPECT_EQ(rt.spawn("answer", answer()).wait(), 42);
}

TEST(Runtime, JoinFromAnotherTaskAndJoinOnceOnly) {
  Runtime rt;
  auto inner = rt.spawn("inner", answer());
  auto outer = rt.spawn("outer", [](TaskHandle<int> h) -> asio::awaitable<int> {
    auto first = co_await h.join();
    // A handle can be joined only once; the second join gives an empty result.
    auto second = co_await h.join();
    EXPECT_FALSE(second.has_value());
    // value_or(-1) makes a failed first join show up as -1 instead of throwing.
    co_return first.value_or(-1);
  }(inner));
  EXPECT_EQ(outer.wait(), 42);
}

TEST(Runtime, FailureOfATaskIsReportedWithItsText) {
  Runtime rt;
  auto h = rt.spawn("fails", []() -> asio::awaitable<void> {
    co_await sleep_for(0ms);
    // The exception text is carried into TaskFailure::message.
    throw std::runtime_error("device vanished");
  }());
  auto result = h.wait();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind, TaskFailure::Kind::failed);
  EXPECT_EQ(result.error().message, "device vanished");
}

TEST(Runtime, CancelEndsASleepingTaskAsCancelled) {
  Runtime rt;
  auto h = rt.spawn("sleeper", sleep_forever());
  // Cancel may come before the task has even started; it is still reported as cancelled.
  h.cancel();
  auto result = h.wait();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind, TaskFailure::Kind::cancelled);
  EXPECT_TRUE(h.is_finished());
}

TEST(Runtime, CancelledTaskMayStillFinishItsCleanup) {
  Runtime rt;
  std::atomic<bool> cleaned{false};
  auto h = rt.spawn("cleanup", [](std::atomic<bool>& flag) -> asio::awaitable<void> {
    try {
      co_await sleep_for(1h);
    } catch (const std::system_error&) {
    }
    // Resetting the cancellation state lets the next await proceed, so the task finishes normally
    // and wait() holds a value.
    co_await asio::this_coro::reset_cancellation_state();
    co_await sleep_for(1ms);  // awaits again after the reset
    flag = true;
  }(cleaned));
  h.cancel();
  EXPECT_TRUE(h.wait().has_value());
  EXPECT_TRUE(cleaned);
}

TEST(Runtime, CancellationPointStopsABusyLoop) {
  Runtime rt;
  std::atomic<int> rounds{0};
  auto h = rt.spawn("busy", [](std::atomic<int>& n) -> asio::awaitable<void> {
    for (;;) {
      ++n;
      // Gives the loop a place to observe cancellation; without an await the loop could never be
      // stopped.
      co_await cancellation_point();
    }
  }(rounds));
  ASSERT_TRUE(test::wait_until([&] { return rounds.load() > 10; }));
  h.cancel();
  auto result = h.wait();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind, TaskFailure::Kind::cancelled);
}

TEST(Runtime, JoinForGivesUpWithoutStoppingTheTask) {
  Runtime rt;
  auto slow = rt.spawn("slow", sleep_forever());
  auto waiter = rt.spawn("waiter", [](TaskHandle<void> h) -> asio::awaitable<bool> {
    // join_for gives up after 20ms with an empty result but leaves the joined task running.
    auto r = co_await h.join_for(20ms);
    co_return r.has_value();
  }(slow));
  EXPECT_EQ(waiter.wait(), false);
  EXPECT_FALSE(slow.is_finished());
  EXPECT_FALSE(slow.wait_for(1ms).has_value());
  slow.cancel();
  // After cancel, the outer optional of wait_for holds the finished (cancelled) result.
  EXPECT_TRUE(slow.wait_for(test::hang_limit()).has_value());
}

TEST(Runtime, ShutdownEndsEveryTaskAndRefusesNewOnes) {
  Runtime rt;
  std::vector<TaskHandle<void>> handles;
  for (int i = 0; i < 8; ++i) handles.push_back(rt.spawn("forever", sleep_forever()));
  // All eight tasks are confirmed running before shutdown.
  ASSERT_TRUE(test::wait_until([&] { return rt.live_tasks() == 8; }));
  rt.shutdown();
  // shutdown returns only after every task has ended.
  EXPECT_EQ(rt.live_tasks(), 0u);
  for (auto& h : handles) {
    ASSERT_TRUE(h.is_finished());
    EXPECT_EQ(h.wait().error().kind, TaskFailure::Kind::cancelled);
  }
  // A spawn after shutdown yields a handle that is already finished as cancelled.
  auto late = rt.spawn("late", answer());
  EXPECT_TRUE(late.is_finished());
  EXPECT_EQ(late.wait().error().kind, TaskFailure::Kind::cancelled);
  rt.shutdown();  // twice is fine
}

TEST(RunBlocking, RunsOnTheBlockingPoolAndReturnsTheResult) {
  Runtime rt;
  auto h = rt.spawn("probe", []() -> asio::awaitable<std::pair<std::string, std::string>> {
    std::string local = "frame";
    // local is captured by reference; the task stays suspended in this frame until the job ends,
    // so the change is visible afterwards.
    auto name = co_await run_blocking([&local] {
      local += " seen";
      return thread_name();
    });
    co_return std::pair{name, local};
  }());
  auto result = h.wait();
  ASSERT_TRUE(result.has_value());
  // Blocking-pool threads carry the "kavro-block-" prefix, unlike the workers.
  EXPECT_TRUE(result->first.starts_with("kavro-block-")) << result->first;
  EXPECT_EQ(result->second, "frame seen");
}

// A job that reaches a task's handle through a reference leaves the handle's count as it was (see
// the compiler trap in runtime.h: a job capturing the handle by copy released it twice).
TEST(RunBlocking, LeavesTheTasksHandlesAsTheyWere) {
  Runtime rt;
  auto owned = std::make_shared<int>(7);
  auto h = rt.spawn("handles", [](std::shared_ptr<int> held) -> asio::awaitable<long> {
    // Capturing held by reference adds no owner, so the count inside the task stays at 2.
    const int seen = co_await run_blocking([&held] { return *held; });
    EXPECT_EQ(seen, 7);
    co_return held.use_count();
  }(owned));
  auto result = h.wait();
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(*result, 2);  // `owned` and the parameter
  // Once the task ends its parameter is gone, leaving owned as the only owner.
  EXPECT_EQ(owned.use_count(), 1);
}

TEST(RunBlocking, CarriesTheJobsExceptionBackToTheTask) {
  Runtime rt;
  auto caught = rt.spawn("caught", []() -> asio::awaitable<std::string> {
    try {
      // The job's exception is rethrown at the co_await inside the task, where it can be caught.
      co_await run_blocking([]() -> int { throw std::runtime_error("probe failed"); });
    } catch (const std::runtime_error& e) {
      co_return std::string("caught: ") + e.what();
    }
    co_return std::string("no exception");
  }());
  EXPECT_EQ(caught.wait(), "caught: probe failed");

  auto uncaught = rt.spawn("uncaught", []() -> asio::awaitable<void> {
    // Uncaught, the job's exception ends the task as a failure carrying its message.
    co_await run_blocking([] { throw std::logic_error("bad state"); });
  }());
  auto result = uncaught.wait();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message, "bad state");
}

TEST(RunBlocking, JobsRunBesideEachOtherWithoutHoldingWorkers) {
  // Four jobs wait for each other on four pool threads; a task on the (single) worker keeps
  // running meanwhile. Were jobs serialised or run on the worker, this would never finish.
  Runtime rt(RuntimeOptions{.worker_threads = 1, .blocking_threads = 4});
  std::atomic<int> arrived{0};
  std::vector<TaskHandle<void>> jobs;
  for (int i = 0; i < 4; ++i) {
    jobs.push_back(rt.spawn("job", [](std::atomic<int>& n) -> asio::awaitable<void> {
      co_await run_blocking([&n] {
        ++n;
        while (n.load() < 4) std::this_thread::sleep_for(1ms);
      });
    }(arrived)));
  }
  auto ticker = rt.spawn("ticker", []() -> asio::awaitable<int> {
    int ticks = 0;
    // The ticker needs the only worker to stay free while the jobs block.
    for (; ticks < 3; ++ticks) co_await sleep_for(1ms);
    co_return ticks;
  }());
  EXPECT_EQ(ticker.wait(), 3);
  for (auto& j : jobs) EXPECT_TRUE(j.wait().has_value());
}

TEST(RunBlocking, CancelWaitsForTheJobThenStops) {
  Runtime rt;
  std::atomic<bool> release{false};
  std::atomic<bool> job_started{false};
  std::atomic<bool> after_job{false};
  auto h = rt.spawn("blocked", [](std::atomic<bool>& go, std::atomic<bool>& started,
                                  std::atomic<bool>& after) -> asio::awaitable<void> {
    co_await run_blocking([&] {
      started = true;
      while (!go) std::this_thread::sleep_for(1ms);
    });
    after = true;
    co_await sleep_for(1h);
  }(release, job_started, after_job));
  ASSERT_TRUE(test::wait_until([&] { return job_started.load(); }));
  h.cancel();
  // Cancel does not interrupt a running job; the task is still unfinished after 20ms.
  EXPECT_FALSE(h.wait_for(20ms).has_value());  // the job still runs
  release = true;
  auto result = h.wait();
  // After the job returns, the task runs on to set after, and the following sleep observes the
  // cancel.
  EXPECT_TRUE(after_job);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind, TaskFailure::Kind::cancelled);
}

TEST(RunBlocking, OutsideARuntimeTaskIsRefused) {
  // A coroutine spawned on a plain io_context has no blocking pool to use.
  asio::io_context io;
  std::string error;
  asio::co_spawn(io, []() -> asio::awaitable<void> { co_await run_blocking([] {}); }(),
                 [&error](std::exception_ptr e) {
                   try {
                     if (e) std::rethrow_exception(e);
                   } catch (const std::logic_error& x) {
                     error = x.what();
                   }
                 });
  io.run();
  EXPECT_EQ(error, "run_blocking called outside a runtime task");
}

// Times are milliseconds from a zero origin; the period is always 100ms.
struct DeadlineCase {
  const char* name;
  int due_ms;
  int now_ms;
  int expected_ms;
};

// Lets gtest print a case by its name.
void PrintTo(const DeadlineCase& c, std::ostream* os) { *os << c.name; }

class NextTickDeadline : public ::testing::TestWithParam<DeadlineCase> {};

TEST_P(NextTickDeadline, SkipsMissedTicksOntoTheGrid) {
  const auto& c = GetParam();
  const Clock::time_point origin{};
  auto next = next_tick_deadline(origin + std::chrono::milliseconds(c.due_ms),
                                 origin + std::chrono::milliseconds(c.now_ms), 100ms);
  EXPECT_EQ(next - origin, std::chrono::milliseconds(c.expected_ms));
}

// The expected value is the first point due+k*period strictly after now, with k at least 1. For
// example, due 1000 and now 1350 give 1400; now exactly 1100 gives 1200; an early wake at 990
// still gives 1100.
INSTANTIATE_TEST_SUITE_P(
    Cases, NextTickDeadline,
    ::testing::Values(DeadlineCase{"on_time", 1000, 1000, 1100}, DeadlineCase{"a_little_late", 1000, 1040, 1100},
                      DeadlineCase{"almost_a_period_late", 1000, 1099, 1100},
                      DeadlineCase{"exactly_a_period_late", 1000, 1100, 1200},
                      DeadlineCase{"three_and_a_half_late", 1000, 1350, 1400},
                      DeadlineCase{"woke_early", 1000, 990, 1100}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Interval, FirstTickAtOnceThenMissedTicksAreSkipped) {
  Runtime rt;
  constexpr auto period = 40ms;
  auto h = rt.spawn("interval", [](Clock::duration period) -> asio::awaitable<void> {
    Interval interval(period);
    const auto before = Clock::now();
    // The first tick comes at once, at or after the time taken before it.
    const auto first = co_await interval.tick();
    EXPECT_GE(first, before);
    // next_deadline is an optional; after a tick it holds that tick plus one period.
    EXPECT_EQ(interval.next_deadline(), first + period);

    const auto second = co_await interval.tick();
    EXPECT_EQ(second, first + period);
    EXPECT_GE(Clock::now(), second);

    // The loop is busy for three and a half periods: the overdue tick comes at once, the ticks
    // missed meanwhile are dropped and the rhythm stays on the original grid. (The tick that was
    // due is read, not assumed to be second + period: a busy machine may have woken the second
    // tick a period late already.)
    const auto due = *interval.next_deadline();
    EXPECT_EQ((due - first) % period, Clock::duration::zero());
    // Busy for 140ms, three and a half periods of 40ms.
    co_await sleep_for(period * 7 / 2);
    const auto before_late = Clock::now();
    const auto late = co_await interval.tick();
    const auto after_late = Clock::now();
    // The overdue tick reports the deadline it was due at, not the time it was taken.
    EXPECT_EQ(late, due);
    // The next tick is the first grid point after the moment the overdue tick was taken, which lies
    // between before_late and after_late.
    const auto next = *interval.next_deadline();
    EXPECT_GT(next, before_late);
    EXPECT_LE(next, after_late + period);
    EXPECT_EQ((next - first) % period, Clock::duration::zero());

    const auto following = co_await interval.tick();
    EXPECT_EQ(following, next);
  }(period));
  EXPECT_TRUE(h.wait().has_value());
}

TEST(Interval, CancelWhileWaitingKeepsTheRhythm) {
  Runtime rt;
  // The Interval lives outside the task so its deadline can be read after the task is cancelled.
  Interval interval(1h);
  auto h = rt.spawn("interval", [](Interval& iv) -> asio::awaitable<void> {
    co_await iv.tick();
    co_await iv.tick();
  }(interval));
  // A deadline exists once the first tick has passed and the second is waiting.
  ASSERT_TRUE(test::wait_until([&] { return interval.next_deadline().has_value(); }));
  const auto next = interval.next_deadline();
  h.cancel();
  EXPECT_EQ(h.wait().error().kind, TaskFailure::Kind::cancelled);
  // Cancelling during the second tick leaves the pending deadline unchanged.
  EXPECT_EQ(interval.next_deadline(), next);
}

}  // namespace
}  // namespace kavro
