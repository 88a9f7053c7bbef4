#include "core/settings_store.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "common/diag.h"
#include "common/file_read.h"
#include "common/file_write.h"
#include "common/text.h"
#include "core/stored_login.h"

namespace kavro::core {
namespace fs = std::filesystem;

namespace {

// Temporary files of an interrupted save carry this suffix plus six random characters.
constexpr std::string_view kTempSuffix = ".tmp-";

std::string errno_text(int error) { return std::strerror(error); }

std::unexpected<std::string> write_failed(int error) {
  return std::unexpected(fmt::format("Failed to write settings file: {}", errno_text(error)));
}

// Replaces `path` with `data` in one rename: a temporary file in the same folder, private from the
// moment it exists, written whole and flushed to disk first. A crash at any point leaves either the
// old file or the new one, never a cut one. The folder's flush is best effort: the new file is in
// place either way.
std::expected<void, std::string> replace_file(const fs::path& path, std::string_view data) {
  auto replaced = replace_file_durably(path, data, {.temp_suffix = kTempSuffix, .unique_temp = true, .mode = 0600});
  if (!replaced && replaced.error().step != ReplaceStep::sync_folder) return write_failed(replaced.error().error.code);
  return {};
}

// Leftovers of saves that a crash cut short; the settings file itself is intact.
void remove_stale_temp_files(const fs::path& dir) {
  const std::string prefix = std::string(kSettingsFileName) + std::string(kTempSuffix);
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.starts_with(prefix) && it->is_regular_file(ec)) fs::remove(it->path(), ec);
  }
}

// Where the settings file's content lives. A link the tutor made (owned by this user) leads to its
// final target, which must be a regular file; every other link is left alone, never read through
// and never replaced. A missing file is its own path (a first run creates it there).
std::expected<fs::path, FileError> settings_file_target(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return path;
    return std::unexpected(file_error(errno));
  }
  if (!S_ISLNK(st.st_mode)) return path;
  if (st.st_uid != ::geteuid()) return std::unexpected(FileError{EPERM, "a link made by another user"});
  std::error_code ec;
  const fs::path target = fs::canonical(path, ec);
  if (ec) return std::unexpected(FileError{ec.value(), "a link whose target cannot be reached: " + ec.message()});
  struct stat target_st {};
  if (::lstat(target.c_str(), &target_st) != 0 || !S_ISREG(target_st.st_mode)) {
    return std::unexpected(FileError{EINVAL, "a link to something other than a file"});
  }
  return target;
}

// What reading the settings file found.
struct SettingsText {
  enum class Kind {
    text,      // `text` holds the file, valid UTF-8
    missing,   // no file: a first run
    invalid,   // read, but not UTF-8 text: content that is not valid settings
    unreadable,  // any other failure: `reason` says which; the file must not be replaced
  };
  Kind kind = Kind::missing;
  std::string text;
  std::string reason;
};

SettingsText read_settings_text(const fs::path& path) {
  auto target = settings_file_target(path);
  if (!target) return {SettingsText::Kind::unreadable, {}, target.error().text};
  auto text = read_regular_file(*target, kSettingsFileMaxBytes);
  if (!text) {
    if (text.error().code == ENOENT) return {SettingsText::Kind::missing, {}, {}};
    return {SettingsText::Kind::unreadable, {}, text.error().text};
  }
  if (sanitize_utf8(*text) != *text) return {SettingsText::Kind::invalid, {}, {}};
  return {SettingsText::Kind::text, std::move(*text), {}};
}

// What the credential store held before a patch changed it, so that a failed save can put it back.
struct PreviousLogin {
  std::optional<std::string> secret;
};

PreviousLogin read_previous_login(platform::CredentialStore& credentials, const AppConfig& current) {
  if (auto stored = credentials.get()) return PreviousLogin{std::move(*stored)};
  // Unreadable now: the live token is the best account of what the store holds.
  if (current.auth_token.empty()) return PreviousLogin{};
  return PreviousLogin{current.auth_token};
}

void restore_login(platform::CredentialStore& credentials, const PreviousLogin& previous) {
  std::expected<void, std::string> restored;
  if (previous.secret) {
    restored = credentials.set(*previous.secret);
  } else if (restored = credentials.remove(); !restored) {
    restored = credentials.set("");
  }
  if (!restored) {
    log_fmt(kConfigLogPrefix, "warning: could not put the previous login back into {}: {}", credentials.name(),
            restored.error());
  }
}

// The page commands' reply: `config` with its token redacted, and whether changes are saved.
OrderedJson settings_reply(AppConfig config, const ConfigStore& store) {
  config.auth_token = redact_token(config.auth_token);
  // Through the record's own text, which holds the members in their fixed order and floats in
  // their shortest form.
  OrderedJson reply = OrderedJson::parse(config_to_json_text(config));
  reply["savesChanges"] = store.saves_changes();
  return reply;
}

}  // namespace

ConfigStore::ConfigStore(const fs::path& data_dir, std::shared_ptr<platform::CredentialStore> credentials,
                         AppConfig current, bool keep_token_in_file, SettingsPersistence persistence)
    : path_(data_dir / kSettingsFileName),
      credentials_(std::move(credentials)),
      persistence_(persistence),
      current_(std::move(current)),
      keep_token_in_file_(keep_token_in_file) {}

AppConfig ConfigStore::config_snapshot() {
  auto guard = current_.lock();
  if (guard.was_poisoned()) return default_config();
  return *guard;
}

