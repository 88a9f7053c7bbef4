// Whole lessons through the real program, against the stand-in server and the test sound server:
// a lesson past its hold delivered complete, a server lost in the middle of a lesson and back after a
// restart, and the program killed at random moments. Test builds shorten the five-minute hold through
// KAVRO_TEST_HOLD_RELEASE_MS, so a "long" lesson takes tens of seconds; everything else runs as a tutor
// would see it (ten-second chunks cut from the real capture, screenshots of the test display).
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <signal.h>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/e2e_support.h"
#include "outbox/manifest.h"
#include "support/test_server.h"

namespace kavro::e2e {
namespace {
namespace fs = std::filesystem;

// Conditions here copy every recorded request (audio bodies included) or list folders: poll gently.
constexpr auto kPoll = 200ms;
// The bound of a wait in a lesson: the lesson's own seconds (its hold, its ten-second chunks) and
// then minutes that only a hang reaches.
constexpr auto kLessonLimit = 5min;

test::TestServerOptions server_at(int port) {
  test::TestServerOptions options;
  options.port = port;
  return options;
}

test::TestResponse accept_everything(const test::RecordedRequest&) { return test::TestResponse::json(200, "{}"); }

// How many times the server received each chunk index of the lesson `id`.
std::map<std::uint64_t, int> chunk_indexes(const std::vector<test::RecordedRequest>& requests, const std::string& id) {
  std::map<std::uint64_t, int> seen;
  for (const auto& request : requests) {
    if (request.path != "/api/v1/sessions/" + id + "/audio-chunks") continue;
    const test::RecordedPart* index = request.part("chunkIndex");
    if (index != nullptr) seen[std::stoull(index->content)] += 1;
  }
  return seen;
}

std::size_t count_path(const std::vector<test::RecordedRequest>& requests, const std::string& path) {
  std::size_t n = 0;
  for (const auto& request : requests) n += request.path == path ? 1 : 0;
  return n;
}

// The body of the lesson's last stop request; null when none came.
Json stop_body(const std::vector<test::RecordedRequest>& requests, const std::string& id) {
  Json body;
  for (const auto& request : requests) {
    if (request.path == "/api/v1/sessions/" + id + "/stop") body = Json::parse(request.body, nullptr, false);
  }
  return body;
}

class LessonProgramTest : public ::testing::Test {
 protected:
  void SetUp() override { fs::create_directories(home_.data_dir()); }

  fs::path outbox_dir() const { return home_.data_dir() / "kavro-captures" / "kavro-outbox"; }
  fs::path held_dir() const { return home_.data_dir() / "kavro-captures" / "kavro-held"; }

  void use_server(const std::string& url) const {
    home_.write_settings_text(R"({"serverUrl":")" + url + R"(","authToken":"kvs1_e2eLessonRoad"})");
  }

  // Starts a lesson from the page and answers its id.
  static std::string start_lesson(ProgramSession& program) {
    const Json started = program.invoke("session_toggle", {{"studentId", "student-1"}});
    EXPECT_TRUE(started.contains("ok") && started["ok"]["active"] == true) << started.dump();
    return started.contains("ok") ? started["ok"].value("sessionId", std::string()) : std::string();
  }

  // Manifests in the lesson's folder under `root`.
  static std::size_t manifests_in(const fs::path& root, const std::string& id) {
    std::size_t n = 0;
    std::error_code ec;
    for (fs::directory_iterator it(root / id, ec), end; !ec && it != end; it.increment(ec)) {
      n += it->path().extension() == ".json" ? 1 : 0;
    }
    return n;
  }

