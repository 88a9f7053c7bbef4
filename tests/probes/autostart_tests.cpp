// Launch at login as an XDG autostart entry in a temporary folder, and the commands that switch it
// with the settings flag that keeps the first-start switch-on from overriding the tutor.
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "core/platform_commands.h"
#include "support/temp_dir.h"

namespace kavro::core {
namespace {

namespace fs = std::filesystem;

using test::TempDir;

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The program a desktop would start from the entry: GLib reads the key file (string escapes), then
// splits the command line as the entry's quoting rules say, then "%%" stands for "%".
std::optional<std::vector<std::string>> command_of(const fs::path& entry) {
  GKeyFile* file = g_key_file_new();
  std::optional<std::vector<std::string>> out;
  if (g_key_file_load_from_file(file, entry.c_str(), G_KEY_FILE_NONE, nullptr)) {
    gchar* exec = g_key_file_get_string(file, "Desktop Entry", "Exec", nullptr);
    gchar** argv = nullptr;
    std::string line = exec != nullptr ? exec : "";
    g_free(exec);
    for (std::size_t at = line.find("%%"); at != std::string::npos; at = line.find("%%", at + 1)) line.erase(at, 1);
    if (g_shell_parse_argv(line.c_str(), nullptr, &argv, nullptr)) {
      out.emplace();
      for (gchar** a = argv; *a != nullptr; ++a) out->emplace_back(*a);
      g_strfreev(argv);
    }
  }
  g_key_file_free(file);
  return out;
}

TEST(XdgAutostart, OnOffAndWhatTheDesktopWouldStart) {
  TempDir dir;
  const fs::path folder = dir.path() / "config" / "autostart";
  const std::vector<std::string> programs{
      "/opt/Kavro/kavro",
      "/home/tutor/My Apps/kavro",
      "/tmp/we\"ird/$HOME/`id`/back\\slash/100%/tab\there/kavro",
      "/home/тьютор/приложения/kavro",
  };
  for (const auto& program : programs) {
    platform::XdgAutostart autostart(folder, program);
    EXPECT_EQ(autostart.is_enabled(), false);
    ASSERT_TRUE(autostart.enable());
    EXPECT_EQ(autostart.is_enabled(), true);
    EXPECT_EQ(command_of(folder / "kavro.desktop"), std::vector<std::string>{program}) << read_file(folder / "kavro.desktop");
    const std::string text = read_file(folder / "kavro.desktop");
    EXPECT_TRUE(text.starts_with("[Desktop Entry]\nType=Application\n")) << text;
    // Written whole and renamed into place: no temporary file is left.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator{}), 1);
    ASSERT_TRUE(autostart.enable());  // again: still one entry
    ASSERT_TRUE(autostart.disable());
    EXPECT_EQ(autostart.is_enabled(), false);
    EXPECT_TRUE(autostart.disable());  // nothing to remove is fine
  }
}

TEST(XdgAutostart, AnEntryTheDesktopHidOrSwitchedOffCountsAsOff) {
  TempDir dir;
  platform::XdgAutostart autostart(dir.path(), "/opt/Kavro/kavro");
  for (const char* line : {"Hidden=true", "X-GNOME-Autostart-enabled = false"}) {
    std::ofstream(dir.path() / "kavro.desktop") << "[Desktop Entry]\nType=Application\nExec=kavro\n" << line << "\n";
    EXPECT_EQ(autostart.is_enabled(), false) << line;
  }
  std::ofstream(dir.path() / "kavro.desktop") << "[Desktop Entry]\nExec=kavro\n[Desktop Action x]\nHidden=true\n";
  EXPECT_EQ(autostart.is_enabled(), true);
}

TEST(XdgAutostart, PathsAnEntryCannotHoldAreRefused) {
  EXPECT_FALSE(platform::desktop_exec_value("/opt/\xff/kavro"));
  EXPECT_FALSE(platform::desktop_exec_value("/opt/a\x01/kavro"));
  EXPECT_EQ(platform::desktop_exec_value("/opt/Kavro/kavro"), "\"/opt/Kavro/kavro\"");
  EXPECT_EQ(platform::desktop_exec_value("/a b/$x%"), "\"/a b/\\\\$x%%\"");
}

TEST(XdgAutostart, TheProgramsOwnFolderAndExecutable) {
  TempDir dir;
  ASSERT_EQ(setenv("XDG_CONFIG_HOME", (dir.path() / "cfg").c_str(), 1), 0);
  auto autostart = platform::make_xdg_autostart();
  ASSERT_TRUE(autostart) << autostart.error();
  EXPECT_EQ(autostart->entry_path(), dir.path() / "cfg" / "autostart" / "kavro.desktop");
  ASSERT_TRUE(autostart->enable());
  EXPECT_EQ(command_of(autostart->entry_path()), std::vector<std::string>{fs::read_symlink("/proc/self/exe").string()});

  ASSERT_EQ(setenv("XDG_CONFIG_HOME", "relative/ignored", 1), 0);
  ASSERT_EQ(setenv("HOME", dir.path().c_str(), 1), 0);
  autostart = platform::make_xdg_autostart();
  ASSERT_TRUE(autostart) << autostart.error();
  EXPECT_EQ(autostart->entry_path(), dir.path() / ".config" / "autostart" / "kavro.desktop");
}

// Switches the real entry, or fails as told, counting the calls.
class CountingAutostart final : public platform::Autostart {
 public:
  explicit CountingAutostart(platform::XdgAutostart& real) : real_(real) {}
  std::expected<void, std::string> enable() override {
    ++enables;
    if (fail) return std::unexpected(std::string("Cannot write kavro.desktop: Read-only file system"));
    return real_.enable();
  }
  std::expected<void, std::string> disable() override {
    if (fail) return std::unexpected(std::string("Cannot remove kavro.desktop: Read-only file system"));
    return real_.disable();
  }
  std::expected<bool, std::string> is_enabled() override { return real_.is_enabled(); }

