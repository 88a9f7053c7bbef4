// Fuzz entry for the two settings readers. The input is read as the settings file's text and, when
// it is JSON at all, as the "patch" argument of a page command. Besides crashes and sanitizer
// reports it checks that whatever the reader accepts survives the normal form and both writers, and
// that the normal form is a fixed point (normalising it again changes nothing).
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/settings_record.h"
#include "core/ui_language.h"
#include "fuzz_check.h"

namespace {

using kavro::fuzz::require;

void check_record(const kavro::core::AppConfig& read) {
  using namespace kavro::core;
  const AppConfig normal = normalize_config(read);
  require(normalize_config(normal) == normal, "normalising a second time changed the record");
  auto from_file = parse_config(kavro::dump_json(config_to_json_value(normal), 2));
  require(from_file.has_value() && *from_file == normal, "the file writer's text does not read back");
  auto from_reply = parse_config(config_to_json_text(normal));
  require(from_reply.has_value() && *from_reply == normal, "the reply writer's text does not read back");
  require(normal.language == ui_language_code(ui_language_index(normal.language)), "language not canonical");
  require(normal.opacity >= 0.2f && normal.opacity <= 1.0f, "opacity out of range");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kavro::core;
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  if (auto read = parse_config(text)) check_record(*read);

  // A patch arrives as a page argument, read by the shell's strict reader.
  if (auto value = kavro::parse_json_strict(text)) {
    if (auto patch = parse_config_patch(*value)) check_record(patch_config(default_config(), *patch));
  }
  (void)ui_language_from_tag(text);
  return 0;
}
