// What leaves the program at its network edge: every request that carries the login token goes
// only to an address that may carry it, whichever part of the program sends it, and a lesson's
// upload and a generation request never follow a redirect that would take their bodies away.
// Against stand-in servers on 127.0.0.1, and one on 127.0.0.2 that stands for a host elsewhere.
#include <memory>
#include <string>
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

}  // namespace
}  // namespace kavro
