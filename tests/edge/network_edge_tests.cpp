// What leaves the program at its network edge: every request that carries the login token goes
// only to an address that may carry it, whichever part of the program sends it, and a lesson's
// upload and a generation request never follow a redirect that would take their bodies away, and
// loopback traffic never goes through a proxy. Against stand-in servers on 127.0.0.1, and one on
// 127.0.0.2 that stands for a host elsewhere.
#include <array>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "account/connection_test.h"
#include "account/requests.h"
#include "calendar/calendar_hub.h"
#include "calendar/calendar_relay.h"
#include "calendar/generation_requests.h"
#include "calendar/pdf_downloads.h"
#include "delivery/delivery_support.h"
#include "net/http_client.h"
#include "outbox/session_actions.h"
#include "outbox/uploads.h"
#include "runtime/runtime.h"
#include "session/start_request.h"
#include "support/socket_helpers.h"
#include "support/temp_dir.h"
#include "support/test_server.h"

namespace kavro {
namespace {

using test::TestResponse;
using test::TestServer;
using namespace delivery_testing;

constexpr std::string_view kRefused = "server address must use https";

net::HttpClient make_client(const net::HttpClientSettings& settings = net::shared_client_settings()) {
  auto client = net::HttpClient::create(settings);
  if (!client) throw std::runtime_error(client.error().message);
  return *client;
}

class NetworkEdgeTest : public ::testing::Test {
 protected:
  NetworkEdgeTest() {
    elsewhere.fallback([](const test::RecordedRequest&) { return TestResponse::json(200, "{}"); });
  }

  // The stored addresses that must never get the token: a host elsewhere over plain http, and the
  // same host behind a local-looking user part.
  std::vector<std::string> insecure_addresses() const {
    return {elsewhere.url(), fmt::format("http://localhost:80@127.0.0.2:{}", elsewhere.port())};
  }

