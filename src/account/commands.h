#pragma once
// The account commands at the pages' level: each reads its arguments from the call (a missing or
// mistyped one is refused with the dispatcher's text before anything else happens), runs its body
// and answers the JSON value the page receives, or the error value: the rejection text, or the
// AccountError object {kind, detail, retryAfterSec, code} of a failed account command.
//
// The dispatcher's table holds one line per command, for example:
//   {"auth_login", Runs::async, {}, [](auto call) { return account::auth_login_command(env(*call), call->args()); }}
// `args` refers to the call's payload, which must outlive the returned awaitable (the dispatcher
// keeps the call until the body has finished).
#include <expected>

#include <asio/awaitable.hpp>

#include "account/account_env.h"
#include "common/json_util.h"
#include "core/command_args.h"
#include "net/http_client.h"

namespace kavro::account {

// The same shape as the dispatcher's outcome: the answer, or the error value.
using CommandReply = std::expected<OrderedJson, OrderedJson>;

// "serverUrl", "email", "password" -> AccountInfo
asio::awaitable<CommandReply> auth_login_command(AccountEnv env, core::CommandArgs args);
// "serverUrl", "email", "password", "name", "acceptedDocuments", "subjectSlugs", "captchaToken"?,
// "inviteCode"?, "language"? -> AccountInfo
asio::awaitable<CommandReply> auth_register_command(AccountEnv env, core::CommandArgs args);
// "serverUrl", "email", "inviteCode"? -> null
asio::awaitable<CommandReply> auth_register_check_command(AccountEnv env, core::CommandArgs args);
// "serverUrl" -> the server's subject list
asio::awaitable<CommandReply> auth_subjects_command(AccountEnv env, core::CommandArgs args);
// "serverUrl", "email", "password" -> AccountInfo
asio::awaitable<CommandReply> auth_set_password_command(AccountEnv env, core::CommandArgs args);
// "everywhere" -> null
asio::awaitable<CommandReply> auth_logout_command(AccountEnv env, core::CommandArgs args);
// no arguments -> whether the e-mail address is verified
asio::awaitable<CommandReply> account_resend_verification_command(AccountEnv env, core::CommandArgs args);
// no arguments -> StatusSummary; never an error
asio::awaitable<CommandReply> referrals_status_command(AccountEnv env, core::CommandArgs args);
// "serverUrl", "authToken" -> ConnectionTestResult; fails only on its arguments. Needs only the
// shared client: it reads no settings.
asio::awaitable<CommandReply> test_server_connection_command(AccountEnv env, core::CommandArgs args);

}  // namespace kavro::account
