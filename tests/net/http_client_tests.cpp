#include <atomic>
#include <expected>
#include <memory>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include "net/http_client.h"
#include "runtime/runtime.h"
#include "support/socket_helpers.h"
#include "support/temp_dir.h"
#include "support/test_server.h"
#include "support/test_time.h"

namespace kavro {
namespace {

using namespace std::chrono_literals;
using test::TestResponse;
using test::TestServer;

net::HttpClient make_client(const net::HttpClientSettings& settings = net::shared_client_settings()) {
  auto client = net::HttpClient::create(settings);
  if (!client) throw std::runtime_error(client.error().message);
  return *client;
}

asio::awaitable<net::HttpResult> send_task(net::HttpClient client, net::HttpRequest request) {
  co_return co_await client.send(std::move(request));
}

class HttpClientTest : public ::testing::Test {
 protected:
  net::HttpResult send(const net::HttpClient& client, net::HttpRequest request) {
    auto result = rt.spawn("send", send_task(client, std::move(request))).wait();
    if (!result) throw std::runtime_error(result.error().message);
    return *result;
  }
  Runtime rt;
  TestServer server;
  net::HttpClient client = make_client();
};

TEST_F(HttpClientTest, GetCarriesItsHeadersAndReadsStatusHeadersAndBody) {
  TestResponse reply = TestResponse::json(429, R"({"detail":"rate_limited"})");
  reply.headers = {{"Retry-After", " 30 "}};
  server.route("GET", "/api/v1/referrals/me", reply);

  net::HttpRequest request(net::HttpMethod::get, server.url("/api/v1/referrals/me?x=1"));
  request.bearer("tok-123").header("Accept", "application/json");
  auto result = send(client, std::move(request));

  ASSERT_TRUE(result.has_value()) << result.error().message;
  EXPECT_EQ(result->status, 429);
  EXPECT_EQ(result->body, R"({"detail":"rate_limited"})");
  EXPECT_EQ(result->headers.get("retry-after"), "30");
  EXPECT_EQ(result->headers.get("CONTENT-TYPE"), "application/json");
  EXPECT_FALSE(result->headers.get("X-Absent").has_value());

  ASSERT_EQ(server.request_count(), 1u);
  const auto seen = server.requests().front();
  EXPECT_EQ(seen.method, "GET");
  EXPECT_EQ(seen.target, "/api/v1/referrals/me?x=1");
  EXPECT_EQ(seen.header("Authorization"), "Bearer tok-123");
  EXPECT_EQ(seen.header("Accept"), "application/json");
  EXPECT_EQ(seen.header("User-Agent"), "KavroClient/0.1.0");
}

TEST_F(HttpClientTest, DefaultClientSendsNoUserAgent) {
  auto plain = make_client(net::HttpClientSettings{});
  auto result = send(plain, net::HttpRequest(net::HttpMethod::get, server.url("/x")));
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->status, 404);
  EXPECT_FALSE(server.requests().front().header("User-Agent").has_value());
}

TEST_F(HttpClientTest, JsonBodyIsCompactWithItsContentType) {
  server.route("POST", "/api/v1/auth/login", TestResponse::json(200, "{}"));
  net::HttpRequest request(net::HttpMethod::post, server.url("/api/v1/auth/login"));
  request.json(Json{{"password", "p w"}, {"email", "a@b.c"}});
  ASSERT_TRUE(send(client, std::move(request)).has_value());
  const auto seen = server.requests().front();
  EXPECT_EQ(seen.body, R"({"email":"a@b.c","password":"p w"})");
  EXPECT_EQ(seen.header("Content-Type"), "application/json");
  EXPECT_FALSE(seen.header("Expect").has_value());
}

TEST_F(HttpClientTest, BodilessPostSendsAnEmptyBodyAndNoContentType) {
  server.route("POST", "/api/v1/auth/logout", TestResponse::json(204, ""));
  auto result = send(client, net::HttpRequest(net::HttpMethod::post, server.url("/api/v1/auth/logout")));
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->status, 204);
  const auto seen = server.requests().front();
  EXPECT_EQ(seen.method, "POST");
  EXPECT_EQ(seen.header("Content-Length"), "0");
  EXPECT_FALSE(seen.header("Content-Type").has_value());
}

