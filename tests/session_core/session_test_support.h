#pragma once
// Helpers for the session tests: an event sink that keeps what the pages would receive (and can
// look at the status lock while an event goes out), and a probe of that lock from another thread.
#include <chrono>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "session/session_status.h"
#include "support/test_time.h"
#include "seams/event_sink.h"

namespace kavro::session::testing {

struct Emitted {
  std::string name;
  Json payload;
  std::string text;  // the payload as the page receives it, fields in their order
};

class RecordingSink final : public seams::EventSink {
 public:
  // Called on the emitting thread before the event is kept; may be empty. Set before use.
  std::function<void(std::string_view name)> on_emit;

  std::expected<void, std::string> emit_all(std::string_view event, OrderedJson payload) override {
    if (on_emit) on_emit(event);
    std::lock_guard lock(mutex_);
    events_.push_back({std::string(event), Json(payload), payload.dump()});
    return {};
  }
  std::expected<void, std::string> emit_to(std::string_view, std::string_view event, OrderedJson payload) override {
    return emit_all(event, std::move(payload));
  }

  std::vector<Emitted> all() {
    std::lock_guard lock(mutex_);
    return events_;
  }
  std::vector<Emitted> named(std::string_view name) {
    std::lock_guard lock(mutex_);
    std::vector<Emitted> out;
    for (const auto& e : events_) {
      if (e.name == name) out.push_back(e);
    }
    return out;
  }
  // The texts of the feed lines, in order.
  std::vector<std::string> feed_texts() {
    std::vector<std::string> out;
    for (const auto& e : named(kFeedEvent)) out.push_back(e.payload.at("text").get<std::string>());
    return out;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    events_.clear();
  }

 private:
  // Guards the list; taken alone.
  std::mutex mutex_;
  std::vector<Emitted> events_;
};

// Whether another thread can take `cell`'s lock now. When the calling thread holds it, the helper
// thread stays blocked; it is joined once the caller lets go (after the probe has answered false).
class LockProbe {
 public:
  explicit LockProbe(StatusCell& cell) : cell_(cell) {}
  ~LockProbe() {
    for (auto& t : threads_) t.join();
  }
  bool lock_is_free() {
    auto taken = std::make_shared<std::promise<void>>();
    auto future = taken->get_future();
    threads_.emplace_back([this, taken] {
      auto guard = cell_.lock();
      taken->set_value();
    });
    return future.wait_for(test::hang_limit()) == std::future_status::ready;
  }

 private:
  StatusCell& cell_;
  std::vector<std::thread> threads_;
};

}  // namespace kavro::session::testing
