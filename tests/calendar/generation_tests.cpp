// Generation requests: staging limits and names, the submission's checks and its multipart form at
// the stand-in server, and the generations relay's list.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "account/conventions.h"
#include "calendar/calendar_relay.h"
#include "calendar/generation_requests.h"
#include "calendar/generation_staging.h"
#include "runtime/runtime.h"
#include "support/socket_helpers.h"
#include "support/test_server.h"
#include "support/test_time.h"

namespace kavro::calendar {
namespace {

using namespace std::chrono_literals;

// Every byte of the body is `fill`, because the staging tests only look at the body's length and
// its headers.
core::CommandPayload raw_payload(std::size_t size, std::map<std::string, std::string> headers, char fill = 'x') {
  return core::RawRequest{std::vector<std::uint8_t>(size, static_cast<std::uint8_t>(fill)), std::move(headers)};
}

// The id is assigned after the caller's headers, so an x-stage-id in `more` is replaced by `id`.
// The result of generation_stage_file is returned unchanged, so callers compare the same refusal
// text that the command returns.
std::expected<void, std::string> stage(GenStaging& staging, const std::string& id, std::size_t size,
                                       std::map<std::string, std::string> more = {}) {
  more["x-stage-id"] = id;
  auto payload = raw_payload(size, std::move(more));
  return generation_stage_file(staging, payload);
}

// Turns a refusal constant into the std::string that the expected's error holds, so
// std::unexpected(...) compares equal only when the text matches exactly.
std::string refused(std::string_view text) { return std::string(text); }

TEST(GenerationStagingTest, StageIdAndBodyChecksInTheirOrder) {
  GenStaging staging;
  // 128 letters pass and 129 letters fail below, so 128 bytes is the longest id the staging
  // accepts.
  EXPECT_TRUE(stage(staging, std::string(128, 'a'), 1));
  EXPECT_TRUE(stage(staging, "Az09-_", 1));
  // Each id here breaks a different rule (length, dot, space, empty, slash, a non-ASCII byte), and
  // all of them give the same kBadStageId text.
  for (const std::string& bad : {std::string(129, 'a'), std::string("a.b"), std::string("a b"), std::string(""),
                                std::string("a/b"), std::string("\xC3\xA9")}) {
    EXPECT_EQ(stage(staging, bad, 1), std::unexpected(refused(kBadStageId))) << bad;
  }
  // No id header at all, and an id with a byte outside visible ASCII (unusable, so absent).
  core::CommandPayload no_id = raw_payload(1, {});
  // A payload with no x-stage-id header gets the same refusal as a malformed id, so callers cannot
  // tell the two apart.
  EXPECT_EQ(generation_stage_file(staging, no_id), std::unexpected(refused(kBadStageId)));
  // The id comes before the body: a JSON payload with a bad id is a bad id, with a good one no raw body.
  core::CommandPayload json = Json{{"x-stage-id", "a"}};
  // Even with a well-formed id under the key "x-stage-id", a JSON payload fails the id check,
  // because the id is read only from a raw request's headers.
  EXPECT_EQ(generation_stage_file(staging, json), std::unexpected(refused(kBadStageId)));
  // The id is valid, so this shows the zero-length body check runs after the id check and has its
  // own refusal.
  EXPECT_EQ(stage(staging, "empty", 0), std::unexpected(refused(kEmptyFile)));
  // Only the 128-letter id and "Az09-_" were stored, so no refused call leaves an entry behind.
  EXPECT_EQ(staging.files.lock()->size(), 2u);
}

TEST(GenerationStagingTest, SizeLimitsAtTheirBoundaries) {
  GenStaging staging;
  // A body of exactly the per-file maximum is accepted, and one byte more is refused. The same
  // kAttachmentTooLarge text serves both the per-file limit and the total limit.
  EXPECT_TRUE(stage(staging, "max", kMaxStagedFileBytes));
  EXPECT_EQ(stage(staging, "over", kMaxStagedFileBytes + 1), std::unexpected(refused(kAttachmentTooLarge)));
  // Fill up to exactly 240 MiB: eleven more of 20 MiB make twelve.
  for (int i = 0; i < 11; ++i) ASSERT_TRUE(stage(staging, fmt::format("f{}", i), kMaxStagedFileBytes)) << i;
  // After twelve full files the total is exactly at its limit, so even a one-byte file is refused.
  EXPECT_EQ(stage(staging, "one-more", 1), std::unexpected(refused(kAttachmentTooLarge)));
  // The entry being replaced still counts during the call: the old 20 MiB stays.
  EXPECT_EQ(stage(staging, "f0", 1), std::unexpected(refused(kAttachmentTooLarge)));
  // The refused replacement left the old full-size body in place, so a refusal never shrinks an
  // entry.
  EXPECT_EQ(staging.files.lock()->at("f0").bytes->size(), kMaxStagedFileBytes);
  // Dropping makes room; unknown ids and an empty list change nothing.
  const std::vector<std::string> drop = {"f0", "never", "f0"};
  // "f0" is listed twice and "never" is unknown. The first "f0" removes the entry; the other two
  // names match nothing and are skipped without error.
  generation_drop_staged(staging, drop);
  generation_drop_staged(staging, {});
  // Twelve full files minus the one dropped leaves eleven; the empty drop list changed nothing.
  EXPECT_EQ(staging.files.lock()->size(), 11u);
  // "f1" already holds a full file. Because the old size still counts during the call, the total
  // is eleven files plus one, which is exactly the twelve-file limit, so the replacement passes.
  EXPECT_TRUE(stage(staging, "f1", kMaxStagedFileBytes));  // a replacement within the total
  // Eleven full files plus one byte stay under the total.
  EXPECT_TRUE(stage(staging, "small", 1));
  // Eleven full files, one byte and another full file would pass twelve full files by one byte, so
  // this is refused.
  EXPECT_EQ(stage(staging, "small2", kMaxStagedFileBytes), std::unexpected(refused(kAttachmentTooLarge)));
}

TEST(GenerationStagingTest, FileNamesAndTypes) {
  struct Case {
    std::string header;
    std::string name;
  };
  // Each row pins decode_file_name's exact output. Valid %XX escapes become bytes, so "%C3%A9"
  // becomes é. A malformed or cut escape stays as literal text: "%%41" keeps the first '%' and
  // decodes "%41" to 'A'. '+' stays '+'. A lone "%C3" becomes the UTF-8 replacement character, and
  // an empty header gives "file". Decoded CR, LF, NUL and "../" are kept here; they are only made
  // harmless when the multipart header is written.
  const Case cases[] = {
      {"r%C3%A9sum%C3%A9.pdf", "r\xC3\xA9sum\xC3\xA9.pdf"},
      {"50%", "50%"},
      {"%zz", "%zz"},
      {"a%4", "a%4"},
      {"a+b", "a+b"},
      {"%C3", "\xEF\xBF\xBD"},
      {"%+A", "\n"},
      {"%2e%2E%2f", "../"},
      {"%%41", "%A"},
      {"", "file"},
      {"%00", std::string(1, '\0')},
      {"a%0D%0AContent-Type: text/html", "a\r\nContent-Type: text/html"},
  };
  // decode_file_name is checked on its own here, with no staging involved.
  for (const Case& c : cases) EXPECT_EQ(decode_file_name(c.header), c.name) << c.header;

  GenStaging staging;
  // The percent-encoded name is decoded when staged, and a well-formed mime header is stored as
  // sent.
  ASSERT_TRUE(stage(staging, "a", 3, {{"x-file-name", "r%C3%A9sum%C3%A9.pdf"}, {"x-file-mime", "image/png"}}));
  // The name holds raw UTF-8 bytes and the mime holds a control byte 0x01, so both headers are
  // treated as absent and replaced by their defaults.
  ASSERT_TRUE(stage(staging, "b", 3, {{"x-file-name", "caf\xC3\xA9.txt"}, {"x-file-mime", "text/plain\x01"}}));
  // Empty headers fall back to the same defaults as missing ones: "file" and
  // application/octet-stream.
  ASSERT_TRUE(stage(staging, "c", 3, {{"x-file-name", ""}, {"x-file-mime", ""}}));
  // A tab in the name is kept. The mime value is not parsed as a media type, so any text made of
  // visible ASCII and spaces is stored as sent.
  ASSERT_TRUE(stage(staging, "d", 3, {{"x-file-name", "tab\there"}, {"x-file-mime", "any thing/;x=1"}}));
  // The guard is held for the rest of the test so that all the reads below see one snapshot of the
  // map.
  auto files = staging.files.lock();
  EXPECT_EQ(files->at("a").file_name, "r\xC3\xA9sum\xC3\xA9.pdf");
  EXPECT_EQ(files->at("a").mime_type, "image/png");
  EXPECT_EQ(files->at("b").file_name, "file");  // a byte above 0x7E: the header counts as absent
  EXPECT_EQ(files->at("b").mime_type, "application/octet-stream");
  EXPECT_EQ(files->at("c").file_name, "file");
  EXPECT_EQ(files->at("c").mime_type, "application/octet-stream");
  EXPECT_EQ(files->at("d").file_name, "tab\there");
  EXPECT_EQ(files->at("d").mime_type, "any thing/;x=1");  // as sent
}

TEST(GenerationStagingTest, APoisonedLockRefusesStagingAndIgnoresDrops) {
  GenStaging staging;
  ASSERT_TRUE(stage(staging, "kept", 4));
  // poison() marks the staging lock, and the temporary guard is released at the end of this
  // statement.
  staging.files.lock().poison();
  // With the lock poisoned, staging is refused with its own text rather than touching the map.
  EXPECT_EQ(stage(staging, "new", 4), std::unexpected(refused(kStagingPoisoned)));
  const std::vector<std::string> ids = {"kept"};
  // A drop on a poisoned lock returns without error and removes nothing, as the next check shows.
  generation_drop_staged(staging, ids);
  // lock() still gives access to the map here, so the test can see that "kept" survived.
  EXPECT_TRUE(staging.files.lock()->contains("kept"));
}

TEST(GenerationSubmitCheckTest, RefusalsInTheirOrder) {
  const std::string base = "http://127.0.0.1:1";
  // Builds the smallest submission that passes: a new request of kind "homework" with a key, and
  // no parent, topics, student or files.
  auto valid = [] {
    GenerationSubmit s;
    s.kind = "homework";
    s.idempotency_key = "key-1";
    return s;
  };
  struct Case {
    std::string label;
    std::function<void(GenerationSubmit&)> change;
    std::string_view refusal;  // empty: passes
    // Cases whose fourth value is "" run with no server address, which lets the table show where
    // the server check sits in the order.
    std::string server = "http://127.0.0.1:1";
  };
  // There are eleven ids and each is malformed, so the first case also shows that the count check
  // does not look at id content.
  const std::vector<std::string> eleven(11, "bad id!");
  const Case cases[] = {
      {"eleven stage ids first of all",
       [&](GenerationSubmit& s) {
         // Every other field is broken as well and there is no server, yet the count refusal wins,
         // so the attachment count is checked first.
         s.stage_ids = eleven;
         s.idempotency_key = "";
         s.topic_ids = std::vector<std::string>{"bad topic"};
         s.kind = "nope";
       },
       kAttachmentsLimit, ""},
      {"ten stage ids", [](GenerationSubmit& s) { s.stage_ids = std::vector<std::string>(10, "a"); }, ""},
      {"sixty topics", [](GenerationSubmit& s) { s.topic_ids = std::vector<std::string>(60, "t:1"); }, ""},
      {"sixty-one topics", [](GenerationSubmit& s) { s.topic_ids = std::vector<std::string>(61, "t"); }, kBlockedTopicId},
      {"topic of 200", [](GenerationSubmit& s) { s.topic_ids = std::vector<std::string>{std::string(200, ':')}; }, ""},
      {"topic of 201", [](GenerationSubmit& s) { s.topic_ids = std::vector<std::string>{std::string(201, 'a')}; },
       kBlockedTopicId},
      {"empty topic", [](GenerationSubmit& s) { s.topic_ids = std::vector<std::string>{""}; }, kBlockedTopicId},
      {"topic before key", [](GenerationSubmit& s) {
         // The topic is malformed and the key is empty; the topic refusal wins, so topics are
         // checked before the key.
         s.topic_ids = std::vector<std::string>{"a/b"};
         s.idempotency_key = "";
       }, kBlockedTopicId},
      {"key of 100", [](GenerationSubmit& s) { s.idempotency_key = std::string(100, 'k'); }, ""},
      {"key of 101", [](GenerationSubmit& s) { s.idempotency_key = std::string(101, 'k'); }, kBadIdempotencyKey},
      {"empty key", [](GenerationSubmit& s) { s.idempotency_key = ""; }, kBadIdempotencyKey},
      {"key with a colon", [](GenerationSubmit& s) { s.idempotency_key = "a:b"; }, kBadIdempotencyKey},
      {"key before server", [](GenerationSubmit& s) { s.idempotency_key = ""; }, kBadIdempotencyKey, ""},
      {"no server before the kind", [](GenerationSubmit& s) { s.kind = std::nullopt; }, kNoServer, ""},
      {"refinement ignores kind and student",
       [](GenerationSubmit& s) {
         // With a parent id set, the missing kind and the malformed student are not checked at
         // all.
         s.parent_id = "g1";
         s.kind = std::nullopt;
         s.student_id = "bad id!";
       },
       ""},
      {"refinement with an empty parent", [](GenerationSubmit& s) { s.parent_id = ""; }, kBlockedGenerationId},
      {"refinement with a bad parent", [](GenerationSubmit& s) { s.parent_id = "../x"; }, kBlockedGenerationId},
      {"kind missing", [](GenerationSubmit& s) { s.kind = std::nullopt; }, kUnknownKind},
      {"kind Homework", [](GenerationSubmit& s) { s.kind = "Homework"; }, kUnknownKind},
      {"kind before student", [](GenerationSubmit& s) {
         // Both kind and student are bad, and the kind refusal wins, so kind is checked before
         // student.
         s.kind = "x";
         s.student_id = "bad id!";
       }, kUnknownKind},
      {"bad student", [](GenerationSubmit& s) { s.student_id = std::string(129, 's'); }, kBlockedStudentId},
      {"empty student", [](GenerationSubmit& s) { s.student_id = ""; }, ""},
  };
  // From the cases, the checks run in this order: attachment count, topics (at most 60, each 1 to
  // 200 bytes), key (1 to 100 bytes, no colon), server, then the parent for a refinement or else
  // kind and student.
  for (const Case& c : cases) {
    GenerationSubmit submit = valid();
    c.change(submit);
    const auto plan = plan_generation_submit(submit, c.server);
    if (c.refusal.empty()) {
      // gtest streams the message only when the check fails, so plan.error() is read only when
      // plan holds an error.
      EXPECT_TRUE(plan) << c.label << ": " << plan.error();
    } else {
      // A plan that passes maps to an empty string, which never equals a refusal, so the case
      // fails with its label instead of reading error() on a value.
      EXPECT_EQ(plan ? std::string() : plan.error(), c.refusal) << c.label;
    }
  }
}

TEST(GenerationSubmitArgsTest, ReadsTheArgumentsOrRejectsTheFirstBadOne) {
  // studentId and topicIds are JSON null, which reads as absent; stageIds is read as a list of
  // strings.
  const core::CommandPayload full = Json{{"kind", "plan"},       {"studentId", nullptr}, {"parentId", "g1"},
                                         {"text", "t"},          {"stageIds", {"a", "b"}}, {"idempotencyKey", "k"},
                                         {"topicIds", nullptr}};
  const auto read = read_generation_submit(core::CommandArgs("generation_submit", full));
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read->kind, "plan");
  EXPECT_FALSE(read->student_id);
  EXPECT_EQ(read->parent_id, "g1");
  EXPECT_EQ(read->stage_ids, (std::vector<std::string>{"a", "b"}));
  EXPECT_FALSE(read->topic_ids);

