#include "net/address_rule.h"

#include <curl/curl.h>

#include <array>
#include <charconv>
#include <memory>

#include "common/text.h"

namespace kavro::net {
namespace {

struct UrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlDeleter>;

// One part of a parsed address; none when the address has no such part.
std::optional<std::string> url_part(CURLU* url, CURLUPart part, unsigned int flags = 0) {
  char* text = nullptr;
  if (curl_url_get(url, part, &text, flags) != CURLUE_OK || text == nullptr) return std::nullopt;
  std::string out(text);
  curl_free(text);
  return out;
}

// The parsed address, or none for text the parser refuses (a space, a bad port, no scheme, ...).
UrlHandle parse(std::string_view url) {
  UrlHandle handle(curl_url());
  if (!handle) return nullptr;
  const std::string text(url);
  // A NUL inside would end the text early for the parser and yet not for a caller's check.
  if (text.find('\0') != std::string::npos) return nullptr;
  if (curl_url_set(handle.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) return nullptr;
  return handle;
}

constexpr std::array<std::string_view, 3> kLoopbackHosts = {"localhost", "127.0.0.1", "[::1]"};
// The same hosts as libcurl's no-proxy list names them (an IPv6 address without brackets).
constexpr std::string_view kLoopbackNoProxy = "localhost,127.0.0.1,::1";

std::optional<UrlOrigin> origin_of(CURLU* url) {
  auto scheme = url_part(url, CURLUPART_SCHEME);
  auto host = url_part(url, CURLUPART_HOST);
  auto port = url_part(url, CURLUPART_PORT, CURLU_DEFAULT_PORT);
  if (!scheme || !host || !port) return std::nullopt;
  UrlOrigin origin{ascii_lower(*scheme), ascii_lower(*host), 0};
  if (origin.scheme != "http" && origin.scheme != "https") return std::nullopt;
  unsigned number = 0;
  const auto [end, ec] = std::from_chars(port->data(), port->data() + port->size(), number);
  if (ec != std::errc{} || end != port->data() + port->size() || number > 65535) return std::nullopt;
  origin.port = static_cast<std::uint16_t>(number);
  return origin;
}

}  // namespace

std::optional<UrlOrigin> url_origin(std::string_view url) {
  UrlHandle handle = parse(url);
  if (!handle) return std::nullopt;
  return origin_of(handle.get());
}

bool may_carry_credentials(std::string_view url) {
  // The parser lower-cases the scheme; an address must already be written so.
  const bool https = url.starts_with("https://");
  if (!https && !url.starts_with("http://")) return false;
  UrlHandle handle = parse(url);
  if (!handle) return false;
  // Any user part, even an empty one, is refused: a server address never has one, and it is how
  // a local-looking text names another host.
  if (url_part(handle.get(), CURLUPART_USER) || url_part(handle.get(), CURLUPART_PASSWORD) ||
      url_part(handle.get(), CURLUPART_OPTIONS)) {
    return false;
  }
  const auto origin = origin_of(handle.get());
  if (!origin || origin->host.empty()) return false;
  if (https) return origin->scheme == "https";
  if (url_part(handle.get(), CURLUPART_ZONEID)) return false;
  for (std::string_view loopback : kLoopbackHosts) {
    if (origin->host == loopback) return true;
  }
  return false;
}

std::string direct_hosts(std::string_view environment_list) {
  const std::string_view listed = trim_unicode_whitespace(environment_list);
  // libcurl reads "*" as every host only when it is the whole list.
  if (listed == "*") return "*";
  std::string hosts(kLoopbackNoProxy);
  if (!listed.empty()) {
    hosts += ',';
    hosts += listed;
  }
  return hosts;
}

}  // namespace kavro::net
