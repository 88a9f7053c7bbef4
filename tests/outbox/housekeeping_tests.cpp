/*
 * Tests the outbox housekeeping: ordering queued manifests for upload, removing stale item files,
 * moving a session folder from the held root to the outbox, and deleting sessions, items and empty
 * folders. The fixtures are built as plain files in temporary folders, where touch writes each
 * file's own name as its content so a later read shows which file ended up where. For moves,
 * MoveWatch uses inotify on the destination to record the order in which names appeared there.
 * That order is how the tests check that every payload arrives before any manifest.
 */
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "outbox/housekeeping.h"
#include "outbox/layout.h"
#include "test_support.h"

namespace kavro::outbox {
namespace {
namespace fs = std::filesystem;
using namespace testing;

// Creates any missing parent folders first, so a fixture can name files several levels deep in one
// call.
void touch(const fs::path& path) {
  fs::create_directories(path.parent_path());
  write_text(path, path.filename().string());
}

// Turns absolute results into paths relative to the outbox root so expected lists can be written
// as short literals.
std::vector<std::string> relative(const std::vector<fs::path>& paths, const fs::path& root) {
  std::vector<std::string> out;
  for (const auto& p : paths) out.push_back(p.lexically_relative(root).string());
  return out;
}

TEST(ListQueuedManifests, LiveSessionFirstThenByFolderThenByName) {
  TempDir dir;
  const fs::path root = dir.path();
  // Only files ending exactly in .json count as manifests; the .json.tmp, WAV, JPEG and marker
  // files are there to be left out.
  for (const char* name : {"A/002.json", "A/001.json", "B/001.json", "B/000.json", "C/001.json", "C/001.json.tmp",
                           "C/001_tutor.wav", "C/002.jpg", "C/pending.stop", "C/recording.mark", "C/x.stop",
                           "C/y.mark", "a/001.json"}) {
    touch(root / name);
  }
  touch(root / "loose.json");  // files in the root are not session folders
  // A linked folder is not followed, live or not: its files are not the outbox's to send or remove.
  TempDir elsewhere;
  touch(elsewhere.path() / "precious.json");
  // Two links to the same outside folder: B-link, which would sort among real folders, and L,
  // which is passed as the live session below.
  fs::create_directory_symlink(elsewhere.path(), root / "B-link");
  fs::create_directory_symlink(elsewhere.path(), root / "L");

  // The live session B comes first, then the rest by folder and by name. Sorting is byte order, so
  // "C" comes before "a".
  EXPECT_EQ(relative(list_queued_manifests(root, "B"), root),
            (std::vector<std::string>{"B/000.json", "B/001.json", "A/001.json", "A/002.json", "C/001.json",
                                      "a/001.json"}));
  // A live lesson without a folder changes nothing; B then sorts between A and C.
  EXPECT_EQ(relative(list_queued_manifests(root, "D"), root),
            (std::vector<std::string>{"A/001.json", "A/002.json", "B/000.json", "B/001.json", "C/001.json",
                                      "a/001.json"}));
  EXPECT_EQ(list_queued_manifests(root, std::nullopt), list_queued_manifests(root, "D"));
  // A live id whose folder is a link is treated as having no live folder, so the list matches the
  // one for "D".
  EXPECT_EQ(list_queued_manifests(root, "L"), list_queued_manifests(root, "D"));
  EXPECT_TRUE(list_queued_manifests(root / "missing", "B").empty());
}

TEST(ListQueuedManifests, LiveIdIsMatchedThroughItsFolderName) {
  TempDir dir;
  touch(dir.path() / "a" / "1.json");
  touch(dir.path() / "x_y" / "1.json");
  // The live id is converted to its folder name before matching, so "x/y" picks out x_y and lists
  // it before a.
  EXPECT_EQ(relative(list_queued_manifests(dir.path(), "x/y"), dir.path()),
            (std::vector<std::string>{"x_y/1.json", "a/1.json"}));
}

// The destination's names in the order they appeared there.
class MoveWatch {
 public:
  // Watches for renames into the folder and for newly created names, so arrivals are recorded
  // whether a file is renamed in or created there. Non-blocking, so arrivals() can drain the queue
  // without waiting.
  explicit MoveWatch(const fs::path& dir) : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    inotify_add_watch(fd_, dir.c_str(), IN_MOVED_TO | IN_CREATE);
  }
  ~MoveWatch() { close(fd_); }
  std::vector<std::string> arrivals() {
    std::vector<std::string> names;
    // Aligned for inotify_event so each record in the buffer can be read through the cast below.
    alignas(inotify_event) char buffer[8192];
    for (;;) {
      ssize_t n = read(fd_, buffer, sizeof buffer);
      // With IN_NONBLOCK, read fails with EAGAIN once the queue is empty, which ends the drain.
      if (n <= 0) break;
      for (char* p = buffer; p < buffer + n;) {
        auto* event = reinterpret_cast<inotify_event*>(p);
        // Records with no name concern the watched folder itself rather than an entry in it, so
        // they are skipped.
        if (event->len > 0) names.emplace_back(event->name);
        // Each record is the fixed header plus len bytes of name, and len already includes the
        // padding, so this lands on the next record.
        p += sizeof(inotify_event) + event->len;
      }
    }
    return names;
  }