  // stageIds is required even when it would be empty, and the error text names the missing field.
  const core::CommandPayload no_stage_ids = Json{{"kind", "plan"}, {"idempotencyKey", "k"}};
  const auto missing = read_generation_submit(core::CommandArgs("generation_submit", no_stage_ids));
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().find("stageIds"), std::string::npos) << missing.error();
  // Here only kind has the wrong type, so the error naming "kind" shows that each field is
  // type-checked.
  const core::CommandPayload bad_kind = Json{{"kind", 3}, {"stageIds", Json::array()}, {"idempotencyKey", "k"}};
  const auto wrong = read_generation_submit(core::CommandArgs("generation_submit", bad_kind));
  ASSERT_FALSE(wrong);
  EXPECT_NE(wrong.error().find("kind"), std::string::npos) << wrong.error();
}

TEST(GenerationsRelayCheckTest, AllowList) {
  struct Case {
    std::string method;  // as the page sent it
    std::string path;
    bool allowed;
  };
  // A single generation id must be one segment of at most 128 letters, digits, '-' or '_'. A
  // trailing slash, deeper segments, dot segments, "%2e", a '#', whitespace or DEL are refused.
  // The literal "/api/v1/generations?q=" is 22 bytes, so a q of kRelayPathMaxBytes minus 22 fills
  // the limit exactly and one byte more is refused. Paths are case-sensitive. DELETE is allowed
  // only for the three lowercase platforms, and POST only for link-code.
  const Case cases[] = {
      {"get", "/api/v1/generations", true},
      {"GET", "/api/v1/generations?studentId=s1&limit=20", true},
      {"GET", "/api/v1/generations/state", true},
      {"GET", "/api/v1/generations/preview?studentId=s1&refine=g1", true},
      {"GET", "/api/v1/bots/links", true},
      {"GET", "/api/v1/generations/g-1_A", true},
      {"GET", "/api/v1/generations/g1?x=1", true},
      {"GET", "/api/v1/generations/g1/", false},
      {"GET", "/api/v1/generations/g1/files/plan.pdf", false},
      {"GET", "/api/v1/generations/", false},
      {"GET", "/api/v1/generations/" + std::string(129, 'a'), false},
      {"GET", "/api/v1/generations/%2e%2e", false},
      {"GET", "/api/v1/generations?x=..", false},
      {"GET", "/api/v1/generations/state/.", false},
      {"GET", "/api/v1/generations/./state", false},
      {"GET", "/api/v1/generations?from=./x", true},  // the query is the query's own
      {"GET", "/api/v1/generations?next=http://evil", false},
      {"GET", "/api/v1/generations#x", false},
      // Text that no request address can carry, in the path or the query.
      {"GET", "/api/v1/generations/g 1", false},
      {"GET", "/api/v1/generations?studentId=s 1", false},
      {"GET", "/api/v1/generations?studentId=s\t1", false},
      {"DELETE", "/api/v1/bots/links/vk?\x7F", false},
      {"GET", "/api/v1/generations?q=" + std::string(kRelayPathMaxBytes - 22, 'q'), true},
      {"GET", "/api/v1/generations?q=" + std::string(kRelayPathMaxBytes - 21, 'q'), false},
      {"GET", "/API/v1/generations", false},
      {"POST", "/api/v1/bots/link-code", true},
      {"POST", "/api/v1/generations", false},  // submissions go through generation_submit
      {"DELETE", "/api/v1/bots/links/vk", true},
      {"delete", "/api/v1/bots/links/max", true},
      {"DELETE", "/api/v1/bots/links/telegram", true},
      {"DELETE", "/api/v1/bots/links/Telegram", false},
      {"DELETE", "/api/v1/bots/links", false},
      {"GET", "/api/v1/bots/links/vk", false},
      {"PUT", "/api/v1/generations", false},
      {"PATCH", "/api/v1/generations", false},
      {"HEAD", "/api/v1/generations", false},
      {" GET", "/api/v1/generations", false},
  };
  for (const Case& c : cases) {
    std::string upper = c.method;
    // The method is upper-cased before the check, so the lowercase rows show how a normalised
    // method is judged. A leading space is not trimmed, which is why " GET" is still refused.
    for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    // The path is cut to 60 bytes in the failure message because two paths are almost
    // kRelayPathMaxBytes long.
    EXPECT_EQ(generations_path_allowed(upper, c.path), c.allowed) << c.method << " " << c.path.substr(0, 60);
  }
}

