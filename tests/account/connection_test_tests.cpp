// The connection test against the stand-in server: the probes' order, where it stops, and each
// outcome kind. Nothing here touches the settings.
#include <chrono>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "account/account_test_support.h"
#include "account/connection_test.h"
#include "support/socket_helpers.h"
#include "support/test_time.h"

namespace kavro::account {

// Runs test_server_connection against local TestServers on the fixture's runtime and HTTP client,
// then checks both the returned ConnectionTestResult and the paths the server saw. The tables pin
// the probe order: /api/v1/health, then /health if that fails, then readiness, then the tutor
// record with the token. A failing health pair or a 503 readiness ends the run early. The probe
// helper blocks on run_task until each run finishes, and paths() reads back the requests in
// arrival order. PrintTo renders a result as its JSON, so gtest failure messages show the kind and
// the detail.
void PrintTo(const ConnectionTestResult& result, std::ostream* os) {
  *os << dump_json(connection_test_result_json(result));
}

namespace {

using namespace std::chrono_literals;
using test::TestResponse;
using test::TestServer;

// The probe's limit where a reply must time out: long enough for a loaded machine to answer the
// probes that should succeed beside it; the slow replies below never come within it.
constexpr auto kShortTimeout = 3s;
// Delay given to slow replies. It is ten times kShortTimeout, so a probe bounded by kShortTimeout
// gives up long before the reply is sent.
constexpr auto kNeverInTime = 30s;

// The four paths the probe can request, in the order the tables expect them: two health
// candidates, then readiness, then the tutor record.
constexpr std::string_view kApiHealth = "/api/v1/health";
constexpr std::string_view kHealth = "/health";
constexpr std::string_view kReady = "/api/v1/ready";
// This is the only probe that carries the token. In TokenIsTrimmedAndABlankOneIsNotSent, the
// health and readiness requests have no Authorization header.
constexpr std::string_view kTutor = "/api/v1/tutors/me";

// One TestServer, runtime and HTTP client are shared by every probe in a test. Tests that need a
// server routed differently create their own TestServer and pass its url.
class ConnectionTest : public ::testing::Test {
 protected:
  // `timeout`: the probe's own; by default one that only a hang reaches.
  ConnectionTestResult probe(std::string url, std::string token, std::chrono::milliseconds timeout = test::hang_limit()) {
    // Blocks until the connection-test task finishes on runtime_. The url and token go in as
    // given, so trimming and normalisation are checked as the job of the code under test.
    return test::run_task(runtime_, test_server_connection(http_, std::move(url), std::move(token), timeout));
  }
  // Request paths of server_ in arrival order, compared against the expected probe sequence.
  std::vector<std::string> paths() const {
    std::vector<std::string> seen;
    for (const auto& request : server_.requests()) seen.push_back(request.path);
    return seen;
  }

