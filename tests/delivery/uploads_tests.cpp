// Chunk and screenshot uploads against the stand-in server: the exact multipart form, the retry
// rule with its jittered back-off, the outcomes, what happens to the item's buffers, and the
// caller's hand-back of an item whose upload is still under way.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "delivery/delivery_support.h"
#include "support/shared_client.h"
#include "net/http_client.h"
#include "outbox/uploads.h"
#include "runtime/runtime.h"
#include "runtime/watch.h"
#include "support/socket_helpers.h"
#include "support/test_server.h"

namespace kavro::outbox {
namespace {

using namespace delivery_testing;
using test::TestResponse;
using test::TestServer;

constexpr std::string_view kChunkPath = "/api/v1/sessions/sess-1/audio-chunks";
constexpr std::string_view kShotPath = "/api/v1/sessions/sess-1/screenshots";

// ---- the back-off ----

TEST(RetryDelayTest, StaysInsideItsBoundsForEveryJitter) {
  // Each row fixes one attempt and one base delay, plus the three delays expected at the jitter's
  // lowest, neutral and highest draws.
  struct Case {
    std::uint32_t attempt;
    std::uint64_t base;
    std::uint64_t low, middle, high;
  };
  // The neutral column is the base times three per attempt, held to at least 10 and at most 2000.
  // So 300 gives 300, then 900, then 2700 held to 2000, and 20 at attempt 3 gives 540. The ends
  // are that value less or plus 15 % with the fraction dropped, so 30 gives 26 and 34. An end
  // under 10 is raised to 10, which is why a base of 0 or 5 gives 10, 10, 11. The last row checks
  // that a base at the top of the 64-bit range still stops at 2000.
  const Case cases[] = {
      {0, 300, 255, 300, 345},       {1, 300, 765, 900, 1035},       {2, 300, 1700, 2000, 2300},
      {5, 300, 1700, 2000, 2300},    {40, 10000, 1700, 2000, 2300},  {0, 20, 17, 20, 23},
      {3, 20, 459, 540, 621},        {8, 20, 1700, 2000, 2300},      {0, 0, 10, 10, 11},
      {0, 5, 10, 10, 11},            {1, 10, 26, 30, 34},
      {8, std::numeric_limits<std::uint64_t>::max(), 1700, 2000, 2300},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "attempt " << c.attempt << " base " << c.base);
    // (r mod 201) picks the jitter: 0 is -15 %, 100 none, 200 +15 %.
    EXPECT_EQ(retry_delay_ms(c.attempt, c.base, 0), c.low);
    EXPECT_EQ(retry_delay_ms(c.attempt, c.base, 100), c.middle);
    EXPECT_EQ(retry_delay_ms(c.attempt, c.base, 200), c.high);
    EXPECT_EQ(retry_delay_ms(c.attempt, c.base, 201), c.low);
    // Without an explicit draw a random one is used; 200 samples per row check that every drawn
    // delay stays between the row's two ends.
    for (int i = 0; i < 200; ++i) {
      const auto drawn = retry_delay_ms(c.attempt, c.base);
      EXPECT_GE(drawn, c.low);
      EXPECT_LE(drawn, c.high);
    }
  }
}

// What each answer means for an item, decided on the status alone.
TEST(ServerVerdictTest, SortsEveryStatus) {
  using V = ServerVerdict;
  // An absent status stands for a request that got no answer and is retried. 400, 409, 413 and 422
  // are RefusedForGood, 402, 403 and 404 are RefusedForSession, and 401 is Unauthorized. 408, 429,
  // 500, 503 and the unlisted 301 and 418 fall to Retry. The upload loop below ends at once on 418
  // and 304, so its retry rule is checked apart from this verdict.
  const std::vector<std::pair<std::optional<std::uint16_t>, V>> cases = {
      {std::nullopt, V::Retry},        {200, V::Delivered},         {201, V::Delivered},
      {299, V::Delivered},             {400, V::RefusedForGood},    {409, V::RefusedForGood},
      {413, V::RefusedForGood},        {422, V::RefusedForGood},    {402, V::RefusedForSession},
      {403, V::RefusedForSession},     {404, V::RefusedForSession}, {401, V::Unauthorized},
      {408, V::Retry},                 {429, V::Retry},             {500, V::Retry},
      {503, V::Retry},                 {301, V::Retry},             {418, V::Retry},
  };
  for (const auto& [status, verdict] : cases) {
    // A missing status prints as 0 in the failure message.
    EXPECT_EQ(server_verdict(status), verdict) << (status ? *status : 0);
  }
}

TEST(UploadFormTest, PathSegmentsAndNumbersAreWrittenAsTheServerReadsThem) {
  // Letters, digits and '-' pass through, and other characters become '%' plus two uppercase hex
  // digits, one per byte for multibyte text. A '.' inside a segment stays, but a segment that is
  // exactly ".." is escaped whole. Compare the session-id test below, where a leading ".."
  // followed by more text is kept.
  EXPECT_EQ(net::encode_path_segment("3f0c7a1e-0000-4000-8000-00000000000a"), "3f0c7a1e-0000-4000-8000-00000000000a");
  EXPECT_EQ(net::encode_path_segment("a/b c?d#e.f"), "a%2Fb%20c%3Fd%23e.f");
  EXPECT_EQ(net::encode_path_segment(".."), "%2E%2E");
  EXPECT_EQ(net::encode_path_segment("\xc3\xa9%"), "%C3%A9%25");
  // Values are rounded to the given count of decimals and padded with zeros, so 12.5 at 2 gives
  // 12.50; NaN and the infinities come out as words instead of digits.
  EXPECT_EQ(fixed_point_text(0.04f, 1), "0.0");
  EXPECT_EQ(fixed_point_text(3.14159f, 1), "3.1");
  EXPECT_EQ(fixed_point_text(12.5f, 2), "12.50");
  EXPECT_EQ(fixed_point_text(100.0f, 2), "100.00");
  EXPECT_EQ(fixed_point_text(std::numeric_limits<float>::quiet_NaN(), 1), "NaN");
  EXPECT_EQ(fixed_point_text(std::numeric_limits<float>::infinity(), 2), "inf");
  EXPECT_EQ(fixed_point_text(-std::numeric_limits<float>::infinity(), 2), "-inf");
}

// ---- the exact form on the wire ----

struct ExpectedPart {
  // A part's header lines in their order, compared as exact strings.
  std::vector<std::string> header_lines;
  std::string content;
};

// Splits the body with the boundary named in Content-Type, then compares the parts in order. A
// count mismatch stops the check before any part is indexed.
void expect_form(const RawRequest& request, const std::vector<ExpectedPart>& expected) {
  const auto content_type = request.header("Content-Type");
  ASSERT_TRUE(content_type.has_value());
  EXPECT_TRUE(content_type->starts_with("multipart/form-data; boundary=")) << *content_type;
  const auto parts = split_multipart(*content_type, request.body);
  ASSERT_TRUE(parts.has_value()) << "the body is not one well-formed multipart form";
  ASSERT_EQ(parts->size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(testing::Message() << "part " << i);
    EXPECT_EQ((*parts)[i].header_lines, expected[i].header_lines);
    // Plain == keeps a mismatch from printing both bodies in the failure, and a body can run to
    // tens of kilobytes.
    EXPECT_TRUE((*parts)[i].content == expected[i].content) << "content differs";
  }
}

// The expected text field: one Content-Disposition line, with the value as content.
ExpectedPart text(const std::string& name, const std::string& value) {
  return {{fmt::format("Content-Disposition: form-data; name=\"{}\"", name)}, value};
}
// A file field carries a second header line with its media type after the disposition line.
ExpectedPart file(const std::string& name, const std::string& filename, const std::string& type,
                  const std::string& content) {
  return {{fmt::format("Content-Disposition: form-data; name=\"{}\"; filename=\"{}\"", name, filename),
           "Content-Type: " + type},
          content};
}

TEST(UploadWireTest, AudioChunkFormIsExactToTheByte) {
  Runtime rt;
  // Answers every request with 201 and keeps each raw request, so headers and body can be checked
  // byte for byte.
  RawCaptureServer server(201);
  // A 70001-byte chunk with index 7; the form below expects it to cover 70000 to 80000 ms.
  AudioChunkUpload chunk = make_chunk("sess-1", 7, 70001);
  // The form carries one decimal for these: 3.14159 becomes 3.1 and 0.04 rounds to 0.0.
  chunk.tutor_rms = 3.14159f;
  chunk.student_rms = 0.04f;

  auto outcome = run(rt, upload_audio_chunk(test::make_shared_client(), settings_for(server.url(), "tok-1"), std::move(chunk)));
  EXPECT_EQ(outcome.kind, UploadStatus::Sent);
  // After a sent upload no item comes back to the caller.
  EXPECT_FALSE(outcome.item.has_value());

  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  const RawRequest& r = requests[0];
  EXPECT_EQ(r.request_line, fmt::format("POST {} HTTP/1.1", kChunkPath));
  EXPECT_EQ(r.header("Authorization"), "Bearer tok-1");
  EXPECT_FALSE(r.header("X-Kavro-Client").has_value());
  // File names pad the index to six digits, as in tutor_000007.wav, and both audio parts follow
  // the text fields in this fixed order.
  expect_form(r, {text("sessionId", "sess-1"), text("chunkIndex", "7"), text("startMs", "70000"),
                  text("endMs", "80000"), text("sampleRate", "16000"), text("tutorRms", "3.1"),
                  text("studentRms", "0.0"), text("screenshotsCount", "3"), text("screenshotsDiscarded", "1"),
                  file("tutorAudio", "tutor_000007.wav", "audio/wav", pattern_text(70001, tutor_seed(7))),
                  file("studentAudio", "student_000007.wav", "audio/wav", pattern_text(70001, student_seed(7)))});
}

TEST(UploadWireTest, ScreenshotFormIsExactWithAnUnpaddedLongIndex) {
  Runtime rt;
  RawCaptureServer server(200);
  // The index is wider than six digits, so its file name carries it unpadded: screen_1234567.jpg.
  ScreenshotUpload shot = make_screenshot("sess-1", 1234567, 5000);
  // diffPct is written with two decimals, so this becomes 100.00.
  shot.diff_pct = 100.0f;
  // An empty token sends no Authorization header at all.
  auto outcome = run(rt, upload_screenshot(test::make_shared_client(), settings_for(server.url(), ""), std::move(shot)));
  EXPECT_EQ(outcome.kind, UploadStatus::Sent);

  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  const RawRequest& r = requests[0];
  EXPECT_EQ(r.request_line, fmt::format("POST {} HTTP/1.1", kShotPath));
  EXPECT_FALSE(r.header("Authorization").has_value());
  // In this form screenshotsCount is the index plus one, 1234568.
  expect_form(r, {text("sessionId", "sess-1"), text("screenshotIndex", "1234567"),
                  text("timestampMs", "1700001234567"), text("width", "1920"), text("height", "1080"),
                  text("diffPct", "100.00"), text("hammingDistance", "17"), text("screenshotsCount", "1234568"),
                  text("screenshotsDiscarded", "2"),
                  file("screenshot", "screen_1234567.jpg", "image/jpeg", pattern_text(5000, jpeg_seed(1234567)))});
}

// ---- outcomes and retries against the stand-in server ----

class UploadTest : public ::testing::Test {
 protected:
  ChunkUploadOutcome upload(AudioChunkUpload chunk, core::AppConfig settings) {
    return upload_with(client, std::move(chunk), std::move(settings));
  }
  // Every upload goes through recording_tools(waits), so back-off waits are recorded rather than
  // slept. A test replaces waits before a call to start a fresh record.
  ChunkUploadOutcome upload_with(const net::HttpClient& c, AudioChunkUpload chunk, core::AppConfig settings) {
    return run(rt, upload_audio_chunk(c, std::move(settings), std::move(chunk), recording_tools(waits)));
  }
  Runtime rt;
  TestServer server;
  net::HttpClient client = test::make_shared_client();
  std::shared_ptr<RecordedWaits> waits = std::make_shared<RecordedWaits>();
};

// Both WAV buffers must still hold their original pattern, so a failed upload hands back an item
// whose bytes are untouched.
void expect_intact(const AudioChunkUpload& chunk, std::uint64_t index, std::size_t size) {
  EXPECT_TRUE(std::ranges::equal(chunk.tutor_wav.view(), pattern_bytes(size, tutor_seed(index))));
  EXPECT_TRUE(std::ranges::equal(chunk.student_wav.view(), pattern_bytes(size, student_seed(index))));
}

TEST_F(UploadTest, RetriedStatusesAreTriedAgainWithGrowingJitteredWaits) {
  // Each status gets its own server and client, so request counts and waits start from zero.
  for (int status : {503, 500, 599, 408, 429}) {
    SCOPED_TRACE(status);
    TestServer s;
    net::HttpClient c = test::make_shared_client();  // closed before its server stops
    waits = std::make_shared<RecordedWaits>();
    s.route("POST", std::string(kChunkPath), TestResponse::json(status, "{}"));
    // Three retries at a 300 ms base give four requests and three waits.
    auto outcome = upload_with(c, make_chunk("sess-1", 2), settings_for(s.url(), "tok", 3, 300));
    EXPECT_EQ(outcome.kind, UploadStatus::Failed);
    // After the last retry the error names the final status as text and keeps it as a number.
    EXPECT_EQ(outcome.error, fmt::format("HTTP {}", status));
    EXPECT_EQ(outcome.status, status);
    ASSERT_TRUE(outcome.item.has_value());
    expect_intact(*outcome.item, 2, 3000);
    EXPECT_EQ(s.request_count(), 4u);
    const auto delays = waits->all();
    ASSERT_EQ(delays.size(), 3u);
    // These bounds are the attempt 0, 1 and 2 rows of the back-off table: 300, 900 and the 2000
    // cap, each ±15 %.
    EXPECT_GE(delays[0], 255u);
    EXPECT_LE(delays[0], 345u);
    EXPECT_GE(delays[1], 765u);
    EXPECT_LE(delays[1], 1035u);
    EXPECT_GE(delays[2], 1700u);
    EXPECT_LE(delays[2], 2300u);
  }
}

TEST_F(UploadTest, OtherStatusesEndTheUploadAtOnce) {
  // Unlike the verdict table, 418 and 304 end the upload at once here. Like the 4xx refusals, each
  // gives one request, no wait and the item back.
  for (int status : {400, 401, 402, 403, 404, 409, 413, 422, 418, 304}) {
    SCOPED_TRACE(status);
    TestServer s;
    net::HttpClient c = test::make_shared_client();  // closed before its server stops
    waits = std::make_shared<RecordedWaits>();
    s.route("POST", std::string(kChunkPath), TestResponse::json(status, ""));
    auto outcome = upload_with(c, make_chunk("sess-1", 0), settings_for(s.url()));
    EXPECT_EQ(outcome.kind, UploadStatus::Failed);
    EXPECT_EQ(outcome.error, fmt::format("HTTP {}", status));
    EXPECT_EQ(outcome.status, status);
    ASSERT_TRUE(outcome.item.has_value());
    expect_intact(*outcome.item, 0, 3000);
    EXPECT_EQ(s.request_count(), 1u);
    EXPECT_TRUE(waits->all().empty());
  }
}

TEST_F(UploadTest, SuccessAfterRetriesWipesTheWholeAllocation) {
  // Two retried statuses, then success: three requests and two waits, so the default retry count
  // allows at least two retries.
  server.route("POST", std::string(kChunkPath), statuses_in_turn({429, 408, 201}));
  AudioChunkUpload chunk = make_chunk("sess-1", 1);
  auto outcome = upload(std::move(chunk), settings_for(server.url()));
  EXPECT_EQ(outcome.kind, UploadStatus::Sent);
  EXPECT_EQ(server.request_count(), 3u);
  EXPECT_EQ(waits->all().size(), 2u);
  // Every attempt carried the whole item.
  for (const auto& r : server.requests()) {
    ASSERT_NE(r.part("tutorAudio"), nullptr);
    EXPECT_EQ(r.part("tutorAudio")->content, pattern_text(3000, tutor_seed(1)));
  }
}

TEST_F(UploadTest, ZeroRetriesMeansOneAttemptAndNoWait) {
  // Screenshots follow the same rule. Zero retries leaves a single attempt even for a retried
  // status, and the JPEG comes back unchanged.
  server.route("POST", std::string(kShotPath), TestResponse::json(503, ""));
  auto outcome = run(rt, upload_screenshot(client, settings_for(server.url(), "t", 0), make_screenshot("sess-1", 4),
                                           recording_tools(waits)));
  EXPECT_EQ(outcome.kind, UploadStatus::Failed);
  EXPECT_EQ(outcome.error, "HTTP 503");
  ASSERT_TRUE(outcome.item.has_value());
  EXPECT_TRUE(std::ranges::equal(outcome.item->jpeg.view(), pattern_bytes(2000, jpeg_seed(4))));
  EXPECT_EQ(server.request_count(), 1u);
  EXPECT_TRUE(waits->all().empty());
}

TEST_F(UploadTest, NoServerSendsNothingAndReleasesTheItem) {
  // With no server address set, the upload ends as NoServer before any request and, unlike a
  // failure, gives no item back.
  auto outcome = upload(make_chunk("sess-1", 3), settings_for(""));
  EXPECT_EQ(outcome.kind, UploadStatus::NoServer);
  EXPECT_FALSE(outcome.item.has_value());
  EXPECT_EQ(server.request_count(), 0u);
  EXPECT_TRUE(waits->all().empty());
}

TEST_F(UploadTest, UnreachableServerIsRetriedAndEndsWithTheConnectText) {
  // Nothing listens on this port, so every attempt fails to connect. Two retries give three
  // attempts and two waits, and a connection failure carries no status.
  const int port = test::closed_port();
  auto outcome = upload(make_chunk("sess-1", 5), settings_for(fmt::format("http://127.0.0.1:{}", port), "t", 2));
  EXPECT_EQ(outcome.kind, UploadStatus::Failed);
  EXPECT_EQ(outcome.error, "Unable to connect to server");
  EXPECT_FALSE(outcome.status.has_value());
  ASSERT_TRUE(outcome.item.has_value());
  expect_intact(*outcome.item, 5, 3000);
  EXPECT_EQ(waits->all().size(), 2u);
}

TEST_F(UploadTest, AnAddressThatIsNoUrlFailsWithTheClientsOwnText) {
  // Without a token the malformed port is not refused up front. The client's own parse error
  // counts as a retried failure, so one retry gives one wait, and its text differs from the
  // connect and time-out texts.
  auto outcome = upload(make_chunk("sess-1", 0), settings_for("http://127.0.0.1:notaport", "", 1));
  EXPECT_EQ(outcome.kind, UploadStatus::Failed);
  EXPECT_FALSE(outcome.status.has_value());
  EXPECT_FALSE(outcome.error.empty());
  EXPECT_NE(outcome.error, "Unable to connect to server");
  EXPECT_NE(outcome.error, "Connection timed out");
  EXPECT_EQ(waits->all().size(), 1u);
  // With a token, an address the rule cannot read is refused at once: it stays refused.
  waits = std::make_shared<RecordedWaits>();
  auto refused = upload(make_chunk("sess-1", 0), settings_for("http://127.0.0.1:notaport", "t", 1));
  EXPECT_EQ(refused.kind, UploadStatus::Failed);
  EXPECT_EQ(refused.error, "server address must use https");
  EXPECT_TRUE(refused.item.has_value());
  EXPECT_TRUE(waits->all().empty());
}

TEST_F(UploadTest, TheSessionIdStaysOnePathSegment) {
  // The leading ".." stays because the segment is not exactly "..", while '/', ' ' and '?' are
  // escaped, so the whole id stays one segment.
  auto outcome = upload(make_chunk("../a/b c?x", 0), settings_for(server.url()));
  EXPECT_EQ(outcome.kind, UploadStatus::Failed);  // nothing is routed there
  ASSERT_EQ(server.request_count(), 1u);
  const auto seen = server.requests().front();
  EXPECT_EQ(seen.target, "/api/v1/sessions/..%2Fa%2Fb%20c%3Fx/audio-chunks");
  // The form carries the id unchanged.
  ASSERT_NE(seen.part("sessionId"), nullptr);
  EXPECT_EQ(seen.part("sessionId")->content, "../a/b c?x");
}

// ---- the caller takes the item back ----

// Completes once the test sends true on the cell; never when it does not.
asio::awaitable<void> until_true(WatchReceiver<bool> rx) {
  // get_and_mark_seen reads the current value, so a true sent before the wait starts is not
  // missed. Otherwise the loop waits for the next change and reads again.
  while (!rx.get_and_mark_seen()) {
    const bool open = co_await rx.changed();
    // If the sender is gone, the hand-back must never fire, so it parks on an endless-seeming
    // sleep instead of completing.
    if (!open) co_await sleep_for(std::chrono::hours(1000));
  }
}

// A back-off wait that notes it began and lasts an hour unless cut short.
asio::awaitable<void> long_wait(std::shared_ptr<std::atomic<int>> begun) {
  // The count lets the test wait until the upload is inside its back-off before asking for the
  // item.
  begun->fetch_add(1);
  co_await sleep_for(std::chrono::hours(1));
}

// A hand-back that fails instead of completing: it asks for nothing.
asio::awaitable<void> failing_hand_back() {
  // The short sleep makes the throw happen after a suspension rather than on the coroutine's first
  // step.
  co_await sleep_for(std::chrono::milliseconds(1));
  throw std::runtime_error("hand-back broke");
}

class HandBackTest : public ::testing::Test {
 protected:
  HandBackTest() {
    tools = recording_tools(waits);
    // Each call of hand_back makes a new waiter on a copy of the fixture's receiver, so every
    // upload watches the same cell and one send of true releases them all.
    tools.hand_back = [rx = cell.second] { return until_true(rx); };
  }
  // An hour-long answer: only the hand-back (or the client's own time-out) ends the request.
  void hang_server() {
    // The status would count as sent, but the hour-long delay keeps the answer from arriving
    // within the test.
    TestResponse never = TestResponse::json(201, "{}");
    never.delay = std::chrono::hours(1);
    server.route("POST", std::string(kChunkPath), never);
    server.route("POST", std::string(kShotPath), never);
  }
  template <class Outcome>
  Outcome finish(TaskHandle<Outcome>& task) {
    // On a hang the test records a failure, stops the server so the request errors out, and waits
    // once more. A task still running, or one that ended without an outcome, becomes an exception
    // instead of a blocked test.
    auto done = task.wait_for(test::hang_limit());
    if (!done) {
      ADD_FAILURE() << "the upload did not end";
      server.stop();
      done = task.wait_for(test::hang_limit());
    }
    if (!done || !*done) throw std::runtime_error("the upload task failed");
    return std::move(**done);
  }

