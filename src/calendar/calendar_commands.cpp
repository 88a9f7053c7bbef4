#include "calendar/calendar_commands.h"

#include <utility>

#include "calendar/ledger_view.h"
#include "session/lesson_start.h"
#include "session/lesson_stop.h"
#include "session/session_toggle.h"

namespace kavro::calendar {
namespace {

std::unexpected<std::string> refusal(std::string_view text) { return std::unexpected(std::string(text)); }
std::unexpected<std::string> refusal(CalendarError error) { return refusal(calendar_error_text(error)); }

// A refusal of a slot the ledger holds no data of: the page shows an appointment the last fetch did
// not bring (a new one, or the first fetch still to come). The page tells the tutor the schedule is
// refreshing, so the fetch is asked for at the next tick rather than in up to 30 s.
std::unexpected<std::string> refusal_of_slot(CalendarHub& hub, CalendarError error) {
  if (error == CalendarError::unknown_slot) request_calendar_refresh(hub);
  return refusal(error);
}

// Whether the lesson a start answered is the one it made for `appointment_id`: a start that met a
// lesson recording already (one a toggle started meanwhile) answers that lesson's status instead.
// A lesson that ended meanwhile gives no sign either way, so it counts as the start's own.
bool started_for(session::SessionController& controller, const std::string& session_id,
                 const std::string& appointment_id) {
  auto lesson = session::current_lesson(controller);
  if (!lesson || lesson->id() != session_id) return true;
  return lesson->appointment_id() == appointment_id;
}

// The appointment the corner card offers after the current lesson; none unless a lesson records
// and a next appointment is offered.
std::optional<std::string> next_offered(CalendarHub& hub, UnixSeconds now) {
  auto ledger = hub.ledger.lock();
  const LedgerView view = ledger_view(*ledger, now);
  const auto* recording = std::get_if<RecordingView>(&view);
  if (recording == nullptr || !recording->next) return std::nullopt;
  return recording->next->appointment_id;
}

}  // namespace

CalendarBusyGuard::CalendarBusyGuard(CalendarHub& hub) : hub_(hub) {
  bool clear = false;
  acquired_ = hub_.calendar_busy.compare_exchange_strong(clear, true);
}

CalendarBusyGuard::~CalendarBusyGuard() {
  if (acquired_) hub_.calendar_busy.store(false);
}

asio::awaitable<CommandResult> calendar_start(CalendarCommandEnv env, std::string appointment_id) {
  CalendarBusyGuard busy(*env.hub);
  if (!busy.acquired()) co_return refusal(kCalendarBusy);
  const UnixSeconds now = env.calendar.unix_now();
  // A lesson running already, also one started outside the calendar, becomes the current recording.
  ledger_reconcile(*env.hub, env.calendar, now);

  std::optional<std::string> student;
  std::optional<std::uint32_t> planned;
  {
    auto ledger = env.hub->ledger.lock();
    if (auto startable = ledger_check_startable(*ledger, appointment_id); !startable) {
      co_return refusal_of_slot(*env.hub, startable.error());
    }
    student = slot_student_id(*ledger, appointment_id);
    planned = slot_planned_minutes(*ledger, appointment_id);
  }
  session::StartRequest request{.student = std::move(student), .planned = planned, .appointment = appointment_id};
  auto started = co_await session::run_session_job(
      [&] { return session::start_session(*env.session, env.lesson, std::move(request)); });
  if (!started) co_return std::unexpected(std::move(started.error()));
  if (!started->session_id) co_return refusal(kNoSession);
  const std::string session_id = *started->session_id;
  if (!started_for(*env.session, session_id, appointment_id)) co_return refusal(CalendarError::already_recording);

  LedgerResult marked;
  {
    auto ledger = env.hub->ledger.lock();
    marked = ledger_mark_started(*ledger, appointment_id, session_id, now);
  }
  // Refused: the lesson records on, and the next reconcile adopts it.
  if (!marked) co_return refusal(marked.error());
  emit_calendar_changed(*env.hub, env.calendar);
  co_return CommandResult{};
}

asio::awaitable<CommandResult> calendar_finish(CalendarCommandEnv env) {
  CalendarBusyGuard busy(*env.hub);
  if (!busy.acquired()) co_return refusal(kCalendarBusy);
  ledger_reconcile(*env.hub, env.calendar, env.calendar.unix_now());

  auto stopped = co_await session::run_session_job([&] { return session::stop_session(*env.session, env.lesson); });
  if (!stopped) co_return std::unexpected(std::move(stopped.error()));
  {
    auto ledger = env.hub->ledger.lock();
    // Nothing recording is a finish all the same.
    (void)ledger_finish_current(*ledger);
  }
  emit_calendar_changed(*env.hub, env.calendar);
  co_return CommandResult{};
}

asio::awaitable<CommandResult> calendar_handoff(CalendarCommandEnv env) {
  CalendarBusyGuard busy(*env.hub);
  if (!busy.acquired()) co_return refusal(kCalendarBusy);
  const UnixSeconds now = env.calendar.unix_now();
  ledger_reconcile(*env.hub, env.calendar, now);

  const std::optional<std::string> next = next_offered(*env.hub, now);
  if (!next) co_return refusal(CalendarError::not_startable);
  std::optional<std::uint32_t> planned;
  {
    auto ledger = env.hub->ledger.lock();
    planned = slot_planned_minutes(*ledger, *next);
  }
  // No student: the hand-over starts the next lesson without one.
  session::StartRequest request{.student = std::nullopt, .planned = planned, .appointment = *next};
  auto job = co_await session::run_session_job([&]() -> std::expected<session::SessionStatus, std::string> {
    auto stopped = session::stop_session(*env.session, env.lesson);
    if (!stopped) return stopped;
    return session::start_session(*env.session, env.lesson, std::move(request));
  });
  if (job && job->session_id && !started_for(*env.session, *job->session_id, *next)) {
    job = refusal(CalendarError::already_recording);
  }
  if (!job) {
    // The appointment being left is over either way; the next one stays as it was.
    {
      auto ledger = env.hub->ledger.lock();
      (void)ledger_finish_current(*ledger);
    }
    emit_calendar_changed(*env.hub, env.calendar);
    co_return std::unexpected(std::move(job.error()));
  }
  if (!job->session_id) co_return refusal(kNoSession);

  LedgerResult handed;
  {
    auto ledger = env.hub->ledger.lock();
    handed = ledger_handoff(*ledger, *next, *job->session_id, now);
  }
  if (!handed) co_return refusal(handed.error());
  emit_calendar_changed(*env.hub, env.calendar);
  co_return CommandResult{};
}

CommandResult calendar_skip(CalendarHub& hub, const CalendarEnv& env, std::string_view appointment_id) {
  LedgerResult skipped;
  {
    auto ledger = hub.ledger.lock();
    skipped = ledger_skip(*ledger, appointment_id);
  }
  if (!skipped) return refusal_of_slot(hub, skipped.error());
  emit_calendar_changed(hub, env);
  return {};
}

}  // namespace kavro::calendar
