#pragma once
// JSON on top of nlohmann/json, with the rules the program's files and replies need:
//   - a strict reader that refuses an object with a repeated key (nlohmann keeps the last one);
//     integer, unsigned and fractional literals stay apart in the parsed value's type
//     (`is_number_integer` / `is_number_unsigned` / `is_number_float`)
//   - `Json` (keys in ascending byte order) for documents built as maps, `OrderedJson` for records
//     whose fields keep the order they are written in
//   - text output that never throws: invalid UTF-8 inside strings becomes U+FFFD
//   - the shortest text of a single-precision number
//   - every reader of outside JSON refuses nesting deeper than kJsonMaxDepth: the library parses
//     without recursion, but copying, converting and printing a value recurse once per level
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace kavro {

using Json = nlohmann::json;                // object keys sorted by byte order
using OrderedJson = nlohmann::ordered_json; // object keys in insertion order

// The deepest nesting of arrays and objects that a reader of outside JSON accepts. The program's
// own files and the server's replies use a few levels.
inline constexpr std::size_t kJsonMaxDepth = 64;
inline constexpr std::string_view kJsonTooDeep = "JSON nested too deeply";

// Whether `text` opens more than kJsonMaxDepth arrays or objects inside one another (brackets inside
// strings do not count). A linear scan, meant to run before the text is parsed.
bool json_too_deep(std::string_view text);

// The parser's own description of why `text` is not one JSON document; nothing when it is. Keeps
// nothing of the value, so any text is checked in one linear pass.
std::optional<std::string> json_syntax_error(std::string_view text);

// Parses `text` as one JSON document, keeping the last of two equal keys; refuses syntax errors and
// nesting deeper than kJsonMaxDepth. For replies whose members are only looked up.
std::expected<Json, std::string> parse_json(std::string_view text);

// Parses `text` as one JSON document. Refuses syntax errors, nesting deeper than kJsonMaxDepth and
// repeated keys in any object; the error text says which ("duplicate field `name`" for a repeated key).
// Never quadratic in the members of an object (ordered ones included): O(n log n) at worst.
std::expected<Json, std::string> parse_json_strict(std::string_view text);
std::expected<OrderedJson, std::string> parse_ordered_json_strict(std::string_view text);

// Compact (indent < 0) or indented text; never throws.
std::string dump_json(const Json& value, int indent = -1);
std::string dump_json(const OrderedJson& value, int indent = -1);

// The shortest decimal text that reads back as the same float ("0.1", "1e-07", "3").
std::string float_text(float value);
// A JSON number whose text is the shortest single-precision form of `value` (so 0.1f prints as 0.1).
Json float_json(float value);

}  // namespace kavro
