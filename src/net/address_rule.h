#pragma once
// Which addresses a request may go to, read with libcurl's own URL parser: the one the transfers
// use, so the rule and the connection always agree on the host (a prefix test reads
// "http://localhost:80@evil" as local; the parser sees user "localhost", host "evil").
//
//   address                                   may carry a password or a login token
//   https://host[:port][/path]                yes (the scheme written in lower case)
//   http://localhost, 127.0.0.1, [::1]        yes, any port (127.1 and other spellings that the
//                                             parser reads as 127.0.0.1 count as 127.0.0.1)
//   any user part ("user@", "a:b@", "@")      no, whatever the scheme and host
//   http to any other host, a zone id, a
//   trailing dot, another scheme, no parse    no
//
// Any thread; nothing here touches the network.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kavro::net {

// The text of a refusal by `may_carry_credentials`.
inline constexpr std::string_view kInsecureAddressText = "server address must use https";

// Scheme, host and port of an absolute http or https address (the scheme and the host lower case,
// the port filled in from the scheme when the address has none).
struct UrlOrigin {
  std::string scheme;
  std::string host;
  std::uint16_t port = 0;
  bool operator==(const UrlOrigin&) const = default;
};

// None for text the parser refuses or a scheme other than http and https.
std::optional<UrlOrigin> url_origin(std::string_view url);

// The table above.
bool may_carry_credentials(std::string_view url);

// The hosts a request reaches directly, never through a proxy, as libcurl's no-proxy list: the
// loopback hosts of the table always (plain http may carry a password or a token to them only
// because their traffic stays on this computer; a proxy would take it elsewhere), then the hosts of
// `environment_list`, the environment's own no-proxy list, which keep going direct too ("*" alone
// still means every host).
std::string direct_hosts(std::string_view environment_list);

}  // namespace kavro::net
