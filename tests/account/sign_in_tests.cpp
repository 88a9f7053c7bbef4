// Sign-in, registration, the registration check and the subject list against the stand-in server,
// with the login kept in the real Secret Service; and the other-account guard.
#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "account/account_test_support.h"
#include "account/records.h"
#include "account/sign_in.h"
#include "support/socket_helpers.h"

namespace kavro::account {
namespace {

using namespace std::chrono_literals;
using test::same_secret;
using test::session_body;
using test::TestResponse;
using K = AccountErrorKind;

// Drives auth_login, auth_register, auth_register_check and auth_subjects against local
// TestServers through test::AccountFixture, which supplies env(), run(), the settings and the
// stored secret. Success cases check the request as sent and that the new login reaches the
// settings, with the token held only as the stored secret. Failure cases check the AccountError,
// and expect_old_login_kept confirms that a login stored earlier is unchanged. The last group sets
// recording_ or queues outbox items to exercise the other-account guard, which refuses the sign-in
// and sends a logout for the fresh session.
constexpr std::string_view kLogin = "/api/v1/auth/login";
constexpr std::string_view kRegister = "/api/v1/auth/register";
constexpr std::string_view kCheck = "/api/v1/auth/register/check";
constexpr std::string_view kSubjects = "/api/v1/subjects";
constexpr std::string_view kLogout = "/api/v1/auth/logout";

constexpr std::string_view kOldToken = "kvs1_oldTokenOfAccountA";
constexpr std::string_view kNewToken = "kvs1_newTokenOfAccountB";
// The spaces are kept in every request: passwords are sent untrimmed while emails are trimmed.
constexpr std::string_view kPaddedPassword = "  s3cret pass  ";

// Adds helpers on top of AccountFixture, which provides server_, timeouts_, recording_ and store_.
class SignIn : public test::AccountFixture {
 protected:
  // The defaults send a padded email and password, so every sign-in also checks that only the
  // email is trimmed.
  std::expected<AccountInfo, AccountError> login(std::string url, std::string email = " ann@example.com ",
                                                 std::string password = std::string(kPaddedPassword)) {
    return run(auth_login(env(), std::move(url), std::move(email), std::move(password)));
  }
  // Routes the login path to answer with kNewToken for the given tutor id, then signs in against
  // server_.
  std::expected<AccountInfo, AccountError> login_as(std::string_view tutor_id) {
    server_.route("POST", std::string(kLogin), TestResponse::json(200, session_body(kNewToken, tutor_id)));
    return login(server_.url());
  }
  // Padded, repeated and blank values, so the registration tests can see which ones are trimmed
  // and which are sent as given.
  RegisterArgs register_args() {
    RegisterArgs args;
    args.server_url = server_.url();
    args.email = " bo@example.com ";
    args.password = std::string(kPaddedPassword);
    args.name = " Bo ";
    args.accepted_documents = {"terms-2024", "privacy", "terms-2024", " "};
    args.subject_slugs = {"math", ""};
    args.captcha_token = "  captcha token ";
    args.invite_code = "  INVITE-7 ";
    return args;
  }
  // The stored login is exactly the old one.
  void expect_old_login_kept() {
    const auto now = settings();
    EXPECT_EQ(now.server_url, "https://old.example");
    EXPECT_TRUE(same_secret(now.auth_token, kOldToken));
    EXPECT_EQ(now.account_tutor_id, "T-old");
    EXPECT_EQ(now.account_email, "old@example.com");
    // Checks both the settings copy and the stored secret, so a login only partly replaced fails
    // here.
    EXPECT_TRUE(same_secret(stored_secret(), kOldToken));
  }
  // Keeps only the recorded requests for one path, moving each match out of the returned copy.
  std::vector<test::RecordedRequest> requests_to(std::string_view path) {
    std::vector<test::RecordedRequest> out;
    for (auto& request : server_.requests()) {
      if (request.path == path) out.push_back(std::move(request));
    }
    return out;
  }
};

// ---- sign-in ------------------------------------------------------------------------------------

TEST_F(SignIn, StoresTheLoginAndAnswersTheAccount) {
  server_.route("POST", std::string(kLogin), TestResponse::json(200, session_body(kNewToken, "T-7", "ann@example.com")));
  // The address is padded with spaces and trailing slashes; the server_url stored afterwards is
  // the normalised form.
  auto info = login("  " + server_.url() + "/// ");
  ASSERT_TRUE(info.has_value()) << dump_json(account_error_json(info.error()));
  EXPECT_EQ(*info, (AccountInfo{"T-7", "Ann", "ann@example.com", "2030-01-01T00:00:00Z"}));

  ASSERT_EQ(server_.request_count(), 1u);
  const auto request = server_.requests().front();
  EXPECT_EQ(request.target, kLogin);
  // The email is trimmed, while the password keeps its spaces.
  EXPECT_EQ(request.body, R"({"email":"ann@example.com","password":"  s3cret pass  "})");
  EXPECT_EQ(request.header("Content-Type"), "application/json");
  EXPECT_FALSE(request.header("Authorization").has_value());
  // Sign-in requests carry neither a token nor the client header.
  EXPECT_FALSE(request.header("X-Kavro-Client").has_value());

  const auto now = settings();
  EXPECT_EQ(now.server_url, server_.url());
  EXPECT_TRUE(same_secret(now.auth_token, kNewToken));
  EXPECT_EQ(now.account_tutor_id, "T-7");
  EXPECT_EQ(now.account_email, "ann@example.com");
  EXPECT_EQ(now.account_name, "Ann");
  // The token is in the keyring, not in the settings file.
  EXPECT_TRUE(same_secret(stored_secret(), kNewToken));
  // Reading the raw settings file catches the token being written there in addition to the stored
  // secret.
  EXPECT_TRUE(test::lacks_secret(test::read_file(settings_file()), kNewToken));
}

TEST_F(SignIn, EmptyEmailAndPasswordAreSentAsTheyAre) {
  server_.route("POST", std::string(kLogin), TestResponse::json(200, session_body(kNewToken, "T-7")));
  // Empty credentials are not checked locally; they are posted as they are, for the server to
  // judge.
  ASSERT_TRUE(login(server_.url(), "", "").has_value());
  EXPECT_EQ(server_.requests().front().body, R"({"email":"","password":""})");
}

TEST_F(SignIn, TutorWithoutEmailStoresAnEmptyOne) {
  for (std::string body : {std::string(R"({"token":"kvs1_n","expiresAt":"e","tutor":{"id":"T1","name":"Ann","email":null},"x":1})"),
                           std::string(R"({"token":"kvs1_n","expiresAt":"e","tutor":{"id":"T1","name":"Ann"}})")}) {
    // Resets to the same old login before each body, so both bodies are read from the same
    // starting point.
    store_login("https://old.example", std::string(kOldToken), "T-old");
    server_.route("POST", std::string(kLogin), TestResponse::json(200, body));
    auto info = login(server_.url());
    ASSERT_TRUE(info.has_value()) << body;
    EXPECT_EQ(info->email, "");
    // An absent email is reported and stored as an empty string, never as null.
    EXPECT_EQ(dump_json(account_info_json(*info)), R"({"tutorId":"T1","name":"Ann","email":"","expiresAt":"e"})");
    EXPECT_EQ(settings().account_email, "");
  }
}

TEST_F(SignIn, FailureStatusesBecomeAccountErrorsAndStoreNothing) {
  store_login("https://old.example", std::string(kOldToken), "T-old");
  struct Row {
    int status;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    AccountError expected;
  };
  // The code is filled only from snake_case details, so "Invalid credentials" gives none.
  // Retry-After counts only on a 429 and only as plain seconds: +7 gives 7, an HTTP date gives
  // none, and a 503's Retry-After is dropped. For sign-in, 401 is InvalidCredentials and 403 is
  // RegistrationDisabled.
  const std::vector<Row> rows = {
      {400, {}, R"({"detail":"bad_email"})", error(K::Validation, "HTTP 400", std::nullopt, "bad_email")},
      {401, {}, R"({"detail":"Invalid credentials"})", error(K::InvalidCredentials, "HTTP 401")},
      {403, {}, "", error(K::RegistrationDisabled, "HTTP 403")},
      {404, {}, "not json", error(K::Server, "HTTP 404")},
      {409, {}, R"({"detail":"email_taken"})", error(K::EmailTaken, "HTTP 409", std::nullopt, "email_taken")},
      {422, {}, R"({"detail":[{"loc":"email"}]})", error(K::Validation, "HTTP 422")},
      {429, {{"Retry-After", "30"}}, R"({"detail":"rate_limited"})", error(K::RateLimited, "HTTP 429", 30, "rate_limited")},
      {429, {{"Retry-After", "+7"}}, "", error(K::RateLimited, "HTTP 429", 7)},
      {429, {{"Retry-After", "Wed, 21 Oct 2015 07:28:00 GMT"}}, "", error(K::RateLimited, "HTTP 429")},
      {429, {}, "", error(K::RateLimited, "HTTP 429")},
      {503, {{"Retry-After", "30"}}, "", error(K::Server, "HTTP 503")},
  };
  for (const auto& row : rows) {
    TestResponse reply = TestResponse::json(row.status, row.body);
    reply.headers = row.headers;
    server_.route("POST", std::string(kLogin), reply);
    auto info = login(server_.url());
    ASSERT_FALSE(info.has_value()) << row.status;
    // Compared as JSON, so a mismatch prints every field, including retryAfterSec and code.
    EXPECT_EQ(dump_json(account_error_json(info.error())), dump_json(account_error_json(row.expected))) << row.status;
  }
  // Checked once after all rows: none of the failures in between may have touched the stored
  // login.
  expect_old_login_kept();
}

TEST_F(SignIn, UnreadableSuccessRepliesStoreNothing) {
  store_login("https://old.example", std::string(kOldToken), "T-old");
  const std::vector<std::string> bodies = {
      R"({"token":"kvs1_n","expiresAt":"e"})",
      R"({"token":"kvs1_n","expiresAt":"e","tutor":{"id":5,"name":"Ann"}})",
      R"({"token":"kvs1_n","token":"kvs1_m","expiresAt":"e","tutor":{"id":"T1","name":"Ann"}})",
      R"({"token":"kvs1_n","expiresAt":"e","tutor":{"id":"T1","id":"T2","name":"Ann"}})",
      "<html>ok</html>",
      "",
  };
  for (const auto& body : bodies) {
    server_.route("POST", std::string(kLogin), TestResponse::json(200, body));
    auto info = login(server_.url());
    ASSERT_FALSE(info.has_value()) << body;
    // Any 200 that read_auth_session refuses, including repeated required members, HTML and an
    // empty body, becomes a Server error with a fixed detail rather than a parse message.
    EXPECT_EQ(info.error(), error(K::Server, "unexpected response")) << body;
  }
  expect_old_login_kept();
}

TEST_F(SignIn, TransportFailuresAreNetworkAndStoreNothing) {
  store_login("https://old.example", std::string(kOldToken), "T-old");

  auto refused = login(fmt::format("http://127.0.0.1:{}", test::closed_port()));
  ASSERT_FALSE(refused.has_value());
  // A refused connection gives the connect-failure detail.
  EXPECT_EQ(refused.error(), error(K::Network, "connection failed"));

  TestResponse slow = TestResponse::json(200, session_body(kNewToken, "T1"));
  slow.delay = 3s;
  server_.route("POST", std::string(kLogin), slow);
  // The reply waits 3 s while the sign-in bound is 150 ms, so the request times out.
  timeouts_.auth_action = 150ms;
  auto timed_out = login(server_.url());
  ASSERT_FALSE(timed_out.has_value());
  EXPECT_EQ(timed_out.error(), error(K::Network, "timeout"));
  // The short bound was for the slow reply only; under load the failures below may take longer.
  timeouts_.auth_action = AccountTimeouts{}.auth_action;

  // A reply cut short inside its body never counts as a login.
  test::TestServer cutting;
  TestResponse cut = TestResponse::json(200, session_body(kNewToken, "T1"));
  // The body is cut after 20 bytes, inside the JSON. The status line said 200, but the exchange
  // failed, so this is a Network failure rather than an unreadable reply.
  cut.cut_body_after = 20;
  cutting.route("POST", std::string(kLogin), cut);
  auto cut_short = login(cutting.url());
  ASSERT_FALSE(cut_short.has_value());
  EXPECT_EQ(cut_short.error(), error(K::Network, "request failed"));
  // Only one request: the failed exchange is not retried.
  EXPECT_EQ(cutting.request_count(), 1u);

  test::ClosingServer silent;
  // The connection closes without any reply, which also gives "request failed".
  auto dropped = login(silent.url());
  ASSERT_FALSE(dropped.has_value());
  EXPECT_EQ(dropped.error(), error(K::Network, "request failed"));

  expect_old_login_kept();
}

// All three actions refuse every address here before sending anything, which the zero request
// count at the end confirms.
TEST_F(SignIn, AddressesThatCannotCarryAPasswordAreRefusedBeforeSending) {
  server_.route("POST", std::string(kLogin), TestResponse::json(200, session_body(kNewToken, "T1")));
  const int port = server_.port();
  const std::vector<std::pair<std::string, std::string_view>> rows = {
      {" /// ", kServerUrlEmpty},
      {"", kServerUrlEmpty},
      {fmt::format("http://127.0.0.2:{}", port), kMustUseHttps},
      {fmt::format("HTTP://127.0.0.1:{}", port), kMustUseHttps},
      {"http://kavro.example", kMustUseHttps},
      // A local-looking user part before another host.
      {fmt::format("http://localhost:80@127.0.0.2:{}", port), kMustUseHttps},
      {fmt::format("http://127.0.0.1:{}@kavro.example", port), kMustUseHttps},
      {fmt::format("https://127.0.0.1:{}@kavro.example", port), kMustUseHttps},
  };
  for (const auto& [url, detail] : rows) {
    auto info = login(url);
    ASSERT_FALSE(info.has_value()) << url;
    EXPECT_EQ(info.error(), error(K::Validation, std::string(detail))) << url;
    // The immediately called lambda builds the usual registration arguments with only the address
    // swapped.
    auto registered = [&] {
      RegisterArgs args = register_args();
      args.server_url = url;
      return run(auth_register(env(), std::move(args)));
    }();
    ASSERT_FALSE(registered.has_value()) << url;
    EXPECT_EQ(registered.error(), error(K::Validation, std::string(detail))) << url;
    auto checked = run(auth_register_check(env(), url, "a@b", std::nullopt));
    ASSERT_FALSE(checked.has_value()) << url;
    EXPECT_EQ(checked.error(), error(K::Validation, std::string(detail))) << url;
  }
  EXPECT_EQ(server_.request_count(), 0u);
  // No token was stored, since nothing signed in.
  EXPECT_EQ(settings().auth_token, "");
}

// A redirect never takes the password to another origin, nor from https to plain http: the
// sign-in fails with the redirect's status and target, the other side hears nothing, and nothing is
// stored.
TEST_F(SignIn, RedirectsNeverCarryThePasswordAway) {
  store_login("https://old.example", std::string(kOldToken), "T-old");
  test::TestServer other;
  // other answers any request with a valid login, so a followed redirect would show up as a
  // success and as a request count above zero.
  other.fallback([](const test::RecordedRequest&) { return TestResponse::json(200, session_body(kNewToken, "T9")); });
  test::TestCertificate certificate;
  test::TestServer secure(test::TestServerOptions{certificate.files().certificate, certificate.files().key});
  net::HttpClientSettings trusting = net::shared_client_settings();
  trusting.ca_file = certificate.files().certificate;
  // The client here uses the test certificate as its CA file, so the https server can be reached
  // and the https-to-http case exercised.
  const AccountEnv tls_env{store_, net::HttpClient::create(trusting).value(), [] { return false; }, timeouts_};
  for (int status : {301, 302, 303, 307, 308}) {
    SCOPED_TRACE(status);
    // server_ and other are both plain http on different ports, so only the change of origin is
    // refused.
    server_.route("POST", std::string(kLogin), TestResponse::redirect(status, other.url(kLogin)));
    auto away = login(server_.url());
    ASSERT_FALSE(away.has_value());
    EXPECT_EQ(away.error().kind, K::Server);
    EXPECT_EQ(away.error().detail,
              fmt::format("HTTP {} redirect of a request with a body to another origin refused: {}", status,
                          other.url(kLogin)));

    secure.route("POST", std::string(kLogin), TestResponse::redirect(status, other.url(kLogin)));
    // Here both origin and scheme change, and the message names the https-to-http rule.
    auto down = run(auth_login(tls_env, secure.url(), "ann@example.com", std::string(kPaddedPassword)));
    ASSERT_FALSE(down.has_value());
    EXPECT_EQ(down.error().kind, K::Server);
    EXPECT_EQ(down.error().detail,
              fmt::format("HTTP {} redirect from https to http refused: {}", status, other.url(kLogin)));
  }
  EXPECT_EQ(other.request_count(), 0u);
  // secure saw one request per status, five in all, and other saw none.
  EXPECT_EQ(secure.request_count(), 5u);
  expect_old_login_kept();
}

TEST_F(SignIn, SettingsThatCannotBeSavedFailTheSignInAndKeepTheOldLogin) {
  store_login("https://old.example", std::string(kOldToken), "T-old");
  server_.route("POST", std::string(kLogin), TestResponse::json(200, session_body(kNewToken, "T-old")));
  std::expected<AccountInfo, AccountError> info;
  {
    // Caps written file sizes at 16 bytes while it lives, so saving the settings fails. It is
    // scoped so the limit ends before expect_old_login_kept reads the files back.
    test::FileSizeLimit limit(16);
    info = login(server_.url());
  }
  ASSERT_FALSE(info.has_value());
  // A failed save is a Server error, and both the settings and the stored secret keep the old
  // login.
  EXPECT_EQ(info.error(), error(K::Server, "could not save settings"));
  expect_old_login_kept();
}

// ---- registration -------------------------------------------------------------------------------

TEST_F(SignIn, RegistrationSendsItsBodyAndSignsIn) {
  // A 201 counts as success just like a 200.
  server_.route("POST", std::string(kRegister), TestResponse::json(201, session_body(kNewToken, "T-9", "bo@example.com", "Bo")));
  auto info = run(auth_register(env(), register_args()));
  ASSERT_TRUE(info.has_value()) << dump_json(account_error_json(info.error()));
  EXPECT_EQ(*info, (AccountInfo{"T-9", "Bo", "bo@example.com", "2030-01-01T00:00:00Z"}));
  ASSERT_EQ(server_.request_count(), 1u);
  // Email, name and invite are trimmed; captcha and password keep their padding; the document and
  // subject lists are sent unchanged with their duplicates and blanks. Language is null because
  // none was given.
  EXPECT_EQ(server_.requests().front().body,
            R"({"acceptedDocuments":["terms-2024","privacy","terms-2024"," "],"captchaToken":"  captcha token ",)"
            R"("email":"bo@example.com","inviteCode":"INVITE-7","language":null,"name":"Bo",)"
            R"("password":"  s3cret pass  ","subjectSlugs":["math",""]})");
  EXPECT_TRUE(same_secret(stored_secret(), kNewToken));
  EXPECT_EQ(settings().account_tutor_id, "T-9");
}

TEST_F(SignIn, RegistrationOptionalTexts) {
  server_.route("POST", std::string(kRegister), TestResponse::json(200, session_body(kNewToken, "T-9")));
  RegisterArgs args = register_args();
  args.captcha_token = " \t ";
  args.invite_code = "   ";
  args.language = "";
  ASSERT_TRUE(run(auth_register(env(), args)).has_value());
  // Parsed rather than compared as text, so only these three members are checked.
  const Json sent = Json::parse(server_.requests().back().body);
  // A blank captcha and a blank invite go out as null, while an empty language goes out as an
  // empty string.
  EXPECT_TRUE(sent["captchaToken"].is_null());
  EXPECT_TRUE(sent["inviteCode"].is_null());
  EXPECT_EQ(sent["language"], "");
}

TEST_F(SignIn, RegistrationRefusedByTheServer) {
  server_.route("POST", std::string(kRegister), TestResponse::json(403, R"({"detail":"registration_closed"})"));
  auto info = run(auth_register(env(), register_args()));
  ASSERT_FALSE(info.has_value());
  // The 403 detail is snake_case, so it becomes the code; no login is stored.
  EXPECT_EQ(info.error(), error(K::RegistrationDisabled, "HTTP 403", std::nullopt, "registration_closed"));
  EXPECT_EQ(settings().auth_token, "");
}

// ---- the registration check ---------------------------------------------------------------------

TEST_F(SignIn, RegistrationCheckStatuses) {
  struct Row {
    int status;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    std::optional<AccountError> expected;  // nothing: passes
  };
  // The check passes on 200 and 204, and also on 404 and 405. Other statuses map as for sign-in,
  // with Retry-After kept only on the 429.
  const std::vector<Row> rows = {
      {200, {}, "{}", std::nullopt},
      {204, {}, "", std::nullopt},
      {404, {}, "not found", std::nullopt},
      {405, {}, "", std::nullopt},
      {400, {}, R"({"detail":"bad_invite"})", error(K::Validation, "HTTP 400", std::nullopt, "bad_invite")},
      {401, {}, "", error(K::InvalidCredentials, "HTTP 401")},
      {403, {}, "", error(K::RegistrationDisabled, "HTTP 403")},
      {409, {}, R"({"detail":"email_taken"})", error(K::EmailTaken, "HTTP 409", std::nullopt, "email_taken")},
      {422, {}, "", error(K::Validation, "HTTP 422")},
      {429, {{"Retry-After", "30"}}, "", error(K::RateLimited, "HTTP 429", 30)},
      {402, {}, "", error(K::Server, "HTTP 402")},
      {500, {}, R"({"detail":"Internal Error"})", error(K::Server, "HTTP 500")},
      {503, {{"Retry-After", "30"}}, "", error(K::Server, "HTTP 503")},
  };
  for (const auto& row : rows) {
    TestResponse reply = TestResponse::json(row.status, row.body);
    reply.headers = row.headers;
    server_.route("POST", std::string(kCheck), reply);
    // A trailing slash on the address and padded email and invite: every recorded request below
    // must show them normalised and trimmed.
    auto checked = run(auth_register_check(env(), server_.url() + "/", " a@b ", " CODE-1 "));
    if (!row.expected) {
      EXPECT_TRUE(checked.has_value()) << row.status;
    } else {
      ASSERT_FALSE(checked.has_value()) << row.status;
      EXPECT_EQ(checked.error(), *row.expected) << row.status;
    }
  }
  // All thirteen rows must have sent the same request, with no token.
  for (const auto& request : server_.requests()) {
    EXPECT_EQ(request.target, kCheck);
    EXPECT_EQ(request.body, R"({"email":"a@b","inviteCode":"CODE-1"})");
    EXPECT_FALSE(request.header("Authorization").has_value());
  }
}

TEST_F(SignIn, RegistrationCheckWithoutInviteAndOnFailedExchanges) {
  server_.route("POST", std::string(kCheck), TestResponse::json(200, "{}"));
  ASSERT_TRUE(run(auth_register_check(env(), server_.url(), "a@b", "  ")).has_value());
  ASSERT_TRUE(run(auth_register_check(env(), server_.url(), "a@b", std::nullopt)).has_value());
  // A blank invite and a missing one both go out as null.
  for (const auto& request : server_.requests()) EXPECT_EQ(request.body, R"({"email":"a@b","inviteCode":null})");

  auto refused = run(auth_register_check(env(), fmt::format("http://127.0.0.1:{}", test::closed_port()), "a@b", std::nullopt));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), error(K::Network, "connection failed"));

