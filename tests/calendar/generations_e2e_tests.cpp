// Generations in the real program, driven from its page through WebKitWebDriver against the
// stand-in server: the page stages two attachments as raw bodies, submits a generation and sees
// it listed, the server receives the multipart form in order, and a generation's PDF is saved in
// the Downloads folder of the program's home and handed to the desktop's opener.
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "app/e2e_support.h"
#include "support/test_server.h"

namespace kavro::e2e {
namespace {
namespace fs = std::filesystem;

class GenerationsProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(home_.path() / "Downloads");
    // The desktop's opener, recording the arguments it was started with.
    fs::create_directories(home_.path() / "bin");
    std::ofstream(home_.path() / "bin" / "xdg-open") << "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > \"$HOME/opened.tmp\"\n"
                                                        "mv \"$HOME/opened.tmp\" \"$HOME/opened.txt\"\n";
    fs::permissions(home_.path() / "bin" / "xdg-open", fs::perms::owner_all);
  }
  // The program's home is the test's too, with the recording opener first on the PATH.
  std::vector<std::string> env() const {
    const char* path = std::getenv("PATH");
    return home_.env({{"HOME", home_.path().string()},
                      {"PATH", (home_.path() / "bin").string() + ":" + (path != nullptr ? path : "/usr/bin:/bin")}});
  }

  ProgramHome home_;
};

// Stages `size` bytes (byte i is i * 7 mod 256) from the page through KAVRO_HOST.invoke.
Json stage_from_page(ProgramSession& program, const std::string& id, const std::string& encoded_name, int size,
                     const std::string& mime) {
  return program.execute_async(
      "const done = arguments[arguments.length - 1];"
      "const bytes = new Uint8Array(arguments[2]);"
      "for (let i = 0; i < bytes.length; i++) bytes[i] = (i * 7) & 255;"
      "window.KAVRO_HOST.invoke('generation_stage_file', bytes, {headers: {'X-Stage-Id': arguments[0],"
      "  'x-file-name': arguments[1], 'x-file-mime': arguments[3]}})"
      "  .then(v => done({ok: v === undefined ? null : v}), e => done({rejected: e}));",
      Json::array({id, encoded_name, size, mime}));
}

std::string pattern_bytes(int size) {
  std::string out(static_cast<std::size_t>(size), '\0');
  for (int i = 0; i < size; ++i) out[static_cast<std::size_t>(i)] = static_cast<char>((i * 7) & 255);
  return out;
}

