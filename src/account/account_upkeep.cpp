#include "account/account_upkeep.h"

#include "account/requests.h"
#include "common/text.h"
#include "core/stored_login.h"
#include "runtime/runtime.h"

namespace kavro::account {

asio::awaitable<std::expected<AccountInfo, AccountError>> auth_set_password(AccountEnv env, std::string server_url,
                                                                            std::string email, std::string password) {
  const core::AppConfig snapshot = env.store->config_snapshot();
  // The address is chosen before the token is looked at, so a bad address is what the tutor hears of.
  auto url = validate_server_url(snapshot.server_url, server_url);
  if (!url) co_return std::unexpected(url.error());
  if (trim_unicode_whitespace(snapshot.auth_token).empty()) {
    co_return std::unexpected(account_error(AccountErrorKind::NotLoggedIn, kNoTokenDetail));
  }
  Json body = Json::object();
  body["email"] = trim_unicode_whitespace_copy(email);
  body["password"] = password;
  auto session = co_await post_auth_action(env.http, *url, "password", std::move(body), snapshot.auth_token,
                                           AccountErrorKind::NotLoggedIn, env.timeouts.auth_action);
  if (!session) co_return std::unexpected(session.error());
  const std::string chosen = *url;
  auto stored = co_await run_blocking([&] { return core::save_account_login(*env.store, chosen, *session); });
  co_return stored;
}

asio::awaitable<std::expected<void, AccountError>> auth_logout(AccountEnv env, bool everywhere) {
  if (env.lesson_recording()) {
    co_return std::unexpected(account_error(AccountErrorKind::LessonActive, kLessonActiveDetail));
  }
  const core::AppConfig snapshot = env.store->config_snapshot();
  // An access token is long-lived and shared by other devices: signing out here alone must not end
  // it. Only a session token belongs to this computer.
  const bool tell_server = everywhere || token_kind(snapshot.auth_token) == TokenKind::session;
  if (tell_server) {
    auto revoked = co_await revoke_session(env.http, snapshot.server_url, snapshot.auth_token, everywhere,
                                           env.timeouts.revoke);
    if (!revoked && everywhere) co_return std::unexpected(revoked.error());
  }
  auto cleared = co_await run_blocking([&] { return core::clear_account_login(*env.store); });
  co_return cleared;
}

asio::awaitable<std::expected<bool, AccountError>> account_resend_verification(AccountEnv env) {
  const core::AppConfig snapshot = env.store->config_snapshot();
  if (snapshot.server_url.empty() || trim_unicode_whitespace(snapshot.auth_token).empty()) {
    co_return std::unexpected(account_error(AccountErrorKind::NotLoggedIn, kNotSignedInDetail));
  }
  net::HttpRequest request = account_request(net::HttpMethod::post, snapshot.server_url + "/api/v1/auth/resend-verification");
  request.bearer(snapshot.auth_token).with_timeout(env.timeouts.resend_verification);
  net::HttpResult result = co_await env.http.send(std::move(request));
  if (!result) co_return std::unexpected(request_failed_error(result.error()));
  const std::uint16_t status = result->status;
  if (status < 200 || status > 299) {
    co_return std::unexpected(account_error(kind_for_status(status), http_status_detail(status)));
  }
  auto reply = parse_reply_json(result->body);
  if (!reply) co_return std::unexpected(account_error(AccountErrorKind::Server, kBadResponseDetail));
  if (!reply->is_object()) co_return false;
  const auto verified = reply->find("emailVerified");
  co_return verified != reply->end() && verified->is_boolean() && verified->get<bool>();
}

asio::awaitable<StatusSummary> referrals_status(AccountEnv env) {
  core::AppConfig snapshot = env.store->config_snapshot();
  auto summary = co_await fetch_status_summary(env.http, std::move(snapshot), "/api/v1/referrals/me",
                                               env.timeouts.status_summary);
  co_return summary;
}

}  // namespace kavro::account
