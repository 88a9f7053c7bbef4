#include "updater/updater_settings.h"

#include <cerrno>

#include <fmt/format.h>

#include "common/diag.h"
#include "common/file_read.h"
#include "common/json_util.h"
#include "updater/manifest.h"
#include "updater/release_signature.h"

namespace kavro::updater {

std::expected<UpdaterSettings, std::string> parse_updater_settings(std::string_view text) {
  // The strict reader of the program's other files: a repeated key (which of the two would count?)
  // and nesting beyond the limit refuse the file.
  auto parsed = parse_json_strict(text);
  if (!parsed) return std::unexpected(parsed.error());
  const Json& doc = *parsed;
  if (!doc.is_object()) return std::unexpected(std::string("not a JSON object"));
  UpdaterSettings settings;
  if (auto it = doc.find("endpoint"); it != doc.end()) {
    if (!it->is_string()) return std::unexpected(std::string("\"endpoint\" is not text"));
    settings.endpoint = it->get<std::string>();
    if (!is_allowed_update_url(settings.endpoint)) {
      return std::unexpected(std::string("\"endpoint\" is not an https address"));
    }
  }
  if (auto it = doc.find("publicKey"); it != doc.end()) {
    if (!it->is_string()) return std::unexpected(std::string("\"publicKey\" is not text"));
    settings.public_key = it->get<std::string>();
    if (auto key = parse_release_key(settings.public_key); !key) return std::unexpected(key.error());
  }
  return settings;
}

UpdaterSettings load_updater_settings(const std::filesystem::path& data_dir) {
  const auto path = data_dir / kUpdaterSettingsFileName;
  auto text = read_regular_file(path, kJsonFileMaxBytes);
  if (!text) {
    if (text.error().code != ENOENT) {
      log_fmt(kUpdaterLogPrefix, "{} unreadable ({}), using the built-in settings", path.string(), text.error().text);
    }
    return {};
  }
  auto settings = parse_updater_settings(*text);
  if (!settings) {
    log_fmt(kUpdaterLogPrefix, "{}: {}; using the built-in settings", path.string(), settings.error());
    return {};
  }
  return *settings;
}

}  // namespace kavro::updater
