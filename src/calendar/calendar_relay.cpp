#include "calendar/calendar_relay.h"

#include <array>
#include <span>
#include <utility>

#include "common/text.h"

namespace kavro::calendar {
using net::HttpMethod;

namespace {

using namespace std::string_view_literals;

// Areas reached as the bare path, any sub-path, or the bare path with a query.
constexpr std::array kOpenAreas = {"/api/v1/appointments"sv, "/api/v1/students"sv, "/api/v1/lessons"sv};
constexpr std::string_view kSessionsPrefix = "/api/v1/sessions/";
constexpr std::array kSessionEndings = {"/report"sv, "/conspect"sv, "/conspect.pdf"sv,
                                        "/share"sv,  "/finish-interrupted"sv, "/discard"sv};
constexpr std::array kStatusChangeSegments = {"start"sv, "finish"sv, "handoff"sv, "skip"sv};
constexpr std::array kUnsafeEscapes = {"%2e"sv, "%2f"sv, "%5c"sv};

bool equals_or_query(std::string_view path, std::string_view base) {
  return path == base || (path.starts_with(base) && path.substr(base.size()).starts_with('?'));
}

bool ends_with_any(std::string_view path, std::span<const std::string_view> endings) {
  for (auto ending : endings) {
    if (path.ends_with(ending)) return true;
  }
  return false;
}

std::optional<HttpMethod> relay_method(std::string_view method) {
  const std::string upper = ascii_upper(method);
  if (upper == "GET") return HttpMethod::get;
  if (upper == "POST") return HttpMethod::post;
  if (upper == "PUT") return HttpMethod::put;
  if (upper == "PATCH") return HttpMethod::patch;
  if (upper == "DELETE") return HttpMethod::delete_;
  return std::nullopt;
}

// The last segment of the path part (the text after its last "/", the query cut off).
std::string_view last_segment(std::string_view path) {
  const std::string_view part = path.substr(0, path.find('?'));
  const auto slash = part.rfind('/');
  return slash == std::string_view::npos ? part : part.substr(slash + 1);
}

std::unexpected<std::string> refusal(std::string_view text) { return std::unexpected(std::string(text)); }

}  // namespace

bool calendar_extra_path_allowed(std::string_view path) {
  return path == "/api/v1/beta/me" || path == "/api/v1/beta/surveys/1/shown" || path == "/api/v1/beta/surveys/2/shown" ||
         path == "/api/v1/beta/surveys/3/shown" || path == "/api/v1/beta/surveys/4/shown";
}

bool calendar_path_allowed(std::string_view path) {
  for (auto area : kOpenAreas) {
    if (equals_or_query(path, area) || (path.starts_with(area) && path.substr(area.size()).starts_with('/'))) {
      return true;
    }
  }
  if (equals_or_query(path, "/api/v1/subjects")) return true;
  if (equals_or_query(path, "/api/v1/sessions/interrupted")) return true;
  // A query would let the ending match text after the path part ("/x/stop?=/report").
  if (path.starts_with(kSessionsPrefix) && path.find('?') == std::string_view::npos &&
      ends_with_any(path, kSessionEndings)) {
    return true;
  }
  if (path == "/api/v1/tutors/me" || path == "/api/v1/support") return true;
  if (path == "/api/v1/calendar-feeds" || path.starts_with("/api/v1/calendar-feeds/")) return true;
  if (path.starts_with("/api/v1/destruction-acts/")) return true;
  return calendar_extra_path_allowed(path);
}

bool path_steps_off(std::string_view path) {
  return path.find("..") != std::string_view::npos || path.find("://") != std::string_view::npos ||
         path.find('#') != std::string_view::npos;
}

bool path_has_unsafe_escape(std::string_view path) {
  if (path.find('\\') != std::string_view::npos) return true;
  const std::string lower = ascii_lower(path);
  for (auto escape : kUnsafeEscapes) {
    if (lower.find(escape) != std::string::npos) return true;
  }
  return false;
}

std::expected<HttpMethod, std::string> calendar_api_check(std::string_view method, std::string_view path) {
  if (!calendar_path_allowed(path)) return refusal(kBlockedCalendarPath);
  if (path_steps_off(path) || path_has_unsafe_escape(path)) return refusal(kBlockedCalendarPath);
  const std::string_view segment = last_segment(path);
  for (auto status_change : kStatusChangeSegments) {
    if (segment == status_change) return refusal(kUseCalendarCommands);
  }
  const std::optional<HttpMethod> relayed = relay_method(method);
  if (!relayed) return refusal(kBlockedCalendarMethod);
  return *relayed;
}

asio::awaitable<std::expected<account::ApiReply, std::string>> calendar_api(std::shared_ptr<CalendarHub> hub,
                                                                            CalendarEnv env, std::string method,
                                                                            std::string path,
                                                                            std::optional<Json> body) {
  const std::expected<HttpMethod, std::string> checked = calendar_api_check(method, path);
  if (!checked) co_return std::unexpected(checked.error());
  const core::AppConfig settings = env.settings();
  if (settings.server_url.empty()) co_return refusal(kNoServer);
  if (body && body->is_null()) body.reset();
  auto reply = co_await calendar_hub_request(hub->client, settings, *checked, std::move(path), std::move(body));
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  // A change through the relay may have touched the appointments.
  if (reply->status >= 200 && reply->status <= 299 && *checked != HttpMethod::get) hub->refresh_requested.store(true);
  co_return account::ApiReply{reply->status, std::move(reply->body)};
}

}  // namespace kavro::calendar
