// The updater's settings file goes through the strict reader of the program's other files: a
// repeated key or nesting beyond the limit refuses it (the built-in values stay), and every refusal
// is logged with its reason, a file that cannot be read included.
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "support/temp_dir.h"
#include "updater/updater_settings.h"

namespace kavro::updater {
namespace {

namespace fs = std::filesystem;

std::string load_with_log(const fs::path& dir, UpdaterSettings* settings) {
  ::testing::internal::CaptureStderr();
  *settings = load_updater_settings(dir);
  return ::testing::internal::GetCapturedStderr();
}

TEST(UpdaterSettingsFileReader, RepeatedKeysAndDeepNestingAreRefusedWithTheReasonLogged) {
  test::TempDir dir;
  const fs::path file = dir.path() / kUpdaterSettingsFileName;
  struct Case {
    const char* name;
    std::string text;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {"repeated endpoint",
       R"({"endpoint":"https://a.example/downloads/latest.json","endpoint":"https://b.example/downloads/latest.json"})",
       "duplicate field `endpoint`"},
      {"repeated key deeper down", R"({"x":{"y":1,"y":2}})", "duplicate field `y`"},
      {"nested too deeply", "{\"x\":" + std::string(100, '[') + std::string(100, ']') + "}", "JSON nested too deeply"},
      {"not JSON", "{\"endpoint\":", "syntax error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(parse_updater_settings(c.text).has_value());
    std::ofstream(file, std::ios::trunc) << c.text;
    UpdaterSettings settings;
    const std::string log = load_with_log(dir.path(), &settings);
    EXPECT_EQ(settings, UpdaterSettings{});
    EXPECT_NE(log.find("[kavro-updater] " + file.string() + ": "), std::string::npos) << log;
    EXPECT_NE(log.find(c.reason), std::string::npos) << log;
  }

  // A file that cannot be read says why; a missing one is the normal case and says nothing.
  fs::remove(file);
  fs::create_directories(file);
  UpdaterSettings settings;
  std::string log = load_with_log(dir.path(), &settings);
  EXPECT_EQ(settings, UpdaterSettings{});
  EXPECT_NE(log.find(file.string() + " unreadable (" + std::strerror(EISDIR) + ")"), std::string::npos) << log;
  fs::remove(file);
  log = load_with_log(dir.path(), &settings);
  EXPECT_EQ(log, "");
}

}  // namespace
}  // namespace kavro::updater
