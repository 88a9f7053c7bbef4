// The pages' calendar relay: which paths and methods pass and what each refusal says, as a table;
// then the relayed requests against the stand-in server.
#include <memory>
#include <optional>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "account/conventions.h"
#include "calendar/calendar_relay.h"
#include "runtime/runtime.h"
#include "support/socket_helpers.h"
#include "support/test_server.h"
#include "support/test_time.h"

namespace kavro::calendar {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view kOk = "";  // passes every check

TEST(CalendarRelayCheckTest, PathsAndMethods) {
  struct Case {
    std::string method;
    std::string path;
    std::string_view refusal;
  };
  const std::string blocked(kBlockedCalendarPath);
  const Case cases[] = {
      // The list.
      {"GET", "/api/v1/appointments", kOk},
      {"GET", "/api/v1/appointments?from=a&to=b", kOk},
      {"PATCH", "/api/v1/appointments/abc", kOk},
      {"GET", "/api/v1/appointmentsx", kBlockedCalendarPath},
      {"GET", "/api/v1/students", kOk},
      {"GET", "/api/v1/students?limit=20", kOk},
      {"GET", "/api/v1/students/42/plan?x=1", kOk},
      {"GET", "/api/v1/subjects", kOk},
      {"GET", "/api/v1/subjects?lang=en", kOk},
      {"GET", "/api/v1/subjects/1", kBlockedCalendarPath},
      {"GET", "/api/v1/lessons", kOk},
      {"GET", "/api/v1/lessons/7/report", kOk},
      {"GET", "/api/v1/lessons?student=1", kOk},
      {"GET", "/api/v1/sessions/interrupted", kOk},
      {"GET", "/api/v1/sessions/interrupted?limit=5", kOk},
      {"GET", "/api/v1/sessions/abc/report", kOk},
      {"GET", "/api/v1/sessions/abc/conspect", kOk},
      {"GET", "/api/v1/sessions/abc/conspect.pdf", kOk},
      {"POST", "/api/v1/sessions/abc/share", kOk},
      {"POST", "/api/v1/sessions/abc/finish-interrupted", kOk},
      {"POST", "/api/v1/sessions/abc/discard", kOk},
      {"GET", "/api/v1/sessions/report", kOk},  // the ending shares the prefix's slash
      {"GET", "/api/v1/sessions/a/b/report", kOk},
      {"GET", "/api/v1/sessions/abc", kBlockedCalendarPath},
      {"GET", "/api/v1/sessions/abc/report?x=1", kBlockedCalendarPath},
      // An ending in a query is no ending of the path: the session's stop stays out of reach.
      {"POST", "/api/v1/sessions/abc/stop?x=/report", kBlockedCalendarPath},
      {"POST", "/api/v1/sessions/abc/start?=/discard", kBlockedCalendarPath},
      {"POST", "/api/v1/sessions/abc/audio-chunks?/share", kBlockedCalendarPath},
      {"GET", "/api/v1/tutors/me", kOk},
      {"GET", "/api/v1/tutors/me?x=1", kBlockedCalendarPath},
      {"GET", "/api/v1/tutors/other", kBlockedCalendarPath},
      {"GET", "/api/v1/calendar-feeds", kOk},
      {"DELETE", "/api/v1/calendar-feeds/9", kOk},
      {"GET", "/api/v1/destruction-acts/3", kOk},
      {"GET", "/api/v1/destruction-acts", kBlockedCalendarPath},
      {"POST", "/api/v1/support", kOk},
      {"GET", "/api/v1/beta/me", kOk},
      {"POST", "/api/v1/beta/surveys/1/shown", kOk},
      {"POST", "/api/v1/beta/surveys/4/shown", kOk},
      {"POST", "/api/v1/beta/surveys/5/shown", kBlockedCalendarPath},
      {"POST", "/api/v1/beta/surveys/12/shown", kBlockedCalendarPath},
      {"GET", "/API/v1/students", kBlockedCalendarPath},
      {"GET", "/api/v1/auth/login", kBlockedCalendarPath},
      {"GET", "", kBlockedCalendarPath},
      // Texts that could step off the list.
      {"GET", "/api/v1/students/../tutors", kBlockedCalendarPath},
      {"GET", "/api/v1/lessons/%2E%2E/x", kBlockedCalendarPath},
      {"GET", "/api/v1/lessons/%2e%2e/x", kBlockedCalendarPath},
      {"GET", "/api/v1/lessons/a%2Fb", kBlockedCalendarPath},
      {"GET", "/api/v1/lessons/a%5cb", kBlockedCalendarPath},
      {"GET", "/api/v1/lessons/a\\b", kBlockedCalendarPath},
      {"GET", "/api/v1/lessons/x#frag", kBlockedCalendarPath},
      {"GET", "/api/v1/lessons/http://evil", kBlockedCalendarPath},
      // Status changes go through the calendar commands.
      {"POST", "/api/v1/appointments/abc/start", kUseCalendarCommands},
      {"POST", "/api/v1/appointments/abc/finish", kUseCalendarCommands},
      {"POST", "/api/v1/appointments/abc/handoff", kUseCalendarCommands},
      {"POST", "/api/v1/appointments/abc/skip?force=1", kUseCalendarCommands},
      {"POST", "/api/v1/appointments/abc/started", kOk},
      {"POST", "/api/v1/appointments/abc/restart", kOk},
      {"POST", "/api/v1/appointments/start/abc", kOk},
      // ...also in the forms the server reads as the same segment: escaped, slashed, in capitals, with
      // parameters.
      {"POST", "/api/v1/appointments/abc/%73tart", kUseCalendarCommands},
      {"POST", "/api/v1/appointments/abc/%73%74%41%52%54", kUseCalendarCommands},
      {"POST", "/api/v1/appointments/abc/start/", kUseCalendarCommands},
      {"POST", "/api/v1/appointments/abc/finish//", kUseCalendarCommands},
      {"POST", "/api/v1/appointments/abc/START", kUseCalendarCommands},
      {"POST", "/api/v1/appointments/abc/HandOff", kUseCalendarCommands},
      {"POST", "/api/v1/appointments/abc/start;x=1", kUseCalendarCommands},
      {"POST", "/api/v1/appointments/abc/start;x=1/", kUseCalendarCommands},
      {"POST", "/api/v1/appointments/abc/start/;x=1", kUseCalendarCommands},
      {"POST", "/api/v1/appointments/abc/sKiP/?force=1", kUseCalendarCommands},
      // A "." segment is taken out before the request goes (by the HTTP client or the server), so the
      // path that arrives would not be the one checked: refused anywhere in the path part, plain,
      // encoded, with parameters, after "//" or in the middle.
      {"POST", "/api/v1/appointments/abc/start/.", kBlockedCalendarPath},
      {"POST", "/api/v1/appointments/abc/skip/./", kBlockedCalendarPath},
      {"POST", "/api/v1/appointments/abc/finish/.?x=1", kBlockedCalendarPath},
      {"POST", "/api/v1/appointments/abc/handoff/.", kBlockedCalendarPath},
      {"POST", "/api/v1/appointments/abc/start/./.", kBlockedCalendarPath},
      {"POST", "/api/v1/appointments/abc/skip;/.", kBlockedCalendarPath},
      {"POST", "/api/v1/appointments/abc/start//.", kBlockedCalendarPath},
      {"POST", "/api/v1/appointments/./5/start/.", kBlockedCalendarPath},
      {"POST", "/api/v1/appointments/abc/start/.;x=1", kBlockedCalendarPath},
      {"POST", "/api/v1/appointments/abc/start/%2e", kBlockedCalendarPath},
      {"POST", "/api/v1/appointments/abc/start/%2E/", kBlockedCalendarPath},
      {"POST", "/api/v1/appointments/abc/start/.%2E", kBlockedCalendarPath},
      {"POST", "/api/v1/appointments/abc/x/..", kBlockedCalendarPath},
      {"PATCH", "/api/v1/appointments/./abc", kBlockedCalendarPath},
      {"GET", "/api/v1/students/42/./plan", kBlockedCalendarPath},
      {"GET", "/api/v1/sessions/./report", kBlockedCalendarPath},
      {"HEAD", "/api/v1/appointments/abc/start/.", kBlockedCalendarPath},  // a path problem first
      // Dots inside a segment, and in the query, are no dot segments.
      {"PATCH", "/api/v1/appointments/abc.1", kOk},
      {"PATCH", "/api/v1/appointments/.abc", kOk},
      {"PATCH", "/api/v1/appointments/abc./x", kOk},
      {"GET", "/api/v1/appointments?from=./x&to=/./", kOk},
      // An escape that does not decode to a letter, digit, "-", ".", "_" or "~" reads differently on
      // the server: refused wherever it is in the path part.
      {"POST", "/api/v1/appointments/abc/skip%20", kBlockedCalendarPath},
      {"POST", "/api/v1/appointments/abc/skip%09", kBlockedCalendarPath},
      {"POST", "/api/v1/appointments/abc/skip%00", kBlockedCalendarPath},
      {"POST", "/api/v1/appointments/abc/start%3Bx=1", kBlockedCalendarPath},
      {"POST", "/api/v1/appointments/abc/%2573tart", kBlockedCalendarPath},
      {"POST", "/api/v1/appointments/abc/skip%", kBlockedCalendarPath},
      {"POST", "/api/v1/appointments/abc/skip%7", kBlockedCalendarPath},
      {"POST", "/api/v1/appointments/abc/skip%zz", kBlockedCalendarPath},
      {"PATCH", "/api/v1/appointments/a%20b", kBlockedCalendarPath},
      {"PATCH", "/api/v1/appointments/abc%2D1", kOk},  // an escaped "-" is a "-"
      // Escapes in the query are the query's own.
      {"GET", "/api/v1/appointments?from=2026-01-01T00%3A00%3A00Z&to=x%20y", kOk},
      // Text that no request address can carry (the HTTP client's address parser refuses a blank, a
      // control character and an address over 8 MB, whatever the server): refused as a path.
      {"GET", "/api/v1/students/a b", kBlockedCalendarPath},
      {"GET", "/api/v1/students/a\tb", kBlockedCalendarPath},
      {"GET", "/api/v1/students/a\x7F", kBlockedCalendarPath},
      {"GET", "/api/v1/students/a\r\nb", kBlockedCalendarPath},
      {"GET", std::string("/api/v1/students/a\0b", 20), kBlockedCalendarPath},
      {"GET", "/api/v1/appointments?from=a b", kBlockedCalendarPath},
      {"GET", "/api/v1/appointments?from=a\tb", kBlockedCalendarPath},
      {"POST", "/api/v1/appointments/abc/start ", kBlockedCalendarPath},
      {"GET", "/api/v1/students/" + std::string(kRelayPathMaxBytes - 17, 's'), kOk},
      {"GET", "/api/v1/students/" + std::string(kRelayPathMaxBytes - 16, 's'), kBlockedCalendarPath},
      {"GET", "/api/v1/students?q=" + std::string(std::size_t{8} * 1024 * 1024, 'q'), kBlockedCalendarPath},
      {"GET", "/api/v1/students/\xC3\xA9l\xC3\xA8ve", kOk},  // bytes above ASCII are the server's to read
      // A path problem comes before a status change, and both before the method.
      {"HEAD", "/api/v1/appointments/../x/start", kBlockedCalendarPath},
      {"HEAD", "/api/v1/appointments/abc/start", kUseCalendarCommands},
      // Methods.
      {"patch", "/api/v1/students/1", kOk},
      {"Delete", "/api/v1/students/1", kOk},
      {"PUT", "/api/v1/students/s-1/plan/order", kOk},  // the study plan's reorder
      {"HEAD", "/api/v1/students", kBlockedCalendarMethod},
      {"OPTIONS", "/api/v1/students", kBlockedCalendarMethod},
      {" GET", "/api/v1/students", kBlockedCalendarMethod},
      {"GET ", "/api/v1/students", kBlockedCalendarMethod},
      {"", "/api/v1/students", kBlockedCalendarMethod},
  };
  for (const Case& c : cases) {
    const auto checked = calendar_api_check(c.method, c.path);
    if (c.refusal.empty()) {
      EXPECT_TRUE(checked) << c.method << " " << c.path << ": " << checked.error();
    } else {
      EXPECT_EQ(checked, std::unexpected(std::string(c.refusal))) << c.method << " " << c.path.substr(0, 60);
    }
  }
  EXPECT_EQ(calendar_api_check("patch", "/api/v1/students/1"), net::HttpMethod::patch);
  EXPECT_EQ(calendar_api_check("put", "/api/v1/students/1"), net::HttpMethod::put);
  EXPECT_EQ(calendar_api_check("delete", "/api/v1/students/1"), net::HttpMethod::delete_);
}

class CalendarRelayTest : public ::testing::Test {
 protected:
  CalendarRelayTest() {
    hub = std::make_shared<CalendarHub>(net::HttpClient::create().value(), std::make_shared<core::CornerWindowState>());
    hub->refresh_requested.store(false);
    settings.server_url = server.url();
    settings.auth_token = "tok-9";
    env.settings = [this] { return settings; };
  }

