#pragma once
// The one live copy of the settings, the settings file "kavro-settings.json" in the data folder,
// and the handle of the credential store that keeps the login token.
//
// Built once at start-up by `load_settings`, which never fails (every problem ends in the
// defaults). Readers take whole copies with `config_snapshot`; every change is an `AppConfigPatch`
// applied by `apply_config_patch`, which normalises, puts the token where it belongs, writes the
// file and only then replaces the live copy. The file is replaced atomically (temporary file in the
// same folder, private from creation, flushed, renamed), so a crash mid-write leaves the old one.
#include <atomic>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "common/json_util.h"
#include "common/poison_lock.h"
#include "core/settings_record.h"
#include "core/ui_language.h"
#include "platform/credential_store.h"

namespace kavro::core {

inline constexpr std::string_view kSettingsFileName = "kavro-settings.json";
inline constexpr std::string_view kStoreLockPoisoned = "Failed to lock configuration store";

class ConfigStore {
 public:
  // `credentials` may be null: a platform without a credential store keeps the token in the file.
  ConfigStore(const std::filesystem::path& data_dir, std::shared_ptr<platform::CredentialStore> credentials,
              AppConfig current, bool keep_token_in_file);
  ConfigStore(const ConfigStore&) = delete;
  ConfigStore& operator=(const ConfigStore&) = delete;

  // A copy of the live settings, real token included; the defaults when the store lock is
  // poisoned. Any thread; holds the lock only while copying.
  AppConfig config_snapshot();

  // Applies `patch` under the store lock (credential store, file write and all) and returns the new
  // normalised record, or the error text; on failure the live copy, the flag and the stored login
  // are as they were. Any thread; blocks on the disk and the credential store, never on the network.
  std::expected<AppConfig, std::string> apply_config_patch(const AppConfigPatch& patch);

  const std::filesystem::path& path() const { return path_; }
  platform::CredentialStore* credentials() const { return credentials_.get(); }
  // True while the token has to be written into the settings file.
  bool keep_token_in_file() const { return keep_token_in_file_.load(); }

 private:
  const std::filesystem::path path_;
  const std::shared_ptr<platform::CredentialStore> credentials_;
  // The store lock: guards the live record. Taken on its own: no other lock is held while taking it
  // and none is taken under it. Held through a whole patch, never across a server request.
  PoisonLock<AppConfig> current_;
  // Written only under the store lock; atomic so that it can sit outside the locked record.
  std::atomic<bool> keep_token_in_file_;
};

// Loads the settings of `data_dir` (created if missing). A missing, unreadable or invalid file is a
// first run: defaults with the language guessed from `languages`, stored login deleted, file
// written. A file that is there is never rewritten except to move a token out of it. Called once,
// at set-up, before any command or task can reach the settings.
std::shared_ptr<ConfigStore> load_settings(const std::filesystem::path& data_dir,
                                           std::shared_ptr<platform::CredentialStore> credentials,
                                           const LanguageSources& languages);
// The program's own: the Secret Service entry and the process environment.
std::shared_ptr<ConfigStore> load_settings(const std::filesystem::path& data_dir);

// Writes the settings file (keys sorted, two-space indent, no final newline), with "authToken" only
// when `token_in_file`. The file is replaced in one rename and is readable by its owner only.
// Callers serialise their writes: the store under its lock, the load before the store exists.
std::expected<void, std::string> save_settings(const std::filesystem::path& path, const AppConfig& config,
                                               bool token_in_file);

// Makes the file mode 0600 and checks that the current user owns it.
std::expected<void, std::string> restrict_file_to_user(const std::filesystem::path& path);

// ---- the page commands' bodies (synchronous commands: the main thread) ----

// The settings with the token redacted.
AppConfig get_settings(ConfigStore& store);

// Applies a page's patch without "serverUrl", "authToken" and "accountTutorId" (the account flows
// own those). On success `clear_content_protection` (may be empty) is asked to let the calling
// window be captured again; its failure is not the command's. Returns the redacted record.
std::expected<AppConfig, std::string> update_settings(ConfigStore& store, AppConfigPatch patch,
                                                      const std::function<void()>& clear_content_protection);

// The same bodies at the JSON level: the reply text, or the error text for the page.
std::string get_settings_reply(ConfigStore& store);
// `patch` is the value of the command's "patch" argument.
std::expected<std::string, std::string> update_settings_reply(ConfigStore& store, const Json& patch,
                                                              const std::function<void()>& clear_content_protection);

}  // namespace kavro::core
