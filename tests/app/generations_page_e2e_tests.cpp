// Generations in the real program's WebKit against the stand-in server: the composer stages two files
// through the raw-body bridge, the request carries them with its topic and text, the result is
// polled until it is done, and both homework documents download in role order into the Downloads
// folder.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/e2e_support.h"
#include "support/test_server.h"

namespace kavro::e2e {
namespace {
namespace fs = std::filesystem;

// Fixture around the ProgramHome the test's program runs in; SetUp makes that home's Downloads
// folder before the program starts, so the downloads checked at the end have a folder to land in.
class GenerationsPageTest : public ::testing::Test {
 protected:
  void SetUp() override { fs::create_directories(home_.path() / "Downloads"); }

  // Polls until the page has loaded and exposes window.KAVRO_HOST, the bridge every later step
  // calls; the result must equal true exactly, so any other answer keeps the wait going until
  // kLimit.
  static bool page_ready(ProgramSession& program) {
    return eventually([&] {
      return program.run("return document.readyState === 'complete' && !!window.KAVRO_HOST;") == true;
    }, kLimit);
  }

  ProgramHome home_;
};

TEST_F(GenerationsPageTest, StageSubmitFollowAndDownloadHomework) {
  test::TestServer server;
  // The process id in the token makes it differ from one test run to the next.
  const std::string token = "kvs1_e2eGen" + std::to_string(getpid());
  server.route("POST", "/api/v1/auth/login", test::TestResponse::json(200, sign_in_reply(token, "T-5")));
  server.route("GET", "/api/v1/students", test::TestResponse::json(200, R"([{"id":"st-1","name":"Boris","consentActive":true}])"));
  server.route("GET", "/api/v1/lessons", test::TestResponse::json(200, "[]"));
  // The appointment runs from 90 to 30 minutes before now, so it has already ended when the
  // dashboard loads; with status "done" and lessonId les-1 it is the finished lesson whose pane
  // should carry the generation block.
  const auto now = std::chrono::system_clock::now();
  server.route("GET", "/api/v1/appointments",
               test::TestResponse::json(200, R"([{"id":"ap-1","studentId":"st-1","studentName":"Boris","startsAt":")" +
                                                 utc_text(now - std::chrono::minutes(90)) + R"(","endsAt":")" +
                                                 utc_text(now - std::chrono::minutes(30)) +
                                                 R"(","status":"done","lessonId":"les-1","recurrence":"one_shot"}])"));
  server.route("GET", "/api/v1/students/st-1/generation-topics",
               test::TestResponse::json(200, R"({"groups":[{"group":"lesson","items":[{"id":"t-1","title":"Ratios"}]}]})"));
  server.route("GET", "/api/v1/generations", test::TestResponse::json(200, R"({"items":[]})"));
  server.route("GET", "/api/v1/generations/preview", test::TestResponse::json(200, R"({"conspect":null})"));
  // The create request's reply: g-1 queued, the id that the polling route below answers for.
  const std::string queued = R"({"id":"g-1","kind":"homework","status":"queued","createdAt":"2026-03-10T12:00:00Z","source":"desktop"})";
  server.route("POST", "/api/v1/generations", test::TestResponse::json(201, queued));
  // Running at the first look, done from the second on; the solutions come first in the reply.
  auto looks = std::make_shared<std::atomic<int>>(0);
  // The counter is shared with the handler the server keeps, so the test can read later how many
  // polls came; it is atomic because the handler runs inside the server while the test reads it.
  server.route("GET", "/api/v1/generations/g-1", [looks](const test::RecordedRequest&) {
    // fetch_add answers the old value, so only the first poll gets "running" and each later poll
    // gets "done"; for example polls one and two answer running then done, which is why the count
    // is checked to be at least 2.
    if (looks->fetch_add(1) == 0) {
      return test::TestResponse::json(200, R"({"id":"g-1","kind":"homework","status":"running","createdAt":"2026-03-10T12:00:00Z"})");
    }
    return test::TestResponse::json(
        200, R"({"id":"g-1","kind":"homework","status":"done","createdAt":"2026-03-10T12:00:00Z","source":"desktop",)"
             R"("files":[{"role":"solutions","filename":"Ratios solutions"},{"role":"conditions","filename":"Ratios tasks"}]})");
  });
  // Files are routed by role, not by filename, and each body names its role, so a saved file's
  // content shows which route served it.
  for (const char* role : {"conditions", "solutions"}) {
    auto pdf = test::TestResponse::text(200, std::string("%PDF-1.4 ") + role);
    pdf.content_type = "application/pdf";
    server.route("GET", std::string("/api/v1/generations/g-1/files/") + role + ".pdf", pdf);
  }
  // Any request not routed above gets 200 with an empty object, so the page's other calls do not
  // fail.
  server.fallback([](const test::RecordedRequest&) { return test::TestResponse::json(200, "{}"); });

