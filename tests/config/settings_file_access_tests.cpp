// A settings file that is there but cannot be read, and settings files that are links, against the
// real Secret Service (an entry of each test's own). Only a missing file or content that is not
// valid settings is a first run; any other failure runs on the defaults without writing the file or
// touching the stored login. A link the tutor made is read and written through; no link is ever
// replaced. Mode 000 as root: the reading thread gives up root's override (support/file_access.h).
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "config/config_test_support.h"
#include "core/platform_commands.h"
#include "core/settings_store.h"
#include "platform/autostart.h"
#include "platform/credential_store.h"
#include "support/file_access.h"
#include "support/privileges.h"

namespace kavro::core {
namespace {

namespace fs = std::filesystem;
using test::contains;
using test::read_file;
using test::same_secret;
using test::StderrCapture;
using test::write_file;

constexpr std::string_view kToken = "kvs1_tokenOfTheUnreadFile";
const std::string kSettings = R"({"serverUrl":"https://school.example","accountTutorId":"T-1","language":"es"})";

class SettingsFileAccess : public ::testing::Test {
 protected:
  void SetUp() override {
    static int counter = 0;
    keyring_ = std::make_shared<platform::OsCredentialStore>(
        fmt::format("app.kavro.marlune.test.access.{}.{}", ::getpid(), counter++), std::string(platform::kCredentialUser));
    auto cleared = keyring_->remove();
    ASSERT_TRUE(cleared.has_value()) << "the Secret Service is not reachable: " << cleared.error();
  }
  void TearDown() override { (void)keyring_->remove(); }

  fs::path data() const { return dir_.path() / "data"; }
  fs::path settings_path() const { return data() / kSettingsFileName; }
  std::shared_ptr<ConfigStore> load(std::string* log) {
    StderrCapture capture;
    auto store = load_settings(data(), keyring_, test::no_languages());
    *log = capture.take();
    return store;
  }
  std::optional<std::string> stored() {
    auto value = keyring_->get();
    EXPECT_TRUE(value.has_value()) << value.error();
    return value ? *value : std::nullopt;
  }
  std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  test::TempDir dir_;
  std::shared_ptr<platform::OsCredentialStore> keyring_;
};

AppConfigPatch sign_in_patch() {
  AppConfigPatch patch;
  patch.server_url = "https://other.example";
  patch.auth_token = "kvs1_newLogin";
  patch.account_tutor_id = "T-2";
  patch.opacity = 0.5f;
  return patch;
}

// Each way a settings file can be there and unreadable. The program starts on the defaults (the
// language guessed afresh), says why, and neither then nor on later changes (a sign-in included)
// writes the file, replaces the link or touches the stored login; the changes hold for the run.
TEST_F(SettingsFileAccess, AFileThatCannotBeReadIsNeitherReplacedNorItsLoginDeleted) {
  struct Case {
    const char* name;
    std::string reason;  // in the log line
    std::function<void(const fs::path& settings)> make;
    bool another_users = false;  // makes a file of another user's (support/privileges.h)
  };
  const fs::path elsewhere = dir_.path() / "elsewhere";
  const std::vector<Case> cases = {
      {"mode 000", std::strerror(EACCES),
       [](const fs::path& p) {
         write_file(p, kSettings);
         fs::permissions(p, fs::perms::none);
       }},
      {"a folder", std::strerror(EISDIR), [](const fs::path& p) { fs::create_directories(p / "inside"); }},
      {"over the size cap", "file too large",
       [](const fs::path& p) { write_file(p, kSettings.substr(0, kSettings.size() - 1) + std::string(1 << 20, ' ') + "}"); }},
      {"a link to a device", "a link to something other than a file",
       [](const fs::path& p) { fs::create_symlink("/dev/zero", p); }},
      {"a link to nothing", "a link whose target cannot be reached",
       [&](const fs::path& p) { fs::create_symlink(elsewhere / "gone.json", p); }},
      {"a link made by another user", "a link made by another user",
       [&](const fs::path& p) {
         write_file(elsewhere / "real.json", kSettings);
         fs::create_symlink(elsewhere / "real.json", p);
         auto given = test::give_to_another_user(p);
         ASSERT_TRUE(given.has_value()) << given.error();
       },
       true},
  };
  // The test runs as the user it is (the Secret Service is that user's); only giving the link away
  // takes a privilege. Without it that case is left out and the test counts as skipped.
  const auto other_users = test::privileged_launcher(test::Privilege::other_users);
  std::string left_out;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.another_users && !other_users) {
      left_out = fmt::format("the case \"{}\" needs another user's file: {}", c.name, other_users.error());
      continue;
    }
    fs::remove_all(data());
    fs::remove_all(elsewhere);
    fs::create_directories(data());
    fs::create_directories(elsewhere);
    c.make(settings_path());
    ASSERT_TRUE(keyring_->set(kToken).has_value());
    auto look = [&] {
      struct stat st {};
      ::lstat(settings_path().c_str(), &st);
      std::error_code ec;
      return fmt::format("{:o} {} {}", st.st_mode, st.st_size, fs::read_symlink(settings_path(), ec).string());
    };
    const std::string before = look();

