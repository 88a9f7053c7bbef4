#pragma once
// The update client: fetches the manifest from the configured endpoint, downloads an offered
// package and checks it against the configured release key. Copyable; any runtime task.
#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>

#include <asio/awaitable.hpp>

#include "net/http_client.h"
#include "updater/manifest.h"
#include "updater/release_signature.h"
#include "updater/updater_settings.h"

namespace kavro::updater {

// The largest package taken; a larger one fails the download as soon as it passes the bound.
inline constexpr std::size_t kMaxPackageBytes = std::size_t{512} * 1024 * 1024;
inline constexpr std::chrono::milliseconds kManifestTimeout{30000};
inline constexpr std::chrono::milliseconds kPackageTimeout{600000};

class UpdateClient {
 public:
  // Fails when the endpoint is not an https address (http only to this computer) or the public key
  // does not parse.
  static std::expected<UpdateClient, std::string> create(const UpdaterSettings& settings, net::HttpClient http);

  // GET the manifest: an offer newer than `running_version`, nothing (204, or not newer), or an error.
  asio::awaitable<std::expected<std::optional<UpdateOffer>, std::string>> check(std::string running_version) const;

  // GET the package whole (bounded) and verify it: the bytes, or an error; nothing unverified leaves.
  // The bytes stay in the reply's own buffer (a package may be large).
  asio::awaitable<std::expected<std::string, std::string>> download(UpdateOffer offer) const;

  std::expected<void, std::string> verify(const UpdateOffer& offer, std::span<const std::uint8_t> package) const;

  // A package's bytes as the verifier and the installer take them.
  static std::span<const std::uint8_t> bytes_of(const std::string& package) {
    return {reinterpret_cast<const std::uint8_t*>(package.data()), package.size()};
  }

 private:
  UpdateClient(std::string endpoint, ReleaseKey key, net::HttpClient http)
      : endpoint_(std::move(endpoint)), key_(key), http_(std::move(http)) {}
  std::string endpoint_;
  ReleaseKey key_;
  net::HttpClient http_;
};

}  // namespace kavro::updater
