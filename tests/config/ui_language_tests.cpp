// The interface language: tag recognition and the first-run guess from several environments.
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/ui_language.h"

namespace kavro::core {
namespace {

// An expected value of nullopt means the tag must not be recognised.
struct TagCase {
  const char* name;
  std::string tag;
  std::optional<UiLanguage> expected;
};

void PrintTo(const TagCase& c, std::ostream* os) { *os << "tag \"" << c.tag << "\""; }

class LanguageTag : public ::testing::TestWithParam<TagCase> {};

// Recognition tolerates blanks, case, region, codeset and modifier, but not extra letters or
// spaces inside the tag.
TEST_P(LanguageTag, Recognises) { EXPECT_EQ(ui_language_from_tag(GetParam().tag), GetParam().expected); }

// Trimming covers ASCII blanks, U+3000 and U+00A0, and case is ignored. A two-letter language
// before "-", "_", "." or "@" is taken, so "ru_RU@latin" gives Ru. Three letters, one letter, a
// leading hyphen, an inner blank, "C" and an unknown language such as zh all give nullopt.
INSTANTIATE_TEST_SUITE_P(
    Table, LanguageTag,
    ::testing::Values(TagCase{"LanguageAndRegion", "ru-RU", UiLanguage::Ru},
                      TagCase{"CapitalsAmongBlanks", "  EN \t", UiLanguage::En},
                      TagCase{"AmongWideAndNoBreakSpaces", "\u3000es\u00a0", UiLanguage::Es},
                      TagCase{"LocaleWithCodeset", "en_US.UTF-8", UiLanguage::En},
                      TagCase{"LocaleWithModifier", "ru_RU@latin", UiLanguage::Ru},
                      TagCase{"PortugueseOfBrazil", "pt-BR", UiLanguage::Pt},
                      TagCase{"CapitalsAlone", "PT", UiLanguage::Pt},
                      TagCase{"CodesetWithoutRegion", "es.UTF-8", UiLanguage::Es},
                      TagCase{"ThreeLetters", "eng", std::nullopt}, TagCase{"OneLetter", "e", std::nullopt},
                      TagCase{"LeadingHyphen", "-en", std::nullopt}, TagCase{"Empty", "", std::nullopt},
                      TagCase{"OnlyBlanks", "   ", std::nullopt},
                      TagCase{"UnknownWithScript", "zh-Hans-CN", std::nullopt},
                      TagCase{"CLocale", "C", std::nullopt}, TagCase{"InnerBlank", "en US", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// Unlike ui_language_from_tag, ui_language_index never fails: unknown or empty input falls back to
// Ru. Portuguese's canonical code is "pt-BR", and the cast pins Pt to enum value 2.
TEST(LanguageIndex, UnrecognisedFallsBackToRussianCodesAreCanonical) {
  EXPECT_EQ(ui_language_index("de"), UiLanguage::Ru);
  EXPECT_EQ(ui_language_index(""), UiLanguage::Ru);
  EXPECT_EQ(ui_language_index("EN_us"), UiLanguage::En);
  EXPECT_EQ(ui_language_code(UiLanguage::En), "en");
  EXPECT_EQ(ui_language_code(UiLanguage::Es), "es");
  EXPECT_EQ(ui_language_code(UiLanguage::Pt), "pt-BR");
  EXPECT_EQ(ui_language_code(UiLanguage::Ru), "ru");
  EXPECT_EQ(static_cast<int>(UiLanguage::Pt), 2);
}

// Inputs for one first-run guess, plus the expected candidate list in order and the language code
// that first_run_language picks from it.
struct FirstRunCase {
  const char* name;
  std::vector<std::string> preferred;
  std::optional<std::string> default_locale;
  std::map<std::string, std::string> env;
  std::vector<std::string> candidates;
  std::string language;
};

void PrintTo(const FirstRunCase& c, std::ostream* os) { *os << c.name; }

class FirstRun : public ::testing::TestWithParam<FirstRunCase> {};

TEST_P(FirstRun, GuessesTheLanguage) {
  const FirstRunCase& c = GetParam();
  LanguageSources sources;
  sources.preferred = c.preferred;
  sources.default_locale = c.default_locale;
  // The lookup reads only this case's map, never the process environment, so the machine's locale
  // cannot change the result.
  sources.env = [env = c.env](const char* name) -> std::optional<std::string> {
    auto it = env.find(name);
    if (it == env.end()) return std::nullopt;
    return it->second;
  };
  const auto candidates = ui_language_candidates(sources);
  EXPECT_EQ(candidates, c.candidates);
  // The guess is the first recognised candidate. For {"fr-FR", "es-ES"}, French is skipped and
  // "es" wins. With nothing recognised the guess is "en".
  EXPECT_EQ(first_run_language(candidates), c.language);
}

// Candidate order: the preferred list, with blanks dropped; the default locale only when that list
// is empty; then LANGUAGE split on ':' with pieces trimmed and empty ones dropped; then LC_ALL,
// LC_MESSAGES and LANG. Exact "C" and "POSIX" are skipped in the locale variables but kept inside
// LANGUAGE, while lowercase "posix" is kept. Values that are not valid UTF-8 are dropped. In the
// ordering row, LC_ALL "C" is skipped, zh_CN is unknown, and pt_PT gives "pt-BR".
INSTANTIATE_TEST_SUITE_P(
    Table, FirstRun,
    ::testing::Values(
        FirstRunCase{"PreferredFrenchThenSpanish", {"fr-FR", "es-ES"}, std::nullopt, {}, {"fr-FR", "es-ES"}, "es"},
        FirstRunCase{"DefaultLocaleWhenNoPreferred", {}, "ru-RU", {}, {"ru-RU"}, "ru"},
        FirstRunCase{"DefaultLocaleIgnoredWhenPreferredGiven", {"de-DE"}, "ru-RU", {}, {"de-DE"}, "en"},
        FirstRunCase{"BlankPreferredSkipped", {"  ", ""}, "es", {}, {"es"}, "es"},
        FirstRunCase{"GermanDesktopPortugueseLang",
                     {"de-DE"},
                     std::nullopt,
                     {{"LANG", "pt_BR.UTF-8"}},
                     {"de-DE", "pt_BR.UTF-8"},
                     "pt-BR"},
        FirstRunCase{"LanguageListKeepsC", {}, std::nullopt, {{"LANGUAGE", "C:ru"}}, {"C", "ru"}, "ru"},
        FirstRunCase{"LanguageListPiecesTrimmedEmptyDropped",
                     {},
                     std::nullopt,
                     {{"LANGUAGE", " de ::fr_FR: "}, {"LC_ALL", " es_ES.UTF-8 "}},
                     {"de", "fr_FR", "es_ES.UTF-8"},
                     "es"},
        FirstRunCase{"OrderLanguageThenLcAllThenMessagesThenLang",
                     {},
                     std::nullopt,
                     {{"LANG", "ru_RU.UTF-8"}, {"LC_MESSAGES", "pt_PT"}, {"LC_ALL", "C"}, {"LANGUAGE", "zh_CN"}},
                     {"zh_CN", "pt_PT", "ru_RU.UTF-8"},
                     "pt-BR"},
        FirstRunCase{"CAndPosixSkippedInLocaleVariables",
                     {},
                     std::nullopt,
                     {{"LC_ALL", "POSIX"}, {"LC_MESSAGES", "C"}, {"LANG", "  "}},
                     {},
                     "en"},
        FirstRunCase{"LowerCasePosixIsACandidate", {}, std::nullopt, {{"LANG", "posix"}}, {"posix"}, "en"},
        FirstRunCase{"InvalidUtf8Skipped",
                     {},
                     std::nullopt,
                     {{"LANGUAGE", "ru\xFF"}, {"LANG", "es_ES"}},
                     {"es_ES"},
                     "es"},
        FirstRunCase{"NothingRecognisedIsEnglish",
                     {"de-DE"},
                     std::nullopt,
                     {{"LANG", "fr_FR.UTF-8"}},
                     {"de-DE", "fr_FR.UTF-8"},
                     "en"},
        FirstRunCase{"NothingAtAll", {}, std::nullopt, {}, {}, "en"}),
    [](const auto& info) { return std::string(info.param.name); });

// The system sources have an empty preferred list here. The probe shows that env reads the live
// process environment at each call, seeing both the set and the unset.
TEST(FirstRunSystemSources, ReadTheProcessEnvironment) {
  // Sources the program itself uses: the environment variable values reach the candidates.
  LanguageSources sources = system_language_sources();
  EXPECT_TRUE(sources.preferred.empty());
  ASSERT_TRUE(static_cast<bool>(sources.env));
  ::setenv("KAVRO_TEST_LANGUAGE_PROBE", "es", 1);
  EXPECT_EQ(sources.env("KAVRO_TEST_LANGUAGE_PROBE"), std::optional<std::string>("es"));
  ::unsetenv("KAVRO_TEST_LANGUAGE_PROBE");
  EXPECT_EQ(sources.env("KAVRO_TEST_LANGUAGE_PROBE"), std::nullopt);
}

}  // namespace
}  // namespace kavro::core
