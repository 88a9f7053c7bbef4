// The update check, its periodic task and the two commands against a stand-in update host on
// 127.0.0.1, with releases signed by minisign at test time. The task's waits are stepped by hand:
// each wait is recorded, the next step of the scenario runs, and the task goes on at once.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "runtime/runtime.h"
#include "support/release_signing.h"
#include "support/test_server.h"
#include "support/test_time.h"
#include "updater/update_check.h"
#include "updater/update_commands.h"

namespace kavro::updater {
namespace {
using namespace std::chrono_literals;

constexpr std::string_view kManifest = "/downloads/latest.json";
constexpr std::string_view kPackagePath = "/downloads/kavro-0.2.0";
const std::string kPackage = "#!/bin/sh\necho 'kavro 0.2.0'\n";

// The scripted clock of the periodic task.
struct SteppedClock {
  std::mutex mutex;
  std::vector<std::chrono::milliseconds> waits;
  std::vector<std::function<void()>> steps;  // step i runs after the i-th wait was asked for

  std::size_t count() {
    std::lock_guard lock(mutex);
    return waits.size();
  }
};

// Records each requested wait and runs step i of the scenario under the clock's mutex choice, then
// returns at once. With five steps, waits 0 to 4 each run their step and return, while wait 5
// finds no step and rests. That is why the first test sees exactly six waits.
asio::awaitable<void> stepped_wait(std::shared_ptr<SteppedClock> clock, std::chrono::milliseconds d) {
  std::function<void()> step;
  bool last = false;
  {
    std::lock_guard lock(clock->mutex);
    const std::size_t i = clock->waits.size();
    clock->waits.push_back(d);
    // The step is copied out and run after the lock is released, so the test thread's count() is
    // not held up while a step re-routes the server or changes the session.
    if (i < clock->steps.size()) step = clock->steps[i];
    last = i >= clock->steps.size();
  }
  // The step runs before the wait returns, so the task's next pass already sees the new route or
  // lesson state.
  if (step) step();
  // After the scenario's last step the task rests until the runtime ends it.
  if (last) co_await sleep_for(24h);
}

class UpdateTaskTest : public ::testing::Test {
 protected:
  // The default release is 0.2.0, signed with the trusted key. The signature's comment must carry
  // a matching version field, as the BadPackages cases show.
  void SetUp() override {
    session = session::session_init(http);
    serve_release("0.2.0", signer.sign(kPackage, "timestamp:1\tversion:0.2.0"));
    server.route("GET", std::string(kPackagePath), test::TestResponse::text(200, kPackage));
  }

  // Routing the manifest again replaces the earlier route, so each call decides what the next
  // check or install reads. Only the linux-x86_64 entry points at this server's package.
  void serve_release(const std::string& version, const std::string& signature, const std::string& notes = "Fixes") {
    const Json manifest = {{"version", version},
                           {"notes", notes},
                           {"pub_date", "2026-12-01T10:00:00Z"},
                           {"platforms",
                            {{"linux-x86_64", {{"url", server.url(kPackagePath)}, {"signature", signature}}},
                             {"windows-x86_64", {{"url", "https://dl.example/k.exe"}, {"signature", "cw=="}}}}}};
    server.route("GET", std::string(kManifest), test::TestResponse::json(200, manifest.dump()));
  }