class GenerationRequestsTest : public ::testing::Test {
 protected:
  GenerationRequestsTest() {
    // The trailing slash shows that the request target is joined without a doubled "/".
    settings.server_url = server.url() + "/";
    settings.auth_token = "tok-7";
    // The lambda reads `settings` at each call, so a test that changes server_url or auth_token
    // mid-way affects the next request.
    env.settings = [this] { return settings; };
  }

  template <class Task>
  std::expected<account::ApiReply, std::string> run(Task task) {
    // The task runs on the runtime and is given at most hang_limit(). A timeout, or an empty outer
    // result, becomes an error string, so a hung request fails the test instead of blocking it.
    auto done = runtime.spawn("generation", std::move(task)).wait_for(test::hang_limit());
    if (!done || !*done) return std::unexpected(std::string("the request did not end"));
    return **done;
  }
  std::expected<account::ApiReply, std::string> submit(GenerationSubmit s) {
    return run(generation_submit(env, staging, std::move(s)));
  }
  std::expected<account::ApiReply, std::string> relay(std::string method, std::string path,
                                                      std::optional<Json> body = std::nullopt) {
    return run(generations_api(env, std::move(method), std::move(path), std::move(body)));
  }
  void stage_text(const std::string& id, const std::string& content, const std::string& name, const std::string& mime) {
    // The name and mime headers go through the same staging path as a real upload, so the name is
    // percent-decoded here.
    core::CommandPayload payload = core::RawRequest{std::vector<std::uint8_t>(content.begin(), content.end()),
                                                    {{"x-stage-id", id}, {"x-file-name", name}, {"x-file-mime", mime}}};
    ASSERT_TRUE(generation_stage_file(*staging, payload));
  }

