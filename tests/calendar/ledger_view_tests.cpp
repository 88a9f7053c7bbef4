#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "calendar/ledger_view.h"
#include "calendar/timestamps.h"

namespace kavro::calendar {
namespace {

UnixSeconds at(const char* text) { return parse_timestamp(text).value(); }

CalendarSlot slot(std::string id, const char* starts, const char* ends, SlotStatus status = SlotStatus::scheduled) {
  return CalendarSlot{id, "s-" + id, "Name " + id, std::nullopt, at(starts), at(ends), status};
}

std::string view_text(const CalendarLedger& ledger, const char* now) {
  return dump_json(ledger_view_json(ledger_view(ledger, at(now))));
}

TEST(LedgerView, StartWindowBoundaries) {
  CalendarLedger ledger;
  ledger.slots = {slot("a", "2024-05-01T10:00Z", "2024-05-01T10:45Z")};
  struct Case {
    const char* now;
    const char* expected;
  };
  for (const Case& c : {
           Case{"2024-05-01T09:57:59Z", R"({"kind":"hidden"})"},
           Case{"2024-05-01T09:58:00Z",
                R"({"kind":"start","row":{"appointmentId":"a","student":"Name a","phase":{"kind":"soon","inSec":120}}})"},
           Case{"2024-05-01T09:59:59Z",
                R"({"kind":"start","row":{"appointmentId":"a","student":"Name a","phase":{"kind":"soon","inSec":1}}})"},
           Case{"2024-05-01T10:00:00Z",
                R"({"kind":"start","row":{"appointmentId":"a","student":"Name a","phase":{"kind":"late","lateSec":0}}})"},
           Case{"2024-05-01T10:05:00Z",
                R"({"kind":"start","row":{"appointmentId":"a","student":"Name a","phase":{"kind":"late","lateSec":300}}})"},
           Case{"2024-05-01T11:05:00Z",
                R"({"kind":"start","row":{"appointmentId":"a","student":"Name a","phase":{"kind":"late","lateSec":3900}}})"},
           Case{"2024-05-01T11:05:01Z", R"({"kind":"hidden"})"},
       }) {
    EXPECT_EQ(view_text(ledger, c.now), c.expected) << c.now;
  }
}

TEST(LedgerView, OnlyScheduledSlotsOfferThemselvesEarliestThenSmallestId) {
  CalendarLedger ledger;
  ledger.slots = {slot("missed", "2024-05-01T09:00Z", "2024-05-01T11:00Z", SlotStatus::missed),
                  slot("done", "2024-05-01T09:00Z", "2024-05-01T11:00Z", SlotStatus::done),
                  slot("b7", "2024-05-01T10:00Z", "2024-05-01T11:00Z"),
                  slot("a9", "2024-05-01T10:00Z", "2024-05-01T11:00Z"),
                  slot("later", "2024-05-01T10:01Z", "2024-05-01T11:00Z")};
  auto view = ledger_view(ledger, at("2024-05-01T10:00Z"));
  ASSERT_TRUE(std::holds_alternative<StartView>(view));
  EXPECT_EQ(std::get<StartView>(view).row.appointment_id, "a9");

  ledger.slots = {slot("ab", "2024-05-01T10:00Z", "2024-05-01T11:00Z"), slot("a", "2024-05-01T10:00Z", "2024-05-01T11:00Z")};
  view = ledger_view(ledger, at("2024-05-01T10:00Z"));
  EXPECT_EQ(std::get<StartView>(view).row.appointment_id, "a");
  // Ids compare as bytes: "\xC3..." (UTF-8) sorts after every ASCII id.
  ledger.slots = {slot("\xC3\xA9", "2024-05-01T10:00Z", "2024-05-01T11:00Z"), slot("z", "2024-05-01T10:00Z", "2024-05-01T11:00Z")};
  view = ledger_view(ledger, at("2024-05-01T10:00Z"));
  EXPECT_EQ(std::get<StartView>(view).row.appointment_id, "z");
}

TEST(LedgerView, RecordingRowsRunningOvertimeAndNext) {
  CalendarLedger ledger;
  ledger.slots = {slot("a", "2024-05-01T10:00Z", "2024-05-01T10:45Z", SlotStatus::recording),
                  slot("next", "2024-05-01T10:50Z", "2024-05-01T11:30Z")};
  ledger.current_recording = CurrentRecording{"s1", "a", at("2024-05-01T10:02Z")};
  EXPECT_EQ(view_text(ledger, "2024-05-01T10:40Z"),
            R"({"kind":"recording","current":{"appointmentId":"a","student":"Name a","phase":{"kind":"running","elapsedSec":2280},"remainingSec":300},"next":null})");
  EXPECT_EQ(view_text(ledger, "2024-05-01T10:45Z"),
            R"({"kind":"recording","current":{"appointmentId":"a","student":"Name a","phase":{"kind":"overtime","elapsedSec":2580},"remainingSec":0},"next":null})");
  EXPECT_EQ(view_text(ledger, "2024-05-01T10:50Z"),
            R"({"kind":"recording","current":{"appointmentId":"a","student":"Name a","phase":{"kind":"overtime","elapsedSec":2880},"remainingSec":0},"next":{"appointmentId":"next","student":"Name next","phase":{"kind":"late","lateSec":0}}})");
  // The clock set back before the recording's start.
  const auto back = ledger_view(ledger, at("2024-05-01T09:00Z"));
  EXPECT_EQ(std::get<RecordingView>(back).current.phase, Phase{RunningPhase{0}});
}

TEST(LedgerView, OwnSlotIsNeverOfferedAsNext) {
  CalendarLedger ledger;
  // The server still shows the current appointment as scheduled.
  ledger.slots = {slot("a", "2024-05-01T10:00Z", "2024-05-01T10:45Z")};
  ledger.current_recording = CurrentRecording{"s1", "a", at("2024-05-01T10:00Z")};
  const auto view = ledger_view(ledger, at("2024-05-01T10:10Z"));
  ASSERT_TRUE(std::holds_alternative<RecordingView>(view));
  EXPECT_EQ(std::get<RecordingView>(view).next, std::nullopt);
}

TEST(LedgerView, LessonWithoutAppointment) {
  CalendarLedger ledger;
  ledger.current_recording = CurrentRecording{"s1", std::nullopt, at("2024-05-01T10:00Z")};
  EXPECT_EQ(view_text(ledger, "2024-05-01T10:10Z"), R"({"kind":"hidden"})");
  ledger.slots = {slot("n", "2024-05-01T10:11Z", "2024-05-01T11:00Z")};
  EXPECT_EQ(view_text(ledger, "2024-05-01T10:10Z"),
            R"({"kind":"recording","current":{"appointmentId":null,"student":"","phase":{"kind":"running","elapsedSec":600}},"next":{"appointmentId":"n","student":"Name n","phase":{"kind":"soon","inSec":60}}})");
}

TEST(LedgerView, ExtremeSlotTimesNeitherWrapNorOfferThemselves) {
  CalendarLedger ledger;
  ledger.slots = {CalendarSlot{"far", "", "", std::nullopt, INT64_MIN, INT64_MIN + 5, SlotStatus::scheduled},
                  CalendarSlot{"wide", "", "", std::nullopt, INT64_MIN, INT64_MAX, SlotStatus::scheduled}};
  const auto view = ledger_view(ledger, 1714557600);
  ASSERT_TRUE(std::holds_alternative<StartView>(view));
  EXPECT_EQ(std::get<StartView>(view).row.appointment_id, "wide");
  EXPECT_EQ(std::get<StartView>(view).row.phase, Phase{LatePhase{INT64_MAX}});
}

}  // namespace
}  // namespace kavro::calendar