    test::FileModesBind modes;
    ASSERT_TRUE(modes.ok());
    std::string log;
    auto store = load(&log);
    EXPECT_FALSE(store->saves_changes());
    EXPECT_EQ(store->config_snapshot().server_url, "");
    EXPECT_EQ(store->config_snapshot().language, "en");  // guessed afresh: nothing on offer here
    EXPECT_EQ(store->config_snapshot().auth_token, "");
    EXPECT_TRUE(contains(log, "[kavro-config] warning: cannot read the settings file " + settings_path().string() +
                                  " (" + c.reason))
        << log;
    EXPECT_TRUE(contains(log, "no change of the settings is saved")) << log;

    // The pages hear of it with every reply, so that they can tell the tutor.
    EXPECT_EQ(get_settings(*store)["savesChanges"], false);
    AppConfigPatch opacity;
    opacity.opacity = 0.5f;
    auto updated = update_settings(*store, opacity, nullptr);
    ASSERT_TRUE(updated.has_value()) << updated.error();
    EXPECT_EQ((*updated)["opacity"], 0.5);
    EXPECT_EQ((*updated)["savesChanges"], false);

    auto patched = store->apply_config_patch(sign_in_patch());
    ASSERT_TRUE(patched.has_value()) << patched.error();
    EXPECT_EQ(store->config_snapshot().server_url, "https://other.example");
    EXPECT_EQ(store->config_snapshot().auth_token, "kvs1_newLogin");
    // Launch at login is not switched on from settings that could not be read.
    platform::XdgAutostart autostart(dir_.path() / "autostart", "/opt/Kavro/kavro");
    init_autostart_once(autostart, *store);
    EXPECT_FALSE(fs::exists(dir_.path() / "autostart" / "kavro.desktop"));

    EXPECT_EQ(look(), before);
    EXPECT_EQ(names_in(data()), std::vector<std::string>{std::string(kSettingsFileName)});
    EXPECT_TRUE(same_secret(stored().value_or(""), kToken));
  }
  if (!left_out.empty()) test::skip_for_want_of_privilege(left_out);
}

// The program's own failures are first runs as before: no file, and a file whose content is not
// valid settings (which is replaced by the defaults, the stored login deleted).
TEST_F(SettingsFileAccess, OnlyAMissingFileOrInvalidContentIsAFirstRun) {
  for (const bool present : {false, true}) {
    SCOPED_TRACE(present ? "invalid content" : "missing");
    fs::remove_all(data());
    fs::create_directories(data());
    if (present) write_file(settings_path(), "{\"serverUrl\": nul");
    ASSERT_TRUE(keyring_->set(kToken).has_value());
    std::string log;
    auto store = load(&log);
    EXPECT_TRUE(store->saves_changes());
    EXPECT_EQ(get_settings(*store)["savesChanges"], true);
    EXPECT_EQ(log, "");
    EXPECT_EQ(stored(), std::nullopt);
    EXPECT_TRUE(contains(read_file(settings_path()), "\"language\": \"en\""));
  }
}

// A settings file that is a link the tutor made (to keep it with other files, say) is read through
// the link, and every write replaces the target's content: the link stays a link to the same file,
// also when the content was not valid settings and the first run rewrites it.
TEST_F(SettingsFileAccess, ALinkTheTutorMadeIsReadAndWrittenThrough) {
  const fs::path kept = dir_.path() / "dotfiles" / "kavro.json";
  fs::create_directories(kept.parent_path());
  fs::create_directories(data());
  write_file(kept, R"({"serverUrl":"https://school.example","authToken":"kvs1_inTheLinkedFile"})");
  fs::create_symlink("../dotfiles/kavro.json", settings_path());

  std::string log;
  auto store = load(&log);
  EXPECT_TRUE(store->saves_changes());
  EXPECT_EQ(store->config_snapshot().server_url, "https://school.example");
  // The token moved from the linked file into the store; the file was rewritten through the link.
  EXPECT_TRUE(same_secret(stored().value_or(""), "kvs1_inTheLinkedFile"));
  EXPECT_FALSE(contains(read_file(kept), "kvs1_inTheLinkedFile"));
  AppConfigPatch patch;
  patch.opacity = 0.5f;
  ASSERT_TRUE(store->apply_config_patch(patch).has_value());
  EXPECT_TRUE(fs::is_symlink(settings_path()));
  EXPECT_EQ(fs::read_symlink(settings_path()), "../dotfiles/kavro.json");
  EXPECT_TRUE(contains(read_file(kept), "\"opacity\": 0.5"));
  EXPECT_EQ(fs::status(kept).permissions(), fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(names_in(kept.parent_path()), std::vector<std::string>{"kavro.json"});

  write_file(kept, "{");
  auto again = load(&log);
  EXPECT_TRUE(fs::is_symlink(settings_path()));
  EXPECT_TRUE(contains(read_file(kept), "\"language\": \"en\""));
}

}  // namespace
}  // namespace kavro::core
