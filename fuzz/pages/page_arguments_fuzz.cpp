// Fuzz entry for the arguments that the pages send with a command: the shell reads the JSON text
// with the strict reader, and the commands read their keys from it (texts, lists, rectangles, the
// settings patch). Whatever is accepted must convert, print and read back unchanged.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/json_util.h"
#include "core/command_args.h"
#include "core/settings_record.h"
#include "fuzz_check.h"

using kavro::fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kavro;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto value = parse_json_strict(text);
  if (!value) return 0;
  const OrderedJson ordered(*value);
  auto again = parse_json_strict(dump_json(ordered));
  require(again.has_value() && *again == *value, "accepted arguments do not print and read back");

  const core::CommandPayload payload(*value);
  const core::CommandArgs args("fuzz", payload);
  (void)args.text("serverUrl");
  (void)args.optional_text("studentId");
  (void)args.boolean("everywhere");
  (void)args.number("x");
  (void)args.text_list("ids");
  (void)args.optional_text_list("topicIds");
  (void)args.optional_json("body");
  (void)args.rect_list("rects");
  if (value->is_object()) {
    if (auto patch = value->find("patch"); patch != value->end()) {
      if (auto read = core::parse_config_patch(*patch)) {
        const core::AppConfig normal = core::normalize_config(core::patch_config(core::default_config(), *read));
        require(core::normalize_config(normal) == normal, "the normal form is not settled");
        require(core::parse_config(core::config_to_json_text(normal)).value() == normal, "a patch does not read back");
      }
    }
  }
  return 0;
}
