// The autostart entry is read by its size: an entry far larger than any desktop entry (a sparse file
// of a gigabyte, which would otherwise be read whole into memory) is an error for the page, not read;
// an entry reached through a link is read as the desktop reads it.
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "platform/autostart.h"
#include "support/temp_dir.h"

namespace kavro::platform {
namespace {

namespace fs = std::filesystem;

TEST(AutostartEntrySize, AHugeEntryIsAnErrorAndALinkedOneIsRead) {
  test::TempDir dir;
  XdgAutostart autostart(dir.path(), "/opt/Kavro/kavro");
  const fs::path entry = dir.path() / kAutostartEntryName;

  const int fd = ::open(entry.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::ftruncate(fd, off_t{1} << 30), 0);  // sparse: no disk space taken
  ::close(fd);
  auto huge = autostart.is_enabled();
  ASSERT_FALSE(huge.has_value());
  EXPECT_NE(huge.error().find("file too large"), std::string::npos) << huge.error();

  // Just within the size: read, and its switch counts.
  std::ofstream(entry, std::ios::trunc) << "[Desktop Entry]\nExec=kavro\nHidden=true\n"
                                        << std::string(kAutostartEntryMaxBytes - 64, '#') << "\n";
  EXPECT_EQ(autostart.is_enabled(), false);

  fs::remove(entry);
  const fs::path kept = dir.path() / "kept.desktop";
  std::ofstream(kept) << "[Desktop Entry]\nType=Application\nExec=kavro\n";
  fs::create_symlink(kept, entry);
  EXPECT_EQ(autostart.is_enabled(), true);
}

}  // namespace
}  // namespace kavro::platform
