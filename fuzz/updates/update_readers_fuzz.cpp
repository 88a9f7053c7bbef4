// Fuzz entry for the readers of what the update host serves: the update manifest and the release
// signature. The input is the manifest body; it is also tried as a signature file (the Base64 text
// of one, and the raw text Base64-encoded), which must never verify against the built-in key.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include <sodium.h>

#include "fuzz_check.h"
#include "updater/manifest.h"
#include "updater/release_signature.h"
#include "updater/updater_settings.h"
#include "updater/version.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kavro;
  using kavro::fuzz::require;
  const std::string_view body(reinterpret_cast<const char*>(data), size);

  if (auto read = updater::read_manifest(body, "0.1.11"); read && *read) {
    const updater::UpdateOffer& offer = **read;
    auto offered = updater::parse_semver(offer.version);
    require(offered.has_value(), "an offer with an unreadable version");
    require(updater::compare_semver(*offered, *updater::parse_semver("0.1.11")) == std::strong_ordering::greater,
            "an offer that is not newer");
    require(updater::is_allowed_update_url(offer.url), "an offer with a package address that is not allowed");
  }

  static const auto key = updater::parse_release_key(updater::kDefaultPublicKey);
  require(key.has_value(), "the built-in key does not parse");
  const std::span<const std::uint8_t> package(data, size);
  require(!updater::verify_release(package, body, *key, "0.1.12"), "a made-up signature verified");
  std::string encoded(sodium_base64_ENCODED_LEN(size, sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(encoded.data(), encoded.size(), data, size, sodium_base64_VARIANT_ORIGINAL);
  encoded.resize(encoded.size() - 1);
  require(!updater::verify_release(package, encoded, *key, "0.1.12"), "a made-up signature file verified");
  (void)updater::parse_release_key(body);
  return 0;
}
