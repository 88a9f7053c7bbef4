/*
 * Maps language tags onto the four interface languages and gathers the first-run candidates.
 * `ui_language_candidates` orders tags from the preferred list (or the default locale), then the
 * locale variables. `first_run_language` takes the first tag that `ui_language_from_tag`
 * recognises. `kCodes` and `kPrimaryTags` are indexed by the enum value, so both must follow
 * `UiLanguage`'s order.
 */
#include "core/ui_language.h"

#include <array>
#include <cstdlib>

#include "common/text.h"

namespace kavro::core {
namespace {

constexpr std::array<std::string_view, kUiLanguageCount> kCodes = {"en", "es", "pt-BR", "ru"};
// Only primary subtags are compared, so any "pt" tag, "pt-PT" included, becomes the stored code
// "pt-BR".
constexpr std::array<std::string_view, kUiLanguageCount> kPrimaryTags = {"en", "es", "pt", "ru"};

// Text counts as valid when `sanitize_utf8` returns it unchanged.
bool is_valid_utf8(std::string_view text) { return sanitize_utf8(text) == text; }

}  // namespace

std::optional<UiLanguage> ui_language_from_tag(std::string_view tag) {
  std::string_view trimmed = trim_unicode_whitespace(tag);
  if (trimmed.empty()) return std::nullopt;
  // The cut falls at the first separator of any kind: "en_US.UTF-8" gives "en", "ru_RU@latin"
  // gives "ru"; a tag starting with one ("-en") leaves an empty primary and is rejected.
  const std::size_t cut = trimmed.find_first_of("-.@_");
  std::string primary(trimmed.substr(0, cut));
  if (primary.empty()) return std::nullopt;
  // ASCII-only lowercasing, enough for the primary tags: "PT" becomes "pt".
  for (char& c : primary) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  for (std::size_t i = 0; i < kPrimaryTags.size(); ++i) {
    if (primary == kPrimaryTags[i]) return static_cast<UiLanguage>(i);
  }
  return std::nullopt;
}

UiLanguage ui_language_index(std::string_view language) {
  // Unrecognised stored values fall back to Russian, unlike the first-run guess, which falls back
  // to English.
  return ui_language_from_tag(language).value_or(UiLanguage::Ru);
}

std::string_view ui_language_code(UiLanguage language) {
  return localised(kCodes, language);
}

LanguageSources system_language_sources() {
  LanguageSources sources;
  sources.env = [](const char* name) -> std::optional<std::string> {
    // The value is copied at once into a `std::string`.
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    return std::string(value);
  };
  return sources;
}

std::vector<std::string> ui_language_candidates(const LanguageSources& sources) {
  std::vector<std::string> candidates;
  for (const std::string& tag : sources.preferred) {
    if (!is_blank(tag)) candidates.push_back(tag);
  }
  // The default locale counts only when no preferred tag is non-blank.
  if (candidates.empty() && sources.default_locale && !is_blank(*sources.default_locale)) {
    candidates.push_back(*sources.default_locale);
  }
  const auto read = [&](const char* name) -> std::optional<std::string> {
    // Sources without an `env` function skip every environment variable.
    if (!sources.env) return std::nullopt;
    auto value = sources.env(name);
    if (!value || !is_valid_utf8(*value)) return std::nullopt;
    return value;
  };
  // LANGUAGE is a preference list; "C" here is kept as a (never recognised) candidate.
  if (auto list = read("LANGUAGE")) {
    std::string_view rest = *list;
    // "pt_BR::en" yields "pt_BR" and "en": empty pieces between colons are dropped.
    while (true) {
      const std::size_t colon = rest.find(':');
      std::string_view piece = trim_unicode_whitespace(rest.substr(0, colon));
      if (!piece.empty()) candidates.emplace_back(piece);
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
  }
  // Every set variable is added, not only the first, in this order; the first recognised one wins
  // later anyway.
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    auto value = read(name);
    if (!value) continue;
    std::string_view trimmed = trim_unicode_whitespace(*value);
    if (trimmed.empty() || trimmed == "C" || trimmed == "POSIX") continue;
    candidates.emplace_back(trimmed);
  }
  return candidates;
}

std::string first_run_language(const std::vector<std::string>& candidates) {
  for (const std::string& tag : candidates) {
    // For ["C", "de_DE", "ru_RU.UTF-8"] this answers "ru".
    if (auto language = ui_language_from_tag(tag)) return std::string(ui_language_code(*language));
  }
  return std::string(ui_language_code(UiLanguage::En));
}

}  // namespace kavro::core