  // HOME points at the fixture's folder, so its Downloads is the folder the downloads are checked
  // in.
  ProgramSession program(kProgram, home_.env({{"HOME", home_.path().string()}}));
  ASSERT_TRUE(program.ok()) << program.error();
  ASSERT_TRUE(page_ready(program));
  // Signs in through the bridge, refreshes and reloads the dashboard, then asks isSignedIn; that
  // last value is what must equal {"ok": true}.
  const Json signed_in = program.await_page(
      "window.KAVRO_HOST.invoke('auth_login', {serverUrl: '" + server.url() +
      "', email: 'ann@example.com', password: 'pw-gen-e2e'})"
      ".then(() => window.KAVRO_HOST.refreshAfterAccountChange())"
      ".then(() => window.KAVRO_HOST.reloadDashboard())"
      ".then(() => window.KAVRO_HOST.isSignedIn())");
  ASSERT_EQ(signed_in, (Json{{"ok", true}})) << signed_in.dump();
  program.run("document.getElementById('auth-scrim').classList.add('hidden'); return null;");

  // The finished lesson's pane has the block; homework offers the lesson's topic.
  ASSERT_TRUE(eventually([&] { return program.run("return !!document.querySelector('#dash-context-pane .gen-block');") == true; }))
      << program.run("return document.getElementById('dash-context-pane').textContent;").dump();
  // The sign-in's calendar sync repaints the dashboard once more (and a repaint takes an open composer
  // away): the composer opens once the appointments stopped being asked for.
  auto appointment_loads = [&] {
    int n = 0;
    for (const auto& r : server.requests()) n += r.path == "/api/v1/appointments" ? 1 : 0;
    return n;
  };
  // Starts at -1, so the first poll can never count as quiet.
  int seen = -1;
  // Quiet means the count did not change between two polls 1.5 s apart and is at least 2; for
  // example counts 1, 2, 2 make the third poll answer true.
  ASSERT_TRUE(eventually([&] {
    const int now_seen = appointment_loads();
    const bool quiet = now_seen == seen && now_seen >= 2;
    seen = now_seen;
    return quiet;
  }, kLimit, std::chrono::milliseconds(1500)));
  // Looked for again because the repaint that the wait above sat out may have replaced the block.
  ASSERT_TRUE(eventually([&] { return program.run("return !!document.querySelector('#dash-context-pane .gen-block');") == true; }));
  // Clicks the second kind button; the wait for exactly one .gen-topic matches the single topic
  // t-1 served for st-1.
  program.run("[...document.querySelectorAll('.gen-kind-btn')][1].click(); return null;");
  ASSERT_TRUE(eventually([&] { return program.run("return document.querySelectorAll('.gen-topic').length;") == 1; }));

  // The voice button shows only where this WebKit records one of the page's voice-note types.
  const Json voice = program.run(
      "const types = ['audio/webm', 'audio/ogg', 'audio/mp4'].filter(t => MediaRecorder.isTypeSupported(t));"
      "return {types, hidden: document.querySelector('.gen-voice-btn').classList.contains('hidden')};");
  // The button must be hidden exactly when no type is supported, so the check holds on a WebKit
  // with or without a usable recorder; the types found go into the test report.
  EXPECT_EQ(voice["hidden"], Json(voice["types"].empty())) << voice.dump();
  RecordProperty("voice_note_types", voice["types"].dump());