  test::TestServer server;
  Runtime runtime;
  // The staging is shared because generation_submit takes the pointer itself, while stage_text
  // writes into the same object.
  std::shared_ptr<GenStaging> staging = std::make_shared<GenStaging>();
  core::AppConfig settings;
  // Members are destroyed in reverse order, so env and runtime go before the server that their
  // tasks talk to.
  GenerationEnv env;
};

TEST_F(GenerationRequestsTest, NewRequestSendsItsPartsInOrder) {
  server.route("POST", "/api/v1/generations", test::TestResponse::json(201, R"({"id":"g9","status":"queued"})"));
  // "%20" is decoded at staging, so the part's filename below reads "notes one.txt".
  stage_text("s1", "first", "notes%20one.txt", "text/plain");
  // The body starts with '%' but only the name is decoded; the file's content is sent byte for
  // byte.
  stage_text("s2", "%PNG-bytes", "photo.png", "image/png");

  GenerationSubmit s;
  s.kind = "homework";
  s.student_id = "st-1";
  s.text = "  two fractions  ";
  // Files are sent in stage_ids order and a repeated id is sent again, giving s2, s1, s2.
  s.stage_ids = {"s2", "s1", "s2"};
  s.idempotency_key = "idem-1";
  s.topic_ids = std::vector<std::string>{"plan:3", "mistake:7"};
  const auto reply = submit(s);
  ASSERT_TRUE(reply) << reply.error();
  // The reply carries the status and the parsed JSON body exactly as the server sent them.
  EXPECT_EQ(*reply, (account::ApiReply{201, Json{{"id", "g9"}, {"status", "queued"}}}));

  const auto seen = server.requests();
  ASSERT_EQ(seen.size(), 1u);
  const auto& r = seen[0];
  EXPECT_EQ(r.target, "/api/v1/generations");  // the trailing "/" of the address is not doubled
  EXPECT_EQ(r.header("Authorization"), "Bearer tok-7");
  EXPECT_EQ(r.header("X-Kavro-Client"), account::client_header_value());
  EXPECT_TRUE(r.header("Content-Type").value_or("").starts_with("multipart/form-data; boundary="));
  EXPECT_FALSE(r.header("User-Agent"));  // a client in its default configuration
  struct Expected {
    std::string name, filename, content_type, content;
  };
  // The order is: idempotencyKey, kind, studentId, one topicIds part per topic, text (spaces
  // kept), then the files. Only the file parts carry a filename and a content type.
  const std::vector<Expected> parts = {
      {"idempotencyKey", "", "", "idem-1"},      {"kind", "", "", "homework"},
      {"studentId", "", "", "st-1"},             {"topicIds", "", "", "plan:3"},
      {"topicIds", "", "", "mistake:7"},         {"text", "", "", "  two fractions  "},
      {"files", "photo.png", "image/png", "%PNG-bytes"}, {"files", "notes one.txt", "text/plain", "first"},
      {"files", "photo.png", "image/png", "%PNG-bytes"},
  };
  ASSERT_EQ(r.parts.size(), parts.size());
  for (std::size_t i = 0; i < parts.size(); ++i) {
    EXPECT_EQ(r.parts[i].name, parts[i].name) << i;
    EXPECT_EQ(r.parts[i].filename, parts[i].filename) << i;
    EXPECT_EQ(r.parts[i].content_type, parts[i].content_type) << i;
    EXPECT_EQ(r.parts[i].content, parts[i].content) << i;
  }
  EXPECT_EQ(staging->files.lock()->size(), 2u);  // a submission never removes staged files
}

