// Fuzz entry for the ledger's operations. The input's first two bytes give the length of a list of
// operations (two bytes each: which one, and its argument); the rest is an appointments reply whose
// slots the operations work on. Besides crashes and sanitizer reports it checks the ledger's rules:
// a refused operation changes nothing, the queue never holds more than its limit, every queued
// change makes a request address with the appointment as one non-empty segment, and the corner
// card's view prints as JSON that reads back as the same value.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "calendar/appointments.h"
#include "calendar/calendar_hub.h"
#include "calendar/ledger.h"
#include "calendar/ledger_view.h"
#include "common/json_util.h"
#include "fuzz_check.h"

namespace {

using namespace kavro;
using namespace kavro::calendar;
using kavro::fuzz::require;

bool same(const CalendarLedger& a, const CalendarLedger& b) {
  return a.slots == b.slots && a.pending_actions == b.pending_actions && a.current_recording == b.current_recording;
}

void check_view(const CalendarLedger& ledger, UnixSeconds now) {
  const OrderedJson view = ledger_view_json(ledger_view(ledger, now));
  auto again = parse_ordered_json_strict(dump_json(view));
  require(again.has_value() && *again == view, "the card's view does not read back");
}

void check_queue(const CalendarLedger& ledger) {
  require(ledger.pending_actions.size() <= kMaxPendingActions, "the queue is over its limit");
  for (const auto& queued : ledger.pending_actions) {
    const ActionRequest request = action_request(queued.action);
    constexpr std::string_view prefix = "/api/v1/appointments/";
    require(request.path.starts_with(prefix), "a change outside the appointments");
    const std::string_view rest = std::string_view(request.path).substr(prefix.size());
    const std::size_t slash = rest.find('/');
    require(slash != std::string_view::npos && slash > 0, "a change without its appointment");
    require(rest.find('/', slash + 1) == std::string_view::npos, "an id that is more than one segment");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::size_t ops_size = std::min<std::size_t>(size - 2, static_cast<std::size_t>(data[0] << 8 | data[1]) * 2);
  const std::uint8_t* ops = data + 2;
  const std::string_view reply_text(reinterpret_cast<const char*>(ops + ops_size), size - 2 - ops_size);

  std::vector<CalendarSlot> fetched;
  if (auto reply = parse_json_strict(reply_text)) {
    if (auto appointments = read_appointments(*reply)) fetched = slots_from_appointments(*appointments);
  }
  std::vector<std::string> ids;
  for (const auto& slot : fetched) ids.push_back(slot.id);
  ids.push_back("unknown");
  auto id_of = [&](std::uint8_t arg) { return ids[arg % ids.size()]; };
  auto session_of = [](std::uint8_t arg) { return "s" + std::to_string(arg % 4); };
  UnixSeconds now = fetched.empty() ? 1700000000 : fetched.front().starts_at;

  CalendarLedger ledger;
  for (std::size_t at = 0; at + 1 < ops_size; at += 2) {
    const std::uint8_t op = ops[at] % 10;
    const std::uint8_t arg = ops[at + 1];
    const CalendarLedger before = ledger;
    LedgerResult result;
    switch (op) {
      case 0: (void)ledger_apply_fetched(ledger, fetched); break;
      case 1: result = ledger_check_startable(ledger, id_of(arg)); break;
      case 2: {
        const std::optional<std::string> appointment =
            arg & 0x80 ? std::nullopt : std::optional<std::string>(id_of(arg));
        result = ledger_mark_started(ledger, appointment, session_of(arg >> 2), now);
        break;
      }
      case 3: result = ledger_finish_current(ledger); break;
      case 4: result = ledger_handoff(ledger, id_of(arg), session_of(arg >> 2), now); break;
      case 5: result = ledger_skip(ledger, id_of(arg)); break;
      case 6: {
        const std::optional<std::string> live = arg & 0x80 ? std::nullopt : std::optional<std::string>(session_of(arg));
        ledger_sync_session(ledger, live, arg, now);
        break;
      }
      case 7: {
        // The sync sends the oldest and then removes it by its ticket.
        if (auto front = peek_pending_action(ledger)) {
          require(pop_pending_action(ledger, front->ticket), "the sent action was not removed");
        }
        break;
      }
      case 8: now += static_cast<UnixSeconds>(arg) * 37; break;
      default: {
        if (auto minutes = slot_planned_minutes(ledger, id_of(arg))) require(*minutes >= 1, "a slot plans no time");
        check_view(ledger, now);
        break;
      }
    }
    if (!result) require(same(ledger, before), "a refused operation changed the ledger");
    check_queue(ledger);
  }
  check_view(ledger, now);
  return 0;
}
