#include "session/start_request.h"

#include "common/text.h"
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

// The start's refusal a 403 or 409 reply carries: its detail when that is one of the refusals of its
// status.
std::optional<std::string> refusal_code(std::uint16_t status, std::string_view body) {
  if (status != 403 && status != 409) return std::nullopt;
  auto detail = reply_detail(body);
  if (!detail) return std::nullopt;
  const bool refused = status == 403 ? (*detail == kStudentRequired || *detail == kConsentRequired)
                                     : (*detail == kEmailNotVerified || *detail == kLessonAlreadyActive);
  if (!refused) return std::nullopt;
  return detail;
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
  switch (outbox::session_reply_for_status(status)) {
    case outbox::SessionReply::Taken: return {Kind::Confirmed, {}};
    case outbox::SessionReply::Unauthorized: return {Kind::Unconfirmed, {}};
    case outbox::SessionReply::TryLater: return {Kind::Unreachable, {}};
    case outbox::SessionReply::Rejected:
      if (auto code = refusal_code(status, body)) return {Kind::Refused, *code};
      break;
    case outbox::SessionReply::Unexpected: break;
  }
  // Only the refusals the start knows keep a lesson from recording; any other answer lets it go on
  // as if the server had opened the session.
  return {Kind::Confirmed, {}};
}

StartOutcome request_session_start(const net::HttpClient& client, const core::AppConfig& settings,
                                   std::string_view session_id, const std::optional<std::string>& student_id,
                                   std::optional<std::uint32_t> planned_minutes, std::chrono::milliseconds timeout) {
  net::HttpRequest request(net::HttpMethod::post,
                           outbox::session_action_url(settings.server_url, session_id, outbox::kActionStart));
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
