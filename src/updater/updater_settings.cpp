#include "updater/updater_settings.h"

#include <fmt/format.h>
#include <fmt/std.h>

#include "common/diag.h"
#include "common/file_read.h"
#include "common/json_util.h"
#include "updater/manifest.h"
#include "updater/release_signature.h"

namespace kavro::updater {

std::expected<UpdaterSettings, std::string> parse_updater_settings(std::string_view text) {
  const Json doc = Json::parse(text, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return std::unexpected(std::string("not a JSON object"));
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
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) return {};
  auto text = read_regular_file(path, 64 * 1024);
  if (!text) {
    log_fmt(kUpdaterLogPrefix, "{} unreadable, using the built-in settings", path);
    return {};
  }
  auto settings = parse_updater_settings(*text);
  if (!settings) {
    log_fmt(kUpdaterLogPrefix, "{}: {}; using the built-in settings", path, settings.error());
    return {};
  }
  return *settings;
}

}  // namespace kavro::updater
