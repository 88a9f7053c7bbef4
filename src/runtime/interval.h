#pragma once
// A periodic timer for loops that act on a fixed rhythm (calendar tick, monitor watch, cursor
// task, level meter, outbox drain).
//
// The first tick completes at once. Later ticks fall on the grid first + k * period. Missed ticks
// are skipped, never made up in a burst: when the loop comes back more than a period late, the
// overdue tick completes at once and the next one is the first grid point after that moment, so
// the timer keeps its own rhythm.
#include <chrono>
#include <optional>

#include <asio/awaitable.hpp>

namespace kavro {

class Interval {
 public:
  using Clock = std::chrono::steady_clock;

  // A period below 1 ms is taken as 1 ms.
  explicit Interval(Clock::duration period);

  // In a runtime task. Returns the grid instant the tick belongs to. Throws operation_aborted when
  // the task is cancelled while waiting; the rhythm is then unchanged.
  asio::awaitable<Clock::time_point> tick();

  Clock::duration period() const { return period_; }
  // The instant the next tick is due; none before the first tick.
  std::optional<Clock::time_point> next_deadline() const { return next_; }

 private:
  Clock::duration period_;
  std::optional<Clock::time_point> next_;
};

// The deadline that follows a tick due at `due` when the loop takes it at `now`: due + period
// when on time, else the first grid point (due + k * period) strictly after `now`.
Interval::Clock::time_point next_tick_deadline(Interval::Clock::time_point due,
                                              Interval::Clock::time_point now,
                                              Interval::Clock::duration period);

}  // namespace kavro
