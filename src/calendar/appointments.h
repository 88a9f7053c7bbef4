#pragma once
// The server's appointment records and their strict reader. A reply of the appointments query is a
// JSON array; each element is an object (or an array of six or seven values in the same order):
//
//   "id"           string, required, not empty
//   "studentId"    string, optional (missing: "")
//   "studentName"  string, optional (missing: "")
//   "startsAt"     string, required (a timestamp text)
//   "endsAt"       string, required
//   "status"       string, required
//   "lessonId"     string or null, optional (missing or null: none)
//
// Unknown keys are ignored; a value of another JSON type or a missing required key makes the
// element invalid, and one invalid element rejects the whole reply. (Repeated keys never get this
// far: the calendar's replies are read by the strict JSON reader, which refuses them.) Any thread.
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "calendar/ledger.h"
#include "common/json_util.h"

namespace kavro::calendar {

struct ApiAppointment {
  std::string id;
  std::string student_id;  // studentId
  std::string student_name;  // studentName
  std::string starts_at;  // startsAt
  std::string ends_at;  // endsAt
  std::string status;
  std::optional<std::string> lesson_id;  // lessonId
};

// The whole reply, or why it was rejected.
std::expected<std::vector<ApiAppointment>, std::string> read_appointments(const Json& reply);

// The slot of one appointment; none when a time is unreadable or the status is not one of
// "scheduled", "recording", "done", "missed" (exact case). End before start is kept as it is.
std::optional<CalendarSlot> appointment_to_slot(const ApiAppointment& appointment);

// Every readable appointment as a slot, in the server's order.
std::vector<CalendarSlot> slots_from_appointments(const std::vector<ApiAppointment>& appointments);

}  // namespace kavro::calendar
