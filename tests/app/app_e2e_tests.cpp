// The real program, started by WebKitWebDriver and driven from its own page, and started twice as a
// tutor would start it.
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <signal.h>
#include <sys/stat.h>
#include <sstream>

#include <gtest/gtest.h>

#include "account/connection_test.h"
#include "account/records.h"
#include "app/e2e_support.h"
#include "app/queued_items.h"
#include "common/json_util.h"
#include "core/settings_record.h"
#include "outbox/drain.h"
#include "outbox/enqueue.h"
#include "outbox/markers.h"
#include "session/session_status.h"
#include "support/test_server.h"

namespace kavro::e2e {
namespace {
namespace fs = std::filesystem;

class ProgramTest : public ::testing::Test {
 protected:
  ProgramHome home_;
};

TEST_F(ProgramTest, PageReadsAndChangesSettingsAndUnknownCommandsAreRefused) {
  ProgramSession program(kProgram, home_.env());
  ASSERT_TRUE(program.ok()) << program.error();
  EXPECT_EQ(program.get("/url"), "kavro://localhost/index.html");
  EXPECT_EQ(program.get("/window/handles").size(), 2u);

  const Json settings = program.invoke("get_settings");
  ASSERT_TRUE(settings.contains("ok")) << settings.dump();
  EXPECT_EQ(settings["ok"]["authToken"], "");
  EXPECT_TRUE(settings["ok"].contains("language"));

  const Json updated = program.invoke("update_settings", {{"patch", {{"cornerWindowCorner", "top-left"}}}});
  ASSERT_TRUE(updated.contains("ok")) << updated.dump();
  EXPECT_EQ(updated["ok"]["cornerWindowCorner"], "top-left");
  EXPECT_NE(home_.read_settings().find("\"cornerWindowCorner\": \"top-left\""), std::string::npos);

  EXPECT_EQ(program.invoke("no_such_command"), (Json{{"rejected", "Command no_such_command not found"}}));
  EXPECT_EQ(program.invoke("Get_settings"), (Json{{"rejected", "Command Get_settings not found"}}));
  EXPECT_EQ(program.invoke("update_settings", Json::object()),
            (Json{{"rejected",
                   "invalid args `patch` for command `update_settings`: command update_settings missing required key "
                   "patch"}}));
}

// The member names of an object, in their order.
std::vector<std::string> member_names(const OrderedJson& value) {
  std::vector<std::string> names;
  if (value.is_object()) {
    for (const auto& item : value.items()) names.push_back(item.key());
  }
  return names;
}

// A record as the page holds it against the same record as the program writes it: the same members
// in the same order with the same values (JSON.stringify writes 1.0 as 1, so the texts themselves
// may differ in how a number is spelled).
void expect_same_record(const Json& page, const std::string& native) {
  ASSERT_TRUE(page.is_string()) << page.dump();
  const auto held = kavro::parse_ordered_json_strict(page.get<std::string>());
  const auto written = kavro::parse_ordered_json_strict(native);
  ASSERT_TRUE(held.has_value()) << page.dump();
  ASSERT_TRUE(written.has_value()) << native;
  EXPECT_EQ(member_names(*held), member_names(*written)) << page.get<std::string>() << "\n" << native;
  EXPECT_EQ(*held, *written) << page.get<std::string>() << "\n" << native;
}

TEST_F(ProgramTest, RepliesAndEventsReachThePageWithTheirMembersInOrder) {
  test::TestServer server;
  server.fallback([](const test::RecordedRequest&) { return test::TestResponse::json(200, "{}"); });
  ProgramSession program(kProgram, home_.env());
  ASSERT_TRUE(program.ok()) << program.error();

  // The settings record: its own text read back is the text the page holds, then whether changes
  // are saved.
  const Json settings = program.invoke_text("get_settings");
  ASSERT_TRUE(settings.contains("ok")) << settings.dump();
  const auto config = core::parse_config(settings["ok"].get<std::string>());
  ASSERT_TRUE(config.has_value()) << config.error();
  const std::string record = core::config_to_json_text(*config);
  expect_same_record(settings["ok"], record.substr(0, record.size() - 1) + R"(,"savesChanges":true})");
  EXPECT_EQ(settings["ok"].get<std::string>().rfind(R"({"serverUrl":)", 0), 0u) << settings.dump();

  const Json status = program.invoke_text("session_state");
  ASSERT_TRUE(status.contains("ok")) << status.dump();
  expect_same_record(status["ok"], dump_json(session::session_status_json(session::idle_status())));

  // An account reply (the sign-in's own reply is checked without the keyring's pace: the
  // connection test answers at once), and an account error object.
  const Json tested = program.invoke_text("test_server_connection", {{"serverUrl", "  "}, {"authToken", ""}});
  ASSERT_TRUE(tested.contains("ok")) << tested.dump();
  expect_same_record(tested["ok"], dump_json(account::connection_test_result_json(account::ConnectionTestResult{
                                       .ok = false, .kind = account::ConnectionTestKind::network,
                                       .detail = std::string(account::kServerUrlEmptyResult)})));
  const Json refused = program.invoke_text(
      "auth_login", {{"serverUrl", "http://127.0.0.1:1"}, {"email", "ann@example.com"}, {"password", "pw-order"}});
  ASSERT_TRUE(refused.contains("rejected")) << refused.dump();
  const auto error = kavro::parse_ordered_json_strict(refused["rejected"].get<std::string>());
  ASSERT_TRUE(error.has_value()) << refused.dump();
  EXPECT_EQ(member_names(*error), member_names(account::account_error_json(account::AccountError{})))
      << refused.dump();

  // The status event of a lesson start, as the page's listener receives it.
  const Json listening = program.execute_async(
      "const done = arguments[arguments.length - 1];"
      "window.__orderEvents = [];"
      "window.__KAVRO_SHELL__.listen('session:telemetry', e => window.__orderEvents.push(JSON.stringify(e.payload)))"
      "  .then(() => done(true), e => done(String(e)));",
      Json::array());
  ASSERT_EQ(listening, true) << listening.dump();
  const Json started = program.invoke_text("session_toggle", {{"studentId", "student-1"}});
  ASSERT_TRUE(started.contains("ok")) << started.dump();
  const auto start_status = kavro::parse_ordered_json_strict(started["ok"].get<std::string>());
  ASSERT_TRUE(start_status.has_value()) << started.dump();
  EXPECT_EQ(member_names(*start_status), member_names(session::session_status_json(session::idle_status())));
  Json events;
  ASSERT_TRUE(eventually([&] {
    events = program.execute_async("arguments[arguments.length - 1](window.__orderEvents);", Json::array());
    return events.is_array() && !events.empty();
  })) << events.dump();
  for (const auto& event : events) {
    const auto payload = kavro::parse_ordered_json_strict(event.get<std::string>());
    ASSERT_TRUE(payload.has_value()) << event.dump();
    EXPECT_EQ(member_names(*payload), member_names(session::session_status_json(session::idle_status())))
        << event.dump();
  }
  const Json stopped = program.invoke("session_toggle");
  EXPECT_TRUE(stopped.contains("ok")) << stopped.dump();
}

TEST_F(ProgramTest, PlatformFactsDevicesAndLinksFromThePage) {
  ProgramSession program(kProgram, home_.env());
  ASSERT_TRUE(program.ok()) << program.error();

  const Json info = program.invoke("get_platform_info");
  ASSERT_TRUE(info.contains("ok")) << info.dump();
  EXPECT_EQ(info["ok"]["platform"], "linux");
  EXPECT_EQ(info["ok"]["contentProtectionSupported"], false);

  // The test sound server's devices, by the names the tutor sees.
  const Json devices = program.invoke("list_devices");
  ASSERT_TRUE(devices.contains("ok")) << devices.dump();
  EXPECT_NE(devices["ok"].dump().find("KavroSpeakers"), std::string::npos) << devices.dump();
  EXPECT_NE(devices["ok"].dump().find("FakeHeadset"), std::string::npos) << devices.dump();

  const Json refused = program.invoke("open_system_url", {{"target", "http://localhost.evil.example/"}});
  EXPECT_TRUE(refused.contains("rejected")) << refused.dump();

  // Launch at login was switched on once at the first start.
  EXPECT_EQ(program.invoke("get_autostart"), (Json{{"ok", true}}));
  EXPECT_EQ(program.invoke("set_autostart", {{"enabled", false}}), (Json{{"ok", false}}));
  EXPECT_EQ(program.invoke("get_autostart"), (Json{{"ok", false}}));
}

TEST_F(ProgramTest, SessionStatusAndAudioCheckFromThePage) {
  ProgramSession program(kProgram, home_.env());
  ASSERT_TRUE(program.ok()) << program.error();

  const Json status = program.invoke("session_state");
  ASSERT_TRUE(status.contains("ok")) << status.dump();
  EXPECT_EQ(status["ok"]["studentHealth"], "off");

  const Json started = program.invoke("audio_check_start", {{"tutorDevice", nullptr}, {"studentSource", nullptr}});
  ASSERT_TRUE(started.contains("ok")) << started.dump();
  EXPECT_EQ(program.invoke("audio_check_stop"), (Json{{"ok", true}}));
  EXPECT_EQ(program.invoke("audio_check_stop"), (Json{{"ok", false}}));
  EXPECT_EQ(program.invoke("interrupted_recordings"),
            (Json{{"ok", {{"ready", Json::array()}, {"uploading", Json::array()}}}}));
}

TEST_F(ProgramTest, MainWindowComesBackWhereItWasAndRemembersMoves) {
  home_.write_settings_text(R"({"windowX":300,"windowY":200})");
  ProgramSession program(kProgram, home_.env());
  ASSERT_TRUE(program.ok()) << program.error();
  const Json rect = program.get("/window/rect");
  EXPECT_EQ(rect["x"], 300) << rect.dump();
  EXPECT_EQ(rect["y"], 200) << rect.dump();
  EXPECT_EQ(rect["width"], 980) << rect.dump();

  // A move is remembered in the settings.
  const Json moved = program.post("/window/rect", {{"x", 420}, {"y", 140}});
  ASSERT_TRUE(moved.is_object()) << moved.dump();
  const auto deadline = std::chrono::steady_clock::now() + kLimit;
  while (home_.read_settings().find("\"windowX\": 420") == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_NE(home_.read_settings().find("\"windowX\": 420"), std::string::npos) << home_.read_settings();
  EXPECT_NE(home_.read_settings().find("\"windowY\": 140"), std::string::npos) << home_.read_settings();
}

TEST_F(ProgramTest, SavedPlaceOffEveryMonitorIsNotUsed) {
  home_.write_settings_text(R"({"windowX":5000,"windowY":4000})");
  ProgramSession program(kProgram, home_.env());
  ASSERT_TRUE(program.ok()) << program.error();
  const Json rect = program.get("/window/rect");
  // Centred near the top of the 1920 x 1080 test screen.
  EXPECT_EQ(rect["x"], (1920 - 980) / 2) << rect.dump();
  EXPECT_EQ(rect["y"], 12) << rect.dump();
}

TEST_F(ProgramTest, StoredTokenReachesThePageOnlyRedacted) {
  // A settings file from an older version that still holds the token: the program moves it into the
  // Secret Service at start and the page sees a redacted form only.
  const std::string token = "kvs1_e2eSecretTokenValue" + std::to_string(getpid());
  home_.write_settings_text(R"({"authToken":")" + token + R"(","serverUrl":"https://example.invalid"})");
  ProgramSession program(kProgram, home_.env());
  ASSERT_TRUE(program.ok()) << program.error();
  const Json settings = program.invoke("get_settings");
  ASSERT_TRUE(settings.contains("ok")) << settings.dump();
  const std::string shown = settings["ok"]["authToken"];
  EXPECT_FALSE(shown.empty());
  EXPECT_EQ(shown.find(token), std::string::npos);
  EXPECT_EQ(home_.read_settings().find(token), std::string::npos);
}

TEST_F(ProgramTest, SignInKeepsTheTokenInTheKeyringAndSignOutRemovesIt) {
  test::TestServer server;
  const std::string token = "kvs1_e2eLoginToken" + std::to_string(getpid());
  server.route("POST", "/api/v1/auth/login", test::TestResponse::json(200, sign_in_reply(token, "T-7")));
  server.route("POST", "/api/v1/auth/logout", test::TestResponse::json(204, ""));

  {
    ProgramSession program(kProgram, home_.env());
    ASSERT_TRUE(program.ok()) << program.error();
    const Json signed_in = program.invoke(
        "auth_login", {{"serverUrl", server.url()}, {"email", "ann@example.com"}, {"password", "pw-e2e-secret"}});
    ASSERT_TRUE(signed_in.contains("ok")) << signed_in.dump();

    const Json settings = program.invoke("get_settings");
    ASSERT_TRUE(settings.contains("ok")) << settings.dump();
    EXPECT_EQ(settings["ok"]["accountTutorId"], "T-7");
    EXPECT_EQ(settings["ok"]["serverUrl"], server.url());
    const std::string shown = settings["ok"]["authToken"];
    EXPECT_FALSE(shown.empty());
    EXPECT_EQ(shown.find(token), std::string::npos);
    EXPECT_EQ(stored_login(), token);
    EXPECT_EQ(home_.read_settings().find(token), std::string::npos);
    EXPECT_EQ(home_.read_settings().find("pw-e2e-secret"), std::string::npos);

    const Json signed_out = program.invoke("auth_logout", {{"everywhere", false}});
    EXPECT_EQ(signed_out, (Json{{"ok", nullptr}})) << signed_out.dump();
    EXPECT_EQ(stored_login(), "");
    // The page's own requests after the sign-in (the day's lessons) may come after the logout.
    const auto requests = server.requests();
    const auto logout = std::find_if(requests.begin(), requests.end(),
                                     [](const auto& request) { return request.path == "/api/v1/auth/logout"; });
    ASSERT_NE(logout, requests.end());
    EXPECT_EQ(logout->header("Authorization").value_or(""), "Bearer " + token);
  }
}

TEST_F(ProgramTest, AShortLessonIsRecordedThenDiscardedAndTheServerTold) {
  test::TestServer server;
  server.fallback([](const test::RecordedRequest&) { return test::TestResponse::json(200, "{}"); });
  home_.write_settings_text(R"({"serverUrl":")" + server.url() + R"(","authToken":"kvs1_e2eLesson"})");

  ProgramSession program(kProgram, home_.env());
  ASSERT_TRUE(program.ok()) << program.error();
  const Json started = program.invoke("session_toggle", {{"studentId", "student-1"}});
  ASSERT_TRUE(started.contains("ok")) << started.dump();
  ASSERT_EQ(started["ok"]["active"], true) << started.dump();
  const std::string id = started["ok"]["sessionId"];
  EXPECT_EQ(program.invoke("interrupted_recordings"),
            (Json{{"ok", {{"ready", Json::array()}, {"uploading", Json::array()}}}}));

  // One ten-second chunk of both channels is cut and held back (the lesson is under five minutes).
  const fs::path held = home_.data_dir() / "kavro-captures" / "kavro-held";
  const auto deadline = std::chrono::steady_clock::now() + kLimit;
  auto held_files = [&] {
    std::size_t n = 0;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(held, ec); !ec && it != fs::recursive_directory_iterator(); ++it) {
      n += it->is_regular_file() ? 1 : 0;
    }
    return n;
  };
  while (held_files() < 3 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(200ms);
  EXPECT_GE(held_files(), 3u);  // two WAV files and their manifest

  const Json stopped = program.invoke("session_toggle");
  ASSERT_TRUE(stopped.contains("ok")) << stopped.dump();
  EXPECT_EQ(stopped["ok"]["active"], false) << stopped.dump();

  // The short lesson's audio is deleted, not sent, and the server hears that it ended.
  bool told = false;
  while (!told && std::chrono::steady_clock::now() < deadline) {
    for (const auto& request : server.requests()) {
      if (request.path == "/api/v1/sessions/" + id + "/stop") told = true;
    }
    if (!told) std::this_thread::sleep_for(100ms);
  }
  EXPECT_TRUE(told);
  bool started_on_server = false;
  for (const auto& request : server.requests()) {
    EXPECT_EQ(request.path.find("audio"), std::string::npos) << request.path;
    if (request.path == "/api/v1/sessions/" + id + "/start") started_on_server = true;
  }
  EXPECT_TRUE(started_on_server);
  EXPECT_EQ(held_files(), 0u);
}

TEST_F(ProgramTest, AKilledLessonIsListedAsInterruptedAtTheNextLaunch) {
  test::TestServer server;
  server.fallback([](const test::RecordedRequest&) { return test::TestResponse::json(200, "{}"); });
  // The page asks the server which interrupted lessons it knows and settles the markers of those it
  // does not; a server that cannot answer leaves every marker to the program, which is what this
  // test watches.
  server.route("GET", "/api/v1/sessions/interrupted", test::TestResponse::json(503, "{}"));
  home_.write_settings_text(R"({"serverUrl":")" + server.url() + R"(","authToken":"kvs1_e2eKilled"})");
  const fs::path captures = home_.data_dir() / "kavro-captures";
  const fs::path marker = captures / "kavro-outbox";

  std::string id;
  {
    ProgramSession program(kProgram, home_.env());
    ASSERT_TRUE(program.ok()) << program.error();
    const Json started = program.invoke("session_toggle", {{"studentId", "student-1"}});
    ASSERT_TRUE(started.contains("ok")) << started.dump();
    id = started["ok"]["sessionId"];
    // Once the first chunk is held, the program dies without any chance to tidy up.
    const fs::path held = captures / "kavro-held" / id;
    const auto deadline = std::chrono::steady_clock::now() + kLimit;
    auto manifests = [&] {
      std::size_t n = 0;
      std::error_code ec;
      for (auto it = fs::directory_iterator(held, ec); !ec && it != fs::directory_iterator(); ++it) {
        n += it->path().extension() == ".json" ? 1 : 0;
      }
      return n;
    };
    while (manifests() < 1 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(200ms);
    ASSERT_GE(manifests(), 1u);
    const pid_t pid = program_pid(kProgram, "XDG_DATA_HOME=" + home_.data_home().string());
    ASSERT_GT(pid, 0);
    ASSERT_EQ(kill(pid, SIGKILL), 0);
    while (fs::exists("/proc/" + std::to_string(pid) + "/exe") && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(50ms);
    }
  }
  // The lesson's trace survived the kill.
  ASSERT_TRUE(fs::exists(marker / id / "recording.mark"));

  ProgramSession again(kProgram, home_.env());
  ASSERT_TRUE(again.ok()) << again.error();
  const Json listed = again.invoke("interrupted_recordings");
  ASSERT_TRUE(listed.contains("ok")) << listed.dump();
  const Json all = Json::array({listed["ok"]["ready"], listed["ok"]["uploading"]});
  EXPECT_NE(all.dump().find(id), std::string::npos) << listed.dump();
  EXPECT_EQ(again.invoke("session_state")["ok"]["active"], false);
  // Still there after the launch recovery has run (it leaves the marker to the tutor).
  std::this_thread::sleep_for(2s);
  EXPECT_TRUE(fs::exists(marker / id / "recording.mark"));
  const Json later = again.invoke("interrupted_recordings");
  EXPECT_NE(later.dump().find(id), std::string::npos) << later.dump();
}

// The program starts over a captures folder that holds hostile files beside a good lesson: it
// answers the page, delivers the good items and that lesson's stop, and settles the bad items
// with a log line each, touching nothing it was not meant to.
TEST_F(ProgramTest, HostileFilesInTheCapturesFolderAreSettledAndTheRestIsDelivered) {
  test::TestServer server;
  server.fallback([](const test::RecordedRequest&) { return test::TestResponse::json(200, "{}"); });
  home_.write_settings_text(R"({"serverUrl":")" + server.url() + R"(","authToken":"kvs1_e2eHostile"})");
  const fs::path outbox = home_.data_dir() / "kavro-captures" / "kavro-outbox";

  outbox::UploadGate gate;
  auto queue = [&](const std::string& session, std::uint64_t index) {
    return queue_small_chunk(gate, outbox, session, index);
  };
  auto tutor_of = [](const fs::path& manifest) {
    return manifest.parent_path() / (manifest.stem().string() + "_tutor.wav");
  };
  // The good lesson: two chunks and its stop.
  queue("good", 0);
  queue("good", 1);
  ASSERT_TRUE(outbox::write_pending_stop(outbox, "good", outbox::StopSummary{1, 0, 0, {}}).has_value());
  // Hostile items, each its own lesson so that one never holds up another.
  const fs::path fifo_manifest = queue("fifo-manifest", 0);
  fs::remove(fifo_manifest);
  ASSERT_EQ(::mkfifo(fifo_manifest.c_str(), 0600), 0);
  const fs::path zero_manifest = queue("zero-manifest", 0);
  fs::remove(zero_manifest);
  fs::create_symlink("/dev/zero", zero_manifest);
  const fs::path fifo_payload = queue("fifo-payload", 0);
  fs::remove(tutor_of(fifo_payload));
  ASSERT_EQ(::mkfifo(tutor_of(fifo_payload).c_str(), 0600), 0);
  const fs::path secret = home_.path() / "secret.txt";
  std::ofstream(secret) << "not for the server";
  const fs::path linked_payload = queue("linked-payload", 0);
  fs::remove(tutor_of(linked_payload));
  fs::create_symlink(secret, tutor_of(linked_payload));
  const fs::path marker_payload = queue("marker-payload", 0);
  ASSERT_TRUE(outbox::write_pending_stop(outbox, "marker-payload", outbox::StopSummary{0, 0, 0, {}}).has_value());
  {
    std::ifstream in(marker_payload);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string tutor = tutor_of(marker_payload).filename().string();
    text.replace(text.find(tutor), tutor.size(), "pending.stop");
    std::ofstream(marker_payload, std::ios::trunc) << text;
  }
  const fs::path deep_manifest = queue("deep-manifest", 0);
  std::ofstream(deep_manifest, std::ios::trunc) << "{\"kind\":\"audio\",\"x\":" << std::string(40000, '[')
                                                << std::string(40000, ']') << "}";
  // A stop filed in another lesson's folder, and markers that are not files.
  fs::create_directories(outbox / "misfiled");
  std::ofstream(outbox / "misfiled" / "pending.stop")
      << outbox::pending_stop_text(outbox::PendingStop{"good", outbox::StopSummary{9, 9, 9, {}}}).value();
  fs::create_directories(outbox / "special-markers");
  ASSERT_EQ(::mkfifo((outbox / "special-markers" / "pending.stop").c_str(), 0600), 0);
  fs::create_symlink("/dev/zero", outbox / "special-markers" / "recording.mark");

  ::testing::internal::CaptureStderr();
  std::string log;
  {
    ProgramSession program(kProgram, home_.env());
    const bool started = program.ok();
    const Json state = started ? program.invoke("session_state") : Json();
    // Stops go out in the order of their ids, the good lesson's first.
    auto stops_sent = [&] {
      for (const auto& r : server.requests()) {
        if (r.path == "/api/v1/sessions/marker-payload/stop") return true;
      }
      return false;
    };
    const bool stopped = started && eventually(stops_sent, kLimit);
    const Json listed = started ? program.invoke("interrupted_recordings") : Json();
    log = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(started) << program.error();
    EXPECT_EQ(state["ok"]["active"], false) << state.dump();
    EXPECT_TRUE(stopped) << log;
    EXPECT_TRUE(listed.contains("ok")) << listed.dump();
  }

  std::vector<std::string> uploads;
  for (const auto& r : server.requests()) {
    if (r.path.ends_with("/audio-chunks")) uploads.push_back(r.path);
    for (const auto& part : r.parts) EXPECT_EQ(part.content.find("not for the server"), std::string::npos);
  }
  EXPECT_EQ(uploads, (std::vector<std::string>{"/api/v1/sessions/good/audio-chunks",
                                               "/api/v1/sessions/good/audio-chunks"}));
  std::vector<std::string> stops;
  for (const auto& r : server.requests()) {
    if (r.path.ends_with("/stop")) stops.push_back(r.path);
  }
  // Each lesson's own stop once; the misfiled one is never acted on.
  EXPECT_EQ(stops, (std::vector<std::string>{"/api/v1/sessions/good/stop", "/api/v1/sessions/marker-payload/stop"}));
  EXPECT_FALSE(fs::exists(outbox / "good"));
  for (const fs::path& bad : {fifo_manifest, zero_manifest, fifo_payload, linked_payload, marker_payload, deep_manifest}) {
    EXPECT_FALSE(fs::exists(fs::symlink_status(bad))) << bad;
    EXPECT_NE(log.find("dropped a damaged outbox item " + bad.filename().string()), std::string::npos) << bad;
  }
  // What the hostile items pointed at is still there; the stop that a manifest named as its payload
  // was delivered as a stop, not as audio.
  EXPECT_TRUE(fs::exists(secret));
  EXPECT_TRUE(fs::exists(outbox / "misfiled" / "pending.stop"));
}

// The login token and the password never go to a host elsewhere over plain http, however the
// address is written: a sign-in to one is refused, and a stored one (an older version took
// "http://localhost:80@host") makes every request with the token fail with a text the page shows.
TEST_F(ProgramTest, TheTokenNeverGoesToAHostElsewhereOverPlainHttp) {
  test::TestServer elsewhere(test::elsewhere_options());
  elsewhere.fallback([](const test::RecordedRequest&) { return test::TestResponse::json(200, sign_in_reply("kvs1_x", "T-1")); });
  const std::string tricky = "http://localhost:80@127.0.0.2:" + std::to_string(elsewhere.port());
  {
    ProgramSession program(kProgram, home_.env());
    ASSERT_TRUE(program.ok()) << program.error();
    const Json refused = program.invoke("auth_login", {{"serverUrl", tricky}, {"email", "a@b"}, {"password", "pw"}});
    ASSERT_TRUE(refused.contains("rejected")) << refused.dump();
    EXPECT_EQ(refused["rejected"]["kind"], "validation");
    EXPECT_EQ(refused["rejected"]["detail"], "server address must use https");
  }
  const std::string token = "kvs1_e2eStoredToken" + std::to_string(getpid());
  home_.write_settings_text(R"({"authToken":")" + token + R"(","serverUrl":")" + tricky + R"("})");
  {
    ProgramSession program(kProgram, home_.env());
    ASSERT_TRUE(program.ok()) << program.error();
    const Json refused = Json{{"rejected", "server address must use https"}};
    EXPECT_EQ(program.invoke("calendar_api", {{"method", "GET"}, {"path", "/api/v1/students"}}), refused);
    EXPECT_EQ(program.invoke("download_conspect_pdf", {{"lessonId", "lesson-1"}}), refused);
    EXPECT_EQ(program.invoke("generations_api", {{"method", "GET"}, {"path", "/api/v1/generations"}}), refused);
  }
  clear_stored_login();
  EXPECT_EQ(elsewhere.request_count(), 0u);
}

// Where the machine can run it, each web process runs in a sandbox of its own: another mount
// namespace, in which neither the program's settings nor the keyring's socket exists (of the data
// folder the sandbox holds only WebKit's own media-keys folder).
TEST_F(ProgramTest, WebProcessesRunInASandbox) {
  const char* can = std::getenv("KAVRO_TEST_WEB_SANDBOX");
  if (can == nullptr || std::string_view(can) != "1") {
    GTEST_SKIP() << "this machine cannot run the web processes' sandbox (scripts/with-services.sh)";
  }
  ProgramSession program(kProgram, home_.env());
  ASSERT_TRUE(program.ok()) << program.error();
  ASSERT_TRUE(program.invoke("get_settings").contains("ok"));
  const pid_t pid = program_pid(kProgram, "XDG_DATA_HOME=" + home_.data_home().string());
  ASSERT_GT(pid, 0);
  auto parent_of = [](const std::string& proc) -> pid_t {
    const std::string stat = read_proc_file(proc + "/stat");
    const auto close = stat.rfind(')');
    if (close == std::string::npos) return -1;
    std::istringstream rest(stat.substr(close + 2));
    char state = 0;
    pid_t parent = -1;
    rest >> state >> parent;
    return parent;
  };
  auto descends_from = [&](pid_t child, pid_t ancestor) {
    for (pid_t at = child; at > 1;) {
      at = parent_of("/proc/" + std::to_string(at));
      if (at == ancestor) return true;
    }
    return false;
  };
  std::vector<pid_t> web;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    if (read_proc_file(entry.path() / "comm").starts_with("WebKitWebProces") &&
        descends_from(static_cast<pid_t>(std::stol(name)), pid)) {
      web.push_back(static_cast<pid_t>(std::stol(name)));
    }
  }
  ASSERT_FALSE(web.empty()) << "no web process of the program found";
  const auto mounts = [](pid_t p) { return fs::read_symlink("/proc/" + std::to_string(p) + "/ns/mnt"); };
  std::vector<fs::path> hidden = {home_.settings_file()};
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime != nullptr && fs::exists(fs::path(runtime) / "keyring")) {
    hidden.push_back(fs::path(runtime) / "keyring");
  }
  for (pid_t w : web) {
    EXPECT_NE(mounts(w), mounts(pid)) << "web process " << w << " shares the program's mount namespace";
    for (const fs::path& path : hidden) {
      ASSERT_TRUE(fs::exists(path)) << path;
      std::error_code ec;
      EXPECT_FALSE(fs::exists(fs::path("/proc/" + std::to_string(w) + "/root") / path.relative_path(), ec))
          << path << " is reachable from web process " << w;
    }
  }
}

TEST_F(ProgramTest, ASecondLaunchHandsOverToTheFirst) {
  const std::string app_id = unique_app_id();
  Child first({kProgram, "--automation", "--app-id=" + app_id}, home_.env());
  ASSERT_TRUE(first.started());
  // The first run writes the settings file during set-up.
  const auto deadline = std::chrono::steady_clock::now() + kLimit;
  while (!fs::exists(home_.settings_file()) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(50ms);
  }
  ASSERT_TRUE(fs::exists(home_.settings_file()));

  // A second launch hands over to the first and ends; the first goes on.
  Child second({kProgram, "--app-id=" + app_id}, home_.env());
  EXPECT_EQ(second.wait_for(test::hang_limit()), 0);
  EXPECT_FALSE(first.wait_for(std::chrono::milliseconds(500)).has_value());
}

}  // namespace
}  // namespace kavro::e2e