struct MethodCase {
  net::HttpMethod method;
  const char* name;
};
void PrintTo(const MethodCase& c, std::ostream* os) { *os << c.name; }

class HttpMethods : public HttpClientTest, public ::testing::WithParamInterface<MethodCase> {};

TEST_P(HttpMethods, MethodAndBodyArrive) {
  const auto& c = GetParam();
  server.route(c.name, "/item", TestResponse::json(200, R"({"ok":true})"));
  net::HttpRequest request(c.method, server.url("/item"));
  request.json(Json{{"k", 1}});
  auto result = send(client, std::move(request));
  ASSERT_TRUE(result.has_value()) << result.error().message;
  EXPECT_EQ(result->status, 200);
  const auto seen = server.requests().front();
  EXPECT_EQ(seen.method, c.name);
  EXPECT_EQ(seen.body, R"({"k":1})");
}

INSTANTIATE_TEST_SUITE_P(Methods, HttpMethods,
                         ::testing::Values(MethodCase{net::HttpMethod::post, "POST"}, MethodCase{net::HttpMethod::put, "PUT"},
                                           MethodCase{net::HttpMethod::patch, "PATCH"},
                                           MethodCase{net::HttpMethod::delete_, "DELETE"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(HttpClientTest, MultipartPartsArriveInOrderWithTheirBytesIntact) {
  server.route("POST", "/api/v1/sessions/s1/audio-chunks", TestResponse::json(201, "{}"));
  std::vector<std::byte> tutor(300000);
  std::vector<std::byte> student(70001);
  std::mt19937 random(7);
  for (auto& b : tutor) b = static_cast<std::byte>(random());
  for (auto& b : student) b = static_cast<std::byte>(random());
  tutor[0] = std::byte{0};
  tutor[1] = std::byte{'\r'};
  tutor[2] = std::byte{'\n'};

  net::HttpRequest request(net::HttpMethod::post, server.url("/api/v1/sessions/s1/audio-chunks"));
  request.multipart({net::MultipartPart::text_part("sessionId", "s1"), net::MultipartPart::text_part("chunkIndex", "3"),
                     net::MultipartPart::file_part("tutorAudio", "tutor_000003.wav", "audio/wav", tutor),
                     net::MultipartPart::file_part("studentAudio", "student_000003.wav", "audio/wav", student)});
  auto result = send(client, std::move(request));
  ASSERT_TRUE(result.has_value()) << result.error().message;
  EXPECT_EQ(result->status, 201);

  const auto seen = server.requests().front();
  EXPECT_TRUE(seen.header("Content-Type").value_or("").starts_with("multipart/form-data; boundary="));
  ASSERT_EQ(seen.parts.size(), 4u);
  EXPECT_EQ(seen.parts[0].name, "sessionId");
  EXPECT_EQ(seen.parts[0].content, "s1");
  EXPECT_EQ(seen.parts[0].filename, "");
  EXPECT_EQ(seen.parts[0].content_type, "");
  EXPECT_EQ(seen.parts[1].name, "chunkIndex");
  EXPECT_EQ(seen.parts[1].content, "3");
  EXPECT_EQ(seen.parts[2].name, "tutorAudio");
  EXPECT_EQ(seen.parts[2].filename, "tutor_000003.wav");
  EXPECT_EQ(seen.parts[2].content_type, "audio/wav");
  EXPECT_EQ(seen.parts[2].content, std::string(reinterpret_cast<const char*>(tutor.data()), tutor.size()));
  EXPECT_EQ(seen.parts[3].name, "studentAudio");
  EXPECT_EQ(seen.parts[3].content, std::string(reinterpret_cast<const char*>(student.data()), student.size()));
}

// A file part read from an open file: its bytes arrive whole, read from the file as the request
// goes out, also when sent twice from the same descriptor (a retry). A file shorter than the size
// given ends the exchange with an error instead of a part shorter than announced.
TEST_F(HttpClientTest, FilePartsAreStreamedFromAnOpenFile) {
  server.route("POST", "/upload", TestResponse::json(201, "{}"));
  test::TempDir dir;
  std::string bytes(333333, '\0');
  std::mt19937 random(11);
  for (auto& b : bytes) b = static_cast<char>(random());
  const auto path = dir.path() / "part.bin";
  {
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  for (int round = 0; round < 2; ++round) {
    net::HttpRequest request(net::HttpMethod::post, server.url("/upload"));
    request.multipart({net::MultipartPart::text_part("k", "v"),
                       net::MultipartPart::file_part("f", "part.bin", "application/octet-stream",
                                                     net::PartFile{fd, bytes.size()})});
    auto result = send(client, std::move(request));
    ASSERT_TRUE(result.has_value()) << result.error().message;
    EXPECT_EQ(result->status, 201);
    const auto seen = server.requests().back();
    ASSERT_EQ(seen.parts.size(), 2u);
    EXPECT_EQ(seen.parts[1].filename, "part.bin");
    EXPECT_TRUE(seen.parts[1].content == bytes) << "round " << round << ": " << seen.parts[1].content.size() << " bytes";
  }

  const std::size_t requests = server.request_count();
  net::HttpRequest longer(net::HttpMethod::post, server.url("/upload"));
  longer.multipart({net::MultipartPart::file_part("f", "part.bin", "application/octet-stream",
                                                  net::PartFile{fd, bytes.size() + 1000})});
  auto refused = send(client, std::move(longer));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message, net::kPartFileUnreadableText);
  EXPECT_EQ(server.request_count(), requests) << "no request was taken";
  ::close(fd);
}

TEST_F(HttpClientTest, RequestTimeOutFires) {
  server.route("GET", "/slow", [] {
    TestResponse r = TestResponse::json(200, "{}");
    r.delay = 30s;
    return r;
  }());
  net::HttpRequest request(net::HttpMethod::get, server.url("/slow"));
  request.with_timeout(200ms);
  auto result = send(client, std::move(request));
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind, net::HttpErrorKind::timeout);
  EXPECT_TRUE(result.error().is_timeout());
  EXPECT_FALSE(result.error().message.empty());
}

TEST_F(HttpClientTest, RequestTimeOutReplacesTheClientsOverallLimit) {
  net::HttpClientSettings settings = net::shared_client_settings();
  settings.overall_timeout = 150ms;
  auto strict = make_client(settings);
  // The first reply waits until the client has given up on it; the second comes well after the
  // client's own limit.
  test::Latch gave_up;
  auto replies = std::make_shared<std::atomic<int>>(0);
  server.route("GET", "/slow", [gave_up, replies](const test::RecordedRequest&) {
    TestResponse slow = TestResponse::json(200, R"({"late":true})");
    if (replies->fetch_add(1) == 0) {
      gave_up.wait();
    } else {
      slow.delay = 600ms;
    }
    return slow;
  });

  auto bounded = send(strict, net::HttpRequest(net::HttpMethod::get, server.url("/slow")));
  gave_up.open();
  ASSERT_FALSE(bounded.has_value());
  EXPECT_EQ(bounded.error().kind, net::HttpErrorKind::timeout);

  net::HttpRequest patient(net::HttpMethod::get, server.url("/slow"));
  patient.with_timeout(test::hang_limit());
  auto result = send(strict, std::move(patient));
  ASSERT_TRUE(result.has_value()) << result.error().message;
  EXPECT_EQ(result->body, R"({"late":true})");
}

TEST_F(HttpClientTest, ClosedPortIsAConnectFailure) {
  auto result = send(client, net::HttpRequest(net::HttpMethod::get, fmt::format("http://127.0.0.1:{}/", test::closed_port())));
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind, net::HttpErrorKind::connect);
  EXPECT_TRUE(result.error().is_connect());
  EXPECT_FALSE(result.error().is_timeout());
}

TEST_F(HttpClientTest, ConnectTimeOutFiresWhenNobodyAnswers) {
  test::UnresponsiveListener silent;
  net::HttpClientSettings settings = net::shared_client_settings();
  settings.connect_timeout = 200ms;
  auto impatient = make_client(settings);
  auto result = send(impatient, net::HttpRequest(net::HttpMethod::get, fmt::format("http://127.0.0.1:{}/", silent.port())));
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind, net::HttpErrorKind::timeout);
}

