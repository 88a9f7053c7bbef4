#include "outbox/strict_json.h"

#include <set>
#include <vector>

#include <fmt/format.h>

namespace kavro::outbox {

namespace {

struct Frame {
  bool is_object = false;
  std::string path;      // the key path of this container from the top
  std::string last_key;  // the key whose value is being read, in an object
  std::set<std::string> keys;
};

}  // namespace

std::expected<Json, std::string> parse_outbox_json(std::string_view text,
                                                   std::initializer_list<std::string_view> checked_objects) {
  // nlohmann skips a byte-order mark; the files are plain JSON, which has none.
  if (text.starts_with("\xEF\xBB\xBF")) return std::unexpected(std::string("unexpected byte-order mark"));
  std::vector<Frame> open;
  std::string duplicate;
  auto child_path = [&]() -> std::string {
    if (open.empty()) return {};
    const Frame& parent = open.back();
    return parent.path + "/" + (parent.is_object ? parent.last_key : std::string("[]"));
  };
  auto callback = [&](int /*depth*/, Json::parse_event_t event, Json& parsed) -> bool {
    switch (event) {
      case Json::parse_event_t::object_start: open.push_back(Frame{true, child_path(), {}, {}}); break;
      case Json::parse_event_t::array_start: open.push_back(Frame{false, child_path(), {}, {}}); break;
      case Json::parse_event_t::object_end:
      case Json::parse_event_t::array_end:
        if (!open.empty()) open.pop_back();
        break;
      case Json::parse_event_t::key: {
        if (open.empty()) break;
        Frame& frame = open.back();
        frame.last_key = parsed.get<std::string>();
        if (!frame.keys.insert(frame.last_key).second && duplicate.empty()) {
          for (std::string_view checked : checked_objects) {
            if (checked == frame.path) duplicate = frame.last_key;
          }
        }
        break;
      }
      default: break;
    }
    return true;
  };
  Json value = Json::parse(text.begin(), text.end(), callback, /*allow_exceptions=*/false);
  if (value.is_discarded()) return std::unexpected(std::string("invalid JSON"));
  if (!duplicate.empty()) return std::unexpected(fmt::format("duplicate field `{}`", duplicate));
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
