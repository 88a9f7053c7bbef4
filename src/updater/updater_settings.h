#pragma once
// The updater's settings: where the update manifest lives and the key that release signatures must
// verify against. Both have built-in values (the maker's download host and release key); the file
// "kavro-updater.json" in the data folder may replace either, so that a release key can be rotated or
// an organisation can serve its own releases without a new build:
//   {"endpoint": "https://updates.example.org/downloads/latest.json", "publicKey": "<base64 .pub file>"}
// The pages cannot change them: no command writes them.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace kavro::updater {

inline constexpr std::string_view kUpdaterSettingsFileName = "kavro-updater.json";
// The manifest's path on the update host.
inline constexpr std::string_view kManifestPath = "/downloads/latest.json";
// The update manifest on the maker's download host: the one place the address is written.
inline constexpr std::string_view kDefaultEndpoint = "https://downloads.kavro.app/downloads/latest.json";
// Base64 of the minisign public-key file of the maker's release key.
inline constexpr std::string_view kDefaultPublicKey =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgRTNFRjREMTZDRDEyMTVDRQpSV1RPRlJMTkZrM3Y0MkxwK3lU"
    "a0RSS1JOVnBNYm0yV1h0M044T1lucCtzRGxqL01mT2d3a0czeAo=";

struct UpdaterSettings {
  std::string endpoint = std::string(kDefaultEndpoint);
  std::string public_key = std::string(kDefaultPublicKey);

  bool operator==(const UpdaterSettings&) const = default;
};

// The settings of `data_dir`: the built-in values, with those the file gives in their place. A missing
// file gives the built-in values; an unreadable or malformed one (or a member that is not text) too,
// with a log line that gives the reason, so a broken file never leaves the program without updates
// or with half a setting. The file is a regular file of at most 64 KiB (a link is not followed).
UpdaterSettings load_updater_settings(const std::filesystem::path& data_dir);

// Reads the file's text with the strict JSON reader (a repeated key or nesting beyond the limit
// refuses it); errors name the fault.
std::expected<UpdaterSettings, std::string> parse_updater_settings(std::string_view text);

}  // namespace kavro::updater