TEST_F(GenerationRequestsTest, RefinementBlankTextAndEmptyStudent) {
  // Both routes are set up front: the refinement goes to the parent's refine address and the new
  // request to the base address.
  server.route("POST", "/api/v1/generations/g-1/refine", test::TestResponse::json(202, ""));
  server.route("POST", "/api/v1/generations", test::TestResponse::text(422, "plain words"));

  GenerationSubmit refine;
  refine.parent_id = "g-1";
  refine.kind = std::nullopt;
  // In a refinement the malformed student passes the checks and, as the parts show, neither the
  // student nor the topics are sent.
  refine.student_id = "not an id!";
  refine.topic_ids = std::vector<std::string>{"t1"};
  refine.text = "shorter, please";
  refine.idempotency_key = "k2";
  const auto refined = submit(refine);
  ASSERT_TRUE(refined) << refined.error();
  EXPECT_EQ(*refined, (account::ApiReply{202, Json(nullptr)}));  // an empty reply is a null body

  GenerationSubmit fresh;
  fresh.kind = "plan";
  // An empty student passes the checks and is left out of the form.
  fresh.student_id = "";
  fresh.text = " \t\xE3\x80\x80 ";  // white space only, U+3000 included
  fresh.idempotency_key = "k3";
  const auto created = submit(fresh);
  ASSERT_TRUE(created) << created.error();
  EXPECT_EQ(*created, (account::ApiReply{422, Json("plain words")}));  // any status is an answer

  const auto seen = server.requests();
  ASSERT_EQ(seen.size(), 2u);
  std::vector<std::string> names;
  for (const auto& p : seen[0].parts) names.push_back(p.name + "=" + p.content);
  // A refinement sends only the key and its text: no kind, student or topics.
  EXPECT_EQ(names, (std::vector<std::string>{"idempotencyKey=k2", "text=shorter, please"}));
  names.clear();
  for (const auto& p : seen[1].parts) names.push_back(p.name + "=" + p.content);
  // Text made only of whitespace, and the empty student, are both dropped, leaving just the key
  // and the kind.
  EXPECT_EQ(names, (std::vector<std::string>{"idempotencyKey=k3", "kind=plan"}));
}

