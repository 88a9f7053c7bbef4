#include "net/url_path.h"

#include <fmt/format.h>

namespace kavro::net {
namespace {

bool is_unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

}  // namespace

std::string encode_path_segment(std::string_view identifier) {
  // "." and ".." are unreserved yet still mean "this" and "the parent" folder as a whole segment.
  if (identifier == "." || identifier == "..") return identifier.size() == 1 ? "%2E" : "%2E%2E";
  std::string out;
  out.reserve(identifier.size());
  for (char ch : identifier) {
    const auto c = static_cast<unsigned char>(ch);
    if (is_unreserved(c)) {
      out.push_back(ch);
    } else {
      out += fmt::format("%{:02X}", c);
    }
  }
  return out;
}

}  // namespace kavro::net
