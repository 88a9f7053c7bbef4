// Queued items that cannot be read now (a file left by a run as another user, at mode 000) and
// things that are no manifest where one should be: the drain passes over the first without using up
// its batch, reports each once, delivers the rest and tries them again at every later pass; it moves
// the second out of the queue once. Neither counts as pending work that would refuse a sign-in.
// Unreadable files as root: see support/file_access.h (here a kernel attribute bind-mounted over the
// file, as the pass reads on the runtime's threads).
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "delivery/delivery_support.h"
#include "outbox/drain.h"
#include "outbox/enqueue.h"
#include "outbox/file_ops.h"
#include "outbox/layout.h"
#include "outbox/markers.h"
#include "support/file_access.h"
#include "support/shared_client.h"
#include "support/test_server.h"

namespace kavro::outbox {
namespace {

namespace fs = std::filesystem;
using namespace delivery_testing;

class UnreadableItemsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server.fallback([](const test::RecordedRequest&) { return test::TestResponse::json(201, "{}"); });
  }
  fs::path queue_chunk(const std::string& session, std::uint64_t index) {
    return enqueue_audio_chunk(*gate.sequence, root, make_chunk(session, index)).value();
  }
  fs::path queue_shot(const std::string& session, std::uint64_t index) {
    return enqueue_screenshot(*gate.sequence, root, make_screenshot(session, index)).value();
  }
  // One pass of `n`, with what it wrote to the standard error stream.
  DrainReport drain(std::size_t n, std::string* log) {
    net::HttpClient client = test::make_shared_client();
    ::testing::internal::CaptureStderr();
    DrainReport report =
        run(rt, drain_outbox_round(client, gate, settings_for(server.url()), root, std::nullopt, n, recording_tools(waits)));
    *log = ::testing::internal::GetCapturedStderr();
    return report;
  }
  // The items uploaded since the server had `from` requests.
  std::vector<std::string> uploads(std::size_t from = 0) {
    std::vector<std::string> out;
    const auto requests = server.requests();
    for (std::size_t i = from; i < requests.size(); ++i) {
      const auto& r = requests[i];
      const auto* index = r.part("chunkIndex") ? r.part("chunkIndex") : r.part("screenshotIndex");
      out.push_back(r.part("sessionId")->content + "/" + (index ? index->content : "?"));
    }
    return out;
  }

  Runtime rt;
  TempDir dir;
  fs::path root = dir.path() / "kavro-outbox";
  test::TestServer server;
  UploadGate gate;
  std::shared_ptr<RecordedWaits> waits = std::make_shared<RecordedWaits>();
};

