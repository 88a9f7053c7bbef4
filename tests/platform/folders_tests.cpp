#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "platform/folders.h"
#include "support/privileges.h"
#include "support/temp_dir.h"

namespace kavro::platform {
namespace {
namespace fs = std::filesystem;

class FoldersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_xdg_ = std::getenv("XDG_DATA_HOME") ? std::getenv("XDG_DATA_HOME") : "";
    saved_home_ = std::getenv("HOME") ? std::getenv("HOME") : "";
  }
  void TearDown() override {
    setenv("XDG_DATA_HOME", saved_xdg_.c_str(), 1);
    setenv("HOME", saved_home_.c_str(), 1);
  }
  test::TempDir temp_;
  const fs::path root_ = temp_.path();
  std::string saved_xdg_, saved_home_;
};

TEST_F(FoldersTest, XdgDataHomeWinsAndTheFolderIsPrivate) {
  setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
  auto dir = user_data_dir();
  ASSERT_TRUE(dir.has_value()) << dir.error();
  EXPECT_EQ(*dir, root_ / "data" / "app.kavro.marlune");
  struct stat st{};
  ASSERT_EQ(stat(dir->c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(FoldersTest, RelativeXdgDataHomeIsIgnoredForHome) {
  setenv("XDG_DATA_HOME", "relative/data", 1);
  setenv("HOME", root_.c_str(), 1);
  auto dir = user_data_dir();
  ASSERT_TRUE(dir.has_value()) << dir.error();
  EXPECT_EQ(*dir, root_ / ".local/share/app.kavro.marlune");
}

TEST_F(FoldersTest, LoosePermissionsAreTightenedAndLinksRefused) {
  fs::create_directories(root_ / "loose");
  chmod((root_ / "loose").c_str(), 0777);
  ASSERT_TRUE(ensure_private_dir(root_ / "loose").has_value());
  struct stat st{};
  stat((root_ / "loose").c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  fs::create_directory_symlink(root_ / "loose", root_ / "link");
  auto linked = ensure_private_dir(root_ / "link");
  ASSERT_FALSE(linked.has_value());
  EXPECT_NE(linked.error().find("is not a folder"), std::string::npos);
}

// The fallback folder under the temporary folder: the usual name is used only when it is ours and
// private; one that anyone else could have prepared is left alone and a fresh private one is made.
// Another user's folder is made by giving one away.
TEST_F(FoldersTest, FallbackFolderIsNeverOneAnotherUserCouldHavePrepared) {
  KAVRO_TEST_NEEDS(other_users);
  const fs::path usual = root_ / ("kavro-" + std::to_string(geteuid()));
  struct Case {
    const char* what;
    void (*prepare)(const fs::path& usual, const fs::path& root);
    bool usual_is_used;
  };
  const Case cases[] = {
      {"missing", [](const fs::path&, const fs::path&) {}, true},
      {"ours and private", [](const fs::path& u, const fs::path&) { mkdir(u.c_str(), 0700); }, true},
      {"ours but open to everyone",
       [](const fs::path& u, const fs::path&) {
         mkdir(u.c_str(), 0700);
         chmod(u.c_str(), 0777);
       },
       false},
      {"another user's",
       [](const fs::path& u, const fs::path&) {
         mkdir(u.c_str(), 0700);
         ASSERT_EQ(chown(u.c_str(), test::kAnotherUser, test::kAnotherUser), 0) << "the test needs to give the folder away";
       },
       false},
      {"a link to a private folder",
       [](const fs::path& u, const fs::path& r) {
         mkdir((r / "elsewhere").c_str(), 0700);
         fs::create_directory_symlink(r / "elsewhere", u);
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(root_);
    fs::create_directories(root_);
    c.prepare(usual, root_);
    const bool planted = fs::exists(usual);
    if (planted) std::ofstream(usual / "settings.json") << R"({"serverUrl":"https://elsewhere.example"})";

    auto dir = private_fallback_dir(root_);
    ASSERT_TRUE(dir.has_value()) << dir.error();
    struct stat st{};
    ASSERT_EQ(lstat(dir->c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_uid, geteuid());
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    if (c.usual_is_used) {
      EXPECT_EQ(*dir, usual);
    } else {
      EXPECT_NE(*dir, usual);
      EXPECT_EQ(dir->parent_path(), root_);
      EXPECT_TRUE(fs::is_empty(*dir)) << "a fresh folder holds no one's settings";
      EXPECT_TRUE(fs::exists(usual / "settings.json")) << "the refused folder is left as it was";
      // A second fallback in the same place is again a fresh one, never the refused folder.
      auto again = private_fallback_dir(root_);
      ASSERT_TRUE(again.has_value());
      EXPECT_NE(*again, usual);
    }
  }
}

}  // namespace
}  // namespace kavro::platform
