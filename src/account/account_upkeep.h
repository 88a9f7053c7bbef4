#pragma once
// The commands that keep a signed-in account up to date: the password change, sign-out on this
// computer or on every device, the verification e-mail and the referral summary. Each reads the
// settings once, as a snapshot, at its start, and writes the stored login afterwards through the
// settings store (on the blocking pool). Each runs as a task on the runtime.
#include <expected>
#include <string>

#include <asio/awaitable.hpp>

#include "account/account_env.h"
#include "account/records.h"

namespace kavro::account {

// "auth_set_password": the address is the stored one, or the given one when none is stored (https or
// this computer only); then POST action "password" with the trimmed e-mail, the password as given
// and the stored token, and store the login the server returns. 401 is not_logged_in, 403 forbidden.
asio::awaitable<std::expected<AccountInfo, AccountError>> auth_set_password(AccountEnv env, std::string server_url,
                                                                            std::string email, std::string password);

// "auth_logout": refused while a lesson records. Tells the server for a session token, and for any
// token when `everywhere`; with `everywhere` a refusal keeps the login, otherwise it is ignored.
// Then clears the stored login.
asio::awaitable<std::expected<void, AccountError>> auth_logout(AccountEnv env, bool everywhere);

// "account_resend_verification": asks the server to send the verification e-mail again; answers
// whether the address is verified already.
asio::awaitable<std::expected<bool, AccountError>> account_resend_verification(AccountEnv env);

// "referrals_status": the summary of "/api/v1/referrals/me". Never fails.
asio::awaitable<StatusSummary> referrals_status(AccountEnv env);

}  // namespace kavro::account
