#pragma once
// The calendar ledger: the local copy of the tutor's appointments (the slots of the last accepted
// fetch), the queue of status changes the server has not yet received, and the lesson that records
// now with the appointment it belongs to.
//
// Every operation here is one step on a `CalendarLedger` that the caller holds under the hub's
// ledger lock (calendar_hub.h) for exactly that step, never across a server request, a lesson start
// or stop, or an event. Refusals are values and come before any change: a refused operation leaves
// the ledger as it was. Slots are found by byte-wise id; with two slots of one id the first counts.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "calendar/timestamps.h"

namespace kavro::calendar {

enum class SlotStatus : std::uint8_t { scheduled = 0, recording = 1, done = 2, missed = 3 };

struct CalendarSlot {
  std::string id;
  std::string student_id;    // may be empty
  std::string student_name;  // what the corner card shows; may be empty
  std::optional<std::string> lesson_id;  // the session recorded for this appointment
  UnixSeconds starts_at = 0;
  UnixSeconds ends_at = 0;
  SlotStatus status = SlotStatus::scheduled;

  bool operator==(const CalendarSlot&) const = default;
};

// The status changes that wait for the server, in the order the variant lists them.
struct StartAction {
  std::string appointment_id;
  std::string lesson_id;  // lessonId: the session id of the new lesson
  bool operator==(const StartAction&) const = default;
};
struct FinishAction {
  std::string appointment_id;
  bool operator==(const FinishAction&) const = default;
};
struct HandoffAction {
  std::string appointment_id;  // the appointment being left
  std::string next_appointment_id;  // nextAppointmentId
  std::string next_lesson_id;  // nextLessonId: the new session id
  bool operator==(const HandoffAction&) const = default;
};
struct SkipAction {
  std::string appointment_id;
  bool operator==(const SkipAction&) const = default;
};
using CalendarAction = std::variant<StartAction, FinishAction, HandoffAction, SkipAction>;

struct CurrentRecording {
  std::string session_id;
  std::optional<std::string> appointment_id;  // none for a lesson started outside the calendar, until linked
  UnixSeconds started_at = 0;
  bool operator==(const CurrentRecording&) const = default;
};

// The most status changes kept; queueing one more drops the oldest.
inline constexpr std::size_t kMaxPendingActions = 50;

// A status change in the queue with its ticket: a number no other queued action of this ledger
// ever had, so the sync removes the action it sent, not whatever is at the front by then (the
// front it sent may have been dropped by a full queue while the request ran).
struct QueuedAction {
  std::uint64_t ticket = 0;
  CalendarAction action;
  bool operator==(const QueuedAction&) const = default;
};

struct CalendarLedger {
  std::vector<CalendarSlot> slots;             // in the order of the last accepted fetch
  std::deque<QueuedAction> pending_actions;    // oldest first, at most kMaxPendingActions
  std::uint64_t next_ticket = 1;               // the ticket of the next queued action
  std::optional<CurrentRecording> current_recording;
};

// The ledger's refusals; each code's text is what a calendar command answers.
enum class CalendarError : std::uint8_t { already_recording = 0, not_recording = 1, unknown_slot = 2, not_startable = 3 };
std::string_view calendar_error_text(CalendarError error);

using LedgerResult = std::expected<void, CalendarError>;

// What a fetch did to the ledger.
enum class FetchApplied {
  replaced,   // the slots are the fetched list now
  unchanged,  // the fetched list equals the slots in every field
  deferred,   // status changes are queued: the fetch may predate them and is discarded
};

// Takes a fetched slot list. Unless deferred or unchanged, replaces the slots, links a recording
// without appointment to the first recording slot whose lesson_id is its session, then sets every
// other slot the server shows recording to done and queues Finish for it.
FetchApplied ledger_apply_fetched_outcome(CalendarLedger& ledger, std::vector<CalendarSlot> fetched);
// True when the slots were replaced.
bool ledger_apply_fetched(CalendarLedger& ledger, std::vector<CalendarSlot> fetched);

// Aligns the current recording with the live lesson: unchanged for the same session, finished (as
// ledger_finish_current) when the lesson ended or another one runs, and a new live lesson is adopted
// without appointment, started `elapsed_sec` before `now`.
void ledger_sync_session(CalendarLedger& ledger, const std::optional<std::string>& live, std::int64_t elapsed_sec,
                         UnixSeconds now);

// Whether a lesson may start for the appointment (nothing records; the slot is scheduled or missed).
LedgerResult ledger_check_startable(const CalendarLedger& ledger, std::string_view appointment_id);

// Records a started lesson, with its appointment (marked recording, Start queued) or without.
LedgerResult ledger_mark_started(CalendarLedger& ledger, const std::optional<std::string>& appointment_id,
                                 const std::string& session_id, UnixSeconds started_at);

// Ends the current recording; its slot becomes done and Finish is queued (also without a slot).
LedgerResult ledger_finish_current(CalendarLedger& ledger);

// Closes the current appointment and opens `next` with the new session in one step; queues Handoff,
// or Start when the lesson had no appointment.
LedgerResult ledger_handoff(CalendarLedger& ledger, const std::string& next, const std::string& new_session_id,
                            UnixSeconds started_at);

// Marks a scheduled appointment missed and queues Skip; allowed while a lesson records.
LedgerResult ledger_skip(CalendarLedger& ledger, std::string_view appointment_id);

// The slot's student_id; none for an unknown id or an empty student_id.
std::optional<std::string> slot_student_id(const CalendarLedger& ledger, std::string_view appointment_id);
// ceil(max(ends_at - starts_at, 60) / 60): a slot plans at least one minute. None for an unknown id.
std::optional<std::uint32_t> slot_planned_minutes(const CalendarLedger& ledger, std::string_view appointment_id);

// A copy of the oldest queued action with its ticket, or none.
std::optional<QueuedAction> peek_pending_action(const CalendarLedger& ledger);
// Removes the queued action with this ticket, wherever it is; false when it is no longer queued.
bool pop_pending_action(CalendarLedger& ledger, std::uint64_t ticket);

// Appends, dropping the oldest when the queue is full.
void queue_action(CalendarLedger& ledger, CalendarAction action);

}  // namespace kavro::calendar