  // Builds a fresh UpdaterEnv on each call, sharing one session, updater and clock. This lets a
  // stored offer, the installing flag and the install gate carry over from one command to the next
  // within a test.
  UpdaterEnv env() {
    UpdaterEnv e;
    e.session = session;
    e.updater = updater;
    // The client factory points at this server's manifest and trusts only the signer's public key.
    e.client = [this] {
      return UpdateClient::create(UpdaterSettings{server.url(kManifest), signer.public_key_base64()}, http);
    };
    // With 0.1.11 running, 0.2.0 counts as newer, while 0.1.11 itself and 0.1.2 do not.
    e.running_version = "0.1.11";
    // Every announcement is recorded as its JSON text under the fixture mutex, and accepted.
    e.announce = [this](const OrderedJson& info) {
      std::lock_guard lock(mutex);
      announced.push_back(info.dump());
      return true;
    };
    // The clock is captured by value, so each wait lambda holds its own reference to the shared
    // SteppedClock.
    e.wait = [clock = clock](std::chrono::milliseconds d) { return stepped_wait(clock, d); };
    // As the real installer: the check runs on the bytes about to go in place.
    e.install = [this](std::span<const std::uint8_t> package,
                       const PackageCheck& check) -> std::expected<void, std::string> {
      // The bytes are copied so that a flipped bit models a change made after the download,
      // without touching the span the updater handed in.
      std::vector<std::uint8_t> bytes(package.begin(), package.end());
      // Flipping the lowest bit of the last byte leaves the length alone but must fail the
      // signature check.
      if (swap_after_download && !bytes.empty()) bytes.back() ^= 0x01;
      // Only bytes that pass the check handed in by the updater are recorded as installed.
      if (auto checked = check(bytes); !checked) return std::unexpected(checked.error());
      std::lock_guard lock(mutex);
      installed.emplace_back(bytes.begin(), bytes.end());
      // Records whether the session's install gate was set at the moment the package would go in
      // place.
      gate_seen_at_install = *session->install_gate.lock();
      return {};
    };
    // Restart always fails here, so a successful install ends with this text as install_update's
    // error.
    e.restart = [this] {
      ++restarts;
      return std::string("restart is not possible in this test");
    };
    return e;
  }

  // Spawns the coroutine on the fixture runtime and blocks the test thread until it finishes.
  template <class T>
  T run(asio::awaitable<T> task) {
    auto result = runtime.spawn("test", std::move(task)).wait();
    EXPECT_TRUE(result);
    return std::move(*result);
  }

  // Counts every request for the manifest path in the server's whole log, over all calls in the
  // test.
  std::size_t manifest_requests() const {
    std::size_t n = 0;
    for (const auto& r : server.requests()) n += r.path == kManifest;
    return n;
  }
  std::size_t package_requests() const {
    std::size_t n = 0;
    for (const auto& r : server.requests()) n += r.path == kPackagePath;
    return n;
  }
  std::vector<std::string> announcements() {
    std::lock_guard lock(mutex);
    return announced;
  }
  // After any install outcome, success or refusal, neither the updater's installing flag nor the
  // session's install gate may stay set.
  void expect_flags_clear() {
    EXPECT_FALSE(updater->installing.load());
    EXPECT_FALSE(*session->install_gate.lock());
  }

