/*
 * Keeps a lesson's phase, its hold and its drain wake channel, plus a registry that quits every
 * live lesson and counts lessons still finishing. Phase changes go through a watch under one
 * mutex, so a stop never replaces a quit. The finishing count is shared between the registry and
 * each Finishing token, so a token that outlives the registry still lowers it and, at zero, wakes
 * both parked tasks and blocked threads.
 */
#include "session/lesson.h"

#include <algorithm>
#include <condition_variable>
#include <utility>

#include "runtime/wait_queue.h"

namespace kavro::session {

Lesson::Lesson(std::string id, bool held, std::chrono::steady_clock::time_point started,
               std::optional<std::string> appointment_id)
    : Lesson(std::move(id), held, started, std::move(appointment_id), make_wake_channel()) {}

Lesson::Lesson(std::string id, bool held, std::chrono::steady_clock::time_point started,
               std::optional<std::string> appointment_id, std::pair<WakeSender, WakeReceiver> wake)
    : drain_wake(std::move(wake.first)),
      id_(std::move(id)),
      started_(started),
      appointment_id_(std::move(appointment_id)),
      signal_(make_watch<LessonPhase>(LessonPhase::Running).first),
      started_held_(held),
      held_(held),
      drain_wake_rx_(std::move(wake.second)) {}

// Only a running lesson is stopped; the lock keeps the phase check and the send together against a
// concurrent quit.
void Lesson::stop() {
  std::lock_guard lock(phase_mutex_);
  if (phase() == LessonPhase::Running) signal_.send(LessonPhase::Stopped);
}

void Lesson::quit() {
  std::lock_guard lock(phase_mutex_);
  if (phase() != LessonPhase::Quitting) signal_.send(LessonPhase::Quitting);
}

// The exchange lets only the first release run `move_held_items`; later calls answer false. The
// move runs under hold_mutex_, so anything else taking that lock waits for it to finish.
bool Lesson::release_hold(const std::function<void()>& move_held_items) {
  std::lock_guard lock(hold_mutex_);
  if (!held_.exchange(false)) return false;
  if (move_held_items) move_held_items();
  return true;
}

// Meant for one call: the receiver is moved out and the slot emptied.
WakeReceiver Lesson::take_drain_wake_receiver() {
  WakeReceiver rx = std::move(*drain_wake_rx_);
  drain_wake_rx_.reset();
  return rx;
}

namespace detail {
struct FinishingCount {
  kavro::detail::WaitQueue queue;  // parks tasks waiting for zero; its mutex guards `count`
  std::condition_variable zero;    // wakes blocked threads waiting for zero
  std::uint64_t count = 0;
};
}  // namespace detail

LessonRegistry::Finishing& LessonRegistry::Finishing::operator=(Finishing&& other) noexcept {
  if (this != &other) {
    release();
    count_ = std::move(other.count_);
  }
  return *this;
}

LessonRegistry::Finishing::~Finishing() { release(); }

// Decrements under the queue's mutex, so a waiter's zero check cannot miss the notify.
void LessonRegistry::Finishing::release() {
  if (!count_) return;
  {
    std::lock_guard lock(count_->queue.mutex());
    if (--count_->count == 0) {
      count_->queue.wake_all_locked();
      count_->zero.notify_all();
    }
  }
  count_.reset();
}

LessonRegistry::LessonRegistry() : finishing_(std::make_shared<detail::FinishingCount>()) {}

LessonRegistry::Finishing LessonRegistry::finishing_begins() {
  std::lock_guard lock(finishing_->queue.mutex());
  ++finishing_->count;
  return Finishing(finishing_);
}

std::uint64_t LessonRegistry::finishing() const {
  std::lock_guard lock(finishing_->queue.mutex());
  return finishing_->count;
}

bool LessonRegistry::wait_finished(std::chrono::milliseconds limit) const {
  std::unique_lock lock(finishing_->queue.mutex());
  return finishing_->zero.wait_for(lock, limit, [this] { return finishing_->count == 0; });
}

// Holding its own copy of the shared count keeps it alive across suspensions. A wake does not
// prove zero, since another token may have begun, so the count is rechecked under the lock. The
// answer is false only when the deadline passed with work still finishing.
asio::awaitable<bool> LessonRegistry::finished(std::chrono::milliseconds limit) const {
  auto count = finishing_;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    bool none = false;
    const bool woken = co_await count->queue.wait([&] { return none = count->count == 0; }, deadline);
    if (!none) {
      std::lock_guard lock(count->queue.mutex());
      none = count->count == 0;
    }
    if (none) co_return true;
    if (!woken) co_return false;
  }
}

// Expired entries are pruned on each add. A lesson added after quit_all is quit at once, outside
// the registry lock.
void LessonRegistry::add(const std::shared_ptr<Lesson>& lesson) {
  bool tell = false;
  {
    std::lock_guard lock(mutex_);
    std::erase_if(lessons_, [](const std::weak_ptr<Lesson>& l) { return l.expired(); });
    lessons_.push_back(lesson);
    tell = quitting_;
  }
  if (tell) lesson->quit();
}

// Live lessons are collected under the lock, then quit outside it, so a lesson's phase mutex is
// never taken while mutex_ is held.
void LessonRegistry::quit_all() {
  std::vector<std::shared_ptr<Lesson>> alive;
  {
    std::lock_guard lock(mutex_);
    quitting_ = true;
    for (const auto& weak : lessons_) {
      if (auto lesson = weak.lock()) alive.push_back(std::move(lesson));
    }
  }
  for (const auto& lesson : alive) lesson->quit();
}

}  // namespace kavro::session