TEST(HttpClientTls, UntrustedCertificateIsATlsFailure) {
  const test::TempDir folder;
  auto files = test::make_self_signed_certificate(folder.path().string());
  {
    TestServer tls_server(test::TestServerOptions{files.certificate, files.key});
    tls_server.route("GET", "/api/v1/health", TestResponse::json(200, "{}"));
    Runtime rt;
    auto client = make_client();
    auto result = rt.spawn("tls", send_task(client, net::HttpRequest(net::HttpMethod::get, tls_server.url("/api/v1/health")))).wait();
    ASSERT_TRUE(result.has_value());
    ASSERT_FALSE(result->has_value());
    EXPECT_EQ(result->error().kind, net::HttpErrorKind::tls) << result->error().message;
    EXPECT_TRUE(result->error().is_connect());
    EXPECT_EQ(tls_server.request_count(), 0u);
  }
}

TEST_F(HttpClientTest, AuthorizationStaysWithItsOriginAcrossRedirects) {
  TestServer other;  // another port: another origin
  auto redirecting = make_client();  // closes its connections before `other` stops
  other.route("GET", "/landing", TestResponse::json(200, R"({"where":"other"})"));
  server.route("GET", "/away", TestResponse::redirect(302, other.url("/landing")));
  server.route("GET", "/here", TestResponse::redirect(302, "/final"));
  server.route("GET", "/final", TestResponse::json(200, R"({"where":"same"})"));

  // A request without a body may follow to another origin; its token stays behind.
  net::HttpRequest away(net::HttpMethod::get, server.url("/away"));
  away.bearer("secret-token").header("X-Kavro-Client", "0.1.11 windows");
  auto result = send(redirecting, std::move(away));
  ASSERT_TRUE(result.has_value()) << result.error().message;
  EXPECT_EQ(result->body, R"({"where":"other"})");
  EXPECT_EQ(result->url, other.url("/landing"));
  ASSERT_EQ(other.request_count(), 1u);
  EXPECT_FALSE(other.requests()[0].header("Authorization").has_value());

  net::HttpRequest here(net::HttpMethod::get, server.url("/here"));
  here.bearer("secret-token");
  auto same = send(redirecting, std::move(here));
  ASSERT_TRUE(same.has_value());
  EXPECT_EQ(same->body, R"({"where":"same"})");
  const auto final_request = server.requests().back();
  EXPECT_EQ(final_request.path, "/final");
  EXPECT_EQ(final_request.header("Authorization"), "Bearer secret-token");
}

