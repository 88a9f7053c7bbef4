#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <iostream>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "outbox/enqueue.h"
#include "outbox/file_ops.h"
#include "outbox/housekeeping.h"
#include "outbox/layout.h"
#include "outbox/manifest.h"
#include "test_support.h"

namespace kavro::outbox {
namespace {
namespace fs = std::filesystem;
using namespace testing;

constexpr std::size_t kWavSize = 320044;
const std::string kSession = "3f2b9c1e-7a4d-4e8b-9c2f-1a2b3c4d5e6f";

bool wiped(const PayloadBuffer& buffer) { return buffer.empty() && all_zero(buffer.allocation()); }

// Writes `n` minimal manifests spread over a few session folders, as if queued earlier.
void fill_manifests(const fs::path& root, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    const fs::path folder = root / fmt::format("old-{}", i % 7);
    fs::create_directories(folder);
    write_text(folder / fmt::format("{:06}.json", i), "{}");
  }
}

TEST(PayloadBuffer, WipeZerosTheWholeAllocation) {
  std::vector<std::uint8_t> bytes = pattern_bytes(1000, 1);
  bytes.reserve(4096);
  bytes.resize(10);  // most of the allocation lies beyond the length, still holding old bytes
  PayloadBuffer buffer(std::move(bytes));
  ASSERT_GE(buffer.capacity(), 4096u);
  ASSERT_FALSE(all_zero(buffer.allocation()));
  buffer.wipe();
  EXPECT_TRUE(wiped(buffer));

  PayloadBuffer moved_from(pattern_bytes(100, 2));
  PayloadBuffer target(std::move(moved_from));
  EXPECT_EQ(target.size(), 100u);
  EXPECT_TRUE(moved_from.empty());
}

TEST(PayloadBuffer, ReadsAWholeFileOrSaysWhyNot) {
  TempDir dir;
  const auto content = pattern_bytes(100000, 9);
  ASSERT_TRUE(write_file_synced(dir.path() / "a.wav", content).has_value());
  auto read = read_payload_file(dir.path() / "a.wav");
  ASSERT_TRUE(read.has_value()) << read.error().text;
  EXPECT_TRUE(std::equal(read->view().begin(), read->view().end(), content.begin(), content.end()));
  EXPECT_EQ(read_payload_file(dir.path() / "missing.wav").error().text, "No such file or directory");
  EXPECT_EQ(read_payload_file(dir.path()).error().text, "Is a directory");
  ASSERT_TRUE(write_file_synced(dir.path() / "empty.jpg", std::string_view()).has_value());
  EXPECT_TRUE(read_payload_file(dir.path() / "empty.jpg")->empty());
}

TEST(WriteOutboxManifest, ReplacesAnOlderFileAndLeavesNoTemporaryOnFailure) {
  TempDir dir;
  OutboxManifest manifest{OutboxManifest::Screenshot{.session_id = "s", .jpeg_file = "1.jpg"}};
  write_text(dir.path() / "1.json", "older");
  ASSERT_TRUE(write_outbox_manifest(dir.path() / "1.json", manifest).has_value());
  EXPECT_EQ(parse_outbox_manifest(read_text(dir.path() / "1.json")).value(), manifest);
  EXPECT_EQ(mode_of(dir.path() / "1.json"), 0600u);

  fs::create_directories(dir.path() / "2.json" / "inside");  // nothing can be renamed onto this
  auto blocked = write_outbox_manifest(dir.path() / "2.json", manifest);
  ASSERT_FALSE(blocked.has_value());
  EXPECT_TRUE(blocked.error().starts_with("Failed to finalize outbox manifest: ")) << blocked.error();
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"1.json", "2.json"}));
}

