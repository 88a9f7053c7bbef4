#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "calendar/appointments.h"
#include "calendar/ledger.h"

namespace kavro::calendar {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

CalendarSlot slot(std::string id, SlotStatus status = SlotStatus::scheduled, UnixSeconds starts = 1000,
                  UnixSeconds ends = 3700, std::optional<std::string> lesson = std::nullopt) {
  return CalendarSlot{id, "student-" + id, "Name " + id, std::move(lesson), starts, ends, status};
}

std::vector<CalendarAction> queue_of(const CalendarLedger& ledger) {
  std::vector<CalendarAction> out;
  for (const QueuedAction& queued : ledger.pending_actions) out.push_back(queued.action);
  return out;
}

// ---- the appointments reader ----

TEST(AppointmentReader, ReadsObjectsAndArraysInOrderWithDefaults) {
  const Json reply = Json::parse(R"([
    {"id":"a1","studentId":"s1","studentName":"Ana","startsAt":"2024-05-01T10:00:00Z",
     "endsAt":"2024-05-01T10:45:00Z","status":"scheduled","lessonId":null,"extra":{"x":1}},
    {"id":"a2","startsAt":"2024-05-01T11:00:00Z","endsAt":"2024-05-01T11:45:00Z","status":"recording","lessonId":"L2"},
    ["a3","s3","Bo","2024-05-01T12:00:00Z","2024-05-01T12:30:00Z","done"],
    ["a4","","","2024-05-01T13:00:00Z","2024-05-01T13:30:00Z","missed","L4"]
  ])");
  const auto read = read_appointments(reply);
  ASSERT_TRUE(read) << read.error();
  const auto slots = slots_from_appointments(*read);
  ASSERT_EQ(slots.size(), 4u);
  EXPECT_EQ(slots[0], (CalendarSlot{"a1", "s1", "Ana", std::nullopt, 1714557600, 1714560300, SlotStatus::scheduled}));
  EXPECT_EQ(slots[1], (CalendarSlot{"a2", "", "", "L2", 1714561200, 1714563900, SlotStatus::recording}));
  EXPECT_EQ(slots[2].status, SlotStatus::done);
  EXPECT_EQ(slots[3], (CalendarSlot{"a4", "", "", "L4", 1714568400, 1714570200, SlotStatus::missed}));
}

TEST(AppointmentReader, OneInvalidElementRejectsTheWholeReply) {
  const std::string good = R"({"id":"ok","startsAt":"2024-05-01T10:00Z","endsAt":"2024-05-01T11:00Z","status":"done"})";
  for (const std::string bad : {
           R"({"id":7,"startsAt":"2024-05-01T10:00Z","endsAt":"2024-05-01T11:00Z","status":"done"})",
           R"({"startsAt":"2024-05-01T10:00Z","endsAt":"2024-05-01T11:00Z","status":"done"})",
           R"({"id":"x","studentId":null,"startsAt":"2024-05-01T10:00Z","endsAt":"2024-05-01T11:00Z","status":"done"})",
           R"({"id":"x","startsAt":"2024-05-01T10:00Z","endsAt":"2024-05-01T11:00Z","status":"done","lessonId":5})",
           R"({"id":"x","startsAt":1714557600,"endsAt":"2024-05-01T11:00Z","status":"done"})",
           R"(["x","s","n","2024-05-01T10:00Z","2024-05-01T11:00Z"])",
           R"(["x","s","n","2024-05-01T10:00Z","2024-05-01T11:00Z","done",null,"more"])",
           R"(["x",null,"n","2024-05-01T10:00Z","2024-05-01T11:00Z","done"])",
           R"("x")", R"(null)"}) {
    EXPECT_FALSE(read_appointments(Json::parse("[" + good + "," + bad + "]"))) << bad;
  }
  EXPECT_FALSE(read_appointments(Json::parse(R"({"items":[]})")));
  EXPECT_TRUE(read_appointments(Json::parse("[" + good + "]")));
}

TEST(AppointmentReader, BadTimesAndUnknownStatusesDropOnlyThatAppointment) {
  const Json reply = Json::parse(R"([
    {"id":"keep1","startsAt":"2024-05-01T10:00Z","endsAt":"2024-05-01T09:00Z","status":"scheduled"},
    {"id":"cancelled","startsAt":"2024-05-01T10:00Z","endsAt":"2024-05-01T11:00Z","status":"cancelled"},
    {"id":"upper","startsAt":"2024-05-01T10:00Z","endsAt":"2024-05-01T11:00Z","status":"Scheduled"},
    {"id":"badtime","startsAt":"soon","endsAt":"2024-05-01T11:00Z","status":"scheduled"},
    {"id":"huge","startsAt":"99999999999999-05-01T10:00Z","endsAt":"2024-05-01T11:00Z","status":"scheduled"},
    {"id":"keep2","startsAt":"2024-05-01T12:00Z","endsAt":"2024-05-01T13:00Z","status":"missed"}
  ])");
  const auto read = read_appointments(reply);
  ASSERT_TRUE(read);
  const auto slots = slots_from_appointments(*read);
  ASSERT_EQ(slots.size(), 2u);
  EXPECT_EQ(slots[0].id, "keep1");  // an end before the start is kept as it is
  EXPECT_EQ(slots[1].id, "keep2");
}

