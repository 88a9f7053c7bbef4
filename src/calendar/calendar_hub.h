#pragma once
// The calendar hub: the calendar's one shared state for the whole process, and the exchange that
// keeps its ledger in step with the server.
//
// A one-second tick (`calendar_hub_tick`) aligns the ledger with the live lesson, refreshes the
// corner card and, when due, starts one sync task. A sync sends the queued status changes in order,
// then fetches the appointments of the day before and the day after now:
//
//   answer to a queued change            what the sync does
//   no reply, 401, 408, 429, >= 500      keeps it at the front; no fetch; retried 5 s later
//   anything else (2xx, 400, 404, ...)   removes it and sends the next one at once
//   fetch: no reply, not 2xx, invalid    the slots stay; next fetch 30 s later
//   fetch: the same list as before       a completed sync: next fetch 30 s later
//   fetch: a different list              the slots are replaced; "calendar:changed" to all windows
//   fetch while changes were queued      discarded; the next tick syncs again
//
// Pacing: with nothing queued a sync is due 30 s after the last completed fetch; with changes
// queued, 5 s after a kept one; at once after a refresh request (set at start, by local changes
// and by the "calendar_refresh" command). There is never more than one sync at a time. Nothing of
// the exchange is shown to the tutor or logged.
//
// Locks: the ledger lock and the corner lock (core::CornerWindowState) are never held together,
// and neither is held across a request, an event or a window operation. The flags and times are
// atomics.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <asio/awaitable.hpp>

#include "calendar/ledger.h"
#include "calendar/timestamps.h"
#include "common/json_util.h"
#include "common/poison_lock.h"
#include "core/corner_window.h"
#include "core/settings_record.h"
#include "net/http_client.h"
#include "runtime/runtime.h"
#include "seams/event_sink.h"

namespace kavro::shell {
class EventSink;
}

namespace kavro::calendar {

inline constexpr std::string_view kCalendarChangedEvent = "calendar:changed";
inline constexpr std::chrono::milliseconds kCalendarRequestTimeout{8000};
inline constexpr std::chrono::seconds kCalendarTickPeriod{1};
inline constexpr std::int64_t kFetchPeriodSec = 30;
inline constexpr std::int64_t kActionRetrySec = 5;
inline constexpr std::int64_t kFetchWindowSec = 86400;
// The largest reply the calendar's own requests read: two days of appointments are a few hundred
// kilobytes at the most.
inline constexpr std::size_t kCalendarReplyMaxBytes = std::size_t{4} * 1024 * 1024;

struct CalendarHub {
  explicit CalendarHub(net::HttpClient client_, std::shared_ptr<core::CornerWindowState> corner_)
      : client(std::move(client_)), corner(std::move(corner_)) {}

  // Every calendar request goes through it; each sets its own time-out and headers.
  net::HttpClient client;
  // The ledger lock. A holder that failed leaves usable data, so the mark is not looked at.
  PoisonLock<CalendarLedger> ledger;
  // The corner card's state, behind its own lock (shared with the corner window code).
  std::shared_ptr<core::CornerWindowState> corner;
  // Tick times (Unix seconds) of the last completed fetch and of the last kept status change.
  std::atomic<std::int64_t> last_sync_at{0};
  std::atomic<std::int64_t> last_action_failure_at{0};
  // A sync is wanted at the next tick; true at start, so the first tick with a server fetches.
  std::atomic<bool> refresh_requested{true};
  // A calendar lesson command runs: the tick leaves the reconcile to it.
  std::atomic<bool> calendar_busy{false};
  // A sync task runs; set only by the tick's exchange.
  std::atomic<bool> sync_in_flight{false};
};

// The live lesson as the calendar sees it.
struct LiveLesson {
  std::string session_id;
  std::int64_t elapsed_sec = 0;
};

// What the hub reaches of the rest of the program. Every function: any thread.
struct CalendarEnv {
  Runtime* runtime = nullptr;                            // runs the sync tasks
  std::function<core::AppConfig()> settings;             // a settings snapshot
  std::function<std::optional<LiveLesson>()> live_lesson;  // read outside the ledger lock
  seams::EventSink* events = nullptr;                    // "calendar:changed" to all windows
  // Hands the card's view (ledger_view_json) to the corner window, which sends it to the page when
  // its text changed and shows or hides the window.
  std::function<void(const OrderedJson& view)> show_corner_view;
  std::function<UnixSeconds()> unix_now = unix_seconds_now;
};

// A reply of any status; the body is the reply's JSON, or its text as a JSON string when it is not
// JSON (strictly read: a repeated key makes it text), or null when empty.
struct HubReply {
  std::uint16_t status = 0;
  Json body;
};

// A reply's body as the relays hand it to the pages: the JSON (strictly read), else the text as a
// JSON string, else null when empty. Invalid UTF-8 becomes U+FFFD.
Json reply_body(const std::string& raw);

// One request to the server: the settings' address (trailing "/" removed) + `path`, an 8 s limit
// for the whole exchange, the bearer token when one is stored (then only to an address that may
// carry it: net/address_rule.h), the client header, `body` as compact JSON when given, and the reply
// read up to `max_reply_bytes`. Fails with the HTTP client's error text when no reply came
// ("server address must use https" for a refused address).
asio::awaitable<std::expected<HubReply, std::string>> calendar_hub_request(
    net::HttpClient client, core::AppConfig settings, net::HttpMethod method, std::string path,
    std::optional<Json> body, std::size_t max_reply_bytes = kCalendarReplyMaxBytes);

// The request of a queued status change: POST "/api/v1/appointments/{id}/{start|finish|handoff|skip}"
// with the id as one path segment (percent-encoded, so an id cannot change the request's target).
struct ActionRequest {
  std::string path;
  Json body;  // keys in sorted order
};
ActionRequest action_request(const CalendarAction& action);

// "/api/v1/appointments?from={now - 1 day}&to={now + 1 day}".
std::string appointments_query_path(UnixSeconds now);

// Whether a status change answered so stays queued for a later retry.
bool action_kept(const std::expected<HubReply, std::string>& outcome);

// Aligns the ledger with the live lesson (read before the ledger lock is taken).
void ledger_reconcile(CalendarHub& hub, const CalendarEnv& env, UnixSeconds now);

// One sync with the tick's settings and time; clears sync_in_flight when it ends, however it ends.
asio::awaitable<void> calendar_sync(std::shared_ptr<CalendarHub> hub, CalendarEnv env, core::AppConfig settings,
                                    UnixSeconds now);

// One tick; answers the sync it started, if any. Never waits.
std::optional<TaskHandle<void>> calendar_tick_once(const std::shared_ptr<CalendarHub>& hub, const CalendarEnv& env);

// The tick task: a tick at once, then every second, missed ticks skipped. Never ends on its own.
asio::awaitable<void> calendar_hub_tick(std::shared_ptr<CalendarHub> hub, CalendarEnv env);

// After a local change: refreshes the corner card, asks for a sync at the next tick and emits
// "calendar:changed" {} to all windows (a failed emission is ignored).
void emit_calendar_changed(CalendarHub& hub, const CalendarEnv& env);

// The "calendar_refresh" command's body: a sync at the next tick.
void request_calendar_refresh(CalendarHub& hub);

}  // namespace kavro::calendar
