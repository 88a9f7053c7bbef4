// The drain pass on real temporary outboxes against the stand-in server: order, budget, skipping a
// session folder, the settling of each answer, unreadable items, and the gate.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "delivery/delivery_support.h"
#include "support/file_access.h"
#include "support/shared_client.h"
#include "outbox/drain.h"
#include "outbox/enqueue.h"
#include "outbox/file_ops.h"
#include "outbox/layout.h"
#include "runtime/runtime.h"
#include "support/socket_helpers.h"
#include "support/test_server.h"

namespace kavro::outbox {
namespace {

namespace fs = std::filesystem;
using namespace delivery_testing;
using test::RecordedRequest;
using test::TestResponse;
using test::TestServer;

// Which item a request carried: "<session>/a<index>" or "<session>/s<index>".
std::string item_of(const RecordedRequest& r) {
  // The audio part is tried first; a request carrying neither index part maps to "?", which then
  // shows up as a mismatch in the compared lists. A chunk of session "sa" with index 3 gives
  // "sa/a3".
  if (const auto* p = r.part("chunkIndex")) return r.part("sessionId")->content + "/a" + p->content;
  if (const auto* p = r.part("screenshotIndex")) return r.part("sessionId")->content + "/s" + p->content;
  return "?";
}

// Keeps the server's recorded order, so tests compare the order in which items were delivered, not
// just which ones.
std::vector<std::string> items_of(const std::vector<RecordedRequest>& requests) {
  std::vector<std::string> out;
  for (const auto& r : requests) out.push_back(item_of(r));
  return out;
}

class DrainTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Nothing creates this folder up front: only enqueueing does, which is why an untouched
    // fixture gives a missing outbox.
    root = dir.path() / "kavro-outbox";
    // Every item of every session goes to one handler that answers by item.
    for (const std::string session : {"sa", "sb", "live"}) {
      for (const char* kind : {"audio-chunks", "screenshots"}) {
        // An item with no entry in answers is accepted with 201. For example, after
        // answer("sa/a0", 404) only that chunk is refused and "sa/a1" still gets 201.
        server.route("POST", fmt::format("/api/v1/sessions/{}/{}", session, kind), [this](const RecordedRequest& r) {
          std::lock_guard lock(mutex);
          auto it = answers.find(item_of(r));
          return TestResponse::json(it == answers.end() ? 201 : it->second, "{}");
        });
      }
    }
  }
  // The key uses item_of's format; a second call for the same item replaces the earlier status.
  void answer(const std::string& item, int status) {
    std::lock_guard lock(mutex);
    answers[item] = status;
  }
  // A failed enqueue is recorded as a non-fatal failure and yields an empty path, so the test goes
  // on and fails on its later checks.
  fs::path queue_chunk(const std::string& session, std::uint64_t index) {
    auto manifest = enqueue_audio_chunk(*gate.sequence, root, make_chunk(session, index));
    EXPECT_TRUE(manifest.has_value()) << manifest.error();
    return manifest.value_or(fs::path());
  }
  fs::path queue_shot(const std::string& session, std::uint64_t index) {
    auto manifest = enqueue_screenshot(*gate.sequence, root, make_screenshot(session, index));
    EXPECT_TRUE(manifest.has_value()) << manifest.error();
    return manifest.value_or(fs::path());
  }
  // A default AppConfig has an empty server_url and is replaced by settings for the fixture's
  // server, unless no_server is set: then the empty address stays, meaning no server. `with` lets
  // a case use its own client, and waits are only recorded, never slept.
  DrainReport drain(std::size_t n, std::optional<std::string> live = std::nullopt,
                    core::AppConfig settings = core::AppConfig{}, const net::HttpClient* with = nullptr) {
    if (settings.server_url.empty() && !no_server) settings = settings_for(server.url());
    return run(rt, drain_outbox_round(with ? *with : client, gate, settings, root, std::move(live), n,
                                      recording_tools(waits)));
  }
  // Builds the same "<session>/a<index>" or "/s<index>" keys as item_of, so the report and the
  // server's record can be compared directly.
  std::vector<std::string> sent_items(const DrainReport& report) {
    std::vector<std::string> out;
    for (const auto& s : report.sent) {
      out.push_back(s.session_id + (s.kind == ItemKind::Audio ? "/a" : "/s") + std::to_string(s.index));
    }
    return out;
  }

