#pragma once
// The calendar's lesson commands: "calendar_start" {appointmentId}, "calendar_finish",
// "calendar_handoff" and "calendar_skip" {appointmentId}. The first three drive the recording
// session (a lesson start, a stop, or a stop and a start) and then record the outcome in the ledger;
// the skip only changes the ledger. Every success announces the change (emit_calendar_changed),
// which refreshes the corner card and has the next tick send the queued status change.
//
//   command           refusals (the page translates the codes)
//   calendar_start    busy, already_recording, unknown_slot, not_startable, no_session,
//                     the lesson start's own text, "Session task join error: {}"
//   calendar_finish   busy, the stop's own text, "Session task join error: {}"
//   calendar_handoff  busy, not_startable, not_recording, unknown_slot, no_session,
//                     the stop's or start's own text, "Session task join error: {}"
//   calendar_skip     unknown_slot, not_startable
//
// An unknown_slot of the start or the skip also asks for a sync at the next tick: the page showed an
// appointment the ledger has not fetched yet, and tells the tutor the schedule is refreshing.
//
// Start, finish and hand-over exclude each other through the hub's calendar_busy flag, held from the
// command's first step to its answer (the tick leaves the reconcile to the command meanwhile); the
// skip takes no flag and may run at any time. None of them holds the ledger lock across the lesson
// start or stop, and none talks to the server itself: the queued change reaches it through the sync.
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <asio/awaitable.hpp>

#include "calendar/calendar_hub.h"
#include "session/lesson_env.h"
#include "session/session_controller.h"

namespace kavro::calendar {

inline constexpr std::string_view kCalendarBusy = "busy";
inline constexpr std::string_view kNoSession = "no_session";

// Holds the hub's calendar_busy for one command: taken by a compare-and-set from clear, and cleared
// again when the guard goes, whatever path the command leaves by.
class CalendarBusyGuard {
 public:
  explicit CalendarBusyGuard(CalendarHub& hub);
  ~CalendarBusyGuard();
  CalendarBusyGuard(const CalendarBusyGuard&) = delete;
  CalendarBusyGuard& operator=(const CalendarBusyGuard&) = delete;

  // False when another command held the flag; the guard then leaves it alone.
  bool acquired() const { return acquired_; }

 private:
  CalendarHub& hub_;
  bool acquired_;
};

// What the lesson commands reach: the hub with its environment, the session controller and what a
// lesson start or stop uses of the program.
struct CalendarCommandEnv {
  std::shared_ptr<CalendarHub> hub;
  CalendarEnv calendar;
  std::shared_ptr<session::SessionController> session;
  session::LessonEnv lesson;
};

using CommandResult = std::expected<void, std::string>;

// Starts a lesson for the appointment, with its student and planned length; the new lesson carries
// the appointment. A lesson that records already (also one started outside the calendar) refuses.
// A runtime task; the lesson start runs on the blocking pool.
asio::awaitable<CommandResult> calendar_start(CalendarCommandEnv env, std::string appointment_id);

// Stops the lesson and finishes its appointment; succeeds also when nothing records. A runtime task.
asio::awaitable<CommandResult> calendar_finish(CalendarCommandEnv env);

// Stops the lesson and starts the one of the next appointment the corner card offers, in one job on
// the blocking pool. When the stop or the start fails, the appointment being left is finished and
// the next one stays as it was. A runtime task.
asio::awaitable<CommandResult> calendar_handoff(CalendarCommandEnv env);

// Marks a scheduled appointment as not held; allowed while a lesson records. Any thread.
CommandResult calendar_skip(CalendarHub& hub, const CalendarEnv& env, std::string_view appointment_id);

}  // namespace kavro::calendar