// A body never follows a redirect to another origin, whatever the status: the exchange ends with
// the status and the target, and the other origin hears nothing. To its own origin it may.
TEST_F(HttpClientTest, ABodyIsNotCarriedToAnotherOrigin) {
  TestServer other;
  auto redirecting = make_client();
  other.fallback([](const test::RecordedRequest&) { return TestResponse::json(200, "{}"); });
  server.route("POST", "/landing", TestResponse::json(200, R"({"where":"same"})"));
  server.route("GET", "/landing", TestResponse::json(200, R"({"where":"same"})"));  // 301-303 turn a POST into a GET
  for (int status : {301, 302, 303, 307, 308}) {
    SCOPED_TRACE(status);
    const std::string away = fmt::format("/away-{}", status);
    server.route("POST", away, TestResponse::redirect(status, other.url("/landing")));
    for (bool token : {false, true}) {
      net::HttpRequest request(net::HttpMethod::post, server.url(away));
      request.json(Json{{"password", "hunter2"}});
      if (token) request.bearer("secret-token");
      auto result = send(redirecting, std::move(request));
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error().kind, net::HttpErrorKind::refused_redirect);
      EXPECT_TRUE(result.error().is_refused());
      EXPECT_NE(result.error().message.find(fmt::format("HTTP {}", status)), std::string::npos) << result.error().message;
      EXPECT_NE(result.error().message.find(other.url("/landing")), std::string::npos) << result.error().message;
    }
    const std::string here = fmt::format("/here-{}", status);
    server.route("POST", here, TestResponse::redirect(status, "/landing"));
    net::HttpRequest same(net::HttpMethod::post, server.url(here));
    same.json(Json{{"a", 1}}).bearer("secret-token");
    auto followed = send(redirecting, std::move(same));
    ASSERT_TRUE(followed.has_value()) << followed.error().message;
    EXPECT_EQ(followed->body, R"({"where":"same"})");
  }
  EXPECT_EQ(other.request_count(), 0u);
  // 307 and 308 keep the method and the body on the same origin, with the token.
  const auto last = server.requests().back();
  EXPECT_EQ(last.path, "/landing");
  EXPECT_EQ(last.body, R"({"a":1})");
  EXPECT_EQ(last.header("Authorization"), "Bearer secret-token");
}