TEST(Enqueue, AudioChunkLandsAsTwoPayloadsAndAManifest) {
  TempDir dir;
  const fs::path root = dir.path() / "captures" / "kavro-outbox";  // nothing of it exists yet
  ItemSequence sequence(41);
  AudioChunkUpload chunk = make_chunk(kSession, 7, kWavSize);
  const std::uint64_t before = unix_ms_now();
  auto manifest_path = enqueue_audio_chunk(sequence, root, std::move(chunk));
  ASSERT_TRUE(manifest_path.has_value()) << manifest_path.error();
  EXPECT_TRUE(wiped(chunk.tutor_wav));
  EXPECT_TRUE(wiped(chunk.student_wav));

  const fs::path folder = root / kSession;
  EXPECT_EQ(manifest_path->parent_path(), folder);
  const std::string base = manifest_path->stem().string();
  EXPECT_TRUE(std::regex_match(base, std::regex(R"(\d{15}_000041_audio_000007)"))) << base;
  EXPECT_EQ(names_in(folder),
            (std::vector<std::string>{base + ".json", base + "_student.wav", base + "_tutor.wav"}));

  auto manifest = parse_outbox_manifest(read_text(*manifest_path));
  ASSERT_TRUE(manifest.has_value()) << manifest.error();
  const auto& audio = std::get<OutboxManifest::Audio>(manifest->item);
  EXPECT_EQ(audio.session_id, kSession);
  EXPECT_EQ(audio.chunk_index, 7u);
  EXPECT_EQ(audio.start_ms, 70000u);
  EXPECT_EQ(audio.end_ms, 80000u);
  EXPECT_EQ(audio.sample_rate, 16000u);
  EXPECT_EQ(audio.tutor_rms, 812.5f);
  EXPECT_EQ(audio.student_rms, 0.1f);
  EXPECT_EQ(audio.screenshots_count, 7u);
  EXPECT_EQ(audio.screenshots_discarded, 1u);
  EXPECT_EQ(audio.tutor_file, base + "_tutor.wav");
  EXPECT_EQ(audio.student_file, base + "_student.wav");
  EXPECT_GE(audio.created_at_ms, before);
  EXPECT_EQ(base.substr(0, 15), fmt::format("{:015}", audio.created_at_ms));

  EXPECT_TRUE(matches_pattern(read_text(folder / audio.tutor_file), kWavSize, tutor_seed(7)));
  EXPECT_TRUE(matches_pattern(read_text(folder / audio.student_file), kWavSize, student_seed(7)));
  // Private: the folders the enqueue made and every file it wrote.
  EXPECT_EQ(mode_of(root), 0700u);
  EXPECT_EQ(mode_of(folder), 0700u);
  for (const auto& name : names_in(folder)) EXPECT_EQ(mode_of(folder / name), 0600u) << name;
}

TEST(Enqueue, ScreenshotLandsAsJpegAndManifest) {
  TempDir dir;
  ItemSequence sequence;
  ScreenshotUpload shot = make_screenshot("lesson/../x", 3, 50000);
  auto manifest_path = enqueue_screenshot(sequence, dir.path(), std::move(shot));
  ASSERT_TRUE(manifest_path.has_value()) << manifest_path.error();
  EXPECT_TRUE(wiped(shot.jpeg));

  // The id's "/" and "." never reach the path.
  const fs::path folder = dir.path() / "lesson____x";
  EXPECT_EQ(manifest_path->parent_path(), folder);
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"lesson____x"});
  auto manifest = parse_outbox_manifest(read_text(*manifest_path));
  ASSERT_TRUE(manifest.has_value());
  const auto& s = std::get<OutboxManifest::Screenshot>(manifest->item);
  EXPECT_EQ(s.session_id, "lesson/../x");
  EXPECT_EQ(s.screenshot_index, 3u);
  EXPECT_EQ(s.timestamp_ms, 1733990000003u);
  EXPECT_EQ(s.width, 1920u);
  EXPECT_EQ(s.height, 1080u);
  EXPECT_EQ(s.diff_pct, 12.5f);
  EXPECT_EQ(s.hamming_distance, 17u);
  EXPECT_EQ(s.screenshots_count, 4u);
  EXPECT_EQ(s.screenshots_discarded, 2u);
  EXPECT_TRUE(std::regex_match(s.jpeg_file, std::regex(R"(\d{15}_000000_screen_000003\.jpg)"))) << s.jpeg_file;
  EXPECT_TRUE(matches_pattern(read_text(folder / s.jpeg_file), 50000, jpeg_seed(3)));
}

