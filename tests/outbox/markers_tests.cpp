/*
 * Tests for the per-session marker files in the outbox, pending.stop and recording.mark. They
 * check the exact compact JSON each marker serializes to, and that writes go through a temporary
 * file that is renamed into place. They check that the parsers are strict, that listings skip
 * unreadable and hostile entries, and that deletes prune emptied folders. Tests built on
 * InterruptedTest reach the same files through a padded captures-folder setting, to check the
 * ready/uploading split and the pending-work check.
 */
#include <sys/stat.h>

#include <cstdlib>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "outbox/enqueue.h"
#include "outbox/layout.h"
#include "outbox/markers.h"
#include "test_support.h"

namespace kavro::outbox {
namespace {
namespace fs = std::filesystem;
using namespace testing;

// A summary with no final chunk: finalChunkIndex serializes as null, both counts are zero and the
// skipped list is empty.
const StopSummary kNoChunks{std::nullopt, 0, 0, {}};
// Fields in declaration order: finalChunkIndex 41, screenshotsCount 12, screenshotsDiscarded 3,
// skippedChunkIndexes 4 and 17, as the expected text at the next test shows.
const StopSummary kSummary{41, 12, 3, {4, 17}};

TEST(MarkerText, CompactAndInFixedOrder) {
  // Keys come out in one fixed order with no whitespace, so byte-for-byte comparison is
  // meaningful.
  EXPECT_EQ(pending_stop_text(PendingStop{"s-1", kNoChunks}).value(),
            "{\"sessionId\":\"s-1\",\"summary\":{\"finalChunkIndex\":null,\"screenshotsCount\":0,"
            "\"screenshotsDiscarded\":0,\"skippedChunkIndexes\":[]}}");
  // The embedded quote is backslash-escaped, while the non-ASCII UTF-8 bytes pass through
  // unescaped.
  EXPECT_EQ(pending_stop_text(PendingStop{"s\"\xC3\xA4", kSummary}).value(),
            "{\"sessionId\":\"s\\\"\xC3\xA4\",\"summary\":{\"finalChunkIndex\":41,\"screenshotsCount\":12,"
            "\"screenshotsDiscarded\":3,\"skippedChunkIndexes\":[4,17]}}");
  EXPECT_EQ(recording_marker_text(RecordingMarker{"s-1", 1733990000123}).value(),
            "{\"sessionId\":\"s-1\",\"startedAtMs\":1733990000123}");
}

TEST(MarkerText, WrittenFilesHoldExactlyTheTextAndNoTemporaryStays) {
  TempDir dir;
  const fs::path root = dir.path() / "kavro-outbox";
  // The root does not exist yet, so the write must create both the root and the session folder.
  ASSERT_TRUE(write_pending_stop(root, "s-1", kSummary).has_value());
  ASSERT_TRUE(write_recording_marker(root, "s-1", 1733990000123).has_value());
  EXPECT_EQ(read_text(root / "s-1" / "pending.stop"), pending_stop_text(PendingStop{"s-1", kSummary}).value());
  EXPECT_EQ(read_text(root / "s-1" / "recording.mark"), "{\"sessionId\":\"s-1\",\"startedAtMs\":1733990000123}");
  // Only the two final names are present, so no temporary file was left behind by either write.
  EXPECT_EQ(names_in(root / "s-1"), (std::vector<std::string>{"pending.stop", "recording.mark"}));
  EXPECT_EQ(mode_of(root / "s-1" / "pending.stop"), 0600u);

  // A second write replaces the first.
  ASSERT_TRUE(write_pending_stop(root, "s-1", kNoChunks).has_value());
  // Reading the file back and comparing the whole summary with kNoChunks shows the second write
  // replaced the first rather than appending to it.
  EXPECT_EQ(parse_pending_stop(read_text(root / "s-1" / "pending.stop"))->summary, kNoChunks);
}

TEST(MarkerWrite, FailuresCarryTheirTexts) {
  TempDir dir;
  // A regular file used as the root makes directory creation fail, and the error text carries the
  // system message for that failure.
  write_text(dir.path() / "file", "x");
  auto blocked = write_pending_stop(dir.path() / "file", "s-1", kSummary);
  EXPECT_EQ(blocked.error(), "Failed to create outbox dir: Not a directory");
  EXPECT_EQ(write_recording_marker(dir.path() / "file", "s-1", 1).error(),
            "Failed to create outbox dir: Not a directory");

  // The root is usable here, so the failure is reached at serialization: an id ending in byte 0xFF
  // cannot be serialized.
  auto bad_id = write_pending_stop(dir.path(), "bad\xFF", kSummary);
  ASSERT_FALSE(bad_id.has_value());
  EXPECT_TRUE(bad_id.error().starts_with("Failed to serialize pending stop: ")) << bad_id.error();
  auto bad_marker = write_recording_marker(dir.path(), "bad\xFF", 1);
  EXPECT_TRUE(bad_marker.error().starts_with("Failed to serialize recording marker: ")) << bad_marker.error();

  // A folder in the way of the final name: the rename fails and the temporary file goes.
  fs::create_directories(dir.path() / "s-2" / "recording.mark" / "inside");
  // A non-empty folder sitting at the final name makes the rename step fail after the temporary
  // file has been written.
  auto in_the_way = write_recording_marker(dir.path(), "s-2", 1);
  ASSERT_FALSE(in_the_way.has_value());
  EXPECT_TRUE(in_the_way.error().starts_with("Failed to finalize recording marker: ")) << in_the_way.error();
  // The temporary name is the final name plus .tmp, and it is removed when finalizing fails.
  EXPECT_FALSE(fs::exists(dir.path() / "s-2" / "recording.mark.tmp"));
}

TEST(MarkerReader, PendingStopTable) {
  struct Case {
    std::string text;
    bool accepted;
  };
  // Accepted are an absent finalChunkIndex, surrounding whitespace, reordered and unknown keys.
  // Rejected are a missing list or summary, duplicate keys at either level, an empty or non-string
  // id, a negative count, a fractional or string index, trailing text and empty input.
  const Case cases[] = {
      {"{\"sessionId\":\"a\",\"summary\":{\"screenshotsCount\":1,\"screenshotsDiscarded\":2,"
       "\"skippedChunkIndexes\":[]}}",
       true},  // no finalChunkIndex: null
      {" {\"summary\":{\"finalChunkIndex\":null,\"screenshotsCount\":1,\"screenshotsDiscarded\":2,"
       "\"skippedChunkIndexes\":[3],\"extra\":true},\"sessionId\":\"a\",\"other\":[1]}\n",
       true},
      {"{\"sessionId\":\"a\",\"summary\":{\"screenshotsCount\":1,\"screenshotsDiscarded\":2}}", false},
      {"{\"sessionId\":\"a\",\"summary\":{\"screenshotsCount\":1,\"screenshotsCount\":1,"
       "\"screenshotsDiscarded\":2,\"skippedChunkIndexes\":[]}}",
       false},
      {"{\"sessionId\":\"a\",\"sessionId\":\"b\",\"summary\":{\"screenshotsCount\":1,\"screenshotsDiscarded\":2,"
       "\"skippedChunkIndexes\":[]}}",
       false},
      {"{\"sessionId\":\"a\"}", false},
      {"{\"sessionId\":\"\",\"summary\":{\"screenshotsCount\":1,\"screenshotsDiscarded\":2,"
       "\"skippedChunkIndexes\":[]}}",
       false},
      {"{\"sessionId\":1,\"summary\":{\"screenshotsCount\":1,\"screenshotsDiscarded\":2,"
       "\"skippedChunkIndexes\":[]}}",
       false},
      {"{\"sessionId\":\"a\",\"summary\":{\"screenshotsCount\":-1,\"screenshotsDiscarded\":2,"
       "\"skippedChunkIndexes\":[]}}",
       false},
      {"{\"sessionId\":\"a\",\"summary\":{\"screenshotsCount\":1,\"screenshotsDiscarded\":2,"
       "\"skippedChunkIndexes\":[1.5]}}",
       false},
      {"{\"sessionId\":\"a\",\"summary\":{\"finalChunkIndex\":\"3\",\"screenshotsCount\":1,"
       "\"screenshotsDiscarded\":2,\"skippedChunkIndexes\":[]}}",
       false},
      {"{\"sessionId\":\"a\",\"summary\":{\"screenshotsCount\":1,\"screenshotsDiscarded\":2,"
       "\"skippedChunkIndexes\":[]}} x",
       false},
      {"", false},
  };
  // Streaming the case text makes a failing row identifiable in the output.
  for (const auto& c : cases) EXPECT_EQ(parse_pending_stop(c.text).has_value(), c.accepted) << c.text;
  auto first = parse_pending_stop(cases[0].text);
  // An absent finalChunkIndex reads back as nullopt, the same as an explicit null.
  EXPECT_EQ(first->summary.final_chunk_index, std::nullopt);
  EXPECT_EQ(parse_pending_stop(cases[1].text)->summary.skipped_chunk_indexes, std::vector<std::uint64_t>{3});
}

TEST(MarkerReader, RecordingMarkerTable) {
  struct Case {
    std::string text;
    bool accepted;
  };
  // 18446744073709551615 is the largest uint64 and is accepted; one more, a negative or 1.0 is
  // rejected. Duplicate keys inside an unknown nested object are tolerated, while a duplicate
  // top-level startedAtMs is not.
  const Case cases[] = {
      {"{\"sessionId\":\"a\",\"startedAtMs\":18446744073709551615}", true},
      {"{\"startedAtMs\":0,\"x\":{\"y\":1,\"y\":2},\"sessionId\":\"a\"}\r\n", true},
      {"{\"sessionId\":\"a\"}", false},
      {"{\"sessionId\":\"a\",\"startedAtMs\":18446744073709551616}", false},
      {"{\"sessionId\":\"a\",\"startedAtMs\":-5}", false},
      {"{\"sessionId\":\"a\",\"startedAtMs\":1.0}", false},
      {"{\"sessionId\":\"a\",\"startedAtMs\":1,\"startedAtMs\":1}", false},
      {"{\"sessionId\":null,\"startedAtMs\":1}", false},
      {"{\"sessionId\":\"\",\"startedAtMs\":1}", false},
      {"not json", false},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_recording_marker(c.text).has_value(), c.accepted) << c.text;
}

TEST(MarkerLists, PendingStopsByIdSkippingWhatCannotBeRead) {
  TempDir dir;
  const fs::path root = dir.path();
  // Written out of order so the listing has to sort.
  for (const char* id : {"c", "a", "B", "b"}) ASSERT_TRUE(write_pending_stop(root, id, kSummary).has_value());
  fs::create_directories(root / "damaged");
  write_text(root / "damaged" / "pending.stop", "{\"sessionId\":");
  fs::create_directories(root / "empty");
  write_text(root / "stray-file", "x");
  std::vector<std::string> ids;
  for (const auto& stop : list_pending_stops(root)) ids.push_back(stop.session_id);
  // The sort is by id byte order, so uppercase B precedes lowercase a. The damaged stop, the
  // folder without a marker and the stray file are all dropped.
  EXPECT_EQ(ids, (std::vector<std::string>{"B", "a", "b", "c"}));
  // A missing root lists as empty rather than failing.
  EXPECT_TRUE(list_pending_stops(root / "missing").empty());
}

TEST(MarkerLists, RecordingMarkersByStartThenIdWithoutStoppedLessons) {
  TempDir dir;
  const fs::path root = dir.path();
  // Order is by startedAtMs and then by id. "stopped" is left out because it has a pending stop,
  // and "broken" is left out because it lacks startedAtMs.
  ASSERT_TRUE(write_recording_marker(root, "late", 300).has_value());
  ASSERT_TRUE(write_recording_marker(root, "tie-b", 200).has_value());
  ASSERT_TRUE(write_recording_marker(root, "tie-a", 200).has_value());
  ASSERT_TRUE(write_recording_marker(root, "early", 100).has_value());
  ASSERT_TRUE(write_recording_marker(root, "stopped", 50).has_value());
  ASSERT_TRUE(write_pending_stop(root, "stopped", kSummary).has_value());
  ASSERT_TRUE(write_recording_marker(root, "stop-damaged", 60).has_value());
  write_text(root / "stop-damaged" / "pending.stop", "garbage");  // still counts as a stop on record
  fs::create_directories(root / "broken");
  write_text(root / "broken" / "recording.mark", "{\"sessionId\":\"broken\"}");
  std::vector<std::string> ids;
  for (const auto& marker : list_recording_markers(root)) ids.push_back(marker.session_id);
  // early (100), then tie-a and tie-b (both 200, ordered by id), then late (300).
  EXPECT_EQ(ids, (std::vector<std::string>{"early", "tie-a", "tie-b", "late"}));
}

// A marker is read only as a small regular file in the folder of its own session id: a FIFO does not
// block the listing, a link is not followed, and a marker naming another lesson is passed over, so
// nothing acts on that other lesson's markers.
TEST(MarkerLists, HostileMarkersArePassedOver) {
  TempDir dir;
  const fs::path root = dir.path();
  ASSERT_TRUE(write_pending_stop(root, "a", kSummary).has_value());
  ASSERT_TRUE(write_recording_marker(root, "r", 10).has_value());
  fs::create_directories(root / "b");
  // Folder b holds a well-formed stop whose id is "a", which does not match its folder.
  write_text(root / "b" / "pending.stop", pending_stop_text(PendingStop{"a", kNoChunks}).value());
  fs::create_directories(root / "c");
  write_text(root / "c" / "recording.mark", recording_marker_text(RecordingMarker{"r", 5}).value());
  fs::create_directories(root / "fifo");
  // Opening a FIFO for reading would block with no writer, so the listing must not wait on it.
  ASSERT_EQ(::mkfifo((root / "fifo" / "pending.stop").c_str(), 0600), 0);
  fs::create_directories(root / "fifo2");
  ASSERT_EQ(::mkfifo((root / "fifo2" / "recording.mark").c_str(), 0600), 0);
  fs::create_directories(root / "linked");
  fs::create_symlink(root / "a" / "pending.stop", root / "linked" / "pending.stop");
  fs::create_directories(root / "zero");
  // A link to an endless device; not following links keeps the reader from consuming it.
  fs::create_symlink("/dev/zero", root / "zero" / "recording.mark");
  fs::create_directories(root / "big");
  // The marker text is well-formed after more than 100 KiB of leading spaces, so it is its size
  // that gets it passed over.
  write_text(root / "big" / "recording.mark",
             std::string(100 * 1024, ' ') + recording_marker_text(RecordingMarker{"big", 1}).value());

  // A linked lesson folder is not followed.
  TempDir elsewhere;
  ASSERT_TRUE(write_pending_stop(elsewhere.path(), "linked-folder", kSummary).has_value());
  // The linked folder's stop is valid and its id matches the folder name, so only the link itself
  // can exclude it.
  fs::create_directory_symlink(elsewhere.path() / "linked-folder", root / "linked-folder");

  const auto stops = list_pending_stops(root);
  ASSERT_EQ(stops.size(), 1u);
  EXPECT_EQ(stops[0].session_id, "a");
  EXPECT_EQ(stops[0].summary, kSummary);
  const auto markers = list_recording_markers(root);
  ASSERT_EQ(markers.size(), 1u);
  EXPECT_EQ(markers[0].session_id, "r");
  EXPECT_EQ(markers[0].started_at_ms, 10u);

  // The lesson of the misplaced marker keeps its own stop when that marker's id is acted on.
  delete_pending_stop(root, "a");
  EXPECT_TRUE(fs::exists(root / "b" / "pending.stop"));
}

TEST(MarkerLists, AFifoOrLinkedStopIsNoPendingWork) {
  TempDir dir;
  const std::string captures = dir.path().string();
  // outbox_root derives the outbox folder from the captures-folder setting.
  const fs::path root = outbox_root(captures).value();
  fs::create_directories(root / "s");
  ASSERT_EQ(::mkfifo((root / "s" / "pending.stop").c_str(), 0600), 0);
  // A FIFO in place of a stop is neither read as work nor allowed to block the check.
  EXPECT_FALSE(outbox_has_pending_work(captures));
}

TEST(MarkerDelete, RemovesEmptiedFolderAndRootButKeepsOthers) {
  TempDir dir;
  const fs::path root = dir.path() / "kavro-outbox";
  ASSERT_TRUE(write_recording_marker(root, "a", 1).has_value());
  ASSERT_TRUE(write_pending_stop(root, "b", kSummary).has_value());
  // A leftover file that is not a marker keeps the folder alive after its marker is removed.
  write_text(root / "b" / "x.json.tmp", "leftover");

  delete_pending_stop(root, "b");
  EXPECT_TRUE(fs::exists(root / "b")) << "a folder with a leftover file stays";
  // Deleting an already-absent marker must be harmless.
  delete_pending_stop(root, "b");  // nothing to delete: no failure
  delete_recording_marker(root, "a");
  EXPECT_FALSE(fs::exists(root / "a"));
  // The root stays while folder b still holds its leftover file.
  EXPECT_TRUE(fs::exists(root));
  fs::remove(root / "b" / "x.json.tmp");
  delete_recording_marker(root, "b");
  EXPECT_FALSE(fs::exists(root)) << "the root goes with its last folder";
}

class InterruptedTest : public ::testing::Test {
 protected:
  // Nothing is created here; each test makes the outbox through its first write.
  void SetUp() override {
    captures_ = dir_.path() / "captures";
    root_ = captures_ / "kavro-outbox";
  }
  // Surrounding spaces in the setting are tolerated, since every command below still finds the
  // outbox through it.
  std::string setting() const { return "  " + captures_.string() + " "; }
  TempDir dir_;
  fs::path captures_;
  fs::path root_;
};

TEST_F(InterruptedTest, ReadyUploadingAndLive) {
  ASSERT_TRUE(write_recording_marker(root_, "idle-lesson", 10).has_value());
  ASSERT_TRUE(write_recording_marker(root_, "queued-lesson", 20).has_value());
  ASSERT_TRUE(write_recording_marker(root_, "live-lesson", 5).has_value());
  ASSERT_TRUE(write_recording_marker(root_, "stopped-lesson", 1).has_value());
  ASSERT_TRUE(write_pending_stop(root_, "stopped-lesson", kSummary).has_value());
  ItemSequence sequence;
  ASSERT_TRUE(enqueue_screenshot(sequence, root_, make_screenshot("queued-lesson", 0, 10)).has_value());
  ASSERT_TRUE(enqueue_screenshot(sequence, root_, make_screenshot("live-lesson", 0, 10)).has_value());
  // Items in the held folder do not make a lesson "uploading".
  ASSERT_TRUE(enqueue_screenshot(sequence, captures_ / "kavro-held", make_screenshot("idle-lesson", 0, 10))
                  .has_value());

  // With no live lesson, a marked lesson with queued items is uploading and one without is ready.
  // stopped-lesson is absent because its stop is on record.
  EXPECT_EQ(interrupted_recordings(std::nullopt, setting()),
            (InterruptedRecordings{{"idle-lesson"}, {"live-lesson", "queued-lesson"}}));
  // The live lesson is excluded from both lists.
  auto live = interrupted_recordings(std::string("live-lesson"), setting());
  EXPECT_EQ(live, (InterruptedRecordings{{"idle-lesson"}, {"queued-lesson"}}));
  EXPECT_EQ(dump_json(interrupted_recordings_command(std::string("live-lesson"), setting()).value()),
            "{\"ready\":[\"idle-lesson\"],\"uploading\":[\"queued-lesson\"]}");
  // A captures folder that does not exist gives two empty lists, not an error.
  EXPECT_EQ(dump_json(interrupted_recordings_command(std::nullopt, (dir_.path() / "nothing").string()).value()),
            "{\"ready\":[],\"uploading\":[]}");
}

TEST_F(InterruptedTest, ClearingLeavesTheLiveLessonAndClearsDamagedMarkers) {
  ASSERT_TRUE(write_recording_marker(root_, "live-lesson", 5).has_value());
  fs::create_directories(root_ / "damaged");
  write_text(root_ / "damaged" / "recording.mark", "{");

  // Clearing the live lesson succeeds with a null result but leaves its marker in place.
  EXPECT_EQ(clear_interrupted_recording_command(std::string("live-lesson"), setting(), "live-lesson").value(),
            Json(nullptr));
  EXPECT_TRUE(fs::exists(root_ / "live-lesson" / "recording.mark"));
  // A marker that cannot be parsed is still cleared by folder, and its emptied folder goes.
  clear_recording_marker(std::string("live-lesson"), setting(), "damaged");
  EXPECT_FALSE(fs::exists(root_ / "damaged"));
  clear_recording_marker(std::nullopt, setting(), "live-lesson");
  EXPECT_FALSE(fs::exists(root_)) << "the last marker takes the outbox root with it";
  // An id that would climb out of the outbox only ever names a folder inside it.
  fs::create_directories(captures_ / "x");
  write_text(captures_ / "x" / "recording.mark", "{}");
  // The id is confined to a folder inside the outbox, so the marker beside the outbox is
  // untouched.
  clear_recording_marker(std::nullopt, setting(), "../x");
  EXPECT_TRUE(fs::exists(captures_ / "x" / "recording.mark"));
}

TEST_F(InterruptedTest, PendingWorkIsQueuedItemsOrAReadableStop) {
  // No captures folder on disk means no pending work.
  EXPECT_FALSE(outbox_has_pending_work(setting()));
  ASSERT_TRUE(write_recording_marker(root_, "a", 1).has_value());
  EXPECT_FALSE(outbox_has_pending_work(setting())) << "recording markers do not count";
  ItemSequence sequence;
  ASSERT_TRUE(enqueue_screenshot(sequence, captures_ / "kavro-held", make_screenshot("a", 0, 10)).has_value());
  EXPECT_FALSE(outbox_has_pending_work(setting())) << "the held folder does not count";
  fs::create_directories(root_ / "b");
  write_text(root_ / "b" / "pending.stop", "damaged");
  // A stop only counts when it parses.
  EXPECT_FALSE(outbox_has_pending_work(setting())) << "an unreadable stop does not count";
  ASSERT_TRUE(write_pending_stop(root_, "c", kSummary).has_value());
  EXPECT_TRUE(outbox_has_pending_work(setting()));
  delete_pending_stop(root_, "c");
  EXPECT_FALSE(outbox_has_pending_work(setting()));
  // A queued item in the outbox counts as work even with no stop on record.
  ASSERT_TRUE(enqueue_screenshot(sequence, root_, make_screenshot("a", 1, 10)).has_value());
  EXPECT_TRUE(outbox_has_pending_work(setting()));
}

}  // namespace
}  // namespace kavro::outbox
