// Fuzz entry for the reader of the updater's settings file ("kavro-updater.json"). Whatever it
// accepts is a file the strict reader takes (no repeated key, nesting within the limit), names an
// update address that is allowed and a release key that parses, and the same values written as a
// file read back as themselves.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "common/json_util.h"
#include "fuzz_check.h"
#include "updater/manifest.h"
#include "updater/release_signature.h"
#include "updater/updater_settings.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kavro;
  using kavro::fuzz::require;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto settings = updater::parse_updater_settings(text);
  if (!settings) return 0;
  require(!json_too_deep(text), "a file deeper than the limit was read");
  require(parse_json_strict(text).has_value(), "a file the strict reader refuses was read");
  require(updater::is_allowed_update_url(settings->endpoint), "an update address that is not allowed");
  require(updater::parse_release_key(settings->public_key).has_value(), "a release key that does not parse");
  const Json file{{"endpoint", settings->endpoint}, {"publicKey", settings->public_key}};
  auto again = updater::parse_updater_settings(dump_json(file));
  require(again.has_value() && *again == *settings, "the values written as a file do not read back");
  return 0;
}
