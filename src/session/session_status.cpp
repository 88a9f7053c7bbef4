#include "session/session_status.h"

#include <chrono>
#include <cmath>
#include <utility>

#include "account/conventions.h"

namespace kavro::session {
namespace {

template <class T>
OrderedJson optional_json(const std::optional<T>& value) {
  return value ? OrderedJson(*value) : OrderedJson(nullptr);
}

}  // namespace

std::string unauthorized_text(const UnauthorizedMessage& message, std::string_view language, std::string_view token) {
  return message ? message(language, token) : account::unauthorized_message(language, token);
}

SessionStatus idle_status() { return SessionStatus{}; }

OrderedJson session_status_json(const SessionStatus& status) {
  OrderedJson out = OrderedJson::object();
  out["active"] = status.active;
  out["sessionId"] = optional_json(status.session_id);
  out["elapsedSec"] = status.elapsed_sec;
  out["chunkIntervalSec"] = status.chunk_interval_sec;
  out["chunksSent"] = status.chunks_sent;
  out["chunksErased"] = status.chunks_erased;
  out["screenshotsSent"] = status.screenshots_sent;
  out["screenshotsDiscarded"] = status.screenshots_discarded;
  if (status.last_diff_pct && std::isfinite(*status.last_diff_pct)) {
    out["lastDiffPct"] = OrderedJson(float_json(*status.last_diff_pct));
  } else {
    out["lastDiffPct"] = nullptr;
  }
  out["serverMode"] = status.server_mode;
  out["capturesDir"] = optional_json(status.captures_dir);
  out["studentEngine"] = optional_json(status.student_engine);
  out["tutorDevice"] = optional_json(status.tutor_device);
  out["studentHealth"] = status.student_health;
  out["audioWarnings"] = status.audio_warnings;
  out["lastError"] = optional_json(status.last_error);
  out["capMinutes"] = optional_json(status.cap_minutes);
  return out;
}

OrderedJson feed_item_json(const FeedItem& item) {
  OrderedJson out = OrderedJson::object();
  out["kind"] = item.kind;
  out["text"] = item.text;
  out["ts"] = item.ts;
  return out;
}

std::uint64_t now_ms() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  if (since_epoch.count() < 0) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count());
}

std::optional<SessionStatus> change_status(StatusCell& cell, const std::function<void(SessionStatus&)>& change) {
  auto guard = cell.lock();
  if (guard.was_poisoned()) return std::nullopt;
  change(*guard);
  return *guard;
}

bool emit_telemetry(StatusCell& cell, seams::EventSink& events, const std::function<void(SessionStatus&)>& change) {
  std::optional<SessionStatus> copy = change_status(cell, change);
  if (!copy) return false;
  emit_status(events, *copy);
  return true;
}

bool emit_lesson_telemetry(StatusCell& cell, seams::EventSink& events, std::string_view session_id,
                           const std::function<void(SessionStatus&)>& change) {
  std::optional<SessionStatus> copy;
  {
    auto guard = cell.lock();
    if (guard.was_poisoned() || !guard->active || guard->session_id != session_id) return false;
    change(*guard);
    copy = *guard;
  }
  emit_status(events, *copy);
  return true;
}

void emit_status(seams::EventSink& events, const SessionStatus& status) {
  // A page that is gone or not listening is no reason to stop the lesson.
  (void)events.emit_all(kTelemetryEvent, session_status_json(status));
}

void emit_feed(seams::EventSink& events, std::string_view kind, std::string_view text) {
  FeedItem item{std::string(kind), std::string(text), now_ms()};
  (void)events.emit_all(kFeedEvent, feed_item_json(item));
}

void mark_student_audio_ok(StatusCell& cell, seams::EventSink& events) {
  emit_telemetry(cell, events, [](SessionStatus& s) { s.student_health = std::string(kStudentHealthOk); });
}

void record_engine_switch(StatusCell& cell, seams::EventSink& events, std::string_view engine,
                          std::string_view warning) {
  emit_telemetry(cell, events, [&](SessionStatus& s) {
    s.student_engine = std::string(engine);
    s.audio_warnings.emplace_back(warning);
  });
}

void add_audio_warning(StatusCell& cell, seams::EventSink& events, std::string_view session_id,
                       std::string_view warning) {
  emit_lesson_telemetry(cell, events, session_id, [&](SessionStatus& s) { s.audio_warnings.emplace_back(warning); });
}

void emit_warn_telemetry(StatusCell& cell, seams::EventSink& events, const UnauthorizedMessage& message,
                         std::string_view language, std::string_view token, bool add_feed_line) {
  const std::string text = unauthorized_text(message, language, token);
  bool was_auth = false;
  const bool changed = emit_telemetry(cell, events, [&](SessionStatus& s) {
    was_auth = s.server_mode == kServerModeAuth;
    s.server_mode = std::string(kServerModeAuth);
    s.last_error = text;
  });
  if (changed && !was_auth && add_feed_line) emit_feed(events, kFeedWarn, text);
}

std::optional<OrderedJson> mark_student_silent(StatusCell& cell, const std::string& warning) {
  auto copy = change_status(cell, [&](SessionStatus& s) {
    s.student_health = std::string(kStudentHealthSilent);
    s.audio_warnings.push_back(warning);
  });
  if (!copy) return std::nullopt;
  return session_status_json(*copy);
}

std::optional<std::string> status_student_engine(StatusCell& cell) {
  auto guard = cell.lock();
  if (guard.was_poisoned()) return std::nullopt;
  return guard->student_engine;
}

void emit_session_stopped(seams::EventSink& events, bool sealed, std::string_view session_id, bool too_short) {
  Json payload = Json::object();
  payload["sealed"] = sealed;
  payload["sessionId"] = std::string(session_id);
  if (too_short) payload["tooShort"] = true;
  (void)events.emit_all(kStoppedEvent, std::move(payload));
}

void emit_interrupted_check(seams::EventSink& events) { (void)events.emit_all(kInterruptedCheckEvent, Json::object()); }

}  // namespace kavro::session
