#include "updater/update_client.h"

#include <fmt/format.h>

namespace kavro::updater {

std::expected<UpdateClient, std::string> UpdateClient::create(const UpdaterSettings& settings, HttpClient http) {
  if (settings.endpoint.empty()) return std::unexpected(std::string("no update endpoint is configured"));
  if (!is_allowed_update_url(settings.endpoint)) {
    return std::unexpected("the update endpoint is not an https address: " + settings.endpoint);
  }
  auto key = parse_release_key(settings.public_key);
  if (!key) return std::unexpected(key.error());
  return UpdateClient(settings.endpoint, *key, std::move(http));
}

asio::awaitable<std::expected<std::optional<UpdateOffer>, std::string>> UpdateClient::check(
    std::string running_version) const {
  HttpRequest request(HttpMethod::get, endpoint_);
  request.header("Accept", "application/json").with_timeout(kManifestTimeout);
  request.max_body_bytes = kMaxManifestBytes;
  HttpResult reply = co_await http_.send(std::move(request));
  if (!reply) co_return std::unexpected("update check failed: " + reply.error().message);
  if (!is_allowed_update_url(reply->url)) {
    co_return std::unexpected(std::string("update check failed: redirected away from https"));
  }
  if (reply->status == 204) co_return std::optional<UpdateOffer>();
  if (reply->status < 200 || reply->status > 299) {
    co_return std::unexpected(fmt::format("update check failed with status: {}", reply->status));
  }
  co_return read_manifest(reply->body, running_version);
}

asio::awaitable<std::expected<std::string, std::string>> UpdateClient::download(UpdateOffer offer) const {
  if (!is_allowed_update_url(offer.url)) co_return std::unexpected(std::string("the package address is not https"));
  HttpRequest request(HttpMethod::get, offer.url);
  request.header("Accept", "application/octet-stream").with_timeout(kPackageTimeout);
  request.max_body_bytes = kMaxPackageBytes;
  HttpResult reply = co_await http_.send(std::move(request));
  if (!reply) co_return std::unexpected("download failed: " + reply.error().message);
  if (!is_allowed_update_url(reply->url)) {
    co_return std::unexpected(std::string("download redirected away from https"));
  }
  if (reply->status < 200 || reply->status > 299) {
    co_return std::unexpected(fmt::format("Download request failed with status: {}", reply->status));
  }
  if (auto verified = verify(offer, bytes_of(reply->body)); !verified) co_return std::unexpected(verified.error());
  co_return std::move(reply->body);
}

std::expected<void, std::string> UpdateClient::verify(const UpdateOffer& offer,
                                                      std::span<const std::uint8_t> package) const {
  if (package.empty()) return std::unexpected(std::string("the package is empty"));
  return verify_release(package, offer.signature, key_, offer.version);
}

}  // namespace kavro::updater