  TestServer elsewhere{test::elsewhere_options()};
  Runtime rt;
  net::HttpClient client = make_client();
  test::TempDir dir;
};

// Every part of the program that sends the token, given a stored address that may not carry it:
// the request is refused with a text the page can show, and nothing reaches the address.
TEST_F(NetworkEdgeTest, NoRequestCarriesTheTokenToAnAddressThatMayNotCarryIt) {
  for (const std::string& address : insecure_addresses()) {
    SCOPED_TRACE(address);
    core::AppConfig settings = settings_for(address, "kvs1_secret");
    settings.local_captures_dir = (dir.path() / "captures").string();

    // The calendar: its own requests and the pages' relay.
    auto hub = std::make_shared<calendar::CalendarHub>(make_client(), std::make_shared<core::CornerWindowState>());
    auto hub_reply = run(rt, calendar::calendar_hub_request(hub->client, settings, net::HttpMethod::get,
                                                            "/api/v1/appointments", std::nullopt));
    EXPECT_EQ(hub_reply, std::unexpected(std::string(kRefused)));
    calendar::CalendarEnv calendar_env;
    calendar_env.settings = [settings] { return settings; };
    EXPECT_EQ(run(rt, calendar::calendar_api(hub, calendar_env, "GET", "/api/v1/students", std::nullopt)),
              std::unexpected(std::string(kRefused)));

    // The lesson: its start, uploads (refused at once, not retried, the item kept) and actions.
    const auto start = session::request_session_start(client, settings, "sess-1", std::nullopt, std::nullopt);
    EXPECT_EQ(start.kind, session::StartOutcome::Kind::Refused);
    EXPECT_EQ(start.code, kRefused);
    auto waits = std::make_shared<RecordedWaits>();
    auto upload = run(rt, outbox::upload_audio_chunk(client, settings, make_chunk("sess-1", 1), recording_tools(waits)));
    EXPECT_EQ(upload.kind, outbox::UploadStatus::Failed);
    EXPECT_EQ(upload.error, kRefused);
    EXPECT_TRUE(upload.item.has_value());
    EXPECT_TRUE(waits->all().empty());
    EXPECT_EQ(run(rt, outbox::session_action_request(client, settings, "sess-1", "stop", Json::object(),
                                                     recording_tools(waits))),
              outbox::SessionCallOutcome::Failed);

    // Generations and the documents.
    calendar::GenerationEnv generation_env{[settings] { return settings; }};
    EXPECT_EQ(run(rt, calendar::generations_api(generation_env, "GET", "/api/v1/generations", std::nullopt)),
              std::unexpected(std::string(kRefused)));
    calendar::PdfDownloadEnv pdf_env;
    pdf_env.settings = [settings] { return settings; };
    EXPECT_EQ(run(rt, calendar::download_conspect_pdf(pdf_env, "lesson-1", std::nullopt)),
              std::unexpected(std::string(kRefused)));
    EXPECT_EQ(run(rt, calendar::generation_download_pdf(pdf_env, "g1", "plan", std::nullopt)),
              std::unexpected(std::string(kRefused)));

    // The account: sign-out everywhere, and the connection test with a token.
    auto revoked = run(rt, account::revoke_session(client, address, "kvs1_secret", true));
    ASSERT_FALSE(revoked.has_value());
    EXPECT_EQ(revoked.error(), account::account_error(core::AccountErrorKind::Validation, kRefused));
    const auto tested = run(rt, account::test_server_connection(client, address, "kvs1_secret"));
    EXPECT_FALSE(tested.ok);
    EXPECT_EQ(tested.detail, kRefused);
  }
  EXPECT_EQ(elsewhere.request_count(), 0u);
}

// An upload's audio and a generation request's text never follow a redirect to another origin, nor
// from https to plain http; the failure names the status and the target and the item is kept.
TEST_F(NetworkEdgeTest, UploadsAndGenerationRequestsDoNotFollowRedirectsAway) {
  TestServer server;
  TestServer other;
  other.fallback([](const test::RecordedRequest&) { return TestResponse::json(201, "{}"); });
  test::TestCertificate certificate;
  TestServer secure(test::TestServerOptions{certificate.files().certificate, certificate.files().key});
  net::HttpClientSettings trusting = net::shared_client_settings();
  trusting.ca_file = certificate.files().certificate;
  auto tls_client = make_client(trusting);
  const std::string chunk_path = "/api/v1/sessions/sess-1/audio-chunks";
  for (int status : {301, 302, 303, 307, 308}) {
    SCOPED_TRACE(status);
    for (const std::string& target : {other.url("/taken"), elsewhere.url("/taken")}) {
      server.route("POST", chunk_path, TestResponse::redirect(status, target));
      auto moved = run(rt, outbox::upload_audio_chunk(client, settings_for(server.url(), "kvs1_secret", 0),
                                                      make_chunk("sess-1", 1)));
      EXPECT_EQ(moved.kind, outbox::UploadStatus::Failed);
      EXPECT_NE(moved.error.find(fmt::format("HTTP {} redirect", status)), std::string::npos) << moved.error;
      EXPECT_NE(moved.error.find(target), std::string::npos) << moved.error;
      EXPECT_TRUE(moved.item.has_value());

      server.route("POST", "/api/v1/generations", TestResponse::redirect(status, target));
      calendar::GenerationEnv generation_env{[&server] { return settings_for(server.url(), "kvs1_secret"); }};
      calendar::GenerationSubmit submit;
      submit.kind = "homework";
      submit.text = "the lesson's topics";
      submit.idempotency_key = "key-1";
      auto generated = run(rt, calendar::generation_submit(generation_env, std::make_shared<calendar::GenStaging>(),
                                                           submit));
      ASSERT_FALSE(generated.has_value());
      EXPECT_NE(generated.error().find(fmt::format("HTTP {} redirect", status)), std::string::npos) << generated.error();
      EXPECT_NE(generated.error().find(target), std::string::npos) << generated.error();
    }
    secure.route("POST", chunk_path, TestResponse::redirect(status, other.url("/taken")));
    auto down = run(rt, outbox::upload_audio_chunk(tls_client, settings_for(secure.url(), "kvs1_secret", 0),
                                                   make_chunk("sess-1", 1)));
    EXPECT_EQ(down.kind, outbox::UploadStatus::Failed);
    EXPECT_EQ(down.error, fmt::format("HTTP {} redirect from https to http refused: {}", status, other.url("/taken")));
  }
  EXPECT_EQ(other.request_count(), 0u);
  EXPECT_EQ(elsewhere.request_count(), 0u);
}

// Sets the proxy variables of the environment for a test's span and puts back what was there.
class ProxyEnvironment {
 public:
  static constexpr std::array kProxyNames = {"http_proxy", "HTTP_PROXY", "https_proxy",
                                             "HTTPS_PROXY", "all_proxy",  "ALL_PROXY"};
  static constexpr std::array kNoProxyNames = {"no_proxy", "NO_PROXY"};

  // Every proxy variable names `proxy`, and `no_proxy` is the environment's no-proxy list.
  ProxyEnvironment(const std::string& proxy, const std::string& no_proxy) {
    for (const char* name : kProxyNames) replace(name, proxy);
    replace(kNoProxyNames[0], no_proxy);
    replace(kNoProxyNames[1], std::nullopt);
  }
  ~ProxyEnvironment() {
    for (const auto& [name, value] : saved_) {
      if (value) {
        ::setenv(name, value->c_str(), 1);
      } else {
        ::unsetenv(name);
      }
    }
  }
  ProxyEnvironment(const ProxyEnvironment&) = delete;
  ProxyEnvironment& operator=(const ProxyEnvironment&) = delete;

