/*
 * Paces a loop: the first tick returns now and seeds next_, and each later tick sleeps until
 * next_, then advances it with next_tick_deadline so that missed grid points are skipped.
 */
#include "runtime/interval.h"

#include <algorithm>

#include "runtime/runtime.h"

namespace kavro {

Interval::Interval(Clock::duration period)
    : period_(std::max<Clock::duration>(period, std::chrono::milliseconds(1))) {}

asio::awaitable<Interval::Clock::time_point> Interval::tick() {
  if (!next_) {
    const auto now = Clock::now();
    next_ = now + period_;
    co_return now;
  }
  const auto due = *next_;
  co_await sleep_until(due);
  next_ = next_tick_deadline(due, Clock::now(), period_);
  co_return due;
}

Interval::Clock::time_point next_tick_deadline(Interval::Clock::time_point due,
                                              Interval::Clock::time_point now,
                                              Interval::Clock::duration period) {
  if (now < due + period) return due + period;
  // Example: due 100, period 10, now 135 gives 35 / 10 = 3, so the result is 140, the first grid
  // point after 135.
  const auto periods_behind = (now - due) / period;  // >= 1
  return due + (periods_behind + 1) * period;
}

}  // namespace kavro