TEST_F(GenerationsProgramTest, StageSubmitListAndDownloadFromThePage) {
  test::TestServer server;
  server.route("POST", "/api/v1/generations", test::TestResponse::json(201, R"({"id":"gen-1","status":"queued"})"));
  server.route("GET", "/api/v1/generations",
               test::TestResponse::json(200, R"([{"id":"gen-1","kind":"homework","status":"done"}])"));
  test::TestResponse pdf = test::TestResponse::text(200, "%PDF-1.4 homework plan");
  pdf.content_type = "application/pdf";
  server.route("GET", "/api/v1/generations/gen-1/files/conditions.pdf", pdf);
  home_.write_settings({{"serverUrl", server.url()}, {"authToken", "kvs1_e2eGenerations"}, {"language", "en"}});

  ProgramSession program(kProgram, env());
  ASSERT_TRUE(program.ok()) << program.error();
  ASSERT_TRUE(eventually([&] { return program.run("return !!window.KAVRO_HOST;") == true; }));

  // Two attachments; a third call without an id is refused.
  ASSERT_EQ(stage_from_page(program, "att-1", "r%C3%A9sum%C3%A9.txt", 3000, "text/plain"), (Json{{"ok", nullptr}}));
  ASSERT_EQ(stage_from_page(program, "att-2", "scan%20page.png", 70000, "image/png"), (Json{{"ok", nullptr}}));
  EXPECT_EQ(stage_from_page(program, "", "x", 10, "text/plain"), (Json{{"rejected", "bad_stage_id"}}));
  EXPECT_EQ(program.invoke("generation_stage_file", {{"x-stage-id", "att-3"}}), (Json{{"rejected", "bad_stage_id"}}));

  const Json submitted = program.invoke("generation_submit", {{"kind", "homework"},
                                                              {"studentId", "st-1"},
                                                              {"parentId", nullptr},
                                                              {"text", "Fractions, please"},
                                                              {"stageIds", {"att-2", "att-1"}},
                                                              {"idempotencyKey", "idem-e2e-1"},
                                                              {"topicIds", {"plan:1"}}});
  ASSERT_EQ(submitted, (Json{{"ok", {{"status", 201}, {"body", {{"id", "gen-1"}, {"status", "queued"}}}}}}))
      << submitted.dump();
  // The reply keeps its fields in order on the way to the page.
  EXPECT_EQ(program.invoke_text("generations_api", {{"method", "get"}, {"path", "/api/v1/generations?studentId=st-1"}}),
            (Json{{"ok", R"({"status":200,"body":[{"id":"gen-1","kind":"homework","status":"done"}]})"}}));
  EXPECT_EQ(program.invoke("generations_api", {{"method", "PUT"}, {"path", "/api/v1/generations"}}),
            (Json{{"rejected", "Blocked generations path"}}));

  // The program's other requests (the calendar's, for one) are not looked at here.
  std::vector<test::RecordedRequest> seen;
  for (auto& r : server.requests()) {
    if (r.path.starts_with("/api/v1/generations")) seen.push_back(std::move(r));
  }
  ASSERT_EQ(seen.size(), 2u);
  const auto& form = seen[0];
  EXPECT_EQ(form.header("Authorization"), "Bearer kvs1_e2eGenerations");
  std::vector<std::string> names;
  for (const auto& part : form.parts) names.push_back(part.name);
  EXPECT_EQ(names, (std::vector<std::string>{"idempotencyKey", "kind", "studentId", "topicIds", "text", "files", "files"}));
  ASSERT_EQ(form.parts.size(), 7u);
  EXPECT_EQ(form.parts[5].filename, "scan page.png");
  EXPECT_EQ(form.parts[5].content_type, "image/png");
  EXPECT_EQ(form.parts[5].content, pattern_bytes(70000));
  EXPECT_EQ(form.parts[6].filename, "r\xC3\xA9sum\xC3\xA9.txt");
  EXPECT_EQ(form.parts[6].content, pattern_bytes(3000));
  EXPECT_EQ(seen[1].target, "/api/v1/generations?studentId=st-1");

  // Once dropped, a file can no longer be attached.
  EXPECT_EQ(program.invoke("generation_drop_staged", {{"ids", {"att-1", "never"}}}), (Json{{"ok", nullptr}}));
  EXPECT_EQ(program.invoke("generation_submit", {{"kind", "check"}, {"stageIds", {"att-1"}}, {"idempotencyKey", "k2"}}),
            (Json{{"rejected", "staged_file_missing"}}));

  // The PDF: saved under the server's name, cleaned, in the home's Downloads, and opened.
  const Json saved = program.invoke(
      "generation_download_pdf", {{"generationId", "gen-1"}, {"role", "conditions"}, {"filename", " ../Week 1: tasks "}});
  const fs::path expected = home_.path() / "Downloads" / "_Week 1_ tasks.pdf";
  ASSERT_EQ(saved, (Json{{"ok", expected.string()}})) << saved.dump();
  EXPECT_EQ(file_text(expected), "%PDF-1.4 homework plan");
  ASSERT_TRUE(eventually([&] { return fs::exists(home_.path() / "opened.txt"); }));
  EXPECT_EQ(file_text(home_.path() / "opened.txt"), "1\n" + expected.string() + "\n");  // one argument: the path
  EXPECT_EQ(program.invoke("generation_download_pdf", {{"generationId", "gen-2"}, {"role", "conditions"}}),
            (Json{{"rejected", "HTTP 404"}}));
  EXPECT_EQ(std::distance(fs::directory_iterator(home_.path() / "Downloads"), fs::directory_iterator()), 1);
}

}  // namespace
}  // namespace kavro::e2e
