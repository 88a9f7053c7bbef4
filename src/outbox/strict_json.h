#pragma once
// Reading the outbox's own JSON files: one value with only JSON white space around it, and no key
// given twice in the objects that a reader takes members from. A repeated key inside a member that
// the reader ignores does not matter. Any thread.
#include <cstdint>
#include <expected>
#include <initializer_list>
#include <string>
#include <string_view>

#include "common/json_util.h"

namespace kavro::outbox {

// Parses `text`. `checked_objects` names the objects in which a repeated key refuses the file, as
// paths of keys from the top: "" is the top-level object, "/summary" the object under its key
// "summary".
std::expected<Json, std::string> parse_outbox_json(std::string_view text,
                                                   std::initializer_list<std::string_view> checked_objects);

// The largest count a record may hold, for `read_unsigned`'s `max` where no smaller bound applies.
inline constexpr std::uint64_t kU64Max = ~0ull;

// A JSON integer that is not negative and fits `max`; no fraction, no exponent.
std::expected<std::uint64_t, std::string> read_unsigned(const Json& value, std::uint64_t max);

}  // namespace kavro::outbox