// An address rule (every request with a token or a password has one) holds for the request's own
// address, refused before any connection, and for each redirect's target before anything is sent.
TEST_F(HttpClientTest, AnAddressRuleHoldsAtEveryHop) {
  TestServer elsewhere(test::elsewhere_options());  // not this computer, to the rule
  auto redirecting = make_client();
  elsewhere.fallback([](const test::RecordedRequest&) { return TestResponse::json(200, "{}"); });
  const std::string tricky = fmt::format("http://localhost:80@127.0.0.2:{}/api/v1/tutors/me", elsewhere.port());
  for (const std::string& url : {elsewhere.url("/api/v1/tutors/me"), tricky}) {
    net::HttpRequest direct(net::HttpMethod::get, url);
    direct.bearer("secret-token");
    auto refused = send(redirecting, std::move(direct));
    ASSERT_FALSE(refused.has_value()) << url;
    EXPECT_EQ(refused.error().kind, net::HttpErrorKind::refused_address);
    EXPECT_EQ(refused.error().message, "server address must use https");
    net::HttpRequest password(net::HttpMethod::post, url);
    password.json(Json{{"password", "hunter2"}}).carrying_password();
    EXPECT_EQ(send(redirecting, std::move(password)).error().kind, net::HttpErrorKind::refused_address) << url;
  }

  server.route("GET", "/away", TestResponse::redirect(302, elsewhere.url("/landing")));
  net::HttpRequest with_token(net::HttpMethod::get, server.url("/away"));
  with_token.bearer("secret-token");
  auto refused = send(redirecting, std::move(with_token));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind, net::HttpErrorKind::refused_redirect);
  EXPECT_EQ(refused.error().message,
            "HTTP 302 redirect refused: server address must use https: " + elsewhere.url("/landing"));
  EXPECT_EQ(elsewhere.request_count(), 0u);

  // Without a rule the same redirect is followed.
  auto followed = send(redirecting, net::HttpRequest(net::HttpMethod::get, server.url("/away")));
  ASSERT_TRUE(followed.has_value()) << followed.error().message;
  EXPECT_EQ(elsewhere.request_count(), 1u);
}

TEST(HttpClientTls, HttpsNeverRedirectsToHttp) {
  test::TestCertificate certificate;
  TestServer plain;
  plain.fallback([](const test::RecordedRequest&) { return TestResponse::json(200, "{}"); });
  {
    TestServer tls_server(test::TestServerOptions{certificate.files().certificate, certificate.files().key});
    tls_server.route("GET", "/ok", TestResponse::json(200, R"({"tls":true})"));
    tls_server.route("GET", "/down", TestResponse::redirect(301, plain.url("/landing")));
    tls_server.route("GET", "/up", TestResponse::redirect(302, "/ok"));
    Runtime rt;
    net::HttpClientSettings settings;
    settings.ca_file = certificate.files().certificate;
    auto client = make_client(settings);
    auto get = [&](const std::string& path) {
      return rt.spawn("tls", send_task(client, net::HttpRequest(net::HttpMethod::get, tls_server.url(path)))).wait().value();
    };
    auto ok = get("/up");
    ASSERT_TRUE(ok.has_value()) << ok.error().message;
    EXPECT_EQ(ok->body, R"({"tls":true})");
    auto down = get("/down");
    ASSERT_FALSE(down.has_value());
    EXPECT_EQ(down.error().kind, net::HttpErrorKind::refused_redirect);
    EXPECT_EQ(down.error().message, "HTTP 301 redirect from https to http refused: " + plain.url("/landing"));
  }
  EXPECT_EQ(plain.request_count(), 0u);
}

