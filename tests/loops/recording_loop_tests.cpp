// The recording loop with a capture fed by the test and a clock the test moves: the cut cadence
// under slow uploads, the hold and its release, the final flush, every routing outcome against the
// stand-in server, the student watch and the level summary.
#include <algorithm>
#include <cmath>
#include <map>
#include <set>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "audio/audio_warnings.h"
#include "audio/wav.h"
#include "loops/loop_rig.h"
#include "support/socket_helpers.h"

namespace kavro::loops_testing {
namespace {

using session::ItemRoute;
using session::RecordingResult;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

std::vector<SeenChunk> all_chunks(LoopRig& rig) {
  std::vector<SeenChunk> all = uploaded_chunks(rig.server);
  for (auto& c : queued_chunks(outbox_dir(rig.dir.path()), "outbox")) all.push_back(std::move(c));
  for (auto& c : queued_chunks(held_dir(rig.dir.path()), "held")) all.push_back(std::move(c));
  std::sort(all.begin(), all.end(), [](const SeenChunk& a, const SeenChunk& b) { return a.index < b.index; });
  return all;
}

// Whether chunk `c` holds exactly `count` pattern samples from `first` on, zero-padded to `length`.
::testing::AssertionResult holds_pattern(const SeenChunk& c, std::uint64_t first, std::size_t length) {
  if (c.tutor.size() != length || c.student.size() != length) {
    return ::testing::AssertionFailure() << "chunk " << c.index << " has " << c.tutor.size() << "/" << c.student.size()
                                         << " samples, expected " << length;
  }
  for (std::size_t k = 0; k < length; ++k) {
    if (c.tutor[k] != tutor_sample(first + k) || c.student[k] != student_sample(first + k)) {
      return ::testing::AssertionFailure() << "chunk " << c.index << " differs at sample " << k;
    }
  }
  return ::testing::AssertionSuccess();
}

// ---- cadence, hold, release ----

// Every upload takes 3 s of the test's clock. Cuts still fall on start + k x 10 s (the test waits
// for each cut before it feeds another second, so a cut held back by an upload would never come),
// no sample is lost or repeated, and chunk times are exact. The first 30 chunks wait in the held
// folder; the 31st (index 30, ending at 310 s) moves them into the outbox, wakes the drain once and
// is itself uploaded.
// A handler that answers once the test's clock is `lasting` past the moment the chunk was cut.
test::TestHandler answer_after(LoopRig& rig, Clock::duration lasting) {
  return [&rig, lasting](const test::RecordedRequest& r) {
    const auto cut_at = ManualClock::kEpoch + std::chrono::milliseconds(std::stoull(r.part("endMs")->content));
    rig.clock.wait_blocking(cut_at + lasting);
    return test::TestResponse::json(201, "{}");
  };
}

TEST(RecordingLoopCadence, HoldsOverFortyRoundsWhileEveryUploadTakesThreeSeconds) {
  LoopRig rig;
  rig.server.route("POST", std::string(kChunksPath), answer_after(rig, 3s));
  rig.held_at_start = true;
  rig.start();

  for (std::uint64_t k = 1; k <= 40; ++k) {
    for (int s = 0; s < 10; ++s) {
      rig.feeder.feed(16000);
      ASSERT_TRUE(rig.clock.advance_and_settle(1s));
      // The upload of the chunk cut at the end of the last round is over 3 s into this one; the
      // next cut must not wait for it either way.
      if (s == 2 && k >= 32) {
        ASSERT_TRUE(wait_until([&] {
          return rig.feed_has(fmt::format("#{} (10s \u00b7 tutor + student) \u2192 sent & erased from RAM", k - 1));
        }));
      }
    }
    ASSERT_EQ(rig.lesson->chunks.load(), k) << "cut " << k << " did not come on time";
    if (k == 30) {
      ASSERT_TRUE(wait_until([&] { return manifests_under(held_dir(rig.dir.path())) == 30; }));
      EXPECT_TRUE(rig.lesson->held());
      EXPECT_EQ(manifests_under(outbox_dir(rig.dir.path())), 0U);
      EXPECT_FALSE(rig.drain_rx->try_take());
    }
    if (k == 31) {
      // The release happens before the releasing chunk's upload begins.
      ASSERT_TRUE(rig.server.wait_for_requests(1));
      EXPECT_FALSE(rig.lesson->held());
      EXPECT_EQ(manifests_under(held_dir(rig.dir.path())), 0U);
      // The 30 released, and the releasing chunk itself, on disk while its upload runs.
      EXPECT_EQ(manifests_under(outbox_dir(rig.dir.path())), 31U);
      EXPECT_TRUE(rig.drain_rx->try_take());
      EXPECT_FALSE(rig.drain_rx->try_take());
    }
  }
  auto result = rig.stop_and_wait();
  ASSERT_TRUE(result);
  EXPECT_EQ(result->chunk_count, 40U);
  EXPECT_TRUE(result->skipped_chunk_indexes.empty());

  const auto chunks = all_chunks(rig);
  ASSERT_EQ(chunks.size(), 40U);
  for (std::uint64_t i = 0; i < 40; ++i) {
    const SeenChunk& c = chunks[i];
    EXPECT_EQ(c.index, i);
    EXPECT_EQ(c.where, i < 30 ? "outbox" : "server");
    EXPECT_EQ(c.start_ms, i * 10000);
    EXPECT_EQ(c.end_ms, (i + 1) * 10000);
    EXPECT_TRUE(holds_pattern(c, i * session::kChunkSamples, session::kChunkSamples));
  }
  // Held chunks count once delivered (by the drain, which is not running here), not when held.
  const auto status = rig.status_copy();
  EXPECT_EQ(status.chunks_sent, 10U);
  EXPECT_EQ(status.chunks_erased, 40U);
  EXPECT_EQ(status.chunk_interval_sec, 10U);
  EXPECT_GE(status.elapsed_sec, 400U);
  EXPECT_EQ(status.server_mode, "degraded");  // the 30 released chunks wait in the outbox
  EXPECT_TRUE(rig.feed_has("#1 (10s \u00b7 tutor + student) \u2192 sent & erased from RAM"));
  EXPECT_TRUE(rig.feed_has("#40 (10s \u00b7 tutor + student) \u2192 sent & erased from RAM"));
}

// A server so slow that chunks pile up: beyond the backlog limit the waiting chunks go into the
// outbox without an upload attempt. Nothing is lost and no cut comes late.
TEST(RecordingLoopCadence, ChunksWaitingBehindASlowServerGoToTheOutbox) {
  LoopRig rig;
  rig.server.route("POST", std::string(kChunksPath), answer_after(rig, 45s));
  rig.start();
  for (std::uint64_t k = 1; k <= 8; ++k) ASSERT_TRUE(rig.round(k));
  auto result = rig.stop_and_wait();
  ASSERT_TRUE(result);
  EXPECT_EQ(result->chunk_count, 8U);
  EXPECT_TRUE(result->skipped_chunk_indexes.empty());
  const auto chunks = all_chunks(rig);
  ASSERT_EQ(chunks.size(), 8U);
  std::size_t in_outbox = 0;
  for (std::uint64_t i = 0; i < 8; ++i) {
    EXPECT_EQ(chunks[i].index, i);
    EXPECT_TRUE(holds_pattern(chunks[i], i * session::kChunkSamples, session::kChunkSamples));
    if (chunks[i].where == "outbox") ++in_outbox;
  }
  EXPECT_GE(in_outbox, 1U);
  std::size_t backlog_lines = 0;
  for (const auto& t : rig.sink.feed_texts()) {
    if (t.find(fmt::format("upload error ({}), queued for retry", session::kSenderBacklogError)) != std::string::npos) {
      ++backlog_lines;
    }
  }
  EXPECT_EQ(backlog_lines, in_outbox);
}

// Audio that runs ahead of our clock (here a sound card 5 % fast, fed in blocks of 0.1 s) is cut as
// soon as a chunk and a second more are due to be buffered, so the 12 s capture buffer never
// overflows and nothing is lost over two minutes.
TEST(RecordingLoopCadence, AudioAheadOfTheClockIsCutBeforeTheBufferOverflows) {
  LoopRig rig;
  rig.server.route("POST", std::string(kChunksPath), test::TestResponse::json(201, "{}"));
  rig.start();
  std::size_t most_buffered = 0;
  for (int step = 0; step < 1200; ++step) {
    rig.feeder.feed(1680);
    most_buffered = std::max(most_buffered, audio::buffered_samples(*rig.tutor));
    ASSERT_TRUE(rig.clock.advance_and_settle(100ms)) << step;
  }
  EXPECT_LT(most_buffered, audio::kCaptureBufferMaxSamples);
  auto result = rig.stop_and_wait();
  ASSERT_TRUE(result);
  const auto chunks = all_chunks(rig);
  ASSERT_EQ(chunks.size(), result->chunk_count);
  EXPECT_GT(chunks.size(), 12U);  // more than the grid alone would have cut in 120 s
  std::uint64_t first = 0;
  for (const auto& c : chunks) {
    EXPECT_TRUE(holds_pattern(c, first, c.tutor.size()));
    EXPECT_EQ(c.start_ms, first / 16);
    first += c.tutor.size();
  }
  EXPECT_EQ(first, rig.feeder.fed());
}

// ---- the final flush ----

struct FlushCase {
  const char* name;
  std::size_t extra;  // samples buffered at the stop, after one whole chunk
  std::uint64_t advance_ms;
  std::vector<std::size_t> final_sizes;
};

class FinalFlush : public ::testing::TestWithParam<FlushCase> {};

TEST_P(FinalFlush, CutsWhatIsBufferedDownToTheLastFifthOfASecond) {
  const FlushCase& c = GetParam();
  LoopRig rig;
  rig.server.route("POST", std::string(kChunksPath), test::TestResponse::json(201, "{}"));
  rig.start();
  ASSERT_TRUE(rig.round(1));
  rig.feeder.feed(c.extra);
  if (c.advance_ms > 0) rig.clock.advance(std::chrono::milliseconds(c.advance_ms));
  auto result = rig.stop_and_wait();
  ASSERT_TRUE(result);
  EXPECT_EQ(result->chunk_count, 1 + c.final_sizes.size());

  const auto chunks = all_chunks(rig);
  ASSERT_EQ(chunks.size(), 1 + c.final_sizes.size());
  std::uint64_t first = session::kChunkSamples;
  std::uint64_t start_ms = 10000;
  for (std::size_t i = 0; i < c.final_sizes.size(); ++i) {
    const SeenChunk& chunk = chunks[i + 1];
    const std::size_t n = c.final_sizes[i];
    EXPECT_EQ(chunk.start_ms, start_ms);
    EXPECT_EQ(chunk.end_ms, start_ms + n / 16);
    EXPECT_TRUE(holds_pattern(chunk, first, n));
    first += n;
    start_ms += n / 16;
  }
  EXPECT_EQ(audio::buffered_samples(*rig.tutor), c.extra - (first - session::kChunkSamples));
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, FinalFlush,
    ::testing::Values(FlushCase{"FourSecondsIntoARound", 64000, 4000, {64000}},
                      FlushCase{"LessThanAFifthOfASecond", 3199, 0, {}},
                      FlushCase{"MoreThanAChunk", 192000, 0, {160000, 32000}},
                      FlushCase{"ExactlyAFifthOfASecond", 3200, 0, {3200}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- routing ----

enum class ServerKind { None, Reachable, Unreachable };

struct RouteCase {
  const char* name;
  ServerKind server;
  int status;  // of every upload
  bool outbox_enabled;
  std::vector<std::string> feed;
  std::string mode;
  std::optional<std::string> last_error;
  std::uint64_t sent;
  std::size_t queued;
  std::vector<std::uint64_t> skipped;
  std::size_t requests;
};

class ChunkRouting : public ::testing::TestWithParam<RouteCase> {};

// Two chunks against each kind of answer.
TEST_P(ChunkRouting, FollowsTheServersAnswer) {
  const RouteCase& c = GetParam();
  LoopRig rig;
  std::string url;
  if (c.server == ServerKind::Reachable) url = rig.server_url();
  if (c.server == ServerKind::Unreachable) url = fmt::format("http://127.0.0.1:{}", test::closed_port());
  rig.use_settings(url, c.outbox_enabled);
  rig.server.route("POST", std::string(kChunksPath), test::TestResponse::json(c.status, "{}"));
  rig.start();
  ASSERT_TRUE(rig.round(1));
  ASSERT_TRUE(rig.round(2));
  auto result = rig.stop_and_wait();
  ASSERT_TRUE(result);

  EXPECT_THAT(rig.sink.feed_texts(), ElementsAreArray(c.feed));
  const auto status = rig.status_copy();
  EXPECT_EQ(status.server_mode, c.mode);
  EXPECT_EQ(status.last_error, c.last_error);
  EXPECT_EQ(status.chunks_sent, c.sent);
  EXPECT_EQ(status.chunks_erased, 2U);
  EXPECT_EQ(manifests_under(outbox_dir(rig.dir.path())), c.queued);
  EXPECT_EQ(result->skipped_chunk_indexes, c.skipped);
  EXPECT_EQ(result->chunk_count, 2U);
  EXPECT_EQ(rig.server.request_count(), c.requests);
  // Queued chunks keep their audio.
  for (const auto& chunk : queued_chunks(outbox_dir(rig.dir.path()), "outbox")) {
    EXPECT_TRUE(holds_pattern(chunk, chunk.index * session::kChunkSamples, session::kChunkSamples));
  }
}

const std::string kSent1 = "#1 (10s \u00b7 tutor + student) \u2192 sent & erased from RAM";
const std::string kSent2 = "#2 (10s \u00b7 tutor + student) \u2192 sent & erased from RAM";

std::string queued_line(int n, const std::string& error) {
  return fmt::format("#{} (10s) \u2192 upload error ({}), queued for retry", n, error);
}
std::string erased_line(int n, const std::string& error) {
  return fmt::format("#{} (10s) \u2192 upload error ({}), buffer erased", n, error);
}

INSTANTIATE_TEST_SUITE_P(
    Outcomes, ChunkRouting,
    ::testing::Values(
        RouteCase{"NoServer", ServerKind::None, 201, true,
                  {"#1 (10s \u00b7 tutor + student) \u2192 verified & erased",
                   "#2 (10s \u00b7 tutor + student) \u2192 verified & erased"},
                  "dry-run", std::nullopt, 2, 0, {}, 0},
        RouteCase{"Accepted", ServerKind::Reachable, 201, true, {kSent1, kSent2}, "connected", std::nullopt, 2, 0, {}, 2},
        RouteCase{"UnauthorizedIsQueued", ServerKind::Reachable, 401, true,
                  {queued_line(1, "HTTP 401"), "refused tok-1", queued_line(2, "HTTP 401")},
                  "auth", "refused tok-1", 0, 2, {}, 2},
        RouteCase{"UnauthorizedWithTheOutboxOffIsDropped", ServerKind::Reachable, 401, false,
                  {erased_line(1, "HTTP 401"), "refused tok-1", erased_line(2, "HTTP 401")},
                  "auth", "refused tok-1", 0, 0, {0, 1}, 2},
        RouteCase{"TooLargeIsDropped", ServerKind::Reachable, 413, true,
                  {erased_line(1, "HTTP 413"), erased_line(2, "HTTP 413")}, "error", "HTTP 413", 0, 0, {0, 1}, 2},
        RouteCase{"ConflictIsDropped", ServerKind::Reachable, 409, true,
                  {erased_line(1, "HTTP 409"), erased_line(2, "HTTP 409")}, "error", "HTTP 409", 0, 0, {0, 1}, 2},
        RouteCase{"ServerErrorIsQueuedAfterRetries", ServerKind::Reachable, 500, true,
                  {queued_line(1, "HTTP 500"), queued_line(2, "HTTP 500")}, "degraded", "HTTP 500", 0, 2, {}, 6},
        RouteCase{"ServerErrorWithTheOutboxOffIsDropped", ServerKind::Reachable, 500, false,
                  {erased_line(1, "HTTP 500"), erased_line(2, "HTTP 500")}, "error", "HTTP 500", 0, 0, {0, 1}, 6},
        RouteCase{"UnreachableIsQueued", ServerKind::Unreachable, 201, true,
                  {queued_line(1, "Unable to connect to server"), queued_line(2, "Unable to connect to server")},
                  "degraded", "Unable to connect to server", 0, 2, {}, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// The server took the chunk; that its reply's body is cut short afterwards changes nothing: the
// chunk is not sent again, nothing is queued and the status stays healthy.
TEST(ChunkRouting, AcceptedChunkWhoseReplyIsCutShortIsSentOnce) {
  LoopRig rig;
  rig.use_settings(rig.server_url(), true);
  test::TestResponse cut = test::TestResponse::json(201, R"({"received":true,"chunk":"stored"})");
  cut.cut_body_after = 5;
  rig.server.route("POST", std::string(kChunksPath), cut);
  rig.start();
  ASSERT_TRUE(rig.round(1));
  ASSERT_TRUE(rig.round(2));
  auto result = rig.stop_and_wait();
  ASSERT_TRUE(result);

  EXPECT_THAT(rig.sink.feed_texts(), ElementsAre(kSent1, kSent2));
  const auto status = rig.status_copy();
  EXPECT_EQ(status.server_mode, "connected");
  EXPECT_EQ(status.last_error, std::nullopt);
  EXPECT_EQ(status.chunks_sent, 2U);
  EXPECT_EQ(rig.server.request_count(), 2U);
  EXPECT_EQ(manifests_under(outbox_dir(rig.dir.path())), 0U);
}

// Once something waits in the outbox, a delivered chunk wakes the drain.
TEST(ChunkRouting, DeliveredChunkWakesTheDrainWhileItemsAreQueued) {
  LoopRig rig;
  rig.use_settings(rig.server_url(), true, 0);
  auto answered = std::make_shared<std::atomic<int>>(0);
  rig.server.route("POST", std::string(kChunksPath), [answered](const test::RecordedRequest&) {
    return test::TestResponse::json(answered->fetch_add(1) == 0 ? 503 : 201, "{}");
  });
  rig.start();
  ASSERT_TRUE(rig.round(1));
  ASSERT_TRUE(wait_until([&] { return rig.feed_has(queued_line(1, "HTTP 503")); }));
  EXPECT_FALSE(rig.drain_rx->try_take());
  ASSERT_TRUE(rig.round(2));
  ASSERT_TRUE(wait_until([&] { return rig.feed_has(kSent2); }));
  EXPECT_TRUE(rig.drain_rx->try_take());
  EXPECT_EQ(rig.status_copy().server_mode, "degraded");
  ASSERT_TRUE(rig.stop_and_wait());
}

// Chunks of the final flush come after the stop made the status inactive: routed and in the feed,
// but no status counter moves and no telemetry goes out.
TEST(ChunkRouting, FinalChunksAfterTheStatusWentIdleLeaveTheStatusAlone) {
  LoopRig rig;
  rig.use_settings("");
  rig.start();
  ASSERT_TRUE(rig.round(1));
  ASSERT_TRUE(wait_until([&] { return rig.sink.feed_texts().size() == 1; }));
  rig.status->lock()->active = false;
  const std::size_t telemetry = rig.sink.named(session::kTelemetryEvent).size();
  rig.feeder.feed(64000);
  auto result = rig.stop_and_wait();
  ASSERT_TRUE(result);
  EXPECT_EQ(result->chunk_count, 2U);
  EXPECT_TRUE(rig.feed_has("#2 (10s \u00b7 tutor + student) \u2192 verified & erased"));
  EXPECT_EQ(rig.status_copy().chunks_erased, 1U);
  EXPECT_EQ(rig.status_copy().chunks_sent, 1U);
  EXPECT_EQ(rig.sink.named(session::kTelemetryEvent).size(), telemetry);
}

// A lesson with a server stopped before 305 s: nothing was uploaded, every chunk (the final one
// too) waits in the held folder and the hold stays up.
TEST(ChunkRouting, LessonStoppedBeforeTheReleaseKeepsEverythingHeld) {
  LoopRig rig;
  rig.server.route("POST", std::string(kChunksPath), test::TestResponse::json(201, "{}"));
  rig.held_at_start = true;
  rig.start();
  for (std::uint64_t k = 1; k <= 3; ++k) ASSERT_TRUE(rig.round(k));
  rig.feeder.feed(32000);
  auto result = rig.stop_and_wait();
  ASSERT_TRUE(result);
  EXPECT_EQ(result->chunk_count, 4U);
  EXPECT_TRUE(rig.lesson->held());
  EXPECT_EQ(rig.server.request_count(), 0U);
  EXPECT_EQ(manifests_under(held_dir(rig.dir.path())), 4U);
  EXPECT_EQ(rig.status_copy().chunks_sent, 0U);
  EXPECT_EQ(rig.status_copy().server_mode, "connected");
}

// A held folder that cannot be written: the chunk is lost and says so.
TEST(ChunkRouting, HeldFolderThatCannotBeWrittenDropsTheChunk) {
  LoopRig rig;
  rig.use_settings(rig.server_url());
  std::filesystem::create_directories(rig.dir.path() / "captures");
  {
    std::ofstream blocker(held_dir(rig.dir.path()));  // a file where the held folder should be
  }
  rig.held_at_start = true;
  rig.start();
  ASSERT_TRUE(rig.round(1));
  auto result = rig.stop_and_wait();
  ASSERT_TRUE(result);
  EXPECT_EQ(result->skipped_chunk_indexes, std::vector<std::uint64_t>{0});
  const auto status = rig.status_copy();
  EXPECT_EQ(status.server_mode, "error");
  ASSERT_TRUE(status.last_error);
  const auto feed = rig.sink.feed_texts();
  ASSERT_EQ(feed.size(), 1U);
  EXPECT_EQ(feed[0], erased_line(1, *status.last_error));
}

// A stop at quit: chunks not yet uploading go to the outbox without an upload attempt, so that the
// quit is not held up by the server.
TEST(ChunkRouting, StopAtQuitQueuesTheLastChunks) {
  LoopRig rig;
  rig.server.route("POST", std::string(kChunksPath), test::TestResponse::json(201, "{}"));
  rig.start();
  ASSERT_TRUE(rig.round(1));
  ASSERT_TRUE(wait_until([&] { return rig.feed_has(kSent1); }));
  rig.feeder.feed(192000);
  rig.lesson->quit();
  auto result = rig.stop_and_wait();
  ASSERT_TRUE(result);
  EXPECT_EQ(result->chunk_count, 3U);
  EXPECT_TRUE(result->skipped_chunk_indexes.empty());
  EXPECT_EQ(rig.server.request_count(), 1U);
  EXPECT_EQ(manifests_under(outbox_dir(rig.dir.path())), 2U);
  EXPECT_THAT(rig.sink.feed_texts(), ElementsAre(kSent1, queued_line(2, std::string(session::kQuittingError)),
                                                 queued_line(3, std::string(session::kQuittingError))));
  const auto chunks = all_chunks(rig);
  ASSERT_EQ(chunks.size(), 3U);
  EXPECT_TRUE(holds_pattern(chunks[1], 160000, 160000));
  EXPECT_TRUE(holds_pattern(chunks[2], 320000, 32000));
}

// An upload answer that waits on the rig's clock for longer than any test moves it.
test::TestHandler hanging_answer(LoopRig& rig) {
  return [&rig](const test::RecordedRequest&) {
    rig.clock.wait_blocking(rig.clock.now() + 100000s);
    return test::TestResponse::json(201, "{}");
  };
}

// A server that never answers: while the first chunk's upload hangs, every chunk cut behind it is
// on disk as well as the one being uploaded, and nothing else changed: one request, no status
// counter moved, no feed line.
TEST(ChunkRouting, EveryCutChunkIsOnDiskWhileTheHeadUploadHangs) {
  LoopRig rig;
  rig.server.route("POST", std::string(kChunksPath), hanging_answer(rig));
  rig.start();
  ASSERT_TRUE(rig.round(1));
  ASSERT_TRUE(rig.server.wait_for_requests(1));
  for (std::uint64_t k = 2; k <= 4; ++k) ASSERT_TRUE(rig.round(k));
  ASSERT_TRUE(wait_until([&] { return manifests_under(outbox_dir(rig.dir.path())) == 4U; }))
      << manifests_under(outbox_dir(rig.dir.path())) << " chunks on disk";
  auto chunks = queued_chunks(outbox_dir(rig.dir.path()), "outbox");
  std::sort(chunks.begin(), chunks.end(), [](const SeenChunk& a, const SeenChunk& b) { return a.index < b.index; });
  ASSERT_EQ(chunks.size(), 4U);
  for (std::uint64_t i = 0; i < 4; ++i) EXPECT_TRUE(holds_pattern(chunks[i], i * 160000, 160000)) << i;
  EXPECT_EQ(rig.server.request_count(), 1U);
  EXPECT_EQ(rig.status_copy().chunks_sent, 0U);
  EXPECT_EQ(rig.status_copy().chunks_erased, 0U);
  EXPECT_TRUE(rig.sink.feed_texts().empty());
  rig.task->cancel();
  ASSERT_TRUE(rig.task->wait_for(test::hang_limit()));
}

// A loop cancelled in the middle of an upload ends at once (its buffers wipe themselves); the chunk
// it was uploading stays on disk and is the drain's, not claimed for good.
TEST(ChunkRouting, CancelledInTheMiddleOfAnUpload) {
  LoopRig rig;
  rig.server.route("POST", std::string(kChunksPath), hanging_answer(rig));
  rig.start();
  ASSERT_TRUE(rig.round(1));
  ASSERT_TRUE(rig.server.wait_for_requests(1));
  rig.feeder.feed(50000);
  rig.task->cancel();
  auto result = rig.task->wait_for(test::hang_limit());
  ASSERT_TRUE(result);
  ASSERT_FALSE(*result);
  EXPECT_EQ(result->error().kind, TaskFailure::Kind::cancelled) << result->error().message;
  EXPECT_TRUE(wait_until([&] { return rig.gate.claimed->count() == 0; })) << rig.gate.claimed->count() << " claimed";
  EXPECT_EQ(manifests_under(outbox_dir(rig.dir.path())), 1U);
}

// The manifest of queued chunk `index` under `root`, and the item's payload files.
struct QueuedChunkFiles {
  std::filesystem::path manifest, tutor, student;
};
std::optional<QueuedChunkFiles> queued_chunk_files(const std::filesystem::path& root, std::uint64_t index) {
  std::error_code ec;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root, ec)) {
    if (entry.path().extension() != ".json") continue;
    auto manifest = outbox::parse_outbox_manifest(read_file(entry.path()));
    const auto* audio = manifest ? std::get_if<outbox::AudioManifest>(&manifest->item) : nullptr;
    if (audio == nullptr || audio->chunk_index != index) continue;
    const auto folder = entry.path().parent_path();
    return QueuedChunkFiles{entry.path(), folder / audio->tutor_file, folder / audio->student_file};
  }
  return std::nullopt;
}

// Chunks that wait behind a slow upload keep nothing of their audio in memory: each is uploaded
// straight from its written copy when its turn comes. So what the server gets is what is on disk then
// (here, a tutor channel the test rewrote while the chunk waited), and a chunk whose written copy
// can no longer be opened is not uploaded but left queued, its feed line naming the file.
TEST(ChunkRouting, WaitingChunksAreUploadedFromTheirWrittenCopy) {
  LoopRig rig;
  rig.server.route("POST", std::string(kChunksPath), answer_after(rig, 30s));
  rig.start();
  const auto outbox = outbox_dir(rig.dir.path());
  ASSERT_TRUE(rig.round(1));
  ASSERT_TRUE(rig.server.wait_for_requests(1));
  ASSERT_TRUE(rig.round(2));
  ASSERT_TRUE(rig.round(3));
  ASSERT_TRUE(wait_until([&] { return manifests_under(outbox) == 3U; })) << manifests_under(outbox);
  const auto second = queued_chunk_files(outbox, 1);
  const auto third = queued_chunk_files(outbox, 2);
  ASSERT_TRUE(second && third);
  const std::vector<std::int16_t> rewritten(session::kChunkSamples, 7);
  const auto wav = audio::encode_wav_mono16(rewritten, audio::kCaptureRateHz);
  std::ofstream(second->tutor, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(wav.data()), static_cast<std::streamsize>(wav.size()));
  std::filesystem::remove(third->student);

  auto result = rig.stop_and_wait();
  ASSERT_TRUE(result);
  EXPECT_EQ(result->chunk_count, 3U);
  EXPECT_TRUE(result->skipped_chunk_indexes.empty());
  const auto uploaded = uploaded_chunks(rig.server);
  ASSERT_EQ(uploaded.size(), 2U);
  EXPECT_TRUE(holds_pattern(uploaded[0], 0, session::kChunkSamples));
  EXPECT_EQ(uploaded[1].index, 1U);
  EXPECT_EQ(uploaded[1].tutor, rewritten);
  const auto feed = rig.sink.feed_texts();
  ASSERT_EQ(feed.size(), 3U);
  EXPECT_EQ(feed[0], kSent1);
  EXPECT_EQ(feed[1], kSent2);
  EXPECT_THAT(feed[2], ::testing::StartsWith(fmt::format("#3 (10s) \u2192 upload error ({}: ", third->student.native())));
  EXPECT_THAT(feed[2], ::testing::EndsWith("), queued for retry"));
  // The third is left where it was written, for the drain, and nothing stays claimed.
  EXPECT_TRUE(std::filesystem::exists(third->manifest));
  EXPECT_EQ(manifests_under(outbox), 1U);
  EXPECT_EQ(rig.gate.claimed->count(), 0U);
}

// The lesson stop as the program sends it: true on the signal, then the sender dropped; waits for
// the loop's result while the clock moves on (the back-off and the server's handlers wait on it).
std::optional<RecordingResult> stop_for_good(LoopRig& rig, bool at_quit) {
  if (at_quit) rig.lesson->quit();
  return rig.stop_and_wait();
}

// A stop at quit while a chunk's upload hangs on the server: the upload gives the chunk back at once
// and it is queued with every sample, like the final flush behind it; neither counts as sent.
TEST(ChunkRouting, StopAtQuitTakesBackTheChunkWhoseUploadHangs) {
  LoopRig rig;
  rig.server.route("POST", std::string(kChunksPath), [&rig](const test::RecordedRequest&) {
    rig.clock.wait_blocking(rig.clock.now() + 100000s);
    return test::TestResponse::json(201, "{}");
  });
  rig.start();
  ASSERT_TRUE(rig.round(1));
  ASSERT_TRUE(rig.server.wait_for_requests(1));
  rig.feeder.feed(50000);
  auto result = stop_for_good(rig, true);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->chunk_count, 2U);
  EXPECT_TRUE(result->skipped_chunk_indexes.empty());
  EXPECT_EQ(rig.server.request_count(), 1U);
  EXPECT_THAT(rig.sink.feed_texts(), ElementsAre(queued_line(1, std::string(session::kQuittingError)),
                                                 queued_line(2, std::string(session::kQuittingError))));
  const auto chunks = queued_chunks(outbox_dir(rig.dir.path()), "outbox");
  ASSERT_EQ(chunks.size(), 2U);
  const auto& first = chunks[0].index == 0 ? chunks[0] : chunks[1];
  const auto& last = chunks[0].index == 0 ? chunks[1] : chunks[0];
  EXPECT_TRUE(holds_pattern(first, 0, 160000));
  EXPECT_EQ(first.end_ms, 10000U);
  EXPECT_TRUE(holds_pattern(last, 160000, 50000));
  const auto status = rig.status_copy();
  EXPECT_EQ(status.chunks_sent, 0U);
  EXPECT_EQ(status.chunks_erased, 2U);
  EXPECT_EQ(status.server_mode, "degraded");
  EXPECT_EQ(status.last_error, std::string(session::kQuittingError));
}

// A normal stop lets the upload under way finish, however long the server takes, and the final
// flush is uploaded too.
TEST(ChunkRouting, NormalStopLetsASlowUploadFinish) {
  LoopRig rig;
  rig.server.route("POST", std::string(kChunksPath), answer_after(rig, 30s));
  rig.start();
  ASSERT_TRUE(rig.round(1));
  ASSERT_TRUE(rig.server.wait_for_requests(1));
  rig.feeder.feed(50000);
  auto result = stop_for_good(rig, false);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->chunk_count, 2U);
  EXPECT_EQ(rig.server.request_count(), 2U);
  EXPECT_EQ(manifests_under(outbox_dir(rig.dir.path())), 0U);
  EXPECT_THAT(rig.sink.feed_texts(), ElementsAre(kSent1, kSent2));
  EXPECT_EQ(rig.status_copy().chunks_sent, 2U);
}

// The hand-back itself: it comes at a stop at quit, also one that came before it was asked for, and
// never after a normal stop (it waits until cancelled).
TEST(QuitHandBack, ComesOnlyWithAStopAtQuit) {
  Runtime rt;
  for (bool quit_before : {false, true}) {
    SCOPED_TRACE(quit_before);
    auto lesson = std::make_shared<session::Lesson>("sess-q", false, Clock::now());
    if (quit_before) lesson->quit();
    auto waiting = rt.spawn("hand-back", session::quit_requested(lesson));
    if (!quit_before) lesson->quit();
    auto done = waiting.wait_for(test::hang_limit());
    ASSERT_TRUE(done);
    EXPECT_TRUE(*done);
  }

  auto lesson = std::make_shared<session::Lesson>("sess-q", false, Clock::now());
  auto waiting = rt.spawn("hand-back", session::quit_requested(lesson));
  lesson->stop();
  EXPECT_FALSE(waiting.wait_for(300ms));
  waiting.cancel();
  auto ended = waiting.wait_for(test::hang_limit());
  ASSERT_TRUE(ended);
  ASSERT_FALSE(*ended);
  EXPECT_EQ(ended->error().kind, TaskFailure::Kind::cancelled);
}

TEST(LevelWindow, CountsPeaksAndSilentChunks) {
  session::LevelWindow w;
  session::level_window_add(w, 100.4F, 1.0F, 10);
  session::level_window_add(w, NAN, NAN, 20);
  session::level_window_add(w, 300.6F, 2.0F, 30);
  EXPECT_EQ(w.chunks, 3U);
  EXPECT_FLOAT_EQ(w.tutor_peak_rms, 300.6F);
  EXPECT_FLOAT_EQ(w.student_peak_rms, 2.0F);
  EXPECT_EQ(w.student_silent_chunks, 2U);  // 1.0 and NaN
  EXPECT_EQ(w.student_samples_received, 60U);
  EXPECT_EQ(session::level_summary_text(w, "Eng", audio::StudentHealth::Ok),
            "[audio] tutor/student 3 chunks \u00b7 peakRms 301/2 \u00b7 student silent 2/3 \u00b7 Eng \u00b7 ok");
}

// Feeds constant samples (the test's tutor voice and a silent or speaking student).
void feed_constant(LoopRig& rig, std::int16_t tutor, std::int16_t student, std::size_t samples) {
  std::vector<std::int16_t> t(1600, tutor);
  std::vector<std::int16_t> s(1600, student);
  for (std::size_t at = 0; at < samples; at += 1600) {
    audio::push_captured_samples(*rig.tutor, t);
    audio::push_captured_samples(*rig.student, s);
  }
}

// One round of constant levels, until chunk k is cut and the sender has written its feed line. The
// sender writes a chunk's line only once the chunk before it is wholly handled (its student event
// included), so the next cut's student watch sees what that event did, however slow the machine.
bool constant_round(LoopRig& rig, std::uint64_t k, std::int16_t tutor, std::int16_t student) {
  for (int s = 0; s < 10; ++s) {
    feed_constant(rig, tutor, student, 16000);
    rig.clock.advance(1s);
  }
  const std::string line_start = fmt::format("#{} (", k);
  return wait_until([&] {
    if (rig.lesson->chunks.load() < k) return false;
    for (const auto& t : rig.sink.feed_texts()) {
      if (t.starts_with(line_start)) return true;
    }
    return false;
  });
}

// A silent student while the tutor speaks, with no capture to re-attach: the switch fails (a line on
// the standard error stream), the silent report follows at once; the sixth chunk brings the level
// summary.
TEST(StudentWatchInTheLoop, FailedEngineSwitchReportsTheSilentStudent) {
  LoopRig rig;
  rig.use_settings("");
  ::testing::internal::CaptureStderr();
  rig.start(audio::initial_student_watch(true, true));
  for (std::uint64_t k = 1; k <= 6; ++k) ASSERT_TRUE(constant_round(rig, k, 300, 0));
  auto result = rig.stop_and_wait();
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(result);

  const std::string warning = audio::student_silent_warning_text(20, kEngine, false, UiLanguage::En);
  auto line = [](int n) { return fmt::format("#{} (10s \u00b7 tutor + student) \u2192 verified & erased", n); };
  const std::string summary =
      "[audio] tutor/student 6 chunks \u00b7 peakRms 300/0 \u00b7 student silent 6/6 \u00b7 Test Engine \u00b7 silent";
  EXPECT_THAT(rig.sink.feed_texts(),
              ElementsAre(line(1), line(2), warning, line(3), line(4), line(5), line(6), summary));
  EXPECT_NE(err.find("[kavro-audio] student engine switch failed: Audio capture already stopped\n"), std::string::npos)
      << err;
  EXPECT_NE(err.find("[kavro-audio] " + summary + "\n"), std::string::npos) << err;
  const auto status = rig.status_copy();
  EXPECT_EQ(status.student_health, "silent");
  EXPECT_THAT(status.audio_warnings, ElementsAre(warning));
}

// The first chunk with signal tells the tutor, in the interface language, and marks the channel ok.
TEST(StudentWatchInTheLoop, FirstSignalInPortuguese) {
  LoopRig rig;
  rig.use_settings("", true, 2, "pt-BR");
  rig.start(audio::initial_student_watch(true, true));
  ASSERT_TRUE(constant_round(rig, 1, 0, 40));
  auto result = rig.stop_and_wait();
  ASSERT_TRUE(result);
  EXPECT_THAT(rig.sink.feed_texts(), ElementsAre("#1 (10s \u00b7 tutor + student) \u2192 verified & erased",
                                                 "Canal do aluno: sinal recebido (Test Engine)"));
  EXPECT_EQ(rig.status_copy().student_health, "ok");
}

// An event raised after the lesson went idle changes the watch but is not shown.
TEST(StudentWatchInTheLoop, EventAfterTheStatusWentIdleIsNotShown) {
  LoopRig rig;
  rig.use_settings("");
  rig.status->lock()->active = false;
  rig.start(audio::initial_student_watch(true, true));
  ASSERT_TRUE(constant_round(rig, 1, 0, 40));
  auto result = rig.stop_and_wait();
  ASSERT_TRUE(result);
  EXPECT_THAT(rig.sink.feed_texts(), ElementsAre("#1 (10s \u00b7 tutor + student) \u2192 verified & erased"));
}

// ---- routing helpers ----

TEST(RouteFold, DropRuleAndStatusModes) {
  for (int s : {400, 409, 413, 422}) EXPECT_TRUE(session::refused_for_good(static_cast<std::uint16_t>(s))) << s;
  for (int s : {401, 402, 403, 404, 408, 429, 500, 503}) {
    EXPECT_FALSE(session::refused_for_good(static_cast<std::uint16_t>(s))) << s;
  }
  EXPECT_FALSE(session::refused_for_good(std::nullopt));

  session::SessionStatus s = active_status();
  s.last_error = "old";
  EXPECT_FALSE(session::fold_route_into_status(s, s.chunks_sent, {ItemRoute::Held, "", false}, 3, "x"));
  EXPECT_EQ(s.chunks_sent, 0U);
  EXPECT_EQ(s.server_mode, "degraded");
  EXPECT_EQ(s.last_error, "old");
  EXPECT_FALSE(session::fold_route_into_status(s, s.chunks_sent, {ItemRoute::Sent, "", false}, 0, "x"));
  EXPECT_EQ(s.chunks_sent, 1U);
  EXPECT_EQ(s.server_mode, "connected");
  EXPECT_EQ(s.last_error, std::nullopt);
  EXPECT_TRUE(session::fold_route_into_status(s, s.chunks_sent, {ItemRoute::Queued, "HTTP 401", true}, 1, "no login"));
  EXPECT_EQ(s.server_mode, "auth");
  EXPECT_EQ(s.last_error, "no login");
  EXPECT_FALSE(session::fold_route_into_status(s, s.chunks_sent, {ItemRoute::Queued, "HTTP 401", true}, 2, "no login"));
  EXPECT_FALSE(session::fold_route_into_status(s, s.chunks_sent, {ItemRoute::NoServer, "", false}, 0, "x"));
  EXPECT_EQ(s.chunks_sent, 2U);
  EXPECT_EQ(s.server_mode, "dry-run");
}

}  // namespace
}  // namespace kavro::loops_testing