  std::expected<account::ApiReply, std::string> relay(std::string method, std::string path,
                                                      std::optional<Json> body = std::nullopt) {
    auto done = runtime.spawn("relay", calendar_api(hub, env, std::move(method), std::move(path), std::move(body)))
                    .wait_for(test::hang_limit());
    if (!done || !*done) return std::unexpected(std::string("the relay did not end"));
    return **done;
  }

  test::TestServer server;
  Runtime runtime;
  std::shared_ptr<CalendarHub> hub;
  core::AppConfig settings;
  CalendarEnv env;
};

// Each kind of reply has its bound: the relay's fits the largest list or report, the calendar's
// own requests a far smaller one; a reply over it is an error that says so.
TEST_F(CalendarRelayTest, RepliesAreBoundedPerKind) {
  server.route("GET", "/api/v1/students", test::TestResponse::json(200, "\"" + std::string(kRelayReplyMaxBytes, 's') + "\""));
  EXPECT_EQ(relay("GET", "/api/v1/students"), std::unexpected(std::string("the server's reply is larger than 16 MiB")));
  server.route("GET", "/api/v1/lessons", test::TestResponse::json(200, "\"" + std::string(kCalendarReplyMaxBytes, 'l') + "\""));
  auto under = relay("GET", "/api/v1/lessons");
  ASSERT_TRUE(under) << under.error();
  auto own = runtime.spawn("own", calendar_hub_request(hub->client, settings, net::HttpMethod::get, "/api/v1/lessons",
                                                       std::nullopt)).wait_for(test::hang_limit());
  ASSERT_TRUE(own && *own);
  EXPECT_EQ(**own, std::unexpected(std::string("the server's reply is larger than 4 MiB")));
}

TEST_F(CalendarRelayTest, RelaysAllowedRequestsWithTheirStatusAndBody) {
  server.route("GET", "/api/v1/students", test::TestResponse::json(200, R"([{"id":"s1"}])"));
  server.route("PUT", "/api/v1/students/s1/plan/order", test::TestResponse::json(204, ""));
  server.route("DELETE", "/api/v1/lessons/7", test::TestResponse::json(409, R"({"detail":"locked"})"));
  server.route("POST", "/api/v1/support", test::TestResponse::text(500, "oops"));

  auto read = relay("get", "/api/v1/students?limit=20", Json{{"ignored", false}});
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(*read, (account::ApiReply{200, Json::parse(R"([{"id":"s1"}])")}));
  EXPECT_FALSE(hub->refresh_requested.load());  // a read changes nothing

  auto reorder = relay("PUT", "/api/v1/students/s1/plan/order", Json{{"order", {"t2", "t1"}}});
  ASSERT_TRUE(reorder) << reorder.error();
  EXPECT_EQ(reorder->status, 204);
  EXPECT_TRUE(reorder->body.is_null());
  EXPECT_TRUE(hub->refresh_requested.exchange(false));  // a change: the calendar fetches again

  auto refused = relay("DELETE", "/api/v1/lessons/7", Json(nullptr));
  ASSERT_TRUE(refused);
  EXPECT_EQ(*refused, (account::ApiReply{409, Json{{"detail", "locked"}}}));
  auto failed = relay("POST", "/api/v1/support", Json{{"text", "help"}});
  ASSERT_TRUE(failed);
  EXPECT_EQ(*failed, (account::ApiReply{500, Json("oops")}));
  EXPECT_FALSE(hub->refresh_requested.load());  // neither was a success

  const auto seen = server.requests();
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[0].method, "GET");
  EXPECT_EQ(seen[0].target, "/api/v1/students?limit=20");
  // A body goes with every method (the stand-in does not read a GET's body: its length shows it came).
  EXPECT_EQ(seen[0].header("Content-Length"), "17");
  EXPECT_EQ(seen[0].header("Content-Type"), "application/json");
  EXPECT_EQ(seen[0].header("Authorization"), "Bearer tok-9");
  EXPECT_EQ(seen[0].header("X-Kavro-Client"), account::client_header_value());
  EXPECT_EQ(seen[1].method, "PUT");
  EXPECT_EQ(seen[1].body, R"({"order":["t2","t1"]})");
  EXPECT_EQ(seen[2].body, "");  // a null body is no body
  EXPECT_FALSE(seen[2].header("Content-Type"));
}

