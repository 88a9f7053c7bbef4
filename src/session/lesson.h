#pragma once
// One lesson, shared whole by everything that works on it: the lesson start makes it, the session
// lock holds it while it is the active lesson, and the recording loop, the screenshot loop, the
// level meters, the outbox drain and the finaliser each keep a shared_ptr to it until they end.
// A field that belongs to a lesson is added here and nowhere else.
//
// Threads: every member may be used from any thread. The signal and the counters are lock-free or
// carry their own lock; the hold has a lock of its own (see `write_while_held`). The task handles
// are set by the start before the lesson is published in the session lock and read by the stop
// after it took the lesson out, so they need no lock.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>

#include "audio/capture_engine.h"
#include "common/poison_lock.h"
#include "runtime/runtime.h"
#include "runtime/wake.h"
#include "runtime/watch.h"

namespace kavro::session {

// A chunk whose end reaches this lesson time releases the held folder.
inline constexpr std::uint64_t kHoldReleaseMs = 305000;

// What the recording loop hands the finaliser when it ends.
struct RecordingResult {
  std::uint64_t chunk_count = 0;                   // chunks cut (the final chunk index + 1)
  std::vector<std::uint64_t> skipped_chunk_indexes;  // chunks neither delivered nor queued, ascending
};

// Where a lesson is in its life. It only ever moves forward.
enum class LessonPhase : std::uint8_t {
  Running,
  // Stopped by the tutor: the tasks finish what they have and end; uploads under way run on.
  Stopped,
  // Stopped because the program ends: nothing new is sent, what is not delivered is queued on disk,
  // and an upload under way hands its item back at once. Reaches a lesson still finishing after an
  // earlier stop, too.
  Quitting,
};

class Lesson {
 public:
  // `held`: the lesson's first items wait in the held folder (true when a server is configured).
  // `started`: when the lesson started, on the clock of its services (LessonServices::clock), which
  // every task measures the lesson's time with.
  // `appointment_id`: the calendar appointment the lesson was started for, if any.
  Lesson(std::string id, bool held, std::chrono::steady_clock::time_point started,
         std::optional<std::string> appointment_id = std::nullopt);
  Lesson(const Lesson&) = delete;
  Lesson& operator=(const Lesson&) = delete;

  const std::string& id() const { return id_; }
  std::chrono::steady_clock::time_point started() const { return started_; }
  // The appointment a calendar start recorded this lesson for; none for a lesson started otherwise.
  const std::optional<std::string>& appointment_id() const { return appointment_id_; }

  // ---- the one signal: stop and quit ----

  // A receiver of the lesson's phase, starting with the current one counted as seen.
  WatchReceiver<LessonPhase> signal() const { return signal_.subscribe(); }
  LessonPhase phase() const { return signal().get(); }
  bool stopped() const { return phase() != LessonPhase::Running; }
  // Queue-only: set by a stop at quit.
  bool quitting() const { return phase() == LessonPhase::Quitting; }
  // Running -> Stopped; a later or repeated call changes nothing.
  void stop();
  // -> Quitting, from any phase.
  void quit();

  // ---- the hold ----

  bool held() const { return held_.load(); }
  // The lesson had a hold and released it: its first items went into the outbox as a whole.
  bool released() const { return started_held_ && !held(); }
  // Releases the hold once: `move_held_items` (which moves the held folder into the outbox) runs
  // while no held write of this lesson is under way. True for the call that released it. Blocking.
  bool release_hold(const std::function<void()>& move_held_items);
  // Runs `write(held)` with the hold fixed for its duration, so a write into the held folder never
  // meets the folder's move. Blocking.
  template <class Write>
  auto write_while_held(Write&& write) {
    std::lock_guard lock(hold_mutex_);
    return write(held_.load());
  }

  // ---- counters, written by one loop each ----

  std::atomic<std::uint64_t> chunks{0};       // chunks cut (recording loop)
  std::atomic<std::uint64_t> screenshots{0};  // frames kept (screenshot loop)

  // ---- what the lesson owns ----

  // The lesson's audio capture; the stop takes it out. The recording loop re-attaches the student
  // engine through it.
  audio::AudioSlot audio;
  // Wakes the lesson's outbox drain; the loops notify it after a delivery while items wait.
  WakeSender drain_wake;
  TaskHandle<RecordingResult> recording_task;  // invalid until the start spawned it
  TaskHandle<void> screenshot_task;

  // The receiving end of `drain_wake`, taken once by the drain task.
  WakeReceiver take_drain_wake_receiver();

 private:
  Lesson(std::string id, bool held, std::chrono::steady_clock::time_point started,
         std::optional<std::string> appointment_id, std::pair<WakeSender, WakeReceiver> wake);

  std::string id_;
  std::chrono::steady_clock::time_point started_;
  std::optional<std::string> appointment_id_;
  WatchSender<LessonPhase> signal_;
  std::mutex phase_mutex_;  // orders stop() and quit(); taken alone
  std::mutex hold_mutex_;   // guards the held folder's writes and its move; taken alone
  const bool started_held_;
  std::atomic<bool> held_;
  std::optional<WakeReceiver> drain_wake_rx_;
};

namespace detail {
struct FinishingCount;
}  // namespace detail

// Every lesson that has not ended yet, so that a quit reaches the one still finishing after an
// earlier stop, and the count of lessons still finishing (their finalisers run), which a lesson
// start, a quit and an update install wait for. Any thread; its locks are taken alone.
class LessonRegistry {
 public:
  // Counts one finishing lesson for as long as it lives; move-only. The finaliser owns it, so the
  // count drops however its task ends (returned, failed or torn down).
  class Finishing {
   public:
    Finishing() = default;
    Finishing(Finishing&& other) noexcept = default;
    Finishing& operator=(Finishing&& other) noexcept;
    Finishing(const Finishing&) = delete;
    Finishing& operator=(const Finishing&) = delete;
    ~Finishing();

   private:
    friend class LessonRegistry;
    explicit Finishing(std::shared_ptr<detail::FinishingCount> count) : count_(std::move(count)) {}
    void release();
    std::shared_ptr<detail::FinishingCount> count_;
  };

  LessonRegistry();

  // Adds the lesson; one registered after `quit_all` is told at once.
  void add(const std::shared_ptr<Lesson>& lesson);
  // Sends the quit to every lesson alive now and to every later one.
  void quit_all();

  // A lesson begins finishing: counted until the token goes.
  Finishing finishing_begins();
  // Lessons finishing now.
  std::uint64_t finishing() const;
  // Blocking: waits until no lesson is finishing, at most `limit`; true when none is. Not on a
  // runtime worker thread.
  bool wait_finished(std::chrono::milliseconds limit) const;
  // In a runtime task: the same wait, without holding a thread.
  asio::awaitable<bool> finished(std::chrono::milliseconds limit) const;

 private:
  std::mutex mutex_;  // guards quitting_ and lessons_
  bool quitting_ = false;
  std::vector<std::weak_ptr<Lesson>> lessons_;
  std::shared_ptr<detail::FinishingCount> finishing_;
};

}  // namespace kavro::session