  Runtime rt;
  TempDir dir;
  fs::path root;
  TestServer server;
  net::HttpClient client = test::make_shared_client();
  UploadGate gate;
  std::shared_ptr<RecordedWaits> waits = std::make_shared<RecordedWaits>();
  // Read only by drain(); once set, every later drain() in the test runs without a server address.
  bool no_server = false;
  std::mutex mutex;  // guards answers
  std::map<std::string, int> answers;
};

// Three reasons to do nothing are checked in turn: the outbox switched off, a budget of zero, and
// no server address. Each must still count the three queued manifests.
TEST_F(DrainTest, NothingIsSentOrWaitedForWhenDrainingIsOff) {
  queue_chunk("sa", 0);
  queue_shot("sa", 0);
  queue_chunk("sb", 0);
  // Another pass holds the gate: a pass that has nothing to do must not wait for it.
  auto held = gate.permit->try_acquire();
  // The permit is held for the rest of the test: if any of the passes below waited for the gate,
  // run() would never return.
  ASSERT_TRUE(held.has_value());

  core::AppConfig off = settings_for(server.url());
  off.outbox_enabled = false;
  EXPECT_EQ(drain(2, std::nullopt, off).queued, 3u);
  EXPECT_EQ(drain(0).queued, 3u);
  no_server = true;
  const DrainReport no_address = drain(2);
  EXPECT_EQ(no_address.queued, 3u);
  EXPECT_TRUE(no_address.sent.empty());
  EXPECT_FALSE(no_address.last_error.has_value());
  EXPECT_EQ(server.request_count(), 0u);
  // All three manifests are still on disk after the three passes.
  EXPECT_EQ(count_outbox_manifests(root), 3u);
}

// First the root does not exist at all, then it holds only an empty session folder; neither case
// sends anything.
TEST_F(DrainTest, EmptyOrMissingOutboxGivesAnEmptyReport) {
  const DrainReport missing = drain(4);
  EXPECT_TRUE(missing.sent.empty());
  EXPECT_FALSE(missing.last_error.has_value());
  EXPECT_EQ(missing.queued, 0u);
  fs::create_directories(root / "sa");
  const DrainReport empty = drain(4);
  EXPECT_TRUE(empty.sent.empty());
  EXPECT_EQ(empty.queued, 0u);
  EXPECT_EQ(server.request_count(), 0u);
  // The permit is back at one after the passes, so none of them kept it.
  EXPECT_EQ(gate.permit->available_permits(), 1u);
}

// The live session "live" goes first even though it was queued after "sa"; the other folders
// follow, each in the order it was queued.
TEST_F(DrainTest, DeliversTheLiveLessonFirstThenOthersInOrderAndCleansUp) {
  queue_chunk("sa", 0);
  queue_shot("sa", 0);
  queue_chunk("live", 3);
  queue_chunk("live", 4);
  queue_chunk("sb", 9);
  const DrainReport report = drain(8, "live");
  const std::vector<std::string> expected = {"live/a3", "live/a4", "sa/a0", "sa/s0", "sb/a9"};
  EXPECT_EQ(sent_items(report), expected);
  EXPECT_EQ(items_of(server.requests()), expected);
  EXPECT_FALSE(report.last_error.has_value());
  EXPECT_EQ(report.queued, 0u);
  // Each delivered item went with its whole payload.
  EXPECT_EQ(server.requests()[0].part("tutorAudio")->content, pattern_text(3000, tutor_seed(3)));
  // requests()[3] is sa/s0, whose JPEG is the default 2000 bytes made from jpeg_seed(0).
  EXPECT_EQ(server.requests()[3].part("screenshot")->content, pattern_text(2000, jpeg_seed(0)));
  // Session folders, then the root, are gone.
  EXPECT_FALSE(fs::exists(root));
  EXPECT_EQ(gate.permit->available_permits(), 1u);
}

// With five items queued, the expectations hold only while kDrainBatchTick is 2: two go, three
// stay, and the folder is kept.
TEST_F(DrainTest, TakesAtMostTheBudget) {
  for (std::uint64_t i = 0; i < 5; ++i) queue_chunk("sa", i);
  const DrainReport report = drain(kDrainBatchTick);
  EXPECT_EQ(sent_items(report), (std::vector<std::string>{"sa/a0", "sa/a1"}));
  EXPECT_EQ(report.queued, 3u);
  EXPECT_TRUE(fs::exists(root / "sa"));
}

