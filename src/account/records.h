#pragma once
// The JSON forms of the account records (core/account_records.h holds the records themselves) and
// the small records that carry server replies to the pages. Records written as records keep their
// field order (OrderedJson); the reader of the login reply is strict about the members it needs.
// All synchronous, any thread.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "common/json_util.h"
#include "core/account_records.h"

namespace kavro::account {

using core::AccountError;
using core::AccountErrorKind;
using core::AccountInfo;
using core::AuthSession;
using core::AuthTutor;

// "network", "invalid_credentials", ..., "server".
std::string_view account_error_kind_name(AccountErrorKind kind);

// {"kind", "detail", "retryAfterSec", "code"}: the kind's name, the detail, a number or null, a
// string or null.
OrderedJson account_error_json(const AccountError& error);

// {"tutorId", "name", "email", "expiresAt"}.
OrderedJson account_info_json(const AccountInfo& info);

// Reads the success reply of an auth action: exactly one JSON object with the string members
// "token", "expiresAt" and "tutor" {"id", "name", "email" (string, null or missing)}. A missing or
// mistyped member, or one of these members given twice, makes the reply unreadable (the reason is
// the error). Other members are ignored.
std::expected<AuthSession, std::string> read_auth_session(std::string_view body);

// Any JSON value; duplicate members keep the last value, as a reply passed through to the pages.
std::expected<Json, std::string> parse_reply_json(std::string_view body);

// A server GET summarised: "ok" with the reply, or "offline", "no_server", "unauthorized".
struct StatusSummary {
  std::string status;
  Json summary;  // the reply when `status` is "ok", else null

  bool operator==(const StatusSummary&) const = default;
};
inline constexpr std::string_view kStatusOk = "ok";
inline constexpr std::string_view kStatusOffline = "offline";
inline constexpr std::string_view kStatusNoServer = "no_server";
inline constexpr std::string_view kStatusUnauthorized = "unauthorized";

// {"status", "summary"}.
OrderedJson status_summary_json(const StatusSummary& summary);

// A relayed server reply: {"status", "body"}.
struct ApiReply {
  std::uint16_t status = 0;
  Json body;

  bool operator==(const ApiReply&) const = default;
};
OrderedJson api_reply_json(const ApiReply& reply);

}  // namespace kavro::account
