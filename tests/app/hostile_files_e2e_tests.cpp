// The real program over files it cannot read, as a run under another user (sudo, say) leaves them:
// queued lessons whose manifest or audio is at mode 000, a folder where a manifest should be, and a
// settings file at mode 000. The program delivers everything else, reports each such file once,
// lets another account sign in, and never replaces the settings file or drops its stored login.
// A settings file the tutor linked in is written through and stays a link; an autostart entry of a
// gigabyte is an error for the page, not read.
// As root, the program is started without root's override of file permissions
// (support/file_access.h), so mode 000 refuses it as it would refuse the tutor.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/e2e_support.h"
#include "app/queued_items.h"
#include "outbox/drain.h"
#include "outbox/enqueue.h"
#include "support/file_access.h"
#include "support/test_server.h"

namespace kavro::e2e {
namespace {
namespace fs = std::filesystem;

std::size_t count_of(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// Puts a login into the program's Secret Service entry, as an earlier run would have.
void store_login_as_before(const std::string& token) {
  if (FILE* pipe = popen("env -u DISPLAY secret-tool store --label=Kavro service app.kavro.marlune user auth_token "
                         "2>/dev/null",
                         "w")) {
    std::fputs(token.c_str(), pipe);
    pclose(pipe);
  }
}

class HostileFiles : public ::testing::Test {
 protected:
  void TearDown() override { clear_stored_login(); }
  ProgramHome home_;
};

TEST_F(HostileFiles, LessonsNobodyCanReadHoldUpNeitherTheOthersNorASignIn) {
  test::TestServer server;
  server.fallback([](const test::RecordedRequest&) { return test::TestResponse::json(200, "{}"); });
  route_login(server, "T-new");
  home_.write_settings_text(R"({"serverUrl":")" + server.url() +
                            R"(","authToken":"kvs1_e2eUnreadable","accountTutorId":"T-old"})");
  const fs::path outbox = home_.data_dir() / "kavro-captures" / "kavro-outbox";

  outbox::UploadGate gate;
  auto queue = [&](const std::string& session, std::uint64_t index) {
    return queue_small_chunk(gate, outbox, session, index);
  };
  // The lessons are taken in the order of their names: the unreadable ones come first.
  const fs::path manifest = queue("a-manifest", 0);
  ASSERT_EQ(::chmod(manifest.c_str(), 0), 0);
  const fs::path payload_item = queue("b-payload", 0);
  const fs::path payload = payload_item.parent_path() / (payload_item.stem().string() + "_tutor.wav");
  ASSERT_EQ(::chmod(payload.c_str(), 0), 0);
  queue("c-good", 0);
  queue("c-good", 1);
  const fs::path folder = outbox / "d-folder" / "000000000000000_000000_audio_000000.json";
  fs::create_directories(folder / "inside");

  ::testing::internal::CaptureStderr();
  std::string log;
  {
    ProgramSession program(kProgram, home_.env(), {}, test::file_modes_bind_launcher());
    const bool started = program.ok();
    // The readable lesson is delivered (and gone) although two lessons before it cannot be read.
    const bool delivered = started && eventually([&] { return !fs::exists(outbox / "c-good"); }, kLimit);
    const Json signed_in =
        started ? program.invoke("auth_login", {{"serverUrl", server.url()}, {"email", "ann@example.com"},
                                                {"password", "pw-e2e-unreadable"}})
                : Json();
    const Json settings = started ? program.invoke("get_settings") : Json();
    log = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(started) << program.error();
    EXPECT_TRUE(delivered) << log;
    EXPECT_TRUE(signed_in.contains("ok")) << signed_in.dump();
    EXPECT_EQ(settings["ok"]["accountTutorId"], "T-new") << settings.dump();
  }