  // Two files picked: each goes to the native side as raw bytes and becomes a chip.
  program.run(R"(
    const dt = new DataTransfer();
    dt.items.add(new File(['%PDF-1.4 worksheet'], 'Worksheet 1.pdf', {type: 'application/pdf'}));
    dt.items.add(new File([new Uint8Array([0xff, 0xd8, 0xff, 0x00, 0x01])], 'photo.jpg', {type: ''}));
    const input = document.querySelector('.gen-composer input[type=file]');
    input.files = dt.files;
    input.dispatchEvent(new Event('change'));
    return null;)");
  // Two chips mean both picked files were taken; on failure the composer's status text is printed,
  // or "no composer".
  ASSERT_TRUE(eventually([&] { return program.run("return document.querySelectorAll('.gen-chip').length;") == 2; }))
      << program.run("return document.querySelector('.gen-status')?.textContent ?? 'no composer';").dump();
  // The input event is fired after setting the value so the page registers the text before the run
  // button is clicked.
  program.run("document.querySelector('.gen-topic').click();"
              "const area = document.querySelector('.gen-text'); area.value = 'Only odd tasks';"
              "area.dispatchEvent(new Event('input')); document.querySelector('.gen-run-btn').click(); return null;");

  // The request carried the files, the topic and the text; the composer closed and the result polls.
  ASSERT_TRUE(eventually([&] { return program.run("return !document.querySelector('.gen-composer');") == true; }))
      << program.run("return document.querySelector('.gen-status')?.textContent ?? null;").dump();
  // If several POSTs to /api/v1/generations came, the last one is kept.
  std::optional<test::RecordedRequest> submitted;
  for (const auto& request : server.requests()) {
    if (request.method == "POST" && request.path == "/api/v1/generations") submitted = request;
  }
  ASSERT_TRUE(submitted.has_value());
  std::vector<std::string> files;
  for (const auto& part : submitted->parts) {
    // Each file part is flattened to "filename type content", so one vector comparison checks
    // their order, types and bytes.
    if (part.name == "files") files.push_back(part.filename + " " + part.content_type + " " + part.content);
  }
  // The photo was picked with an empty type, so application/octet-stream is expected; the NUL byte
  // is appended as its own string because a literal would end there.
  EXPECT_EQ(files, (std::vector<std::string>{"Worksheet 1.pdf application/pdf %PDF-1.4 worksheet",
                                             std::string("photo.jpg application/octet-stream ") + "\xff\xd8\xff" +
                                                 std::string(1, '\0') + "\x01"}));
  ASSERT_NE(submitted->part("kind"), nullptr);
  EXPECT_EQ(submitted->part("kind")->content, "homework");
  EXPECT_EQ(submitted->part("studentId")->content, "st-1");
  EXPECT_EQ(submitted->part("topicIds")->content, "t-1");
  EXPECT_EQ(submitted->part("text")->content, "Only odd tasks");
  // Only the prefix is fixed; the rest of the key varies.
  EXPECT_TRUE(submitted->part("idempotencyKey")->content.starts_with("desk-"));

  // The result needs the poll to reach "done"; kHangLimit with 250 ms polls bounds the wait.
  ASSERT_TRUE(eventually([&] { return program.run("return document.querySelectorAll('.gen-result .dash-pdf-btn').length;") == 2; },
                         test::kHangLimit, std::chrono::milliseconds(250)))
      << program.run("return document.querySelector('.gen-results').textContent;").dump();
  // At least one "running" look and one "done" look.
  EXPECT_GE(looks->load(), 2);
  // The tasks for the student come before the solutions; both download, in that order.
  program.run("const b = document.querySelectorAll('.gen-result .dash-pdf-btn'); b[0].click(); return null;");
  ASSERT_TRUE(eventually([&] { return fs::exists(home_.path() / "Downloads" / "Ratios tasks.pdf"); }));
  program.run("const b = document.querySelectorAll('.gen-result .dash-pdf-btn'); b[1].click(); return null;");
  ASSERT_TRUE(eventually([&] { return fs::exists(home_.path() / "Downloads" / "Ratios solutions.pdf"); }));
  // The "conditions" body in the file named "Ratios tasks" shows that name was matched to the
  // conditions route.
  EXPECT_EQ(file_text(home_.path() / "Downloads" / "Ratios tasks.pdf"), "%PDF-1.4 conditions");
  std::vector<std::string> downloads;
  // Download requests in the order the server got them, which must follow the two clicks.
  for (const auto& request : server.requests()) {
    if (request.path.starts_with("/api/v1/generations/g-1/files/")) downloads.push_back(request.path);
  }
  EXPECT_EQ(downloads, (std::vector<std::string>{"/api/v1/generations/g-1/files/conditions.pdf",
                                                 "/api/v1/generations/g-1/files/solutions.pdf"}));
}

}  // namespace
}  // namespace kavro::e2e
