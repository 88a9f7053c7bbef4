#include "account/commands.h"

#include <fmt/format.h>

#include "account/account_upkeep.h"
#include "account/connection_test.h"
#include "account/records.h"
#include "account/sign_in.h"

namespace kavro::account {
namespace {

OrderedJson error_value(const AccountError& error) { return account_error_json(error); }

std::string_view type_name(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return "boolean";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned: return "integer";
    case Json::value_t::number_float: return "floating point";
    case Json::value_t::string: return "string";
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    default: return "value";
  }
}

// A required text argument that carries a secret (a password, a token): the rejection of a
// mistyped value names its type but never shows the value.
std::expected<std::string, std::string> secret_text(const core::CommandArgs& args, std::string_view key) {
  return args.custom<std::string>(key, [](const Json& value) -> std::expected<std::string, std::string> {
    if (!value.is_string()) return std::unexpected(fmt::format("invalid type: {}, expected a string", type_name(value)));
    return value.get<std::string>();
  });
}

template <class T>
CommandReply account_reply(const std::expected<T, AccountError>& result) {
  if (!result) return std::unexpected(error_value(result.error()));
  if constexpr (std::is_same_v<T, AccountInfo>) {
    return account_info_json(*result);
  } else {
    return OrderedJson(*result);
  }
}

CommandReply null_reply(const std::expected<void, AccountError>& result) {
  if (!result) return std::unexpected(error_value(result.error()));
  return OrderedJson(nullptr);
}

CommandReply refuse(std::string text) { return std::unexpected(OrderedJson(std::move(text))); }

}  // namespace

asio::awaitable<CommandReply> auth_login_command(AccountEnv env, core::CommandArgs args) {
  auto server_url = args.text("serverUrl");
  if (!server_url) co_return refuse(server_url.error());
  auto email = args.text("email");
  if (!email) co_return refuse(email.error());
  auto password = secret_text(args, "password");
  if (!password) co_return refuse(password.error());
  auto result = co_await auth_login(std::move(env), std::move(*server_url), std::move(*email), std::move(*password));
  co_return account_reply(result);
}

asio::awaitable<CommandReply> auth_register_command(AccountEnv env, core::CommandArgs args) {
  RegisterArgs fields;
  auto server_url = args.text("serverUrl");
  if (!server_url) co_return refuse(server_url.error());
  auto email = args.text("email");
  if (!email) co_return refuse(email.error());
  auto password = secret_text(args, "password");
  if (!password) co_return refuse(password.error());
  auto name = args.text("name");
  if (!name) co_return refuse(name.error());
  auto documents = args.text_list("acceptedDocuments");
  if (!documents) co_return refuse(documents.error());
  auto subjects = args.text_list("subjectSlugs");
  if (!subjects) co_return refuse(subjects.error());
  auto captcha = args.optional_text("captchaToken");
  if (!captcha) co_return refuse(captcha.error());
  auto invite = args.optional_text("inviteCode");
  if (!invite) co_return refuse(invite.error());
  auto language = args.optional_text("language");
  if (!language) co_return refuse(language.error());
  fields.server_url = std::move(*server_url);
  fields.email = std::move(*email);
  fields.password = std::move(*password);
  fields.name = std::move(*name);
  fields.accepted_documents = std::move(*documents);
  fields.subject_slugs = std::move(*subjects);
  fields.captcha_token = std::move(*captcha);
  fields.invite_code = std::move(*invite);
  fields.language = std::move(*language);
  auto result = co_await auth_register(std::move(env), std::move(fields));
  co_return account_reply(result);
}

asio::awaitable<CommandReply> auth_register_check_command(AccountEnv env, core::CommandArgs args) {
  auto server_url = args.text("serverUrl");
  if (!server_url) co_return refuse(server_url.error());
  auto email = args.text("email");
  if (!email) co_return refuse(email.error());
  auto invite = args.optional_text("inviteCode");
  if (!invite) co_return refuse(invite.error());
  auto result = co_await auth_register_check(std::move(env), std::move(*server_url), std::move(*email),
                                             std::move(*invite));
  co_return null_reply(result);
}

asio::awaitable<CommandReply> auth_subjects_command(AccountEnv env, core::CommandArgs args) {
  auto server_url = args.text("serverUrl");
  if (!server_url) co_return refuse(server_url.error());
  auto result = co_await auth_subjects(std::move(env), std::move(*server_url));
  co_return account_reply(result);
}

asio::awaitable<CommandReply> auth_set_password_command(AccountEnv env, core::CommandArgs args) {
  auto server_url = args.text("serverUrl");
  if (!server_url) co_return refuse(server_url.error());
  auto email = args.text("email");
  if (!email) co_return refuse(email.error());
  auto password = secret_text(args, "password");
  if (!password) co_return refuse(password.error());
  auto result =
      co_await auth_set_password(std::move(env), std::move(*server_url), std::move(*email), std::move(*password));
  co_return account_reply(result);
}

asio::awaitable<CommandReply> auth_logout_command(AccountEnv env, core::CommandArgs args) {
  auto everywhere = args.boolean("everywhere");
  if (!everywhere) co_return refuse(everywhere.error());
  auto result = co_await auth_logout(std::move(env), *everywhere);
  co_return null_reply(result);
}

asio::awaitable<CommandReply> account_resend_verification_command(AccountEnv env, core::CommandArgs args) {
  (void)args;
  auto result = co_await account_resend_verification(std::move(env));
  co_return account_reply(result);
}

asio::awaitable<CommandReply> referrals_status_command(AccountEnv env, core::CommandArgs args) {
  (void)args;
  StatusSummary summary = co_await referrals_status(std::move(env));
  co_return status_summary_json(summary);
}

asio::awaitable<CommandReply> test_server_connection_command(AccountEnv env, core::CommandArgs args) {
  auto server_url = args.text("serverUrl");
  if (!server_url) co_return refuse(server_url.error());
  auto token = secret_text(args, "authToken");
  if (!token) co_return refuse(token.error());
  ConnectionTestResult result =
      co_await test_server_connection(env.http, std::move(*server_url), std::move(*token), env.timeouts.probe);
  co_return connection_test_result_json(result);
}

}  // namespace kavro::account