  std::vector<std::string> uploads;
  for (const auto& r : server.requests()) {
    if (r.path.ends_with("/audio-chunks")) uploads.push_back(r.path);
  }
  EXPECT_EQ(uploads, (std::vector<std::string>{"/api/v1/sessions/c-good/audio-chunks",
                                               "/api/v1/sessions/c-good/audio-chunks"}));
  // Each unreadable item once, with its file and the reason; the folder moved aside once.
  EXPECT_EQ(count_of(log, "cannot read the outbox item"), 2u) << log;
  EXPECT_EQ(count_of(log, manifest.string() + ": " + std::strerror(EACCES)), 1u) << log;
  EXPECT_EQ(count_of(log, payload.string() + ": " + std::strerror(EACCES)), 1u) << log;
  EXPECT_EQ(count_of(log, "moved a damaged outbox item " + folder.filename().string()), 1u) << log;
  EXPECT_TRUE(fs::exists(fs::path(folder.string() + ".damaged") / "inside"));
  // The unreadable lessons are still there, for a run that can read them.
  EXPECT_TRUE(fs::exists(manifest));
  EXPECT_TRUE(fs::exists(payload));
}

TEST_F(HostileFiles, ASettingsFileNobodyCanReadIsKeptWithItsLogin) {
  const std::string token = "kvs1_e2eKeptLogin" + std::to_string(getpid());
  store_login_as_before(token);
  ASSERT_EQ(stored_login(), token);
  home_.write_settings_text(R"({"serverUrl":"https://school.example","accountTutorId":"T-1","onboarded":true})");
  const fs::path settings_file = home_.settings_file();
  ASSERT_EQ(::chmod(settings_file.c_str(), 0), 0);
  const std::string before = file_text(settings_file);

  ::testing::internal::CaptureStderr();
  std::string log;
  {
    ProgramSession program(kProgram, home_.env(), {}, test::file_modes_bind_launcher());
    const bool started = program.ok();
    const Json settings = started ? program.invoke("get_settings") : Json();
    const Json updated = started ? program.invoke("update_settings", {{"patch", {{"opacity", 0.5}}}}) : Json();
    log = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(started) << program.error();
    // The program runs on the defaults and takes changes for this run.
    EXPECT_EQ(settings["ok"]["serverUrl"], "") << settings.dump();
    EXPECT_EQ(settings["ok"]["authToken"], "") << settings.dump();
    EXPECT_EQ(updated["ok"]["opacity"], 0.5) << updated.dump();
  }
  EXPECT_NE(log.find("cannot read the settings file " + settings_file.string() + " (" + std::strerror(EACCES) + ")"),
            std::string::npos)
      << log;
  struct stat st {};
  ASSERT_EQ(::lstat(settings_file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0u);
  EXPECT_EQ(file_text(settings_file), before);
  for (const auto& entry : fs::directory_iterator(home_.data_dir())) {
    EXPECT_EQ(entry.path().filename().string().find("kavro-settings.json.tmp"), std::string::npos) << entry.path();
  }
  EXPECT_EQ(stored_login(), token);
}


TEST_F(HostileFiles, ALinkedSettingsFileStaysALinkAndAHugeAutostartEntryIsAnError) {
  // The tutor keeps the settings elsewhere and links them in.
  const fs::path kept = home_.path() / "kept" / "my-settings.json";
  fs::create_directories(kept.parent_path());
  // Launch at login was set up by an earlier run, so this start leaves the entry alone.
  std::ofstream(kept) << R"({"serverUrl":"https://school.example","accountTutorId":"T-1","onboarded":true,)"
                         R"("autostartInitialized":true})";
  fs::create_directories(home_.data_dir());
  fs::create_symlink(kept, home_.settings_file());
  // An autostart entry of a gigabyte that takes no disk space.
  const fs::path entry = home_.config_home() / "autostart" / "kavro.desktop";
  fs::create_directories(entry.parent_path());
  const int fd = ::open(entry.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::ftruncate(fd, off_t{1} << 30), 0);
  ::close(fd);

  {
    ProgramSession program(kProgram, home_.env());
    ASSERT_TRUE(program.ok()) << program.error();
    const Json settings = program.invoke("get_settings");
    EXPECT_EQ(settings["ok"]["serverUrl"], "https://school.example") << settings.dump();
    const Json updated = program.invoke("update_settings", {{"patch", {{"opacity", 0.5}}}});
    EXPECT_EQ(updated["ok"]["opacity"], 0.5) << updated.dump();
    const Json autostart = program.invoke("get_autostart");
    EXPECT_TRUE(autostart.contains("rejected")) << autostart.dump();
    // The program still answers after it.
    EXPECT_TRUE(program.invoke("get_settings").contains("ok"));
  }
  ASSERT_TRUE(fs::is_symlink(home_.settings_file()));
  EXPECT_EQ(fs::read_symlink(home_.settings_file()), kept);
  const Json written = Json::parse(file_text(kept), nullptr, false);
  EXPECT_EQ(written.value("opacity", 0.0), 0.5) << file_text(kept);
  EXPECT_EQ(written.value("serverUrl", ""), "https://school.example") << file_text(kept);
  EXPECT_EQ(fs::file_size(entry), std::uintmax_t{1} << 30);
}

}  // namespace
}  // namespace kavro::e2e