  // Reads every queued item under `root` with the program's own strict reader: each manifest must
  // parse and name payload files that are there in full (a WAV file as long as its header says).
  // Answers the (lesson, chunk index) pairs of the audio items; failures are test failures.
  static std::set<std::pair<std::string, std::uint64_t>> check_queued_items(const fs::path& root) {
    std::set<std::pair<std::string, std::uint64_t>> chunks;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
      if (it->path().extension() != ".json") continue;
      const auto manifest = outbox::parse_outbox_manifest(file_text(it->path()));
      EXPECT_TRUE(manifest.has_value()) << it->path() << ": " << (manifest ? "" : manifest.error());
      if (!manifest) continue;
      const fs::path folder = it->path().parent_path();
      if (const auto* audio = std::get_if<outbox::AudioManifest>(&manifest->item)) {
        for (const std::string& name : {audio->tutor_file, audio->student_file}) {
          const std::string wav = file_text(folder / name);
          EXPECT_GE(wav.size(), 44u) << folder / name;
          if (wav.size() < 44) continue;
          const std::uint32_t data_size = static_cast<unsigned char>(wav[40]) |
                                          static_cast<unsigned char>(wav[41]) << 8 |
                                          static_cast<unsigned char>(wav[42]) << 16 |
                                          static_cast<std::uint32_t>(static_cast<unsigned char>(wav[43])) << 24;
          EXPECT_EQ(wav.size(), 44u + data_size) << folder / name;
        }
        chunks.emplace(audio->session_id, audio->chunk_index);
      } else if (const auto* shot = std::get_if<outbox::ScreenshotManifest>(&manifest->item)) {
        const std::string jpeg = file_text(folder / shot->jpeg_file);
        EXPECT_GE(jpeg.size(), 4u) << folder / shot->jpeg_file;
        if (jpeg.size() < 4) continue;
        EXPECT_EQ(jpeg.substr(0, 2), "\xFF\xD8") << folder / shot->jpeg_file;
        EXPECT_EQ(jpeg.substr(jpeg.size() - 2), "\xFF\xD9") << folder / shot->jpeg_file;
      }
    }
    return chunks;
  }

  // Kills the program of this test at once and waits until it is gone.
  void kill_program() const {
    const pid_t pid = program_pid(kProgram, "XDG_DATA_HOME=" + home_.data_home().string());
    ASSERT_GT(pid, 0);
    ASSERT_EQ(kill(pid, SIGKILL), 0);
    wait_gone(pid);
  }
  static void wait_gone(pid_t pid) {
    eventually([&] { return !fs::exists("/proc/" + std::to_string(pid) + "/exe"); }, kLessonLimit, kPoll);
  }