  Runtime rt;
  TestServer server;
  net::HttpClient client = test::make_shared_client();
  std::shared_ptr<RecordedWaits> waits = std::make_shared<RecordedWaits>();
  // The cell starts false; sending true asks every pending upload of the fixture to hand its item
  // back.
  std::pair<WatchSender<bool>, WatchReceiver<bool>> cell = make_watch<bool>(false);
  DeliveryTools tools;
};

TEST_F(HandBackTest, DuringTheRequestTheItemComesBackIntact) {
  hang_server();
  auto chunk_task = rt.spawn("chunk", upload_audio_chunk(client, settings_for(server.url()),
                                                         make_chunk("sess-1", 9, 50000), tools));
  auto shot_task = rt.spawn("shot", upload_screenshot(client, settings_for(server.url()),
                                                      make_screenshot("sess-1", 4, 40000), tools));
  // Both requests must be in flight before the signal, so the hand-back cuts running requests.
  ASSERT_TRUE(server.wait_for_requests(2));
  cell.first.send(true);

  ChunkUploadOutcome chunk = finish(chunk_task);
  EXPECT_EQ(chunk.kind, UploadStatus::Failed);
  EXPECT_TRUE(chunk.handed_back);
  // A handed-back upload reports Failed with the shared hand-back text and no status. Its index
  // and its full 50000-byte buffers come back.
  EXPECT_EQ(chunk.error, kHandedBackError);
  EXPECT_FALSE(chunk.status.has_value());
  ASSERT_TRUE(chunk.item.has_value());
  expect_intact(*chunk.item, 9, 50000);
  EXPECT_EQ(chunk.item->chunk_index, 9U);

  ScreenshotUploadOutcome shot = finish(shot_task);
  EXPECT_EQ(shot.kind, UploadStatus::Failed);
  EXPECT_TRUE(shot.handed_back);
  EXPECT_EQ(shot.error, kHandedBackError);
  ASSERT_TRUE(shot.item.has_value());
  EXPECT_TRUE(std::ranges::equal(shot.item->jpeg.view(), pattern_bytes(40000, jpeg_seed(4))));
  EXPECT_EQ(server.request_count(), 2U);
  // No back-off began, because the hand-back ended the requests themselves.
  EXPECT_TRUE(waits->all().empty());
}

TEST_F(HandBackTest, DuringTheBackOffTheWaitIsCutShort) {
  server.route("POST", std::string(kChunkPath), TestResponse::json(503, "{}"));
  auto begun = std::make_shared<std::atomic<int>>(0);
  // Back-off waits last an hour and count their starts, so only the hand-back can end this one.
  tools.sleep = [begun](std::chrono::milliseconds) { return long_wait(begun); };
  auto task = rt.spawn("chunk", upload_audio_chunk(client, settings_for(server.url(), "tok", 3),
                                                   make_chunk("sess-1", 6), tools));
  // The first 503 has been answered and the upload sits in its wait before the signal is sent.
  test::wait_until([&] { return begun->load() != 0; });
  ASSERT_EQ(begun->load(), 1);
  cell.first.send(true);

  ChunkUploadOutcome outcome = finish(task);
  EXPECT_EQ(outcome.kind, UploadStatus::Failed);
  EXPECT_TRUE(outcome.handed_back);
  EXPECT_EQ(outcome.error, kHandedBackError);
  EXPECT_FALSE(outcome.status.has_value());
  ASSERT_TRUE(outcome.item.has_value());
  expect_intact(*outcome.item, 6, 3000);
  // There is one request and one begun wait: the cut wait led to no further attempt and did not
  // restart.
  EXPECT_EQ(server.request_count(), 1U);
  EXPECT_EQ(begun->load(), 1);
}

// A hand-back that never comes, or that fails, changes nothing: retries, the last status, the item.
TEST_F(HandBackTest, WithoutTheSignalTheUploadIsUnchanged) {
  // Each kind gets its own server and record. The cell is never set, so the silent hand-back stays
  // pending throughout.
  for (bool failing : {false, true}) {
    SCOPED_TRACE(failing ? "failing hand-back" : "silent hand-back");
    TestServer s;
    net::HttpClient c = test::make_shared_client();  // closed before its server stops
    waits = std::make_shared<RecordedWaits>();
    DeliveryTools t = recording_tools(waits);
    if (failing) {
      t.hand_back = [] { return failing_hand_back(); };
    } else {
      t.hand_back = [rx = cell.second] { return until_true(rx); };
    }
    // A 503 and then a 201: the retry succeeds, and the item is not reported handed back.
    s.route("POST", std::string(kChunkPath), statuses_in_turn({503, 201}));
    auto sent = run(rt, upload_audio_chunk(c, settings_for(s.url(), "tok", 3), make_chunk("sess-1", 1), t));
    EXPECT_EQ(sent.kind, UploadStatus::Sent);
    EXPECT_FALSE(sent.handed_back);
    EXPECT_EQ(s.request_count(), 2U);
    EXPECT_EQ(waits->all().size(), 1U);

    // Rerouting the same server keeps its request count. Two retries add three requests to the
    // earlier two, five in all, and their two waits join the earlier one, three in all.
    s.route("POST", std::string(kChunkPath), TestResponse::json(500, "{}"));
    auto failed = run(rt, upload_audio_chunk(c, settings_for(s.url(), "tok", 2), make_chunk("sess-1", 2), t));
    EXPECT_EQ(failed.kind, UploadStatus::Failed);
    EXPECT_FALSE(failed.handed_back);
    EXPECT_EQ(failed.error, "HTTP 500");
    EXPECT_EQ(failed.status, 500);
    ASSERT_TRUE(failed.item.has_value());
    expect_intact(*failed.item, 2, 3000);
    EXPECT_EQ(s.request_count(), 5U);
    EXPECT_EQ(waits->all().size(), 3U);
  }
}

}  // namespace
}  // namespace kavro::outbox
