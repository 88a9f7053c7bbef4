#pragma once
// Asking the server to open a lesson before it records: one POST of the "start" action
// (outbox/session_actions.h) to "{server}/api/v1/sessions/{id}/start", its answer sorted into what
// the lesson start does next, and the background repeat for a start the server did not confirm.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <asio/awaitable.hpp>

#include "common/json_util.h"
#include "core/settings_record.h"
#include "net/http_client.h"
#include "outbox/uploads.h"
#include "session/session_status.h"
#include "seams/event_sink.h"

namespace kavro::session {

inline constexpr std::chrono::milliseconds kStartRequestTimeout{4000};

inline constexpr std::string_view kLessonAlreadyActive = "lesson_already_active";
inline constexpr std::string_view kEmailNotVerified = "email_not_verified";
inline constexpr std::string_view kStudentRequired = "student_required";
inline constexpr std::string_view kConsentRequired = "consent_required";

struct StartOutcome {
  enum class Kind {
    Confirmed,    // the server opened the session
    Refused,      // `code` is the start's error
    Unconfirmed,  // 401: the lesson starts without confirmation
    Unreachable,  // no answer, or "try later" (408, 429, 5xx)
  };
  Kind kind = Kind::Confirmed;
  std::string code;  // Refused only
  bool operator==(const StartOutcome&) const = default;
};

// The session body plus "plannedMinutes" (whenever given, 0 included) and "studentId" (when given);
// keys in sorted order.
Json build_start_body(const core::AppConfig& settings, std::string_view session_id,
                      const std::optional<std::string>& student_id, std::optional<std::uint32_t> planned_minutes);

// What one reply means: 2xx Confirmed; 401 Unconfirmed; 403 with detail "student_required" or
// "consent_required" and 409 with "email_not_verified" or "lesson_already_active" Refused with that
// detail; 408, 429, 5xx Unreachable; every other status (other 403/409 bodies included) Confirmed.
StartOutcome start_outcome_for(std::uint16_t status, std::string_view body);

// One attempt, the whole exchange limited to `timeout`; the token goes as "Bearer" only when one is
// stored, and then only to an address that may carry it. Never fails: no reply is Unreachable, and
// an address or a redirect that the HTTP layer refuses is Refused with its text ("server address
// must use https", or the redirect's status and target), so the lesson does not start on a server
// that never gets its data. Blocking: not on a runtime worker thread.
StartOutcome request_session_start(const net::HttpClient& client, const core::AppConfig& settings,
                                   std::string_view session_id, const std::optional<std::string>& student_id,
                                   std::optional<std::uint32_t> planned_minutes,
                                   std::chrono::milliseconds timeout = kStartRequestTimeout);

// A runtime task for a start the server did not confirm: the "start" action once more (session body
// only, the action's own retries). A refused login turns the status to "auth" with the 401 text and
// shows it once in the feed; every other outcome is dropped. `events` must outlive the task.
asio::awaitable<void> start_request_task(net::HttpClient client, core::AppConfig settings, std::string session_id,
                                         seams::EventSink* events, std::shared_ptr<StatusCell> status,
                                         UnauthorizedMessage unauthorized_message, outbox::DeliveryTools tools);

}  // namespace kavro::session
