#include "updater/update_client.h"

#include <fmt/format.h>

#include "runtime/runtime.h"

namespace kavro::updater {

namespace {

// GET `url` with the body bounded by `max_bytes`: the reply when it has a 2xx status, else an error
// that starts with `what`. Every address of the exchange, each redirect's target included, must
// pass the updater's rule before anything is sent there.
asio::awaitable<std::expected<net::HttpResponse, std::string>> fetch(const net::HttpClient& http, std::string url,
                                                                 std::string_view accept,
                                                                 std::chrono::milliseconds timeout,
                                                                 std::size_t max_bytes, std::string_view what) {
  net::HttpRequest request(net::HttpMethod::get, std::move(url));
  request.header("Accept", std::string(accept)).with_timeout(timeout);
  request.max_body_bytes = max_bytes;
  request.address_rule = is_allowed_update_url;
  net::HttpResult reply = co_await http.send(std::move(request));
  if (!reply) co_return std::unexpected(fmt::format("{} failed: {}", what, reply.error().message));
  if (reply->status < 200 || reply->status > 299) {
    co_return std::unexpected(fmt::format("{} failed with status: {}", what, reply->status));
  }
  co_return std::move(*reply);
}

}  // namespace

std::expected<UpdateClient, std::string> UpdateClient::create(const UpdaterSettings& settings, net::HttpClient http) {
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
  auto reply = co_await fetch(http_, endpoint_, "application/json", kManifestTimeout, kMaxManifestBytes, "update check");
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  if (reply->status == 204) co_return std::optional<UpdateOffer>();
  co_return read_manifest(reply->body, running_version);
}

asio::awaitable<std::expected<std::string, std::string>> UpdateClient::download(UpdateOffer offer) const {
  if (!is_allowed_update_url(offer.url)) co_return std::unexpected(std::string("the package address is not https"));
  auto reply = co_await fetch(http_, offer.url, "application/octet-stream", kPackageTimeout, kMaxPackageBytes, "download");
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  // Hashing a package of up to kMaxPackageBytes is blocking work.
  const std::string& body = reply->body;
  auto verified = co_await run_blocking([this, &offer, &body] { return verify(offer, bytes_of(body)); });
  if (!verified) co_return std::unexpected(std::move(verified.error()));
  co_return std::move(reply->body);
}

std::expected<void, std::string> UpdateClient::verify(const UpdateOffer& offer,
                                                      std::span<const std::uint8_t> package) const {
  if (package.empty()) return std::unexpected(std::string("the package is empty"));
  return verify_release(package, offer.signature, key_, offer.version);
}

}  // namespace kavro::updater
