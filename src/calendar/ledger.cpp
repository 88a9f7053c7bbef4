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
  while (ledger.pendingActions.size() >= kMaxPendingActions) ledger.pendingActions.pop_front();
  ledger.pendingActions.push_back(std::move(action));
}

FetchApplied ledger_apply_fetched_outcome(CalendarLedger& ledger, std::vector<CalendarSlot> fetched) {
  if (!ledger.pendingActions.empty()) return FetchApplied::deferred;
  if (fetched == ledger.slots) return FetchApplied::unchanged;
  ledger.slots = std::move(fetched);

  auto& current = ledger.currentRecording;
  if (current && !current->appointmentId) {
    for (const auto& slot : ledger.slots) {
      if (slot.status == SlotStatus::recording && slot.lessonId == current->sessionId) {
        current->appointmentId = slot.id;
        break;
      }
    }
  }

  std::vector<std::string> stale;
  for (const auto& slot : ledger.slots) {
    if (slot.status != SlotStatus::recording) continue;
    if (current && current->appointmentId && slot.id == *current->appointmentId) continue;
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

void ledger_sync_session(CalendarLedger& ledger, const std::optional<std::string>& live, std::int64_t elapsedSec,
                         UnixSeconds now) {
  if (ledger.currentRecording && live && ledger.currentRecording->sessionId == *live) return;
  if (ledger.currentRecording) (void)ledger_finish_current(ledger);
  if (!live) return;
  // A wildly wrong elapsed time must not wrap the start time.
  UnixSeconds started = 0;
  if (__builtin_sub_overflow(now, elapsedSec, &started)) started = elapsedSec < 0 ? INT64_MAX : INT64_MIN;
  ledger.currentRecording = CurrentRecording{*live, std::nullopt, started};
}

LedgerResult ledger_check_startable(const CalendarLedger& ledger, std::string_view appointmentId) {
  if (ledger.currentRecording) return std::unexpected(CalendarError::already_recording);
  const CalendarSlot* slot = find_slot(ledger, appointmentId);
  if (slot == nullptr) return std::unexpected(CalendarError::unknown_slot);
  if (!can_open(slot->status)) return std::unexpected(CalendarError::not_startable);
  return {};
}

LedgerResult ledger_mark_started(CalendarLedger& ledger, const std::optional<std::string>& appointmentId,
                                 const std::string& sessionId, UnixSeconds startedAt) {
  auto& current = ledger.currentRecording;
  if (current && (current->sessionId != sessionId || current->appointmentId)) {
    return std::unexpected(CalendarError::already_recording);
  }
  CalendarSlot* slot = nullptr;
  if (appointmentId) {
    slot = find_slot(ledger, *appointmentId);
    if (slot == nullptr) return std::unexpected(CalendarError::unknown_slot);
    if (!can_open(slot->status)) return std::unexpected(CalendarError::not_startable);
  }
  if (!current) {
    current = CurrentRecording{sessionId, appointmentId, startedAt};
  } else {
    current->appointmentId = appointmentId;  // the adopted lesson keeps its own start
  }
  if (!appointmentId) return {};
  slot->status = SlotStatus::recording;
  slot->lessonId = sessionId;
  queue_action(ledger, StartAction{*appointmentId, sessionId});
  return {};
}

LedgerResult ledger_finish_current(CalendarLedger& ledger) {
  if (!ledger.currentRecording) return std::unexpected(CalendarError::not_recording);
  const CurrentRecording finished = std::move(*ledger.currentRecording);
  ledger.currentRecording.reset();
  if (finished.appointmentId) {
    if (CalendarSlot* slot = find_slot(ledger, *finished.appointmentId)) slot->status = SlotStatus::done;
    queue_action(ledger, FinishAction{*finished.appointmentId});
  }
  return {};
}

LedgerResult ledger_handoff(CalendarLedger& ledger, const std::string& next, const std::string& newSessionId,
                            UnixSeconds startedAt) {
  if (!ledger.currentRecording) return std::unexpected(CalendarError::not_recording);
  if (ledger.currentRecording->appointmentId == next) return std::unexpected(CalendarError::not_startable);
  CalendarSlot* next_slot = find_slot(ledger, next);
  if (next_slot == nullptr) return std::unexpected(CalendarError::unknown_slot);
  if (!can_open(next_slot->status)) return std::unexpected(CalendarError::not_startable);

  const std::optional<std::string> previous = ledger.currentRecording->appointmentId;
  ledger.currentRecording.reset();
  if (previous) {
    if (CalendarSlot* left = find_slot(ledger, *previous)) left->status = SlotStatus::done;
  }
  ledger.currentRecording = CurrentRecording{newSessionId, next, startedAt};
  // Found again: the slot found above is the first of its id, and no slot was added or removed.
  next_slot = find_slot(ledger, next);
  next_slot->status = SlotStatus::recording;
  next_slot->lessonId = newSessionId;
  if (previous) {
    queue_action(ledger, HandoffAction{*previous, next, newSessionId});
  } else {
    queue_action(ledger, StartAction{next, newSessionId});
  }
  return {};
}

LedgerResult ledger_skip(CalendarLedger& ledger, std::string_view appointmentId) {
  CalendarSlot* slot = find_slot(ledger, appointmentId);
  if (slot == nullptr) return std::unexpected(CalendarError::unknown_slot);
  if (slot->status != SlotStatus::scheduled) return std::unexpected(CalendarError::not_startable);
  slot->status = SlotStatus::missed;
  queue_action(ledger, SkipAction{std::string(appointmentId)});
  return {};
}

std::optional<std::string> slot_student_id(const CalendarLedger& ledger, std::string_view appointmentId) {
  const CalendarSlot* slot = find_slot(ledger, appointmentId);
  if (slot == nullptr || slot->studentId.empty()) return std::nullopt;
  return slot->studentId;
}

std::optional<std::uint32_t> slot_planned_minutes(const CalendarLedger& ledger, std::string_view appointmentId) {
  const CalendarSlot* slot = find_slot(ledger, appointmentId);
  if (slot == nullptr) return std::nullopt;
  std::int64_t length = 0;
  if (__builtin_sub_overflow(slot->endsAt, slot->startsAt, &length)) {
    length = slot->endsAt > slot->startsAt ? INT64_MAX : 0;  // the true difference, clamped to 64 bits
  }
  length = std::max<std::int64_t>(length, 60);
  const std::int64_t minutes = length / 60 + (length % 60 != 0 ? 1 : 0);
  return static_cast<std::uint32_t>(std::min<std::int64_t>(minutes, UINT32_MAX));
}

std::optional<CalendarAction> peek_pending_action(const CalendarLedger& ledger) {
  if (ledger.pendingActions.empty()) return std::nullopt;
  return ledger.pendingActions.front();
}

std::optional<CalendarAction> pop_pending_action(CalendarLedger& ledger) {
  if (ledger.pendingActions.empty()) return std::nullopt;
  CalendarAction front = std::move(ledger.pendingActions.front());
  ledger.pendingActions.pop_front();
  return front;
}

}  // namespace kavro::calendar