  TestResponse cut = TestResponse::json(409, R"({"detail":"email_taken"})");
  cut.cut_body_after = 5;
  // The 409 body is cut after 5 bytes. The failed read outweighs the status, giving a Network
  // error rather than EmailTaken.
  server_.route("POST", std::string(kCheck), cut);
  auto cut_short = run(auth_register_check(env(), server_.url(), "a@b", std::nullopt));
  ASSERT_FALSE(cut_short.has_value());
  EXPECT_EQ(cut_short.error(), error(K::Network, "request failed"));

  TestResponse slow = TestResponse::json(200, "{}");
  slow.delay = 3s;
  server_.route("POST", std::string(kCheck), slow);
  // The check is bounded by the registration timeout, not the sign-in one.
  timeouts_.registration = 150ms;
  auto timed_out = run(auth_register_check(env(), server_.url(), "a@b", std::nullopt));
  ASSERT_FALSE(timed_out.has_value());
  EXPECT_EQ(timed_out.error(), error(K::Network, "timeout"));
}

// ---- the subject list ---------------------------------------------------------------------------

TEST_F(SignIn, SubjectsArePassedOnAsParsed) {
  server_.route("GET", std::string(kSubjects),
                TestResponse::json(200, R"( [ {"slug" : "math", "name":"Math", "a": null} , {"z":1,"b":2} ] )"));
  // The doubled trailing slash is normalised away.
  auto subjects = run(auth_subjects(env(), server_.url() + "//"));
  ASSERT_TRUE(subjects.has_value());
  // The list is returned as parsed JSON without checking its members. Dumping it again sorts the
  // keys and drops the spacing.
  EXPECT_EQ(dump_json(*subjects), R"([{"a":null,"name":"Math","slug":"math"},{"b":2,"z":1}])");
  const auto request = server_.requests().front();
  EXPECT_EQ(request.method, "GET");
  EXPECT_FALSE(request.header("Authorization").has_value());
}

