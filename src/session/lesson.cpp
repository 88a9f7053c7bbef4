#include "session/lesson.h"

#include <algorithm>
#include <utility>

namespace kavro::session {

Lesson::Lesson(std::string id, bool held, std::optional<std::string> appointment_id)
    : Lesson(std::move(id), held, std::move(appointment_id), make_wake_channel()) {}

Lesson::Lesson(std::string id, bool held, std::optional<std::string> appointment_id,
               std::pair<WakeSender, WakeReceiver> wake)
    : drain_wake(std::move(wake.first)),
      id_(std::move(id)),
      appointment_id_(std::move(appointment_id)),
      signal_(make_watch<LessonPhase>(LessonPhase::Running).first),
      started_held_(held),
      held_(held),
      drain_wake_rx_(std::move(wake.second)) {}

void Lesson::stop() {
  std::lock_guard lock(phase_mutex_);
  if (phase() == LessonPhase::Running) signal_.send(LessonPhase::Stopped);
}

void Lesson::quit() {
  std::lock_guard lock(phase_mutex_);
  if (phase() != LessonPhase::Quitting) signal_.send(LessonPhase::Quitting);
}

bool Lesson::release_hold(const std::function<void()>& move_held_items) {
  std::lock_guard lock(hold_mutex_);
  if (!held_.exchange(false)) return false;
  if (move_held_items) move_held_items();
  return true;
}

WakeReceiver Lesson::take_drain_wake_receiver() {
  WakeReceiver rx = std::move(*drain_wake_rx_);
  drain_wake_rx_.reset();
  return rx;
}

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
