#include "common/json_util.h"

#include <functional>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include <fmt/format.h>

namespace kavro {
namespace {

// Builds the value of a strict read as the parser reports it. A repeated key ends the read at once.
// An ordered object searches its members one by one, so its keys are also kept in a sorted index
// and a member is appended without the object's own look-up: the read costs O(n log n) in the
// number of members, never O(n^2), and no key text can make a look-up slow (a tree, not a hash).
template <class J>
class StrictBuilder {
 public:
  using number_integer_t = typename J::number_integer_t;
  using number_unsigned_t = typename J::number_unsigned_t;
  using number_float_t = typename J::number_float_t;
  using string_t = typename J::string_t;
  using binary_t = typename J::binary_t;

  bool null() { return add(J(nullptr)) != nullptr; }
  bool boolean(bool value) { return add(J(value)) != nullptr; }
  bool number_integer(number_integer_t value) { return add(J(value)) != nullptr; }
  bool number_unsigned(number_unsigned_t value) { return add(J(value)) != nullptr; }
  bool number_float(number_float_t value, const string_t&) { return add(J(value)) != nullptr; }
  bool string(string_t& value) { return add(J(std::move(value))) != nullptr; }
  bool binary(binary_t& value) { return add(J::binary(std::move(value))) != nullptr; }
  bool start_object(std::size_t) {
    open_.push_back(add(J(J::value_t::object)));
    if constexpr (kOrdered) keys_.emplace_back();
    return true;
  }
  bool key(string_t& key) {
    bool repeated = false;
    if constexpr (kOrdered) {
      repeated = !keys_.back().insert(key).second;
    } else {
      repeated = open_.back()->template get_ref<typename J::object_t&>().contains(key);
    }
    if (repeated) {
      duplicate_ = key;
      return false;
    }
    pending_key_ = std::move(key);
    return true;
  }
  bool end_object() {
    open_.pop_back();
    if constexpr (kOrdered) keys_.pop_back();
    return true;
  }
  bool start_array(std::size_t) {
    open_.push_back(add(J(J::value_t::array)));
    return true;
  }
  bool end_array() {
    open_.pop_back();
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) {
    error_ = e.what();
    return false;
  }

  J& root() { return root_; }
  const std::optional<std::string>& duplicate() const { return duplicate_; }
  const std::string& error() const { return error_; }

 private:
  // Puts `value` into the innermost open container (or makes it the root) and answers where it is
  // now. The address stays valid while the value is open: its container grows only after it closed.
  J* add(J&& value) {
    if (open_.empty()) {
      root_ = std::move(value);
      return &root_;
    }
    J& parent = *open_.back();
    if (parent.is_array()) {
      auto& array = parent.template get_ref<typename J::array_t&>();
      array.push_back(std::move(value));
      return &array.back();
    }
    auto& object = parent.template get_ref<typename J::object_t&>();
    if constexpr (kOrdered) {
      // An ordered object is a list of members; the index already knows the key is new.
      auto& members = static_cast<typename J::object_t::Container&>(object);
      members.emplace_back(std::move(pending_key_), std::move(value));
      return &members.back().second;
    } else {
      return &object.emplace(std::move(pending_key_), std::move(value)).first->second;
    }
  }

  // An ordered object is a list; the other kind is a sorted map that finds keys itself.
  static constexpr bool kOrdered = requires { typename J::object_t::Container; };

  J root_;
  std::vector<J*> open_;  // the containers being read, innermost last
  std::vector<std::set<std::string, std::less<>>> keys_;  // the keys of each open ordered object
  std::string pending_key_;
  std::optional<std::string> duplicate_;  // "" is a key like any other
  std::string error_;
};

template <class J>
std::expected<J, std::string> parse_strict(std::string_view text) {
  if (json_too_deep(text)) return std::unexpected(std::string(kJsonTooDeep));
  StrictBuilder<J> builder;
  const bool read = J::sax_parse(text.begin(), text.end(), &builder);
  if (builder.duplicate()) return std::unexpected(fmt::format("duplicate field `{}`", *builder.duplicate()));
  if (!read) return std::unexpected(builder.error().empty() ? std::string("invalid JSON") : builder.error());
  return std::move(builder.root());
}

// Reads `text` without keeping anything, for the parser's description of a fault.
class SyntaxCheck : public nlohmann::json_sax<Json> {
 public:
  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  bool start_object(std::size_t) override { return true; }
  bool key(string_t&) override { return true; }
  bool end_object() override { return true; }
  bool start_array(std::size_t) override { return true; }
  bool end_array() override { return true; }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
    error = e.what();
    return false;
  }
  std::string error;
};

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

std::optional<std::string> json_syntax_error(std::string_view text) {
  SyntaxCheck check;
  if (Json::sax_parse(text.begin(), text.end(), &check)) return std::nullopt;
  return check.error.empty() ? std::string("invalid JSON") : check.error;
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
