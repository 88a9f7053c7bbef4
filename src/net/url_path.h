#pragma once
// Placing identifiers into request addresses.
#include <string>
#include <string_view>

namespace kavro::net {

// An identifier as one URL path segment: RFC 3986 unreserved characters kept, every other byte
// percent-encoded (upper-case hex), and a whole "." or ".." encoded too, so "/", "?", "#" and the
// dot segments never change the path.
std::string encode_path_segment(std::string_view identifier);

}  // namespace kavro::net