// ---- fetches ----

TEST(LedgerFetch, ReplacesLinksAdoptedLessonAndFinishesStaleRecordings) {
  CalendarLedger ledger;
  ledger.current_recording = CurrentRecording{"sess-1", std::nullopt, 500};
  const auto applied = ledger_apply_fetched_outcome(
      ledger, {slot("a", SlotStatus::recording, 0, 10, "other"), slot("b", SlotStatus::recording, 0, 10, "sess-1"),
               slot("c", SlotStatus::recording, 0, 10, "sess-1"), slot("d")});
  EXPECT_EQ(applied, FetchApplied::replaced);
  EXPECT_EQ(ledger.current_recording->appointment_id, "b");
  EXPECT_EQ(ledger.slots[0].status, SlotStatus::done);
  EXPECT_EQ(ledger.slots[1].status, SlotStatus::recording);
  EXPECT_EQ(ledger.slots[2].status, SlotStatus::done);
  EXPECT_THAT(queue_of(ledger), ElementsAre(CalendarAction{FinishAction{"a"}}, CalendarAction{FinishAction{"c"}}));
}

TEST(LedgerFetch, WithoutRecordingEveryRecordingSlotIsStale) {
  CalendarLedger ledger;
  EXPECT_TRUE(ledger_apply_fetched(ledger, {slot("a", SlotStatus::recording)}));
  EXPECT_EQ(ledger.slots[0].status, SlotStatus::done);
  EXPECT_THAT(queue_of(ledger), ElementsAre(CalendarAction{FinishAction{"a"}}));
}

TEST(LedgerFetch, QueuedChangesDeferAndAnEqualListIsUnchanged) {
  CalendarLedger ledger;
  ledger.slots = {slot("a"), slot("b", SlotStatus::recording)};
  queue_action(ledger, SkipAction{"x"});
  EXPECT_EQ(ledger_apply_fetched_outcome(ledger, {slot("z")}), FetchApplied::deferred);
  EXPECT_EQ(ledger.slots.size(), 2u);

  ledger.pending_actions.clear();
  // Equal in all seven fields: unchanged, and the recording slot is not finished.
  EXPECT_EQ(ledger_apply_fetched_outcome(ledger, {slot("a"), slot("b", SlotStatus::recording)}), FetchApplied::unchanged);
  EXPECT_FALSE(ledger_apply_fetched(ledger, {slot("a"), slot("b", SlotStatus::recording)}));
  EXPECT_THAT(ledger.pending_actions, IsEmpty());
  // One field differs (a lessonId present vs missing): replaced.
  EXPECT_TRUE(ledger_apply_fetched(ledger, {slot("a", SlotStatus::scheduled, 1000, 3700, "L"), slot("c")}));
}

// ---- the operations ----

TEST(LedgerOperations, StartFinishHandoffAndSkipQueueTheirChanges) {
  CalendarLedger ledger;
  ledger.slots = {slot("a"), slot("b", SlotStatus::missed), slot("c"), slot("done", SlotStatus::done)};

  ASSERT_TRUE(ledger_check_startable(ledger, "a"));
  ASSERT_TRUE(ledger_mark_started(ledger, std::string("a"), "s1", 100));
  EXPECT_EQ(ledger.slots[0].status, SlotStatus::recording);
  EXPECT_EQ(ledger.slots[0].lesson_id, "s1");
  EXPECT_EQ(ledger.current_recording, (CurrentRecording{"s1", "a", 100}));

  ASSERT_TRUE(ledger_handoff(ledger, "b", "s2", 200));  // a missed slot may be handed to
  EXPECT_EQ(ledger.slots[0].status, SlotStatus::done);
  EXPECT_EQ(ledger.slots[1].status, SlotStatus::recording);
  EXPECT_EQ(ledger.current_recording, (CurrentRecording{"s2", "b", 200}));

  ASSERT_TRUE(ledger_skip(ledger, "c"));  // allowed while recording
  EXPECT_EQ(ledger.slots[2].status, SlotStatus::missed);

  ASSERT_TRUE(ledger_finish_current(ledger));
  EXPECT_EQ(ledger.slots[1].status, SlotStatus::done);
  EXPECT_FALSE(ledger.current_recording);

  EXPECT_THAT(queue_of(ledger), ElementsAre(CalendarAction{StartAction{"a", "s1"}},
                                            CalendarAction{HandoffAction{"a", "b", "s2"}},
                                            CalendarAction{SkipAction{"c"}}, CalendarAction{FinishAction{"b"}}));
}

