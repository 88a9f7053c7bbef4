#pragma once
// The requests that several account flows share: the POST of an auth action, the revocation of a
// login session and a GET summarised as a status. Each runs inside a runtime task, sends once (no
// retry), carries its own time-out and returns its failure as a value; none holds a lock while the
// request is under way (callers pass what they read from a settings snapshot).
#include <chrono>
#include <expected>
#include <optional>
#include <string>

#include <asio/awaitable.hpp>

#include "account/conventions.h"
#include "account/records.h"
#include "common/json_util.h"
#include "core/settings_record.h"
#include "net/http_client.h"

namespace kavro::account {

// POST "{server_url}/api/v1/auth/{action}" with `body` as JSON and, when given, the bearer token.
// An empty address fails with validation "Server URL is empty" before anything is sent. A 2xx
// reply must read as an AuthSession (else server "unexpected response"); any other status becomes
// `auth_kind_for_status` with "HTTP {}", a Retry-After for 429 and the reply's code.
asio::awaitable<std::expected<AuthSession, AccountError>> post_auth_action(
    net::HttpClient http, std::string server_url, std::string action, Json body, std::optional<std::string> token,
    AccountErrorKind unauthorized_kind, std::chrono::milliseconds timeout = AccountTimeouts{}.auth_action);

// Ends a login session on the server: POST action "logout-all" when `everywhere`, else "logout",
// with no body and the token as bearer. Succeeds without a request when the address or the trimmed
// token is empty; 2xx and 401 count as success; no reply is network "request failed"; any other
// status `kind_for_status` with "HTTP {}".
asio::awaitable<std::expected<void, AccountError>> revoke_session(
    net::HttpClient http, std::string server_url, std::string token, bool everywhere,
    std::chrono::milliseconds timeout = AccountTimeouts{}.revoke);

// GET the settings' server address + `path` (beginning with "/") with Accept "application/json"
// and the stored token as bearer when there is one. Never fails: "no_server" without an address
// (nothing sent), "ok" with a 2xx reply that parses as JSON, "unauthorized" for 401, "offline" for
// everything else.
asio::awaitable<StatusSummary> fetch_status_summary(net::HttpClient http, core::AppConfig settings, std::string path,
                                                    std::chrono::milliseconds timeout = AccountTimeouts{}.status_summary);

}  // namespace kavro::account
