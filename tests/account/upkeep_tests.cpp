// Password change, sign-out in each token kind, the verification e-mail and the referral summary,
// against the stand-in server with the login in the real Secret Service (a recording store only
// where the keyring must refuse).
#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "account/account_test_support.h"
#include "account/account_upkeep.h"
#include "account/records.h"
#include "support/socket_helpers.h"

namespace kavro::account {
namespace {

using namespace std::chrono_literals;
using test::same_secret;
using test::session_body;
using test::TestResponse;
using K = AccountErrorKind;

// Each path is used twice: to route a reply on the test server and to check which target a request
// actually hit.
constexpr std::string_view kPasswordPath = "/api/v1/auth/password";
constexpr std::string_view kLogoutPath = "/api/v1/auth/logout";
constexpr std::string_view kLogoutAllPath = "/api/v1/auth/logout-all";
constexpr std::string_view kResendPath = "/api/v1/auth/resend-verification";
constexpr std::string_view kReferralsPath = "/api/v1/referrals/me";

// The session and access tokens act as different token kinds. The sign-out rows show this: on a
// plain sign-out a session token is posted to the logout path, while an access token sends
// nothing.
constexpr std::string_view kSessionToken = "kvs1_sessionTokenOfAnn";
constexpr std::string_view kAccessToken = "long-lived-access-token";
constexpr std::string_view kTokenAfterPasswordChange = "kvs1_tokenAfterPasswordChange";

// The port comes from test::closed_port(), so any request to this address fails to connect. That
// is how the Network error cases are reached.
std::string refused_url() { return fmt::format("http://127.0.0.1:{}", test::closed_port()); }

class Upkeep : public test::AccountFixture {
 protected:
  // The defaults pad the e-mail and the password with spaces. The first test shows the e-mail is
  // trimmed before sending, while the password keeps its spaces.
  std::expected<AccountInfo, AccountError> set_password(std::string url, std::string email = " ann@example.com ",
                                                        std::string password = " new pass ") {
    // The operation from auth_set_password is passed through run to get its finished result.
    return run(auth_set_password(env(), std::move(url), std::move(email), std::move(password)));
  }
  // Passing true asks for sign-out everywhere, which the table below routes to the logout-all
  // path. Passing false is the plain sign-out.
  std::expected<void, AccountError> logout(bool everywhere) { return run(auth_logout(env(), everywhere)); }
  // Being signed in is judged only by a non-empty auth_token in the settings, not by the secret
  // store.
  bool signed_in() { return !settings().auth_token.empty(); }
};

// ---- password change ----------------------------------------------------------------------------

TEST_F(Upkeep, PasswordChangeUsesTheStoredAddressAndStoresTheNewLogin) {
  // The stored login carries the server address, and that address wins over the URL given to
  // set_password.
  store_login(server_.url(), std::string(kSessionToken), "T1");
  server_.route("POST", std::string(kPasswordPath),
                TestResponse::json(200, session_body(kTokenAfterPasswordChange, "T1", "ann@example.com", "Ann")));
  // The plain-http argument would fail validation if it were used. Success here shows the stored
  // address was taken instead.
  auto info = set_password("http://plain.example");
  ASSERT_TRUE(info.has_value()) << dump_json(account_error_json(info.error()));
  // On success the reply's session is turned into an AccountInfo holding the tutor id, name,
  // e-mail and an expiry.
  EXPECT_EQ(*info, (AccountInfo{"T1", "Ann", "ann@example.com", "2030-01-01T00:00:00Z"}));

  ASSERT_EQ(server_.request_count(), 1u);
  const auto request = server_.requests().front();
  EXPECT_EQ(request.target, kPasswordPath);
  EXPECT_EQ(request.body, R"({"email":"ann@example.com","password":" new pass "})");
  EXPECT_EQ(request.header("Authorization"), fmt::format("Bearer {}", kSessionToken));
  // The token in the reply replaces the old one in both the settings and the secret store. The
  // stored address stays as it was.
  EXPECT_TRUE(same_secret(settings().auth_token, kTokenAfterPasswordChange));
  EXPECT_TRUE(same_secret(stored_secret(), kTokenAfterPasswordChange));
  EXPECT_EQ(settings().server_url, server_.url());
}

// With no stored address, the URL argument is used, so it must be https. Localhost is the
// exception, as the second call shows.
TEST_F(Upkeep, PasswordChangeWithoutAStoredAddressNeedsASecureOne) {
  store_login("", std::string(kAccessToken), "T1");
  server_.route("POST", std::string(kPasswordPath), TestResponse::json(200, session_body(kTokenAfterPasswordChange, "T1")));
  auto refused = set_password("http://plain.example");
  ASSERT_FALSE(refused.has_value());
  // The insecure address is rejected before any request is sent.
  EXPECT_EQ(refused.error(), error(K::Validation, "server address must use https"));
  EXPECT_EQ(server_.request_count(), 0u);

  // A localhost address over plain http is accepted. It is saved without its trailing slash.
  auto local = set_password(fmt::format("http://localhost:{}/", server_.port()));
  ASSERT_TRUE(local.has_value());
  EXPECT_EQ(settings().server_url, fmt::format("http://localhost:{}", server_.port()));
}

// With neither a login nor an address, the address is checked first. An insecure one yields
// Validation; a secure one then yields NotLoggedIn. Neither reaches the server.
TEST_F(Upkeep, PasswordChangeReportsTheAddressBeforeTheMissingToken) {
  auto bad_address = set_password("http://plain.example");
  ASSERT_FALSE(bad_address.has_value());
  EXPECT_EQ(bad_address.error(), error(K::Validation, "server address must use https"));
  auto no_token = set_password(server_.url());
  ASSERT_FALSE(no_token.has_value());
  EXPECT_EQ(no_token.error(), error(K::NotLoggedIn, "no token"));
  EXPECT_EQ(server_.request_count(), 0u);
}

// Each refused reply leaves the old login in place. A 200 whose body lacks the full session fields
// counts as "unexpected response", not success.
TEST_F(Upkeep, PasswordChangeRefusedKeepsTheLogin) {
  store_login(server_.url(), std::string(kSessionToken), "T1");
  const std::vector<std::pair<int, AccountError>> rows = {
      {401, error(K::NotLoggedIn, "HTTP 401")},
      {403, error(K::Forbidden, "HTTP 403")},
      {422, error(K::Validation, "HTTP 422")},
      {200, error(K::Server, "unexpected response")},
  };
  for (const auto& [status, expected] : rows) {
    // Routing the same method and path again replaces the earlier reply, so each row sees only its
    // own status.
    server_.route("POST", std::string(kPasswordPath), TestResponse::json(status, R"({"token":"kvs1_x"})"));
    auto info = set_password(server_.url());
    ASSERT_FALSE(info.has_value()) << status;
    EXPECT_EQ(info.error(), expected) << status;
  }
  // The login is re-stored at a refusing address, and the https argument is ignored in favour of
  // it. The connection therefore fails.
  auto unreachable = [&] {
    store_login(refused_url(), std::string(kSessionToken), "T1");
    return set_password("https://ignored.example");
  }();
  ASSERT_FALSE(unreachable.has_value());
  EXPECT_EQ(unreachable.error(), error(K::Network, "connection failed"));
  // After every failure above, the original session token is still in the settings and in the
  // store.
  EXPECT_TRUE(same_secret(settings().auth_token, kSessionToken));
  EXPECT_TRUE(same_secret(stored_secret(), kSessionToken));
}

// ---- sign-out -----------------------------------------------------------------------------------

enum class Server { up, refuses_token, broken, unreachable };

// The table covers each token kind with a plain and an everywhere sign-out against four server
// behaviours, checking both which request is sent and what local state remains.
TEST_F(Upkeep, SignOutInEachTokenKind) {
  struct Row {
    std::string_view token;
    bool everywhere;
    Server server;
    std::optional<std::string_view> request;  // the path sent, if any
    std::optional<AccountError> failure;      // nothing: signed out
  };
  // For a plain sign-out with a session token, local sign-out succeeds even if the server breaks
  // or cannot be reached. The everywhere sign-out fails on a 500 or a network error, but treats
  // 401 as done. An access token on a plain sign-out, or an empty token, sends nothing.
  const std::vector<Row> rows = {
      {kSessionToken, false, Server::up, kLogoutPath, std::nullopt},
      {kSessionToken, false, Server::broken, kLogoutPath, std::nullopt},
      {kSessionToken, false, Server::unreachable, std::nullopt, std::nullopt},
      {kSessionToken, true, Server::up, kLogoutAllPath, std::nullopt},
      {kSessionToken, true, Server::refuses_token, kLogoutAllPath, std::nullopt},
      {kSessionToken, true, Server::broken, kLogoutAllPath, error(K::Server, "HTTP 500")},
      {kSessionToken, true, Server::unreachable, std::nullopt, error(K::Network, "request failed")},
      {kAccessToken, false, Server::up, std::nullopt, std::nullopt},
      {kAccessToken, false, Server::unreachable, std::nullopt, std::nullopt},
      {kAccessToken, true, Server::up, kLogoutAllPath, std::nullopt},
      {kAccessToken, true, Server::refuses_token, kLogoutAllPath, std::nullopt},
      {kAccessToken, true, Server::unreachable, std::nullopt, error(K::Network, "request failed")},
      {"", false, Server::up, std::nullopt, std::nullopt},
      {"", true, Server::up, std::nullopt, std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(fmt::format("token kind {}, everywhere {}, server {}", static_cast<int>(token_kind(row.token)),
                             row.everywhere, static_cast<int>(row.server)));
    // A fresh server per row keeps each row's request list separate from the others.
    test::TestServer server;
    // Status mapping: up gives 204, refuses_token gives 401, and broken gives 500. Unreachable
    // rows also get 500, but their requests never arrive.
    const int status = row.server == Server::up ? 204 : row.server == Server::refuses_token ? 401 : 500;
    server.route("POST", std::string(kLogoutPath), TestResponse::json(status, ""));
    server.route("POST", std::string(kLogoutAllPath), TestResponse::json(status, ""));
    const std::string url = row.server == Server::unreachable ? refused_url() : server.url();
    // The name and e-mail are stored so the test can check they are cleared on success and kept on
    // failure.
    store_login(url, std::string(row.token), "T1", "ann@example.com", "Ann");

    auto outcome = logout(row.everywhere);

    const auto requests = server.requests();
    if (row.request) {
      ASSERT_EQ(requests.size(), 1u);
      EXPECT_EQ(requests.front().target, *row.request);
      EXPECT_EQ(requests.front().header("Authorization"), fmt::format("Bearer {}", row.token));
      // Sign-out requests carry only the bearer header and an empty body.
      EXPECT_EQ(requests.front().body, "");
    } else {
      EXPECT_TRUE(requests.empty());
    }
    const auto now = settings();
    if (!row.failure) {
      EXPECT_TRUE(outcome.has_value());
      EXPECT_EQ(now.auth_token, "");
      EXPECT_EQ(now.account_email, "");
      EXPECT_EQ(now.account_name, "");
      EXPECT_EQ(stored_secret(), "");
      // The address and the tutor id survive a sign-out.
      EXPECT_EQ(now.server_url, url);
      EXPECT_EQ(now.account_tutor_id, "T1");
    } else {
      ASSERT_FALSE(outcome.has_value());
      EXPECT_EQ(outcome.error(), *row.failure);
      // A failed sign-out leaves the token in both the settings and the secret store, and the
      // account name untouched.
      EXPECT_TRUE(same_secret(now.auth_token, row.token));
      EXPECT_TRUE(same_secret(stored_secret(), row.token));
      EXPECT_EQ(now.account_name, "Ann");
    }
  }
}

// Unlike an unreachable server, a missing address lets sign-out everywhere finish locally without
// sending anything.
TEST_F(Upkeep, SignOutEverywhereWithoutAStoredAddressSendsNothing) {
  store_login("", std::string(kAccessToken), "T1");
  ASSERT_TRUE(logout(true).has_value());
  EXPECT_EQ(settings().auth_token, "");
  EXPECT_EQ(server_.request_count(), 0u);
}

TEST_F(Upkeep, SignOutIsRefusedWhileALessonRecords) {
  server_.route("POST", std::string(kLogoutPath), TestResponse::json(204, ""));
  server_.route("POST", std::string(kLogoutAllPath), TestResponse::json(204, ""));
  store_login(server_.url(), std::string(kSessionToken), "T1");
  // While recording_ is set, both sign-out kinds are refused before any request is made or any
  // credential is touched.
  recording_ = true;
  for (bool everywhere : {false, true}) {
    auto outcome = logout(everywhere);
    ASSERT_FALSE(outcome.has_value());
    EXPECT_EQ(outcome.error(), error(K::LessonActive, "a lesson is being captured"));
  }
  EXPECT_EQ(server_.request_count(), 0u);
  EXPECT_TRUE(same_secret(stored_secret(), kSessionToken));
}

class SignOutWithARefusingStore : public test::AccountFixture {
 protected:
  // The recording store is installed in credentials_ before the base SetUp runs. store_ptr_ keeps
  // typed access so tests can set its failure fields.
  void SetUp() override {
    store_ptr_ = std::make_shared<test::RecordingCredentialStore>();
    credentials_ = store_ptr_;
    test::AccountFixture::SetUp();
  }
  std::shared_ptr<test::RecordingCredentialStore> store_ptr_;
};

TEST_F(SignOutWithARefusingStore, TheLoginStaysWhenItCannotBeRemoved) {
  server_.route("POST", std::string(kLogoutPath), TestResponse::json(204, ""));
  store_login(server_.url(), std::string(kSessionToken), "T1", "ann@example.com", "Ann");
  // With both removing and writing the secret failing, sign-out reports "could not save settings"
  // and keeps the whole login.
  store_ptr_->fail_remove = "the keyring is locked";
  store_ptr_->fail_set = "the keyring is locked";
  // Stderr is captured to check that the refusal messages never print the token.
  test::StderrCapture stderr_lines;

  auto outcome = run(auth_logout(env(), false));

  ASSERT_FALSE(outcome.has_value());
  EXPECT_EQ(outcome.error(), error(K::Server, "could not save settings"));
  const auto now = settings();
  EXPECT_TRUE(same_secret(now.auth_token, kSessionToken));
  EXPECT_EQ(now.account_name, "Ann");
  EXPECT_TRUE(store_ptr_->secret.has_value() && same_secret(*store_ptr_->secret, kSessionToken));
  EXPECT_TRUE(test::lacks_secret(stderr_lines.take(), kSessionToken));
}

// Removing fails but writing works, so sign-out instead stores an empty secret and still ends
// signed out.
TEST_F(SignOutWithARefusingStore, AStoreThatCannotRemoveButCanBlankStillSignsOut) {
  store_login(server_.url(), std::string(kAccessToken), "T1");
  store_ptr_->fail_remove = "no such entry support";
  ASSERT_TRUE(run(auth_logout(env(), false)).has_value());
  EXPECT_EQ(settings().auth_token, "");
  EXPECT_EQ(store_ptr_->secret, "");
}

// ---- verification e-mail ------------------------------------------------------------------------

TEST_F(Upkeep, ResendVerificationAnswersWhetherTheAddressIsVerified) {
  store_login(server_.url(), std::string(kSessionToken), "T1");
  // Only a JSON object whose emailVerified is the boolean true counts as verified. An absent key,
  // a string value, an array or a bare true all give false, not an error.
  const std::vector<std::pair<std::string, bool>> rows = {
      {R"({"emailVerified":true})", true}, {R"({"emailVerified":false})", false}, {"{}", false},
      {R"({"emailVerified":"yes"})", false}, {"[true]", false},                 {"true", false},
  };
  for (const auto& [body, verified] : rows) {
    server_.route("POST", std::string(kResendPath), TestResponse::json(200, body));
    auto answer = run(account_resend_verification(env()));
    ASSERT_TRUE(answer.has_value()) << body;
    EXPECT_EQ(*answer, verified) << body;
  }
  // Every resend request carries the stored session token as a bearer and has an empty body.
  for (const auto& request : server_.requests()) {
    EXPECT_EQ(request.header("Authorization"), fmt::format("Bearer {}", kSessionToken));
    EXPECT_EQ(request.body, "");
  }
}

TEST_F(Upkeep, ResendVerificationFailures) {
  store_login(server_.url(), std::string(kSessionToken), "T1");
  TestResponse limited = TestResponse::json(429, R"({"detail":"slow_down"})");
  limited.headers = {{"Retry-After", "30"}};
  // A non-JSON 200 is "bad response". A 429 maps to RateLimited whatever its Retry-After says, and
  // a 409 maps to EmailTaken. Other failures keep their HTTP status in the message.
  const std::vector<std::pair<TestResponse, AccountError>> rows = {
      {TestResponse::json(200, "not json"), error(K::Server, "bad response")},
      {limited, error(K::RateLimited, "HTTP 429")},
      {TestResponse::json(401, ""), error(K::NotLoggedIn, "HTTP 401")},
      {TestResponse::json(409, R"({"detail":"email_taken"})"), error(K::EmailTaken, "HTTP 409")},
      {TestResponse::json(502, ""), error(K::Server, "HTTP 502")},
  };
  for (const auto& [reply, expected] : rows) {
    server_.route("POST", std::string(kResendPath), reply);
    auto answer = run(account_resend_verification(env()));
    ASSERT_FALSE(answer.has_value()) << reply.status;
    EXPECT_EQ(answer.error(), expected) << reply.status;
  }

  // The reply is delayed 3s against a 150ms limit, so the timeout surfaces as the same Network
  // error as a failed request.
  TestResponse slow = TestResponse::json(200, "{}");
  slow.delay = 3s;
  server_.route("POST", std::string(kResendPath), slow);
  timeouts_.resend_verification = 150ms;
  auto timed_out = run(account_resend_verification(env()));
  ASSERT_FALSE(timed_out.has_value());
  EXPECT_EQ(timed_out.error(), error(K::Network, "request failed"));
}

TEST_F(Upkeep, ResendVerificationNeedsALogin) {
  auto no_login = run(account_resend_verification(env()));
  ASSERT_FALSE(no_login.has_value());
  EXPECT_EQ(no_login.error(), error(K::NotLoggedIn, "not signed in"));
  // A token without a stored address is treated as not signed in, with the same message as having
  // no login at all.
  store_login("", std::string(kSessionToken), "T1");
  auto no_address = run(account_resend_verification(env()));
  ASSERT_FALSE(no_address.has_value());
  EXPECT_EQ(no_address.error(), error(K::NotLoggedIn, "not signed in"));
  EXPECT_EQ(server_.request_count(), 0u);
}

// ---- referral summary ---------------------------------------------------------------------------

TEST_F(Upkeep, ReferralSummary) {
  // With no login at all the summary is "no_server" with null data, and no request is made.
  EXPECT_EQ(run(referrals_status(env())), (StatusSummary{"no_server", nullptr}));
  EXPECT_EQ(server_.request_count(), 0u);

  store_login(server_.url(), std::string(kAccessToken), "T1");
  struct Row {
    TestResponse reply;
    StatusSummary expected;
  };
  // Any JSON body on a 200, an array included, is returned as "ok" with the parsed value. The
  // object's keys appear in a different order than in the reply. Non-JSON, 403 and 500 all read as
  // "offline"; only 401 reads as "unauthorized".
  const std::vector<Row> rows = {
      {TestResponse::json(200, R"({"invited":3,"code":"ANN"})"), StatusSummary{"ok", Json::parse(R"({"code":"ANN","invited":3})")}},
      {TestResponse::json(200, "[]"), StatusSummary{"ok", Json::array()}},
      {TestResponse::json(200, "not json"), StatusSummary{"offline", nullptr}},
      {TestResponse::json(401, "{}"), StatusSummary{"unauthorized", nullptr}},
      {TestResponse::json(403, "{}"), StatusSummary{"offline", nullptr}},
      {TestResponse::json(500, "{}"), StatusSummary{"offline", nullptr}},
  };
  for (const auto& row : rows) {
    server_.route("GET", std::string(kReferralsPath), row.reply);
    EXPECT_EQ(run(referrals_status(env())), row.expected) << row.reply.status << " " << row.reply.body;
  }
  // Every referral request is a GET that asks for JSON and carries the access token.
  for (const auto& request : server_.requests()) {
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(request.header("Accept"), "application/json");
    EXPECT_EQ(request.header("Authorization"), fmt::format("Bearer {}", kAccessToken));
  }

  // A refused connection also reads as "offline", never as an error.
  store_login(refused_url(), std::string(kAccessToken), "T1");
  EXPECT_EQ(run(referrals_status(env())), (StatusSummary{"offline", nullptr}));
}

TEST_F(Upkeep, ReferralSummaryWithoutALoginSendsNoToken) {
  // An address with an empty token still sends the request, just without an Authorization header.
  // This differs from the "no_server" case above.
  store_login(server_.url(), "", "");
  server_.route("GET", std::string(kReferralsPath), TestResponse::json(401, "{}"));
  EXPECT_EQ(run(referrals_status(env())), (StatusSummary{"unauthorized", nullptr}));
  ASSERT_EQ(server_.request_count(), 1u);
  EXPECT_FALSE(server_.requests().front().header("Authorization").has_value());
}

}  // namespace
}  // namespace kavro::account