TEST_F(GenerationRequestsTest, HostileFileNamesCannotBreakThePartHeaders) {
  // A 200 status with a detail body is handed back as an ordinary reply and is not read as a
  // refusal.
  server.route("POST", "/api/v1/generations", test::TestResponse::json(200, R"({"detail":"attachment_too_large"})"));
  // Once decoded, this name holds CR LF pairs, a forged header line, a quote and a NUL byte.
  stage_text("evil", "payload", "a%0D%0AContent-Type: text/html%0D%0A%0D%0Ax%22.txt%00z", "text/plain");
  stage_text("next", "after", "ok.txt", "text/plain");
  GenerationSubmit s;
  s.kind = "check";
  s.stage_ids = {"evil", "next"};
  s.idempotency_key = "k";
  const auto reply = submit(s);
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(reply->body, (Json{{"detail", "attachment_too_large"}}));
  const auto seen = server.requests();
  ASSERT_EQ(seen.size(), 1u);
  // Four parts: the key, the kind, and one part for each staged file.
  ASSERT_EQ(seen[0].parts.size(), 4u);
  const auto& evil = seen[0].parts[2];
  EXPECT_EQ(evil.name, "files");
  EXPECT_EQ(evil.content_type, "text/plain");  // not the injected type
  EXPECT_EQ(evil.content, "payload");
  EXPECT_EQ(evil.filename.find_first_of("\r\n"), std::string::npos) << evil.filename;
  // Each CR and each LF becomes '_': "a\r\n" gives "a__", and the later "\r\n\r\n" gives "____"
  // before the 'x'.
  EXPECT_TRUE(evil.filename.starts_with("a__Content-Type: text/html____x")) << evil.filename;
  EXPECT_EQ(seen[0].parts[3].filename, "ok.txt");
  EXPECT_EQ(seen[0].parts[3].content, "after");
  // Built with an explicit length of 7 so the NUL stays in the string. CR, LF, DEL and NUL each
  // become '_', giving "a__b__c".
  EXPECT_EQ(multipart_file_name(std::string("a\r\nb\x7F\0c", 7)), "a__b__c");
}

