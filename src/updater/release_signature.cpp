#include "updater/release_signature.h"

#include <sodium.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

#include "updater/version.h"

namespace kavro::updater {
namespace {

constexpr std::string_view kTrustedPrefix = "trusted comment: ";
constexpr std::string_view kUntrustedPrefix = "untrusted comment: ";
constexpr std::size_t kMaxFileBytes = 64 * 1024;

bool sodium_ready() {
  static const bool ready = sodium_init() >= 0;
  return ready;
}

std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text) {
  std::vector<std::uint8_t> out(text.size() / 4 * 3 + 3);
  std::size_t length = 0;
  // Line breaks and blanks around the text are tolerated; nothing else.
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), " \t\r\n", &length, nullptr,
                        sodium_base64_VARIANT_ORIGINAL) != 0) {
    return std::nullopt;
  }
  out.resize(length);
  return out;
}

std::string_view without_cr(std::string_view line) {
  if (line.ends_with('\r')) line.remove_suffix(1);
  return line;
}

std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const auto at = text.find('\n');
    lines.push_back(without_cr(text.substr(0, at)));
    if (at == std::string_view::npos) break;
    text.remove_prefix(at + 1);
  }
  return lines;
}

std::optional<std::string> decoded_text(std::string_view base64_file) {
  if (base64_file.size() > kMaxFileBytes) return std::nullopt;
  auto bytes = base64_decode(base64_file);
  if (!bytes) return std::nullopt;
  return std::string(bytes->begin(), bytes->end());
}

}  // namespace

std::expected<ReleaseKey, std::string> parse_release_key_line(std::string_view key_line) {
  auto raw = base64_decode(key_line);
  if (!raw || raw->size() != 42 || (*raw)[0] != 'E' || (*raw)[1] != 'd') {
    return std::unexpected(std::string("the release public key is not a minisign Ed25519 key"));
  }
  ReleaseKey key;
  std::copy_n(raw->begin() + 2, 8, key.key_id.begin());
  std::copy_n(raw->begin() + 10, 32, key.public_key.begin());
  return key;
}

std::expected<ReleaseKey, std::string> parse_release_key(std::string_view base64_file) {
  auto text = decoded_text(base64_file);
  if (!text) return std::unexpected(std::string("the release public key is not valid Base64"));
  const auto lines = lines_of(*text);
  if (lines.size() != 2 || !lines[0].starts_with(kUntrustedPrefix)) {
    return std::unexpected(std::string("the release public key is not a minisign public-key file"));
  }
  return parse_release_key_line(lines[1]);
}

std::expected<void, std::string> verify_release(std::span<const std::uint8_t> package, std::string_view signature_base64,
                                                const ReleaseKey& key, std::string_view offered_version) {
  if (!sodium_ready()) return std::unexpected(std::string("the signature library cannot start"));
  auto text = decoded_text(signature_base64);
  if (!text) return std::unexpected(std::string("the release signature is not valid Base64"));
  const auto lines = lines_of(*text);
  if (lines.size() != 4 || !lines[0].starts_with(kUntrustedPrefix) || !lines[2].starts_with(kTrustedPrefix)) {
    return std::unexpected(std::string("the release signature is not a minisign signature file"));
  }
  auto sig = base64_decode(lines[1]);
  if (!sig || sig->size() != 74) return std::unexpected(std::string("the release signature line is malformed"));
  const bool prehashed = (*sig)[0] == 'E' && (*sig)[1] == 'D';
  const bool legacy = (*sig)[0] == 'E' && (*sig)[1] == 'd';
  if (!prehashed && !legacy) return std::unexpected(std::string("the release signature uses an unknown algorithm"));
  if (!std::equal(key.key_id.begin(), key.key_id.end(), sig->begin() + 2)) {
    return std::unexpected(std::string("the release was signed by another key"));
  }
  const std::uint8_t* signature = sig->data() + 10;

  int verified = -1;
  if (prehashed) {
    std::array<std::uint8_t, crypto_generichash_BYTES_MAX> hash{};
    crypto_generichash(hash.data(), hash.size(), package.data(), package.size(), nullptr, 0);
    verified = crypto_sign_verify_detached(signature, hash.data(), hash.size(), key.public_key.data());
  } else {
    verified = crypto_sign_verify_detached(signature, package.data(), package.size(), key.public_key.data());
  }
  if (verified != 0) return std::unexpected(std::string("the release signature does not match the package"));

  // The global signature covers the signature and the trusted comment.
  const std::string_view trusted = lines[2].substr(kTrustedPrefix.size());
  auto global = base64_decode(lines[3]);
  if (!global || global->size() != crypto_sign_BYTES) {
    return std::unexpected(std::string("the release signature's global signature is malformed"));
  }
  std::vector<std::uint8_t> covered(signature, signature + crypto_sign_BYTES);
  covered.insert(covered.end(), trusted.begin(), trusted.end());
  if (crypto_sign_verify_detached(global->data(), covered.data(), covered.size(), key.public_key.data()) != 0) {
    return std::unexpected(std::string("the release signature's trusted comment was altered"));
  }

  // The signed version must be the offered one.
  std::optional<std::string_view> signed_version;
  std::string_view rest = trusted;
  while (!signed_version) {
    const auto tab = rest.find('\t');
    const std::string_view field = rest.substr(0, tab);
    if (field.starts_with("version:")) signed_version = field.substr(8);
    if (tab == std::string_view::npos) break;
    rest.remove_prefix(tab + 1);
  }
  if (!signed_version) return std::unexpected(std::string("the release signature names no version"));
  if (strip_leading_v(*signed_version) != strip_leading_v(offered_version)) {
    return std::unexpected("the release signature is for version " + std::string(*signed_version) + ", not " +
                           std::string(offered_version));
  }
  return {};
}

}  // namespace kavro::updater
