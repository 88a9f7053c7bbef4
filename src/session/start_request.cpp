#include "session/start_request.h"

#include <fmt/format.h>

#include "common/text.h"
#include "net/url_path.h"
#include "outbox/session_actions.h"
#include "outbox/uploads.h"

namespace kavro::session {

namespace {

// The body's top-level "detail" when the body is a JSON object and that member a string.
std::optional<std::string> reply_detail(std::string_view body) {
  // Bytes that are not UTF-8 (in a message beside the detail, say) are replaced, not fatal to parsing.
  auto parsed = parse_json(sanitize_utf8(body));
  if (!parsed || !parsed->is_object()) return std::nullopt;
  auto it = parsed->find("detail");
  if (it == parsed->end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

}  // namespace

Json build_start_body(const core::AppConfig& settings, std::string_view session_id,
                      const std::optional<std::string>& student_id, std::optional<std::uint32_t> planned_minutes) {
  Json body = outbox::build_session_body(settings, session_id);
  if (planned_minutes) body["plannedMinutes"] = *planned_minutes;
  if (student_id) body["studentId"] = *student_id;
  return body;
}

StartOutcome start_outcome_for(std::uint16_t status, std::string_view body) {
  using Kind = StartOutcome::Kind;
  if (status >= 200 && status <= 299) return {Kind::Confirmed, {}};
  if (status == 401) return {Kind::Unconfirmed, {}};
  if (status == 408 || status == 429 || (status >= 500 && status <= 599)) return {Kind::Unreachable, {}};
  if (status == 403 || status == 409) {
    if (auto detail = reply_detail(body)) {
      const bool refused = status == 403 ? (*detail == kStudentRequired || *detail == kConsentRequired)
                                         : (*detail == kEmailNotVerified || *detail == kLessonAlreadyActive);
      if (refused) return {Kind::Refused, *detail};
    }
  }
  return {Kind::Confirmed, {}};
}

StartOutcome request_session_start(const net::HttpClient& client, const core::AppConfig& settings,
                                   std::string_view session_id, const std::optional<std::string>& student_id,
                                   std::optional<std::uint32_t> planned_minutes, std::chrono::milliseconds timeout) {
  net::HttpRequest request(net::HttpMethod::post, fmt::format(kSessionStartPath, settings.server_url, net::encode_path_segment(session_id)));
  request.json(build_start_body(settings, session_id, student_id, planned_minutes)).with_timeout(timeout);
  if (!settings.auth_token.empty()) request.bearer(settings.auth_token);
  request.max_body_bytes = outbox::kDeliveryReplyMaxBytes;
  auto reply = client.send_blocking(std::move(request));
  if (!reply && reply.error().is_refused()) return {StartOutcome::Kind::Refused, reply.error().message};
  if (!reply) return {StartOutcome::Kind::Unreachable, {}};
  return start_outcome_for(reply->status, reply->body);
}

asio::awaitable<void> start_request_task(net::HttpClient client, core::AppConfig settings, std::string session_id,
                                         seams::EventSink* events, std::shared_ptr<StatusCell> status,
                                         UnauthorizedMessage unauthorized_message, outbox::DeliveryTools tools) {
  Json body = outbox::build_session_body(settings, session_id);
  const auto outcome = co_await outbox::session_action_request(client, settings, session_id,
                                                               std::string(outbox::kActionStart), std::move(body),
                                                               std::move(tools));
  if (outcome == outbox::SessionCallOutcome::Unauthorized) {
    emit_warn_telemetry(*status, *events, unauthorized_message, settings.language, settings.auth_token, true);
  }
}

}  // namespace kavro::session
