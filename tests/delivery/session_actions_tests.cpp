// Session actions against the stand-in server: the four outcomes, the three-attempt limit, the
// per-attempt time-out against a server that accepts and stays silent, and the bodies they carry.
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "delivery/delivery_support.h"
#include "support/shared_client.h"
#include "outbox/markers.h"
#include "outbox/session_actions.h"
#include "runtime/runtime.h"
#include "support/socket_helpers.h"
#include "support/test_server.h"

namespace kavro::outbox {
namespace {

using namespace delivery_testing;
using namespace std::chrono_literals;
using test::TestResponse;
using test::TestServer;

TEST(SessionBodyTest, SessionBodyHasItsFourKeysSortedAndCompact) {
  core::AppConfig s = settings_for("http://x");
  EXPECT_EQ(dump_json(build_session_body(s, "sid-1")),
            R"({"chunkIntervalSec":10,"language":"en","lessonContext":"","sessionId":"sid-1"})");
}

TEST(SessionBodyTest, StopBodyOfALessonWithoutChunks) {
  core::AppConfig s = settings_for("http://x");
  s.language = "pt-BR";
  EXPECT_EQ(dump_json(build_stop_summary(s, "sid-1", StopSummary{})),
            R"({"chunkIntervalSec":10,"finalChunkIndex":null,"language":"pt-BR","lessonContext":"",)"
            R"("screenshotsCount":0,"screenshotsDiscarded":0,"sessionId":"sid-1","skippedChunkIndexes":[]})");
  StopSummary summary{41, 12, 3, {4, 17}};
  EXPECT_EQ(dump_json(build_stop_summary(s, "sid-1", summary)),
            R"({"chunkIntervalSec":10,"finalChunkIndex":41,"language":"pt-BR","lessonContext":"",)"
            R"("screenshotsCount":12,"screenshotsDiscarded":3,"sessionId":"sid-1","skippedChunkIndexes":[4,17]})");
}

// A stored stop report reads back as the stop body expects it.
TEST(SessionBodyTest, StoredSummaryReaderAcceptsAndRefusesAsDocumented) {
  auto read = [](std::string_view summary) {
    return parse_pending_stop(fmt::format(R"({{"sessionId":"s","summary":{}}})", summary));
  };
  auto without_final = read(R"({"screenshotsCount":2,"screenshotsDiscarded":1,"skippedChunkIndexes":[3]})");
  ASSERT_TRUE(without_final.has_value()) << without_final.error();
  EXPECT_FALSE(without_final->summary.final_chunk_index.has_value());
  auto with_unknown =
      read(R"({"finalChunkIndex":5,"screenshotsCount":2,"screenshotsDiscarded":1,"skippedChunkIndexes":[],"x":1})");
  ASSERT_TRUE(with_unknown.has_value());
  EXPECT_EQ(with_unknown->summary.final_chunk_index, 5u);
  EXPECT_FALSE(read(R"({"screenshotsCount":2,"screenshotsDiscarded":1})").has_value());
  EXPECT_FALSE(
      read(R"({"screenshotsCount":2,"screenshotsCount":3,"screenshotsDiscarded":1,"skippedChunkIndexes":[]})")
          .has_value());
}

class SessionActionTest : public ::testing::Test {
 protected:
  SessionCallOutcome act(const std::string& url, std::uint32_t max_retries,
                         std::optional<std::chrono::milliseconds> timeout = std::nullopt,
                         const net::HttpClient* with = nullptr) {
    return run(rt, session_action_request(with ? *with : client, settings_for(url, "tok-9", max_retries), "abc",
                                          "start", Json{{"k", 1}}, recording_tools(waits, timeout)));
  }
  Runtime rt;
  net::HttpClient client = test::make_shared_client();
  std::shared_ptr<RecordedWaits> waits = std::make_shared<RecordedWaits>();
};

TEST_F(SessionActionTest, OutcomesByTheServersAnswers) {
  struct Case {
    std::vector<int> statuses;
    std::uint32_t max_retries;
    SessionCallOutcome outcome;
    std::size_t requests;
  };
  const Case cases[] = {
      {{200}, 3, SessionCallOutcome::Ok, 1},
      {{204}, 3, SessionCallOutcome::Ok, 1},
      {{503, 503, 200}, 3, SessionCallOutcome::Ok, 3},
      {{503}, 3, SessionCallOutcome::Failed, 3},
      {{503}, 10, SessionCallOutcome::Failed, 3},
      {{503}, 1, SessionCallOutcome::Failed, 2},
      {{503}, 0, SessionCallOutcome::Failed, 1},
      {{409}, 3, SessionCallOutcome::Rejected, 1},
      {{404}, 3, SessionCallOutcome::Rejected, 1},
      {{400}, 3, SessionCallOutcome::Rejected, 1},
      {{401}, 3, SessionCallOutcome::Unauthorized, 1},
      {{503, 401}, 3, SessionCallOutcome::Unauthorized, 2},
      {{408}, 3, SessionCallOutcome::Failed, 3},
      {{429}, 3, SessionCallOutcome::Failed, 3},
      {{304}, 2, SessionCallOutcome::Failed, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "first status " << c.statuses.front() << ", retries " << c.max_retries);
    TestServer server;
    net::HttpClient own = test::make_shared_client();  // closed before its server stops
    waits = std::make_shared<RecordedWaits>();
    server.route("POST", "/api/v1/sessions/abc/start", statuses_in_turn(c.statuses));
    EXPECT_EQ(act(server.url(), c.max_retries, std::nullopt, &own), c.outcome);
    EXPECT_EQ(server.request_count(), c.requests);
    const auto delays = waits->all();
    EXPECT_EQ(delays.size(), c.requests - 1);
    for (std::size_t i = 0; i < delays.size(); ++i) {
      EXPECT_GE(delays[i], i == 0 ? 255u : 765u);
      EXPECT_LE(delays[i], i == 0 ? 345u : 1035u);
    }
  }
}

TEST_F(SessionActionTest, NoServerIsOkWithoutARequest) {
  EXPECT_EQ(act("", 3), SessionCallOutcome::Ok);
  EXPECT_TRUE(waits->all().empty());
}

TEST_F(SessionActionTest, ASilentServerCountsAsAFailedAttemptEachTime) {
  TestServer server;
  TestResponse silent = TestResponse::json(200, "{}");
  silent.delay = 30s;  // accepts, reads the request, and says nothing
  server.route("POST", "/api/v1/sessions/abc/start", silent);
  // The per-attempt limit is 4 s in the program; the test gives it 200 ms.
  EXPECT_EQ(act(server.url(), 1, 200ms), SessionCallOutcome::Failed);
  EXPECT_EQ(server.request_count(), 2u);
  EXPECT_EQ(waits->all().size(), 1u);
}

TEST_F(SessionActionTest, TheReplyBodyIsNeverWaitedFor) {
  TestServer server;
  TestResponse slow_body = TestResponse::json(200, R"({"long":"answer"})");
  // Headers at once, the body only after the attempt's limit: an attempt that waited for the body
  // would fail. The limit is a hang limit, so that a busy machine's slow headers still come within it.
  slow_body.body_delay = 2 * test::hang_limit();
  server.route("POST", "/api/v1/sessions/abc/start", slow_body);
  EXPECT_EQ(act(server.url(), 2, test::hang_limit()), SessionCallOutcome::Ok);
  EXPECT_EQ(server.request_count(), 1u);
}

TEST_F(SessionActionTest, UnreachableAddressesFailAfterEveryAttemptAndMalformedOnesAtOnce) {
  EXPECT_EQ(act(fmt::format("http://127.0.0.1:{}", test::closed_port()), 3), SessionCallOutcome::Failed);
  EXPECT_EQ(waits->all().size(), 2u);
  // An address the token's rule cannot read is refused at once, without a retry.
  waits = std::make_shared<RecordedWaits>();
  EXPECT_EQ(act("http://127.0.0.1:notaport", 1), SessionCallOutcome::Failed);
  EXPECT_TRUE(waits->all().empty());
}

TEST_F(SessionActionTest, StopRequestCarriesTheStopBody) {
  TestServer server;
  server.route("POST", "/api/v1/sessions/abc/stop", TestResponse::json(200, ""));
  core::AppConfig s = settings_for(server.url(), "tok-9");
  auto outcome = run(rt, send_stop_request(client, s, "abc", StopSummary{2, 5, 1, {1}}, recording_tools(waits)));
  EXPECT_EQ(outcome, SessionCallOutcome::Ok);
  ASSERT_EQ(server.request_count(), 1u);
  const auto seen = server.requests().front();
  EXPECT_EQ(seen.target, "/api/v1/sessions/abc/stop");
  EXPECT_EQ(seen.header("Content-Type"), "application/json");
  EXPECT_EQ(seen.header("Authorization"), "Bearer tok-9");
  EXPECT_FALSE(seen.header("X-Kavro-Client").has_value());
  EXPECT_EQ(seen.body,
            R"({"chunkIntervalSec":10,"finalChunkIndex":2,"language":"en","lessonContext":"",)"
            R"("screenshotsCount":5,"screenshotsDiscarded":1,"sessionId":"abc","skippedChunkIndexes":[1]})");
}

TEST_F(SessionActionTest, NoTokenNoAuthorizationAndTheIdStaysOneSegment) {
  TestServer server;
  core::AppConfig s = settings_for(server.url(), "");
  auto outcome = run(rt, session_action_request(client, s, "x/../y", "start", Json::object(), recording_tools(waits)));
  EXPECT_EQ(outcome, SessionCallOutcome::Rejected);  // the stand-in knows no such session: 404
  ASSERT_EQ(server.request_count(), 1u);
  const auto seen = server.requests().front();
  EXPECT_EQ(seen.target, "/api/v1/sessions/x%2F..%2Fy/start");
  EXPECT_FALSE(seen.header("Authorization").has_value());
  EXPECT_EQ(seen.body, "{}");
  EXPECT_EQ(session_call_outcome_name(outcome), "Rejected");
}

}  // namespace
}  // namespace kavro::outbox
