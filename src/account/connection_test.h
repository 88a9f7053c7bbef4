#pragma once
// The server connection test: is the server at an address reachable, healthy and ready, and does it
// accept a token? Probes, in order and each once, "/api/v1/health" (then "/health"), "/api/v1/ready"
// and "/api/v1/tutors/me", and stops at the first that settles the answer. Like sign-in, it sends
// nothing to an address that is neither https nor this computer. Reads and stores nothing;
// no reply body is read. Runs as a task on the runtime; several runs may overlap.
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include <asio/awaitable.hpp>

#include "account/conventions.h"
#include "common/json_util.h"
#include "net/http_client.h"

namespace kavro::account {

enum class ConnectionTestKind : std::uint8_t { ok, network, auth, logged_out, expired, server };

// "ok", "network", "auth", "logged_out", "expired", "server".
std::string_view connection_test_kind_name(ConnectionTestKind kind);

struct ConnectionTestResult {
  bool ok = false;  // exactly when kind is ok
  ConnectionTestKind kind = ConnectionTestKind::network;
  std::string detail;

  bool operator==(const ConnectionTestResult&) const = default;
};

// {"ok", "kind", "detail"}.
OrderedJson connection_test_result_json(const ConnectionTestResult& result);

inline constexpr std::string_view kServerUrlEmptyResult = "Server URL is empty";
inline constexpr std::string_view kNotReadyDetail = "Server is up but not ready (HTTP 503)";

// "test_server_connection": never fails; every failure is the result.
asio::awaitable<ConnectionTestResult> test_server_connection(
    net::HttpClient http, std::string server_url, std::string auth_token,
    std::chrono::milliseconds probe_timeout = AccountTimeouts{}.probe);

}  // namespace kavro::account
