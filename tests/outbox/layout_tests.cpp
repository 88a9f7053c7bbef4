/*
 * Tests how outbox names and locations are computed. session_dir_name maps an arbitrary session id
 * to one folder name. item_base_name builds a file stem from a time, a sequence number, a kind and
 * an index, and ItemSequence supplies the wrapping sequence numbers. captures_root, outbox_root
 * and held_root resolve the user's folder setting, falling back to a private data folder under
 * XDG_DATA_HOME. The counting helpers check which files count as queued manifests.
 */
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "outbox/captures.h"
#include "outbox/enqueue.h"
#include "outbox/layout.h"
#include "test_support.h"

namespace kavro::outbox {
namespace {
namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_text;

TEST(SessionDirName, MapsEveryIdToOneSafeFolderName) {
  const std::string uuid = "3f2b9c1e-7a4d-4e8b-9c2f-1a2b3c4d5e6f";
  struct Case {
    std::string id;
    std::string expected;
  };
  // Each character that may not appear, not each byte, becomes a single "_". Dots are replaced
  // too, so ".." cannot climb out of the outbox.
  const Case cases[] = {
      {"", "session"},
      {uuid, uuid},
      {"ab c/\xC3\xA4", "ab_c__"},  // space, slash and a-umlaut each become one "_"
      {"../x", "___x"},
      {"..", "__"},
      {"a.b\\c", "a_b_c"},
      {"a\xFF" "b", "a_b"},  // a byte that is not UTF-8
      {std::string(100, 'k'), std::string(96, 'k')},
      {std::string(94, 'k') + "\xC3\xA4\xC3\xA4\xC3\xA4", std::string(94, 'k') + "__"},
      {"\xF0\x9F\x98\x80", "_"},  // one character outside the BMP
  };
  for (const auto& c : cases) {
    EXPECT_EQ(session_dir_name(c.id), c.expected) << c.id;
  }
}

TEST(ItemBaseName, PadsToMinimumWidthsWithoutCutting) {
  // The widths are minimums of 15, 6 and 6 digits. An index of 1234567 has seven digits and is
  // kept whole.
  EXPECT_EQ(item_base_name(1733990000123, 42, ItemKind::Audio, 7), "001733990000123_000042_audio_000007");
  EXPECT_EQ(item_base_name(1733990000123, 42, ItemKind::Audio, 1234567), "001733990000123_000042_audio_1234567");
  EXPECT_EQ(item_base_name(0, 0, ItemKind::Screenshot, 0), "000000000000000_000000_screen_000000");
  // Likewise a 16-digit time is kept whole.
  EXPECT_EQ(item_base_name(1234567890123456, 999999, ItemKind::Screenshot, 3),
            "1234567890123456_999999_screen_000003");
}

TEST(ItemSequence, WrapsAtOneMillionAndCountsOncePerTake) {
  // Starts two below the wrap point so the third take shows 999999 followed by 0.
  ItemSequence sequence(999998);
  EXPECT_EQ(sequence.take(), 999998u);
  EXPECT_EQ(sequence.take(), 999999u);
  EXPECT_EQ(sequence.take(), 0u);
  EXPECT_EQ(sequence.take(), 1u);
}

class CapturesRootTest : public ::testing::Test {
 protected:
  // XDG_DATA_HOME is process-wide, so its old value is saved here and restored in TearDown for the
  // tests that follow.
  void SetUp() override {
    const char* saved = std::getenv("XDG_DATA_HOME");
    saved_ = saved ? std::optional<std::string>(saved) : std::nullopt;
    setenv("XDG_DATA_HOME", (dir_.path() / "data").c_str(), 1);
  }
  void TearDown() override {
    if (saved_) setenv("XDG_DATA_HOME", saved_->c_str(), 1);
    else unsetenv("XDG_DATA_HOME");
  }
  // The private data folder these tests expect under XDG_DATA_HOME.
  fs::path data_dir() const { return dir_.path() / "data" / "app.kavro.marlune"; }
  TempDir dir_;
  std::optional<std::string> saved_;
};

TEST_F(CapturesRootTest, EmptyOrBlankSettingMeansThePrivateDataFolder) {
  for (const char* setting : {"", "   ", "\t\n", "\xE3\x80\x80"}) {  // the last is U+3000
    auto root = captures_root(setting);
    ASSERT_TRUE(root.has_value()) << root.error();
    EXPECT_EQ(*root, data_dir() / "kavro-captures");
  }
  // Computing the blank-setting root creates the private data folder with mode 0700 but not
  // kavro-captures inside it.
  EXPECT_EQ(testing::mode_of(data_dir()), 0700u);
  EXPECT_FALSE(fs::exists(data_dir() / "kavro-captures")) << "computing the root creates nothing";
}

TEST_F(CapturesRootTest, ChosenFolderIsTrimmedAndUsedAsGiven) {
  EXPECT_EQ(*captures_root("  /srv/Lessons \xC2\xA0"), fs::path("/srv/Lessons"));
  EXPECT_EQ(*captures_root("relative/dir"), fs::path("relative/dir"));
  // outbox_root and held_root trim the setting the same way and add their folder name to it.
  EXPECT_EQ(*outbox_root(" /srv/Lessons "), fs::path("/srv/Lessons/kavro-outbox"));
  EXPECT_EQ(*held_root("/srv/Lessons"), fs::path("/srv/Lessons/kavro-held"));
  EXPECT_EQ(*outbox_root(""), data_dir() / "kavro-captures" / "kavro-outbox");
}

TEST_F(CapturesRootTest, NoPrivateDataFolderIsAnErrorNotAFallback) {
  // A data folder that is a link is refused, so the captures root must not quietly go elsewhere.
  fs::create_directories(dir_.path() / "elsewhere");
  fs::create_directories(dir_.path() / "data");
  fs::create_directory_symlink(dir_.path() / "elsewhere", data_dir());
  // Only the blank setting depends on the data folder. The explicit folder on the next line still
  // resolves.
  EXPECT_FALSE(captures_root("").has_value());
  EXPECT_FALSE(outbox_root("").has_value());
  EXPECT_TRUE(captures_root("/srv/x").has_value());
}

TEST(Counting, OnlyManifestsInSessionFoldersCount) {
  TempDir dir;
  const fs::path root = dir.path() / "kavro-outbox";
  fs::create_directories(root / "a");
  fs::create_directories(root / "b");
  fs::create_directories(root / "c" / "nested.json");  // a folder named like a manifest counts
  // Of these, only 1.json and 2.json match exactly: the suffix test is case-sensitive and requires
  // ".json" at the end.
  for (const char* name : {"1.json", "2.json", "1_tutor.wav", "1.json.tmp", "pending.stop", "recording.mark",
                           "x.JSON", "json", "pending.stop.tmp"}) {
    write_text(root / "a" / name, "{}");
  }
  write_text(root / "b" / "3.json", "not even JSON");
  write_text(root / "stray.json", "{}");  // lies in the root itself

  EXPECT_EQ(count_json_files(root / "a"), 2u);
  EXPECT_EQ(count_json_files(root / "missing"), 0u);
  // 2 from a, 1 from b and 1 from c. Contents are not read, so b/3.json counts even though it is
  // not JSON, and the stray file in the root does not count.
  EXPECT_EQ(count_queued_manifests(root), std::optional<std::size_t>(4));
  EXPECT_EQ(count_outbox_manifests(root), 4u);
  EXPECT_EQ(count_session_manifests(root, "a"), 2u);
  EXPECT_EQ(count_session_manifests(root, "zzz"), 0u);
  // A missing root gives no count here, while count_outbox_manifests treats it as zero.
  EXPECT_EQ(count_queued_manifests(dir.path() / "missing"), std::nullopt);
  EXPECT_EQ(count_outbox_manifests(dir.path() / "missing"), 0u);
}

}  // namespace
}  // namespace kavro::outbox
