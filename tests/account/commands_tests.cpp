// The account commands at the pages' level: argument refusals before anything is sent, the reply
// and error values the pages receive, and secrets kept out of every error and diagnostic line.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "account/account_test_support.h"
#include "account/commands.h"
#include "support/socket_helpers.h"

namespace kavro::account {
namespace {

using test::lacks_secret;
using test::same_secret;
using test::session_body;
using test::TestResponse;

constexpr std::string_view kPassword = "Pa55-w0rd-never-shown";
constexpr std::string_view kToken = "kvs1_tokenNeverShown";

class Commands : public test::AccountFixture {
 protected:
  using Body = asio::awaitable<CommandReply> (*)(AccountEnv, core::CommandArgs);

  CommandReply call(Body body, std::string command, Json arguments) {
    payloads_.push_back(std::make_unique<core::CommandPayload>(std::move(arguments)));
    return run(body(env(), core::CommandArgs(std::move(command), *payloads_.back())));
  }
  std::vector<std::unique_ptr<core::CommandPayload>> payloads_;
};

TEST_F(Commands, MissingOrMistypedArgumentsAreRefusedBeforeAnythingIsSent) {
  struct Row {
    Body body;
    std::string command;
    Json arguments;
    std::string refusal;
  };
  const std::string url = server_.url();
  const std::vector<Row> rows = {
      {auth_login_command, "auth_login", {{"serverUrl", url}, {"email", "a@b"}},
       "invalid args `password` for command `auth_login`: command auth_login missing required key password"},
      {auth_login_command, "auth_login", {{"serverUrl", url}, {"email", 5}, {"password", "x"}},
       "invalid args `email` for command `auth_login`: invalid type: integer `5`, expected a string"},
      {auth_register_command, "auth_register",
       {{"serverUrl", url}, {"email", "a@b"}, {"password", "x"}, {"name", "A"}, {"acceptedDocuments", "terms"},
        {"subjectSlugs", Json::array()}},
       "invalid args `acceptedDocuments` for command `auth_register`: invalid type: string \"terms\", expected a "
       "sequence"},
      {auth_register_check_command, "auth_register_check", {{"serverUrl", url}, {"email", "a@b"}, {"inviteCode", 7}},
       "invalid args `inviteCode` for command `auth_register_check`: invalid type: integer `7`, expected a string"},
      {auth_subjects_command, "auth_subjects", Json::object(),
       "invalid args `serverUrl` for command `auth_subjects`: command auth_subjects missing required key serverUrl"},
      {auth_logout_command, "auth_logout", {{"everywhere", "yes"}},
       "invalid args `everywhere` for command `auth_logout`: invalid type: string \"yes\", expected a boolean"},
      {auth_logout_command, "auth_logout", Json::object(),
       "invalid args `everywhere` for command `auth_logout`: command auth_logout missing required key everywhere"},
      {test_server_connection_command, "test_server_connection", {{"serverUrl", url}},
       "invalid args `authToken` for command `test_server_connection`: command test_server_connection missing "
       "required key authToken"},
  };
  for (const auto& row : rows) {
    auto reply = call(row.body, row.command, row.arguments);
    ASSERT_FALSE(reply.has_value()) << row.command;
    EXPECT_EQ(reply.error(), Json(row.refusal));
  }
  EXPECT_EQ(server_.request_count(), 0u);
}

TEST_F(Commands, AMistypedSecretIsNeverEchoed) {
  struct Row {
    Body body;
    std::string command;
    Json arguments;
    std::string refusal;
  };
  const std::vector<Row> rows = {
      {auth_login_command, "auth_login", {{"serverUrl", "https://x"}, {"email", "a@b"}, {"password", 982451653}},
       "invalid args `password` for command `auth_login`: invalid type: integer, expected a string"},
      {auth_set_password_command, "auth_set_password",
       {{"serverUrl", "https://x"}, {"email", "a@b"}, {"password", true}},
       "invalid args `password` for command `auth_set_password`: invalid type: boolean, expected a string"},
      {test_server_connection_command, "test_server_connection", {{"serverUrl", "https://x"}, {"authToken", 12345678}},
       "invalid args `authToken` for command `test_server_connection`: invalid type: integer, expected a string"},
  };
  for (const auto& row : rows) {
    auto reply = call(row.body, row.command, row.arguments);
    ASSERT_FALSE(reply.has_value());
    EXPECT_EQ(reply.error(), Json(row.refusal));
  }
}

// Expectations are ordered: the pages receive the members in the order they are written here.
TEST_F(Commands, RepliesAndErrorValuesAsThePagesReceiveThem) {
  server_.route("POST", "/api/v1/auth/login", TestResponse::json(200, session_body(kToken, "T1", "", "Ann")));
  auto signed_in = call(auth_login_command, "auth_login",
                        {{"serverUrl", server_.url()}, {"email", "a@b"}, {"password", std::string(kPassword)}});
  ASSERT_TRUE(signed_in.has_value());
  EXPECT_EQ(*signed_in, OrderedJson::parse(R"({"tutorId":"T1","name":"Ann","email":"","expiresAt":"2030-01-01T00:00:00Z"})"));

  TestResponse limited = TestResponse::json(429, R"({"detail":"slow_down"})");
  limited.headers = {{"Retry-After", "12"}};
  server_.route("POST", "/api/v1/auth/register/check", limited);
  auto checked = call(auth_register_check_command, "auth_register_check",
                      {{"serverUrl", server_.url()}, {"email", "a@b"}, {"inviteCode", nullptr}});
  ASSERT_FALSE(checked.has_value());
  EXPECT_EQ(checked.error(),
            OrderedJson::parse(R"({"kind":"rate_limited","detail":"HTTP 429","retryAfterSec":12,"code":"slow_down"})"));

  server_.route("POST", "/api/v1/auth/register/check", TestResponse::json(204, ""));
  auto passed = call(auth_register_check_command, "auth_register_check", {{"serverUrl", server_.url()}, {"email", "a@b"}});
  ASSERT_TRUE(passed.has_value());
  EXPECT_TRUE(passed->is_null());

  server_.route("GET", "/api/v1/referrals/me", TestResponse::json(200, R"({"invited":2})"));
  auto referrals = call(referrals_status_command, "referrals_status", Json::object());
  ASSERT_TRUE(referrals.has_value());
  EXPECT_EQ(*referrals, OrderedJson::parse(R"({"status":"ok","summary":{"invited":2}})"));

  server_.route("POST", "/api/v1/auth/resend-verification", TestResponse::json(200, R"({"emailVerified":true})"));
  auto verified = call(account_resend_verification_command, "account_resend_verification", Json::object());
  ASSERT_TRUE(verified.has_value());
  EXPECT_EQ(*verified, Json(true));

  server_.route("GET", "/api/v1/subjects", TestResponse::json(200, R"([{"slug":"math"}])"));
  auto subjects = call(auth_subjects_command, "auth_subjects", {{"serverUrl", server_.url()}});
  ASSERT_TRUE(subjects.has_value());
  EXPECT_EQ(*subjects, Json::parse(R"([{"slug":"math"}])"));

  auto tested = call(test_server_connection_command, "test_server_connection",
                     {{"serverUrl", "  "}, {"authToken", ""}});
  ASSERT_TRUE(tested.has_value());
  EXPECT_EQ(*tested, OrderedJson::parse(R"({"ok":false,"kind":"network","detail":"Server URL is empty"})"));

  recording_ = true;
  auto refused = call(auth_logout_command, "auth_logout", {{"everywhere", false}});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(),
            OrderedJson::parse(R"({"kind":"lesson_active","detail":"a lesson is being captured","retryAfterSec":null,"code":null})"));
  recording_ = false;
  server_.route("POST", "/api/v1/auth/logout", TestResponse::json(204, ""));
  auto signed_out = call(auth_logout_command, "auth_logout", {{"everywhere", false}});
  ASSERT_TRUE(signed_out.has_value());
  EXPECT_TRUE(signed_out->is_null());
}

// A password or a token goes only to https or this computer. "0.0.0.0" reaches the stand-in server
// on this machine but is not one of the local addresses, so anything sent there would be recorded.
TEST_F(Commands, CredentialsAreNotSentToAPlainHttpAddressElsewhere) {
  const std::string elsewhere = fmt::format("http://0.0.0.0:{}", server_.port());
  server_.route("POST", "/api/v1/auth/password", TestResponse::json(200, session_body(kToken, "T1")));
  server_.route("GET", "/api/v1/health", TestResponse::json(200, "{}"));
  const OrderedJson refusal = OrderedJson::parse(
      R"({"kind":"validation","detail":"server address must use https","retryAfterSec":null,"code":null})");

  // The stored address wins over the page's, so a patched-in plain address is refused too.
  for (const std::string& stored : {std::string(), elsewhere}) {
    SCOPED_TRACE(stored);
    store_login(stored, std::string(kToken), "T1");
    auto changed = call(auth_set_password_command, "auth_set_password",
                        {{"serverUrl", stored.empty() ? elsewhere : server_.url()},
                         {"email", "a@b"},
                         {"password", std::string(kPassword)}});
    ASSERT_FALSE(changed.has_value());
    EXPECT_EQ(changed.error(), refusal);
    EXPECT_TRUE(same_secret(settings().auth_token, kToken)) << "the login stays";
  }

  auto tested = call(test_server_connection_command, "test_server_connection",
                     {{"serverUrl", elsewhere + "/"}, {"authToken", std::string(kToken)}});
  ASSERT_TRUE(tested.has_value());
  EXPECT_EQ(*tested, OrderedJson::parse(R"({"ok":false,"kind":"network","detail":"server address must use https"})"));
  EXPECT_EQ(server_.request_count(), 0u);

  // The same address through "localhost" is this computer's and is tested.
  auto local = call(test_server_connection_command, "test_server_connection",
                    {{"serverUrl", fmt::format("http://localhost:{}", server_.port())}, {"authToken", ""}});
  ASSERT_TRUE(local.has_value());
  EXPECT_EQ((*local)["ok"], OrderedJson(true));
}

// Every flow, failing in every way it can, leaves neither the password nor the token in an error
// value or on standard error.
TEST_F(Commands, SecretsStayOutOfErrorsAndDiagnostics) {
  test::StderrCapture stderr_lines;
  std::vector<CommandReply> replies;
  const std::string refused = fmt::format("http://127.0.0.1:{}", test::closed_port());
  const Json login_args = {{"serverUrl", server_.url()}, {"email", "a@b"}, {"password", std::string(kPassword)}};

  for (int status : {200, 401, 429, 500}) {
    server_.route("POST", "/api/v1/auth/login", TestResponse::json(status, status == 200 ? session_body(kToken, "T1") : "{}"));
    replies.push_back(call(auth_login_command, "auth_login", login_args));
  }
  replies.push_back(call(auth_login_command, "auth_login",
                         {{"serverUrl", refused}, {"email", "a@b"}, {"password", std::string(kPassword)}}));
  replies.push_back(call(auth_login_command, "auth_login",
                         {{"serverUrl", "http://plain.example"}, {"email", "a@b"}, {"password", std::string(kPassword)}}));
  for (int status : {401, 403, 200}) {
    server_.route("POST", "/api/v1/auth/password", TestResponse::json(status, "{\"token\":1}"));
    replies.push_back(call(auth_set_password_command, "auth_set_password", login_args));
  }
  server_.route("POST", "/api/v1/auth/logout-all", TestResponse::json(500, ""));
  replies.push_back(call(auth_logout_command, "auth_logout", {{"everywhere", true}}));
  replies.push_back(call(test_server_connection_command, "test_server_connection",
                         {{"serverUrl", refused}, {"authToken", std::string(kToken)}}));
  replies.push_back(call(test_server_connection_command, "test_server_connection",
                         {{"serverUrl", "http://[::1"}, {"authToken", std::string(kToken)}}));
  server_.route("POST", "/api/v1/auth/logout", TestResponse::json(500, ""));
  replies.push_back(call(auth_logout_command, "auth_logout", {{"everywhere", false}}));

  const std::string diagnostics = stderr_lines.take();
  EXPECT_TRUE(lacks_secret(diagnostics, kPassword));
  EXPECT_TRUE(lacks_secret(diagnostics, kToken));
  for (const auto& reply : replies) {
    const std::string shown = reply ? dump_json(*reply) : dump_json(reply.error());
    EXPECT_TRUE(lacks_secret(shown, kPassword));
    EXPECT_TRUE(lacks_secret(shown, kToken));
  }
}

}  // namespace
}  // namespace kavro::account
