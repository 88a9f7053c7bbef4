// The account records' JSON forms, the strict reading of the login reply and the registration body.
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "account/connection_test.h"
#include "account/records.h"
#include "account/sign_in.h"

namespace kavro::account {
namespace {

// Checks the JSON side of the account records: the strict reading of the login reply by
// read_auth_session, the field order of the *_json writers, and how registration arguments become
// a RegisterRequest and its body. A readable login reply is one JSON object with string token and
// expiresAt and a tutor object with string id and name. The email may be a string, null or absent,
// and unknown members are skipped. A repeated required member fails the read, while repeats among
// ignored members do not. is_other_account is checked against the stored tutor id and token.
TEST(LoginReply, ReadsTheRecordAndIgnoresOtherMembers) {
  auto session = read_auth_session(
      R"({"token":"kvs1_t","expiresAt":"2030-01-01T00:00:00Z","extra":[1,{"id":2}],)"
      R"("tutor":{"id":"T1","name":"Ann","email":"ann@example.com","role":"tutor"}})");
  ASSERT_TRUE(session.has_value()) << session.error();
  EXPECT_EQ(session->token, "kvs1_t");
  EXPECT_EQ(session->expires_at, "2030-01-01T00:00:00Z");
  EXPECT_EQ(session->tutor.id, "T1");
  EXPECT_EQ(session->tutor.name, "Ann");
  EXPECT_EQ(session->tutor.email, "ann@example.com");
}

TEST(LoginReply, EmailMayBeNullOrMissing) {
  // Both an explicit null and a missing member read as no email.
  for (std::string tutor : {R"({"id":"T1","name":"Ann","email":null})", R"({"id":"T1","name":"Ann"})"}) {
    auto session = read_auth_session(R"({"token":"t","expiresAt":"x","tutor":)" + tutor + "}");
    ASSERT_TRUE(session.has_value()) << tutor;
    EXPECT_EQ(session->tutor.email, std::nullopt) << tutor;
  }
}

// Every body here must fail: the wrong top-level type, a missing or mistyped required member, a
// key in the wrong case, a repeated required member, data after the object, a truncated object, or
// an invalid byte inside a string.
TEST(LoginReply, UnreadableReplies) {
  const std::vector<std::string> bodies = {
      "",
      "not json",
      R"([])",
      R"("token")",
      R"({"expiresAt":"x","tutor":{"id":"T1","name":"Ann"}})",
      R"({"token":"t","tutor":{"id":"T1","name":"Ann"}})",
      R"({"token":"t","expiresAt":"x"})",
      R"({"token":"t","expiresAt":"x","tutor":null})",
      R"({"token":"t","expiresAt":"x","tutor":"T1"})",
      R"({"token":7,"expiresAt":"x","tutor":{"id":"T1","name":"Ann"}})",
      R"({"token":"t","expiresAt":"x","tutor":{"id":42,"name":"Ann"}})",
      R"({"token":"t","expiresAt":"x","tutor":{"name":"Ann"}})",
      R"({"token":"t","expiresAt":"x","tutor":{"id":"T1"}})",
      R"({"token":"t","expiresAt":"x","tutor":{"id":"T1","name":"Ann","email":1}})",
      R"({"Token":"t","expiresAt":"x","tutor":{"id":"T1","name":"Ann"}})",
      // a member given twice
      R"({"token":"t","token":"u","expiresAt":"x","tutor":{"id":"T1","name":"Ann"}})",
      R"({"token":"t","expiresAt":"x","tutor":{"id":"T1","name":"Ann"},"tutor":{"id":"T2","name":"Bo"}})",
      R"({"token":"t","expiresAt":"x","tutor":{"id":"T1","id":"T2","name":"Ann"}})",
      R"({"token":"t","expiresAt":"x","tutor":{"id":"T1","name":"Ann","email":null,"email":"a@b"}})",
      // not one single value
      R"({"token":"t","expiresAt":"x","tutor":{"id":"T1","name":"Ann"}} {})",
      R"({"token":"t","expiresAt":"x","tutor":{"id":"T1","name":"Ann"})",
      "{\"token\":\"t\xff\",\"expiresAt\":\"x\",\"tutor\":{\"id\":\"T1\",\"name\":\"Ann\"}}",
  };
  for (const auto& body : bodies) EXPECT_FALSE(read_auth_session(body).has_value()) << body;
}

// Repeated keys under meta, at the top level (note) and inside tutor (x) are allowed, because none
// of them is read.
TEST(LoginReply, RepeatedMembersElsewhereAreIgnoredLikeAnyOtherMember) {
  auto session = read_auth_session(
      R"({"token":"t","expiresAt":"x","meta":{"id":1,"id":2},"note":1,"note":2,"tutor":{"id":"T1","name":"Ann","x":1,"x":2}})");
  EXPECT_TRUE(session.has_value());
}

TEST(JsonForms, AccountErrorKeepsItsFieldOrder) {
  // Absent optionals are written as explicit nulls. The keys stay in kind, detail, retryAfterSec,
  // code order rather than sorted order.
  AccountError plain{AccountErrorKind::Validation, "Server URL is empty", std::nullopt, std::nullopt};
  EXPECT_EQ(dump_json(account_error_json(plain)),
            R"({"kind":"validation","detail":"Server URL is empty","retryAfterSec":null,"code":null})");
  AccountError limited{AccountErrorKind::RateLimited, "HTTP 429", 30, "slow_down"};
  EXPECT_EQ(dump_json(account_error_json(limited)),
            R"({"kind":"rate_limited","detail":"HTTP 429","retryAfterSec":30,"code":"slow_down"})");
}

TEST(JsonForms, EveryKindHasItsName) {
  const std::vector<std::string> names = {"network",       "invalid_credentials",  "email_taken", "validation",
                                          "rate_limited",  "registration_disabled", "not_logged_in", "forbidden",
                                          "lesson_active", "pending_other_account", "server"};
  // Casting indexes to the enum ties these names to the enum's declaration order. A kind inserted
  // anywhere but the end shifts every later row.
  for (std::size_t i = 0; i < names.size(); ++i) {
    EXPECT_EQ(account_error_kind_name(static_cast<AccountErrorKind>(i)), names[i]);
  }
}

TEST(JsonForms, RecordsInTheirFieldOrder) {
  EXPECT_EQ(dump_json(account_info_json(AccountInfo{"T1", "Ann", "", "2030"})),
            R"({"tutorId":"T1","name":"Ann","email":"","expiresAt":"2030"})");
  // Records keep their own key order, but an embedded Json value such as summary is written with
  // sorted keys (b,a becomes a,b). A null summary stays null.
  EXPECT_EQ(dump_json(status_summary_json(StatusSummary{"ok", Json::parse(R"({"b":1,"a":[2]})")})),
            R"({"status":"ok","summary":{"a":[2],"b":1}})");
  EXPECT_EQ(dump_json(status_summary_json(StatusSummary{"offline", nullptr})), R"({"status":"offline","summary":null})");
  EXPECT_EQ(dump_json(api_reply_json(ApiReply{404, Json::parse(R"({"detail":"x"})")})),
            R"({"status":404,"body":{"detail":"x"}})");
  EXPECT_EQ(dump_json(connection_test_result_json(ConnectionTestResult{false, ConnectionTestKind::logged_out, "HTTP 401"})),
            R"({"ok":false,"kind":"logged_out","detail":"HTTP 401"})");
}

TEST(Registration, BodyKeysInAscendingOrderWithNullForAbsentTexts) {
  RegisterRequest request;
  request.email = "a@b";
  request.password = " pw ";
  request.name = "Ann";
  request.accepted_documents = {"terms", "terms", ""};
  request.subject_slugs = {"math"};
  // The body's keys are sorted, absent optional texts become null, and the lists and password go
  // out as given: duplicate and empty documents and the padded password are not cleaned.
  EXPECT_EQ(dump_json(build_register_request(request)),
            R"({"acceptedDocuments":["terms","terms",""],"captchaToken":null,"email":"a@b","inviteCode":null,)"
            R"("language":null,"name":"Ann","password":" pw ","subjectSlugs":["math"]})");
}

// Email and name are trimmed but the password is not, and the lists pass through. A captcha with
// content is kept untrimmed and a blank one is dropped. An invite is trimmed and dropped when
// blank. The language is passed as given, so an empty string stays empty rather than becoming
// null.
TEST(Registration, ArgumentsBecomeTheRequest) {
  struct Row {
    std::optional<std::string> captcha, invite, language;
    std::optional<std::string> sent_captcha, sent_invite, sent_language;
  };
  const std::vector<Row> rows = {
      {" tok ", " INV-1 ", "en", " tok ", "INV-1", "en"},
      {" \t", "   ", "", std::nullopt, std::nullopt, ""},
      {"", "", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
      {std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& row : rows) {
    RegisterArgs args;
    args.email = "  a@b  ";
    args.password = "  p w  ";
    args.name = "  Ann Lee ";
    args.accepted_documents = {"", "terms"};
    args.subject_slugs = {"x", "x"};
    args.captcha_token = row.captcha;
    args.invite_code = row.invite;
    args.language = row.language;
    const RegisterRequest request = register_request_from(args);
    EXPECT_EQ(request.email, "a@b");
    EXPECT_EQ(request.password, "  p w  ");
    EXPECT_EQ(request.name, "Ann Lee");
    EXPECT_EQ(request.accepted_documents, args.accepted_documents);
    EXPECT_EQ(request.subject_slugs, args.subject_slugs);
    EXPECT_EQ(request.captcha_token, row.sent_captcha);
    EXPECT_EQ(request.invite_code, row.sent_invite);
    EXPECT_EQ(request.language, row.sent_language);
  }
}

// With a stored tutor id, another account means a different id by exact, case-sensitive comparison
// with no trimming ("T1 " differs from "T1"). Without a stored id, a stored non-blank token marks
// any new sign-in as another account, while a blank token lets it through.
TEST(OtherAccount, DecidedByTheStoredTutorIdElseByAStoredToken) {
  struct Row {
    std::string stored_id, stored_token, new_id;
    bool other;
  };
  const std::vector<Row> rows = {
      {"T1", "kvs1_a", "T1", false}, {"T1", "kvs1_a", "t1", true}, {"T1", "", "T2", true},
      {"T1", "", "T1", false},       {"", "kvs1_a", "T1", true},   {"", "  ", "T1", false},
      {"", "", "T1", false},         {"T1 ", "x", "T1", true},
  };
  for (const auto& row : rows) {
    core::AppConfig stored;
    stored.account_tutor_id = row.stored_id;
    stored.auth_token = row.stored_token;
    EXPECT_EQ(is_other_account(stored, row.new_id), row.other) << row.stored_id << "/" << row.new_id;
  }
}

}  // namespace
}  // namespace kavro::account