TEST_F(GenerationRequestsTest, RefusalsSendNothingAndLeaveTheStagedFiles) {
  stage_text("s1", "x", "a.txt", "text/plain");
  GenerationSubmit missing;
  missing.kind = "homework";
  missing.stage_ids = {"s1", "gone"};
  missing.idempotency_key = "k";
  // One listed id was never staged, so the whole submission is refused before anything is sent.
  EXPECT_EQ(submit(missing), std::unexpected(std::string(kStagedFileMissing)));

  GenerationSubmit poisoned = missing;
  poisoned.stage_ids = {"s1"};
  // With the lock poisoned, a submission is refused with the staging text rather than a
  // missing-file text.
  staging->files.lock().poison();
  EXPECT_EQ(submit(poisoned), std::unexpected(std::string(kStagingPoisoned)));
  // Clearing the poison lets the following submissions reach the server check.
  staging->files.clear_poison();

  settings.server_url = "";
  EXPECT_EQ(submit(poisoned), std::unexpected(std::string(kNoServer)));
  EXPECT_EQ(relay("GET", "/api/v1/generations"), std::unexpected(std::string(kNoServer)));
  // A disallowed method is refused as a path even with no server, so the path check runs before
  // the server check.
  EXPECT_EQ(relay("PUT", "/api/v1/generations"), std::unexpected(std::string(kBlockedGenerationsPath)));
  EXPECT_EQ(server.request_count(), 0u);
  // A path that no request address can carry is refused as a path, not by the address rule.
  settings.server_url = server.url();
  // A space in the query and an 8 MiB query both fail the allow list, so neither reaches the
  // address rule.
  for (const std::string& path : {std::string("/api/v1/generations?studentId=s 1"),
                                 "/api/v1/generations?q=" + std::string(std::size_t{8} * 1024 * 1024, 'q')}) {
    const auto relayed = relay("GET", path);
    EXPECT_EQ(relayed, std::unexpected(std::string(kBlockedGenerationsPath)))
        << path.substr(0, 40) << ": " << (relayed ? "sent" : relayed.error());
  }
  EXPECT_EQ(server.request_count(), 0u);
  // The server address is cleared again, and the staged file is still there after every refusal
  // above.
  settings.server_url = "";
  EXPECT_TRUE(staging->files.lock()->contains("s1"));

  settings.server_url = fmt::format("http://127.0.0.1:{}", test::closed_port());
  // With nothing listening on the port, both submit and relay return the same connection error
  // text.
  EXPECT_EQ(submit(poisoned), std::unexpected(std::string("Unable to connect to server")));
  EXPECT_EQ(relay("GET", "/api/v1/generations"), std::unexpected(std::string("Unable to connect to server")));
}

