#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "platform/folders.h"

namespace kavro::platform {
namespace {
namespace fs = std::filesystem;

class FoldersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/kavro-folders-XXXXXX";
    root_ = mkdtemp(tmpl);
    saved_xdg_ = std::getenv("XDG_DATA_HOME") ? std::getenv("XDG_DATA_HOME") : "";
    saved_home_ = std::getenv("HOME") ? std::getenv("HOME") : "";
  }
  void TearDown() override {
    setenv("XDG_DATA_HOME", saved_xdg_.c_str(), 1);
    setenv("HOME", saved_home_.c_str(), 1);
    fs::remove_all(root_);
  }
  fs::path root_;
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

}  // namespace
}  // namespace kavro::platform
