/*
 * Keeps the login token in one of three places (the credential store, the settings file, the live
 * record) and shows the pages only a redacted form. `store_login_token` decides where a token goes
 * and answers whether the file must keep it. `migrate_login_at_load` applies that once at start
 * and rewrites the file without the token when the store took it. `save_account_login` and
 * `clear_account_login` turn sign-in and sign-out into single patches for the `ConfigStore`.
 */
#include "core/stored_login.h"

#include <fmt/format.h>

#include "common/diag.h"
#include "common/text.h"
#include "core/settings_store.h"
#include "core/token_prefix.h"

namespace kavro::core {

std::expected<bool, std::string> store_login_token(platform::CredentialStore* credentials, std::string_view token) {
  // With no store, the file is the only place the token can rest, so the answer is always "keep it
  // in the file".
  if (credentials == nullptr) return true;
  if (!token.empty()) {
    auto stored = credentials->set(token);
    // A refused token is only a warning: the answer true keeps it in the file, so a sign-in still
    // succeeds.
    if (stored) return false;
    log_fmt(kConfigLogPrefix, "warning: could not save the login to {} ({}); keeping it in the settings file",
            credentials->name(), stored.error());
    return true;
  }
  // Removal is tried first; only if it fails is the entry overwritten with an empty secret, and
  // only if both fail do the two error texts join into one failure.
  auto removed = credentials->remove();
  if (removed) return false;
  // An empty secret reads back as no login, so overwriting is as good as removing.
  auto blanked = credentials->set("");
  if (blanked) return false;
  std::string reason =
      fmt::format("could not remove the login from {}: {}; {}", credentials->name(), removed.error(), blanked.error());
  log_fmt(kConfigLogPrefix, "warning: {}", reason);
  return std::unexpected(std::move(reason));
}

bool migrate_login_at_load(const std::filesystem::path& settings_path, AppConfig& config,
                           platform::CredentialStore* credentials) {
  if (credentials == nullptr) {
    if (!config.auth_token.empty()) {
      log_line(kConfigLogPrefix,
               "warning: no OS credential store on this platform; the login stays in the settings file (mode 0600)");
    }
    return true;
  }
  if (!config.auth_token.empty()) {
    // A non-empty token never makes store_login_token fail; it answers true when the store refused it.
    auto placed = store_login_token(credentials, config.auth_token);
    // True leaves the token in the file and does not rewrite the file.
    if (!placed || *placed) return true;
    if (auto saved = save_settings(settings_path, config, /*token_in_file=*/false); saved) {
      log_fmt(kConfigLogPrefix, "moved the login from the settings file to {}", credentials->name());
    } else {
      log_fmt(kConfigLogPrefix, "warning: login moved to {} but the settings file still has it: {}",
              credentials->name(), saved.error());
    }
    // False even when the rewrite failed: the store holds the token, so later writes leave it out
    // of the file.
    return false;
  }
  auto stored = credentials->get();
  // A store that cannot be read leaves the record signed out for this run, without touching the
  // stored entry.
  if (!stored) {
    log_fmt(kConfigLogPrefix, "warning: could not read the login from {}: {}", credentials->name(), stored.error());
    return false;
  }
  // A missing entry leaves the token empty; a present one is trimmed as every stored token is.
  if (*stored) config.auth_token = trim_unicode_whitespace_copy(**stored);
  return false;
}

std::string redact_token(std::string_view token) {
  // Trimming first makes a whitespace-only token read as signed out; " kvs1_abc " gives
  // "kvs1_redacted".
  const std::string_view trimmed = trim_unicode_whitespace(token);
  if (trimmed.empty()) return {};
  if (trimmed.starts_with(kSessionTokenPrefix)) return fmt::format("{}redacted", kSessionTokenPrefix);
  return "legacy_redacted";
}

namespace {

AccountError save_failed() {
  // The store's own error text is dropped; callers see only the fixed detail.
  return AccountError{AccountErrorKind::Server, std::string(kSaveSettingsFailedDetail), std::nullopt, std::nullopt};
}

}  // namespace

std::expected<AccountInfo, AccountError> save_account_login(ConfigStore& store, std::string_view server_url,
                                                            const AuthSession& session) {
  AppConfigPatch patch;
  patch.server_url = std::string(server_url);
  patch.auth_token = session.token;
  patch.account_tutor_id = session.tutor.id;
  patch.account_email = session.tutor.email.value_or("");
  patch.account_name = session.tutor.name;
  // One patch, so the token, address and account fields change together or not at all; the answer
  // is built from the session, not from the normalised record.
  if (!store.apply_config_patch(patch)) return std::unexpected(save_failed());
  return AccountInfo{session.tutor.id, session.tutor.name, session.tutor.email.value_or(""), session.expires_at};
}

std::expected<void, AccountError> clear_account_login(ConfigStore& store) {
  AppConfigPatch patch;
  patch.auth_token = "";
  // `server_url` and `account_tutor_id` stay unset in the patch, which is why they survive a
  // sign-out.
  patch.account_email = "";
  patch.account_name = "";
  if (!store.apply_config_patch(patch)) return std::unexpected(save_failed());
  return {};
}

}  // namespace kavro::core
