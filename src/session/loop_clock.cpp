/*
 * Gives the lesson loops a replaceable clock: loop_now and loop_sleep_until fall back to the
 * steady clock and the runtime's timer when a LoopClock member is empty, and lesson_elapsed_sec
 * reads lesson time through them. quit_requested watches the lesson's phase signal until it reads
 * Quitting, and quit_hand_back_tools installs that wait as the upload hand-back.
 * stop_or_sleep_until races a signal change against a sleep and reports which finished.
 */
#include "session/loop_clock.h"

#include <exception>

#include <asio/co_spawn.hpp>
#include <asio/experimental/deferred.hpp>
#include <asio/experimental/parallel_group.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "runtime/runtime.h"

namespace kavro::session {

using Clock = std::chrono::steady_clock;

Clock::time_point loop_now(const LoopClock& clock) { return clock.now ? clock.now() : Clock::now(); }

std::uint64_t lesson_elapsed_sec(const LoopClock& clock, const Lesson& lesson) {
  const auto elapsed = loop_now(clock) - lesson.started();
  // A clock reading before the lesson's start gives a negative duration; answering 0 keeps the
  // cast to unsigned from wrapping.
  if (elapsed.count() <= 0) return 0;
  // duration_cast truncates, so 12.9 s elapsed reports 12.
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(elapsed).count());
}

asio::awaitable<void> loop_sleep_until(const LoopClock& clock, Clock::time_point deadline) {
  if (clock.sleep_until) {
    co_await clock.sleep_until(deadline);
  } else {
    co_await kavro::sleep_until(deadline);
  }
}

asio::awaitable<void> quit_requested(std::shared_ptr<Lesson> lesson) {
  WatchReceiver<LessonPhase> signal = lesson->signal();
  for (;;) {
    if (signal.get() == LessonPhase::Quitting) co_return;
    // False once the signal's sender is gone.
    const bool open = co_await signal.changed();
    if (!open) break;
  }
  // The lesson is gone without a quit, so no hand-back can come any more: wait until cancelled.
  co_await kavro::sleep_until(Clock::time_point::max());
}

outbox::DeliveryTools quit_hand_back_tools(outbox::DeliveryTools tools, const std::shared_ptr<Lesson>& lesson) {
  // Each wait takes its own reference: the function object may be gone while a wait runs.
  tools.hand_back = [lesson] { return quit_requested(lesson); };
  return tools;
}

asio::awaitable<bool> stop_or_sleep_until(WatchReceiver<LessonPhase>& signal, const LoopClock& clock,
                                          Clock::time_point deadline) {
  auto executor = co_await asio::this_coro::executor;
  auto [order, stop_error, stop_changed, sleep_error] =
      co_await asio::experimental::make_parallel_group(
          asio::co_spawn(executor, signal.changed(), asio::experimental::deferred),
          asio::co_spawn(executor, loop_sleep_until(clock, deadline), asio::experimental::deferred))
          .async_wait(asio::experimental::wait_for_one_success(), asio::use_awaitable);
  (void)stop_changed;
  // order[0] is the index of the first operation to complete: 0 for the signal change, 1 for the
  // sleep.
  const bool stop_first = order[0] == 0;
  if (stop_first && !stop_error) co_return true;
  if (!stop_first && !sleep_error) co_return false;
  // When the first finisher failed, the other one's result decides; only if both failed is the
  // first one's error rethrown.
  if (!stop_error) co_return true;
  if (!sleep_error) co_return false;
  std::rethrow_exception(stop_first ? stop_error : sleep_error);
}

}  // namespace kavro::session
