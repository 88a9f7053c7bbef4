#include <algorithm>
#include <chrono>
#include <filesystem>
#include <atomic>
#include <fstream>
#include <map>
#include <numeric>
#include <sstream>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "delivery/delivery_support.h"
#include "outbox/housekeeping.h"
#include "outbox/layout.h"
#include "outbox/manifest.h"
#include "outbox/markers.h"
#include "platform/audio_host.h"
#include "platform/face_detector.h"
#include "platform/jpeg_encoder.h"
#include "platform/screen_source_x11.h"
#include "session/lesson_start.h"
#include "session/lesson_stop.h"
#include "session/recording_loop.h"
#include "session/recovery.h"
#include "session/session_toggle.h"
#include "session/start_request.h"
#include "session_core/session_test_support.h"
#include "support/test_server.h"

namespace kavro::session {
namespace {

namespace fs = std::filesystem;
using delivery_testing::TempDir;
using test::TestResponse;
using test::TestServer;
using Kind = StartOutcome::Kind;

TEST(StartOutcomeTest, StatusesAndDetails) {
  struct Case {
    int status;
    std::string body;
    StartOutcome expected;
  };
  const std::vector<Case> cases = {
      {200, "", {Kind::Confirmed, {}}},
      {204, "", {Kind::Confirmed, {}}},
      {401, R"({"detail":"lesson_already_active"})", {Kind::Unconfirmed, {}}},
      {403, R"({"detail":"student_required"})", {Kind::Refused, "student_required"}},
      {403, R"({"detail":"consent_required"})", {Kind::Refused, "consent_required"}},
      {403, R"({"detail":"email_not_verified"})", {Kind::Confirmed, {}}},
      {403, "not json", {Kind::Confirmed, {}}},
      {409, R"({"detail":"lesson_already_active"})", {Kind::Refused, "lesson_already_active"}},
      {409, R"({"detail":"email_not_verified"})", {Kind::Refused, "email_not_verified"}},
      {409, R"({"detail":"Lesson_Already_Active"})", {Kind::Confirmed, {}}},
      {409, "", {Kind::Confirmed, {}}},
      {409, R"(["lesson_already_active"])", {Kind::Confirmed, {}}},
      // Bytes that are not UTF-8 elsewhere in the reply do not hide its detail.
      {409, "{\"message\":\"caf\xe9 \xff\xfe\",\"detail\":\"lesson_already_active\"}",
       {Kind::Refused, "lesson_already_active"}},
      {403, "{\"detail\":\"student_required\",\"hint\":\"\xc3\"}", {Kind::Refused, "student_required"}},
      {409, "{\"detail\":\"lesson_already_active\xff\"}", {Kind::Confirmed, {}}},
      {400, "", {Kind::Confirmed, {}}},
      {404, "", {Kind::Confirmed, {}}},
      {302, "", {Kind::Confirmed, {}}},
      {408, "", {Kind::Unreachable, {}}},
      {429, "", {Kind::Unreachable, {}}},
      {503, "", {Kind::Unreachable, {}}},
      {599, "", {Kind::Unreachable, {}}},
      {600, "", {Kind::Confirmed, {}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(start_outcome_for(static_cast<std::uint16_t>(c.status), c.body), c.expected) << c.status << " " << c.body;
  }
}

TEST(StartRequestTest, BodyKeysInOrderAndNoTokenWithoutLogin) {
  TestServer server;
  server.route("POST", "/api/v1/sessions/abc/start", TestResponse::json(200, "{}"));
  auto client = *net::HttpClient::create();
  auto settings = delivery_testing::settings_for(server.url(), "");
  EXPECT_EQ(request_session_start(client, settings, "abc", std::nullopt, std::nullopt).kind, Kind::Confirmed);
  EXPECT_EQ(request_session_start(client, settings, "abc", std::string(" s1 "), 0U).kind, Kind::Confirmed);
  auto seen = server.requests();
  ASSERT_EQ(seen.size(), 2U);
  EXPECT_EQ(seen[0].body, R"({"chunkIntervalSec":10,"language":"en","lessonContext":"","sessionId":"abc"})");
  EXPECT_FALSE(seen[0].header("Authorization"));
  EXPECT_EQ(seen[1].body,
            R"({"chunkIntervalSec":10,"language":"en","lessonContext":"","plannedMinutes":0,"sessionId":"abc","studentId":" s1 "})");
  // The id is one path segment, like at every other call site.
  request_session_start(client, settings, "a/b?c", std::nullopt, std::nullopt);
  seen = server.requests();
  ASSERT_EQ(seen.size(), 3U);
  EXPECT_EQ(seen[2].target, "/api/v1/sessions/a%2Fb%3Fc/start");
  // Nothing listens on a stopped server's port.
  const std::string gone = server.url();
  server.stop();
  EXPECT_EQ(request_session_start(client, delivery_testing::settings_for(gone), "abc", std::nullopt, std::nullopt).kind,
            Kind::Unreachable);
}

TEST(LessonTextsTest, SessionIdsAndCaps) {
  const std::string id = new_session_id();
  ASSERT_EQ(id.size(), 36U);
  EXPECT_EQ(id[14], '4');
  EXPECT_TRUE(id[19] == '8' || id[19] == '9' || id[19] == 'a' || id[19] == 'b');
  EXPECT_NE(id, new_session_id());
  EXPECT_EQ(outbox::session_dir_name(id), id);
  EXPECT_EQ(initial_cap_minutes(std::nullopt), 60U);
  EXPECT_EQ(initial_cap_minutes(0U), 60U);
  EXPECT_EQ(initial_cap_minutes(45U), 60U);
  EXPECT_EQ(initial_cap_minutes(120U), 135U);
}

// A real lesson: the test services' sound server and screen, the stand-in server, a private
// captures folder.
class LessonTest : public ::testing::Test {
 protected:
  void SetUp() override {
    settings = delivery_testing::settings_for(server.url(), "tok-1", 0, 20);
    settings.local_captures_dir = (dir.path() / "captures").string();
    settings.student_source = "off";
    outbox_root = dir.path() / "captures" / "kavro-outbox";
    held_root = dir.path() / "captures" / "kavro-held";
  }
  void TearDown() override {
    if (controller) stop_session_and_wait(*controller, env(), test::hang_limit());
    runtime.shutdown();
  }

  void make_controller() {
    store = std::make_shared<core::ConfigStore>(dir.path() / "data", nullptr, settings, true);
    controller = session_init(*net::HttpClient::create(), [](std::string_view, std::string_view) { return std::string("401!"); });
  }

  LessonEnv env() {
    LessonEnv e;
    e.runtime = &runtime;
    e.events = &sink;
    e.settings = store;
    e.audio_host = host;
    e.screen = [built = screen_services_built] {
      built->fetch_add(1);
      return ScreenServices{platform::make_x11_screen_source(), platform::make_opencv_face_detector(),
                            std::make_shared<platform::JpegEncoder>()};
    };
    e.timings.already_active_wait = std::chrono::milliseconds(2000);
    e.timings.recovery_delay = std::chrono::milliseconds(0);
    return e;
  }

  void wait_finalizers() {
    ASSERT_TRUE(controller->lessons->wait_finished(test::hang_limit()));
  }

  // The audio the running lesson's capture holds on its fuller channel, as the recording loop counts
  // it for a final chunk.
  std::size_t buffered_audio() {
    const std::shared_ptr<Lesson> lesson = *controller->session.lock();
    if (!lesson) return 0;
    auto slot = lesson->audio.lock();
    if (!slot->has_value()) return 0;
    std::size_t most = 0;
    for (const auto& buffer : {(*slot)->tutor_buffer(), (*slot)->student_buffer()}) {
      if (buffer) most = std::max(most, audio::buffered_samples(*buffer));
    }
    return most;
  }
  // How long a quit in these tests may take. The program's own quit waits 5 s, which a busy machine
  // may need more than; what the tests prove is that the quit does not wait for an upload that
  // would hang for an hour.
  static std::chrono::milliseconds quit_bound() { return test::hang_limit(); }

  // Until the capture holds more than the shortest final chunk (the sound server delivers it in
  // real time, later on a busy machine).
  bool wait_final_chunk_buffered() {
    return test::wait_until([&] { return buffered_audio() >= 2 * kFinalChunkMinSamples; });
  }

  // Starts a lesson as if past its first minutes (chunks go to the server, not to the held folder),
  // with its audio uploads answered by `reply`; answers the lesson's id.
  std::string start_past_hold(const TestResponse& reply) {
    auto started = start_session(*controller, env());
    EXPECT_TRUE(started) << started.error();
    if (!started) return {};
    const std::string id = *started->session_id;
    {
      auto session = controller->session.lock();
      EXPECT_TRUE(*session);
      if (*session) (void)(*session)->release_hold({});
    }
    server.route("POST", fmt::format("/api/v1/sessions/{}/audio-chunks", id), reply);
    return id;
  }

  // Waits for the first chunk's upload (cut ten seconds into the lesson), then until more than the
  // shortest final chunk is buffered behind it.
  void wait_first_upload() {
    test::wait_until([&] { return !requests_to("/audio-chunks").empty(); });
    ASSERT_EQ(requests_to("/audio-chunks").size(), 1U);
    ASSERT_TRUE(wait_final_chunk_buffered());
  }

  std::vector<test::RecordedRequest> requests_to(const std::string& suffix) {
    std::vector<test::RecordedRequest> out;
    for (auto& r : server.requests()) {
      if (r.path.ends_with(suffix)) out.push_back(r);
    }
    return out;
  }

  TempDir dir;
  TestServer server;
  Runtime runtime;
  testing::RecordingSink sink;
  core::AppConfig settings;
  std::shared_ptr<core::ConfigStore> store;
  std::shared_ptr<SessionController> controller;
  std::shared_ptr<platform::AudioHost> host = platform::make_pulse_audio_host();
  // How many times the lesson's screenshot services were built.
  std::shared_ptr<std::atomic<int>> screen_services_built = std::make_shared<std::atomic<int>>(0);
  fs::path outbox_root;
  fs::path held_root;
};

TEST_F(LessonTest, ShortLessonIsDiscardedAndTheServerToldWithTheEmptySummary) {
  make_controller();
  auto started = session_toggle_blocking(*controller, env(), StartRequest{.planned = 45});
  ASSERT_TRUE(started) << started.error();
  const std::string id = *started->session_id;
  EXPECT_TRUE(started->active);
  EXPECT_EQ(started->server_mode, "connected");
  EXPECT_EQ(started->student_health, "off");
  EXPECT_EQ(started->cap_minutes, 60U);
  EXPECT_TRUE(fs::exists(outbox_root / id / "recording.mark"));
  ASSERT_EQ(requests_to("/start").size(), 1U);
  EXPECT_EQ(Json::parse(requests_to("/start")[0].body).at("plannedMinutes"), 45);

  auto stopped = session_toggle_blocking(*controller, env());
  ASSERT_TRUE(stopped) << stopped.error();
  EXPECT_FALSE(stopped->active);
  EXPECT_EQ(stopped->server_mode, "sealing");
  wait_finalizers();

  auto stops = requests_to(fmt::format("/sessions/{}/stop", id));
  ASSERT_EQ(stops.size(), 1U);
  Json body = Json::parse(stops[0].body);
  EXPECT_TRUE(body.at("finalChunkIndex").is_null());
  EXPECT_EQ(body.at("screenshotsCount"), 0);
  EXPECT_EQ(body.at("screenshotsDiscarded"), 0);
  EXPECT_EQ(body.at("skippedChunkIndexes"), Json::array());
  EXPECT_TRUE(requests_to("/audio-chunks").empty());
  EXPECT_FALSE(fs::exists(held_root / id));
  EXPECT_FALSE(fs::exists(outbox_root / id));
  auto ended = sink.named(kStoppedEvent);
  ASSERT_EQ(ended.size(), 1U);
  EXPECT_EQ(ended[0].payload.at("tooShort"), true);
  EXPECT_EQ(ended[0].payload.at("sealed"), true);
  EXPECT_EQ(sink.feed_texts().back(), std::string(short_lesson_text(core::UiLanguage::En)));
  EXPECT_EQ(session_state(*controller).server_mode, "idle");
}

TEST_F(LessonTest, RecordingMarkerStaysWhenThePendingStopCannotBeWritten) {
  make_controller();
  auto started = start_session(*controller, env());
  ASSERT_TRUE(started) << started.error();
  const std::string id = *started->session_id;
  // A folder in the marker's place: the rename into place fails.
  fs::create_directories(outbox_root / id / "pending.stop" / "x");
  server.route("POST", fmt::format("/api/v1/sessions/{}/stop", id), TestResponse::json(500, "{}"));
  ASSERT_TRUE(stop_session(*controller, env()));
  wait_finalizers();
  EXPECT_TRUE(fs::exists(outbox_root / id / "recording.mark"));
}

// The lesson's start is read on the clock its tasks are given, here one a long way ahead of the
// real one: every task then measures the lesson's time from the same instant on the same clock.
TEST_F(LessonTest, TheLessonStartsOnTheClockOfItsTasks) {
  using std::chrono::steady_clock;
  constexpr auto kAhead = std::chrono::hours(1000);
  make_controller();
  LessonEnv shifted = env();
  shifted.clock.now = [kAhead] { return steady_clock::now() + kAhead; };
  shifted.clock.sleep_until = [kAhead](steady_clock::time_point deadline) { return sleep_until(deadline - kAhead); };
  const auto before = steady_clock::now() + kAhead;
  auto started = start_session(*controller, shifted);
  const auto after = steady_clock::now() + kAhead;
  ASSERT_TRUE(started) << started.error();
  EXPECT_EQ(started->elapsed_sec, 0U);
  const std::shared_ptr<Lesson> lesson = current_lesson(*controller);
  ASSERT_TRUE(lesson);
  EXPECT_GE(lesson->started(), before);
  EXPECT_LE(lesson->started(), after);
  ASSERT_TRUE(stop_session(*controller, shifted));
  wait_finalizers();
}

TEST_F(LessonTest, RefusalCodesPassThroughAndNothingStarts) {
  // The session path lands in the query of this address, so one route answers every lesson's start.
  settings.server_url = server.url("/gate?");
  make_controller();
  for (auto [status, detail] : std::vector<std::pair<int, std::string>>{{403, "student_required"},
                                                                       {403, "consent_required"},
                                                                       {409, "email_not_verified"},
                                                                       {409, "lesson_already_active"}}) {
    server.route("POST", "/gate", TestResponse::json(status, fmt::format(R"({{"detail":"{}"}})", detail)));
    auto failed = session_toggle_blocking(*controller, env(), StartRequest{.student = "s1"});
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), detail);
    EXPECT_EQ(Json::parse(server.requests().back().body).at("studentId"), "s1");
  }
  EXPECT_FALSE(is_recording(*controller));
  EXPECT_TRUE(sink.named(kTelemetryEvent).empty());
  EXPECT_FALSE(fs::exists(outbox_root));
}

TEST_F(LessonTest, RecoverySparesTheLiveLessonsHeldFolderAndRetriesStops) {
  make_controller();
  auto started = start_session(*controller, env());
  ASSERT_TRUE(started) << started.error();
  const std::string id = *started->session_id;
  fs::create_directories(held_root / id);
  std::ofstream(held_root / id / "chunk.json") << "{}";
  fs::create_directories(held_root / "old-1");
  fs::create_directories(held_root / "old-2");
  // Two stops of earlier lessons; the first answer fails, so one request only and both stay.
  ASSERT_TRUE(outbox::write_pending_stop(outbox_root, "aaa", outbox::StopSummary{}));
  ASSERT_TRUE(outbox::write_pending_stop(outbox_root, "bbb", outbox::StopSummary{}));
  server.route("POST", "/api/v1/sessions/aaa/stop", TestResponse::json(500, "{}"));
  server.route("POST", "/api/v1/sessions/bbb/stop", TestResponse::json(200, "{}"));

  auto done = runtime.spawn("recovery", interrupted_check_task(controller, env())).wait();
  ASSERT_TRUE(done);
  EXPECT_TRUE(fs::exists(held_root / id / "chunk.json"));
  EXPECT_FALSE(fs::exists(held_root / "old-1"));
  EXPECT_FALSE(fs::exists(held_root / "old-2"));
  EXPECT_EQ(requests_to("/aaa/stop").size(), 1U);
  EXPECT_TRUE(requests_to("/bbb/stop").empty());
  EXPECT_EQ(outbox::list_pending_stops(outbox_root).size(), 2U);
  EXPECT_EQ(sink.named(kInterruptedCheckEvent).size(), 1U);

  // The server is back: both stops go and their markers are gone.
  server.route("POST", "/api/v1/sessions/aaa/stop", TestResponse::json(200, "{}"));
  ASSERT_TRUE(runtime.spawn("retry", retry_pending_stop(controller->http, settings, outbox_root, id, {})).wait());
  EXPECT_EQ(requests_to("/bbb/stop").size(), 1U);
  EXPECT_TRUE(outbox::list_pending_stops(outbox_root).empty());
}

TEST_F(LessonTest, QuitQueuesTheLastChunkOnDiskInsteadOfUploadingItToASlowServer) {
  make_controller();
  // The server takes uploads but answers only long after the quit's wait is over.
  TestResponse slow = TestResponse::json(200, "{}");
  slow.delay = 2 * quit_bound();
  const std::string id = start_past_hold(slow);
  ASSERT_FALSE(id.empty());
  // Less than one chunk: the final flush cuts the only chunk.
  ASSERT_TRUE(wait_final_chunk_buffered());

  stop_session_and_wait(*controller, env(), quit_bound());
  EXPECT_EQ(controller->lessons->finishing(), 0U);
  EXPECT_TRUE(requests_to("/audio-chunks").empty());

  std::vector<outbox::AudioManifest> chunks;
  for (const auto& path : outbox::list_queued_manifests(outbox_root, std::nullopt)) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    auto manifest = outbox::parse_outbox_manifest(text.str());
    ASSERT_TRUE(manifest) << path << ": " << manifest.error();
    if (auto* audio = std::get_if<outbox::AudioManifest>(&manifest->item)) {
      EXPECT_TRUE(fs::exists(path.parent_path() / audio->tutor_file));
      EXPECT_TRUE(fs::exists(path.parent_path() / audio->student_file));
      chunks.push_back(*audio);
    }
  }
  ASSERT_EQ(chunks.size(), 1U);
  EXPECT_EQ(chunks[0].session_id, id);
  EXPECT_EQ(chunks[0].chunk_index, 0U);
  EXPECT_GT(chunks[0].end_ms, chunks[0].start_ms);
  // The stop waits on disk for the next launch, behind the chunk it would otherwise seal out.
  EXPECT_EQ(outbox::list_pending_stops(outbox_root).size(), 1U);
  EXPECT_TRUE(requests_to("/stop").empty());
}

std::string file_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The audio chunks waiting in an outbox, by index, with the folder of each manifest; every manifest
// must be readable and name payload files that exist.
std::map<std::uint64_t, std::pair<fs::path, outbox::AudioManifest>> queued_audio(const fs::path& root) {
  std::map<std::uint64_t, std::pair<fs::path, outbox::AudioManifest>> out;
  for (const auto& path : outbox::list_queued_manifests(root, std::nullopt)) {
    auto manifest = outbox::parse_outbox_manifest(file_text(path));
    EXPECT_TRUE(manifest) << path << ": " << (manifest ? std::string() : manifest.error());
    if (!manifest) continue;
    if (auto* audio = std::get_if<outbox::AudioManifest>(&manifest->item)) {
      EXPECT_TRUE(fs::exists(path.parent_path() / audio->tutor_file));
      EXPECT_TRUE(fs::exists(path.parent_path() / audio->student_file));
      out.emplace(audio->chunk_index, std::make_pair(path.parent_path(), *audio));
    }
  }
  return out;
}

// A lesson past its first minutes whose first chunk's upload hangs on the server, then the program
// quits: the chunk comes back from the upload and is on disk, readable and unchanged, when the quit
// ends (without waiting for the upload), next to the final flush and the stop marker.
TEST_F(LessonTest, QuitTakesBackTheChunkWhoseUploadHangs) {
  make_controller();
  TestResponse never = TestResponse::json(200, "{}");
  never.delay = std::chrono::hours(1);
  const std::string id = start_past_hold(never);
  ASSERT_FALSE(id.empty());
  ASSERT_NO_FATAL_FAILURE(wait_first_upload());
  const auto uploads = requests_to("/audio-chunks");

  stop_session_and_wait(*controller, env(), quit_bound());
  EXPECT_EQ(controller->lessons->finishing(), 0U);

  // Every chunk the lesson cut waits on disk: the one taken back and the final flush behind it (how
  // much audio the flush finds depends on the sound server, so its count is read from the stop).
  const auto stops = outbox::list_pending_stops(outbox_root);
  ASSERT_EQ(stops.size(), 1U);
  ASSERT_TRUE(stops[0].summary.final_chunk_index.has_value());
  EXPECT_TRUE(stops[0].summary.skipped_chunk_indexes.empty());
  const auto chunks = queued_audio(outbox_root);
  ASSERT_EQ(chunks.size(), *stops[0].summary.final_chunk_index + 1) << ::testing::PrintToString(sink.feed_texts());
  ASSERT_TRUE(chunks.contains(0));
  const auto& [folder, first] = chunks.at(0);
  EXPECT_EQ(first.session_id, id);
  EXPECT_EQ(first.end_ms, 10000U);
  // The very bytes the server was being sent.
  ASSERT_NE(uploads[0].part("tutorAudio"), nullptr);
  ASSERT_NE(uploads[0].part("studentAudio"), nullptr);
  EXPECT_TRUE(file_text(folder / first.tutor_file) == uploads[0].part("tutorAudio")->content);
  EXPECT_TRUE(file_text(folder / first.student_file) == uploads[0].part("studentAudio")->content);
  std::uint64_t start = 0;
  for (const auto& [index, entry] : chunks) {
    EXPECT_EQ(entry.second.start_ms, start) << index;
    start = entry.second.end_ms;
  }
  EXPECT_EQ(requests_to("/audio-chunks").size(), 1U);
  // The markers as at any quit: the stop waits for the next launch, the recording marker is gone.
  EXPECT_FALSE(fs::exists(outbox_root / id / "recording.mark"));
  EXPECT_TRUE(requests_to("/stop").empty());
}

// A quit while a lesson stopped a moment earlier still waits for its last uploads: the quit reaches
// that lesson too, and its chunks and its stop are on disk.
TEST_F(LessonTest, QuitReachesALessonStillFinishingAfterANormalStop) {
  make_controller();
  TestResponse never = TestResponse::json(200, "{}");
  never.delay = std::chrono::hours(1);
  ASSERT_FALSE(start_past_hold(never).empty());
  ASSERT_NO_FATAL_FAILURE(wait_first_upload());

  // A normal stop: the final flush waits behind the upload that hangs, but both chunks are on
  // disk already (the one uploading as well), where the next launch would find them after a crash.
  ASSERT_TRUE(stop_session(*controller, env()));
  EXPECT_TRUE(test::wait_until([&] { return queued_audio(outbox_root).size() >= 2; }));
  EXPECT_TRUE(queued_audio(outbox_root).contains(0));
  EXPECT_EQ(controller->lessons->finishing(), 1U);

  // Then the tutor quits: the program waits its 5 s and ends, whatever the finaliser still does.
  // The quit has reached the lesson when its stop waits on disk for the next launch, behind its
  // chunks (within the 5 s on a quiet machine; a busy one may take longer).
  stop_session_and_wait(*controller, env());
  ASSERT_TRUE(test::wait_until(
      [&] {
        const auto written = outbox::list_pending_stops(outbox_root);
        return written.size() == 1 && written[0].summary.final_chunk_index.has_value();
      }));
  const auto stops = outbox::list_pending_stops(outbox_root);
  ASSERT_EQ(stops.size(), 1U);
  ASSERT_TRUE(stops[0].summary.final_chunk_index.has_value());
  const auto chunks = queued_audio(outbox_root);
  ASSERT_TRUE(chunks.contains(0)) << ::testing::PrintToString(sink.feed_texts());
  std::uint64_t start = 0;
  for (const auto& [index, entry] : chunks) {
    EXPECT_EQ(entry.second.start_ms, start) << index;
    start = entry.second.end_ms;
  }
  EXPECT_GE(chunks.size(), *stops[0].summary.final_chunk_index + 1);
}

// A normal stop while a chunk's upload waits on a slow server: the upload is let finish, the final
// flush is uploaded as well, nothing is queued and the stop names the last chunk.
TEST_F(LessonTest, NormalStopWithASlowServerStillUploads) {
  make_controller();
  TestResponse slow = TestResponse::json(200, "{}");
  slow.delay = std::chrono::seconds(3);
  const std::string id = start_past_hold(slow);
  ASSERT_FALSE(id.empty());
  server.route("POST", fmt::format("/api/v1/sessions/{}/screenshots", id), TestResponse::json(200, "{}"));
  ASSERT_NO_FATAL_FAILURE(wait_first_upload());

  ASSERT_TRUE(stop_session(*controller, env()));
  wait_finalizers();
  EXPECT_TRUE(queued_audio(outbox_root).empty());
  const auto stops = requests_to(fmt::format("/sessions/{}/stop", id));
  ASSERT_EQ(stops.size(), 1U);
  const Json summary = Json::parse(stops[0].body);
  ASSERT_TRUE(summary.at("finalChunkIndex").is_number_unsigned());
  EXPECT_EQ(summary.at("skippedChunkIndexes"), Json::array());
  // Every chunk cut went to the server once, the slow one included.
  std::vector<std::uint64_t> indexes;
  for (const auto& r : requests_to("/audio-chunks")) indexes.push_back(std::stoull(r.part("chunkIndex")->content));
  std::sort(indexes.begin(), indexes.end());
  std::vector<std::uint64_t> expected(summary.at("finalChunkIndex").get<std::uint64_t>() + 1);
  std::iota(expected.begin(), expected.end(), 0U);
  EXPECT_EQ(indexes, expected);
}

// A start that meets "lesson_already_active" while the previous lesson's finaliser still waits for
// the server's answer to its stop. The stand-in server holds that answer until the test lets it go:
// for good while the start waits, or as soon as the start has been asked once; the refusal then
// leaves only after the finaliser has ended, so the start learns of it with no finaliser running.
TEST_F(LessonTest, AlreadyActiveWhileAFinaliserRuns) {
  struct Case {
    bool finaliser_outlasts_the_wait;
    bool second_refused;  // the retried start is refused again
    bool starts;
    std::size_t start_requests;  // by the second lesson, its background confirmation included
  };
  const std::vector<Case> cases = {
      // Still refused and the finaliser still runs: the lesson starts unconfirmed and asks again later.
      {true, true, true, 3},
      // The finaliser ends meanwhile and the server then takes the start.
      {false, false, true, 2},
      // The finaliser ends meanwhile and the server still refuses: a real second lesson elsewhere.
      {false, true, false, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.finaliser_outlasts_the_wait ? "the finaliser outlasts the wait" : "the finaliser ends meanwhile");
    make_controller();
    test::Latch stop_answer;
    auto starts = std::make_shared<std::atomic<int>>(0);
    std::shared_ptr<LessonRegistry> lessons = controller->lessons;
    server.fallback([starts, stop_answer, c, lessons](const test::RecordedRequest& r) {
      if (r.path.ends_with("/stop")) {
        stop_answer.wait();
        return TestResponse::json(200, "{}");
      }
      if (r.path.ends_with("/start")) {
        const int n = starts->fetch_add(1);
        if (n == 1 && !c.finaliser_outlasts_the_wait) {
          stop_answer.open();
          test::wait_until([&] { return lessons->finishing() == 0; }, test::kHangLimit);
        }
        if (n == 0 || (n == 2 && !c.second_refused) || n >= 3) return TestResponse::json(200, "{}");
        return TestResponse::json(409, R"({"detail":"lesson_already_active"})");
      }
      return TestResponse::json(200, "{}");
    });
    LessonEnv second_env = env();
    // A wait that ends as soon as the finaliser does; one that outlasts it need not be long.
    second_env.timings.already_active_wait = c.finaliser_outlasts_the_wait
                                                 ? std::chrono::milliseconds(1000)
                                                 : test::hang_limit();
    // The refusal that waits for the finaliser's end must still find the start waiting for it: with
    // the usual 4 s limit, a finaliser slowed by a busy machine turned it into no answer at all, and
    // the lesson started unconfirmed. The start outwaits the stand-in server's own wait.
    second_env.timings.start_request_timeout = 2 * test::hang_limit();
    auto first = start_session(*controller, env());
    ASSERT_TRUE(first) << first.error();
    ASSERT_TRUE(stop_session(*controller, env()));
    ASSERT_NE(controller->lessons->finishing(), 0U);

    auto second = start_session(*controller, second_env);
    stop_answer.open();
    if (c.starts) {
      ASSERT_TRUE(second) << second.error();
      EXPECT_TRUE(second->active);
      EXPECT_NE(second->session_id, first->session_id);
      EXPECT_TRUE(is_recording(*controller));
      test::wait_until([&] { return starts->load() >= static_cast<int>(1 + c.start_requests); });
    } else {
      ASSERT_FALSE(second);
      EXPECT_EQ(second.error(), "lesson_already_active");
      EXPECT_FALSE(is_recording(*controller));
    }
    EXPECT_EQ(starts->load(), static_cast<int>(1 + c.start_requests));
    stop_session_and_wait(*controller, env(), test::hang_limit());
    wait_finalizers();
  }
}

TEST_F(LessonTest, TwoQuickTogglesEndInOneLessonStartedAndStopped) {
  make_controller();
  std::optional<std::expected<SessionStatus, std::string>> a;
  std::optional<std::expected<SessionStatus, std::string>> b;
  {
    std::jthread first([&] { a = session_toggle_blocking(*controller, env()); });
    std::jthread second([&] { b = session_toggle_blocking(*controller, env()); });
  }
  ASSERT_TRUE(*a) << a->error();
  ASSERT_TRUE(*b) << b->error();
  // Either both saw the same new lesson, or the later one stopped it.
  if ((*a)->active && (*b)->active) {
    EXPECT_EQ((*a)->session_id, (*b)->session_id);
    auto stopped = session_toggle_blocking(*controller, env());
    ASSERT_TRUE(stopped) << stopped.error();
    EXPECT_FALSE(stopped->active);
  } else {
    EXPECT_NE((*a)->active, (*b)->active);
  }
  wait_finalizers();
  EXPECT_FALSE(is_recording(*controller));
  EXPECT_FALSE(current_session_id(*controller));
  EXPECT_EQ(requests_to("/start").size(), 1U);
  EXPECT_EQ(requests_to("/stop").size(), 1U);
  EXPECT_EQ(sink.named(kStoppedEvent).size(), 1U);
  EXPECT_EQ(session_state(*controller).server_mode, "idle");
}

// Only a start builds the screenshot services (loading the face model from disk); a stop by toggle
// builds nothing.
TEST_F(LessonTest, OnlyAStartBuildsTheScreenServices) {
  make_controller();
  auto started = session_toggle_blocking(*controller, env());
  ASSERT_TRUE(started) << started.error();
  ASSERT_TRUE(started->active);
  EXPECT_EQ(screen_services_built->load(), 1);
  auto stopped = session_toggle_blocking(*controller, env());
  ASSERT_TRUE(stopped) << stopped.error();
  EXPECT_FALSE(stopped->active);
  wait_finalizers();
  EXPECT_EQ(screen_services_built->load(), 1);
}

}  // namespace
}  // namespace kavro::session
