#pragma once
// Telling the server something about a whole lesson: that it started ("start") or that it ended
// ("stop", with the lesson's stop report), and the JSON bodies those requests carry.
//
// An action is a POST of a JSON body to "{server}/api/v1/sessions/{id}/{action}", at most three
// attempts of 4 s each (up to the status line and headers; the reply's body is never read), and its
// answer sorted into four outcomes the callers act on. Nothing here logs or stores anything.
//
// Callers: the background start request, the finaliser, the stop request of a failed start and the
// retry of stored stops at launch. The lesson start's own start request (session/start_request.h)
// takes the address and the reading of a status from here too.
#include <cstdint>
#include <string>
#include <string_view>

#include <asio/awaitable.hpp>

#include "common/json_util.h"
#include "core/settings_record.h"
#include "net/http_client.h"
#include "outbox/stop_summary.h"
#include "outbox/uploads.h"

namespace kavro::outbox {

inline constexpr std::string_view kSessionActionPath = "{}/api/v1/sessions/{}/{}";
inline constexpr std::string_view kActionStart = "start";
inline constexpr std::string_view kActionStop = "stop";
// Attempts after the first one, at most.
inline constexpr std::uint32_t kSessionActionMaxRetries = 2;

enum class SessionCallOutcome { Ok, Unauthorized, Rejected, Failed };

// "Ok", "Unauthorized", "Rejected", "Failed": the outcome's name in log lines.
std::string_view session_call_outcome_name(SessionCallOutcome outcome);

// What the status of the server's reply to a session request says. An action retries TryLater and
// Unexpected; the lesson start's request reads them as Unreachable and Confirmed.
enum class SessionReply {
  Taken,         // 2xx
  Unauthorized,  // 401
  TryLater,      // 408, 429, 5xx
  Rejected,      // every other 4xx
  Unexpected,    // 1xx, 3xx and anything above 599
};
SessionReply session_reply_for_status(std::uint16_t status);

// "{server}/api/v1/sessions/{id}/{action}", the id and the action encoded as path segments.
std::string session_action_url(std::string_view server_url, std::string_view session_id, std::string_view action);

// {"chunkIntervalSec", "language", "lessonContext", "sessionId"} from the settings snapshot, keys in
// sorted order.
Json build_session_body(const core::AppConfig& settings, std::string_view session_id);

// The session body with the summary's four keys added: chunkIntervalSec, finalChunkIndex (number or
// null), language, lessonContext, screenshotsCount, screenshotsDiscarded, sessionId,
// skippedChunkIndexes.
Json build_stop_summary(const core::AppConfig& settings, std::string_view session_id, const StopSummary& summary);

// In a runtime task. Ok at once without a request when serverUrl is empty. Up to
// min(uploadMaxRetries, 2) + 1 attempts: no response (the 4 s limit included), 408, 429 and statuses
// outside 200..499 are retried after retry_delay_ms; 2xx is Ok, 401 Unauthorized, any other 4xx
// Rejected; retries used up give Failed.
asio::awaitable<SessionCallOutcome> session_action_request(net::HttpClient client, core::AppConfig settings,
                                                           std::string session_id, std::string action, Json body,
                                                           DeliveryTools tools = {});

// The "stop" action with build_stop_summary's body.
asio::awaitable<SessionCallOutcome> send_stop_request(net::HttpClient client, core::AppConfig settings,
                                                      std::string session_id, StopSummary summary,
                                                      DeliveryTools tools = {});

}  // namespace kavro::outbox