TEST_F(SignIn, SubjectsFailures) {
  store_login(server_.url(), std::string(kOldToken), "T-old");  // a stored login is never sent
  struct Row {
    TestResponse reply;
    AccountError expected;
  };
  TestResponse limited = TestResponse::json(429, R"({"detail":"slow_down"})");
  limited.headers = {{"Retry-After", "30"}};
  // 401 maps to NotLoggedIn and 403 to Forbidden, as in the common mapping. Subject errors keep
  // neither Retry-After nor a code, even on the 429.
  const std::vector<Row> rows = {
      {TestResponse::json(200, "not json"), error(K::Server, "bad response")},
      {TestResponse::json(200, ""), error(K::Server, "bad response")},
      {TestResponse::json(401, ""), error(K::NotLoggedIn, "HTTP 401")},
      {TestResponse::json(403, ""), error(K::Forbidden, "HTTP 403")},
      {limited, error(K::RateLimited, "HTTP 429")},
      {TestResponse::json(500, R"({"detail":"oops"})"), error(K::Server, "HTTP 500")},
      // A server typed on the registration page answers at most kAccountReplyMaxBytes.
      {TestResponse::json(200, "[" + std::string(kAccountReplyMaxBytes, ' ') + "]"),
       error(K::Server, "the server's reply is larger than 1 MiB")},
  };
  for (const auto& row : rows) {
    server_.route("GET", std::string(kSubjects), row.reply);
    auto subjects = run(auth_subjects(env(), server_.url()));
    ASSERT_FALSE(subjects.has_value()) << row.reply.status;
    EXPECT_EQ(subjects.error(), row.expected) << row.reply.status;
  }
  for (const auto& request : server_.requests()) EXPECT_FALSE(request.header("Authorization").has_value());

  auto refused = run(auth_subjects(env(), fmt::format("http://127.0.0.1:{}", test::closed_port())));
  ASSERT_FALSE(refused.has_value());
  // Unlike sign-in, a refused connection is reported here as "request failed".
  EXPECT_EQ(refused.error(), error(K::Network, "request failed"));

  TestResponse slow = TestResponse::json(200, "[]");
  slow.delay = 3s;
  server_.route("GET", std::string(kSubjects), slow);
  timeouts_.registration = 150ms;
  auto timed_out = run(auth_subjects(env(), server_.url()));
  ASSERT_FALSE(timed_out.has_value());
  // A timeout is also "request failed" here, not "timeout".
  EXPECT_EQ(timed_out.error(), error(K::Network, "request failed"));

  auto empty = run(auth_subjects(env(), " // "));
  ASSERT_FALSE(empty.has_value());
  // An empty address gives Validation with the empty-address text, before any scheme check.
  EXPECT_EQ(empty.error(), error(K::Validation, "Server URL is empty"));
}

