#include "account/connection_test.h"

#include <array>
#include <optional>

#include <fmt/format.h>

#include "common/text.h"

namespace kavro::account {
namespace {

constexpr std::array<std::string_view, 2> kHealthPaths = {"/api/v1/health", "/health"};
constexpr std::array<std::string_view, 6> kResultKindNames = {"ok", "network", "auth", "logged_out", "expired", "server"};

ConnectionTestResult result_of(ConnectionTestKind kind, std::string detail) {
  return ConnectionTestResult{kind == ConnectionTestKind::ok, kind, std::move(detail)};
}

bool is_success(std::uint16_t status) { return status >= 200 && status <= 299; }

// One GET that ends at the reply's headers.
net::HttpRequest probe(std::string url, std::chrono::milliseconds timeout) {
  net::HttpRequest request = account_request(net::HttpMethod::get, std::move(url));
  request.with_timeout(timeout);
  request.read_body = false;
  return request;
}

}  // namespace

std::string_view connection_test_kind_name(ConnectionTestKind kind) {
  return kResultKindNames[static_cast<std::size_t>(kind)];
}

OrderedJson connection_test_result_json(const ConnectionTestResult& result) {
  OrderedJson out = OrderedJson::object();
  out["ok"] = result.ok;
  out["kind"] = connection_test_kind_name(result.kind);
  out["detail"] = result.detail;
  return out;
}

asio::awaitable<ConnectionTestResult> test_server_connection(net::HttpClient http, std::string server_url,
                                                             std::string auth_token,
                                                             std::chrono::milliseconds probe_timeout) {
  const std::string base = normalize_server_url(server_url);
  if (base.empty()) co_return result_of(ConnectionTestKind::network, std::string(kServerUrlEmptyResult));
  // The token goes only where sign-in would send a password.
  if (!is_secure_server_url(base)) co_return result_of(ConnectionTestKind::network, std::string(kMustUseHttps));
  const std::string token = trim_unicode_whitespace_copy(auth_token);

  // Health: the first candidate that answers 2xx passes; otherwise the last one's outcome stands.
  std::optional<ConnectionTestResult> health_failure;
  for (std::string_view path : kHealthPaths) {
    net::HttpResult reply = co_await http.send(probe(base + std::string(path), probe_timeout));
    if (!reply) {
      health_failure = result_of(ConnectionTestKind::network, http_error_text(reply.error()));
      continue;
    }
    if (is_success(reply->status)) {
      health_failure.reset();
      break;
    }
    health_failure = result_of(ConnectionTestKind::server, http_status_detail(reply->status));
  }
  if (health_failure) co_return std::move(*health_failure);

  // Readiness: only a 503 stops the test; a server without the probe goes on to the tutor probe.
  net::HttpResult ready = co_await http.send(probe(base + "/api/v1/ready", probe_timeout));
  if (!ready) co_return result_of(ConnectionTestKind::network, http_error_text(ready.error()));
  if (ready->status == 503) co_return result_of(ConnectionTestKind::server, std::string(kNotReadyDetail));

  net::HttpRequest tutor_probe = probe(base + "/api/v1/tutors/me", probe_timeout);
  if (!token.empty()) tutor_probe.bearer(token);
  net::HttpResult tutor = co_await http.send(std::move(tutor_probe));
  if (!tutor) co_return result_of(ConnectionTestKind::network, http_error_text(tutor.error()));
  const std::uint16_t status = tutor->status;
  if (is_success(status)) co_return result_of(ConnectionTestKind::ok, fmt::format("OK (HTTP {})", status));
  // A server without the tutor endpoint is still a working server.
  if (status == 404) co_return result_of(ConnectionTestKind::ok, "OK (HTTP 200)");
  if (status == 401) {
    ConnectionTestKind kind = ConnectionTestKind::auth;
    switch (token_kind(token)) {
      case TokenKind::none: kind = ConnectionTestKind::logged_out; break;
      case TokenKind::session: kind = ConnectionTestKind::expired; break;
      case TokenKind::access: kind = ConnectionTestKind::auth; break;
    }
    co_return result_of(kind, http_status_detail(status));
  }
  co_return result_of(ConnectionTestKind::server, http_status_detail(status));
}

}  // namespace kavro::account