TEST_F(CalendarRelayTest, RefusalsSendNothingAndTheServerAddressComesLast) {
  EXPECT_EQ(relay("POST", "/api/v1/sessions/abc/stop?x=/report"), std::unexpected(std::string(kBlockedCalendarPath)));
  EXPECT_EQ(relay("POST", "/api/v1/appointments/a/skip"), std::unexpected(std::string(kUseCalendarCommands)));
  EXPECT_EQ(relay("HEAD", "/api/v1/students"), std::unexpected(std::string(kBlockedCalendarMethod)));
  settings.server_url.clear();
  EXPECT_EQ(relay("HEAD", "/api/v1/students"), std::unexpected(std::string(kBlockedCalendarMethod)));
  EXPECT_EQ(relay("GET", "/api/v1/students"), std::unexpected(std::string(kNoServer)));
  EXPECT_EQ(server.request_count(), 0u);
  EXPECT_FALSE(hub->refresh_requested.load());

  // No reply at all: the HTTP client's text.
  settings.server_url = fmt::format("http://127.0.0.1:{}", test::closed_port());
  const auto unreachable = relay("POST", "/api/v1/students", Json::object());
  ASSERT_FALSE(unreachable);
  EXPECT_EQ(unreachable.error(), "Unable to connect to server");
  EXPECT_FALSE(hub->refresh_requested.load());
}

