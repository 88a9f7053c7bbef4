#pragma once
// The rules every request to the server follows and the texts that come out of a failed one: how a
// server address is normalised and when it may carry a password, what kind the stored token is,
// which account error a failure status becomes, how Retry-After and an error reply's code are
// read, and the user texts for a failed exchange and a refused token. All synchronous, any thread.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/account_records.h"
#include "net/address_rule.h"
#include "net/http_types.h"
#include "net/url_path.h"

namespace kavro::account {

using core::AccountError;
using core::AccountErrorKind;

// ---- the details of AccountError (the pages show or translate them) ----
inline constexpr std::string_view kServerUrlEmpty = "Server URL is empty";
inline constexpr std::string_view kMustUseHttps = net::kInsecureAddressText;
inline constexpr std::string_view kTimeoutDetail = "timeout";
inline constexpr std::string_view kConnectionFailedDetail = "connection failed";
inline constexpr std::string_view kRequestFailedDetail = "request failed";
inline constexpr std::string_view kUnexpectedResponseDetail = "unexpected response";
inline constexpr std::string_view kNoTokenDetail = "no token";
inline constexpr std::string_view kNotSignedInDetail = "not signed in";
inline constexpr std::string_view kBadResponseDetail = "bad response";
inline constexpr std::string_view kLessonActiveDetail = "a lesson is being captured";
inline constexpr std::string_view kPendingOtherAccountDetail = "queued uploads belong to another account";

// ---- texts of a failed exchange (connection test, uploads) ----
inline constexpr std::string_view kConnectionTimedOut = "Connection timed out";
inline constexpr std::string_view kUnableToConnect = "Unable to connect to server";

// ---- the client header of the calendar and generation requests ----
inline constexpr std::string_view kClientHeaderName = "X-Kavro-Client";
// The system the program runs on, as the server is told it.
inline constexpr std::string_view kClientPlatform = "linux";
// "0.1.11 linux": the program version and the platform.
std::string client_header_value();
// Adds the client header to a calendar, relay or generation request (never to account, session,
// upload or PDF requests).
net::HttpRequest& with_client_header(net::HttpRequest& request);

// ---- requests ----

// The largest reply an account request reads (sign-in replies, the subject catalogue and the
// referral summary are a few kilobytes), also from a server typed on the registration page.
inline constexpr std::size_t kAccountReplyMaxBytes = std::size_t{1024} * 1024;

// A request of the account area: its reply bounded by kAccountReplyMaxBytes.
net::HttpRequest account_request(net::HttpMethod method, std::string url);

// ---- the time-outs of the account requests (each replaces the shared client's overall limit) ----
struct AccountTimeouts {
  std::chrono::milliseconds auth_action{15000};         // POST /api/v1/auth/{login,register,password}
  std::chrono::milliseconds revoke{5000};               // POST /api/v1/auth/{logout,logout-all}
  std::chrono::milliseconds status_summary{6000};       // GET of a status summary
  std::chrono::milliseconds resend_verification{5000};  // POST /api/v1/auth/resend-verification
  std::chrono::milliseconds registration{15000};        // the registration check and the subject list
  std::chrono::milliseconds probe{5000};                // each probe of the connection test
};

// ---- addresses ----

// core::normalize_server_url: trimmed of Unicode white space and of every trailing "/"; may be empty.
std::string normalize_server_url(std::string_view url);

// Whether a normalised address may carry a password or a token: the HTTP layer's parsed rule
// (net/address_rule.h): https, or plain http to localhost, 127.0.0.1 or [::1], never with a user
// part. The same rule guards every request that carries the password or the token.
bool is_secure_server_url(std::string_view normalized);

// The address of the password change: the stored one (normalised) when there is one, otherwise the
// given one; validation "server address must use https" when the chosen one is not secure.
std::expected<std::string, AccountError> validate_server_url(std::string_view stored, std::string_view given);

// The address of sign-in, registration and the registration check, which always come from the
// page: normalised, then validation "Server URL is empty" when nothing is left, or validation
// "server address must use https" when it is not secure.
std::expected<std::string, AccountError> require_secure_server_url(std::string_view given);

// An identifier as one URL path segment (the HTTP layer's rule).
using kavro::net::encode_path_segment;

// ---- tokens ----

enum class TokenKind : std::uint8_t { none, session, access };

// Trimmed: empty is none; beginning with the server's five-character session prefix is session;
// anything else (a one to four character token included) is access.
TokenKind token_kind(std::string_view token);

// ---- statuses and error replies ----

// The common mapping of a failure status: 400/422 validation, 401 not_logged_in, 403 forbidden,
// 409 email_taken, 429 rate_limited, anything else server.
AccountErrorKind kind_for_status(std::uint16_t status);

// The mapping of the auth actions and the registration check: as `kind_for_status`, but 401 is
// `unauthorized_kind`, and 403 is registration_disabled when that kind is invalid_credentials.
AccountErrorKind auth_kind_for_status(std::uint16_t status, AccountErrorKind unauthorized_kind);

// A Retry-After value in seconds: printable ASCII and tabs only, trimmed, one optional "+", then
// decimal digits that fit 64 bits. Dates, negative numbers and empty values give nothing.
std::optional<std::uint64_t> parse_retry_after(std::string_view value);

// The machine-readable reason of an error reply: its "detail" when that is a string of 1 to 40
// characters from a-z, 0-9 and "_".
std::optional<std::string> error_code_from_reply(std::string_view body);

// The error of a failed auth action or registration check: `auth_kind_for_status` with
// "HTTP {}", `retryAfterSec` from Retry-After for rate_limited only, `code` from the reply's body.
AccountError auth_failure_error(const net::HttpResponse& reply, AccountErrorKind unauthorized_kind);

// The account error of an exchange that got no reply: "timeout", "connection failed" or
// "request failed", kind network; an address the HTTP layer refused is validation "server address
// must use https"; a refused redirect or an oversized reply is server with the client's text.
AccountError no_reply_error(const net::HttpError& error);

// Network "request failed" for an exchange that got no reply, except that a refusal of the HTTP
// layer (address, redirect, oversized reply) keeps the error `no_reply_error` gives it.
AccountError request_failed_error(const net::HttpError& error);

// "HTTP {status}".
std::string http_status_detail(std::uint16_t status);

// An AccountError without retry time and code.
AccountError account_error(AccountErrorKind kind, std::string_view detail);

// ---- user texts ----

// "Connection timed out", "Unable to connect to server", or the client's own description.
std::string http_error_text(const net::HttpError& error);

// The text shown when the server refuses the stored token (HTTP 401), in the interface language of
// the `language` setting, chosen by the token's kind.
std::string unauthorized_message(std::string_view language, std::string_view token);

}  // namespace kavro::account