// ---- the other-account guard --------------------------------------------------------------------

TEST_F(SignIn, WhileRecordingTheSameTutorMaySignInAgain) {
  store_login("https://old.example", std::string(kOldToken), "T-old");
  // While recording, the same tutor id may sign in again: no logout is sent, and the new token
  // replaces the old one.
  recording_ = true;
  auto info = login_as("T-old");
  ASSERT_TRUE(info.has_value());
  EXPECT_TRUE(same_secret(settings().auth_token, kNewToken));
  EXPECT_TRUE(same_secret(stored_secret(), kNewToken));
  EXPECT_TRUE(requests_to(kLogout).empty());
}

TEST_F(SignIn, WhileRecordingAnotherTutorIsRefusedAndItsNewSessionRevoked) {
  store_login("https://old.example", std::string(kOldToken), "T-old");
  recording_ = true;
  server_.route("POST", std::string(kLogout), TestResponse::json(204, ""));
  // T-OLD differs from T-old only in case and still counts as another account.
  for (std::string_view other : {"T-OLD", "T-other"}) {
    auto info = login_as(other);
    ASSERT_FALSE(info.has_value()) << other;
    EXPECT_EQ(info.error(), error(K::PendingOtherAccount, "queued uploads belong to another account"));
  }
  const auto revocations = requests_to(kLogout);
  ASSERT_EQ(revocations.size(), 2u);
  for (const auto& request : revocations) {
    // Each refusal sends a logout carrying the freshly issued token and an empty body, then leaves
    // the old login in place.
    EXPECT_EQ(request.header("Authorization"), fmt::format("Bearer {}", kNewToken));
    EXPECT_EQ(request.body, "");
  }
  expect_old_login_kept();

  // A revocation that fails changes nothing.
  server_.route("POST", std::string(kLogout), TestResponse::json(500, ""));
  // The refusal stands even when the revocation gets a 500.
  auto info = login_as("T-other");
  ASSERT_FALSE(info.has_value());
  EXPECT_EQ(info.error().kind, K::PendingOtherAccount);
  expect_old_login_kept();
}