  // First, so it outlives the HTTP clients: a client's thread may still let go of a finished
  // request's task handle while the test ends.
  Runtime runtime;
  test::ReleaseSigner signer;
  test::TestServer server;
  net::HttpClient http = *net::HttpClient::create();
  std::shared_ptr<session::SessionController> session;
  std::shared_ptr<AutoUpdater> updater = std::make_shared<AutoUpdater>();
  std::shared_ptr<SteppedClock> clock = std::make_shared<SteppedClock>();
  // Guards announced, installed and gate_seen_at_install, which the announce and install callbacks
  // write from the runtime's side.
  std::mutex mutex;
  std::vector<std::string> announced;
  std::vector<std::string> installed;
  bool gate_seen_at_install = false;
  bool swap_after_download = false;  // the installer is handed other bytes than the download's
  // Atomic because restart is called on the runtime while the test thread reads the count.
  std::atomic<int> restarts{0};
};

// currentVersion comes from the env's running_version; notes come from serve_release's default.
const std::string kInfo = R"({"version":"0.2.0","currentVersion":"0.1.11","notes":"Fixes"})";

// The scenario is traced wait by wait. 30 s, then a pass that announces. 6 h, then a pass that
// announces again. 6 h, then a 204 clears the offer. 6 h, then a pass skipped during finishing. 5
// min, then a 500 fails the pass. 1 h. The manifest is asked for four times.
TEST_F(UpdateTaskTest, TaskWaitsChecksAnnouncesSkipsDuringALessonAndBacksOffOnFailure) {
  // The lesson counts as being finalised while this handle holds it. Assigning {} ends that, so it
  // lives outside the steps to span the fourth pass.
  session::LessonRegistry::Finishing finishing;
  clock->steps = {
      [] {},  // first wait: 30 s, then a pass that finds 0.2.0
      [] {},  // 6 h, then the same offer again: announced again
      [this] { server.route("GET", std::string(kManifest), test::TestResponse(test::TestResponse::text(204, ""))); },
      [this, &finishing] { finishing = session->lessons->finishing_begins(); },  // a lesson is being finalised
      [this, &finishing] {
        finishing = {};
        server.route("GET", std::string(kManifest), test::TestResponse::text(500, "down"));
      },
  };
  runtime.spawn("auto-update", auto_update_task(env()));
  // The sixth wait is asked for only after the fifth pass ends, so all passes are done once the
  // count reaches 6.
  ASSERT_TRUE(test::wait_until([&] { return clock->count() == 6; }, test::kHangLimit, 10ms)) << clock->count();

  const std::vector<std::chrono::milliseconds> expected_waits = {30s, 6h, 6h, 6h, 5min, 1h};
  {
    std::lock_guard lock(clock->mutex);
    EXPECT_EQ(clock->waits, expected_waits);
  }
  EXPECT_EQ(announcements(), (std::vector<std::string>{kInfo, kInfo})) << "each pass that finds it announces it";
  EXPECT_EQ(manifest_requests(), 4u) << "the skipped pass asked no host";
  EXPECT_EQ(package_requests(), 0u) << "a check never downloads";
  // Reads pending under the updater's pending_lock, from a coroutine on the runtime.
  auto pending = run([](std::shared_ptr<AutoUpdater> u) -> asio::awaitable<bool> {
    auto guard = co_await u->pending_lock.lock();
    co_return u->pending.has_value();
  }(updater));
  EXPECT_FALSE(pending) << "the host's 'no update' emptied the stored offer";
  for (const auto& r : server.requests()) {
    if (r.path == kManifest) {
      EXPECT_EQ(r.header("Accept"), "application/json");
    }
  }
}

// The first check asks the host, stores the offer and announces it once. Repeat checks do neither.
TEST_F(UpdateTaskTest, ManualCheckUsesTheStoredOfferEvenDuringALesson) {
  auto first = run(check_for_update(env()));
  ASSERT_TRUE(first && first->has_value());
  EXPECT_EQ(update_info_json(**first).dump(), kInfo);
  EXPECT_EQ(announcements().size(), 1u);

  *session->session.lock() = std::make_shared<session::Lesson>("l", false, std::chrono::steady_clock::now());
  auto again = run(check_for_update(env()));
  ASSERT_TRUE(again && again->has_value());
  EXPECT_EQ(manifest_requests(), 1u) << "the stored offer is answered without asking the host";
  EXPECT_EQ(announcements().size(), 1u);

  // Without a stored offer, the check would have to ask the host, which a recording lesson
  // forbids.
  updater->pending.reset();
  auto refused = run(check_for_update(env()));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "lesson_recording");
  EXPECT_EQ(manifest_requests(), 1u);
}

// This is the happy path. The download asks for octet-stream, the installer runs with the gate
// set, and restart is called once. Both flags are cleared even though restart fails.
TEST_F(UpdateTaskTest, InstallDownloadsVerifiesTakesTheGateInstallsAndRestarts) {
  ASSERT_TRUE(run(check_for_update(env())));
  auto outcome = run(install_update(env()));
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error(), "restart is not possible in this test");
  ASSERT_EQ(installed, std::vector<std::string>{kPackage});
  EXPECT_TRUE(gate_seen_at_install) << "the package is put in place only with the install gate set";
  EXPECT_EQ(restarts.load(), 1);
  expect_flags_clear();
  for (const auto& r : server.requests()) {
    if (r.path == kPackagePath) {
      EXPECT_EQ(r.header("Accept"), "application/octet-stream");
    }
  }
}

