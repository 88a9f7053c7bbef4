#pragma once
// What the recording and screenshot loops share besides the lesson: their clock (the lesson's time,
// which the drain and the finaliser read too), the wait that a stop cuts short, and the hand-back
// of an upload under way at quit.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

#include <asio/awaitable.hpp>

#include "outbox/uploads.h"
#include "runtime/watch.h"
#include "session/lesson.h"

namespace kavro::session {

// Monotonic time and an asynchronous sleep until an instant of it. An empty member means the real
// one (steady clock, the runtime's timer); tests drive a clock of their own so that many rounds run
// without waiting. `sleep_until` must end at once when the awaiting task is cancelled.
struct LoopClock {
  std::function<std::chrono::steady_clock::time_point()> now;
  std::function<asio::awaitable<void>(std::chrono::steady_clock::time_point)> sleep_until;
};

std::chrono::steady_clock::time_point loop_now(const LoopClock& clock);
asio::awaitable<void> loop_sleep_until(const LoopClock& clock, std::chrono::steady_clock::time_point deadline);

// The lesson's elapsed time in whole seconds on `clock` (its services' clock): the live status's
// elapsedSec. 0 before the lesson's start.
std::uint64_t lesson_elapsed_sec(const LoopClock& clock, const Lesson& lesson);

// In a runtime task: sleeps until `deadline`, raced against a change of the lesson's signal. True
// when the signal ended the wait. A cancelled task gets the plain operation_aborted (so the runtime
// reports it cancelled, not failed).
asio::awaitable<bool> stop_or_sleep_until(WatchReceiver<LessonPhase>& signal, const LoopClock& clock,
                                          std::chrono::steady_clock::time_point deadline);

// In a runtime task: completes once the lesson is quitting (checked first: it may be already).
// Otherwise it waits, cancellably and without polling, until then or until its task cancels it.
asio::awaitable<void> quit_requested(std::shared_ptr<Lesson> lesson);

// The upload tools of a lesson loop: `tools` with `quit_requested` as the hand-back, so that an item
// whose upload is under way at a stop at quit comes back at once.
outbox::DeliveryTools quit_hand_back_tools(outbox::DeliveryTools tools, const std::shared_ptr<Lesson>& lesson);

}  // namespace kavro::session
