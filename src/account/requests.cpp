#include "account/requests.h"

#include <fmt/format.h>

#include "common/text.h"

namespace kavro::account {
namespace {

std::string auth_url(std::string_view server_url, std::string_view action) {
  return fmt::format("{}/api/v1/auth/{}", server_url, net::encode_path_segment(action));
}

}  // namespace

asio::awaitable<std::expected<AuthSession, AccountError>> post_auth_action(
    net::HttpClient http, std::string server_url, std::string action, Json body, std::optional<std::string> token,
    AccountErrorKind unauthorized_kind, std::chrono::milliseconds timeout) {
  if (server_url.empty()) co_return std::unexpected(account_error(AccountErrorKind::Validation, kServerUrlEmpty));

  net::HttpRequest request = account_request(net::HttpMethod::post, auth_url(server_url, action));
  // The body may hold a password; a token always goes with its own rule.
  request.json(body).with_timeout(timeout).carrying_password();
  if (token) request.bearer(*token);
  net::HttpResult result = co_await http.send(std::move(request));
  if (!result) co_return std::unexpected(no_reply_error(result.error()));

  const net::HttpResponse& reply = *result;
  if (reply.status >= 200 && reply.status <= 299) {
    auto session = read_auth_session(reply.body);
    if (!session) co_return std::unexpected(account_error(AccountErrorKind::Server, kUnexpectedResponseDetail));
    co_return std::move(*session);
  }
  co_return std::unexpected(auth_failure_error(reply, unauthorized_kind));
}

asio::awaitable<std::expected<void, AccountError>> revoke_session(net::HttpClient http, std::string server_url,
                                                                  std::string token, bool everywhere,
                                                                  std::chrono::milliseconds timeout) {
  if (server_url.empty() || trim_unicode_whitespace(token).empty()) co_return std::expected<void, AccountError>{};

  net::HttpRequest request = account_request(net::HttpMethod::post, auth_url(server_url, everywhere ? "logout-all" : "logout"));
  request.bearer(token).with_timeout(timeout);
  net::HttpResult result = co_await http.send(std::move(request));
  if (!result) co_return std::unexpected(request_failed_error(result.error()));
  const std::uint16_t status = result->status;
  // A refused token is already as good as revoked.
  if ((status >= 200 && status <= 299) || status == 401) co_return std::expected<void, AccountError>{};
  co_return std::unexpected(account_error(kind_for_status(status), http_status_detail(status)));
}

asio::awaitable<StatusSummary> fetch_status_summary(net::HttpClient http, core::AppConfig settings, std::string path,
                                                    std::chrono::milliseconds timeout) {
  if (settings.server_url.empty()) co_return StatusSummary{std::string(kStatusNoServer), nullptr};

  net::HttpRequest request = account_request(net::HttpMethod::get, settings.server_url + path);
  request.header("Accept", "application/json").with_timeout(timeout);
  if (!settings.auth_token.empty()) request.bearer(settings.auth_token);
  net::HttpResult result = co_await http.send(std::move(request));
  if (!result) co_return StatusSummary{std::string(kStatusOffline), nullptr};
  const std::uint16_t status = result->status;
  if (status == 401) co_return StatusSummary{std::string(kStatusUnauthorized), nullptr};
  if (status < 200 || status > 299) co_return StatusSummary{std::string(kStatusOffline), nullptr};
  auto summary = parse_reply_json(result->body);
  if (!summary) co_return StatusSummary{std::string(kStatusOffline), nullptr};
  co_return StatusSummary{std::string(kStatusOk), std::move(*summary)};
}

}  // namespace kavro::account