TEST(LedgerOperations, RefusalsLeaveTheLedgerUnchanged) {
  CalendarLedger base;
  base.slots = {slot("a"), slot("rec", SlotStatus::recording), slot("done", SlotStatus::done),
                slot("missed", SlotStatus::missed)};
  struct Case {
    const char* name;
    std::optional<CurrentRecording> current;
    std::function<LedgerResult(CalendarLedger&)> step;
    CalendarError expected;
  };
  const CurrentRecording recording{"s1", "a", 10};
  const CurrentRecording outside{"s1", std::nullopt, 10};
  const std::vector<Case> cases = {
      {"check while recording", outside, [](auto& l) { return ledger_check_startable(l, "missed"); },
       CalendarError::already_recording},
      {"check unknown", std::nullopt, [](auto& l) { return ledger_check_startable(l, "zz"); }, CalendarError::unknown_slot},
      {"check done", std::nullopt, [](auto& l) { return ledger_check_startable(l, "done"); }, CalendarError::not_startable},
      {"check recording", std::nullopt, [](auto& l) { return ledger_check_startable(l, "rec"); },
       CalendarError::not_startable},
      {"mark other session", outside,
       [](auto& l) { return ledger_mark_started(l, std::string("missed"), "s2", 0); }, CalendarError::already_recording},
      {"mark linked session", recording,
       [](auto& l) { return ledger_mark_started(l, std::string("missed"), "s1", 0); }, CalendarError::already_recording},
      {"mark unknown", std::nullopt, [](auto& l) { return ledger_mark_started(l, std::string("zz"), "s", 0); },
       CalendarError::unknown_slot},
      {"mark done", std::nullopt, [](auto& l) { return ledger_mark_started(l, std::string("done"), "s", 0); },
       CalendarError::not_startable},
      {"finish nothing", std::nullopt, [](auto& l) { return ledger_finish_current(l); }, CalendarError::not_recording},
      {"handoff nothing", std::nullopt, [](auto& l) { return ledger_handoff(l, "missed", "s2", 0); },
       CalendarError::not_recording},
      {"handoff to self", recording, [](auto& l) { return ledger_handoff(l, "a", "s2", 0); },
       CalendarError::not_startable},
      {"handoff unknown", recording, [](auto& l) { return ledger_handoff(l, "zz", "s2", 0); },
       CalendarError::unknown_slot},
      {"handoff to done", recording, [](auto& l) { return ledger_handoff(l, "done", "s2", 0); },
       CalendarError::not_startable},
      {"skip unknown", std::nullopt, [](auto& l) { return ledger_skip(l, "zz"); }, CalendarError::unknown_slot},
      {"skip recording", std::nullopt, [](auto& l) { return ledger_skip(l, "rec"); }, CalendarError::not_startable},
      {"skip done", std::nullopt, [](auto& l) { return ledger_skip(l, "done"); }, CalendarError::not_startable},
      {"skip missed", std::nullopt, [](auto& l) { return ledger_skip(l, "missed"); }, CalendarError::not_startable},
  };
  for (const auto& c : cases) {
    CalendarLedger ledger = base;
    ledger.current_recording = c.current;
    const auto result = c.step(ledger);
    ASSERT_FALSE(result) << c.name;
    EXPECT_EQ(result.error(), c.expected) << c.name;
    EXPECT_EQ(ledger.slots, base.slots) << c.name;
    EXPECT_EQ(ledger.current_recording, c.current) << c.name;
    EXPECT_THAT(ledger.pending_actions, IsEmpty()) << c.name;
  }
  EXPECT_EQ(calendar_error_text(CalendarError::already_recording), "already_recording");
  EXPECT_EQ(calendar_error_text(CalendarError::not_startable), "not_startable");
}