 private:
  void replace(const char* name, const std::optional<std::string>& value) {
    const char* was = std::getenv(name);
    saved_.emplace_back(name, was != nullptr ? std::optional<std::string>(was) : std::nullopt);
    if (value) {
      ::setenv(name, value->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }

  std::vector<std::pair<const char*, std::optional<std::string>>> saved_;
};

// Plain http may carry a password or the token only to this computer, because loopback traffic
// never leaves it: a proxy named by the environment (here a listener that answers 403 and keeps
// what reaches it) is passed by for every spelling of a loopback host, while an https request to
// any other host still goes through it, unless the environment's own no-proxy list names the host.
TEST_F(NetworkEdgeTest, LoopbackRequestsNeverGoThroughAProxy) {
  RawCaptureServer proxy(403);
  TestServer server;
  server.route("POST", "/api/v1/auth/login", TestResponse::json(401, "{}"));
  server.route("GET", "/api/v1/appointments", TestResponse::json(200, "[]"));
  ProxyEnvironment environment(proxy.url(), "127.0.0.2");

  auto sign_in = [this](const std::string& address) {
    return run(rt, account::post_auth_action(client, address, "login",
                                             Json{{"email", "t@example.com"}, {"password", "hunter2"}}, std::nullopt,
                                             core::AccountErrorKind::InvalidCredentials));
  };

  const int port = server.port();
  std::size_t arrived = 0;
  for (const std::string& address :
       {server.url(), fmt::format("http://localhost:{}", port), fmt::format("http://LOCALHOST:{}", port),
        fmt::format("http://127.1:{}", port), fmt::format("http://%6cocalhost:{}", port)}) {
    SCOPED_TRACE(address);
    // A sign-in: the password goes to the server itself.
    auto signed_in = sign_in(address);
    ASSERT_FALSE(signed_in.has_value());
    EXPECT_EQ(signed_in.error().kind, core::AccountErrorKind::InvalidCredentials);
    // A request with the token.
    auto hub = std::make_shared<calendar::CalendarHub>(client, std::make_shared<core::CornerWindowState>());
    auto listed = run(rt, calendar::calendar_hub_request(hub->client, settings_for(address, "kvs1_secret"),
                                                         net::HttpMethod::get, "/api/v1/appointments", std::nullopt));
    ASSERT_TRUE(listed.has_value()) << listed.error();
    EXPECT_EQ(listed->status, 200);
    arrived += 2;
    ASSERT_EQ(server.request_count(), arrived);
  }
  const auto seen = server.requests();
  EXPECT_NE(seen.front().body.find("hunter2"), std::string::npos);
  EXPECT_EQ(seen.back().header("Authorization"), "Bearer kvs1_secret");
  // IPv6 loopback: nothing listens there, and the refusal must come from the host itself.
  const int closed = test::closed_port();
  for (const std::string& address :
       {fmt::format("http://[::1]:{}", closed), fmt::format("http://[0:0:0:0:0:0:0:1]:{}", closed)}) {
    SCOPED_TRACE(address);
    auto signed_in = sign_in(address);
    ASSERT_FALSE(signed_in.has_value());
    EXPECT_EQ(signed_in.error().kind, core::AccountErrorKind::Network);
  }
  EXPECT_TRUE(proxy.requests().empty()) << proxy.requests().front().request_line;

  // https to another host keeps the proxy...
  auto tunnelled = run(rt, client.send(net::HttpRequest(net::HttpMethod::get, "https://kavro-proxy-check.invalid/x")));
  ASSERT_FALSE(tunnelled.has_value());
  const auto through = proxy.requests();
  ASSERT_EQ(through.size(), 1u);
  EXPECT_EQ(through[0].request_line, "CONNECT kavro-proxy-check.invalid:443 HTTP/1.1");
  // ...except to a host of the environment's no-proxy list, reached directly (nothing listens there).
  auto direct = run(rt, client.send(net::HttpRequest(net::HttpMethod::get, fmt::format("https://127.0.0.2:{}/x", closed))));
  ASSERT_FALSE(direct.has_value());
  EXPECT_EQ(direct.error().kind, net::HttpErrorKind::connect) << direct.error().message;
  EXPECT_EQ(proxy.requests().size(), 1u);
}

}  // namespace
}  // namespace kavro