std::size_t count_of(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// The first lesson's first item cannot be read: its manifest, its tutor WAV file, or (for a
// screenshot) its JPEG file. Both lessons' other items go out in a pass of the drain task's batch;
// the item is reported once, with its file and the reason, and delivered once it can be read.
TEST_F(UnreadableItemsTest, AnItemNobodyCanReadWaitsWhileTheOthersAreDelivered) {
  struct Case {
    const char* name;
    bool screenshot;
    std::function<fs::path(const fs::path& manifest)> file;  // the file made unreadable
  };
  auto payload = [](const char* suffix) {
    return [suffix](const fs::path& m) { return m.parent_path() / (m.stem().string() + suffix); };
  };
  const std::vector<Case> cases = {
      {"manifest", false, [](const fs::path& m) { return m; }},
      {"tutor WAV file", false, payload("_tutor.wav")},
      {"student WAV file", false, payload("_student.wav")},
      {"JPEG file", true, payload(".jpg")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(root);
    const std::size_t before = server.request_count();
    const fs::path spoilt = c.screenshot ? queue_shot("sa", 0) : queue_chunk("sa", 0);
    queue_chunk("sa", 1);
    queue_chunk("sb", 2);
    const fs::path file = c.file(spoilt);
    test::UnreadableFile unreadable(file);
    ASSERT_TRUE(unreadable.ok()) << unreadable.error();

    std::string log;
    const DrainReport first = drain(kDrainBatchTick, &log);
    EXPECT_EQ(uploads(before), (std::vector<std::string>{"sa/1", "sb/2"}));
    EXPECT_EQ(first.sent.size(), 2u);
    EXPECT_FALSE(first.last_error.has_value()) << *first.last_error;
    EXPECT_EQ(first.queued, 1u);
    EXPECT_EQ(count_of(log, "cannot read the outbox item"), 1u) << log;
    EXPECT_NE(log.find(file.string() + ": " + std::strerror(EACCES)), std::string::npos) << log;

    // Every later pass tries it again, quietly.
    const DrainReport second = drain(kDrainBatchTick, &log);
    EXPECT_TRUE(second.sent.empty());
    EXPECT_FALSE(second.last_error.has_value());
    EXPECT_EQ(log, "");
    EXPECT_TRUE(fs::exists(spoilt));
    EXPECT_EQ(server.request_count(), before + 2);

    unreadable.release();
    const DrainReport third = drain(kDrainBatchTick, &log);
    ASSERT_EQ(third.sent.size(), 1u);
    EXPECT_EQ(third.sent[0].session_id, "sa");
    EXPECT_EQ(third.sent[0].index, 0u);
    EXPECT_EQ(third.queued, 0u);
    EXPECT_FALSE(fs::exists(root));
    const auto request = server.requests().back();
    if (c.screenshot) {
      EXPECT_EQ(request.part("screenshot")->content, pattern_text(2000, jpeg_seed(0)));
    } else {
      EXPECT_EQ(request.part("tutorAudio")->content, pattern_text(3000, tutor_seed(0)));
    }
  }
}

// However many unreadable items come first, they do not use up the batch of a pass.
TEST_F(UnreadableItemsTest, UnreadableItemsDoNotUseUpTheBatch) {
  std::vector<std::unique_ptr<test::UnreadableFile>> unreadable;
  for (std::uint64_t i = 0; i < 5; ++i) {
    unreadable.push_back(std::make_unique<test::UnreadableFile>(queue_chunk("sa", i)));
    ASSERT_TRUE(unreadable.back()->ok()) << unreadable.back()->error();
  }
  queue_chunk("sb", 7);
  queue_shot("sb", 8);
  std::string log;
  const DrainReport report = drain(kDrainBatchTick, &log);
  EXPECT_EQ(uploads(), (std::vector<std::string>{"sb/7", "sb/8"}));
  EXPECT_EQ(count_of(log, "cannot read the outbox item"), 5u) << log;
  EXPECT_EQ(report.queued, 5u);
}

// A folder named like a manifest (with something in it, so that it cannot simply be removed) is moved
// out of the queue once, with a log line; the item next to it is delivered, and later passes do not
// meet it again.
TEST_F(UnreadableItemsTest, AFolderWhereAManifestShouldBeIsMovedAsideOnce) {
  const fs::path good = queue_chunk("sa", 1);
  const fs::path folder = root / "sa" / "000000000000000_000000_audio_000000.json";
  fs::create_directories(folder);
  write_file_synced(folder / "note.txt", std::string_view("keep me"));

  std::string log;
  const DrainReport first = drain(kDrainBatchTick, &log);
  EXPECT_EQ(uploads(), (std::vector<std::string>{"sa/1"}));
  EXPECT_FALSE(first.last_error.has_value());
  EXPECT_EQ(first.queued, 0u);
  EXPECT_EQ(count_of(log, "moved a damaged outbox item " + folder.filename().string() + " aside as " +
                              folder.filename().string() + ".damaged"),
            1u)
      << log;
  EXPECT_FALSE(fs::exists(folder));
  EXPECT_EQ(read_whole_file(fs::path(folder.string() + ".damaged") / "note.txt").value(), "keep me");
  EXPECT_FALSE(fs::exists(good));

  // A second folder of the same name is moved aside under the next free name, never over the first.
  fs::create_directories(folder / "x");
  const DrainReport second = drain(kDrainBatchTick, &log);
  EXPECT_TRUE(second.sent.empty());
  EXPECT_NE(log.find(folder.filename().string() + ".damaged-2"), std::string::npos) << log;
  EXPECT_TRUE(fs::exists(fs::path(folder.string() + ".damaged") / "note.txt"));
  (void)drain(kDrainBatchTick, &log);
  EXPECT_EQ(log, "");
  EXPECT_EQ(count_outbox_manifests(root), 0u);
}

// Items nobody can read are no pending work, so they never refuse a sign-in as another account; one
// item that can be read is.
TEST_F(UnreadableItemsTest, UnreadableItemsAreNoPendingWork) {
  const std::string captures = dir.path().string();
  const fs::path manifest = queue_chunk("sa", 0);
  EXPECT_TRUE(outbox_has_pending_work(captures));
  {
    test::UnreadableFile unreadable(manifest);
    ASSERT_TRUE(unreadable.ok()) << unreadable.error();
    EXPECT_FALSE(outbox_has_pending_work(captures));
  }
  {
    test::UnreadableFile unreadable(manifest.parent_path() / (manifest.stem().string() + "_student.wav"));
    ASSERT_TRUE(unreadable.ok()) << unreadable.error();
    EXPECT_FALSE(outbox_has_pending_work(captures));
    queue_shot("sb", 1);
    EXPECT_TRUE(outbox_has_pending_work(captures));
  }
}

}  // namespace
}  // namespace kavro::outbox
