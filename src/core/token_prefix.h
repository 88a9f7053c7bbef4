#pragma once
// The fixed prefix of every login-session token the server issues. A stored token that begins with
// it is a session token (sign-out calls the server, 401 texts speak of an expired session); any
// other non-empty token is a long-lived access token. The pages hold the same value.
#include <string_view>

namespace kavro::core {

inline constexpr std::string_view kSessionTokenPrefix = "kvs1_";
static_assert(kSessionTokenPrefix.size() == 5);

}  // namespace kavro::core