// A sink takes a success's body as it comes; a failure's body stays in the reply, only its start.
TEST_F(HttpClientTest, ABodySinkTakesSuccessfulBodiesOnly) {
  const std::string big(3 * 1024 * 1024 + 7, 'p');
  server.route("GET", "/doc", TestResponse::text(200, big));
  server.route("GET", "/missing", TestResponse::text(404, std::string(200 * 1024, 'e')));
  auto sunk = std::make_shared<std::string>();
  auto pieces = std::make_shared<int>(0);
  auto request_to = [&](const std::string& path) {
    net::HttpRequest request(net::HttpMethod::get, server.url(path));
    request.body_sink = [sunk, pieces](std::string_view piece) -> std::expected<void, std::string> {
      sunk->append(piece);
      ++*pieces;
      return {};
    };
    return request;
  };
  auto whole = send(client, request_to("/doc"));
  ASSERT_TRUE(whole.has_value()) << whole.error().message;
  EXPECT_EQ(whole->status, 200);
  EXPECT_TRUE(whole->body.empty());
  EXPECT_TRUE(*sunk == big);
  EXPECT_GT(*pieces, 1);

  sunk->clear();
  auto missing = send(client, request_to("/missing"));
  ASSERT_TRUE(missing.has_value()) << missing.error().message;
  EXPECT_EQ(missing->status, 404);
  EXPECT_EQ(missing->body, std::string(net::kMaxUnsunkReplyBytes, 'e'));
  EXPECT_TRUE(sunk->empty());

  // The bound counts what the sink took; the sink's own error ends the exchange with its text.
  net::HttpRequest bounded = request_to("/doc");
  bounded.max_body_bytes = 1024 * 1024;
  auto too_large = send(client, std::move(bounded));
  ASSERT_FALSE(too_large.has_value());
  EXPECT_EQ(too_large.error().kind, net::HttpErrorKind::too_large);
  EXPECT_EQ(too_large.error().message, "the server's reply is larger than 1 MiB");
  net::HttpRequest refusing(net::HttpMethod::get, server.url("/doc"));
  refusing.body_sink = [](std::string_view) -> std::expected<void, std::string> {
    return std::unexpected(std::string("No space left on device"));
  };
  auto refused = send(client, std::move(refusing));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message, "No space left on device");
}

TEST_F(HttpClientTest, ConnectionsAreReusedAcrossRequests) {
  server.route("GET", "/ping", TestResponse::json(200, "{}"));
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(send(client, net::HttpRequest(net::HttpMethod::get, server.url("/ping"))).has_value());
  EXPECT_EQ(server.distinct_connections(), 1u);
}

TEST_F(HttpClientTest, AtMostTwoIdleConnectionsAreKept) {
  // Each burst is held at the server until all its requests arrived, so they run at once.
  auto hold_until = [this](std::size_t count) {
    return [this, count](const test::RecordedRequest&) {
      server.wait_for_requests(count);
      return TestResponse::json(200, "{}");
    };
  };
  auto burst = [&](std::size_t size) {
    std::vector<TaskHandle<net::HttpResult>> tasks;
    for (std::size_t i = 0; i < size; ++i) {
      tasks.push_back(rt.spawn("burst", send_task(client, net::HttpRequest(net::HttpMethod::get, server.url("/hold")))));
    }
    for (auto& t : tasks) {
      auto r = t.wait();
      ASSERT_TRUE(r.has_value());
      ASSERT_TRUE(r->has_value()) << r->error().message;
    }
  };
  server.route("GET", "/hold", hold_until(6));
  burst(6);
  std::set<int> first_ports;
  for (const auto& r : server.requests()) first_ports.insert(r.client_port);
  ASSERT_EQ(first_ports.size(), 6u);

  server.route("GET", "/hold", hold_until(9));
  burst(3);
  const auto all = server.requests();
  int reused = 0;
  for (std::size_t i = 6; i < all.size(); ++i) reused += first_ports.count(all[i].client_port) ? 1 : 0;
  EXPECT_GE(reused, 1);  // idle connections are kept ...
  EXPECT_LE(reused, 2);  // ... but no more than two
}