TEST(Enqueue, ItemsShareOneSequenceAndNameOrderIsCreationOrder) {
  TempDir dir;
  ItemSequence sequence;
  std::vector<fs::path> created;
  for (std::uint64_t i = 0; i < 4; ++i) {
    auto a = enqueue_audio_chunk(sequence, dir.path(), make_chunk(kSession, i, 100));
    auto s = enqueue_screenshot(sequence, dir.path(), make_screenshot(kSession, i, 100));
    ASSERT_TRUE(a && s);
    created.push_back(*a);
    created.push_back(*s);
  }
  EXPECT_EQ(list_queued_manifests(dir.path(), std::nullopt), created);
  EXPECT_EQ(sequence.take(), 8u);
}

TEST(Enqueue, CapacityIsFiveHundredManifestsPerRoot) {
  TempDir dir;
  const fs::path outbox = dir.path() / "kavro-outbox";
  const fs::path held = dir.path() / "kavro-held";
  fill_manifests(outbox, 499);
  fill_manifests(held, 600);  // the held root's items do not count against the outbox
  ItemSequence sequence;

  auto accepted = enqueue_audio_chunk(sequence, outbox, make_chunk(kSession, 1, 64));
  ASSERT_TRUE(accepted.has_value()) << accepted.error();
  EXPECT_EQ(count_outbox_manifests(outbox), 500u);

  AudioChunkUpload chunk = make_chunk("another", 2, 4096);
  auto refused = enqueue_audio_chunk(sequence, outbox, std::move(chunk));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "Outbox capacity limit reached");
  EXPECT_TRUE(wiped(chunk.tutor_wav));
  EXPECT_TRUE(wiped(chunk.student_wav));
  EXPECT_FALSE(fs::exists(outbox / "another")) << "a refused item creates no folder";
  ScreenshotUpload shot = make_screenshot(kSession, 3, 4096);
  EXPECT_EQ(enqueue_screenshot(sequence, outbox, std::move(shot)).error(), "Outbox capacity limit reached");
  EXPECT_TRUE(wiped(shot.jpeg));
  EXPECT_EQ(sequence.take(), 1u) << "a refused item takes no sequence number";

  // The held root is its own root: 600 there refuse the next held item, not an outbox one.
  EXPECT_EQ(enqueue_audio_chunk(sequence, held, make_chunk(kSession, 4, 64)).error(), "Outbox capacity limit reached");
}

TEST(Enqueue, FolderThatCannotBeMadeIsReportedAndBuffersAreWiped) {
  TempDir dir;
  write_text(dir.path() / "file", "a file where the root should be");
  ItemSequence sequence;
  AudioChunkUpload chunk = make_chunk(kSession, 1, 4096);
  auto result = enqueue_audio_chunk(sequence, dir.path() / "file", std::move(chunk));
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "Failed to create outbox dir: Not a directory");
  EXPECT_TRUE(wiped(chunk.tutor_wav));
  EXPECT_TRUE(wiped(chunk.student_wav));
  EXPECT_EQ(sequence.take(), 0u);
}

TEST(Enqueue, PayloadsWithoutManifestAreNeverCountedOrListed) {
  TempDir dir;
  fs::create_directories(dir.path() / kSession);
  write_text(dir.path() / kSession / "001_000001_audio_000001_tutor.wav", "half");
  write_text(dir.path() / kSession / "001_000001_audio_000001.json.tmp", "{\"kind\":");
  EXPECT_EQ(count_outbox_manifests(dir.path()), 0u);
  EXPECT_TRUE(list_queued_manifests(dir.path(), std::nullopt).empty());
}

