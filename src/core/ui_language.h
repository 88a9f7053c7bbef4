#pragma once
// The four interface languages of the native texts, the rule that turns a language tag into one of
// them, and the guess of the language at the first run. Localised message tables elsewhere are
// indexed by `UiLanguage` in this order.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/localised_text.h"

namespace kavro::core {

using kavro::kUiLanguageCount;
using kavro::UiLanguage;

// "ru-RU", " EN ", "en_US.UTF-8", "ru_RU@latin", "PT" are recognised; "eng", "-en", "" are not.
std::optional<UiLanguage> ui_language_from_tag(std::string_view tag);

// The language of a stored setting value; Russian for anything unrecognised.
UiLanguage ui_language_index(std::string_view language);

// The stored setting value: "en", "es", "pt-BR", "ru".
std::string_view ui_language_code(UiLanguage language);

// Where the first-run guess looks. Tests build their own; `system_language_sources` reads the real ones.
struct LanguageSources {
  // The desktop's preferred interface languages, most preferred first. The Linux desktop hands its
  // choice to programs through the locale variables below, so the system sources leave it empty.
  std::vector<std::string> preferred;
  // The user's default locale name, consulted only when `preferred` offers nothing.
  std::optional<std::string> default_locale;
  // Reads one environment variable; nothing when it is unset.
  std::function<std::optional<std::string>(const char* name)> env;
};

// The process environment as the source. Any thread (reads the environment).
LanguageSources system_language_sources();

// The language tags on offer, in order of preference: the preferred languages (or the default
// locale), then LANGUAGE split at ":", then LC_ALL, LC_MESSAGES and LANG unless "C" or "POSIX".
// Values that are not valid UTF-8 are skipped.
std::vector<std::string> ui_language_candidates(const LanguageSources& sources);

// The stored language for a first run: the first recognised candidate, or "en" when none is.
std::string first_run_language(const std::vector<std::string>& candidates);

}  // namespace kavro::core
