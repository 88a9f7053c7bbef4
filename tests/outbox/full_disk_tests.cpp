/*
 * Runs enqueue and the marker writers against a 1 MiB tmpfs that is deliberately filled, to check
 * how they behave when the disk runs out. SmallDisk mounts the tmpfs and uses a single filler file
 * so that an exact number of free pages remains. FullDiskTest creates that disk lazily through
 * mount_disk. The disk is needed only after KAVRO_TEST_NEEDS(mounts) has confirmed mounting is
 * allowed. Each test then checks four things: the returned error text, that the upload buffers are
 * wiped, that no partial files remain, and that items or markers written before the failure still
 * read back unchanged.
 */
#include <sys/mount.h>
#include <sys/statvfs.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "outbox/enqueue.h"
#include "outbox/file_ops.h"
#include "outbox/layout.h"
#include "outbox/manifest.h"
#include "outbox/markers.h"
#include "support/privileges.h"
#include "test_support.h"

namespace kavro::outbox {
namespace {
namespace fs = std::filesystem;
using namespace testing;

// The exact text every out-of-space failure must produce, whether it came from a payload, a
// manifest or a marker write.
constexpr const char* kNoSpace = "Failed to write outbox file: No space left on device";

// A 1 MiB tmpfs mounted for the test and unmounted after it.
class SmallDisk {
 public:
  // Mount failure (for example without the privilege to mount) is not thrown; it is kept in error_
  // with mounted_ left false, so mount_disk can report it through a fatal assertion.
  explicit SmallDisk(const fs::path& where) : where_(where) {
    fs::create_directories(where_);
    // size=1m caps the disk so the tests can fill it cheaply, and mode=0700 sets the mount root's
    // permissions.
    if (::mount("tmpfs", where_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=1m,mode=0700") != 0) {
      error_ = std::strerror(errno);
      return;
    }
    mounted_ = true;
  }
  ~SmallDisk() {
    // Unmounted only if the mount succeeded; MNT_DETACH detaches the mount even if something under
    // it is still open.
    if (mounted_) ::umount2(where_.c_str(), MNT_DETACH);
  }
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;

  bool mounted() const { return mounted_; }
  const std::string& error() const { return error_; }
  const fs::path& path() const { return where_; }

  // Reports f_bavail, the blocks an unprivileged writer may still use, which is the count
  // leave_free and the tests compare against.
  std::size_t free_pages() const {
    struct statvfs st{};
    ::statvfs(where_.c_str(), &st);
    return st.f_bavail;
  }
  // Fills the disk so that exactly `pages` pages stay free.
  void leave_free(std::size_t pages) {
    // The old filler goes first so free_pages() counts everything except the filler, letting each
    // call set a new level from scratch.
    fs::remove(filler());
    // Works in 4096-byte pages: with 10 pages free and pages = 2 it writes 8 × 4096 = 32768 bytes,
    // and the next assertion checks that exactly 2 remain. pages must not exceed the count free
    // once the filler is gone, since the subtraction is unsigned.
    const std::size_t fill = (free_pages() - pages) * 4096;
    ASSERT_TRUE(write_file_synced(filler(), std::vector<std::uint8_t>(fill, 0xAB)).has_value());
    ASSERT_EQ(free_pages(), pages);
  }
  // Removing the filler gives back every page it held, leaving only the items themselves on the
  // disk.
  void free_all() { fs::remove(filler()); }

 private:
  fs::path filler() const { return where_ / "filler"; }
  fs::path where_;
  bool mounted_ = false;
  std::string error_;
};

// The tests apply this to an upload after handing it to enqueue, success or failure, and expect
// both the size and every byte of its allocation to be cleared.
bool wiped(const PayloadBuffer& buffer) { return buffer.empty() && all_zero(buffer.allocation()); }

// Each test first says that it needs to mount (KAVRO_TEST_NEEDS), then mounts its small disk.
class FullDiskTest : public ::testing::Test {
 protected:
  void mount_disk() {
    // The disk is built here rather than in the fixture so that a test skipped by KAVRO_TEST_NEEDS
    // never tries to mount. Because disk_ is declared after dir_, it is destroyed first, so the
    // tmpfs is unmounted before the temporary folder is removed.
    disk_.emplace(dir_.path() / "disk");
    ASSERT_TRUE(disk_->mounted()) << "cannot mount a small tmpfs here: " << disk_->error();
    // The outbox sits two folders below the mount point, so enqueue has to create those folders on
    // the small disk too.
    outbox_ = disk_->path() / "captures" / "kavro-outbox";
  }
  TempDir dir_;
  std::optional<SmallDisk> disk_;
  fs::path outbox_;
  ItemSequence sequence_;
};

// What was queued before the disk filled must read as it was written.
void expect_intact(const fs::path& manifest_path, std::uint64_t index) {
  auto manifest = parse_outbox_manifest(read_text(manifest_path));
  ASSERT_TRUE(manifest.has_value()) << manifest.error();
  const auto& shot = std::get<OutboxManifest::Screenshot>(manifest->item);
  // A screenshot queued with index i carries 4096 bytes made from jpeg_seed(i), so this compares
  // the whole payload, not just its presence.
  EXPECT_TRUE(matches_pattern(read_text(manifest_path.parent_path() / shot.jpeg_file), 4096, jpeg_seed(index)));
}

TEST_F(FullDiskTest, RealChunksUntilTheDiskIsFull) {
  KAVRO_TEST_NEEDS(mounts);
  ASSERT_NO_FATAL_FAILURE(mount_disk());
  // Two WAV files of this size take about 625 KiB. One chunk plus its manifest fits in 1 MiB, and
  // a second chunk cannot.
  const std::size_t wav = 320044;
  std::vector<fs::path> queued;
  std::string failure;
  // At most 10 chunks are tried, and the loop stops at the first failure so only one failed item
  // has to be cleaned up.
  for (std::uint64_t i = 0; i < 10 && failure.empty(); ++i) {
    AudioChunkUpload chunk = make_chunk("lesson", i, wav);
    auto result = enqueue_audio_chunk(sequence_, outbox_, std::move(chunk));
    // Checked on every pass, so the wipe is required on the failing enqueue as well as on the one
    // that succeeded.
    EXPECT_TRUE(wiped(chunk.tutor_wav) && wiped(chunk.student_wav)) << "chunk " << i;
    if (result) queued.push_back(*result);
    else failure = result.error();
  }
  ASSERT_EQ(queued.size(), 1u) << "1 MiB holds one chunk of two 320 044-byte files";
  EXPECT_EQ(failure, kNoSpace);
  // Only the complete item is left: the failed one's partial files are gone.
  EXPECT_EQ(names_in(outbox_ / "lesson").size(), 3u);
  EXPECT_EQ(count_outbox_manifests(outbox_), 1u);
  auto manifest = parse_outbox_manifest(read_text(queued[0]));
  ASSERT_TRUE(manifest.has_value());
  const auto& audio = std::get<OutboxManifest::Audio>(manifest->item);
  EXPECT_TRUE(matches_pattern(read_text(outbox_ / "lesson" / audio.tutor_file), wav, tutor_seed(0)));
  EXPECT_TRUE(matches_pattern(read_text(outbox_ / "lesson" / audio.student_file), wav, student_seed(0)));
}

TEST_F(FullDiskTest, EveryFailurePointCleansUpAndHarmsNothing) {
  KAVRO_TEST_NEEDS(mounts);
  ASSERT_NO_FATAL_FAILURE(mount_disk());
  struct Case {
    const char* what;
    std::size_t free_pages;
    bool audio;
    std::size_t payload_size;
  };
  // Each case sets the free pages so the write fails at a different step. With 1 page free, a
  // 4096-byte screenshot payload fits exactly and leaves no room for its manifest. An 8192-byte
  // payload, by contrast, fills that page and then fails.
  const Case cases[] = {
      {"no room for the first payload", 0, false, 4096},
      {"the first payload fills the disk partway", 1, false, 8192},
      {"no room for the manifest", 1, false, 4096},
      {"no room for the second payload", 1, true, 4096},
      {"the second payload fills the disk partway", 2, true, 8192},
      {"no room for the audio manifest", 2, true, 4096},
  };
  // Queued once before all cases so every case can confirm that a failure leaves an earlier item
  // untouched.
  auto earlier = enqueue_screenshot(sequence_, outbox_, make_screenshot("lesson", 1, 4096));
  ASSERT_TRUE(earlier.has_value()) << earlier.error();
  const auto before = names_in(outbox_ / "lesson");

  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Resets the free count before each case, since the previous case's filler is still on the
    // disk.
    disk_->leave_free(c.free_pages);
    std::expected<fs::path, std::string> result;
    if (c.audio) {
      AudioChunkUpload chunk = make_chunk("lesson", 2, c.payload_size);
      result = enqueue_audio_chunk(sequence_, outbox_, std::move(chunk));
      EXPECT_TRUE(wiped(chunk.tutor_wav) && wiped(chunk.student_wav));
    } else {
      ScreenshotUpload shot = make_screenshot("lesson", 2, c.payload_size);
      result = enqueue_screenshot(sequence_, outbox_, std::move(shot));
      EXPECT_TRUE(wiped(shot.jpeg));
    }
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), kNoSpace);
    EXPECT_EQ(names_in(outbox_ / "lesson"), before) << "nothing of the failed item stays";
    // Returning to exactly c.free_pages shows that the blocks written by the failed item's partial
    // files were released, not just unlinked names left behind.
    EXPECT_EQ(disk_->free_pages(), c.free_pages) << "every page the failed item took is given back";
    expect_intact(*earlier, 1);
  }