TEST_F(HttpClientTest, ManyRequestsFromSeveralTasksAtOnce) {
  server.route("POST", "/echo", [](const test::RecordedRequest& r) { return TestResponse::json(200, r.body); });
  std::vector<TaskHandle<int>> tasks;
  for (int t = 0; t < 8; ++t) {
    tasks.push_back(rt.spawn("client", [](net::HttpClient c, std::string url, int id) -> asio::awaitable<int> {
      int matched = 0;
      for (int i = 0; i < 10; ++i) {
        net::HttpRequest request(net::HttpMethod::post, url);
        request.json(Json{{"task", id}, {"i", i}});
        auto expected_body = dump_json(Json{{"task", id}, {"i", i}});
        auto result = co_await c.send(std::move(request));
        if (result && result->status == 200 && result->body == expected_body) ++matched;
      }
      co_return matched;
    }(client, server.url("/echo"), t)));
  }
  for (auto& t : tasks) EXPECT_EQ(t.wait(), 10);
  EXPECT_EQ(server.request_count(), 80u);
  EXPECT_LT(server.distinct_connections(), 80u);
}

TEST_F(HttpClientTest, CancellingTheTaskEndsTheRequestAtOnce) {
  TestResponse slow = TestResponse::json(200, "{}");
  slow.delay = 60s;
  server.route("GET", "/slow", slow);
  auto task = rt.spawn("cancel-me", send_task(client, net::HttpRequest(net::HttpMethod::get, server.url("/slow"))));
  ASSERT_TRUE(server.wait_for_requests(1));
  task.cancel();
  auto result = task.wait();
  ASSERT_TRUE(result.has_value());
  ASSERT_FALSE(result->has_value());
  EXPECT_EQ(result->error().kind, net::HttpErrorKind::cancelled);
}

TEST_F(HttpClientTest, SendBlockingWorksOffTheRuntimeAndStopsOnRequest) {
  server.route("GET", "/ok", TestResponse::json(200, R"({"ok":1})"));
  auto ok = client.send_blocking(net::HttpRequest(net::HttpMethod::get, server.url("/ok")));
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(ok->body, R"({"ok":1})");

  TestResponse slow = TestResponse::json(200, "{}");
  slow.delay = 60s;
  server.route("GET", "/slow", slow);
  std::stop_source stop;
  std::thread stopper([&] {
    server.wait_for_requests(2);
    stop.request_stop();
  });
  auto stopped = client.send_blocking(net::HttpRequest(net::HttpMethod::get, server.url("/slow")), stop.get_token());
  stopper.join();
  ASSERT_FALSE(stopped.has_value());
  EXPECT_EQ(stopped.error().kind, net::HttpErrorKind::cancelled);
}

TEST_F(HttpClientTest, UnreadBodyEndsTheExchangeAtTheHeaders) {
  TestResponse stalled = TestResponse::json(200, R"({"never":"read"})");
  stalled.headers = {{"X-Session", "abc"}};
  // The body would come after the request's own limit: a client that waited for it fails.
  stalled.body_delay = 2 * test::hang_limit();
  server.route("POST", "/api/v1/sessions/s1/stop", stalled);
  net::HttpRequest request(net::HttpMethod::post, server.url("/api/v1/sessions/s1/stop"));
  request.json(Json{{"reason", "user"}}).with_timeout(test::hang_limit());
  request.read_body = false;
  auto result = send(client, std::move(request));
  ASSERT_TRUE(result.has_value()) << result.error().message;
  EXPECT_EQ(result->status, 200);
  EXPECT_EQ(result->headers.get("X-Session"), "abc");
  EXPECT_TRUE(result->body.empty());
}