// The install checks the offer's signature once more on what it puts in place: bytes changed after
// the download are refused, and the program is neither replaced nor restarted.
TEST_F(UpdateTaskTest, TheInstallRefusesBytesChangedAfterTheDownload) {
  ASSERT_TRUE(run(check_for_update(env())));
  // The downloaded bytes verify, but the copy handed to the installer has one bit flipped.
  swap_after_download = true;
  auto outcome = run(install_update(env()));
  ASSERT_FALSE(outcome);
  EXPECT_NE(outcome.error().find("signature"), std::string::npos) << outcome.error();
  EXPECT_TRUE(installed.empty());
  EXPECT_EQ(restarts.load(), 0);
  expect_flags_clear();
}

// Each case refuses before the installer is reached. Nothing is recorded or restarted, and both
// flags end clear.
TEST_F(UpdateTaskTest, BadPackagesAreRefusedBeforeTheGateOrTheInstaller) {
  test::ReleaseSigner stranger;
  struct Case {
    const char* why;
    std::string signature;
    std::string package;
  };
  for (const Case& c : std::vector<Case>{
           {"signed by another key", stranger.sign(kPackage, "version:0.2.0"), kPackage},
           {"signed for an older version", signer.sign(kPackage, "version:0.1.5"), kPackage},
           {"no signed version", signer.sign(kPackage, "timestamp:1"), kPackage},
           {"tampered package", signer.sign(kPackage, "version:0.2.0"), kPackage + "rm -rf ~\n"},
           {"empty package", signer.sign("", "version:0.2.0"), ""},
       }) {
    serve_release("0.2.0", c.signature);
    server.route("GET", std::string(kPackagePath), test::TestResponse::text(200, c.package));
    // Clearing the stored offer makes this install read the newly routed manifest instead.
    updater->pending.reset();
    auto outcome = run(install_update(env()));
    ASSERT_FALSE(outcome) << c.why;
    // The error text must hold at least one non-space character.
    EXPECT_NE(outcome.error().find_first_not_of(' '), std::string::npos) << c.why;
    EXPECT_TRUE(installed.empty()) << c.why;
    EXPECT_EQ(restarts.load(), 0) << c.why;
    expect_flags_clear();
  }
}

TEST_F(UpdateTaskTest, InstallRefusalsLeaveEverythingAsItWas) {
  // A lesson records: refused before anything is asked.
  *session->session.lock() = std::make_shared<session::Lesson>("l", false, std::chrono::steady_clock::now());
  // Refused before any request reaches the server.
  auto recording = run(install_update(env()));
  ASSERT_FALSE(recording);
  EXPECT_EQ(recording.error(), "lesson_recording");
  EXPECT_EQ(server.request_count(), 0u);
  *session->session.lock() = nullptr;

  // A lesson being finalised.
  auto finishing = session->lessons->finishing_begins();
  // A lesson being finalised refuses with its own code.
  auto sealing = run(install_update(env()));
  ASSERT_FALSE(sealing);
  EXPECT_EQ(sealing.error(), "lesson_sealing");
  finishing = {};
  expect_flags_clear();

  // Nothing newer: "up_to_date", and nothing is stored.
  serve_release("0.1.11", signer.sign(kPackage, "version:0.1.11"));
  // With nothing newer, the install stops before downloading and stores no offer.
  auto current = run(install_update(env()));
  ASSERT_FALSE(current);
  EXPECT_EQ(current.error(), "up_to_date");
  EXPECT_FALSE(updater->pending);
  EXPECT_EQ(package_requests(), 0u);

  // A downgrade offered as the release: refused the same way.
  serve_release("0.1.2", signer.sign(kPackage, "version:0.1.2"));
  // Versions compare per number, not as text: 0.1.2 is older than 0.1.11 because 2 < 11, though
  // "0.1.2" sorts after "0.1.11".
  auto older = run(install_update(env()));
  ASSERT_FALSE(older);
  EXPECT_EQ(older.error(), "up_to_date");
  expect_flags_clear();
  EXPECT_TRUE(installed.empty());
}