TEST_F(SignIn, QueuedUploadsWithAnUnknownTutorRefuseEverySignIn) {
  // Queued uploads plus a stored token but no tutor id: even T-old is refused, and its new session
  // gets one logout.
  store_login("https://old.example", std::string(kOldToken), "");
  test::queue_outbox_item(captures_dir());
  auto info = login_as("T-old");
  ASSERT_FALSE(info.has_value());
  EXPECT_EQ(info.error().kind, K::PendingOtherAccount);
  EXPECT_EQ(requests_to(kLogout).size(), 1u);
  EXPECT_TRUE(same_secret(settings().auth_token, kOldToken));
}

TEST_F(SignIn, QueuedUploadsWithoutAnyStoredLoginLetTheSignInThrough) {
  // With neither a stored token nor a tutor id, queued uploads do not block the sign-in.
  test::queue_outbox_item(captures_dir());
  auto info = login_as("T-new");
  ASSERT_TRUE(info.has_value());
  EXPECT_EQ(settings().account_tutor_id, "T-new");
}

TEST_F(SignIn, QueuedUploadsOfTheSameTutorAfterSignOut) {
  // A sign-out keeps the tutor id, so the same tutor may come back while uploads wait.
  store_login("https://old.example", "", "T-old");
  test::queue_outbox_item(captures_dir());
  ASSERT_TRUE(login_as("T-old").has_value());
  // A different tutor is refused, so the stored id stays T-old.
  EXPECT_FALSE(login_as("T-else").has_value());
  EXPECT_EQ(settings().account_tutor_id, "T-old");
}