std::expected<AppConfig, std::string> ConfigStore::apply_config_patch(const AppConfigPatch& patch) {
  std::lock_guard patching(patch_mutex_);
  AppConfig current;
  {
    auto guard = current_.lock();
    if (guard.was_poisoned()) return std::unexpected(std::string(kStoreLockPoisoned));
    current = *guard;
  }
  // Only patches change the record, and they wait on the patch lock: it is still `current` below.
  const auto replace = [this](const AppConfig& next) -> std::expected<AppConfig, std::string> {
    auto guard = current_.lock();
    if (guard.was_poisoned()) return std::unexpected(std::string(kStoreLockPoisoned));
    *guard = next;
    return next;
  };

  AppConfig next = normalize_config(patch_config(current, patch));
  if (persistence_ == SettingsPersistence::this_run_only) {
    // The file could not be read at start: neither it nor the stored login (which may be that
    // file's account's) is touched; the change lasts until the program ends.
    return replace(next);
  }
  bool keep = keep_token_in_file_.load();
  try {
    std::optional<PreviousLogin> previous;
    if (patch.auth_token) {
      if (credentials_) previous = read_previous_login(*credentials_, current);
      auto placed = store_login_token(credentials_.get(), next.auth_token);
      if (!placed) return std::unexpected(placed.error());
      keep = *placed;
      // A store that refused the token was left as it was.
      if (keep) previous.reset();
    }

    if (auto saved = save_settings(path_, next, keep); !saved) {
      // Never leave one account's token beside another account's identity in the file.
      if (previous) restore_login(*credentials_, *previous);
      return std::unexpected(saved.error());
    }
  } catch (...) {
    // A holder that failed halfway may have left the stored login and the file apart.
    current_.poison();
    throw;
  }
  keep_token_in_file_.store(keep);
  return replace(next);
}

std::shared_ptr<ConfigStore> load_settings(const fs::path& data_dir,
                                           std::shared_ptr<platform::CredentialStore> credentials,
                                           const LanguageSources& languages) {
  std::error_code ec;
  fs::create_directories(data_dir, ec);
  remove_stale_temp_files(data_dir);
  const fs::path path = data_dir / kSettingsFileName;

  const SettingsText read = read_settings_text(path);
  if (read.kind == SettingsText::Kind::text) {
    if (auto parsed = parse_config(read.text)) {
      AppConfig config = normalize_config(std::move(*parsed));
      const bool keep = migrate_login_at_load(path, config, credentials.get());
      return std::make_shared<ConfigStore>(data_dir, std::move(credentials), std::move(config), keep);
    }
  }

  // Defaults, with the language guessed from the system.
  AppConfig config = default_config();
  config.language = first_run_language(ui_language_candidates(languages));
  config = normalize_config(std::move(config));

  if (read.kind == SettingsText::Kind::unreadable) {
    // A file that is there but cannot be read now (no permission, a link that is not the tutor's, a
    // folder, an oversized file, a failing disk) may hold the tutor's server and login: it is not
    // replaced, and the stored login is not touched.
    log_fmt(kConfigLogPrefix,
            "warning: cannot read the settings file {} ({}); running on the defaults, and no change of the "
            "settings is saved until the program starts with a readable file",
            path.string(), read.reason);
    const bool keep = credentials == nullptr;
    return std::make_shared<ConfigStore>(data_dir, std::move(credentials), std::move(config), keep,
                                         SettingsPersistence::this_run_only);
  }

  // First run, or a file whose content cannot be used: start signed out from the defaults.
  if (credentials) (void)credentials->remove();
  (void)save_settings(path, config, /*token_in_file=*/false);
  const bool keep = credentials == nullptr;
  return std::make_shared<ConfigStore>(data_dir, std::move(credentials), std::move(config), keep);
}

std::shared_ptr<ConfigStore> load_settings(const fs::path& data_dir) {
  return load_settings(data_dir, std::make_shared<platform::OsCredentialStore>(), system_language_sources());
}

std::expected<void, std::string> save_settings(const fs::path& path, const AppConfig& config, bool token_in_file) {
  Json value = config_to_json_value(config);
  if (!token_in_file) value.erase("authToken");
  const std::string text = dump_json(value, 2);
  if (path.has_parent_path()) {
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
  }
  // A link the tutor made is written through (its target replaced, the link kept); any other link is
  // refused rather than replaced.
  auto target = settings_file_target(path);
  if (!target) {
    log_fmt(kConfigLogPrefix, "warning: not writing the settings file {} ({})", path.string(), target.error().text);
    return std::unexpected(fmt::format("Failed to write settings file: {}", target.error().text));
  }
  return replace_file(*target, text);
}

OrderedJson get_settings(ConfigStore& store) { return settings_reply(store.config_snapshot(), store); }

std::expected<OrderedJson, std::string> update_settings(ConfigStore& store, AppConfigPatch patch,
                                                        const std::function<void()>& clear_content_protection) {
  patch.server_url.reset();
  patch.auth_token.reset();
  patch.account_tutor_id.reset();
  auto updated = store.apply_config_patch(patch);
  if (!updated) return std::unexpected(updated.error());
  if (clear_content_protection) {
    try {
      clear_content_protection();
    } catch (...) {
      // A window that cannot change its capture setting does not undo a saved patch.
    }
  }
  return settings_reply(*updated, store);
}

}  // namespace kavro::core
