#pragma once
// Release versions: semantic versions as the manifest and the running program give them, and their
// order. Pure; any thread.
#include <compare>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace kavro::updater {

struct SemVer {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> prerelease;  // the dot-separated identifiers after "-"; empty for a release
  // Build metadata ("+...") is accepted and ignored: it takes no part in the order.
};

// "MAJOR.MINOR.PATCH[-PRE][+BUILD]", one leading "v" accepted. Numbers without leading zeros;
// identifiers of ASCII letters, digits and "-". Errors name what is wrong.
std::expected<SemVer, std::string> parse_semver(std::string_view text);

// Semantic-version precedence: numbers first, a pre-release below its release, identifiers
// compared one by one (numeric ones as numbers and below alphanumeric ones).
std::strong_ordering compare_semver(const SemVer& a, const SemVer& b);

// The text without its leading "v" characters (the rule of the signed version field).
std::string_view strip_leading_v(std::string_view text);

}  // namespace kavro::updater
