#pragma once
// Named events with JSON payloads, pushed from native code to the pages. Other areas depend on this
// small interface only; the window shell implements it, and tests may implement a recording fake.
#include <expected>
#include <string>
#include <string_view>
#include <utility>

#include "common/json_util.h"

namespace kavro::seams {

// Event names are words joined by ":", "-", "/" or "_" ("session:telemetry", "audio-check-level").
bool is_valid_event_name(std::string_view name);

class EventSink {
 public:
  virtual ~EventSink() = default;

  // Both: any thread. The event is queued and delivered on the main thread, in one order with the
  // replies to page commands, to every page of the target that listens to `event`.
  // Fails for an invalid event name; emit_to also fails for a window label that does not exist.
  // The payload keeps the order of its fields; a `Json` value converts as it is.
  virtual std::expected<void, std::string> emit_all(std::string_view event, OrderedJson payload) = 0;
  virtual std::expected<void, std::string> emit_to(std::string_view window, std::string_view event,
                                                   OrderedJson payload) = 0;
  // A reading of which only the latest value matters (a meter), sent to every page as emit_all does;
  // a window nobody can see (minimized, hidden) keeps just the latest one and gets it when it is
  // shown again, so a meter that moves every 150 ms costs nothing while its window is away. Any
  // thread.
  virtual std::expected<void, std::string> emit_reading(std::string_view event, OrderedJson payload) {
    return emit_all(event, std::move(payload));
  }
};

}  // namespace kavro::seams