TEST_F(UpdateTaskTest, ALessonStartedDuringTheDownloadPostponesTheInstall) {
  ASSERT_TRUE(run(check_for_update(env())));
  // The lesson starts while the package is being served, so it begins after the install's earlier
  // lesson check.
  server.route("GET", std::string(kPackagePath), [this](const test::RecordedRequest&) {
    *session->session.lock() =
        std::make_shared<session::Lesson>("started-meanwhile", false, std::chrono::steady_clock::now());
    return test::TestResponse::text(200, kPackage);
  });
  // The lesson is checked again after the download, and the stored offer is kept.
  auto outcome = run(install_update(env()));
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error(), "lesson_recording");
  EXPECT_TRUE(installed.empty());
  expect_flags_clear();
  EXPECT_TRUE(updater->pending) << "the offer stays for a later try";
}

TEST_F(UpdateTaskTest, ASecondInstallWhileTheFirstRunsIsRefused) {
  ASSERT_TRUE(run(check_for_update(env())));
  // The package is sent once the second install has been refused.
  test::Latch second_refused;
  // The handler blocks the first install's download until the latch opens.
  server.route("GET", std::string(kPackagePath), [second_refused](const test::RecordedRequest&) {
    second_refused.wait();
    return test::TestResponse::text(200, kPackage);
  });
  auto first = runtime.spawn("first", install_update(env()));
  // Once the package request has arrived, the first install holds the installing flag.
  ASSERT_TRUE(test::wait_until([&] { return package_requests() == 1; }, test::kHangLimit, 5ms));
  auto second = run(install_update(env()));
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), "installing");
  EXPECT_TRUE(updater->installing.load()) << "the refusal leaves the first call's flag alone";
  second_refused.open();
  auto done = first.wait();
  ASSERT_TRUE(done);
  EXPECT_EQ(installed.size(), 1u);
  expect_flags_clear();
}

TEST_F(UpdateTaskTest, UnreachableOrBrokenHostFailsWithTheClientsText) {
  // The truncated manifest fails to parse, and nothing is announced.
  server.route("GET", std::string(kManifest), test::TestResponse::text(200, "{\"version\":"));
  auto broken = run(check_for_update(env()));
  ASSERT_FALSE(broken);
  EXPECT_NE(broken.error().find("invalid update manifest"), std::string::npos) << broken.error();
  EXPECT_TRUE(announcements().empty());

  // A redirect of the manifest to another host fails the check.
  server.route("GET", std::string(kManifest), test::TestResponse::redirect(302, "http://example.invalid/latest.json"));
  auto redirected = run(check_for_update(env()));
  ASSERT_FALSE(redirected);

  // Every hop is checked before anything goes to it: a host elsewhere over plain http hears nothing.
  test::TestServer elsewhere(test::elsewhere_options());
  elsewhere.route("GET", std::string(kPackagePath), test::TestResponse::text(200, kPackage));
  serve_release("0.2.0", signer.sign(kPackage, "version:0.2.0"));
  // A 307 to another host over plain http is refused before any request is sent, so elsewhere
  // records none.
  server.route("GET", std::string(kPackagePath), test::TestResponse::redirect(307, elsewhere.url(kPackagePath)));
  updater->pending.reset();
  auto hopped = run(install_update(env()));
  ASSERT_FALSE(hopped);
  EXPECT_NE(hopped.error().find("HTTP 307 redirect refused"), std::string::npos) << hopped.error();
  EXPECT_EQ(elsewhere.request_count(), 0u);
  EXPECT_TRUE(installed.empty());
}

}  // namespace
}  // namespace kavro::updater