TEST_F(GenerationRequestsTest, RelaySendsThePathQueryAndBodyAsGiven) {
  server.route("GET", "/api/v1/generations", test::TestResponse::json(200, R"([{"id":"g1"}])"));
  server.route("POST", "/api/v1/bots/link-code", test::TestResponse::json(200, R"({"code":"123"})"));
  server.route("DELETE", "/api/v1/bots/links/telegram", test::TestResponse::json(204, ""));

  // The lowercase method is accepted, and the query is forwarded exactly as given.
  const auto list = relay("get", "/api/v1/generations?studentId=s1&limit=20");
  ASSERT_TRUE(list) << list.error();
  EXPECT_EQ(*list, (account::ApiReply{200, Json::parse(R"([{"id":"g1"}])")}));
  // A JSON body is serialised compactly and sent with an application/json Content-Type.
  const auto code = relay("POST", "/api/v1/bots/link-code", Json{{"platform", "telegram"}});
  ASSERT_TRUE(code);
  EXPECT_EQ(code->body, (Json{{"code", "123"}}));
  // A null body is sent as no body at all, with no Content-Type, as the checks on the third
  // request show.
  const auto unlinked = relay("delete", "/api/v1/bots/links/telegram", Json(nullptr));
  ASSERT_TRUE(unlinked);
  EXPECT_EQ(unlinked->status, 204);
  // A path with no route gives status 404, which comes back as a normal reply, not as an error.
  const auto missing = relay("GET", "/api/v1/generations/g404");
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->status, 404);

  const auto seen = server.requests();
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[0].target, "/api/v1/generations?studentId=s1&limit=20");
  EXPECT_EQ(seen[0].header("Authorization"), "Bearer tok-7");
  EXPECT_EQ(seen[0].header("X-Kavro-Client"), account::client_header_value());
  EXPECT_EQ(seen[1].body, R"({"platform":"telegram"})");
  EXPECT_EQ(seen[1].header("Content-Type"), "application/json");
  EXPECT_EQ(seen[2].method, "DELETE");
  EXPECT_EQ(seen[2].body, "");
  EXPECT_FALSE(seen[2].header("Content-Type"));

  // With an empty token, no Authorization header is sent at all, rather than an empty "Bearer ".
  settings.auth_token.clear();
  ASSERT_TRUE(relay("GET", "/api/v1/generations"));
  EXPECT_FALSE(server.requests().back().header("Authorization"));
}

}  // namespace
}  // namespace kavro::calendar
