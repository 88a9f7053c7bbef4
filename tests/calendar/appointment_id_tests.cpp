// An appointment's id names it in the addresses of its status changes, so an empty one is refused
// where the server's reply is read: the whole reply, as for any other invalid record, and nothing
// of it reaches the ledger (which then never queues ".../appointments//skip").
#include <string>

#include <gtest/gtest.h>

#include "calendar/appointments.h"
#include "calendar/calendar_hub.h"
#include "calendar/ledger.h"

namespace kavro::calendar {
namespace {

TEST(AppointmentIds, AnEmptyIdRejectsTheReply) {
  const std::string good = R"({"id":"ok","startsAt":"2024-05-01T10:00Z","endsAt":"2024-05-01T11:00Z","status":"scheduled"})";
  for (const std::string empty : {
           R"({"id":"","startsAt":"2024-05-01T10:00Z","endsAt":"2024-05-01T11:00Z","status":"scheduled"})",
           R"(["","s","n","2024-05-01T10:00Z","2024-05-01T11:00Z","scheduled"])"}) {
    auto read = read_appointments(Json::parse("[" + good + "," + empty + "]"));
    ASSERT_FALSE(read.has_value()) << empty;
    EXPECT_EQ(read.error(), "appointment 1: field `id` is empty");
  }
  // A blank id is an id: only the empty one vanishes from an address, and the escaping keeps any
  // other one a single segment.
  auto blank = read_appointments(Json::parse(
      R"([{"id":" ","startsAt":"2024-05-01T10:00Z","endsAt":"2024-05-01T11:00Z","status":"scheduled"}])"));
  ASSERT_TRUE(blank.has_value());
  CalendarLedger ledger;
  ledger.slots = slots_from_appointments(*blank);
  ASSERT_TRUE(ledger_skip(ledger, " ").has_value());
  EXPECT_EQ(action_request(peek_pending_action(ledger)->action).path, "/api/v1/appointments/%20/skip");
  EXPECT_EQ(ledger_skip(ledger, ""), std::unexpected(CalendarError::unknown_slot));
}

}  // namespace
}  // namespace kavro::calendar
