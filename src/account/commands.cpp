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

}  // namespace

asio::awaitable<CommandReply> auth_login_command(AccountEnv env, core::CommandArgs args) {
  KAVRO_CO_ARG(server_url, args.text("serverUrl"));
  KAVRO_CO_ARG(email, args.text("email"));
  KAVRO_CO_ARG(password, secret_text(args, "password"));
  auto result = co_await auth_login(std::move(env), std::move(server_url), std::move(email), std::move(password));
  co_return account_reply(result);
}

asio::awaitable<CommandReply> auth_register_command(AccountEnv env, core::CommandArgs args) {
  RegisterArgs fields;
  KAVRO_CO_ARG(server_url, args.text("serverUrl"));
  KAVRO_CO_ARG(email, args.text("email"));
  KAVRO_CO_ARG(password, secret_text(args, "password"));
  KAVRO_CO_ARG(name, args.text("name"));
  KAVRO_CO_ARG(documents, args.text_list("acceptedDocuments"));
  KAVRO_CO_ARG(subjects, args.text_list("subjectSlugs"));
  KAVRO_CO_ARG(captcha, args.optional_text("captchaToken"));
  KAVRO_CO_ARG(invite, args.optional_text("inviteCode"));
  KAVRO_CO_ARG(language, args.optional_text("language"));
  fields.server_url = std::move(server_url);
  fields.email = std::move(email);
  fields.password = std::move(password);
  fields.name = std::move(name);
  fields.accepted_documents = std::move(documents);
  fields.subject_slugs = std::move(subjects);
  fields.captcha_token = std::move(captcha);
  fields.invite_code = std::move(invite);
  fields.language = std::move(language);
  auto result = co_await auth_register(std::move(env), std::move(fields));
  co_return account_reply(result);
}

asio::awaitable<CommandReply> auth_register_check_command(AccountEnv env, core::CommandArgs args) {
  KAVRO_CO_ARG(server_url, args.text("serverUrl"));
  KAVRO_CO_ARG(email, args.text("email"));
  KAVRO_CO_ARG(invite, args.optional_text("inviteCode"));
  auto result = co_await auth_register_check(std::move(env), std::move(server_url), std::move(email),
                                             std::move(invite));
  co_return null_reply(result);
}

asio::awaitable<CommandReply> auth_subjects_command(AccountEnv env, core::CommandArgs args) {
  KAVRO_CO_ARG(server_url, args.text("serverUrl"));
  auto result = co_await auth_subjects(std::move(env), std::move(server_url));
  co_return account_reply(result);
}

asio::awaitable<CommandReply> auth_set_password_command(AccountEnv env, core::CommandArgs args) {
  KAVRO_CO_ARG(server_url, args.text("serverUrl"));
  KAVRO_CO_ARG(email, args.text("email"));
  KAVRO_CO_ARG(password, secret_text(args, "password"));
  auto result =
      co_await auth_set_password(std::move(env), std::move(server_url), std::move(email), std::move(password));
  co_return account_reply(result);
}

asio::awaitable<CommandReply> auth_logout_command(AccountEnv env, core::CommandArgs args) {
  KAVRO_CO_ARG(everywhere, args.boolean("everywhere"));
  auto result = co_await auth_logout(std::move(env), everywhere);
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
  KAVRO_CO_ARG(server_url, args.text("serverUrl"));
  KAVRO_CO_ARG(token, secret_text(args, "authToken"));
  ConnectionTestResult result =
      co_await test_server_connection(env.http, std::move(server_url), std::move(token), env.timeouts.probe);
  co_return connection_test_result_json(result);
}

}  // namespace kavro::account