TEST(LedgerOperations, AdoptedLessonIsLinkedByMarkStartedAndHandedOffWithStart) {
  CalendarLedger ledger;
  ledger.slots = {slot("a"), slot("b")};
  ledger_sync_session(ledger, std::string("s1"), 30, 1000);
  EXPECT_EQ(ledger.current_recording, (CurrentRecording{"s1", std::nullopt, 970}));
  ASSERT_TRUE(ledger_mark_started(ledger, std::string("a"), "s1", 2000));
  EXPECT_EQ(ledger.current_recording, (CurrentRecording{"s1", "a", 970}));  // keeps its own start

  CalendarLedger outside;
  outside.slots = {slot("b")};
  ledger_sync_session(outside, std::string("s9"), 0, 50);
  ASSERT_TRUE(ledger_mark_started(outside, std::nullopt, "s9", 60));  // no appointment: nothing queued
  EXPECT_THAT(outside.pending_actions, IsEmpty());
  ASSERT_TRUE(ledger_handoff(outside, "b", "s10", 70));
  EXPECT_THAT(queue_of(outside), ElementsAre(CalendarAction{StartAction{"b", "s10"}}));
}

TEST(LedgerOperations, SyncSessionFollowsTheLiveLesson) {
  CalendarLedger ledger;
  ledger.slots = {slot("a", SlotStatus::recording)};
  ledger.current_recording = CurrentRecording{"s1", "a", 10};
  ledger_sync_session(ledger, std::string("s1"), 999, 2000);  // same session: unchanged
  EXPECT_EQ(ledger.current_recording, (CurrentRecording{"s1", "a", 10}));
  ledger_sync_session(ledger, std::string("s2"), 5, 2000);  // another lesson: finish, adopt
  EXPECT_EQ(ledger.slots[0].status, SlotStatus::done);
  EXPECT_EQ(ledger.current_recording, (CurrentRecording{"s2", std::nullopt, 1995}));
  ledger_sync_session(ledger, std::nullopt, 0, 2100);  // ended
  EXPECT_FALSE(ledger.current_recording);
  EXPECT_THAT(queue_of(ledger), ElementsAre(CalendarAction{FinishAction{"a"}}));
  // Finish is queued even when the slot is gone.
  ledger.current_recording = CurrentRecording{"s3", "gone", 0};
  ASSERT_TRUE(ledger_finish_current(ledger));
  EXPECT_EQ(ledger.pending_actions.back().action, CalendarAction{FinishAction{"gone"}});
}

TEST(LedgerOperations, QueueKeepsTheLatestFiftyAndPopsByTicket) {
  CalendarLedger ledger;
  queue_action(ledger, SkipAction{"0"});
  const QueuedAction first = *peek_pending_action(ledger);
  for (int i = 1; i < 51; ++i) queue_action(ledger, SkipAction{std::to_string(i)});
  ASSERT_EQ(ledger.pending_actions.size(), kMaxPendingActions);
  const QueuedAction front = *peek_pending_action(ledger);
  EXPECT_EQ(front.action, CalendarAction{SkipAction{"1"}});
  EXPECT_NE(front.ticket, first.ticket);
  // The dropped action's ticket removes nothing; the front's removes the front.
  EXPECT_FALSE(pop_pending_action(ledger, first.ticket));
  EXPECT_EQ(ledger.pending_actions.size(), kMaxPendingActions);
  EXPECT_TRUE(pop_pending_action(ledger, front.ticket));
  EXPECT_FALSE(pop_pending_action(ledger, front.ticket));
  EXPECT_EQ(peek_pending_action(ledger)->action, CalendarAction{SkipAction{"2"}});
  EXPECT_EQ(ledger.pending_actions.size(), 49u);
  CalendarLedger empty;
  EXPECT_EQ(peek_pending_action(empty), std::nullopt);
  EXPECT_FALSE(pop_pending_action(empty, 1));
}

TEST(LedgerOperations, StudentAndPlannedMinutes) {
  CalendarLedger ledger;
  ledger.slots = {slot("a", SlotStatus::scheduled, 0, 2700), slot("b", SlotStatus::scheduled, 0, 2701),
                  slot("c", SlotStatus::scheduled, 100, 50), slot("d", SlotStatus::scheduled, INT64_MIN, INT64_MAX),
                  CalendarSlot{"e", "", "", std::nullopt, 0, 0, SlotStatus::scheduled}};
  EXPECT_EQ(slot_planned_minutes(ledger, "a"), 45u);
  EXPECT_EQ(slot_planned_minutes(ledger, "b"), 46u);
  EXPECT_EQ(slot_planned_minutes(ledger, "c"), 1u);
  EXPECT_EQ(slot_planned_minutes(ledger, "d"), UINT32_MAX);
  EXPECT_EQ(slot_planned_minutes(ledger, "zz"), std::nullopt);
  EXPECT_EQ(slot_student_id(ledger, "a"), "student-a");
  EXPECT_EQ(slot_student_id(ledger, "e"), std::nullopt);
  EXPECT_EQ(slot_student_id(ledger, "zz"), std::nullopt);
}

}  // namespace
}  // namespace kavro::calendar
