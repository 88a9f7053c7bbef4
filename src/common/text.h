#pragma once
// Text helpers shared by every area. Comparisons elsewhere are byte for byte; only trimming knows Unicode.
#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

namespace kavro {

// Removes leading and trailing Unicode White_Space (U+0009..U+000D, U+0020, U+0085, U+00A0, U+1680,
// U+2000..U+200A, U+2028, U+2029, U+202F, U+205F, U+3000) from UTF-8 text. Invalid UTF-8 is kept as it is.
std::string_view trim_unicode_whitespace(std::string_view text);
std::string trim_unicode_whitespace_copy(std::string_view text);
// Whether nothing but Unicode White_Space is left of the text once trimmed.
bool is_blank(std::string_view text);

// At most `count` bytes of valid UTF-8 text, cut between characters.
std::string_view first_utf8_bytes(std::string_view text, std::size_t count);

// The error of a std::expected<T, std::string>: the text, copied.
inline std::unexpected<std::string> refusal(std::string_view text) { return std::unexpected(std::string(text)); }

// Replaces every invalid UTF-8 sequence with one U+FFFD: a sequence cut short ("\xE2\x82") is one
// replacement; a byte that cannot start or continue a sequence is one each ("\xC0\xAF" is two).
std::string sanitize_utf8(std::string_view text);

// The text with the ASCII letters A-Z (or a-z) in the other case; every other byte as it is. For
// names a protocol compares without case (methods, header names, escapes), whatever the locale.
std::string ascii_lower(std::string_view text);
std::string ascii_upper(std::string_view text);

}  // namespace kavro
