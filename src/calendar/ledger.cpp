#include "calendar/ledger.h"

#include <algorithm>
#include <utility>

namespace kavro::calendar {
namespace {

CalendarSlot* find_slot(CalendarLedger& ledger, std::string_view id) {
  for (auto& slot : ledger.slots) {
    if (slot.id == id) return &slot;
  }
  return nullptr;
}

const CalendarSlot* find_slot(const CalendarLedger& ledger, std::string_view id) {
  for (const auto& slot : ledger.slots) {
    if (slot.id == id) return &slot;
  }
  return nullptr;
}

bool can_open(SlotStatus status) { return status == SlotStatus::scheduled || status == SlotStatus::missed; }

}  // namespace

std::string_view calendar_error_text(CalendarError error) {
  switch (error) {
    case CalendarError::already_recording: return "already_recording";
    case CalendarError::not_recording: return "not_recording";
    case CalendarError::unknown_slot: return "unknown_slot";
    case CalendarError::not_startable: return "not_startable";
  }
  return "not_startable";
}

void queue_action(CalendarLedger& ledger, CalendarAction action) {
  while (ledger.pending_actions.size() >= kMaxPendingActions) ledger.pending_actions.pop_front();
  ledger.pending_actions.push_back(QueuedAction{ledger.next_ticket++, std::move(action)});
}

FetchApplied ledger_apply_fetched_outcome(CalendarLedger& ledger, std::vector<CalendarSlot> fetched) {
  if (!ledger.pending_actions.empty()) return FetchApplied::deferred;
  if (fetched == ledger.slots) return FetchApplied::unchanged;
  ledger.slots = std::move(fetched);

  auto& current = ledger.current_recording;
  if (current && !current->appointment_id) {
    for (const auto& slot : ledger.slots) {
      if (slot.status == SlotStatus::recording && slot.lesson_id == current->session_id) {
        current->appointment_id = slot.id;
        break;
      }
    }
  }

  std::vector<std::string> stale;
  for (const auto& slot : ledger.slots) {
    if (slot.status != SlotStatus::recording) continue;
    if (current && current->appointment_id && slot.id == *current->appointment_id) continue;
    stale.push_back(slot.id);
  }
  for (auto& id : stale) {
    find_slot(ledger, id)->status = SlotStatus::done;
    queue_action(ledger, FinishAction{std::move(id)});
  }
  return FetchApplied::replaced;
}

bool ledger_apply_fetched(CalendarLedger& ledger, std::vector<CalendarSlot> fetched) {
  return ledger_apply_fetched_outcome(ledger, std::move(fetched)) == FetchApplied::replaced;
}

void ledger_sync_session(CalendarLedger& ledger, const std::optional<std::string>& live, std::int64_t elapsed_sec,
                         UnixSeconds now) {
  if (ledger.current_recording && live && ledger.current_recording->session_id == *live) return;
  if (ledger.current_recording) (void)ledger_finish_current(ledger);
  if (!live) return;
  // A wildly wrong elapsed time must not wrap the start time.
  UnixSeconds started = 0;
  if (__builtin_sub_overflow(now, elapsed_sec, &started)) started = elapsed_sec < 0 ? INT64_MAX : INT64_MIN;
  ledger.current_recording = CurrentRecording{*live, std::nullopt, started};
}

LedgerResult ledger_check_startable(const CalendarLedger& ledger, std::string_view appointment_id) {
  if (ledger.current_recording) return std::unexpected(CalendarError::already_recording);
  const CalendarSlot* slot = find_slot(ledger, appointment_id);
  if (slot == nullptr) return std::unexpected(CalendarError::unknown_slot);
  if (!can_open(slot->status)) return std::unexpected(CalendarError::not_startable);
  return {};
}

LedgerResult ledger_mark_started(CalendarLedger& ledger, const std::optional<std::string>& appointment_id,
                                 const std::string& session_id, UnixSeconds started_at) {
  auto& current = ledger.current_recording;
  if (current && (current->session_id != session_id || current->appointment_id)) {
    return std::unexpected(CalendarError::already_recording);
  }
  CalendarSlot* slot = nullptr;
  if (appointment_id) {
    slot = find_slot(ledger, *appointment_id);
    if (slot == nullptr) return std::unexpected(CalendarError::unknown_slot);
    if (!can_open(slot->status)) return std::unexpected(CalendarError::not_startable);
  }
  if (!current) {
    current = CurrentRecording{session_id, appointment_id, started_at};
  } else {
    current->appointment_id = appointment_id;  // the adopted lesson keeps its own start
  }
  if (!appointment_id) return {};
  slot->status = SlotStatus::recording;
  slot->lesson_id = session_id;
  queue_action(ledger, StartAction{*appointment_id, session_id});
  return {};
}

LedgerResult ledger_finish_current(CalendarLedger& ledger) {
  if (!ledger.current_recording) return std::unexpected(CalendarError::not_recording);
  const CurrentRecording finished = std::move(*ledger.current_recording);
  ledger.current_recording.reset();
  if (finished.appointment_id) {
    if (CalendarSlot* slot = find_slot(ledger, *finished.appointment_id)) slot->status = SlotStatus::done;
    queue_action(ledger, FinishAction{*finished.appointment_id});
  }
  return {};
}

LedgerResult ledger_handoff(CalendarLedger& ledger, const std::string& next, const std::string& new_session_id,
                            UnixSeconds started_at) {
  if (!ledger.current_recording) return std::unexpected(CalendarError::not_recording);
  if (ledger.current_recording->appointment_id == next) return std::unexpected(CalendarError::not_startable);
  CalendarSlot* next_slot = find_slot(ledger, next);
  if (next_slot == nullptr) return std::unexpected(CalendarError::unknown_slot);
  if (!can_open(next_slot->status)) return std::unexpected(CalendarError::not_startable);

  const std::optional<std::string> previous = ledger.current_recording->appointment_id;
  ledger.current_recording.reset();
  if (previous) {
    if (CalendarSlot* left = find_slot(ledger, *previous)) left->status = SlotStatus::done;
  }
  ledger.current_recording = CurrentRecording{new_session_id, next, started_at};
  // Found again: the slot found above is the first of its id, and no slot was added or removed.
  next_slot = find_slot(ledger, next);
  next_slot->status = SlotStatus::recording;
  next_slot->lesson_id = new_session_id;
  if (previous) {
    queue_action(ledger, HandoffAction{*previous, next, new_session_id});
  } else {
    queue_action(ledger, StartAction{next, new_session_id});
  }
  return {};
}

LedgerResult ledger_skip(CalendarLedger& ledger, std::string_view appointment_id) {
  CalendarSlot* slot = find_slot(ledger, appointment_id);
  if (slot == nullptr) return std::unexpected(CalendarError::unknown_slot);
  if (slot->status != SlotStatus::scheduled) return std::unexpected(CalendarError::not_startable);
  slot->status = SlotStatus::missed;
  queue_action(ledger, SkipAction{std::string(appointment_id)});
  return {};
}

std::optional<std::string> slot_student_id(const CalendarLedger& ledger, std::string_view appointment_id) {
  const CalendarSlot* slot = find_slot(ledger, appointment_id);
  if (slot == nullptr || slot->student_id.empty()) return std::nullopt;
  return slot->student_id;
}

std::optional<std::uint32_t> slot_planned_minutes(const CalendarLedger& ledger, std::string_view appointment_id) {
  const CalendarSlot* slot = find_slot(ledger, appointment_id);
  if (slot == nullptr) return std::nullopt;
  std::int64_t length = 0;
  if (__builtin_sub_overflow(slot->ends_at, slot->starts_at, &length)) {
    length = slot->ends_at > slot->starts_at ? INT64_MAX : 0;  // the true difference, clamped to 64 bits
  }
  length = std::max<std::int64_t>(length, 60);
  const std::int64_t minutes = length / 60 + (length % 60 != 0 ? 1 : 0);
  return static_cast<std::uint32_t>(std::min<std::int64_t>(minutes, UINT32_MAX));
}

std::optional<QueuedAction> peek_pending_action(const CalendarLedger& ledger) {
  if (ledger.pending_actions.empty()) return std::nullopt;
  return ledger.pending_actions.front();
}

bool pop_pending_action(CalendarLedger& ledger, std::uint64_t ticket) {
  return std::erase_if(ledger.pending_actions, [ticket](const QueuedAction& q) { return q.ticket == ticket; }) > 0;
}

}  // namespace kavro::calendar
