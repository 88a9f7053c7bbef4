#include "outbox/strict_json.h"

#include <optional>
#include <set>
#include <vector>

#include <fmt/format.h>

namespace kavro::outbox {

namespace {

// One open container. Only containers on the way to a checked object keep their key path, and only
// checked objects keep their keys, so the state stays small whatever the nesting.
struct Frame {
  bool is_object = false;
  bool on_checked_path = false;  // its path is a checked object's path or a prefix of one
  bool checked = false;          // a repeated key in it refuses the file
  std::string path;              // its key path from the top, while on_checked_path
  std::string last_key;          // the key being read, while on_checked_path
  std::set<std::string> keys;    // while checked
};

}  // namespace

std::expected<Json, std::string> parse_outbox_json(std::string_view text,
                                                   std::initializer_list<std::string_view> checked_objects) {
  // nlohmann skips a byte-order mark; the files are plain JSON, which has none.
  if (text.starts_with("\xEF\xBB\xBF")) return std::unexpected(std::string("unexpected byte-order mark"));
  if (json_too_deep(text)) return std::unexpected(std::string(kJsonTooDeep));
  std::vector<Frame> open;
  std::optional<std::string> duplicate;  // "" is a key like any other
  auto open_frame = [&](bool is_object) {
    Frame frame;
    frame.is_object = is_object;
    if (open.empty() || open.back().on_checked_path) {
      if (!open.empty()) {
        const Frame& parent = open.back();
        frame.path = parent.path + "/" + (parent.is_object ? parent.last_key : std::string("[]"));
      }
      for (std::string_view checked : checked_objects) {
        if (checked == frame.path) frame.checked = is_object;
        if (checked.starts_with(frame.path)) frame.on_checked_path = true;
      }
      if (!frame.on_checked_path) frame.path.clear();
    }
    open.push_back(std::move(frame));
  };
  auto callback = [&](int /*depth*/, Json::parse_event_t event, Json& parsed) -> bool {
    switch (event) {
      case Json::parse_event_t::object_start: open_frame(true); break;
      case Json::parse_event_t::array_start: open_frame(false); break;
      case Json::parse_event_t::object_end:
      case Json::parse_event_t::array_end:
        if (!open.empty()) open.pop_back();
        break;
      case Json::parse_event_t::key: {
        if (open.empty()) break;
        Frame& frame = open.back();
        if (!frame.on_checked_path) break;
        frame.last_key = parsed.get<std::string>();
        if (frame.checked && !frame.keys.insert(frame.last_key).second && !duplicate) duplicate = frame.last_key;
        break;
      }
      default: break;
    }
    return true;
  };
  Json value = Json::parse(text.begin(), text.end(), callback, /*allow_exceptions=*/false);
  if (value.is_discarded()) return std::unexpected(std::string("invalid JSON"));
  if (duplicate) return std::unexpected(fmt::format("duplicate field `{}`", *duplicate));
  return value;
}

std::expected<std::uint64_t, std::string> read_unsigned(const Json& value, std::uint64_t max) {
  std::uint64_t number = 0;
  if (value.is_number_unsigned()) {
    number = value.get<std::uint64_t>();
  } else if (value.is_number_integer() && value.get<std::int64_t>() == 0) {
    number = 0;  // "-0"
  } else {
    return std::unexpected(std::string("expected a non-negative integer"));
  }
  if (number > max) return std::unexpected(std::string("integer out of range"));
  return number;
}

}  // namespace kavro::outbox
