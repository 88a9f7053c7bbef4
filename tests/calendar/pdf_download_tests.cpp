// PDF downloads: the saved names, the folder rules, the checks of the reply, the file written as it
// comes without replacing what the program did not write, and a write that fails part-way keeping
// the earlier file; the downloads against the stand-in server.
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/xattr.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "calendar/calendar_relay.h"
#include "calendar/download_file.h"
#include "calendar/generation_requests.h"
#include "calendar/pdf_downloads.h"
#include "common/text.h"
#include "config/config_test_support.h"
#include "runtime/runtime.h"
#include "support/test_server.h"
#include "support/test_time.h"

namespace kavro::calendar {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// `bytes` saved as `document` under `name` in `folder`, the way a download writes it.
std::expected<fs::path, std::string> save_pdf(const fs::path& folder, const std::string& name, std::string_view bytes,
                                              const std::string& document = "doc") {
  DownloadFile file([folder] { return std::expected<fs::path, std::string>(folder); }, name, document,
                    std::string(kPdfSignature), std::string(kNotAPdf));
  // In pieces, as they come over the network.
  for (std::size_t at = 0; at < bytes.size(); at += 3) {
    if (auto taken = file.take(bytes.substr(at, 3)); !taken) return std::unexpected(taken.error());
  }
  return file.keep();
}

std::size_t files_in(const fs::path& folder) {
  return static_cast<std::size_t>(std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
}

// Whether the folder's file system keeps user attributes (the mark of the program's own files).
bool keeps_marks(const fs::path& folder) {
  const fs::path probe = folder / ".mark-probe";
  test::write_file(probe, "x");
  const bool kept = ::setxattr(probe.c_str(), kDocumentAttribute, "d", 1, 0) == 0;
  fs::remove(probe);
  return kept;
}

TEST(PdfNameTest, ServerNamesAreCleanedIntoOnePlainName) {
  const std::string fallback = "kavro_check_0123456789ab";
  struct Case {
    std::optional<std::string> given;
    std::string saved;
  };
  const std::string long_name = std::string(196, 'n') + ".pdf";
  // 120 characters of three bytes each: cut further, between characters, to fit a file name.
  std::string wide_name;
  for (int i = 0; i < 120; ++i) wide_name += "\xE5\xAD\x97";
  const Case cases[] = {
      {"  ../../notes?.pdf  ", "_.._notes_.pdf"},
      {"..", fallback + ".pdf"},
      {" ... ", fallback + ".pdf"},
      {". .", "..pdf"},
      {"Plan.PDF", "Plan.PDF"},
      {"plan.pdf.txt", "plan.pdf.txt.pdf"},
      {long_name, std::string(120, 'n') + ".pdf"},
      {std::nullopt, fallback + ".pdf"},
      {"", fallback + ".pdf"},
      {"a\\b/c:d*e?f\"g<h>i|j", "a_b_c_d_e_f_g_h_i_j.pdf"},
      {std::string("tab\tnul\0bell\x07", 13), "tab_nul_bell_.pdf"},
      {"c1\xC2\x85\xC2\x9F\xC2\xA0x", "c1__\xC2\xA0x.pdf"},  // NEL and APC are controls; NBSP is not
      {"\xC2\xA0 Лекция 5 \xE3\x80\x80", "Лекция 5.pdf"},      // Unicode white space trimmed
      {std::string(119, 'a') + "\xD0\x96\xD0\x96", std::string(119, 'a') + "\xD0\x96.pdf"},  // characters, not bytes
      {"bad\xFFutf8", "bad\xEF\xBF\xBDutf8.pdf"},
      {wide_name, wide_name.substr(0, 83 * 3) + ".pdf"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(pdf_download_name(c.given, fallback), c.saved) << c.given.value_or("<null>");
  }
  EXPECT_EQ(sanitize_file_name("a/b"), "a_b");

  // The longest names the rule gives can be saved.
  test::TempDir dir;
  for (const std::string& name : {pdf_download_name(wide_name, fallback), pdf_download_name(long_name, fallback)}) {
    const auto saved = save_pdf(dir.path(), name, "%PDF-1");
    EXPECT_TRUE(saved) << name.size() << " bytes: " << (saved ? std::string() : saved.error());
  }
}

class PdfFolderTest : public ::testing::Test {
 protected:
  platform::EnvLookup lookup() const {
    return [this](const char* name) -> std::optional<std::string> {
      auto it = vars.find(name);
      if (it == vars.end()) return std::nullopt;
      return it->second;
    };
  }
  std::expected<fs::path, std::string> folder(HomeRule rule) {
    return pdf_download_dir(lookup(), rule, (dir.path() / "captures").string());
  }

  test::TempDir dir;
  std::map<std::string, std::string> vars;
};

TEST_F(PdfFolderTest, HomeRulesAndTheCapturesFallback) {
  const fs::path home = dir.path() / "home";
  const fs::path profile = dir.path() / "profile";
  fs::create_directories(home / "Downloads");
  fs::create_directories(profile / "Downloads");
  const fs::path captures = dir.path() / "captures";

  vars = {{"HOME", home.string()}};
  EXPECT_EQ(folder(HomeRule::home_only), home / "Downloads");
  // Neither variable: the captures folder, created when missing.
  vars.clear();
  EXPECT_EQ(folder(HomeRule::home_or_userprofile), captures);
  EXPECT_TRUE(fs::is_directory(captures));
  fs::remove_all(captures);
  // Only USERPROFILE: generation files go to its Downloads, lesson notes to the captures folder.
  vars = {{"USERPROFILE", profile.string()}};
  EXPECT_EQ(folder(HomeRule::home_or_userprofile), profile / "Downloads");
  EXPECT_EQ(folder(HomeRule::home_only), captures);
  // A Downloads folder that does not exist is not created.
  fs::remove_all(captures);
  fs::remove_all(home / "Downloads");
  vars = {{"HOME", home.string()}};
  EXPECT_EQ(folder(HomeRule::home_only), captures);
  EXPECT_FALSE(fs::exists(home / "Downloads"));
  // A HOME that is not valid UTF-8 counts as not set.
  vars = {{"HOME", "/tmp/\xFF"}, {"USERPROFILE", profile.string()}};
  EXPECT_EQ(folder(HomeRule::home_or_userprofile), profile / "Downloads");
}

TEST_F(PdfFolderTest, TheDesktopsDownloadFolderComesFirst) {
  const fs::path home = dir.path() / "home";
  fs::create_directories(home / "Downloads");
  fs::create_directories(home / "Загрузки");
  fs::create_directories(home / ".config");
  vars = {{"HOME", home.string()}};
  auto write_dirs = [&](const std::string& text) { test::write_file(home / ".config" / "user-dirs.dirs", text); };

  write_dirs("# written by xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\nXDG_DOWNLOAD_DIR=\"$HOME/Загрузки\"\n");
  EXPECT_EQ(folder(HomeRule::home_only), home / "Загрузки");
  // An absolute folder; one from XDG_CONFIG_HOME.
  const fs::path elsewhere = dir.path() / "elsewhere";
  fs::create_directories(elsewhere);
  write_dirs(fmt::format("XDG_DOWNLOAD_DIR=\"{}/\"\n", elsewhere.string()));
  EXPECT_EQ(folder(HomeRule::home_only), elsewhere);
  fs::create_directories(dir.path() / "cfg");
  test::write_file(dir.path() / "cfg" / "user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"$HOME/Загрузки\"\n");
  vars["XDG_CONFIG_HOME"] = (dir.path() / "cfg").string();
  EXPECT_EQ(folder(HomeRule::home_only), home / "Загрузки");
  vars.erase("XDG_CONFIG_HOME");
  // The home folder itself means "none"; a missing folder or a relative value falls back.
  for (const std::string text : {"XDG_DOWNLOAD_DIR=\"$HOME/\"\n", "XDG_DOWNLOAD_DIR=\"$HOME/gone\"\n",
                                 "XDG_DOWNLOAD_DIR=\"relative\"\n", "XDG_DOWNLOAD_DIR=$HOME/Загрузки\n"}) {
    write_dirs(text);
    EXPECT_EQ(folder(HomeRule::home_only), home / "Downloads") << text;
  }
}

TEST(PdfSaveTest, NeverReplacesAFileTheProgramDidNotWrite) {
  test::TempDir dir;
  const fs::path folder = dir.path();
  const auto first = save_pdf(folder, "plan.pdf", "%PDF-1", "generation/g1/plan");
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(*first, folder / "plan.pdf");
  // The same document again takes the place of the one saved earlier.
  const auto again = save_pdf(folder, "plan.pdf", "%PDF-2", "generation/g1/plan");
  ASSERT_TRUE(again) << again.error();
  if (keeps_marks(folder)) {
    EXPECT_EQ(*again, folder / "plan.pdf");
    EXPECT_EQ(test::read_file(folder / "plan.pdf"), "%PDF-2");
  } else {
    EXPECT_EQ(*again, folder / "plan (2).pdf") << "unmarked files are never replaced";
  }
  // Another document of the same name, and a file of the tutor's: both stay; free names are taken.
  test::write_file(folder / "notes.pdf", "the tutor's own notes");
  EXPECT_EQ(save_pdf(folder, "notes.pdf", "%PDF-a", "lesson-notes/l1/main"), folder / "notes (2).pdf");
  EXPECT_EQ(save_pdf(folder, "notes.pdf", "%PDF-b", "lesson-notes/l2/main"), folder / "notes (3).pdf");
  EXPECT_EQ(test::read_file(folder / "notes.pdf"), "the tutor's own notes");
  if (keeps_marks(folder)) {
    // l1 again replaces its own numbered file, not the tutor's nor l2's.
    EXPECT_EQ(save_pdf(folder, "notes.pdf", "%PDF-a2", "lesson-notes/l1/main"), folder / "notes (2).pdf");
    EXPECT_EQ(test::read_file(folder / "notes (2).pdf"), "%PDF-a2");
    EXPECT_EQ(test::read_file(folder / "notes (3).pdf"), "%PDF-b");
  }
  // A link under the name is neither followed nor replaced.
  const fs::path outside = folder / "outside.txt";
  test::write_file(outside, "keep");
  fs::create_symlink(outside, folder / "linked.pdf");
  EXPECT_EQ(save_pdf(folder, "linked.pdf", "%PDF-3", "doc"), folder / "linked (2).pdf");
  EXPECT_EQ(test::read_file(outside), "keep");
  EXPECT_TRUE(fs::is_symlink(folder / "linked.pdf"));
  // No temporary file stays behind.
  for (const auto& entry : fs::directory_iterator(folder)) {
    EXPECT_FALSE(entry.path().extension() == ".part") << entry.path();
  }
  // A name that is not one plain name is refused without writing.
  const std::size_t before = files_in(folder);
  for (const std::string bad : {"", ".", "..", "../x.pdf", "a/b.pdf"}) {
    EXPECT_FALSE(save_pdf(folder, bad, "%PDF-")) << bad;
  }
  EXPECT_EQ(files_in(folder), before);
}

TEST(PdfSaveTest, SavedFilesFollowTheUmaskAndStartWithTheSignature) {
  test::TempDir dir;
  const mode_t previous = ::umask(027);
  const auto saved = save_pdf(dir.path(), "a.pdf", "%PDF-1");
  ::umask(previous);
  ASSERT_TRUE(saved) << saved.error();
  struct stat st {};
  ASSERT_EQ(::stat(saved->c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);

  // Not a PDF: refused at the fifth byte, or at the end when the body is shorter; nothing written.
  EXPECT_EQ(save_pdf(dir.path(), "b.pdf", R"({"pdf":false})"), std::unexpected(std::string(kNotAPdf)));
  EXPECT_EQ(save_pdf(dir.path(), "b.pdf", "%PDF"), std::unexpected(std::string(kNotAPdf)));
  EXPECT_EQ(save_pdf(dir.path(), "b.pdf", ""), std::unexpected(std::string(kNotAPdf)));
  EXPECT_EQ(files_in(dir.path()), 1u);
}

TEST(PdfSaveTest, NumberedNamesKeepTheExtensionAndTheLengthLimit) {
  EXPECT_EQ(numbered_name("Notes.pdf", 2), "Notes (2).pdf");
  EXPECT_EQ(numbered_name("Notes.PDF", 12), "Notes (12).PDF");
  EXPECT_EQ(numbered_name("README", 3), "README (3)");
  EXPECT_EQ(numbered_name("a.b.pdf", 2), "a.b (2).pdf");
  const std::string wide = std::string(1, 'x') + [] {
    std::string s;
    for (int i = 0; i < 83; ++i) s += "\xD0\x96";  // two bytes each
    return s;
  }() + std::string(80, 'y') + ".pdf";
  ASSERT_LE(wide.size(), 255u);
  const std::string numbered = numbered_name(wide, 999);
  EXPECT_LE(numbered.size(), 255u);
  EXPECT_TRUE(numbered.ends_with(" (999).pdf"));
  EXPECT_EQ(sanitize_utf8(numbered), numbered) << "cut between characters";
}

TEST(PdfSaveTest, AFailedWriteKeepsTheEarlierFile) {
  test::TempDir dir;
  ASSERT_TRUE(save_pdf(dir.path(), "notes.pdf", "%PDF-old"));
  // The file-size limit makes the write fail part-way, as a full disk would (root ignores modes).
  struct rlimit before {};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
  auto* previous = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = before;
  small.rlim_cur = 4096;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  const auto failed = save_pdf(dir.path(), "notes.pdf", "%PDF-" + std::string(64 * 1024, 'n'));
  setrlimit(RLIMIT_FSIZE, &before);
  std::signal(SIGXFSZ, previous);
  ASSERT_FALSE(failed);
  EXPECT_FALSE(failed.error().empty());
  EXPECT_EQ(test::read_file(dir.path() / "notes.pdf"), "%PDF-old");
  EXPECT_EQ(files_in(dir.path()), 1u);
}

test::TestResponse pdf_reply(std::string body) {
  test::TestResponse reply = test::TestResponse::text(200, std::move(body));
  reply.content_type = "application/pdf";
  return reply;
}

// Records what the downloads hand to the desktop.
class RecordingOpener final : public platform::Opener {
 public:
  std::expected<void, std::string> open_path(const fs::path& path) override {
    std::lock_guard lock(mutex_);
    opened_.push_back(path);
    if (fail_) return std::unexpected(std::string("No such file or directory"));
    return {};
  }
  std::expected<void, std::string> open_url(const std::string&) override { return {}; }
  std::vector<fs::path> opened() {
    std::lock_guard lock(mutex_);
    return opened_;
  }
  void fail() { fail_ = true; }

 private:
  std::mutex mutex_;
  std::vector<fs::path> opened_;
  bool fail_ = false;
};

class PdfDownloadTest : public ::testing::Test {
 protected:
  PdfDownloadTest() {
    fs::create_directories(dir.path() / "home" / "Downloads");
    settings.server_url = server.url();
    settings.auth_token = "tok-3";
    settings.local_captures_dir = (dir.path() / "captures").string();
    env.settings = [this] { return settings; };
    env.opener = opener;
    env.env = [this](const char* name) -> std::optional<std::string> {
      if (std::string_view(name) == "HOME") return (dir.path() / "home").string();
      return std::nullopt;
    };
  }
  fs::path downloads() const { return dir.path() / "home" / "Downloads"; }

  template <class Task>
  std::expected<std::string, std::string> run(Task task) {
    auto done = runtime.spawn("pdf", std::move(task)).wait_for(test::hang_limit());
    if (!done || !*done) return std::unexpected(std::string("the download did not end"));
    return **done;
  }

  test::TempDir dir;
  test::TestServer server;
  Runtime runtime;
  std::shared_ptr<RecordingOpener> opener = std::make_shared<RecordingOpener>();
  core::AppConfig settings;
  PdfDownloadEnv env;
};

TEST_F(PdfDownloadTest, GenerationFilesAreSavedOpenedAndReplaced) {
  server.route("GET", "/api/v1/generations/g0123456789abcdefXYZ/files/check.pdf",
               pdf_reply("%PDF-1.7 one"));
  const auto saved = run(generation_download_pdf(env, "g0123456789abcdefXYZ", "check", std::nullopt));
  ASSERT_TRUE(saved) << saved.error();
  const fs::path expected = downloads() / "kavro_check_g0123456789a.pdf";
  EXPECT_EQ(*saved, expected.string());
  EXPECT_EQ(test::read_file(expected), "%PDF-1.7 one");
  EXPECT_EQ(opener->opened(), std::vector<fs::path>{expected});
  const auto seen = server.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].header("Authorization"), "Bearer tok-3");
  EXPECT_FALSE(seen[0].header("X-Kavro-Client"));  // downloads carry no client header

  // Another document under the server's name of the first takes a free name; a viewer that cannot
  // start is no failure.
  server.route("GET", "/api/v1/generations/g1/files/plan.pdf",
               pdf_reply("%PDF-"));
  opener->fail();
  ASSERT_TRUE(run(generation_download_pdf(env, "g1", "plan", "../kavro_check_g0123456789a")));
  EXPECT_EQ(test::read_file(downloads() / "_kavro_check_g0123456789a.pdf"), "%PDF-");
  const auto other = run(generation_download_pdf(env, "g1", "plan", "kavro_check_g0123456789a.pdf"));
  ASSERT_TRUE(other) << other.error();
  EXPECT_EQ(*other, (downloads() / "kavro_check_g0123456789a (2).pdf").string());
  EXPECT_EQ(test::read_file(expected), "%PDF-1.7 one");
  // The first document again replaces its own file.
  if (keeps_marks(downloads())) {
    server.route("GET", "/api/v1/generations/g0123456789abcdefXYZ/files/check.pdf", pdf_reply("%PDF-1.7 two"));
    EXPECT_EQ(run(generation_download_pdf(env, "g0123456789abcdefXYZ", "check", std::nullopt)), expected.string());
    EXPECT_EQ(test::read_file(expected), "%PDF-1.7 two");
  }
  EXPECT_EQ(files_in(downloads()), 3u);
}

// A file of the tutor's under the document's name stays; a document over the bound or cut short
// leaves nothing and keeps what was there.
TEST_F(PdfDownloadTest, DownloadsNeverTakeAFileOverAndLeaveNothingWhenTheyFail) {
  test::write_file(downloads() / "conspect_l1.pdf", "mine");
  server.route("GET", "/api/v1/sessions/l1/conspect.pdf", pdf_reply("%PDF-notes"));
  const auto saved = run(download_conspect_pdf(env, "l1", std::nullopt));
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(*saved, (downloads() / "conspect_l1 (2).pdf").string());
  EXPECT_EQ(test::read_file(downloads() / "conspect_l1.pdf"), "mine");

  env.max_bytes = 1024 * 1024;
  server.route("GET", "/api/v1/sessions/big/conspect.pdf", pdf_reply("%PDF-" + std::string(2 * 1024 * 1024, 'b')));
  EXPECT_EQ(run(download_conspect_pdf(env, "big", std::nullopt)),
            std::unexpected(std::string("the server's reply is larger than 1 MiB")));
  test::TestResponse cut = pdf_reply("%PDF-" + std::string(256 * 1024, 'c'));
  cut.cut_body_after = 100 * 1024;
  server.route("GET", "/api/v1/sessions/l1/conspect.pdf", cut);
  EXPECT_FALSE(run(download_conspect_pdf(env, "l1", std::nullopt)));
  EXPECT_EQ(files_in(downloads()), 2u);  // no partial file, no temporary one
  EXPECT_EQ(test::read_file(downloads() / "conspect_l1 (2).pdf"), "%PDF-notes");
  EXPECT_EQ(test::read_file(downloads() / "conspect_l1.pdf"), "mine");

  // An error reply's text is cut to a short excerpt.
  server.route("GET", "/api/v1/sessions/l2/conspect.pdf", test::TestResponse::text(500, std::string(100000, 'x')));
  EXPECT_EQ(run(download_conspect_pdf(env, "l2", std::nullopt)),
            std::unexpected("HTTP 500: " + std::string(kErrorExcerptChars, 'x') + "…"));
}

TEST_F(PdfDownloadTest, LessonNotesInBothVariants) {
  server.route("GET", "/api/v1/sessions/lesson-0123456789/conspect.pdf",
               [](const test::RecordedRequest& r) {
                 return pdf_reply(r.target.ends_with("?variant=study") ? "%PDF-study" : "%PDF-main");
               });
  const auto main = run(download_conspect_pdf(env, "lesson-0123456789", std::nullopt));
  ASSERT_TRUE(main) << main.error();
  EXPECT_EQ(*main, (downloads() / "conspect_lesson-01234.pdf").string());
  EXPECT_EQ(test::read_file(*main), "%PDF-main");
  const auto study = run(download_conspect_pdf(env, "lesson-0123456789", "study"));
  ASSERT_TRUE(study) << study.error();
  EXPECT_EQ(*study, (downloads() / "conspect_lesson-01234_study.pdf").string());
  EXPECT_EQ(test::read_file(*study), "%PDF-study");
  ASSERT_TRUE(run(download_conspect_pdf(env, "lesson-0123456789", "")));
}

TEST_F(PdfDownloadTest, RefusalsAndFailedRepliesSaveNothing) {
  server.route("GET", "/api/v1/generations/g1/files/plan.pdf", test::TestResponse::json(200, R"({"pdf":false})"));
  server.route("GET", "/api/v1/generations/g2/files/plan.pdf", test::TestResponse::text(404, "nope"));
  server.route("GET", "/api/v1/sessions/l2/conspect.pdf", test::TestResponse::text(404, "nope"));
  server.route("GET", "/api/v1/sessions/l3/conspect.pdf", test::TestResponse::text(200, "%PDF"));

  using Result = std::expected<std::string, std::string>;
  auto fails = [](std::string_view text) { return Result(std::unexpected(std::string(text))); };
  EXPECT_EQ(run(generation_download_pdf(env, "../g1", "plan", std::nullopt)), fails(kBlockedGenerationId));
  EXPECT_EQ(run(generation_download_pdf(env, "g1", "Plan", std::nullopt)), fails(kUnknownFileRole));
  EXPECT_EQ(run(download_conspect_pdf(env, "l/2", std::nullopt)), fails(kBlockedLessonId));
  EXPECT_EQ(run(download_conspect_pdf(env, "l2", "Study")), fails(kUnknownConspectVariant));
  EXPECT_EQ(server.request_count(), 0u);
  EXPECT_EQ(run(generation_download_pdf(env, "g1", "plan", std::nullopt)), fails(kNotAPdf));
  EXPECT_EQ(run(generation_download_pdf(env, "g2", "plan", std::nullopt)), fails("HTTP 404"));
  EXPECT_EQ(run(download_conspect_pdf(env, "l2", std::nullopt)), fails("HTTP 404: nope"));
  EXPECT_EQ(run(download_conspect_pdf(env, "l3", std::nullopt)), fails(kNotAPdf));  // 4 bytes
  settings.server_url.clear();
  EXPECT_EQ(run(download_conspect_pdf(env, "l3", std::nullopt)), fails(kNoServer));
  EXPECT_TRUE(fs::is_empty(downloads()));
  EXPECT_FALSE(fs::exists(dir.path() / "captures"));
  EXPECT_TRUE(opener->opened().empty());
}

TEST_F(PdfDownloadTest, LessonNotesAreBoundedInTime) {
  test::TestResponse slow = pdf_reply("%PDF-");
  slow.delay = test::scaled(10s);
  server.route("GET", "/api/v1/sessions/slow/conspect.pdf", slow);
  EXPECT_EQ(PdfDownloadEnv{}.timeout, 60s);
  env.timeout = 1s;
  const auto started = std::chrono::steady_clock::now();
  auto done = runtime.spawn("pdf", download_conspect_pdf(env, "slow", std::nullopt)).wait_for(test::hang_limit());
  ASSERT_TRUE(done && *done);
  ASSERT_FALSE(**done);
  EXPECT_EQ((**done).error(), "Connection timed out");
  // Given up on its own bound, long before the reply would have come.
  EXPECT_LT(std::chrono::steady_clock::now() - started, slow.delay - 1s);
  server.stop();
}

}  // namespace
}  // namespace kavro::calendar
