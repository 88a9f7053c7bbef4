#pragma once
// Where the login token lives. In memory it is the "authToken" of the live settings (every server
// request takes it from a snapshot); at rest it is in the credential store, and in the settings
// file only while the store cannot take it. The pages only ever see `redact_token` of it, and no
// diagnostic line carries it.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/account_records.h"
#include "core/settings_record.h"
#include "platform/credential_store.h"

namespace kavro::core {

class ConfigStore;

inline constexpr std::string_view kSaveSettingsFailedDetail = "could not save settings";

// Puts the normalised token where it belongs: a non-empty one into the store, an empty one removes
// the stored login (or, failing that, overwrites it with an empty secret). Answers whether the
// token must stay in the settings file: true without a store or when the store refuses it. Fails
// only when an empty token can be neither removed nor overwritten, so a sign-out never reports
// success while the login would come back at the next start.
std::expected<bool, std::string> store_login_token(platform::CredentialStore* credentials, std::string_view token);

// At load: moves a token found in the settings file into the store (rewriting the file without
// it), or fills the record's empty token from the store. Returns the first value of
// `keep_token_in_file`. The record keeps the token in memory either way.
bool migrate_login_at_load(const std::filesystem::path& settings_path, AppConfig& config,
                           platform::CredentialStore* credentials);

// What the pages see: "" when signed out, "kvs1_redacted" for a session token, "legacy_redacted"
// for any other token.
std::string redact_token(std::string_view token);

// Records a sign-in: server address, token, tutor id, e-mail and name in one patch.
std::expected<AccountInfo, AccountError> save_account_login(ConfigStore& store, std::string_view server_url,
                                                            const AuthSession& session);

// Records a sign-out: empties the token, e-mail and name and removes the stored login; the server
// address and the tutor id stay.
std::expected<void, AccountError> clear_account_login(ConfigStore& store);

}  // namespace kavro::core
