// An audio chunk on its way through the outbox: each settle, and the end of an item that was never
// settled, for a chunk written first and for one in memory only, with a drain pass against the
// stand-in server before and after, so that what the drain takes is what the table says.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "outbox/drain.h"
#include "outbox/layout.h"
#include "outbox/outgoing_chunk.h"
#include "outbox/test_support.h"
#include "runtime/runtime.h"
#include "support/shared_client.h"
#include "support/test_server.h"

namespace kavro::outbox {
namespace {

namespace fs = std::filesystem;
using testing::make_chunk;
using testing::TempDir;

constexpr const char* kSession = "live";

class OutgoingChunkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root = dir.path() / "kavro-outbox";
    server.route("POST", "/api/v1/sessions/live/audio-chunks", test::TestResponse::json(201, "{}"));
    settings.server_url = server.url();
    settings.auth_token = "tok-1";
    settings.language = "en";
  }

  OutgoingChunk make_item(std::uint64_t index) { return OutgoingChunk(gate, make_chunk(kSession, index, 3000)); }

  // One drain pass over everything, the lesson's folder first.
  DrainReport drain() {
    auto result = rt.spawn("drain", drain_outbox_round(client, gate, settings, root, std::string(kSession), 4)).wait();
    if (!result) throw std::runtime_error(result.error().message);
    return std::move(*result);
  }

  Runtime rt;
  TempDir dir;
  fs::path root;
  test::TestServer server;
  net::HttpClient client = test::make_shared_client();
  UploadGate gate;
  core::AppConfig settings;
};

TEST_F(OutgoingChunkTest, EachEndOfTheWayLeavesTheChunkWhereItBelongs) {
  struct Case {
    const char* name;
    bool write_first;
    std::optional<ChunkSettle> settle;  // none: the item is destroyed unsettled
    bool take_and_give_back;            // in memory: the upload had the copy and handed it back
    std::size_t left_for_drain;         // manifests the next pass finds, and sends
  };
  const Case cases[] = {
      {"on disk, delivered", true, ChunkSettle::Delivered, false, 0},
      {"on disk, queued", true, ChunkSettle::Queued, false, 1},
      {"on disk, dropped", true, ChunkSettle::Dropped, false, 0},
      {"on disk, destroyed unsettled", true, std::nullopt, false, 1},
      {"in memory, delivered", false, ChunkSettle::Delivered, true, 0},
      {"in memory, queued", false, ChunkSettle::Queued, true, 1},
      {"in memory, dropped", false, ChunkSettle::Dropped, true, 0},
      {"in memory, destroyed unsettled", false, std::nullopt, true, 0},
  };
  std::uint64_t index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t requests_before = server.request_count();
    {
      OutgoingChunk item = make_item(index);
      if (c.write_first) {
        ASSERT_TRUE(item.write_first(root));
        // Claimed: a pass leaves it alone and does not count it.
        const DrainReport claimed = drain();
        EXPECT_TRUE(claimed.sent.empty());
        EXPECT_EQ(claimed.queued, 0u);
        EXPECT_EQ(server.request_count(), requests_before);
        EXPECT_EQ(count_outbox_manifests(root), 1u);
        EXPECT_TRUE(item.write_first(root)) << "a second write_first writes nothing more";
        EXPECT_EQ(count_outbox_manifests(root), 1u);
      }
      if (c.write_first) {
        // On disk, its upload streams the written files: the chunk's own audio, opened, nothing read.
        auto written = item.open_written();
        ASSERT_TRUE(written.has_value()) << written.error();
        EXPECT_EQ(written->chunk_index, index);
        const AudioChunkUpload original = make_chunk(kSession, index, 3000);
        EXPECT_EQ(written->tutor_wav.size(), original.tutor_wav.size());
        EXPECT_EQ(written->student_wav.size(), original.student_wav.size());
      } else if (c.take_and_give_back) {
        AudioChunkUpload copy = item.take();
        EXPECT_EQ(copy.chunk_index, index);
        item.give_back(std::move(copy));
      }
      if (c.settle) {
        EXPECT_TRUE(item.settle(*c.settle, root).has_value());
      }
    }
    EXPECT_EQ(count_outbox_manifests(root), c.left_for_drain);
    const DrainReport after = drain();
    EXPECT_EQ(after.sent.size(), c.left_for_drain);
    EXPECT_EQ(server.request_count(), requests_before + c.left_for_drain);
    EXPECT_EQ(count_outbox_manifests(root), 0u);
    EXPECT_EQ(gate.claimed->count(), 0u) << "no claim outlives its item";
    ++index;
  }
}

TEST_F(OutgoingChunkTest, AMovedItemKeepsItsClaimAndTheOneLeftBehindReleasesNothing) {
  std::optional<OutgoingChunk> first(make_item(0));
  ASSERT_TRUE(first->write_first(root));
  OutgoingChunk moved = std::move(*first);
  first.reset();
  EXPECT_TRUE(drain().sent.empty());
  EXPECT_EQ(server.request_count(), 0u);
  EXPECT_TRUE(moved.on_disk());

  OutgoingChunk other = make_item(1);
  ASSERT_TRUE(other.write_first(root));
  // Assigning over a claimed item lets its chunk go to the drain, as if it were destroyed.
  other = std::move(moved);
  const DrainReport report = drain();
  ASSERT_EQ(report.sent.size(), 1u);
  EXPECT_EQ(report.sent[0].index, 1u);
  EXPECT_EQ(other.chunk_index(), 0u);
  EXPECT_TRUE(other.settle(ChunkSettle::Delivered, root).has_value());
  EXPECT_EQ(count_outbox_manifests(root), 0u);
}

TEST_F(OutgoingChunkTest, AChunkWithNowhereToGoIsDroppedWithTheReason) {
  // No root: nothing is written or claimed, and a queued settle answers why it was dropped.
  const OutboxRoot none = std::unexpected(std::string("no captures folder"));
  OutgoingChunk no_root = make_item(0);
  EXPECT_FALSE(no_root.write_first(none));
  EXPECT_EQ(gate.claimed->count(), 0u);
  const auto queued = no_root.settle(ChunkSettle::Queued, none);
  ASSERT_FALSE(queued.has_value());
  EXPECT_EQ(queued.error(), "no captures folder");

  // A root that cannot be made (a file stands there): the write fails, the chunk stays in memory
  // without a claim, and queuing it fails the same way.
  testing::write_text(root, "not a folder");
  OutgoingChunk blocked = make_item(1);
  EXPECT_FALSE(blocked.write_first(root));
  EXPECT_FALSE(blocked.on_disk());
  EXPECT_EQ(gate.claimed->count(), 0u);
  EXPECT_FALSE(blocked.settle(ChunkSettle::Queued, root).has_value());
}

}  // namespace
}  // namespace kavro::outbox
