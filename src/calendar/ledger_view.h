#pragma once
// What the corner card shows: the appointment to start now, or the lesson in progress with the
// appointment after it, computed afresh from the ledger and the time on every call.
//
// A scheduled slot offers itself from 120 s before its start until 1200 s after its end; among
// several the earliest start wins, then the smaller id (byte order), then the first in the list.
// Recording, done and missed slots never offer themselves. Any thread (the caller holds the ledger
// lock).
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "calendar/ledger.h"
#include "common/json_util.h"

namespace kavro::calendar {

inline constexpr std::int64_t kOfferBeforeStartSec = 120;
inline constexpr std::int64_t kOfferAfterEndSec = 1200;

struct SoonPhase {
  std::int64_t in_sec = 0;  // inSec: until the slot's start
  bool operator==(const SoonPhase&) const = default;
};
struct LatePhase {
  std::int64_t late_sec = 0;  // lateSec: since the start of a slot not yet started
  bool operator==(const LatePhase&) const = default;
};
struct RunningPhase {
  std::int64_t elapsed_sec = 0;  // elapsedSec: since the recording started; the slot's end is ahead (or no slot)
  bool operator==(const RunningPhase&) const = default;
};
struct OvertimePhase {
  std::int64_t elapsed_sec = 0;  // elapsedSec: since the recording started; the slot's end has passed
  bool operator==(const OvertimePhase&) const = default;
};
using Phase = std::variant<SoonPhase, LatePhase, RunningPhase, OvertimePhase>;

struct Row {
  std::optional<std::string> appointment_id;  // appointmentId: none only for a recording without a slot
  std::string student;
  Phase phase;
  std::optional<std::int64_t> remaining_sec;  // remainingSec: the current recording's row with a slot only; >= 0
  bool operator==(const Row&) const = default;
};

struct HiddenView {
  bool operator==(const HiddenView&) const = default;
};
struct StartView {
  Row row;
  bool operator==(const StartView&) const = default;
};
struct RecordingView {
  Row current;
  std::optional<Row> next;
  bool operator==(const RecordingView&) const = default;
};
using LedgerView = std::variant<HiddenView, StartView, RecordingView>;

LedgerView ledger_view(const CalendarLedger& ledger, UnixSeconds now);

// {"kind": "hidden"} | {"kind": "start", "row"} | {"kind": "recording", "current", "next" (or null)};
// a row is {"appointmentId" (or null), "student", "phase", "remainingSec" (left out when none)};
// a phase {"kind": "soon"|"late"|"running"|"overtime", "inSec"|"lateSec"|"elapsedSec"}.
OrderedJson ledger_view_json(const LedgerView& view);

}  // namespace kavro::calendar
