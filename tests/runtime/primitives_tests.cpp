/*
 * Exercises the runtime's async primitives: the one-permit semaphore, the async mutex, the watch
 * cell and the wake channel. Each test spawns coroutine tasks on its own Runtime and shares
 * atomics or references with the test thread. The tests check exclusion, hand-off to waiters in
 * order, cleanup when a task is cancelled, how values and notifications coalesce, and closing when
 * senders go. Before releasing or sending, the test thread polls with test::wait_until until a
 * task is parked (waiting()) or live (live_tasks()), so the order of park versus release is fixed
 * rather than left to timing.
 */
#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "runtime/async_mutex.h"
#include "runtime/async_semaphore.h"
#include "runtime/runtime.h"
#include "runtime/wake.h"
#include "runtime/watch.h"
#include "support/test_time.h"

namespace kavro {
namespace {

using namespace std::chrono_literals;

// ---- the one-permit semaphore ----

TEST(AsyncSemaphore, OnePermitIsHeldByOneTaskAtATimeUnderContention) {
  // Four workers let tasks run truly in parallel, so a semaphore that admitted two holders would
  // push most_inside above 1.
  Runtime rt(RuntimeOptions{.worker_threads = 4, .blocking_threads = 1});
  AsyncSemaphore gate(1);
  std::atomic<int> inside{0};
  std::atomic<int> most_inside{0};
  std::atomic<int> passes{0};
  std::vector<TaskHandle<void>> tasks;
  // 8 tasks of 40 passes each give the 320 acquires that passes is checked against.
  for (int t = 0; t < 8; ++t) {
    tasks.push_back(rt.spawn("pass", [](AsyncSemaphore& g, std::atomic<int>& in, std::atomic<int>& most,
                                        std::atomic<int>& n) -> asio::awaitable<void> {
      for (int i = 0; i < 40; ++i) {
        // The permit lives until the end of the loop body, so --in runs while it is still held and
        // no later holder can see a count that includes the previous one.
        auto permit = co_await g.acquire();
        const int now = ++in;
        int seen = most.load();
        // Raises most to now only if it is larger. On failure compare_exchange_weak reloads seen,
        // and the loop stops once another thread has recorded a value at least now. For example,
        // now=1 and seen=0 store 1.
        while (now > seen && !most.compare_exchange_weak(seen, now)) {
        }
        co_await sleep_for(0ms);  // let the others run while the permit is held
        --in;
        ++n;
      }
    }(gate, inside, most_inside, passes)));
  }
  // Every task is joined before the counters are read, so no increment is still in flight.
  for (auto& t : tasks) ASSERT_TRUE(t.wait().has_value());
  EXPECT_EQ(most_inside.load(), 1);
  EXPECT_EQ(passes.load(), 8 * 40);
  // All permits are back once the last permit object of the last task is destroyed.
  EXPECT_EQ(gate.available_permits(), 1u);
}

TEST(AsyncSemaphore, TryAcquireFailsWhileHeldAndNeverOvertakesAWaiter) {
  Runtime rt;
  AsyncSemaphore gate(1);
  // try_acquire gives an empty optional instead of waiting when no permit is free.
  auto held = gate.try_acquire();
  ASSERT_TRUE(held.has_value());
  EXPECT_FALSE(gate.try_acquire().has_value());

  std::atomic<bool> waiter_got_it{false};
  auto waiter = rt.spawn("waiter", [](AsyncSemaphore& g, std::atomic<bool>& got) -> asio::awaitable<void> {
    auto p = co_await g.acquire();
    got = true;
    co_await sleep_for(5ms);
  }(gate, waiter_got_it));
  // The release must come only after the waiter is queued; otherwise the following try_acquire
  // could rightly take the free permit and the check would mean nothing.
  ASSERT_TRUE(test::wait_until([&] { return gate.waiting() == 1; }));
  held.reset();  // the permit goes to the waiter, not to whoever asks next
  // The freed permit was handed straight to the queued waiter, so none is free here.
  EXPECT_FALSE(gate.try_acquire().has_value());
  ASSERT_TRUE(waiter.wait().has_value());
  EXPECT_TRUE(waiter_got_it);
  // The waiter's permit is destroyed with its coroutine frame, making one available again.
  EXPECT_TRUE(gate.try_acquire().has_value());
}

TEST(AsyncSemaphore, PermitComesBackWhenTheHoldingTaskIsCancelled) {
  Runtime rt;
  AsyncSemaphore gate(1);
  std::atomic<bool> holding{false};
  auto holder = rt.spawn("holder", [](AsyncSemaphore& g, std::atomic<bool>& h) -> asio::awaitable<void> {
    auto p = co_await g.acquire();
    h = true;
    // The hour-long sleep means only cancellation can end this task.
    co_await sleep_for(1h);
  }(gate, holding));
  ASSERT_TRUE(test::wait_until([&] { return holding.load(); }));
  EXPECT_EQ(gate.available_permits(), 0u);
  holder.cancel();
  EXPECT_EQ(holder.wait().error().kind, TaskFailure::Kind::cancelled);
  // Cancelling destroys the frame and with it the permit, so the permit returns without the task
  // finishing normally.
  EXPECT_EQ(gate.available_permits(), 1u);
}

TEST(AsyncSemaphore, CancelledWaiterLeavesTheQueueAndAcquireForTimesOut) {
  Runtime rt;
  AsyncSemaphore gate(1);
  auto held = gate.try_acquire();
  auto waiter = rt.spawn("waiter", [](AsyncSemaphore& g) -> asio::awaitable<void> {
    auto p = co_await g.acquire();
  }(gate));
  ASSERT_TRUE(test::wait_until([&] { return gate.waiting() == 1; }));
  waiter.cancel();
  EXPECT_EQ(waiter.wait().error().kind, TaskFailure::Kind::cancelled);
  // A cancelled waiter is removed from the queue rather than left to receive a permit later.
  EXPECT_EQ(gate.waiting(), 0u);

  auto timed = rt.spawn("timed", [](AsyncSemaphore& g) -> asio::awaitable<bool> {
    // The permit is still held by the test, so after 10ms acquire_for yields an empty result and
    // the task returns false.
    auto p = co_await g.acquire_for(10ms);
    co_return p.has_value();
  }(gate));
  EXPECT_EQ(timed.wait(), false);
  EXPECT_EQ(gate.waiting(), 0u);

  held.reset();
  EXPECT_EQ(gate.available_permits(), 1u);  // nobody took the released permit
}

// ---- the async mutex ----

TEST(AsyncMutex, ExcludesAcrossAwaits) {
  // Several workers make the read/await/write race below possible if the mutex failed to exclude.
  Runtime rt(RuntimeOptions{.worker_threads = 4, .blocking_threads = 1});
  AsyncMutex mutex;
  int counter = 0;  // guarded by mutex
  std::vector<TaskHandle<void>> tasks;
  for (int t = 0; t < 6; ++t) {
    tasks.push_back(rt.spawn("inc", [](AsyncMutex& m, int& c) -> asio::awaitable<void> {
      for (int i = 0; i < 50; ++i) {
        auto guard = co_await m.lock();
        // The value is read, then the task suspends, then it writes read+1. If two tasks
        // interleaved here, one increment would be lost and counter would fall short of 300.
        const int read = c;
        co_await sleep_for(0ms);
        c = read + 1;
      }
    }(mutex, counter)));
  }
  for (auto& t : tasks) ASSERT_TRUE(t.wait().has_value());
  EXPECT_EQ(counter, 6 * 50);
  EXPECT_FALSE(mutex.is_locked());
}

TEST(AsyncMutex, PassesToWaitersInArrivalOrder) {
  Runtime rt(RuntimeOptions{.worker_threads = 3, .blocking_threads = 1});
  AsyncMutex mutex;
  auto first = mutex.try_lock();
  ASSERT_TRUE(first.has_value());
  std::mutex order_mutex;  // guards order
  std::vector<int> order;
  std::vector<TaskHandle<void>> tasks;
  for (int i = 0; i < 5; ++i) {
    tasks.push_back(rt.spawn("waiter", [](AsyncMutex& m, int id, std::mutex& om,
                                          std::vector<int>& out) -> asio::awaitable<void> {
      auto guard = co_await m.lock();
      std::lock_guard lock(om);
      out.push_back(id);
    }(mutex, i, order_mutex, order)));
    // Each waiter is confirmed queued before the next is spawned, so arrival order equals id order
    // 0..4.
    ASSERT_TRUE(test::wait_until([&] { return mutex.waiting() == static_cast<std::size_t>(i + 1); }));
  }
  EXPECT_FALSE(mutex.try_lock().has_value());
  // Releasing the first guard starts the chain: each waiter's guard, when destroyed, passes the
  // lock to the next queued task.
  first.reset();
  for (auto& t : tasks) ASSERT_TRUE(t.wait().has_value());
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
  // After all waiters finish, the mutex is free again.
  EXPECT_TRUE(mutex.try_lock().has_value());
}

TEST(AsyncMutex, GuardMovesAndUnlocksOnce) {
  AsyncMutex mutex;
  auto g = mutex.try_lock();
  ASSERT_TRUE(g.has_value());
  // Moving a guard transfers ownership; the source no longer owns the lock.
  AsyncMutex::Guard moved = std::move(*g);
  EXPECT_FALSE(g->owns_lock());
  EXPECT_TRUE(moved.owns_lock());
  // Destroying the moved-from guard must leave the mutex locked.
  g.reset();
  EXPECT_TRUE(mutex.is_locked());
  moved.unlock();
  // The second unlock is a no-op, so the mutex is unlocked exactly once.
  moved.unlock();
  EXPECT_FALSE(mutex.is_locked());
}

// ---- the watch cell ----

TEST(Watch, ReceiversWakeOnChangeAndSeeOnlyTheLatestValue) {
  Runtime rt;
  // The pair holds a sender and a receiver starting at 0; the initial value does not count as a
  // change.
  auto [tx, rx] = make_watch<int>(0);
  // A subscribed receiver tracks changes separately from rx, so rx2 still sees the later sends
  // after rx consumed 7.
  auto rx2 = tx.subscribe();
  EXPECT_FALSE(rx.has_changed());

  auto waiter = rt.spawn("waiter", [](WatchReceiver<int> r) -> asio::awaitable<int> {
    const bool changed = co_await r.changed();
    co_return changed ? r.get() : -1;
  }(rx));
  // The send is made only once the waiter task is live.
  ASSERT_TRUE(test::wait_until([&] { return rt.live_tasks() == 1; }));
  tx.send(7);
  const int woke_with = waiter.wait().value();
  EXPECT_TRUE(woke_with == 7) << woke_with;

  // Values sent while nobody waits are not queued: the receiver sees the last one once.
  tx.send(8);
  tx.send(9);
  // rx2 is taken by reference; it outlives the task because reader.wait() returns before the end
  // of the test scope.
  auto reader = rt.spawn("reader", [](WatchReceiver<int>& r) -> asio::awaitable<std::vector<int>> {
    std::vector<int> seen;
    const bool changed = co_await r.changed();
    if (changed) seen.push_back(r.get());
    // Reading with get() consumes the change, so has_changed is false right after.
    EXPECT_FALSE(r.has_changed());
    co_return seen;
  }(rx2));
  // 8 was overwritten by 9 before anyone looked, so only 9 is seen.
  EXPECT_EQ(reader.wait().value(), std::vector<int>{9});
}

TEST(Watch, DroppingTheSenderClosesAfterTheLastValue) {
  Runtime rt;
  auto cell = make_watch<bool>(false);
  auto rx = cell.second;
  auto waiting = rt.spawn("stop-watch", [](WatchReceiver<bool> r) -> asio::awaitable<int> {
    int changes = 0;
    while (co_await r.changed()) ++changes;
    co_return changes;
  }(rx));
  {
    // Moving the sender into this block makes its destruction at the closing brace close the cell.
    auto tx = std::move(cell.first);
    tx.send(true);
  }  // the sender goes: the waiting task sees the change, then the close
  EXPECT_EQ(waiting.wait().value(), 1);
  EXPECT_TRUE(rx.is_closed());
  // A closed cell still reports the last value sent.
  EXPECT_TRUE(rx.get());
}

TEST(Watch, EveryWaitingReceiverWakes) {
  Runtime rt(RuntimeOptions{.worker_threads = 3, .blocking_threads = 1});
  auto [tx, rx] = make_watch<std::string>("idle");
  std::vector<TaskHandle<std::string>> waiters;
  for (int i = 0; i < 4; ++i) {
    waiters.push_back(rt.spawn("w", [](WatchReceiver<std::string> r) -> asio::awaitable<std::string> {
      co_await r.changed();
      co_return r.get();
    }(rx)));
  }
  // All four tasks are live before the single send, and each one receives it.
  ASSERT_TRUE(test::wait_until([&] { return rt.live_tasks() == 4; }));
  tx.send("recording");
  for (auto& w : waiters) EXPECT_EQ(w.wait().value(), "recording");
}

TEST(Watch, CancelledWaiterEnds) {
  Runtime rt;
  auto [tx, rx] = make_watch<int>(1);
  // The task returns whatever changed() yields; cancellation ends it before any send.
  auto w = rt.spawn("w", [](WatchReceiver<int> r) -> asio::awaitable<bool> { co_return co_await r.changed(); }(rx));
  ASSERT_TRUE(test::wait_until([&] { return rt.live_tasks() == 1; }));
  w.cancel();
  EXPECT_EQ(w.wait().error().kind, TaskFailure::Kind::cancelled);
  tx.send(2);  // nobody parked any more: nothing to resume
  // The change stays pending for the receiver even though no task was waiting for it.
  EXPECT_TRUE(rx.has_changed());
}

// A timed wait answers none at its deadline, the change when one comes first, false once closed.
TEST(Watch, ChangedUntilGivesUpAtItsDeadline) {
  Runtime rt;
  auto cell = make_watch<int>(0);
  std::atomic<bool> timed_out_twice{false};
  using Outcome = std::vector<std::optional<bool>>;
  auto waits = rt.spawn("timed", [](WatchReceiver<int> r, std::atomic<bool>& flag) -> asio::awaitable<Outcome> {
    Outcome seen;
    const auto now = std::chrono::steady_clock::now();
    // A deadline already in the past yields nullopt without waiting.
    seen.push_back(co_await r.changed_until(now - 1s));  // already past
    // Nothing is sent before the flag is set, so this wait also reaches its deadline and yields
    // nullopt.
    seen.push_back(co_await r.changed_until(now + 50ms));
    // Set only after both timed waits, so the test thread's send cannot land inside either of
    // them.
    flag = true;
    seen.push_back(co_await r.changed_until(std::chrono::steady_clock::now() + 60s));  // the send below
    seen.push_back(co_await r.changed_until(std::chrono::steady_clock::now() + 60s));  // the close below
    co_return seen;
  }(cell.second, timed_out_twice));
  ASSERT_TRUE(test::wait_until([&] { return timed_out_twice.load(); }));
  ASSERT_TRUE(timed_out_twice.load());
  cell.first.send(5);
  // Gives the task time to return from the third wait and begin the fourth before the sender is
  // destroyed.
  std::this_thread::sleep_for(100ms);
  { auto gone = std::move(cell.first); }
  // wait_for yields an empty optional on timeout; the inner value holds the task's outcome list.
  EXPECT_EQ(waits.wait_for(test::hang_limit()).value().value(), (Outcome{std::nullopt, std::nullopt, true, false}));
}

// ---- the wake channel ----

TEST(Wake, BurstOfNotificationsGivesOneWakeUp) {
  Runtime rt;
  auto [tx, rx] = make_wake_channel();
  // Five notifications are sent before any receiver waits.
  for (int i = 0; i < 5; ++i) tx.notify();
  auto h = rt.spawn("drain", [](WakeReceiver& r) -> asio::awaitable<bool> {
    const bool woken = co_await r.wait();
    // The five notifications were merged into the single wake-up just taken, so nothing is left to
    // take.
    EXPECT_FALSE(r.try_take());
    co_return woken;
  }(rx));
  EXPECT_EQ(h.wait().value(), true);
}

TEST(Wake, WaitingReceiverIsWokenFromAnotherThread) {
  Runtime rt;
  auto [tx, rx] = make_wake_channel();
  std::atomic<int> passes{0};
  // The receiver is moved into the task; the loop ends only when wait() reports the channel
  // closed.
  auto h = rt.spawn("drain", [](WakeReceiver r, std::atomic<int>& n) -> asio::awaitable<int> {
    while (co_await r.wait()) ++n;
    co_return n.load();
  }(std::move(rx), passes));
  ASSERT_TRUE(test::wait_until([&] { return rt.live_tasks() == 1; }));
  // The thread's copy of the sender is destroyed when the thread ends, but tx still lives, so the
  // channel stays open.
  std::thread([sender = tx] { sender.notify(); }).join();
  ASSERT_TRUE(test::wait_until([&] { return passes.load() == 1; }));
  // The task keeps waiting because a sender remains.
  EXPECT_FALSE(h.is_finished());
  {
    auto dropped = std::move(tx);
  }  // the last sender is gone: the loop ends
  EXPECT_EQ(h.wait().value(), 1);
}

TEST(Wake, ClosesOnlyWhenTheLastSenderCopyIsGone) {
  auto [tx, rx] = make_wake_channel();
  // The copy is held in an optional so it can be dropped at a chosen moment.
  std::optional<WakeSender> copy(tx);
  { auto gone = std::move(tx); }
  // One sender copy remains, so the channel is not closed yet.
  EXPECT_FALSE(rx.is_closed());
  copy->notify();
  copy.reset();
  EXPECT_TRUE(rx.is_closed());
  // A notification sent before the close is still delivered, then the close is reported.
  Runtime rt;
  auto h = rt.spawn("drain", [](WakeReceiver& r) -> asio::awaitable<std::vector<bool>> {
    std::vector<bool> results;
    results.push_back(co_await r.wait());
    results.push_back(co_await r.wait());
    co_return results;
  }(rx));
  // The pending notification is delivered as true first; only then is the close reported as false.
  EXPECT_EQ(h.wait().value(), (std::vector<bool>{true, false}));
}

}  // namespace
}  // namespace kavro
