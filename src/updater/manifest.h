#pragma once
// The update manifest the update host serves: which release is current, its notes, and for this
// build's platform the package address and its signature. Parsing decides whether it offers an
// update to the running version. Pure; any thread.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace kavro::updater {

// This build's platform entry in the manifest: the system word, a hyphen and the architecture word.
#if defined(__x86_64__)
inline constexpr std::string_view kPlatformTarget = "linux-x86_64";
#elif defined(__aarch64__)
inline constexpr std::string_view kPlatformTarget = "linux-aarch64";
#else
#error "no update platform entry for this architecture"
#endif

// The longest manifest read; the longest release notes kept.
inline constexpr std::size_t kMaxManifestBytes = 1024 * 1024;

// An offered release, as a check found it: what the updater keeps, shows and installs.
struct UpdateOffer {
  std::string version;          // as the manifest gives it
  std::string current_version;  // the running version
  std::optional<std::string> notes;
  std::string url;        // the package address
  std::string signature;  // the Base64 text of the signature file
};

// Whether a package or manifest address may be fetched: https, or plain http to this computer.
bool is_allowed_update_url(std::string_view url);

// Reads a manifest body for `running_version`: an offer when it names a newer release, nothing when
// the release is not newer, an error when the document is not a valid manifest (not one JSON
// object, a repeated key, a missing or malformed version, notes that are not text, a publication
// time that is not RFC 3339, no entry for this platform, a package address that is not allowed).
std::expected<std::optional<UpdateOffer>, std::string> read_manifest(std::string_view body,
                                                                     std::string_view running_version);

// Whether `text` is an RFC 3339 date-time ("2026-12-01T10:00:00Z", "...T10:00:00.5+03:00").
bool is_rfc3339_time(std::string_view text);

}  // namespace kavro::updater
