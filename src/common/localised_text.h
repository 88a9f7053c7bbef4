#pragma once
// The four interface languages of the native texts, and the lookup of a localised text in a table
// kept in their order. Here, below every area, so that the audio texts use the same type as the
// rest; the rule that turns a tag or a setting into a language is core/ui_language.h.
#include <array>
#include <cstddef>
#include <cstdint>

namespace kavro {

enum class UiLanguage : std::uint8_t { En = 0, Es = 1, Pt = 2, Ru = 3 };
inline constexpr std::size_t kUiLanguageCount = 4;

// The language's entry of a table in UiLanguage order. A value outside the four (a number cast to
// the type) reads the Russian entry, as an unrecognised language setting does.
template <class T>
const T& localised(const std::array<T, kUiLanguageCount>& table, UiLanguage language) {
  const auto index = static_cast<std::size_t>(language);
  return table[index < kUiLanguageCount ? index : static_cast<std::size_t>(UiLanguage::Ru)];
}

}  // namespace kavro
