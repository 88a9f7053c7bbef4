#include "calendar/calendar_relay.h"

#include <algorithm>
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

bool is_unreserved(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A segment with its escapes decoded; none when an escape is cut short or stands for anything but
// an unreserved character (an escaped blank, slash, semicolon or percent sign would read
// differently on the server).
std::optional<std::string> decoded_segment(std::string_view segment) {
  std::string out;
  for (std::size_t i = 0; i < segment.size(); ++i) {
    if (segment[i] != '%') {
      out.push_back(segment[i]);
      continue;
    }
    if (i + 2 >= segment.size()) return std::nullopt;
    const int high = hex_value(segment[i + 1]);
    const int low = hex_value(segment[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    const char decoded = static_cast<char>(high * 16 + low);
    if (!is_unreserved(decoded)) return std::nullopt;
    out.push_back(decoded);
    i += 2;
  }
  return out;
}

// The last segment of the path part as a server reads it: the query cut off, each segment's
// escapes decoded and the segment cut at its first ";" (matrix parameters), empty segments (a
// trailing "/") passed over, the ASCII letters lower-cased. None when an escape anywhere in the
// path part does not decode to an unreserved character.
std::optional<std::string> last_segment_as_read(std::string_view path) {
  std::string_view part = path.substr(0, path.find('?'));
  std::string last;
  for (;;) {
    const auto slash = part.find('/');
    auto decoded = decoded_segment(part.substr(0, slash));
    if (!decoded) return std::nullopt;
    // An escape never decodes to ";", so the first one here is the one the server sees.
    decoded->erase(std::min(decoded->find(';'), decoded->size()));
    if (!decoded->empty()) last = ascii_lower(*decoded);
    if (slash == std::string_view::npos) break;
    part.remove_prefix(slash + 1);
  }
  return last;
}

// A "." segment in the path part (also one with ";" parameters after it): the HTTP client removes
// it before sending, and a server may as well, so the path that arrives is not the one checked
// ("/abc/start/." arrives as "/abc/start/").
bool has_dot_segment(std::string_view path) {
  std::string_view part = path.substr(0, path.find('?'));
  while (!part.empty()) {
    const auto slash = part.find('/');
    const std::string_view segment = part.substr(0, slash);
    if (segment.substr(0, segment.find(';')) == ".") return true;
    if (slash == std::string_view::npos) break;
    part.remove_prefix(slash + 1);
  }
  return false;
}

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
         path.find('#') != std::string_view::npos || has_dot_segment(path);
}

bool path_has_unsafe_escape(std::string_view path) {
  if (path.find('\\') != std::string_view::npos) return true;
  const std::string lower = ascii_lower(path);
  for (auto escape : kUnsafeEscapes) {
    if (lower.find(escape) != std::string::npos) return true;
  }
  return false;
}

bool path_cannot_be_sent(std::string_view path) {
  if (path.size() > kRelayPathMaxBytes) return true;
  return std::ranges::any_of(path, [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte <= 0x20 || byte == 0x7F;
  });
}

std::expected<HttpMethod, std::string> calendar_api_check(std::string_view method, std::string_view path) {
  if (!calendar_path_allowed(path)) return refusal(kBlockedCalendarPath);
  if (path_steps_off(path) || path_has_unsafe_escape(path) || path_cannot_be_sent(path)) {
    return refusal(kBlockedCalendarPath);
  }
  const std::optional<std::string> segment = last_segment_as_read(path);
  if (!segment) return refusal(kBlockedCalendarPath);
  for (auto status_change : kStatusChangeSegments) {
    if (*segment == status_change) return refusal(kUseCalendarCommands);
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
  auto reply = co_await calendar_hub_request(hub->client, settings, *checked, std::move(path), std::move(body),
                                             kRelayReplyMaxBytes);
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  // A change through the relay may have touched the appointments.
  if (reply->status >= 200 && reply->status <= 299 && *checked != HttpMethod::get) hub->refresh_requested.store(true);
  co_return account::ApiReply{reply->status, std::move(reply->body)};
}

}  // namespace kavro::calendar