  // Once there is room again the outbox takes items as before.
  disk_->free_all();
  // Freeing the filler shows that a disk-full failure leaves no state behind that would block
  // later enqueues; two manifests means the earlier item and this one, and none from the failed
  // cases.
  auto after = enqueue_screenshot(sequence_, outbox_, make_screenshot("lesson", 3, 4096));
  ASSERT_TRUE(after.has_value()) << after.error();
  EXPECT_EQ(count_outbox_manifests(outbox_), 2u);
}

TEST_F(FullDiskTest, MarkersKeepTheirLastGoodContent) {
  KAVRO_TEST_NEEDS(mounts);
  ASSERT_NO_FATAL_FAILURE(mount_disk());
  const StopSummary first{4, 5, 0, {}};
  ASSERT_TRUE(write_pending_stop(outbox_, "lesson", first).has_value());
  ASSERT_TRUE(write_recording_marker(outbox_, "lesson", 1000).has_value());
  // With no page free, even a rewrite of an existing marker has nowhere to put its new content.
  disk_->leave_free(0);
  // The replacement summary fails, and the check after it shows that the stored pending stop still
  // holds first.
  EXPECT_EQ(write_pending_stop(outbox_, "lesson", StopSummary{9, 9, 9, {1, 2, 3}}).error(), kNoSpace);
  EXPECT_EQ(write_recording_marker(outbox_, "other", 2000).error(), kNoSpace);
  // Only the two markers remain in the folder, so neither failed write left a temporary file
  // beside them.
  EXPECT_EQ(names_in(outbox_ / "lesson"), (std::vector<std::string>{"pending.stop", "recording.mark"}));
  ASSERT_EQ(list_pending_stops(outbox_).size(), 1u);
  EXPECT_EQ(list_pending_stops(outbox_)[0].summary, first);
  // A marker for a session with no folder yet fails without leaving any file in that folder.
  EXPECT_TRUE(names_in(outbox_ / "other").empty());
}

}  // namespace
}  // namespace kavro::outbox
