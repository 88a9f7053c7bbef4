#include "calendar/calendar_hub.h"

#include <utility>

#include <fmt/format.h>

#include "account/conventions.h"
#include "calendar/appointments.h"
#include "calendar/corner_card.h"
#include "common/text.h"
#include "net/url_path.h"
#include "runtime/interval.h"
#include "seams/event_sink.h"

namespace kavro::calendar {
using net::HttpMethod;
using net::HttpRequest;
using net::HttpResult;
using net::HttpClient;
using net::encode_path_segment;

namespace {

// Clears sync_in_flight when the sync ends, also when its task is cancelled midway.
class SyncInFlightReset {
 public:
  explicit SyncInFlightReset(CalendarHub& hub) : hub_(hub) {}
  ~SyncInFlightReset() {
    if (armed_) hub_.sync_in_flight.store(false);
  }
  SyncInFlightReset(const SyncInFlightReset&) = delete;
  SyncInFlightReset& operator=(const SyncInFlightReset&) = delete;
  void release_now() {
    hub_.sync_in_flight.store(false);
    armed_ = false;
  }

 private:
  CalendarHub& hub_;
  bool armed_ = true;
};

std::string action_path(std::string_view appointment_id, std::string_view verb) {
  return fmt::format("/api/v1/appointments/{}/{}", encode_path_segment(appointment_id), verb);
}

std::size_t queued_count(CalendarHub& hub) {
  auto ledger = hub.ledger.lock();
  return ledger->pending_actions.size();
}

}  // namespace

Json reply_body(const std::string& raw) {
  const std::string text = sanitize_utf8(raw);
  if (text.empty()) return Json(nullptr);
  if (auto parsed = parse_json_strict(text)) return std::move(*parsed);
  return Json(text);
}

asio::awaitable<std::expected<HubReply, std::string>> calendar_hub_request(HttpClient client, core::AppConfig settings,
                                                                           HttpMethod method, std::string path,
                                                                           std::optional<Json> body,
                                                                           std::size_t max_reply_bytes) {
  HttpRequest request(method, account::normalize_server_url(settings.server_url) + path);
  request.with_timeout(kCalendarRequestTimeout);
  request.max_body_bytes = max_reply_bytes;
  if (!settings.auth_token.empty()) request.bearer(settings.auth_token);
  account::with_client_header(request);
  if (body) request.json(*body);
  HttpResult result = co_await client.send(std::move(request));
  if (!result) co_return std::unexpected(account::http_error_text(result.error()));
  co_return HubReply{result->status, reply_body(result->body)};
}

ActionRequest action_request(const CalendarAction& action) {
  return std::visit(
      [](const auto& a) -> ActionRequest {
        using A = std::decay_t<decltype(a)>;
        if constexpr (std::is_same_v<A, StartAction>) {
          return {action_path(a.appointment_id, "start"), Json{{"lessonId", a.lesson_id}}};
        } else if constexpr (std::is_same_v<A, FinishAction>) {
          return {action_path(a.appointment_id, "finish"), Json::object()};
        } else if constexpr (std::is_same_v<A, HandoffAction>) {
          return {action_path(a.appointment_id, "handoff"),
                  Json{{"nextAppointmentId", a.next_appointment_id}, {"nextLessonId", a.next_lesson_id}}};
        } else {
          return {action_path(a.appointment_id, "skip"), Json::object()};
        }
      },
      action);
}

std::string appointments_query_path(UnixSeconds now) {
  // now comes from the clock, far from the 64-bit ends.
  return fmt::format("/api/v1/appointments?from={}&to={}", format_timestamp(now - kFetchWindowSec),
                     format_timestamp(now + kFetchWindowSec));
}

bool action_kept(const std::expected<HubReply, std::string>& outcome) {
  if (!outcome) return true;
  const auto status = outcome->status;
  return status == 401 || status == 408 || status == 429 || status >= 500;
}

void ledger_reconcile(CalendarHub& hub, const CalendarEnv& env, UnixSeconds now) {
  const std::optional<LiveLesson> live = env.live_lesson ? env.live_lesson() : std::nullopt;
  const std::optional<std::string> live_id = live ? std::optional<std::string>(live->session_id) : std::nullopt;
  auto ledger = hub.ledger.lock();
  ledger_sync_session(*ledger, live_id, live ? live->elapsed_sec : 0, now);
}

asio::awaitable<void> calendar_sync(std::shared_ptr<CalendarHub> hub, CalendarEnv env, core::AppConfig settings,
                                    UnixSeconds now) {
  SyncInFlightReset in_flight(*hub);

  for (;;) {
    std::optional<QueuedAction> queued;
    {
      auto ledger = hub->ledger.lock();
      queued = peek_pending_action(*ledger);
    }
    if (!queued) break;
    ActionRequest request = action_request(queued->action);
    auto sent = co_await calendar_hub_request(hub->client, settings, HttpMethod::post, std::move(request.path),
                                              std::move(request.body));
    if (action_kept(sent)) {
      hub->last_action_failure_at.store(now);
      hub->refresh_requested.store(false);
      co_return;
    }
    // Changes queued while the request ran may have pushed the sent one out of a full queue: only
    // the one sent is removed.
    auto ledger = hub->ledger.lock();
    (void)pop_pending_action(*ledger, queued->ticket);
  }

  hub->refresh_requested.store(false);
  auto fetched = co_await calendar_hub_request(hub->client, settings, HttpMethod::get, appointments_query_path(now),
                                               std::nullopt);
  std::optional<std::vector<ApiAppointment>> appointments;
  if (fetched && fetched->status >= 200 && fetched->status <= 299) {
    if (auto read = read_appointments(fetched->body)) appointments = std::move(*read);
  }
  bool changed = false;
  if (!appointments) {
    hub->last_sync_at.store(now);
  } else {
    std::vector<CalendarSlot> slots = slots_from_appointments(*appointments);
    FetchApplied applied = FetchApplied::unchanged;
    {
      auto ledger = hub->ledger.lock();
      applied = ledger_apply_fetched_outcome(*ledger, std::move(slots));
    }
    switch (applied) {
      case FetchApplied::replaced:
        hub->last_sync_at.store(now);
        changed = true;
        break;
      case FetchApplied::unchanged:
        // The server's list is what the ledger holds: a completed sync, so the 30 s pacing holds
        // (fetching again at the next tick would ask the server every second for ever).
        hub->last_sync_at.store(now);
        break;
      case FetchApplied::deferred:
        // Changes were queued while the fetch ran: send them and fetch again at the next tick.
        hub->refresh_requested.store(true);
        break;
    }
  }
  in_flight.release_now();
  if (changed && env.events != nullptr) (void)env.events->emit_all(kCalendarChangedEvent, OrderedJson::object());
}

std::optional<TaskHandle<void>> calendar_tick_once(const std::shared_ptr<CalendarHub>& hub, const CalendarEnv& env) {
  const UnixSeconds now = env.unix_now();
  if (!hub->calendar_busy.load()) ledger_reconcile(*hub, env, now);
  push_corner_view(*hub, env, now);

  core::AppConfig settings = env.settings();
  if (settings.server_url.empty()) return std::nullopt;
  if (hub->sync_in_flight.load()) return std::nullopt;

  const std::size_t queued = queued_count(*hub);
  const bool refresh = hub->refresh_requested.load();
  const bool due = queued == 0 ? refresh || now - hub->last_sync_at.load() >= kFetchPeriodSec
                               : refresh || now - hub->last_action_failure_at.load() >= kActionRetrySec;
  if (!due) return std::nullopt;
  if (hub->sync_in_flight.exchange(true)) return std::nullopt;
  if (env.runtime == nullptr) {
    hub->sync_in_flight.store(false);
    return std::nullopt;
  }
  return env.runtime->spawn("calendar-sync", calendar_sync(hub, env, std::move(settings), now));
}

asio::awaitable<void> calendar_hub_tick(std::shared_ptr<CalendarHub> hub, CalendarEnv env) {
  Interval interval(kCalendarTickPeriod);
  for (;;) {
    co_await interval.tick();
    (void)calendar_tick_once(hub, env);
  }
}

void emit_calendar_changed(CalendarHub& hub, const CalendarEnv& env) {
  push_corner_view(hub, env, env.unix_now());
  hub.refresh_requested.store(true);
  if (env.events != nullptr) (void)env.events->emit_all(kCalendarChangedEvent, OrderedJson::object());
}

void request_calendar_refresh(CalendarHub& hub) { hub.refresh_requested.store(true); }

}  // namespace kavro::calendar