  // Routes set on this server stay in place across the probes of one test, so its request count
  // adds up across probes (see the 3u and 6u checks).
  TestServer server_;
  Runtime runtime_;
  // Goes first: its transfer thread ends while the runtime, whose executors a finished transfer
  // still holds, is there.
  net::HttpClient http_ = test::make_shared_client();
};

// Builds an expected result whose ok flag comes from the kind, so every table row stays
// consistent: only ConnectionTestKind::ok gives ok == true.
ConnectionTestResult result(ConnectionTestKind kind, std::string detail) {
  return ConnectionTestResult{kind == ConnectionTestKind::ok, kind, std::move(detail)};
}

// For each row, routes a fresh server with the given statuses, runs one probe, and checks both the
// result and the exact list of paths requested. The path list pins where the probe stops.
TEST_F(ConnectionTest, ProbesInOrderAndStopsAtTheFirstThatSettles) {
  struct Row {
    std::string name;
    std::map<std::string_view, int> statuses;  // unrouted paths answer 404
    std::string token;
    ConnectionTestResult expected;
    std::vector<std::string> probed;
  };
  // Owned strings for the expected path lists, because Row::probed holds std::string while the
  // routes use string_views.
  const std::string api_health(kApiHealth), health(kHealth), ready(kReady), tutor(kTutor);
  // A 404 or 500 health answer falls through to /health; if neither gives 200, the last status is
  // reported and readiness is never asked. A 503 readiness stops the run, but a missing (404) or
  // 500 readiness does not. A 401 at the tutor path splits by token: empty gives logged_out, a
  // kvs1_ prefix gives expired, and anything else gives auth. A 404 tutor path still counts as OK
  // with HTTP 200.
  const std::vector<Row> rows = {
      {"all well", {{kApiHealth, 200}, {kReady, 200}, {kTutor, 200}}, "kvs1_t",
       result(ConnectionTestKind::ok, "OK (HTTP 200)"), {api_health, ready, tutor}},
      {"second health candidate", {{kApiHealth, 404}, {kHealth, 200}, {kReady, 200}, {kTutor, 204}}, "kvs1_t",
       result(ConnectionTestKind::ok, "OK (HTTP 204)"), {api_health, health, ready, tutor}},
      {"no healthy candidate", {{kApiHealth, 500}, {kHealth, 502}, {kReady, 200}, {kTutor, 200}}, "",
       result(ConnectionTestKind::server, "HTTP 502"), {api_health, health}},
      {"not ready", {{kApiHealth, 200}, {kReady, 503}, {kTutor, 200}}, "",
       result(ConnectionTestKind::server, "Server is up but not ready (HTTP 503)"), {api_health, ready}},
      {"readiness unknown", {{kApiHealth, 200}, {kTutor, 200}}, "",
       result(ConnectionTestKind::ok, "OK (HTTP 200)"), {api_health, ready, tutor}},
      {"readiness broken", {{kApiHealth, 200}, {kReady, 500}, {kTutor, 403}}, "abc",
       result(ConnectionTestKind::server, "HTTP 403"), {api_health, ready, tutor}},
      {"no tutor endpoint", {{kApiHealth, 200}, {kReady, 200}}, "abc",
       result(ConnectionTestKind::ok, "OK (HTTP 200)"), {api_health, ready, tutor}},
      {"signed out", {{kApiHealth, 200}, {kReady, 200}, {kTutor, 401}}, "",
       result(ConnectionTestKind::logged_out, "HTTP 401"), {api_health, ready, tutor}},
      {"session ended", {{kApiHealth, 200}, {kReady, 200}, {kTutor, 401}}, "kvs1_old",
       result(ConnectionTestKind::expired, "HTTP 401"), {api_health, ready, tutor}},
      {"access token refused", {{kApiHealth, 200}, {kReady, 200}, {kTutor, 401}}, "abcd",
       result(ConnectionTestKind::auth, "HTTP 401"), {api_health, ready, tutor}},
      {"server error", {{kApiHealth, 200}, {kReady, 200}, {kTutor, 500}}, "abcd",
       result(ConnectionTestKind::server, "HTTP 500"), {api_health, ready, tutor}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // A fresh server per row, so requests from earlier rows never mix into the path list.
    TestServer server;
    for (const auto& [path, status] : row.statuses) {
      // The body is a fixed object that the probe never interprets; only the status drives the
      // outcome.
      server.route("GET", std::string(path), TestResponse::json(status, R"({"not":"read"})"));
    }
    // Uses the fixture's default timeout, which only a hang reaches, so no row here depends on
    // timing.
    auto got = probe(server.url(), row.token);
    EXPECT_EQ(got, row.expected) << got.detail;
    std::vector<std::string> seen;
    for (const auto& request : server.requests()) {
      seen.push_back(request.path);
      // Every probe is a GET, including the request that carries the token.
      EXPECT_EQ(request.method, "GET");
    }
    EXPECT_EQ(seen, row.probed);
  }
}

TEST_F(ConnectionTest, AddressIsNormalisedAndAnEmptyOneSendsNothing) {
  server_.route("GET", std::string(kApiHealth), TestResponse::json(200, "{}"));
  server_.route("GET", std::string(kTutor), TestResponse::json(200, "{}"));
  // Whitespace and trailing slashes around the address must be stripped before paths are appended.
  auto got = probe("  " + server_.url() + "///  ", "");
  EXPECT_EQ(got, result(ConnectionTestKind::ok, "OK (HTTP 200)"));
  ASSERT_FALSE(paths().empty());
  // Compares the target as sent, so any leftover slash from the padded address would show up here.
  EXPECT_EQ(server_.requests().front().target, kApiHealth);

  // Each of these normalises to an empty address and fails before any request is made. The count
  // below therefore stays at the three requests of the first probe: health, unrouted readiness,
  // tutor.
  for (std::string blank : {"", "   ", "  ///"}) {
    EXPECT_EQ(probe(blank, "kvs1_t"), result(ConnectionTestKind::network, "Server URL is empty"));
  }
  EXPECT_EQ(server_.request_count(), 3u);
}

TEST_F(ConnectionTest, TokenIsTrimmedAndABlankOneIsNotSent) {
  server_.route("GET", std::string(kApiHealth), TestResponse::json(200, "{}"));
  server_.route("GET", std::string(kTutor), TestResponse::json(401, "{}"));

  // A whitespace-only token counts as no token. The run still reaches the tutor path, and its 401
  // maps to logged_out.
  EXPECT_EQ(probe(server_.url(), "  \t "), result(ConnectionTestKind::logged_out, "HTTP 401"));
  auto requests = server_.requests();
  // Three requests per probe: health, readiness (unrouted, so 404) and tutor.
  ASSERT_EQ(requests.size(), 3u);
  for (const auto& request : requests) EXPECT_FALSE(request.header("Authorization").has_value()) << request.path;

  // The padding and newline are trimmed, leaving a kvs1_ token. The 401 therefore maps to expired,
  // and the header carries the trimmed value.
  EXPECT_EQ(probe(server_.url(), "  kvs1_abc \n"), result(ConnectionTestKind::expired, "HTTP 401"));
  requests = server_.requests();
  // The count adds up across both probes, so indexes 3 to 5 belong to the second probe.
  ASSERT_EQ(requests.size(), 6u);
  EXPECT_FALSE(requests[3].header("Authorization").has_value());  // health carries no token
  EXPECT_FALSE(requests[4].header("Authorization").has_value());  // nor does readiness
  EXPECT_EQ(requests[5].header("Authorization"), "Bearer kvs1_abc");
}

// A timeout on the first health candidate is not final. The probe moves on to /health, whose 500
// becomes the server outcome, and readiness is never requested.
TEST_F(ConnectionTest, TimedOutHealthCandidateMovesOnToTheNext) {
  TestResponse slow = TestResponse::json(200, "{}");
  slow.delay = kNeverInTime;
  server_.route("GET", std::string(kApiHealth), slow);
  server_.route("GET", std::string(kHealth), TestResponse::json(500, "{}"));
  EXPECT_EQ(probe(server_.url(), "", kShortTimeout), result(ConnectionTestKind::server, "HTTP 500"));
  EXPECT_EQ(paths(), (std::vector<std::string>{std::string(kApiHealth), std::string(kHealth)}));
}

TEST_F(ConnectionTest, TransportFailuresAreNetwork) {
  // Nothing listens on this port, so the connection is refused. That maps to the fixed connect
  // text rather than the client's own message.
  const std::string refused = fmt::format("http://127.0.0.1:{}", test::closed_port());
  EXPECT_EQ(probe(refused, "kvs1_t"), result(ConnectionTestKind::network, "Unable to connect to server"));

  TestResponse slow = TestResponse::json(200, "{}");
  slow.delay = kNeverInTime;
  server_.route("GET", std::string(kApiHealth), slow);
  // Both health candidates hang, so no status arrives and the outcome is the timeout text.
  server_.route("GET", std::string(kHealth), slow);
  EXPECT_EQ(probe(server_.url(), "", kShortTimeout), result(ConnectionTestKind::network, "Connection timed out"));

  // A separate server, so the hanging health routes on server_ do not apply. Here health answers,
  // readiness is unrouted, and the run reaches the slow tutor path.
  TestServer tutor_slow;
  tutor_slow.route("GET", std::string(kApiHealth), TestResponse::json(200, "{}"));
  tutor_slow.route("GET", std::string(kTutor), slow);
  EXPECT_EQ(probe(tutor_slow.url(), "", kShortTimeout), result(ConnectionTestKind::network, "Connection timed out"));
}

// The server closes each connection without replying. The detail is the HTTP client's own message,
// not the connect-failure text, so the test only requires it to be non-empty.
TEST_F(ConnectionTest, AConnectionClosedWithoutAReplyIsNetworkWithTheClientsText) {
  test::ClosingServer silent;
  auto got = probe(silent.url(), "");
  EXPECT_FALSE(got.ok);
  EXPECT_EQ(got.kind, ConnectionTestKind::network);
  EXPECT_FALSE(got.detail.empty());
  EXPECT_NE(got.detail, "Unable to connect to server");
  EXPECT_EQ(silent.connections(), 2u);  // both health candidates, nothing more
}

}  // namespace
}  // namespace kavro::account
