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
#include <mutex>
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

// Whether changes of the settings reach the settings file and the credential store.
enum class SettingsPersistence {
  saved,          // every patch is written before it takes effect
  this_run_only,  // the file could not be read at start: patches change the live copy only
};

class ConfigStore {
 public:
  // `credentials` may be null: a platform without a credential store keeps the token in the file.
  ConfigStore(const std::filesystem::path& data_dir, std::shared_ptr<platform::CredentialStore> credentials,
              AppConfig current, bool keep_token_in_file,
              SettingsPersistence persistence = SettingsPersistence::saved);
  ConfigStore(const ConfigStore&) = delete;
  ConfigStore& operator=(const ConfigStore&) = delete;

  // A copy of the live settings, real token included; the defaults when the store lock is
  // poisoned. Any thread; holds the lock only while copying.
  AppConfig config_snapshot();

  // Applies `patch` under the patch lock (credential store, file write and all) and returns the new
  // normalised record, or the error text; on failure the live copy, the flag and the stored login
  // are as they were. With SettingsPersistence::this_run_only only the live copy changes (the token
  // too stays in memory). Any thread; blocks on the disk and the credential store, never on the
  // network. Readers meanwhile get the record as it was: a credential store that waits on the
  // tutor (an unlock prompt) or does not answer never holds up the main thread's reads.
  std::expected<AppConfig, std::string> apply_config_patch(const AppConfigPatch& patch);

  const std::filesystem::path& path() const { return path_; }
  platform::CredentialStore* credentials() const { return credentials_.get(); }
  // True while the token has to be written into the settings file.
  bool keep_token_in_file() const { return keep_token_in_file_.load(); }
  // False when the settings file could not be read at start and changes last for this run only.
  bool saves_changes() const { return persistence_ == SettingsPersistence::saved; }

 private:
  const std::filesystem::path path_;
  const std::shared_ptr<platform::CredentialStore> credentials_;
  const SettingsPersistence persistence_;
  // The patch lock: one patch at a time, held through the whole of it (credential store and file
  // write), never across a server request. Taken before the store lock, never under it.
  std::mutex patch_mutex_;
  // The store lock: guards the live record. Held only to copy or replace it; no lock is taken under
  // it. The record changes only under the patch lock as well.
  PoisonLock<AppConfig> current_;
  // Written only under the patch lock; atomic so that it can be read without it.
  std::atomic<bool> keep_token_in_file_;
};

// Loads the settings of `data_dir` (created if missing). A missing file, or one whose content is not
// valid settings, is a first run: defaults with the language guessed from `languages`, stored login
// deleted, file written. A file that is there but cannot be read (no permission, a link the tutor did
// not make, not a regular file, over the size cap, an I/O error) gives the same defaults without
// touching the file or the stored login, says so on the standard error stream, and keeps every
// later change for this run only. A file that is read is never rewritten except to move a token out
// of it. A link the tutor made (owned by this user) to a regular file is read and written through.
// Called once, at set-up, before any command or task can reach the settings.
std::shared_ptr<ConfigStore> load_settings(const std::filesystem::path& data_dir,
                                           std::shared_ptr<platform::CredentialStore> credentials,
                                           const LanguageSources& languages);
// The program's own: the Secret Service entry and the process environment.
std::shared_ptr<ConfigStore> load_settings(const std::filesystem::path& data_dir);

// Writes the settings file (keys sorted, two-space indent, no final newline), with "authToken" only
// when `token_in_file`. The file is replaced in one rename and is readable by its owner only. When
// the path is a link the tutor made, its target is replaced and the link stays; any other link is
// refused with a log line and the error, never replaced.
// Callers serialise their writes: the store under its lock, the load before the store exists.
std::expected<void, std::string> save_settings(const std::filesystem::path& path, const AppConfig& config,
                                               bool token_in_file);

// ---- the page commands' bodies (synchronous commands: the main thread) ----
// Both answer with the settings as the pages read them: the record's members in their fixed order,
// the token redacted, then "savesChanges", false while changes last for this run only (the file
// could not be read at start), so that the pages can tell the tutor.

OrderedJson get_settings(ConfigStore& store);

// Applies a page's patch without "serverUrl", "authToken" and "accountTutorId" (the account flows
// own those). On success `clear_content_protection` (may be empty) is asked to let the calling
// window be captured again; its failure is not the command's. Fails with the error text for the page.
std::expected<OrderedJson, std::string> update_settings(ConfigStore& store, AppConfigPatch patch,
                                                        const std::function<void()>& clear_content_protection);

}  // namespace kavro::core