TEST_F(DrainTest, RefusalForASessionSkipsTheRestOfItsFolderOnly) {
  queue_chunk("sa", 0);
  queue_chunk("sa", 1);
  queue_chunk("sb", 0);
  queue_chunk("sb", 1);
  answer("sa/a0", 404);
  // The budget of 4 is spent as follows: sa/a0 (refused), sa/a1 (passed over), sb/a0 and sb/a1.
  const DrainReport report = drain(4);
  // sa/a1 was passed over (and used up a unit), sb's two went.
  EXPECT_EQ(items_of(server.requests()), (std::vector<std::string>{"sa/a0", "sb/a0", "sb/a1"}));
  EXPECT_EQ(sent_items(report), (std::vector<std::string>{"sb/a0", "sb/a1"}));
  EXPECT_EQ(report.last_error, "HTTP 404");
  // Both "sa" items remain queued.
  EXPECT_EQ(report.queued, 2u);
  EXPECT_EQ(count_session_manifests(root, "sa"), 2u);
}

// Each answer to the first item of "sa", with a second item in "sa" and one in "sb" behind it.
TEST_F(DrainTest, EachAnswerIsSettledByItsRule) {
  // Removed: the item is dropped and the pass goes on with no error. SkipFolder: the rest of the
  // folder is left and the next folder goes. EndsPass: nothing more is sent in this pass.
  enum class Rule { Removed, SkipFolder, EndsPass };
  struct Case {
    int status;
    Rule rule;
    std::size_t attempts;  // requests for the first item
  };
  const Case cases[] = {
      {400, Rule::Removed, 1},    {409, Rule::Removed, 1},    {413, Rule::Removed, 1},
      {422, Rule::Removed, 1},    {402, Rule::SkipFolder, 1}, {403, Rule::SkipFolder, 1},
      {404, Rule::SkipFolder, 1}, {401, Rule::EndsPass, 1},   {418, Rule::EndsPass, 1},
      {405, Rule::EndsPass, 1},   {408, Rule::EndsPass, 2},   {429, Rule::EndsPass, 2},
      {500, Rule::EndsPass, 2},   {503, Rule::EndsPass, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    // Each case has its own outbox, server and client, so no queued item or request record carries
    // over. Reassigning root makes queue_chunk and drain use this case's outbox.
    TempDir case_dir;
    root = case_dir.path() / "kavro-outbox";
    TestServer case_server;
    net::HttpClient case_client = test::make_shared_client();  // closed before its server stops
    for (const std::string session : {"sa", "sb"}) {
      case_server.route("POST", fmt::format("/api/v1/sessions/{}/audio-chunks", session),
                        [status = c.status](const RecordedRequest& r) {
                          return TestResponse::json(item_of(r) == "sa/a0" ? status : 201, "{}");
                        });
    }
    queue_chunk("sa", 0);
    queue_chunk("sa", 1);
    queue_chunk("sb", 0);
    // The budget of 4 exceeds the three items, so under Removed both remaining items are sent and
    // nothing stays queued.
    const DrainReport report = drain(4, std::nullopt, settings_for(case_server.url(), "t", 3), &case_client);
    // The expected list starts with c.attempts copies of "sa/a0", then gets the rule's later items
    // appended.
    std::vector<std::string> expected_requests(c.attempts, "sa/a0");
    switch (c.rule) {
      case Rule::Removed:
        expected_requests.insert(expected_requests.end(), {"sa/a1", "sb/a0"});
        EXPECT_EQ(sent_items(report), (std::vector<std::string>{"sa/a1", "sb/a0"}));
        EXPECT_FALSE(report.last_error.has_value());
        EXPECT_EQ(report.queued, 0u);
        break;
      case Rule::SkipFolder:
        expected_requests.push_back("sb/a0");
        EXPECT_EQ(sent_items(report), (std::vector<std::string>{"sb/a0"}));
        EXPECT_EQ(report.last_error, fmt::format("HTTP {}", c.status));
        // sa/a0 and sa/a1 stay queued; only sb/a0 left.
        EXPECT_EQ(report.queued, 2u);
        break;
      case Rule::EndsPass:
        EXPECT_TRUE(report.sent.empty());
        EXPECT_EQ(report.last_error, fmt::format("HTTP {}", c.status));
        // All three items stay queued, since the pass ended at the first one.
        EXPECT_EQ(report.queued, 3u);
        break;
    }
    EXPECT_EQ(items_of(case_server.requests()), expected_requests);
  }
}

TEST_F(DrainTest, AnOutageCostsOneItemsTwoAttemptsAndEndsWithTheTransportText) {
  queue_chunk("sa", 0);
  queue_chunk("sa", 1);
  const DrainReport report =
      drain(4, std::nullopt, settings_for(fmt::format("http://127.0.0.1:{}", test::closed_port()), "t", 3));
  EXPECT_EQ(report.last_error, "Unable to connect to server");
  // Only the first item was tried; both stay queued.
  EXPECT_EQ(report.queued, 2u);
  EXPECT_EQ(waits->all().size(), 1u);  // two attempts, one wait between them
}

TEST_F(DrainTest, ZeroRetriesStayOneAttemptInsideAPass) {
  queue_chunk("sa", 0);
  answer("sa/a0", 503);
  // max_retries 0 gives a single request even for the retried 503.
  const DrainReport report = drain(4, std::nullopt, settings_for(server.url(), "t", 0));
  EXPECT_EQ(report.last_error, "HTTP 503");
  EXPECT_EQ(server.request_count(), 1u);
}

TEST_F(DrainTest, ItemWithAMissingPayloadIsRemovedAndThePassGoesOn) {
  const fs::path first = queue_chunk("sa", 0);
  queue_chunk("sa", 1);
  queue_chunk("sa", 2);
  // The payloads are named after the manifest's stem, e.g. "<stem>_tutor.wav" and
  // "<stem>_student.wav".
  const std::string base = first.stem().string();
  fs::remove(root / "sa" / (base + "_tutor.wav"));
  ASSERT_TRUE(fs::exists(root / "sa" / (base + "_student.wav")));
  // The budget of 2 is spent on the broken item (removed together with its student payload) and on
  // sa/a1, so sa/a2 stays queued.
  const DrainReport report = drain(2);
  EXPECT_EQ(sent_items(report), (std::vector<std::string>{"sa/a1"}));
  EXPECT_FALSE(fs::exists(first));
  EXPECT_FALSE(fs::exists(root / "sa" / (base + "_student.wav")));
  EXPECT_EQ(report.queued, 1u);  // the budget was two: the removed item used one
}

TEST_F(DrainTest, UnparsableManifestIsDeletedWithItsOwnPayloadsWhichAreNeverSent) {
  const fs::path first = queue_chunk("sa", 0);
  queue_chunk("sa", 1);
  // The manifest is overwritten with text that is not JSON, while its payload files are left in
  // place.
  write_file_synced(first, std::string_view("this is not json"));
  const DrainReport report = drain(4);
  EXPECT_EQ(sent_items(report), (std::vector<std::string>{"sa/a1"}));
  EXPECT_FALSE(fs::exists(first));
  const std::string base = first.stem().string();
  EXPECT_FALSE(fs::exists(root / "sa" / (base + "_tutor.wav")));
  EXPECT_FALSE(fs::exists(root / "sa" / (base + "_student.wav")));
  // Only sa/a1 reached the server: the broken item's payloads were deleted, not uploaded.
  EXPECT_EQ(items_of(server.requests()), (std::vector<std::string>{"sa/a1"}));
}

TEST_F(DrainTest, ManifestNamingAFileOutsideItsFolderIsNeverFollowed) {
  const fs::path outside = dir.path() / "precious.txt";
  write_file_synced(outside, std::string_view("keep me"));
  const fs::path first = queue_chunk("sa", 0);
  std::string text = read_whole_file(first).value();
  const std::string base = first.stem().string();
  const std::string tutor = base + "_tutor.wav";
  // From root/sa, "../../precious.txt" resolves to dir/precious.txt, the file written above. The
  // pass must drop the item without reading or deleting that file.
  text.replace(text.find(tutor), tutor.size(), "../../precious.txt");
  write_file_synced(first, std::string_view(text));
  const DrainReport report = drain(4);
  EXPECT_TRUE(report.sent.empty());
  EXPECT_EQ(server.request_count(), 0u);
  EXPECT_FALSE(fs::exists(first));
  EXPECT_EQ(read_whole_file(outside).value(), "keep me");
}

// Files that are not what the program wrote under an item's names: each case spoils the first of two
// items. The pass never blocks or follows a link, drops the spoilt item with a log line, leaves every
// other file alone and delivers the second item.
TEST_F(DrainTest, HostileItemFilesAreDroppedWithALogLineAndNothingElseIsTouched) {
  struct Case {
    std::string name;
    // Spoils the item of `manifest` (its folder holds the outside file "pending.stop" too).
    std::function<void(const fs::path& manifest, const fs::path& outside)> spoil;
  };
  // Removing first lets the new FIFO or link take the exact name of the file it replaces.
  auto replace_with = [](const fs::path& path, auto make) {
    fs::remove(path);
    make(path);
  };
  // Rewrites the first mention of the tutor payload's name in the manifest text, so the item
  // points at another file in the same folder.
  auto rename_payload = [](const fs::path& manifest, const std::string& new_name) {
    std::string text = read_whole_file(manifest).value();
    const std::string tutor = manifest.stem().string() + "_tutor.wav";
    text.replace(text.find(tutor), tutor.size(), new_name);
    write_file_synced(manifest, std::string_view(text));
  };
  auto tutor_of = [](const fs::path& manifest) {
    return manifest.parent_path() / (manifest.stem().string() + "_tutor.wav");
  };
  const std::vector<Case> cases = {
      {"manifest is a FIFO",
       [&](const fs::path& m, const fs::path&) { replace_with(m, [](const fs::path& p) { ::mkfifo(p.c_str(), 0600); }); }},
      {"manifest links to a good manifest",
       [&](const fs::path& m, const fs::path& outside) {
         // The outside copy is a valid manifest, so this case checks that the link itself is
         // refused, not its content.
         fs::copy_file(m, outside, fs::copy_options::overwrite_existing);
         replace_with(m, [&](const fs::path& p) { fs::create_symlink(outside, p); });
       }},
      {"manifest links to /dev/zero",
       [&](const fs::path& m, const fs::path&) {
         replace_with(m, [](const fs::path& p) { fs::create_symlink("/dev/zero", p); });
       }},
      {"manifest is oversized",
       [&](const fs::path& m, const fs::path&) {
         const std::string text = read_whole_file(m).value();
         // 100 KiB of leading spaces before the original text.
         write_file_synced(m, std::string_view(std::string(100 * 1024, ' ') + text));
       }},
      {"payload is a FIFO",
       [&](const fs::path& m, const fs::path&) {
         replace_with(tutor_of(m), [](const fs::path& p) { ::mkfifo(p.c_str(), 0600); });
       }},
      {"payload links outside",
       [&](const fs::path& m, const fs::path& outside) {
         replace_with(tutor_of(m), [&](const fs::path& p) { fs::create_symlink(outside, p); });
       }},
      {"payload is a marker", [&](const fs::path& m, const fs::path&) { rename_payload(m, "pending.stop"); }},
      {"payload is another item's manifest",
       [&](const fs::path& m, const fs::path&) { rename_payload(m, "999999999999999_999999_audio_000001.json"); }},
      {"payload is a temporary name",
       [&](const fs::path& m, const fs::path&) { rename_payload(m, m.stem().string() + ".json.tmp"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case starts from an empty outbox. The server is shared, so requests are counted from
    // requests_before.
    fs::remove_all(root);
    const std::size_t requests_before = server.request_count();
    // The spoilt item is queued first, so the pass reaches it before the good one.
    const fs::path spoilt = queue_chunk("sa", 0);
    const fs::path good = queue_chunk("sa", 1);
    const fs::path marker = root / "sa" / "pending.stop";
    write_file_synced(marker, std::string_view("stop"));
    const fs::path outside = dir.path() / "outside.txt";
    write_file_synced(outside, std::string_view("keep me"));
    c.spoil(spoilt, outside);
    // Read after spoiling, because the "links to a good manifest" case overwrites the outside
    // file.
    const std::string outside_before = read_whole_file(outside).value();

    ::testing::internal::CaptureStderr();
    const DrainReport report = drain(4);
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(sent_items(report), (std::vector<std::string>{"sa/a1"}));
    EXPECT_EQ(server.request_count(), requests_before + 1);
    EXPECT_FALSE(report.last_error.has_value()) << *report.last_error;
    // symlink_status checks the entry itself, so a leftover link or FIFO counts as existing even
    // when its target does not.
    EXPECT_FALSE(fs::exists(fs::symlink_status(spoilt)));
    EXPECT_FALSE(fs::exists(fs::symlink_status(tutor_of(spoilt))));
    EXPECT_FALSE(fs::exists(good));
    EXPECT_NE(log.find("[kavro-session] dropped a damaged outbox item " + spoilt.filename().string()),
              std::string::npos)
        << log;
    EXPECT_EQ(read_whole_file(marker).value(), "stop");
    EXPECT_EQ(read_whole_file(outside).value(), outside_before);
    EXPECT_EQ(report.queued, 0u);
  }
}

// A manifest whose read fails for a passing reason (here a refused permission) is kept and passed
// over; the pass goes on with the next item.
TEST_F(DrainTest, ManifestThatCannotBeReadForAPassingReasonIsKept) {
  const fs::path later = queue_chunk("sa", 1);
  // A hand-written manifest, made unreadable below.
  const fs::path failing = root / "sa" / "000000000000000_000000_audio_000000.json";
  write_file_synced(failing, std::string_view("{}"));
  test::UnreadableFile refusing(failing);
  ASSERT_TRUE(refusing.ok()) << refusing.error();
  const DrainReport report = drain(4);
  // A refused read sets no last_error.
  EXPECT_FALSE(report.last_error.has_value()) << *report.last_error;
  EXPECT_EQ(sent_items(report), (std::vector<std::string>{"sa/a1"}));
  EXPECT_TRUE(fs::exists(failing));
  EXPECT_FALSE(fs::exists(later));
  // The one queued item left is the unreadable manifest.
  EXPECT_EQ(report.queued, 1u);
}

// A payload whose read fails for a passing reason (here a refused permission) keeps the item: once
// the file can be read again, it is delivered.
TEST_F(DrainTest, PayloadThatCannotBeReadForAPassingReasonKeepsTheItem) {
  const fs::path manifest = queue_chunk("sa", 0);
  const fs::path tutor = root / "sa" / (manifest.stem().string() + "_tutor.wav");
  // A copy of the original bytes, used to put the payload back after the refusal is released, so
  // the check at the end compares exact content.
  const fs::path aside = dir.path() / "tutor.wav";
  fs::copy_file(tutor, aside);
  test::UnreadableFile refusing(tutor);
  ASSERT_TRUE(refusing.ok()) << refusing.error();

  // With the payload unreadable, nothing is sent and both the manifest and the payload stay.
  const DrainReport kept = drain(4);
  EXPECT_FALSE(kept.last_error.has_value()) << *kept.last_error;
  EXPECT_TRUE(kept.sent.empty());
  EXPECT_TRUE(fs::exists(manifest));
  EXPECT_TRUE(fs::exists(tutor));
  EXPECT_EQ(server.request_count(), 0u);

  refusing.release();
  fs::remove(tutor);
  fs::rename(aside, tutor);
  const DrainReport delivered = drain(4);
  EXPECT_EQ(sent_items(delivered), (std::vector<std::string>{"sa/a0"}));
  EXPECT_EQ(server.requests().front().part("tutorAudio")->content, pattern_text(3000, tutor_seed(0)));
}

// Two passes over the same gate and folder, each with a budget of 3, started together.
TEST_F(DrainTest, PassesNeverOverlap) {
  for (std::uint64_t i = 0; i < 6; ++i) queue_chunk("sa", i);
  // Slow answers keep the first pass busy while the second one is started.
  server.route("POST", "/api/v1/sessions/sa/audio-chunks", [](const RecordedRequest&) {
    TestResponse r = TestResponse::json(201, "{}");
    // The 100 ms delay keeps the first pass busy while the second has started.
    r.delay = std::chrono::milliseconds(100);
    return r;
  });
  auto settings = settings_for(server.url());
  auto first = rt.spawn("first", drain_outbox_round(client, gate, settings, root, std::nullopt, 3));
  auto second = rt.spawn("second", drain_outbox_round(client, gate, settings, root, std::nullopt, 3));
  auto a = first.wait();
  auto b = second.wait();
  ASSERT_TRUE(a.has_value());
  ASSERT_TRUE(b.has_value());
  // Six different items, each delivered once: the passes took turns on the list.
  auto seen = items_of(server.requests());
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(seen, (std::vector<std::string>{"sa/a0", "sa/a1", "sa/a2", "sa/a3", "sa/a4", "sa/a5"}));
  // Between them the two passes sent all six items: none sent twice, none missed.
  EXPECT_EQ(a->sent.size() + b->sent.size(), 6u);
  // Both passes gave the permit back.
  EXPECT_EQ(gate.permit->available_permits(), 1u);
}

}  // namespace
}  // namespace kavro::outbox
