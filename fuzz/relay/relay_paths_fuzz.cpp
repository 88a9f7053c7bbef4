// Fuzz entry for the path and method rules of the pages' two relays ("calendar_api" and
// "generations_api") and the id rule of the generation commands. The input is a method, a line feed,
// and a path. Whatever a relay lets through is a path under "/api/v1/" that cannot step off the
// list: no "..", "://" or "#", no backslash or encoded dot, slash or backslash (anywhere for the
// calendar, before the query for generations), and for the calendar no status change of an
// appointment.
#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "calendar/calendar_relay.h"
#include "calendar/generation_requests.h"
#include "fuzz_check.h"

namespace {

using kavro::fuzz::require;

std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

void check_cannot_step_off(std::string_view path) {
  require(path.starts_with("/api/v1/"), "a path outside the API");
  require(path.find("..") == std::string_view::npos, "a path with a dot segment");
  require(path.find("://") == std::string_view::npos, "a path with an address in it");
  require(path.find('#') == std::string_view::npos, "a path with a fragment");
  const std::string folded = lower(path);
  for (std::string_view bad : {"\\", "%2e", "%2f", "%5c"}) {
    require(folded.find(bad) == std::string::npos, "a path with an escape");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kavro::calendar;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t newline = input.find('\n');
  const std::string_view method = newline == std::string_view::npos ? std::string_view("GET") : input.substr(0, newline);
  const std::string_view path = newline == std::string_view::npos ? input : input.substr(newline + 1);

  if (auto checked = calendar_api_check(method, path)) {
    require(calendar_path_allowed(path), "a calendar path off the list");
    check_cannot_step_off(path);
    std::string_view before_query = path.substr(0, path.find('?'));
    const std::string_view last = before_query.substr(before_query.rfind('/') + 1);
    for (std::string_view change : {"start", "finish", "handoff", "skip"}) {
      require(last != change, "a status change through the relay");
    }
  }
  if (generations_path_allowed(method, path)) {
    // This relay looks at the path without its query, which reaches the server as a query only.
    check_cannot_step_off(path.substr(0, path.find('?')));
    require(path.find("..") == std::string_view::npos && path.find("://") == std::string_view::npos &&
                path.find('#') == std::string_view::npos,
            "a generations path with a dot segment, an address or a fragment");
  }
  if (is_safe_id(path)) {
    require(!path.empty() && path.size() <= kMaxSafeIdLength, "an id of a length outside the rule");
    for (char c : path) {
      require(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_', "an id with a character outside the rule");
    }
  }
  (void)path_steps_off(path);
  (void)path_has_unsafe_escape(path);
  (void)calendar_extra_path_allowed(path);
  return 0;
}
