#pragma once
// The report of a stopped lesson, as the stop request sends it and as a pending-stop marker keeps it
// for a later retry.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "common/json_util.h"

namespace kavro::outbox {

struct StopSummary {
  std::optional<std::uint64_t> final_chunk_index;  // finalChunkIndex: none when no chunk was cut
  std::uint64_t screenshots_count = 0;  // screenshotsCount
  std::uint64_t screenshots_discarded = 0;  // screenshotsDiscarded
  std::vector<std::uint64_t> skipped_chunk_indexes;  // skippedChunkIndexes: ascending
  bool operator==(const StopSummary&) const = default;
};

// The JSON form, members in this order: "finalChunkIndex" (number or null), "screenshotsCount",
// "screenshotsDiscarded", "skippedChunkIndexes" (array of numbers).
OrderedJson stop_summary_json(const StopSummary& summary);

// Reads the JSON form: "screenshotsCount", "screenshotsDiscarded" and "skippedChunkIndexes" are
// required, a missing or null "finalChunkIndex" reads as none, unknown members are ignored. A key
// given twice can only be seen in the text, so the reader of the enclosing file refuses it.
std::expected<StopSummary, std::string> read_stop_summary(const Json& value);

}  // namespace kavro::outbox