  ProgramHome home_;
};

TEST_F(LessonProgramTest, ALessonPastItsHoldReachesTheServerComplete) {
  test::TestServer server;
  server.fallback(accept_everything);
  use_server(server.url());
  ProgramSession program(kProgram, home_.env({{"KAVRO_TEST_HOLD_RELEASE_MS", "25000"}}));
  ASSERT_TRUE(program.ok()) << program.error();
  const std::string id = start_lesson(program);
  ASSERT_FALSE(id.empty());

  // The first chunk is held back: on disk, not sent, while the lesson is under its hold.
  ASSERT_TRUE(eventually([&] { return manifests_in(held_dir(), id) >= 1; }, kLessonLimit, kPoll));
  EXPECT_TRUE(chunk_indexes(server.requests(), id).empty());

  // Chunk 2 ends past the hold: the held chunks are released, later ones go straight up.
  ASSERT_TRUE(eventually([&] { return chunk_indexes(server.requests(), id).contains(4); }, kLessonLimit, kPoll));
  const Json stopped = program.invoke("session_toggle");
  ASSERT_TRUE(stopped.contains("ok")) << stopped.dump();
  EXPECT_EQ(stopped["ok"]["active"], false);
  ASSERT_TRUE(eventually([&] { return !stop_body(server.requests(), id).is_null(); }, kLessonLimit, kPoll));

  const auto requests = server.requests();
  const Json summary = stop_body(requests, id);
  ASSERT_TRUE(summary["finalChunkIndex"].is_number()) << summary.dump();
  const std::uint64_t last = summary["finalChunkIndex"];
  EXPECT_GE(last, 4u);
  EXPECT_EQ(summary["skippedChunkIndexes"], Json::array()) << summary.dump();
  const auto indexes = chunk_indexes(requests, id);
  EXPECT_EQ(indexes.size(), last + 1) << summary.dump();
  for (std::uint64_t i = 0; i <= last; ++i) EXPECT_EQ(indexes.count(i) ? indexes.at(i) : 0, 1) << "chunk " << i;
  EXPECT_EQ(summary["screenshotsCount"], count_path(requests, "/api/v1/sessions/" + id + "/screenshots"))
      << summary.dump();
  EXPECT_EQ(count_path(requests, "/api/v1/sessions/" + id + "/start"), 1u);

  // Nothing of the lesson is left on disk: no queued item, no marker, no held folder.
  EXPECT_TRUE(eventually([&] { return !fs::exists(outbox_dir() / id / "recording.mark"); }, kLessonLimit, kPoll));
  EXPECT_EQ(manifests_in(outbox_dir(), id), 0u);
  EXPECT_FALSE(fs::exists(outbox_dir() / id / "pending.stop"));
  EXPECT_FALSE(fs::exists(held_dir() / id));
}

// A lesson past its hold killed mid-lesson: the next launch lists it, the page asks the tutor about
// it, "Make notes" reaches the server, and the lesson's crash marker is gone.
TEST_F(LessonProgramTest, AKilledLessonIsOfferedByThePageAndFinished) {
  test::TestServer server;
  server.fallback(accept_everything);
  use_server(server.url());
  std::string id;
  {
    ProgramSession program(kProgram, home_.env({{"KAVRO_TEST_HOLD_RELEASE_MS", "3000"}}));
    ASSERT_TRUE(program.ok()) << program.error();
    id = start_lesson(program);
    ASSERT_FALSE(id.empty());
    ASSERT_TRUE(eventually([&] { return !chunk_indexes(server.requests(), id).empty(); }, kLessonLimit, kPoll));
    kill_program();
  }
  ASSERT_TRUE(fs::exists(outbox_dir() / id / "recording.mark"));
  // The server lists the lesson; its student's name is mark-up that must stay text.
  const Json lesson = {{"lessonId", id}, {"studentName", "<b id=\"evil\">Ann</b>"}, {"lessonContext", "Algebra"},
                       {"startedAt", "2026-03-09T15:30:00Z"}, {"recordedSec", 420}, {"tooShort", false}};
  server.route("GET", "/api/v1/sessions/interrupted",
               test::TestResponse::json(200, Json{{"lessons", Json::array({lesson})}}.dump()));

  ProgramSession again(kProgram, home_.env());
  ASSERT_TRUE(again.ok()) << again.error();
  const bool asked = eventually(
      [&] {
        return again.run("const s = document.getElementById('interrupted-scrim');"
                         "return !!s && !s.classList.contains('hidden');") == true;
      },
      kLessonLimit, kPoll);
  ASSERT_TRUE(asked);
  const Json body = again.run("return document.getElementById('intr-body').textContent;");
  EXPECT_NE(body.dump().find("Ann"), std::string::npos) << body.dump();
  EXPECT_EQ(again.run("return document.getElementById('evil') === null;"), true);

  again.run("document.getElementById('intr-finish-btn').click(); return null;");
  EXPECT_TRUE(eventually([&] { return count_path(server.requests(), "/api/v1/sessions/" + id + "/finish-interrupted") == 1; },
                         kLessonLimit, kPoll));
  EXPECT_TRUE(eventually([&] { return !fs::exists(outbox_dir() / id / "recording.mark"); }, kLessonLimit, kPoll));
  EXPECT_TRUE(eventually(
      [&] {
        return again.run("return document.getElementById('interrupted-scrim').classList.contains('hidden');") == true;
      },
      kLessonLimit, kPoll));
}

TEST_F(LessonProgramTest, AServerLostMidLessonGetsEverythingAfterTheNextLaunch) {
  const int port = free_port();
  std::vector<test::RecordedRequest> seen;
  std::string id;
  std::set<std::pair<std::string, std::uint64_t>> on_disk;
  {
    test::TestServer first(server_at(port));
    first.fallback(accept_everything);
    use_server(first.url());
    ProgramSession program(kProgram,
                           home_.env({{"KAVRO_TEST_HOLD_RELEASE_MS", "15000"}, {"KAVRO_TEST_FINAL_DELIVERY_MS", "2000"}}));
    ASSERT_TRUE(program.ok()) << program.error();
    id = start_lesson(program);
    ASSERT_FALSE(id.empty());
    // Past the hold the chunks go straight up; then the server goes away.
    ASSERT_TRUE(eventually([&] { return chunk_indexes(first.requests(), id).contains(1); }, kLessonLimit, kPoll));
    first.stop();
    seen = first.requests();

    // Chunks cut while it is gone wait in the outbox.
    ASSERT_TRUE(eventually([&] { return manifests_in(outbox_dir(), id) >= 2; }, kLessonLimit, kPoll));
    const Json stopped = program.invoke("session_toggle");
    ASSERT_TRUE(stopped.contains("ok")) << stopped.dump();
    // The finaliser gives up its delivery and keeps the stop for later; the lesson's marker goes
    // once the stop is safely on disk.
    ASSERT_TRUE(eventually(
        [&] { return fs::exists(outbox_dir() / id / "pending.stop") && !fs::exists(outbox_dir() / id / "recording.mark"); },
        kLessonLimit, kPoll));
    EXPECT_EQ(program.invoke("session_state")["ok"]["active"], false);
    const pid_t pid = program_pid(kProgram, "XDG_DATA_HOME=" + home_.data_home().string());
    program.invoke("quit_app");
    wait_gone(pid);
    on_disk = check_queued_items(outbox_dir());
    EXPECT_FALSE(on_disk.empty());
  }

  // The server is back where it was; the next launch delivers the queue, then the stop.
  test::TestServer second(server_at(port));
  second.fallback(accept_everything);
  ProgramSession again(kProgram, home_.env());
  ASSERT_TRUE(again.ok()) << again.error();
  ASSERT_TRUE(eventually([&] { return !stop_body(second.requests(), id).is_null(); }, kLessonLimit, kPoll));

  auto all = seen;
  for (auto& request : second.requests()) all.push_back(request);
  const Json summary = stop_body(all, id);
  ASSERT_TRUE(summary["finalChunkIndex"].is_number()) << summary.dump();
  const std::uint64_t last = summary["finalChunkIndex"];
  EXPECT_EQ(summary["skippedChunkIndexes"], Json::array()) << summary.dump();
  // Every chunk reached a server, and no server got one twice. A chunk may reach both: the first
  // server can take an upload in full and go before its answer leaves, and the chunk then stays
  // queued (delivery is at least once; the server keeps one copy per index).
  const auto indexes = chunk_indexes(all, id);
  const auto to_first = chunk_indexes(seen, id);
  const auto to_second = chunk_indexes(second.requests(), id);
  for (std::uint64_t i = 0; i <= last; ++i) {
    EXPECT_TRUE(indexes.contains(i)) << "chunk " << i;
    EXPECT_LE(to_first.contains(i) ? to_first.at(i) : 0, 1) << "chunk " << i;
    EXPECT_LE(to_second.contains(i) ? to_second.at(i) : 0, 1) << "chunk " << i;
  }
  EXPECT_EQ(indexes.size(), last + 1);
  for (const auto& [lesson, index] : on_disk) {
    EXPECT_EQ(lesson, id);
    EXPECT_TRUE(chunk_indexes(second.requests(), id).contains(index)) << "queued chunk " << index;
  }
  EXPECT_EQ(manifests_in(outbox_dir(), id), 0u);
  EXPECT_TRUE(eventually([&] { return !fs::exists(outbox_dir() / id / "pending.stop"); }, kLessonLimit, kPoll));
}

TEST_F(LessonProgramTest, AQuitWhileUploadsHangLeavesTheLessonOnDiskForTheNextLaunch) {
  const int port = free_port();
  std::string id;
  std::set<std::pair<std::string, std::uint64_t>> on_disk;
  {
    // A server that takes every request but never answers an audio upload in time.
    test::TestServer slow(server_at(port));
    slow.fallback([](const test::RecordedRequest& request) {
      auto response = accept_everything(request);
      if (request.path.ends_with("/audio-chunks")) response.delay = 120s;
      return response;
    });
    use_server(slow.url());
    ProgramSession program(kProgram, home_.env({{"KAVRO_TEST_HOLD_RELEASE_MS", "15000"}}));
    ASSERT_TRUE(program.ok()) << program.error();
    id = start_lesson(program);
    ASSERT_FALSE(id.empty());
    // Past the hold, with the second chunk's upload under way.
    ASSERT_TRUE(eventually([&] { return chunk_indexes(slow.requests(), id).contains(1); }, kLessonLimit, kPoll));
    const pid_t pid = program_pid(kProgram, "XDG_DATA_HOME=" + home_.data_home().string());
    program.invoke("quit_app");
    wait_gone(pid);
    slow.stop();
    on_disk = check_queued_items(outbox_dir());
  }
  // Every chunk of the lesson is on disk, the one whose upload hung included, and the stop waits.
  ASSERT_FALSE(on_disk.empty());
  std::uint64_t last = 0;
  for (const auto& [lesson, index] : on_disk) last = std::max(last, index);
  for (std::uint64_t i = 0; i <= last; ++i) EXPECT_TRUE(on_disk.contains({id, i})) << "chunk " << i;
  EXPECT_TRUE(fs::exists(outbox_dir() / id / "pending.stop"));

  test::TestServer back(server_at(port));
  back.fallback(accept_everything);
  ProgramSession again(kProgram, home_.env());
  ASSERT_TRUE(again.ok()) << again.error();
  ASSERT_TRUE(eventually([&] { return !stop_body(back.requests(), id).is_null(); }, kLessonLimit, kPoll));
  const auto requests = back.requests();
  const Json summary = stop_body(requests, id);
  ASSERT_TRUE(summary["finalChunkIndex"].is_number()) << summary.dump();
  EXPECT_EQ(summary["finalChunkIndex"], last);
  const auto indexes = chunk_indexes(requests, id);
  for (std::uint64_t i = 0; i <= last; ++i) EXPECT_EQ(indexes.count(i) ? indexes.at(i) : 0, 1) << "chunk " << i;
}

// The program killed while the server takes uploads but never answers them: every chunk cut so far
// is already on disk (the one whose upload hangs and those cut behind it), and the next launch
// delivers each of them once.
TEST_F(LessonProgramTest, AKillWhileAnUploadHangsLosesNoCutChunk) {
  const int port = free_port();
  std::string id;
  std::set<std::pair<std::string, std::uint64_t>> on_disk;
  {
    test::TestServer silent(server_at(port));
    silent.fallback([](const test::RecordedRequest& request) {
      auto response = accept_everything(request);
      if (request.path.ends_with("/audio-chunks")) response.delay = 120s;
      return response;
    });
    use_server(silent.url());
    ProgramSession program(kProgram, home_.env({{"KAVRO_TEST_HOLD_RELEASE_MS", "15000"}}));
    ASSERT_TRUE(program.ok()) << program.error();
    id = start_lesson(program);
    ASSERT_FALSE(id.empty());
    // Past the hold, the second chunk's upload hanging, and two more chunks cut behind it.
    ASSERT_TRUE(eventually([&] { return chunk_indexes(silent.requests(), id).contains(1); }, kLessonLimit, kPoll));
    ASSERT_TRUE(eventually([&] { return manifests_in(outbox_dir(), id) >= 4; }, kLessonLimit, kPoll))
        << manifests_in(outbox_dir(), id) << " chunks on disk";
    kill_program();
    silent.stop();
    on_disk = check_queued_items(outbox_dir());
  }
  std::uint64_t last = 0;
  for (const auto& [lesson, index] : on_disk) last = std::max(last, index);
  EXPECT_GE(last, 3U);
  for (std::uint64_t i = 0; i <= last; ++i) EXPECT_TRUE(on_disk.contains({id, i})) << "chunk " << i;

  test::TestServer back(server_at(port));
  back.fallback(accept_everything);
  ProgramSession again(kProgram, home_.env());
  ASSERT_TRUE(again.ok()) << again.error();
  const bool delivered = eventually(
      [&] {
        const auto indexes = chunk_indexes(back.requests(), id);
        for (std::uint64_t i = 0; i <= last; ++i) {
          if (!indexes.contains(i)) return false;
        }
        return true;
      },
      kLessonLimit, kPoll);
  EXPECT_TRUE(delivered);
  for (const auto& [index, times] : chunk_indexes(back.requests(), id)) EXPECT_EQ(times, 1) << "chunk " << index;
}

TEST_F(LessonProgramTest, KillsAtRandomMomentsLoseNothingThatReachedTheDisk) {
  // The server is away for all the killed lessons, so their chunks stay on disk.
  const int port = free_port();
  use_server("http://127.0.0.1:" + std::to_string(port));
  const auto seed = static_cast<std::uint32_t>(std::chrono::system_clock::now().time_since_epoch().count());
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> moment_ms(3000, 40000);
  SCOPED_TRACE("seed " + std::to_string(seed));

  std::set<std::pair<std::string, std::uint64_t>> on_disk;
  std::vector<std::string> lessons;
  for (int round = 0; round < 4; ++round) {
    ProgramSession program(kProgram, home_.env({{"KAVRO_TEST_HOLD_RELEASE_MS", "15000"}}));
    ASSERT_TRUE(program.ok()) << program.error();
    const std::string id = start_lesson(program);
    ASSERT_FALSE(id.empty());
    lessons.push_back(id);
    const int moment = moment_ms(random);
    std::this_thread::sleep_for(std::chrono::milliseconds(moment));
    kill_program();
    SCOPED_TRACE("round " + std::to_string(round) + " killed after " + std::to_string(moment) + " ms");

    // Every item on disk reads whole, and the lesson left its trace.
    for (const auto& item : check_queued_items(outbox_dir())) on_disk.insert(item);
    check_queued_items(held_dir());
    EXPECT_TRUE(fs::exists(outbox_dir() / id / "recording.mark"));
    // What an earlier round left in the outbox is still there.
    const auto now_on_disk = check_queued_items(outbox_dir());
    for (const auto& item : on_disk) EXPECT_TRUE(now_on_disk.contains(item)) << item.first << " #" << item.second;
  }

  // With the server back, the next launch delivers every chunk that reached the outbox, and the
  // killed lessons are listed for the tutor.
  test::TestServer server(server_at(port));
  server.fallback(accept_everything);
  // The page cancels markers the server does not list; this server cannot list, so they stay.
  server.route("GET", "/api/v1/sessions/interrupted", test::TestResponse::json(503, "{}"));
  ProgramSession again(kProgram, home_.env());
  ASSERT_TRUE(again.ok()) << again.error();
  const bool delivered = eventually(
      [&] {
        const auto requests = server.requests();
        for (const auto& [lesson, index] : on_disk) {
          if (!chunk_indexes(requests, lesson).contains(index)) return false;
        }
        return true;
      },
      kLessonLimit, kPoll);
  EXPECT_TRUE(delivered);
  for (const auto& lesson : lessons) {
    for (const auto& [index, times] : chunk_indexes(server.requests(), lesson)) {
      EXPECT_EQ(times, 1) << lesson << " #" << index;
    }
  }
  const Json listed = again.invoke("interrupted_recordings");
  ASSERT_TRUE(listed.contains("ok")) << listed.dump();
  for (const auto& lesson : lessons) EXPECT_NE(listed.dump().find(lesson), std::string::npos) << lesson;
}

}  // namespace
}  // namespace kavro::e2e