// A path that no request address can carry is the relay's refusal of a path, not the address
// rule's ("server address must use https"), and nothing is sent.
TEST_F(CalendarRelayTest, PathsNoAddressCanCarryAreRefusedAsPaths) {
  server.fallback([](const test::RecordedRequest&) { return test::TestResponse::json(200, "{}"); });
  for (const std::string& path :
       {std::string("/api/v1/students/a b"), std::string("/api/v1/students/a\tb"),
        std::string("/api/v1/appointments?from=a\nb"),
        "/api/v1/students?q=" + std::string(std::size_t{8} * 1024 * 1024, 'q')}) {
    const auto relayed = relay("GET", path);
    EXPECT_EQ(relayed, std::unexpected(std::string(kBlockedCalendarPath)))
        << path.substr(0, 40) << ": " << (relayed ? "sent" : relayed.error());
  }
  EXPECT_EQ(server.request_count(), 0u);
}

// No dot form of a status change reaches the server, whatever the method and body: the HTTP client
// would have sent "/abc/start/." as "/abc/start/" with the token.
TEST_F(CalendarRelayTest, DotSegmentsNeverReachTheServer) {
  server.fallback([](const test::RecordedRequest&) { return test::TestResponse::json(200, "{}"); });
  for (const std::string path :
       {"/api/v1/appointments/abc/start/.", "/api/v1/appointments/abc/skip/./", "/api/v1/appointments/abc/finish/.?x=1",
        "/api/v1/appointments/abc/handoff/.", "/api/v1/appointments/abc/start/./.", "/api/v1/appointments/abc/skip;/.",
        "/api/v1/appointments/abc/start//.", "/api/v1/appointments/./5/start/.",
        "/api/v1/appointments/abc/start/%2E"}) {
    for (const std::string method : {"POST", "PUT", "GET"}) {
      EXPECT_EQ(relay(method, path, Json{{"note", "x"}}), std::unexpected(std::string(kBlockedCalendarPath)))
          << method << " " << path;
    }
  }
  EXPECT_EQ(server.request_count(), 0u);
  EXPECT_FALSE(hub->refresh_requested.load());
  // A dot inside a segment is sent as it is.
  auto dotted = relay("PATCH", "/api/v1/appointments/abc.1", Json{{"note", "x"}});
  ASSERT_TRUE(dotted) << dotted.error();
  ASSERT_EQ(server.request_count(), 1u);
  EXPECT_EQ(server.requests()[0].target, "/api/v1/appointments/abc.1");
}

}  // namespace
}  // namespace kavro::calendar