// Plays the drain at its worst moment: removes the session folder as soon as it appears, before the
// enqueue has put a file into it; the next appearance (the enqueue making it again) is left alone,
// as a real drain removes a folder only once it has emptied it.
class FolderSnatcher {
 public:
  FolderSnatcher(const fs::path& root, const std::string& name) : folder_(root / name) {
    inotify_ = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    inotify_add_watch(inotify_, root.c_str(), IN_CREATE | IN_ONLYDIR);
    stop_ = eventfd(0, EFD_CLOEXEC);
    thread_ = std::thread([this] { run(); });
  }
  ~FolderSnatcher() {
    std::uint64_t one = 1;
    (void)!write(stop_, &one, sizeof one);
    thread_.join();
    close(inotify_);
    close(stop_);
  }
  int snatched() const { return snatched_.load(); }

 private:
  void run() {
    bool remove_next = true;
    alignas(inotify_event) char buffer[4096];
    for (;;) {
      pollfd fds[2] = {{inotify_, POLLIN, 0}, {stop_, POLLIN, 0}};
      if (poll(fds, 2, -1) < 0) continue;
      if (fds[1].revents != 0) return;
      ssize_t n = read(inotify_, buffer, sizeof buffer);
      for (char* p = buffer; n > 0 && p < buffer + n;) {
        auto* event = reinterpret_cast<inotify_event*>(p);
        p += sizeof(inotify_event) + event->len;
        if (event->len == 0 || folder_.filename() != event->name) continue;
        if (remove_next && rmdir(folder_.c_str()) == 0) ++snatched_;
        remove_next = !remove_next;
      }
    }
  }
  fs::path folder_;
  int inotify_ = -1;
  int stop_ = -1;
  std::atomic<int> snatched_{0};
  std::thread thread_;
};

TEST(Enqueue, SurvivesTheDrainRemovingTheEmptyFolderMeanwhile) {
  TempDir dir;
  const fs::path root = dir.path() / "kavro-outbox";
  fs::create_directories(root);
  ItemSequence sequence;
  std::vector<std::string> failures;
  int snatched = 0;
  {
    FolderSnatcher snatcher(root, kSession);
    for (std::uint64_t i = 0; i < 30; ++i) {
      auto path = enqueue_screenshot(sequence, root, make_screenshot(kSession, i, 16));
      if (!path) {
        failures.push_back(path.error());
        continue;
      }
      EXPECT_TRUE(matches_pattern(
          read_text(root / kSession /
                    std::get<OutboxManifest::Screenshot>(parse_outbox_manifest(read_text(*path))->item).jpeg_file),
          16, jpeg_seed(i)));
      // As the drain does after sending: the item goes, then its emptied folder.
      fs::remove_all(root / kSession);
    }
    snatched = snatcher.snatched();
  }
  std::cout << "[race] the folder was removed under " << snatched << " of 30 enqueues\n";
  EXPECT_TRUE(failures.empty()) << failures.size() << " failed, first: " << failures.front();
}

TEST(Enqueue, ConcurrentLoopsNeverCollide) {
  TempDir dir;
  ItemSequence sequence;
  auto loop = [&](bool audio) {
    for (std::uint64_t i = 0; i < 40; ++i) {
      auto ok = audio ? enqueue_audio_chunk(sequence, dir.path(), make_chunk(kSession, i, 256))
                      : enqueue_screenshot(sequence, dir.path(), make_screenshot(kSession, i, 256));
      ASSERT_TRUE(ok.has_value()) << ok.error();
    }
  };
  std::thread a(loop, true);
  std::thread b(loop, false);
  a.join();
  b.join();
  const auto manifests = list_queued_manifests(dir.path(), std::nullopt);
  EXPECT_EQ(manifests.size(), 80u);
  std::set<std::string> sequences;
  for (const auto& m : manifests) sequences.insert(m.filename().string().substr(16, 6));
  EXPECT_EQ(sequences.size(), 80u);
  EXPECT_EQ(names_in(dir.path() / kSession).size(), 80u + 40u * 2 + 40u);
}

}  // namespace
}  // namespace kavro::outbox
