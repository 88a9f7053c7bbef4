#include "common/json_util.h"

#include <optional>
#include <set>
#include <vector>

#include <fmt/format.h>

namespace kavro {
namespace {

// Collects the keys of every open object so a repeated one can be refused while parsing.
template <class J>
std::expected<J, std::string> parse_strict(std::string_view text) {
  if (json_too_deep(text)) return std::unexpected(std::string(kJsonTooDeep));
  std::vector<std::set<std::string>> open_objects;
  std::optional<std::string> duplicate;  // "" is a key like any other
  auto callback = [&](int /*depth*/, typename J::parse_event_t event, J& parsed) -> bool {
    using E = typename J::parse_event_t;
    switch (event) {
      case E::object_start: open_objects.emplace_back(); break;
      case E::object_end: if (!open_objects.empty()) open_objects.pop_back(); break;
      case E::key: {
        const auto& key = parsed.template get_ref<const std::string&>();
        if (!open_objects.empty() && !open_objects.back().insert(key).second && !duplicate) {
          duplicate = key;
        }
        break;
      }
      default: break;
    }
    return true;
  };
  J value = J::parse(text.begin(), text.end(), callback, /*allow_exceptions=*/false);
  if (duplicate) return std::unexpected(fmt::format("duplicate field `{}`", *duplicate));
  if (value.is_discarded()) {
    // Run once more with exceptions on to obtain the parser's own description of the error.
    try {
      [[maybe_unused]] J again = J::parse(text.begin(), text.end());
    } catch (const typename J::exception& e) {
      return std::unexpected(std::string(e.what()));
    }
    return std::unexpected(std::string("invalid JSON"));
  }
  return value;
}

}  // namespace

bool json_too_deep(std::string_view text) {
  std::size_t depth = 0;
  bool in_string = false;
  bool escaped = false;
  for (char c : text) {
    if (in_string) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    switch (c) {
      case '"': in_string = true; break;
      case '[':
      case '{':
        if (++depth > kJsonMaxDepth) return true;
        break;
      case ']':
      case '}':
        if (depth > 0) --depth;
        break;
      default: break;
    }
  }
  return false;
}

std::expected<Json, std::string> parse_json(std::string_view text) {
  if (json_too_deep(text)) return std::unexpected(std::string(kJsonTooDeep));
  Json value = Json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded()) return std::unexpected(std::string("invalid JSON"));
  return value;
}

std::expected<Json, std::string> parse_json_strict(std::string_view text) { return parse_strict<Json>(text); }

std::expected<OrderedJson, std::string> parse_ordered_json_strict(std::string_view text) {
  return parse_strict<OrderedJson>(text);
}

std::string dump_json(const Json& value, int indent) {
  return value.dump(indent, ' ', false, Json::error_handler_t::replace);
}

std::string dump_json(const OrderedJson& value, int indent) {
  return value.dump(indent, ' ', false, OrderedJson::error_handler_t::replace);
}

std::string float_text(float value) { return fmt::format("{}", value); }

Json float_json(float value) {
  // Going through the shortest text gives the double that prints as that text.
  return Json::parse(float_text(value), nullptr, false);
}

}  // namespace kavro
