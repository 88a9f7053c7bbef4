/*
 * Accepts an event name only when it is non-empty and every character is an ASCII letter, digit,
 * ':', '-', '/' or '_'.
 */
#include "seams/event_sink.h"

namespace kavro::seams {

bool is_valid_event_name(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    // Any byte of a multibyte UTF-8 character falls outside these ranges, so such names are
    // refused.
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == ':' || c == '-' || c == '/' || c == '_';
    if (!ok) return false;
  }
  return true;
}

}  // namespace kavro::seams