// A body bound: a reply up to it arrives whole; a longer one fails as it passes the bound.
TEST_F(HttpClientTest, BodyLongerThanItsBoundFails) {
  server.route("GET", "/package", TestResponse::text(200, std::string(4 * 1024 * 1024, 'k')));
  for (const std::size_t bound : {std::size_t{4 * 1024 * 1024}, std::size_t{4 * 1024 * 1024 - 1}, std::size_t{0}}) {
    net::HttpRequest request(net::HttpMethod::get, server.url("/package"));
    request.max_body_bytes = bound;
    auto result = send(client, std::move(request));
    if (bound == 4 * 1024 * 1024) {
      ASSERT_TRUE(result.has_value()) << result.error().message;
      EXPECT_EQ(result->body.size(), bound);
    } else {
      ASSERT_FALSE(result.has_value()) << bound;
      EXPECT_EQ(result.error().kind, net::HttpErrorKind::too_large);
      EXPECT_NE(result.error().message.find("larger than"), std::string::npos) << result.error().message;
    }
  }
  // Every request has a bound, and a reply whose status decides is answered at it.
  EXPECT_EQ(net::HttpRequest().max_body_bytes, net::kDefaultMaxReplyBytes);
  net::HttpRequest status_only(net::HttpMethod::get, server.url("/package"));
  status_only.max_body_bytes = 1024;
  status_only.body_errors_ignored = true;
  auto answered = send(client, std::move(status_only));
  ASSERT_TRUE(answered.has_value()) << answered.error().message;
  EXPECT_EQ(answered->status, 200);
  EXPECT_LE(answered->body.size(), 1024u);
}

// A reply cut off in its body: a failure of the exchange, unless the request ignores body errors,
// which then answers the status with the bytes that came.
TEST_F(HttpClientTest, BodyCutShortFailsUnlessBodyErrorsAreIgnored) {
  TestResponse cut = TestResponse::json(201, R"({"stored":true})");
  cut.cut_body_after = 4;
  server.route("POST", "/api/v1/sessions/s1/screenshots", cut);
  for (bool ignored : {false, true}) {
    SCOPED_TRACE(ignored);
    net::HttpRequest request(net::HttpMethod::post, server.url("/api/v1/sessions/s1/screenshots"));
    request.json(Json{{"n", 1}}).with_timeout(test::hang_limit());
    request.body_errors_ignored = ignored;
    auto result = send(client, std::move(request));
    if (!ignored) {
      ASSERT_FALSE(result.has_value());
      continue;
    }
    ASSERT_TRUE(result.has_value()) << result.error().message;
    EXPECT_EQ(result->status, 201);
    EXPECT_EQ(result->body, R"({"st)");
  }
  // Without a reply at all there is still nothing to answer.
  net::HttpRequest refused(net::HttpMethod::post, fmt::format("http://127.0.0.1:{}/x", test::closed_port()));
  refused.body_errors_ignored = true;
  auto none = send(client, std::move(refused));
  ASSERT_FALSE(none.has_value());
  EXPECT_TRUE(none.error().is_connect());
}

TEST_F(HttpClientTest, HeaderWithALineBreakIsRefusedBeforeSending) {
  net::HttpRequest request(net::HttpMethod::get, server.url("/x"));
  request.bearer("tok\r\nX-Injected: 1");
  auto result = send(client, std::move(request));
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind, net::HttpErrorKind::other);
  EXPECT_EQ(result.error().message, "header `Authorization` has a line break");
  EXPECT_EQ(server.request_count(), 0u);
}

TEST_F(HttpClientTest, UnsupportedSchemeIsRefused) {
  auto result = send(client, net::HttpRequest(net::HttpMethod::get, "file:///etc/passwd"));
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind, net::HttpErrorKind::other);
}

TEST(HttpClientSettingsTest, SharedClientHasTheProgramsLimits) {
  const auto s = net::shared_client_settings();
  EXPECT_EQ(s.connect_timeout, 6s);
  EXPECT_EQ(s.overall_timeout, 25s);
  EXPECT_EQ(s.max_idle_connections, 2u);
  EXPECT_EQ(s.user_agent, "KavroClient/0.1.0");
  const net::HttpClientSettings defaults;
  EXPECT_FALSE(defaults.connect_timeout || defaults.overall_timeout || defaults.max_idle_connections);
  EXPECT_TRUE(defaults.user_agent.empty());
}

}  // namespace
}  // namespace kavro