TEST_F(SignIn, NothingWaitingLetsAnyAccountIn) {
  store_login("https://old.example", std::string(kOldToken), "T-old");
  // An outbox session directory with no items does not count as waiting uploads.
  std::filesystem::create_directories(captures_dir() / "kavro-outbox" / "empty-session");
  auto info = login_as("T-other");
  ASSERT_TRUE(info.has_value());
  EXPECT_EQ(settings().account_tutor_id, "T-other");
  EXPECT_TRUE(same_secret(stored_secret(), kNewToken));
  EXPECT_TRUE(requests_to(kLogout).empty());
}

TEST_F(SignIn, RegistrationRefusedByTheGuardKeepsThePreviousLogin) {
  store_login("https://old.example", std::string(kOldToken), "T-old");
  test::queue_outbox_item(captures_dir());
  server_.route("POST", std::string(kRegister), TestResponse::json(200, session_body(kNewToken, "T-9")));
  // The guard applies to registration too: the new session is revoked with one logout and the old
  // login is kept.
  auto info = run(auth_register(env(), register_args()));
  ASSERT_FALSE(info.has_value());
  EXPECT_EQ(info.error(), error(K::PendingOtherAccount, "queued uploads belong to another account"));
  ASSERT_EQ(requests_to(kLogout).size(), 1u);
  expect_old_login_kept();
}

}  // namespace
}  // namespace kavro::account
