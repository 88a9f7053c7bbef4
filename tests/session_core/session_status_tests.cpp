// The lesson status record, the feed line, the session events and the status changes the lesson
// tasks share: key order, idle values, the change pattern (no event while the lock is held, nothing
// at all when it is poisoned, a lesson task's change only while the status is its lesson's) and the
// fold of a drain pass into the status.
#include <chrono>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "account/conventions.h"
#include "session/drain_task.h"
#include "session/session_status.h"
#include "session_core/session_test_support.h"

namespace kavro::session {
namespace {

using outbox::DrainReport;
using outbox::ItemKind;
using outbox::SentItem;
using testing::LockProbe;
using testing::RecordingSink;

// The exact serialized idle record. The test compares it as text, so the order of its 17 keys is
// part of what is checked, not just their values.
constexpr std::string_view kIdleText =
    R"({"active":false,"sessionId":null,"elapsedSec":0,"chunkIntervalSec":5,"chunksSent":0,"chunksErased":0,)"
    R"("screenshotsSent":0,"screenshotsDiscarded":0,"lastDiffPct":null,"serverMode":"idle","capturesDir":null,)"
    R"("studentEngine":null,"tutorDevice":null,"studentHealth":"off","audioWarnings":[],"lastError":null,)"
    R"("capMinutes":null})";

// A live record for "lesson-1". The lesson-task helpers below are given that same id, and the
// poisoned test relies on its "pending" health and empty warnings to show that nothing changed.
SessionStatus active_status() {
  SessionStatus s;
  s.active = true;
  s.session_id = "lesson-1";
  s.chunk_interval_sec = 10;
  s.server_mode = "connected";
  s.student_health = "pending";
  s.cap_minutes = 60;
  return s;
}

// The same unwinding trick as for the controller's locks: a guard destroyed by a throw leaves the
// cell poisoned.
void poison(StatusCell& cell) {
  try {
    auto guard = cell.lock();
    throw std::runtime_error("holder failed");
  } catch (const std::runtime_error&) {
  }
  ASSERT_TRUE(cell.is_poisoned());
}

// Builds the message from the language and token it receives, so a test can see what a helper
// passed. For example, ("pt-BR", "kvs1_x") gives "refused[pt-BR|kvs1_x]".
std::string fake_unauthorized(std::string_view language, std::string_view token) {
  return fmt::format("refused[{}|{}]", language, token);
}

TEST(SessionStatusTest, IdleRecordHasItsKeysInOrderAndItsIdleValues) {
  EXPECT_EQ(dump_json(session_status_json(idle_status())), kIdleText);
}

TEST(SessionStatusTest, LiveRecordKeepsTheOrderWithEveryFieldSet) {
  SessionStatus s = active_status();
  s.elapsed_sec = 61;
  s.chunks_sent = 5;
  s.chunks_erased = 6;
  s.screenshots_sent = 2;
  s.screenshots_discarded = 3;
  s.last_diff_pct = 12.5f;
  s.student_engine = "loopback";
  s.tutor_device = "Mic";
  s.audio_warnings = {"one", "two"};
  s.last_error = "HTTP 503";
  EXPECT_EQ(dump_json(session_status_json(s)),
            R"({"active":true,"sessionId":"lesson-1","elapsedSec":61,"chunkIntervalSec":10,"chunksSent":5,)"
            R"("chunksErased":6,"screenshotsSent":2,"screenshotsDiscarded":3,"lastDiffPct":12.5,)"
            R"("serverMode":"connected","capturesDir":null,"studentEngine":"loopback","tutorDevice":"Mic",)"
            R"("studentHealth":"pending","audioWarnings":["one","two"],"lastError":"HTTP 503","capMinutes":60})");
}

// 0.1f must print as "0.1", not as the float's longer exact decimal, and 100.0f must print as
// "100" with no fraction. An absent value, NaN and either infinity all give null.
TEST(SessionStatusTest, DiffPercentageIsTheShortestFloatAndNullWhenNotFinite) {
  struct Case {
    std::optional<float> value;
    std::string text;
  };
  const Case cases[] = {
      {0.1f, "0.1"},
      {100.0f, "100"},
      {std::nullopt, "null"},
      {std::numeric_limits<float>::quiet_NaN(), "null"},
      {std::numeric_limits<float>::infinity(), "null"},
      {-std::numeric_limits<float>::infinity(), "null"},
  };
  for (const auto& c : cases) {
    SessionStatus s;
    s.last_diff_pct = c.value;
    // Indexing the record by key serializes only the lastDiffPct member.
    EXPECT_EQ(dump_json(session_status_json(s)["lastDiffPct"]), c.text) << c.text;
  }
}

TEST(SessionStatusTest, FeedLineHasKindTextAndStampInOrder) {
  RecordingSink sink;
  // The two stamps taken around the emit bound the event's ts from both sides.
  const auto before = now_ms();
  emit_feed(sink, kFeedWarn, "Stimme \u2192 fehlt");
  const auto after = now_ms();
  auto feed = sink.named(kFeedEvent);
  ASSERT_EQ(feed.size(), 1u);
  EXPECT_EQ(feed[0].payload.at("kind"), "warn");
  EXPECT_EQ(feed[0].payload.at("text"), "Stimme \u2192 fehlt");
  const auto ts = feed[0].payload.at("ts").get<std::uint64_t>();
  EXPECT_GE(ts, before);
  EXPECT_LE(ts, after);
  // A feed item serializes as kind, text, ts, in that order, with the stamp taken from the item
  // itself.
  EXPECT_EQ(dump_json(feed_item_json(FeedItem{"chunk", "x", 7})), R"({"kind":"chunk","text":"x","ts":7})");
}

TEST(SessionStatusTest, StoppedAndInterruptedCheckEvents) {
  RecordingSink sink;
  // The third argument controls tooShort: true adds "tooShort":true, while false leaves the key
  // out entirely rather than writing false.
  emit_session_stopped(sink, true, "s-1", false);
  emit_session_stopped(sink, true, "s-2", true);
  emit_interrupted_check(sink);
  auto stopped = sink.named(kStoppedEvent);
  ASSERT_EQ(stopped.size(), 2u);
  EXPECT_EQ(dump_json(stopped[0].payload), R"({"sealed":true,"sessionId":"s-1"})");
  EXPECT_EQ(dump_json(stopped[1].payload), R"({"sealed":true,"sessionId":"s-2","tooShort":true})");
  auto interrupted = sink.named(kInterruptedCheckEvent);
  ASSERT_EQ(interrupted.size(), 1u);
  // The interrupted-check event carries an empty object, not null.
  EXPECT_EQ(interrupted[0].payload, Json::object());
}

// Every helper that changes the status: the event carries the changed copy and goes out only after
// the status lock has been released.
TEST(SessionStatusTest, StatusHelpersEmitTheirCopyWithTheLockReleased) {
  struct Helper {
    const char* name;
    std::function<void(StatusCell&, RecordingSink&)> run;
    std::function<void(const Json&)> check;
  };
  // Each entry pairs a status-changing helper with a check on the telemetry payload it emits.
  // Every helper is expected to emit exactly one telemetry event.
  const std::vector<Helper> helpers = {
      {"mark_student_audio_ok", [](StatusCell& c, RecordingSink& s) { mark_student_audio_ok(c, s); },
       [](const Json& j) { EXPECT_EQ(j.at("studentHealth"), "ok"); }},
      {"record_engine_switch", [](StatusCell& c, RecordingSink& s) { record_engine_switch(c, s, "engine-b", "switched"); },
       [](const Json& j) {
         EXPECT_EQ(j.at("studentEngine"), "engine-b");
         EXPECT_EQ(j.at("audioWarnings"), Json::array({"switched"}));
       }},
      {"add_audio_warning", [](StatusCell& c, RecordingSink& s) { add_audio_warning(c, s, "lesson-1", "screen failed"); },
       [](const Json& j) { EXPECT_EQ(j.at("audioWarnings"), Json::array({"screen failed"})); }},
      {"emit_warn_telemetry",
       [](StatusCell& c, RecordingSink& s) { emit_warn_telemetry(c, s, fake_unauthorized, "en", "tok", true); },
       [](const Json& j) {
         EXPECT_EQ(j.at("serverMode"), "auth");
         EXPECT_EQ(j.at("lastError"), "refused[en|tok]");
       }},
      {"apply_drain_report",
       [](StatusCell& c, RecordingSink& s) {
         DrainReport report;
         report.sent = {SentItem{ItemKind::Audio, 0, "lesson-1"}};
         // An elapsed value of 0 and a single delivered audio item, which must raise chunksSent to
         // 1.
         apply_drain_report(c, s, 0, report, "en", "tok", fake_unauthorized, "lesson-1");
       },
       [](const Json& j) { EXPECT_EQ(j.at("chunksSent"), 1); }},
  };
  for (const auto& helper : helpers) {
    SCOPED_TRACE(helper.name);
    // Each helper gets a fresh cell, sink and probe, so no helper sees a change made by the one
    // before it.
    StatusCell cell(active_status());
    RecordingSink sink;
    LockProbe probe(cell);
    std::vector<bool> free_at_emit;
    // At every emit, whether telemetry or feed, the probe records whether the status lock could be
    // taken at that moment.
    sink.on_emit = [&](std::string_view) { free_at_emit.push_back(probe.lock_is_free()); };
    helper.run(cell, sink);
    auto telemetry = sink.named(kTelemetryEvent);
    ASSERT_EQ(telemetry.size(), 1u);
    helper.check(telemetry[0].payload);
    // The page receives the status members in their fixed order.
    EXPECT_EQ(telemetry[0].text, dump_json(session_status_json(*cell.lock())));
    // Without at least one emit, the loop below would pass without checking anything.
    ASSERT_FALSE(free_at_emit.empty());
    for (bool free : free_at_emit) EXPECT_TRUE(free);
  }
}

TEST(SessionStatusTest, PoisonedStatusLockChangesNothingAndEmitsNothing) {
  StatusCell cell(active_status());
  poison(cell);
  RecordingSink sink;
  mark_student_audio_ok(cell, sink);
  record_engine_switch(cell, sink, "x", "y");
  add_audio_warning(cell, sink, "lesson-1", "w");
  emit_warn_telemetry(cell, sink, fake_unauthorized, "en", "tok", true);
  // On a poisoned cell, mark_student_silent returns no payload and the engine read returns
  // nothing.
  EXPECT_FALSE(mark_student_silent(cell, "silent").has_value());
  EXPECT_FALSE(status_student_engine(cell).has_value());
  EXPECT_TRUE(sink.all().empty());
  // The cell can still be locked for reading, and it shows active_status's "pending" health and no
  // warnings, untouched by the calls above.
  auto guard = cell.lock();
  EXPECT_EQ(guard->student_health, "pending");
  EXPECT_TRUE(guard->audio_warnings.empty());
}

// A lesson task's change reaches its own lesson's live status only: never a stopped lesson's, nor
// the next lesson's.
TEST(SessionStatusTest, LessonChangeOnlyWhileTheStatusIsThatLessons) {
  struct Case {
    const char* name;
    bool active;
    std::optional<std::string> status_lesson;
    bool changed;
  };
  // Only the first case changes anything: the status is active and its session_id equals the
  // "lesson-1" passed to emit_lesson_telemetry.
  const Case cases[] = {
      {"its lesson is live", true, "lesson-1", true},
      {"its lesson stopped", false, "lesson-1", false},
      {"the next lesson is live", true, "lesson-2", false},
      {"no lesson named", true, std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SessionStatus start = active_status();
    start.active = c.active;
    start.session_id = c.status_lesson;
    StatusCell cell(start);
    RecordingSink sink;
    // The return value reports whether the change was applied. When it is false, the warnings and
    // the telemetry count must both stay at zero.
    const bool changed =
        emit_lesson_telemetry(cell, sink, "lesson-1", [](SessionStatus& s) { s.audio_warnings.emplace_back("w"); });
    EXPECT_EQ(changed, c.changed);
    EXPECT_EQ(cell.lock()->audio_warnings.size(), c.changed ? 1u : 0u);
    EXPECT_EQ(sink.named(kTelemetryEvent).size(), c.changed ? 1u : 0u);
  }
}

TEST(SessionStatusTest, RefusedLoginIsShownInTheFeedOncePerRun) {
  StatusCell cell(active_status());
  RecordingSink sink;
  // Both calls emit telemetry, but across the two calls on the same cell only one feed line
  // appears.
  emit_warn_telemetry(cell, sink, fake_unauthorized, "en", "tok", true);
  emit_warn_telemetry(cell, sink, fake_unauthorized, "en", "tok", true);
  EXPECT_EQ(sink.named(kTelemetryEvent).size(), 2u);
  EXPECT_EQ(sink.feed_texts(), std::vector<std::string>{"refused[en|tok]"});
  // Not asked for a line: none, even the first time.
  StatusCell other(active_status());
  RecordingSink quiet;
  emit_warn_telemetry(other, quiet, fake_unauthorized, "en", "tok", false);
  EXPECT_TRUE(quiet.feed_texts().empty());
}

TEST(SessionStatusTest, RefusedLoginUsesTheAccountWordingByDefault) {
  StatusCell cell(active_status());
  RecordingSink sink;
  // A default UnauthorizedMessage falls back to the account module's wording for the language and
  // token.
  emit_warn_telemetry(cell, sink, UnauthorizedMessage{}, "es", "kvs1_abc", true);
  const std::string expected = account::unauthorized_message("es", "kvs1_abc");
  // Without this check, two empty strings would make both equalities below pass trivially.
  EXPECT_FALSE(expected.empty());
  EXPECT_EQ(cell.lock()->last_error, expected);
  EXPECT_EQ(sink.feed_texts(), std::vector<std::string>{expected});
}

TEST(SessionStatusTest, StudentSilenceHooksForTheAudioReport) {
  StatusCell cell(active_status());
  { cell.lock()->student_engine = "engine-a"; }
  EXPECT_EQ(status_student_engine(cell), "engine-a");
  // Rather than emitting anything, mark_student_silent returns the payload for the audio report to
  // send, already showing silent health and the warning text.
  auto payload = mark_student_silent(cell, "student silent 15s");
  ASSERT_TRUE(payload.has_value());
  EXPECT_EQ(payload->at("studentHealth"), "silent");
  EXPECT_EQ(payload->at("audioWarnings"), OrderedJson::array({"student silent 15s"}));
}

// ---- the fold of a drain pass ----

struct FoldCase {
  const char* name;
  DrainReport report;
  bool active = true;
  std::string mode_before = "connected";
  std::optional<std::string> error_before;
  // expected
  bool telemetry = true;
  std::string mode;
  std::optional<std::string> last_error;
  std::uint64_t chunks = 0;
  std::uint64_t screens = 0;
  std::size_t warn_lines = 0;
};

// Builds a drain report from the delivered items, an optional error text and the number of items
// still queued.
DrainReport report_of(std::vector<SentItem> sent, std::optional<std::string> error, std::uint64_t queued) {
  DrainReport r;
  r.sent = std::move(sent);
  // The status behind an "HTTP {}" error, as the drain pass reports it beside the text.
  if (error && error->starts_with("HTTP ")) r.last_status = static_cast<std::uint16_t>(std::stoi(error->substr(5)));
  r.last_error = std::move(error);
  r.queued = queued;
  return r;
}

TEST(ApplyDrainReportTest, FoldsEachKindOfPassIntoTheStatus) {
  const std::vector<SentItem> two_chunks_one_shot = {SentItem{ItemKind::Audio, 0, "a"},
                                                     SentItem{ItemKind::Screenshot, 4, "a"},
                                                     SentItem{ItemKind::Audio, 1, "a"}};
  // Traced by case: nothing delivered and no error means no telemetry and an untouched status.
  // Delivered with nothing queued turns degraded into connected and clears the error. Delivered
  // with items still queued gives degraded and keeps "old". An HTTP 503 gives degraded and its
  // text. HTTP 401 gives auth and one warn line, but no new line when the same message is already
  // set. A stopped lesson is never changed.
  const std::vector<FoldCase> cases = {
      {"nothing delivered, no error", report_of({}, std::nullopt, 7), true, "connected", "old", false, "connected",
       "old", 0, 0, 0},
      {"delivered, nothing left", report_of(two_chunks_one_shot, std::nullopt, 0), true, "degraded", "old", true,
       "connected", std::nullopt, 2, 1, 0},
      {"delivered, items left", report_of(two_chunks_one_shot, std::nullopt, 3), true, "connected", "old", true,
       "degraded", "old", 2, 1, 0},
      {"error", report_of({}, "HTTP 503", 3), true, "connected", std::nullopt, true, "degraded", "HTTP 503", 0, 0, 0},
      {"refused login", report_of({}, "HTTP 401", 3), true, "connected", std::nullopt, true, "auth",
       "refused[pt-BR|kvs1_x]", 0, 0, 1},
      {"refused login again", report_of({}, "HTTP 401", 3), true, "auth", "refused[pt-BR|kvs1_x]", true, "auth",
       "refused[pt-BR|kvs1_x]", 0, 0, 0},
      {"lesson already stopped", report_of(two_chunks_one_shot, "HTTP 401", 0), false, "sealing", std::nullopt,
       false, "sealing", std::nullopt, 0, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SessionStatus start = active_status();
    start.active = c.active;
    start.server_mode = c.mode_before;
    start.last_error = c.error_before;
    StatusCell cell(start);
    RecordingSink sink;
    // The elapsed value 42 is written to the status only when telemetry goes out; otherwise it
    // stays at 0.
    apply_drain_report(cell, sink, 42, c.report, "pt-BR", "kvs1_x", fake_unauthorized, "lesson-1");
    const SessionStatus after = *cell.lock();
    EXPECT_EQ(sink.named(kTelemetryEvent).size(), c.telemetry ? 1u : 0u);
    EXPECT_EQ(after.server_mode, c.mode);
    EXPECT_EQ(after.last_error, c.last_error);
    EXPECT_EQ(after.chunks_sent, c.chunks);
    EXPECT_EQ(after.screenshots_sent, c.screens);
    if (c.telemetry) {
      EXPECT_EQ(after.elapsed_sec, 42u);
    } else {
      EXPECT_EQ(after.elapsed_sec, 0u);
    }
    std::size_t warns = 0;
    std::size_t flushed = 0;
    // Feed lines are split into warn lines and the rest, which are the flushed-item lines.
    for (const auto& e : sink.named(kFeedEvent)) {
      if (e.payload.at("kind") == "warn") ++warns;
      else ++flushed;
    }
    EXPECT_EQ(warns, c.warn_lines);
    // The flushed lines go out whatever happened to the status.
    EXPECT_EQ(flushed, c.report.sent.size());
  }
}

// Even with the status poisoned, the delivered item is still announced, while no telemetry goes
// out. Index 2 is shown as #3.
TEST(ApplyDrainReportTest, PoisonedLockStillAnnouncesTheDeliveredItems) {
  StatusCell cell(active_status());
  poison(cell);
  RecordingSink sink;
  apply_drain_report(cell, sink, 0, report_of({SentItem{ItemKind::Audio, 2, "a"}}, "HTTP 401", 0), "en", "t",
                     fake_unauthorized, "lesson-1");
  EXPECT_TRUE(sink.named(kTelemetryEvent).empty());
  EXPECT_EQ(sink.feed_texts(), std::vector<std::string>{"#3 \u2192 flushed from outbox"});
}

TEST(ApplyDrainReportTest, SentFeedNumbersFromOneInDeliveryOrder) {
  RecordingSink sink;
  // Numbers are each item's own index plus one, in the order given, not a running count: audio 0
  // gives "#1", screenshot 41 gives "Screen #42" and audio 9 gives "#10". Audio lines have kind
  // chunk; screenshot lines have kind screen_sent.
  emit_sent_feed(sink, {SentItem{ItemKind::Audio, 0, "a"}, SentItem{ItemKind::Screenshot, 0, "a"},
                        SentItem{ItemKind::Screenshot, 41, "b"}, SentItem{ItemKind::Audio, 9, "b"}});
  auto feed = sink.named(kFeedEvent);
  ASSERT_EQ(feed.size(), 4u);
  EXPECT_EQ(feed[0].payload.at("kind"), "chunk");
  EXPECT_EQ(feed[1].payload.at("kind"), "screen_sent");
  EXPECT_EQ(sink.feed_texts(),
            (std::vector<std::string>{"#1 \u2192 flushed from outbox", "Screen #1 \u2192 flushed from outbox",
                                      "Screen #42 \u2192 flushed from outbox", "#10 \u2192 flushed from outbox"}));
}

TEST(ApplyDrainReportTest, DrainIntervalIsClamped) {
  // Inputs are clamped to the range 100 to 60000: 50 rises to 100, 120000 falls to 60000, and
  // values already inside the range such as 100 and 2000 pass through unchanged.
  EXPECT_EQ(drain_interval(50).count(), 100);
  EXPECT_EQ(drain_interval(100).count(), 100);
  EXPECT_EQ(drain_interval(2000).count(), 2000);
  EXPECT_EQ(drain_interval(120000).count(), 60000);
}

}  // namespace
}  // namespace kavro::session