 private:
  int fd_;
};

// Item files whose manifest is gone are removed once old; fresh ones (an enqueue or a move may be
// between a payload and its manifest) and everything a manifest names or that is no item file stay.
TEST(OrphanItemFiles, OldItemFilesWithoutAManifestGo) {
  TempDir dir;
  const fs::path root = dir.path();
  const fs::path s = root / "s";
  fs::create_directories(s);
  const std::string kept_base = "001733990000123_000001_audio_000001";
  const std::string gone_base = "001733990000123_000002_audio_000002";
  for (const std::string& name : {kept_base + ".json", kept_base + "_tutor.wav", kept_base + "_student.wav",
                                 gone_base + "_tutor.wav", gone_base + "_student.wav", gone_base + ".json.tmp",
                                 std::string("001733990000123_000003_screen_000003.jpg"), std::string("pending.stop"),
                                 std::string("recording.mark"), std::string("notes.txt"), std::string("fresh.jpg")}) {
    write_text(s / name, "x");
  }
  // A link counts as an item file by its own name and age; it points at /dev/zero only to show
  // that the target is never touched.
  fs::create_symlink("/dev/zero", s / "linked_tutor.wav");
  const auto old = fs::file_time_type::clock::now() - std::chrono::hours(2);
  for (const auto& entry : fs::directory_iterator(s)) {
    // Links are skipped here because last_write_time follows the link to its target; the link
    // itself is aged below with utimensat.
    if (entry.path().filename() != "fresh.jpg" && !entry.is_symlink()) fs::last_write_time(entry.path(), old);
  }
  // The access time is left alone (UTIME_OMIT) and the modification time is set two hours back
  // with no nanoseconds.
  struct timespec times[2] = {{0, UTIME_OMIT}, {::time(nullptr) - 7200, 0}};
  // AT_SYMLINK_NOFOLLOW makes the call change the link itself rather than /dev/zero.
  ASSERT_EQ(::utimensat(AT_FDCWD, (s / "linked_tutor.wav").c_str(), times, AT_SYMLINK_NOFOLLOW), 0);

  // Five go: the two WAV files and the .json.tmp of gone_base, the screenshot JPEG that has no
  // manifest, and the aged link. fresh.jpg stays because its time is still current.
  EXPECT_EQ(remove_orphan_item_files(root), 5u);
  EXPECT_EQ(names_in(s), (std::vector<std::string>{kept_base + ".json", kept_base + "_student.wav",
                                                   kept_base + "_tutor.wav", "fresh.jpg", "notes.txt",
                                                   "pending.stop", "recording.mark"}));
  EXPECT_EQ(remove_orphan_item_files(root / "missing"), 0u);
}

TEST(MoveSessionDir, PayloadsArriveBeforeAnyManifest) {
  TempDir dir;
  const fs::path held = dir.path() / "kavro-held";
  const fs::path outbox = dir.path() / "kavro-outbox";
  for (const char* name : {"1.json", "1_tutor.wav", "1_student.wav", "2.json", "2.jpg"}) touch(held / "s" / name);
  fs::create_directories(outbox / "s");
  MoveWatch watch(outbox / "s");

  // Five files are moved: two manifests and three payloads.
  EXPECT_EQ(move_session_dir(held, outbox, "s"), 5u);
  const auto arrived = watch.arrivals();
  ASSERT_EQ(arrived.size(), 5u);
  // There are three payloads, so requiring the first three arrivals to be non-manifests means
  // every payload arrived before either manifest. A reader that sees a manifest can therefore
  // expect its payloads to be present.
  for (std::size_t i = 0; i < 3; ++i) EXPECT_NE(fs::path(arrived[i]).extension(), ".json") << arrived[i];
  EXPECT_EQ(names_in(outbox / "s"),
            (std::vector<std::string>{"1.json", "1_student.wav", "1_tutor.wav", "2.jpg", "2.json"}));
  EXPECT_EQ(read_text(outbox / "s" / "2.jpg"), "2.jpg");
  EXPECT_FALSE(fs::exists(held / "s")) << "the emptied source folder goes";
  EXPECT_TRUE(fs::exists(held)) << "the source root stays";
}

TEST(MoveSessionDir, ReplacesSameNamesAndLeavesFoldersInside) {
  TempDir dir;
  touch(dir.path() / "held" / "s" / "1.json");
  touch(dir.path() / "held" / "s" / "inner" / "x.json");
  fs::create_directories(dir.path() / "out" / "s");
  write_text(dir.path() / "out" / "s" / "1.json", "older");
  // Only files directly inside the session folder count. 1.json replaces the older copy, while the
  // inner folder and its file stay behind in the source.
  EXPECT_EQ(move_session_dir(dir.path() / "held", dir.path() / "out", "s"), 1u);
  EXPECT_EQ(read_text(dir.path() / "out" / "s" / "1.json"), "1.json");
  EXPECT_TRUE(fs::exists(dir.path() / "held" / "s" / "inner" / "x.json"));
}

TEST(MoveSessionDir, NothingToMoveOrNowhereToGo) {
  TempDir dir;
  EXPECT_EQ(move_session_dir(dir.path() / "held", dir.path() / "out", "s"), 0u);
  // A missing source returns 0 without creating the destination root.
  EXPECT_FALSE(fs::exists(dir.path() / "out")) << "a missing source creates nothing";

  touch(dir.path() / "held" / "s" / "1.json");
  touch(dir.path() / "held" / "s" / "1.jpg");
  write_text(dir.path() / "blocked", "a file where the destination root should be");
  // Here the destination root is a regular file, so nothing is moved and both source files stay
  // where they were.
  EXPECT_EQ(move_session_dir(dir.path() / "held", dir.path() / "blocked", "s"), 0u);
  EXPECT_EQ(names_in(dir.path() / "held" / "s"), (std::vector<std::string>{"1.jpg", "1.json"}));
}

TEST(Removal, SessionDirsItemsAndEmptyFolders) {
  TempDir dir;
  const fs::path root = dir.path() / "kavro-held";
  for (const char* name : {"a/1.json", "a/1.jpg", "b/deep/x", "c/y"}) touch(root / name);
  touch(root / "stray");
  // Counts the session folders removed (a, b and c), while a plain file in the root stays.
  EXPECT_EQ(remove_all_session_dirs(root), 3u);
  EXPECT_EQ(names_in(root), std::vector<std::string>{"stray"});
  EXPECT_EQ(remove_all_session_dirs(dir.path() / "missing"), 0u);

  touch(root / "d" / "1.json");
  EXPECT_TRUE(remove_session_dir(root, "d").has_value());
  EXPECT_FALSE(fs::exists(root / "d"));

  const fs::path folder = dir.path() / "kavro-outbox" / "s";
  for (const char* name : {"1.json", "1_tutor.wav", "1_student.wav", "2.json"}) touch(folder / name);
  const std::vector<fs::path> payloads{folder / "1_tutor.wav", folder / "gone.wav", folder / "1_student.wav"};
  // Removes the manifest and the payloads it was given. gone.wav does not exist, and that does not
  // stop the other payloads from being removed.
  remove_queued_item(folder / "1.json", payloads);
  EXPECT_EQ(names_in(folder), std::vector<std::string>{"2.json"});
  // The folder still holds 2.json, so it is kept.
  remove_dir_if_empty(folder);
  EXPECT_TRUE(fs::exists(folder));
  remove_queued_item(folder / "2.json", {});
  remove_dir_if_empty(folder);
  EXPECT_FALSE(fs::exists(folder));
  remove_dir_if_empty(folder);  // already gone: no failure
}

}  // namespace
}  // namespace kavro::outbox
