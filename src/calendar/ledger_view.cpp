#include "calendar/ledger_view.h"

#include <algorithm>
#include <limits>

namespace kavro::calendar {
namespace {

// a - b, held to the 64-bit range (slot times come from the server and may be extreme).
std::int64_t clamped_diff(std::int64_t a, std::int64_t b) {
  std::int64_t out = 0;
  if (!__builtin_sub_overflow(a, b, &out)) return out;
  return a > b ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
}

bool is_candidate(const CalendarSlot& slot, UnixSeconds now) {
  if (slot.status != SlotStatus::scheduled) return false;
  // startsAt - 120 <= now <= endsAt + 1200, written without leaving the 64-bit range.
  return clamped_diff(slot.starts_at, now) <= kOfferBeforeStartSec && clamped_diff(now, slot.ends_at) <= kOfferAfterEndSec;
}

const CalendarSlot* best_candidate(const CalendarLedger& ledger, UnixSeconds now,
                                   const std::optional<std::string>& excluded) {
  const CalendarSlot* best = nullptr;
  for (const auto& slot : ledger.slots) {
    if (!is_candidate(slot, now)) continue;
    if (excluded && slot.id == *excluded) continue;
    // Strictly better only, so the first of equal slots stays.
    if (best == nullptr || slot.starts_at < best->starts_at || (slot.starts_at == best->starts_at && slot.id < best->id)) {
      best = &slot;
    }
  }
  return best;
}

Phase waiting_phase(const CalendarSlot& slot, UnixSeconds now) {
  if (now < slot.starts_at) return SoonPhase{clamped_diff(slot.starts_at, now)};
  return LatePhase{clamped_diff(now, slot.starts_at)};
}

Row waiting_row(const CalendarSlot& slot, UnixSeconds now) {
  return Row{slot.id, slot.student_name, waiting_phase(slot, now), std::nullopt};
}

OrderedJson phase_json(const Phase& phase) {
  OrderedJson out = OrderedJson::object();
  std::visit(
      [&out](const auto& p) {
        using P = std::decay_t<decltype(p)>;
        if constexpr (std::is_same_v<P, SoonPhase>) {
          out["kind"] = "soon";
          out["inSec"] = p.in_sec;
        } else if constexpr (std::is_same_v<P, LatePhase>) {
          out["kind"] = "late";
          out["lateSec"] = p.late_sec;
        } else if constexpr (std::is_same_v<P, RunningPhase>) {
          out["kind"] = "running";
          out["elapsedSec"] = p.elapsed_sec;
        } else {
          out["kind"] = "overtime";
          out["elapsedSec"] = p.elapsed_sec;
        }
      },
      phase);
  return out;
}

OrderedJson row_json(const Row& row) {
  OrderedJson out = OrderedJson::object();
  out["appointmentId"] = row.appointment_id ? OrderedJson(*row.appointment_id) : OrderedJson(nullptr);
  out["student"] = row.student;
  out["phase"] = phase_json(row.phase);
  if (row.remaining_sec) out["remainingSec"] = *row.remaining_sec;
  return out;
}

}  // namespace

LedgerView ledger_view(const CalendarLedger& ledger, UnixSeconds now) {
  if (!ledger.current_recording) {
    const CalendarSlot* best = best_candidate(ledger, now, std::nullopt);
    if (best == nullptr) return HiddenView{};
    return StartView{waiting_row(*best, now)};
  }

  const CurrentRecording& current = *ledger.current_recording;
  const CalendarSlot* own = nullptr;
  if (current.appointment_id) {
    for (const auto& slot : ledger.slots) {
      if (slot.id == *current.appointment_id) {
        own = &slot;
        break;
      }
    }
  }
  const CalendarSlot* next = best_candidate(ledger, now, current.appointment_id);
  if (own == nullptr && next == nullptr) return HiddenView{};

  const std::int64_t elapsed = std::max<std::int64_t>(clamped_diff(now, current.started_at), 0);
  Row current_row;
  if (own != nullptr) {
    current_row = Row{own->id, own->student_name,
                      now < own->ends_at ? Phase{RunningPhase{elapsed}} : Phase{OvertimePhase{elapsed}},
                      std::max<std::int64_t>(clamped_diff(own->ends_at, now), 0)};
  } else {
    current_row = Row{std::nullopt, "", RunningPhase{elapsed}, std::nullopt};
  }
  std::optional<Row> next_row;
  if (next != nullptr) next_row = waiting_row(*next, now);
  return RecordingView{std::move(current_row), std::move(next_row)};
}

OrderedJson ledger_view_json(const LedgerView& view) {
  OrderedJson out = OrderedJson::object();
  if (std::holds_alternative<HiddenView>(view)) {
    out["kind"] = "hidden";
  } else if (const auto* start = std::get_if<StartView>(&view)) {
    out["kind"] = "start";
    out["row"] = row_json(start->row);
  } else {
    const auto& recording = std::get<RecordingView>(view);
    out["kind"] = "recording";
    out["current"] = row_json(recording.current);
    out["next"] = recording.next ? row_json(*recording.next) : OrderedJson(nullptr);
  }
  return out;
}

}  // namespace kavro::calendar