  int enables = 0;
  bool fail = false;

 private:
  platform::XdgAutostart& real_;
};

class AutostartCommands : public ::testing::Test {
 protected:
  TempDir dir;
  ConfigStore store{dir.path() / "data", nullptr, default_config(), false};
  platform::XdgAutostart entry{dir.path() / "autostart", "/opt/Kavro/kavro"};
  CountingAutostart autostart{entry};

  void SetUp() override { fs::create_directories(dir.path() / "data"); }
};

TEST_F(AutostartCommands, TheFirstStartSwitchesItOnOnce) {
  init_autostart_once(autostart, store);
  EXPECT_EQ(get_autostart(autostart), Json(true));
  EXPECT_TRUE(store.config_snapshot().autostart_initialized);
  // The flag is in the settings file too.
  EXPECT_NE(read_file(store.path()).find("\"autostartInitialized\": true"), std::string::npos) << read_file(store.path());

  ASSERT_TRUE(entry.disable());  // switched off behind our back
  init_autostart_once(autostart, store);
  EXPECT_EQ(autostart.enables, 1);
  EXPECT_EQ(get_autostart(autostart), Json(false));
}

TEST_F(AutostartCommands, TheTutorsChoiceIsNeverOverridden) {
  EXPECT_EQ(set_autostart(autostart, store, false), Json(false));
  EXPECT_TRUE(store.config_snapshot().autostart_initialized);
  init_autostart_once(autostart, store);
  EXPECT_EQ(autostart.enables, 0);
  EXPECT_EQ(get_autostart(autostart), Json(false));

  EXPECT_EQ(set_autostart(autostart, store, true), Json(true));
  EXPECT_EQ(set_autostart(autostart, store, true), Json(true));
  EXPECT_EQ(set_autostart(autostart, store, false), Json(false));
}

TEST_F(AutostartCommands, AFailedSwitchOnIsTriedAgainAtTheNextStart) {
  autostart.fail = true;
  init_autostart_once(autostart, store);
  EXPECT_FALSE(store.config_snapshot().autostart_initialized);
  EXPECT_EQ(get_autostart(autostart), Json(false));

  // A failing change is the answer, and nothing else happens.
  auto refused = set_autostart(autostart, store, true);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Cannot write kavro.desktop: Read-only file system");
  EXPECT_FALSE(store.config_snapshot().autostart_initialized);

  autostart.fail = false;
  init_autostart_once(autostart, store);
  EXPECT_TRUE(store.config_snapshot().autostart_initialized);
  EXPECT_EQ(get_autostart(autostart), Json(true));
}

TEST_F(AutostartCommands, AFolderInTheWayIsAnErrorNotAnEntry) {
  fs::create_directories(dir.path() / "autostart" / "kavro.desktop");
  EXPECT_EQ(get_autostart(autostart), Json(false));
  auto refused = set_autostart(autostart, store, true);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find("kavro.desktop"), std::string::npos) << refused.error();
  EXPECT_FALSE(store.config_snapshot().autostart_initialized);

  platform::XdgAutostart blocked(dir.path() / "file-not-folder", "/opt/Kavro/kavro");
  std::ofstream(dir.path() / "file-not-folder") << "x";
  EXPECT_EQ(blocked.is_enabled(), false);
  auto enabled = blocked.enable();
  ASSERT_FALSE(enabled);
  EXPECT_NE(enabled.error().find("file-not-folder"), std::string::npos) << enabled.error();
}

}  // namespace
}  // namespace kavro::core
