#include "outbox/session_actions.h"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

namespace kavro::outbox {

std::string_view session_call_outcome_name(SessionCallOutcome outcome) {
  switch (outcome) {
    case SessionCallOutcome::Ok: return "Ok";
    case SessionCallOutcome::Unauthorized: return "Unauthorized";
    case SessionCallOutcome::Rejected: return "Rejected";
    case SessionCallOutcome::Failed: return "Failed";
  }
  return "Failed";
}

SessionReply session_reply_for_status(std::uint16_t status) {
  if (status >= 200 && status <= 299) return SessionReply::Taken;
  if (status == 401) return SessionReply::Unauthorized;
  if (status == 408 || status == 429 || (status >= 500 && status <= 599)) return SessionReply::TryLater;
  if (status >= 400 && status <= 499) return SessionReply::Rejected;
  return SessionReply::Unexpected;
}

std::string session_action_url(std::string_view server_url, std::string_view session_id, std::string_view action) {
  return fmt::format(fmt::runtime(kSessionActionPath), server_url, net::encode_path_segment(session_id),
                     net::encode_path_segment(action));
}

Json build_session_body(const core::AppConfig& settings, std::string_view session_id) {
  Json body = Json::object();
  body["chunkIntervalSec"] = settings.chunk_interval_sec;
  body["language"] = settings.language;
  body["lessonContext"] = settings.lesson_context;
  body["sessionId"] = std::string(session_id);
  return body;
}

Json build_stop_summary(const core::AppConfig& settings, std::string_view session_id, const StopSummary& summary) {
  Json body = build_session_body(settings, session_id);
  body["finalChunkIndex"] = summary.final_chunk_index ? Json(*summary.final_chunk_index) : Json(nullptr);
  body["screenshotsCount"] = summary.screenshots_count;
  body["screenshotsDiscarded"] = summary.screenshots_discarded;
  body["skippedChunkIndexes"] = Json::array();
  for (auto index : summary.skipped_chunk_indexes) body["skippedChunkIndexes"].push_back(index);
  return body;
}

asio::awaitable<SessionCallOutcome> session_action_request(net::HttpClient client, core::AppConfig settings,
                                                           std::string session_id, std::string action, Json body,
                                                           DeliveryTools tools) {
  if (settings.server_url.empty()) co_return SessionCallOutcome::Ok;
  const std::string url = session_action_url(settings.server_url, session_id, action);
  const auto timeout = tools.action_timeout.value_or(kSessionActionTimeout);
  const std::uint32_t max_retries = std::min(settings.upload_max_retries, kSessionActionMaxRetries);
  for (std::uint32_t attempt = 0;; ++attempt) {
    net::HttpRequest request(net::HttpMethod::post, url);
    request.json(body).with_timeout(timeout);
    request.read_body = false;
    if (!settings.auth_token.empty()) request.bearer(settings.auth_token);

    net::HttpResult result = co_await client.send(std::move(request));
    if (result) {
      switch (session_reply_for_status(result->status)) {
        case SessionReply::Taken: co_return SessionCallOutcome::Ok;
        case SessionReply::Unauthorized: co_return SessionCallOutcome::Unauthorized;
        case SessionReply::Rejected: co_return SessionCallOutcome::Rejected;
        case SessionReply::TryLater:
        case SessionReply::Unexpected: break;
      }
    }
    if (attempt >= max_retries || (!result && result.error().is_refused())) co_return SessionCallOutcome::Failed;
    co_await delivery_sleep(tools,
                            std::chrono::milliseconds(delivery_retry_delay(tools, attempt, settings.upload_retry_base_ms)));
  }
}

asio::awaitable<SessionCallOutcome> send_stop_request(net::HttpClient client, core::AppConfig settings,
                                                      std::string session_id, StopSummary summary,
                                                      DeliveryTools tools) {
  Json body = build_stop_summary(settings, session_id, summary);
  co_return co_await session_action_request(std::move(client), std::move(settings), std::move(session_id),
                                            std::string(kActionStop), std::move(body), std::move(tools));
}

}  // namespace kavro::outbox
