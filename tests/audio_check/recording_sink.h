#pragma once
// An event sink that keeps every event with the thread that sent it, for tests that read what the
// pages would have received.
#include <algorithm>
#include <unistd.h>
#include <mutex>
#include <string>
#include <vector>

#include "seams/event_sink.h"

namespace kavro::test {

struct SentEvent {
  std::string window;  // "" for emit_all
  std::string name;
  Json payload;
  pid_t thread = 0;  // the kernel's thread id: unlike std::thread::id, not reused at once
};

class RecordingSink final : public seams::EventSink {
 public:
  std::expected<void, std::string> emit_all(std::string_view event, OrderedJson payload) override {
    return record("", event, Json(payload));
  }
  std::expected<void, std::string> emit_to(std::string_view window, std::string_view event,
                                            OrderedJson payload) override {
    return record(window, event, Json(payload));
  }

  std::vector<SentEvent> events() {
    std::lock_guard lock(mutex_);
    return events_;
  }
  std::size_t size() {
    std::lock_guard lock(mutex_);
    return events_.size();
  }
  std::size_t count(std::string_view name) {
    std::lock_guard lock(mutex_);
    return static_cast<std::size_t>(
        std::count_if(events_.begin(), events_.end(), [&](const SentEvent& e) { return e.name == name; }));
  }

 private:
  std::expected<void, std::string> record(std::string_view window, std::string_view event, Json payload) {
    std::lock_guard lock(mutex_);
    events_.push_back({std::string(window), std::string(event), std::move(payload), ::gettid()});
    return {};
  }

  // Guards the list; taken alone.
  std::mutex mutex_;
  std::vector<SentEvent> events_;
};

}  // namespace kavro::test
