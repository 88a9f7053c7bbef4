#pragma once
// Sign-in and registration: the commands of the pages' account dialog and the guard that keeps a
// sign-in to another account from taking over lesson data that still waits on this computer.
//
// The server address always comes from the page, never from the settings. Sign-in, registration and
// the registration check carry a password or an e-mail address, so their address must be https or
// plain http to this computer. None of them sends a token. Each runs as a task on the runtime; the
// blocking steps (the outbox listing, the settings write, the credential store) go to the blocking
// pool.
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>

#include "account/account_env.h"
#include "account/conventions.h"
#include "account/records.h"
#include "common/json_util.h"

namespace kavro::account {

// The body of a registration.
struct RegisterRequest {
  std::string email;
  std::string password;
  std::string name;
  std::vector<std::string> accepted_documents;
  std::vector<std::string> subject_slugs;
  std::optional<std::string> captcha_token;
  std::optional<std::string> invite_code;
  std::optional<std::string> language;
};

// The JSON object of a registration, keys in ascending order; an absent optional text is null.
Json build_register_request(const RegisterRequest& request);

// The arguments of "auth_register" as the page sends them.
struct RegisterArgs {
  std::string server_url;
  std::string email;
  std::string password;
  std::string name;
  std::vector<std::string> accepted_documents;
  std::vector<std::string> subject_slugs;
  std::optional<std::string> captcha_token;
  std::optional<std::string> invite_code;
  std::optional<std::string> language;
};

// The registration as sent: e-mail and name trimmed, the password and the lists as given, a blank
// captcha token or invite code as none (the invite code otherwise trimmed), the language as given.
RegisterRequest register_request_from(const RegisterArgs& args);

// "auth_login": POST action "login" with the trimmed e-mail and the password as given, then
// `adopt_account_session`. 401 is invalid_credentials, 403 registration_disabled.
asio::awaitable<std::expected<AccountInfo, AccountError>> auth_login(AccountEnv env, std::string server_url,
                                                                     std::string email, std::string password);

// "auth_register": POST action "register" with `build_register_request`, then
// `adopt_account_session`.
asio::awaitable<std::expected<AccountInfo, AccountError>> auth_register(AccountEnv env, RegisterArgs args);

// "auth_register_check": whether the e-mail address and invite code can be used. 2xx, 404 and 405
// pass (a server without the check lets the registration go on).
asio::awaitable<std::expected<void, AccountError>> auth_register_check(AccountEnv env, std::string server_url,
                                                                       std::string email,
                                                                       std::optional<std::string> invite_code);

// "auth_subjects": the server's subject list, passed on as parsed (compact, keys in ascending order).
asio::awaitable<std::expected<Json, AccountError>> auth_subjects(AccountEnv env, std::string server_url);

// Stores the login of a successful sign-in or registration, unless lesson data of another account
// still waits (a lesson records, or the outbox holds queued work): then the new login session is
// revoked again and the sign-in fails with pending_other_account, leaving the stored login as it was.
asio::awaitable<std::expected<AccountInfo, AccountError>> adopt_account_session(AccountEnv env, AuthSession session,
                                                                                std::string server_url);

// Whether a new login of `tutor_id` belongs to another account than the stored one: the stored
// tutor id differs (byte for byte), or there is no stored tutor id but a stored token.
bool is_other_account(const core::AppConfig& stored, std::string_view tutor_id);

}  // namespace kavro::account
