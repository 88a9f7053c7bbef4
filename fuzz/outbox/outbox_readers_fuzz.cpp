// Fuzz entry for the readers of the outbox's files: the item manifest, the pending-stop marker and
// the recording marker. Whatever a reader accepts must be written by its writer to a text that
// reads back as the same record, and every accepted record names a session.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <variant>

#include "outbox/manifest.h"
#include "outbox/markers.h"
#include "fuzz_check.h"

using kavro::fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kavro::outbox;
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  if (auto manifest = parse_outbox_manifest(text)) {
    require(std::visit([](const auto& item) { return !item.session_id.empty(); }, manifest->item), "empty session id");
    auto written = manifest_text(*manifest);
    require(written.has_value(), "an accepted manifest cannot be written");
    auto again = parse_outbox_manifest(*written);
    require(again.has_value() && *again == *manifest, "a written manifest does not read back");
  }
  if (auto stop = parse_pending_stop(text)) {
    require(!stop->session_id.empty(), "empty session id");
    auto again = parse_pending_stop(pending_stop_text(*stop).value());
    require(again.has_value() && *again == *stop, "a written pending stop does not read back");
  }
  if (auto marker = parse_recording_marker(text)) {
    require(!marker->session_id.empty(), "empty session id");
    auto again = parse_recording_marker(recording_marker_text(*marker).value());
    require(again.has_value() && again->session_id == marker->session_id && again->started_at_ms == marker->started_at_ms,
            "a written recording marker does not read back");
  }
  return 0;
}
