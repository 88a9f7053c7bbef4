#pragma once
// Reading a page command's arguments.
//
// A call from a page carries either a JSON object of arguments or raw bytes with request headers.
// Each command reads its keys in the order it declares them; the first key that cannot be read
// rejects the call with "invalid args `{key}` for command `{command}`: {reason}" and the body does
// not run. Unknown extra keys are ignored.
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/json_util.h"

namespace kavro::core {

// Raw request body and headers (header names lower-case), as the shell delivers them.
struct RawRequest {
  std::vector<std::uint8_t> body;
  std::map<std::string, std::string> headers;
};

using CommandPayload = std::variant<Json, RawRequest>;

// A rectangle in logical pixels, as the pages report their interactive areas.
struct LogicalRect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  bool operator==(const LogicalRect&) const = default;
};

// The reason a JSON value does not have the expected type, worded like a JSON reader's mismatch:
// "invalid type: string \"x\", expected a boolean".
std::string type_mismatch(const Json& value, std::string_view expected);

// Reads the arguments of one call. Every getter returns the value or the complete rejection text.
class CommandArgs {
 public:
  CommandArgs(std::string command, const CommandPayload& payload) : command_(std::move(command)), payload_(payload) {}

  const std::string& command() const { return command_; }

  std::expected<std::string, std::string> text(std::string_view key) const;
  std::expected<std::optional<std::string>, std::string> optional_text(std::string_view key) const;
  std::expected<bool, std::string> boolean(std::string_view key) const;
  std::expected<double, std::string> number(std::string_view key) const;
  std::expected<std::vector<std::string>, std::string> text_list(std::string_view key) const;
  std::expected<std::optional<std::vector<std::string>>, std::string> optional_text_list(std::string_view key) const;
  std::expected<std::optional<Json>, std::string> optional_json(std::string_view key) const;
  std::expected<std::vector<LogicalRect>, std::string> rect_list(std::string_view key) const;

  // A required key read by a reader of its own (for records such as the settings patch). The
  // reader answers the value or the reason it cannot be read.
  template <class T>
  std::expected<T, std::string> custom(std::string_view key,
                                       const std::function<std::expected<T, std::string>(const Json&)>& reader) const {
    auto value = required(key);
    if (!value) return std::unexpected(value.error());
    auto parsed = reader(**value);
    if (!parsed) return std::unexpected(invalid(key, parsed.error()));
    return std::move(*parsed);
  }

  // The raw request of a call that carries bytes, or nothing for a JSON call.
  const RawRequest* raw() const { return std::get_if<RawRequest>(&payload_); }

 private:
  // The value under `key`, or nothing when it is missing or null; an error for a bytes payload.
  std::expected<const Json*, std::string> lookup(std::string_view key) const;
  std::expected<const Json*, std::string> required(std::string_view key) const;
  std::string invalid(std::string_view key, std::string_view reason) const;

  std::string command_;
  const CommandPayload& payload_;
};

}  // namespace kavro::core

// Reads one argument into `var` (`expr` is a CommandArgs read or any std::expected<T, std::string>),
// or answers the command with the argument's rejection text as the error value. Every command
// reads its arguments this way, so a rejection reads the same whichever command it comes from.
#define KAVRO_ARG(var, expr)                                         \
  auto var##_read = (expr);                                          \
  if (!var##_read) return std::unexpected(std::move(var##_read.error())); \
  auto var = std::move(*var##_read)

// The same for a coroutine body.
#define KAVRO_CO_ARG(var, expr)                                         \
  auto var##_read = (expr);                                             \
  if (!var##_read) co_return std::unexpected(std::move(var##_read.error())); \
  auto var = std::move(*var##_read)
