#pragma once
// The release signature: minisign public keys and signatures, as the update manifest and the
// updater's settings carry them (each file Base64-encoded whole), and the check of a package
// against them. Pure apart from libsodium; any thread.
//
// A package passes only when its signature was made by the configured key (same key id), verifies
// over the package (Ed25519 over the package's BLAKE2b-512 hash, or over the raw package in the
// older form), its global signature verifies over the signature and the trusted comment, and the
// trusted comment holds a "version:" field equal to the offered version, so that a signed older
// release cannot be served under a newer version number.
#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace kavro::updater {

struct ReleaseKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> public_key{};
};

// The Base64 text of a two-line minisign public-key file.
std::expected<ReleaseKey, std::string> parse_release_key(std::string_view base64_file);

// The raw public key line (what a ".pub" file holds on its second line) also parses here.
std::expected<ReleaseKey, std::string> parse_release_key_line(std::string_view key_line);

// Checks `package` against `signature_base64` (the Base64 text of a four-line signature file) for
// the release `offered_version`. Errors are short English sentences naming the reason.
std::expected<void, std::string> verify_release(std::span<const std::uint8_t> package, std::string_view signature_base64,
                                                const ReleaseKey& key, std::string_view offered_version);

}  // namespace kavro::updater
