#include "core/command_args.h"

#include <fmt/format.h>

namespace kavro::core {

std::string type_mismatch(const Json& value, std::string_view expected) {
  std::string found;
  switch (value.type()) {
    case Json::value_t::null: found = "null"; break;
    case Json::value_t::boolean: found = fmt::format("boolean `{}`", value.get<bool>()); break;
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned: found = fmt::format("integer `{}`", dump_json(value)); break;
    case Json::value_t::number_float: found = fmt::format("floating point `{}`", dump_json(value)); break;
    case Json::value_t::string: found = fmt::format("string {}", dump_json(value)); break;
    case Json::value_t::array: found = "sequence"; break;
    case Json::value_t::object: found = "map"; break;
    default: found = "value"; break;
  }
  return fmt::format("invalid type: {}, expected {}", found, expected);
}

std::string CommandArgs::invalid(std::string_view key, std::string_view reason) const {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command_, reason);
}

std::expected<const Json*, std::string> CommandArgs::lookup(std::string_view key) const {
  const Json* object = std::get_if<Json>(&payload_);
  if (object == nullptr) {
    return std::unexpected(invalid(
        key, fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload", command_, key)));
  }
  if (!object->is_object()) return nullptr;
  auto it = object->find(key);
  if (it == object->end() || it->is_null()) return nullptr;
  return &*it;
}

std::expected<const Json*, std::string> CommandArgs::required(std::string_view key) const {
  auto value = lookup(key);
  if (!value) return value;
  if (*value == nullptr) {
    return std::unexpected(invalid(key, fmt::format("command {} missing required key {}", command_, key)));
  }
  return value;
}

std::expected<std::string, std::string> CommandArgs::text(std::string_view key) const {
  auto value = required(key);
  if (!value) return std::unexpected(value.error());
  if (!(*value)->is_string()) return std::unexpected(invalid(key, type_mismatch(**value, "a string")));
  return (*value)->get<std::string>();
}

std::expected<std::optional<std::string>, std::string> CommandArgs::optional_text(std::string_view key) const {
  auto value = lookup(key);
  if (!value) return std::unexpected(value.error());
  if (*value == nullptr) return std::nullopt;
  if (!(*value)->is_string()) return std::unexpected(invalid(key, type_mismatch(**value, "a string")));
  return (*value)->get<std::string>();
}

std::expected<bool, std::string> CommandArgs::boolean(std::string_view key) const {
  auto value = required(key);
  if (!value) return std::unexpected(value.error());
  if (!(*value)->is_boolean()) return std::unexpected(invalid(key, type_mismatch(**value, "a boolean")));
  return (*value)->get<bool>();
}

std::expected<double, std::string> CommandArgs::number(std::string_view key) const {
  auto value = required(key);
  if (!value) return std::unexpected(value.error());
  if (!(*value)->is_number()) return std::unexpected(invalid(key, type_mismatch(**value, "f64")));
  return (*value)->get<double>();
}

namespace {

std::expected<std::vector<std::string>, std::string> read_text_list(const Json& value) {
  if (!value.is_array()) return std::unexpected(type_mismatch(value, "a sequence"));
  std::vector<std::string> out;
  out.reserve(value.size());
  for (const auto& item : value) {
    if (!item.is_string()) return std::unexpected(type_mismatch(item, "a string"));
    out.push_back(item.get<std::string>());
  }
  return out;
}

}  // namespace

std::expected<std::vector<std::string>, std::string> CommandArgs::text_list(std::string_view key) const {
  auto value = required(key);
  if (!value) return std::unexpected(value.error());
  auto list = read_text_list(**value);
  if (!list) return std::unexpected(invalid(key, list.error()));
  return std::move(*list);
}

std::expected<std::optional<std::vector<std::string>>, std::string> CommandArgs::optional_text_list(
    std::string_view key) const {
  auto value = lookup(key);
  if (!value) return std::unexpected(value.error());
  if (*value == nullptr) return std::nullopt;
  auto list = read_text_list(**value);
  if (!list) return std::unexpected(invalid(key, list.error()));
  return std::move(*list);
}

std::expected<std::optional<Json>, std::string> CommandArgs::optional_json(std::string_view key) const {
  auto value = lookup(key);
  if (!value) return std::unexpected(value.error());
  if (*value == nullptr) return std::nullopt;
  return **value;
}

std::expected<std::vector<LogicalRect>, std::string> CommandArgs::rect_list(std::string_view key) const {
  auto value = required(key);
  if (!value) return std::unexpected(value.error());
  const Json& list = **value;
  if (!list.is_array()) return std::unexpected(invalid(key, type_mismatch(list, "a sequence")));
  std::vector<LogicalRect> rects;
  rects.reserve(list.size());
  for (const auto& item : list) {
    if (!item.is_object()) return std::unexpected(invalid(key, type_mismatch(item, "struct LogicalRect")));
    LogicalRect rect;
    for (auto [field, slot] : {std::pair{"x", &rect.x}, std::pair{"y", &rect.y}, std::pair{"width", &rect.width},
                               std::pair{"height", &rect.height}}) {
      auto it = item.find(field);
      if (it == item.end()) return std::unexpected(invalid(key, fmt::format("missing field `{}`", field)));
      if (!it->is_number()) return std::unexpected(invalid(key, type_mismatch(*it, "f64")));
      *slot = it->get<double>();
    }
    rects.push_back(rect);
  }
  return rects;
}

}  // namespace kavro::core
