#include "outbox/stop_summary.h"

#include <fmt/format.h>

#include "outbox/strict_json.h"

namespace kavro::outbox {

OrderedJson stop_summary_json(const StopSummary& summary) {
  OrderedJson out = OrderedJson::object();
  out["finalChunkIndex"] = summary.final_chunk_index ? OrderedJson(*summary.final_chunk_index) : OrderedJson(nullptr);
  out["screenshotsCount"] = summary.screenshots_count;
  out["screenshotsDiscarded"] = summary.screenshots_discarded;
  out["skippedChunkIndexes"] = summary.skipped_chunk_indexes;
  return out;
}

std::expected<StopSummary, std::string> read_stop_summary(const Json& value) {
  if (!value.is_object()) return std::unexpected(std::string("expected an object"));
  StopSummary summary;
  auto required = [&](std::string_view key) -> std::expected<const Json*, std::string> {
    auto it = value.find(key);
    if (it == value.end()) return std::unexpected(fmt::format("missing field `{}`", key));
    return &*it;
  };
  auto number = [&](std::string_view key, std::uint64_t& out) -> std::expected<void, std::string> {
    auto member = required(key);
    if (!member) return std::unexpected(member.error());
    auto read = read_unsigned(**member, kU64Max);
    if (!read) return std::unexpected(fmt::format("field `{}`: {}", key, read.error()));
    out = *read;
    return {};
  };

  if (auto it = value.find("finalChunkIndex"); it != value.end() && !it->is_null()) {
    auto read = read_unsigned(*it, kU64Max);
    if (!read) return std::unexpected(fmt::format("field `finalChunkIndex`: {}", read.error()));
    summary.final_chunk_index = *read;
  }
  if (auto ok = number("screenshotsCount", summary.screenshots_count); !ok) return std::unexpected(ok.error());
  if (auto ok = number("screenshotsDiscarded", summary.screenshots_discarded); !ok) return std::unexpected(ok.error());
  auto skipped = required("skippedChunkIndexes");
  if (!skipped) return std::unexpected(skipped.error());
  if (!(*skipped)->is_array()) return std::unexpected(std::string("field `skippedChunkIndexes`: expected an array"));
  for (const Json& index : **skipped) {
    auto read = read_unsigned(index, kU64Max);
    if (!read) return std::unexpected(fmt::format("field `skippedChunkIndexes`: {}", read.error()));
    summary.skipped_chunk_indexes.push_back(*read);
  }
  return summary;
}

}  // namespace kavro::outbox
