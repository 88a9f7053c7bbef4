#include "account/sign_in.h"

#include <fmt/format.h>

#include "account/requests.h"
#include "common/text.h"
#include "core/stored_login.h"
#include "outbox/markers.h"
#include "runtime/runtime.h"

namespace kavro::account {
namespace {

Json optional_text_json(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }

// None for an absent or blank text, else the text trimmed.
std::optional<std::string> trimmed_or_none(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  std::string trimmed = trim_unicode_whitespace_copy(*text);
  if (trimmed.empty()) return std::nullopt;
  return trimmed;
}

}  // namespace

Json build_register_request(const RegisterRequest& request) {
  Json body = Json::object();
  body["acceptedDocuments"] = request.accepted_documents;
  body["captchaToken"] = optional_text_json(request.captcha_token);
  body["email"] = request.email;
  body["inviteCode"] = optional_text_json(request.invite_code);
  body["language"] = optional_text_json(request.language);
  body["name"] = request.name;
  body["password"] = request.password;
  body["subjectSlugs"] = request.subject_slugs;
  return body;
}

RegisterRequest register_request_from(const RegisterArgs& args) {
  RegisterRequest request;
  request.email = trim_unicode_whitespace_copy(args.email);
  request.password = args.password;
  request.name = trim_unicode_whitespace_copy(args.name);
  request.accepted_documents = args.accepted_documents;
  request.subject_slugs = args.subject_slugs;
  // The captcha token is the captcha service's, byte for byte; only a blank one means none.
  if (args.captcha_token && !trim_unicode_whitespace(*args.captcha_token).empty()) {
    request.captcha_token = args.captcha_token;
  }
  request.invite_code = trimmed_or_none(args.invite_code);
  request.language = args.language;
  return request;
}

bool is_other_account(const core::AppConfig& stored, std::string_view tutor_id) {
  if (!stored.account_tutor_id.empty()) return stored.account_tutor_id != tutor_id;
  // A login whose tutor is unknown may be anyone's: it counts as another account.
  return !trim_unicode_whitespace(stored.auth_token).empty();
}

asio::awaitable<std::expected<AccountInfo, AccountError>> adopt_account_session(AccountEnv env, AuthSession session,
                                                                                std::string server_url) {
  const core::AppConfig snapshot = env.store->config_snapshot();
  bool guarded = env.lesson_recording();
  if (!guarded) {
    guarded = co_await run_blocking([&] { return outbox::outbox_has_pending_work(snapshot.local_captures_dir); });
  }
  if (guarded && is_other_account(snapshot, session.tutor.id)) {
    // The server has just issued this login session; nobody will use it, so end it again. Whether
    // that works changes nothing for the tutor.
    auto revoked = co_await revoke_session(env.http, server_url, session.token, /*everywhere=*/false, env.timeouts.revoke);
    (void)revoked;
    co_return std::unexpected(account_error(AccountErrorKind::PendingOtherAccount, kPendingOtherAccountDetail));
  }
  auto stored = co_await run_blocking([&] { return core::save_account_login(*env.store, server_url, session); });
  co_return stored;
}

asio::awaitable<std::expected<AccountInfo, AccountError>> auth_login(AccountEnv env, std::string server_url,
                                                                     std::string email, std::string password) {
  auto url = require_secure_server_url(server_url);
  if (!url) co_return std::unexpected(url.error());
  Json body = Json::object();
  body["email"] = trim_unicode_whitespace_copy(email);
  body["password"] = password;
  auto session = co_await post_auth_action(env.http, *url, "login", std::move(body), std::nullopt,
                                           AccountErrorKind::InvalidCredentials, env.timeouts.auth_action);
  if (!session) co_return std::unexpected(session.error());
  auto adopted = co_await adopt_account_session(env, std::move(*session), *url);
  co_return adopted;
}

asio::awaitable<std::expected<AccountInfo, AccountError>> auth_register(AccountEnv env, RegisterArgs args) {
  auto url = require_secure_server_url(args.server_url);
  if (!url) co_return std::unexpected(url.error());
  Json body = build_register_request(register_request_from(args));
  auto session = co_await post_auth_action(env.http, *url, "register", std::move(body), std::nullopt,
                                           AccountErrorKind::InvalidCredentials, env.timeouts.auth_action);
  if (!session) co_return std::unexpected(session.error());
  auto adopted = co_await adopt_account_session(env, std::move(*session), *url);
  co_return adopted;
}

asio::awaitable<std::expected<void, AccountError>> auth_register_check(AccountEnv env, std::string server_url,
                                                                       std::string email,
                                                                       std::optional<std::string> invite_code) {
  const std::optional<std::string> code = trimmed_or_none(invite_code);
  auto url = require_secure_server_url(server_url);
  if (!url) co_return std::unexpected(url.error());

  Json body = Json::object();
  body["email"] = trim_unicode_whitespace_copy(email);
  body["inviteCode"] = optional_text_json(code);
  net::HttpRequest request = account_request(net::HttpMethod::post, *url + "/api/v1/auth/register/check");
  request.json(body).with_timeout(env.timeouts.registration);
  net::HttpResult result = co_await env.http.send(std::move(request));
  if (!result) co_return std::unexpected(no_reply_error(result.error()));

  const net::HttpResponse& reply = *result;
  // A server that does not know the check lets the registration go on; the registration itself
  // gives the final answer.
  if ((reply.status >= 200 && reply.status <= 299) || reply.status == 404 || reply.status == 405) {
    co_return std::expected<void, AccountError>{};
  }
  co_return std::unexpected(auth_failure_error(reply, AccountErrorKind::InvalidCredentials));
}

asio::awaitable<std::expected<Json, AccountError>> auth_subjects(AccountEnv env, std::string server_url) {
  const std::string url = normalize_server_url(server_url);
  if (url.empty()) co_return std::unexpected(account_error(AccountErrorKind::Validation, kServerUrlEmpty));

  net::HttpRequest request = account_request(net::HttpMethod::get, url + "/api/v1/subjects");
  request.with_timeout(env.timeouts.registration);
  net::HttpResult result = co_await env.http.send(std::move(request));
  if (!result) co_return std::unexpected(request_failed_error(result.error()));
  const std::uint16_t status = result->status;
  if (status < 200 || status > 299) {
    co_return std::unexpected(account_error(kind_for_status(status), http_status_detail(status)));
  }
  auto subjects = parse_reply_json(result->body);
  if (!subjects) co_return std::unexpected(account_error(AccountErrorKind::Server, kBadResponseDetail));
  co_return std::move(*subjects);
}

}  // namespace kavro::account
