// The session controller: its start values, the reads and writes of its status, poisoned
// locks, the "consent_needed" command and the refusals of the guarded audio-check start.
#include <atomic>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "net/http_client.h"
#include "session/session_controller.h"
#include "session_core/session_test_support.h"
#include "support/shared_client.h"

namespace kavro::session {
namespace {

using testing::RecordingSink;

// Holds the lock inside a scope that throws, so the guard is destroyed during unwinding; that
// unwinding is what leaves the PoisonLock marked poisoned, as the check below requires.
template <class T>
void poison(PoisonLock<T>& lock) {
  try {
    auto guard = lock.lock();
    throw std::runtime_error("holder failed");
  } catch (const std::runtime_error&) {
  }
  // An ASSERT in a void helper only returns from the helper, so a lock that failed to poison does
  // not stop the calling test.
  ASSERT_TRUE(lock.is_poisoned());
}

// The guard is a temporary, so the session lock is released at the end of the statement and the
// test can take it again straight away.
void make_active(SessionController& controller, const std::string& id) {
  *controller.session.lock() = std::make_shared<Lesson>(id, false, std::chrono::steady_clock::now());
}

TEST(SessionControllerTest, StartsIdleWithNothingFinishingAndZeroCounters) {
  auto controller = session_init(test::make_shared_client());
  EXPECT_EQ(session_state(*controller), idle_status());
  // A fresh controller uses a chunk interval of 5, the same value the idle record's text shows.
  EXPECT_EQ(session_state(*controller).chunk_interval_sec, 5u);
  EXPECT_FALSE(is_recording(*controller));
  EXPECT_FALSE(current_session_id(*controller).has_value());
  // Dereferencing the guard gives the stored shared_ptr<Lesson>; an empty pointer means no lesson
  // is held.
  EXPECT_FALSE(*controller->session.lock());
  EXPECT_FALSE(*controller->install_gate.lock());
  EXPECT_EQ(controller->lessons->finishing(), 0u);
  // The upload gate starts with exactly one permit, and its sequence's first take yields 0.
  EXPECT_EQ(controller->upload_gate.permit->available_permits(), 1u);
  EXPECT_EQ(controller->upload_gate.sequence->take(), 0u);
  EXPECT_FALSE(controller->audio_check->slot.lock()->has_value());
  EXPECT_EQ(controller->audio_check->check_counter.load(), 0u);
  // The command's JSON must match the idle record's JSON text, key order included, because
  // dump_json output is compared as text.
  EXPECT_EQ(dump_json(session_state_command(*controller)), dump_json(session_status_json(idle_status())));
}

TEST(SessionControllerTest, ReadsFollowTheStatusAndTheSessionLock) {
  auto controller = session_init(test::make_shared_client());
  { controller->status->lock()->active = true; }
  EXPECT_TRUE(is_recording(*controller));
  // The id comes from the lesson under the session lock, not from the status, so an active status
  // alone still gives no id.
  EXPECT_FALSE(current_session_id(*controller).has_value());  // the lesson is stored last
  make_active(*controller, "3f0c7a1e-0000-4000-8000-000000000001");
  EXPECT_EQ(current_session_id(*controller), "3f0c7a1e-0000-4000-8000-000000000001");
  apply_cap_minutes(*controller, 75);
  EXPECT_EQ(session_state(*controller).cap_minutes, 75u);
}

TEST(SessionControllerTest, PoisonedLocksFallBackAsDocumented) {
  auto controller = session_init(test::make_shared_client());
  { controller->status->lock()->active = true; }
  make_active(*controller, "s");
  // With both locks poisoned, every read below falls back to idle values even though the status
  // was active and a lesson was stored.
  poison(*controller->status);
  poison(controller->session);
  EXPECT_EQ(session_state(*controller), idle_status());
  EXPECT_FALSE(is_recording(*controller));
  EXPECT_FALSE(current_session_id(*controller).has_value());
  // Writing the cap into a poisoned status must change nothing; clearing the poison afterwards
  // lets the read show the real record, which still has no cap.
  apply_cap_minutes(*controller, 90);
  controller->status->clear_poison();
  EXPECT_FALSE(session_state(*controller).cap_minutes.has_value());
}

TEST(SessionControllerTest, ConsentNeededShowsTheWindowBeforeTellingThePages) {
  RecordingSink sink;
  std::vector<std::string> order;
  sink.on_emit = [&](std::string_view name) { order.emplace_back(name); };
  const Json result = consent_needed(sink, [&] { order.emplace_back("show"); }, "appt-\u00e9 7");
  EXPECT_TRUE(result.is_null());
  // The window callback runs before the event is emitted, so the page is only told once the window
  // is up.
  EXPECT_EQ(order, (std::vector<std::string>{"show", "consent:needed"}));
  auto events = sink.named(kConsentNeededEvent);
  ASSERT_EQ(events.size(), 1u);
  // The non-ASCII appointment id comes back unescaped in the payload.
  EXPECT_EQ(dump_json(events[0].payload), R"({"appointmentId":"appt-é 7"})");
}

TEST(SessionControllerTest, AudioCheckStartIsRefusedDuringALessonAndOnPoisonedLocks) {
  RecordingSink sink;
  core::AppConfig settings;
  {
    auto controller = session_init(test::make_shared_client());
    make_active(*controller, "live");
    // A null host is enough here, because each of these refusals happens before any audio device
    // is asked for.
    auto result = audio_check_start_blocking(*controller, settings, std::nullopt, std::nullopt, nullptr, sink);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), "lesson_active");
    // The look at the session lock is over: it can be taken again at once.
    EXPECT_TRUE(*controller->session.lock());
  }
  {
    auto controller = session_init(test::make_shared_client());
    // A poisoned install gate is refused with the same text as a poisoned session lock.
    poison(controller->install_gate);
    auto result = audio_check_start_blocking(*controller, settings, std::nullopt, std::nullopt, nullptr, sink);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), "Session lock poisoned");
  }
  {
    auto controller = session_init(test::make_shared_client());
    poison(controller->session);
    auto result = audio_check_start_blocking(*controller, settings, std::nullopt, std::nullopt, nullptr, sink);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), "Session lock poisoned");
  }
  // The sink is shared by all three blocks, so this proves that none of the refusals emitted
  // anything.
  EXPECT_TRUE(sink.all().empty());
}

}  // namespace
}  // namespace kavro::session
