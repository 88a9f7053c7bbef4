// The settings store and the stored login against the real Secret Service (gnome-keyring on the
// test run's private session bus). Each test uses an entry of its own, so parallel runs never meet.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <random>
#include <thread>

#include <gtest/gtest.h>

#include "common/text.h"
#include "config/config_test_support.h"
#include "core/settings_store.h"
#include "core/stored_login.h"
#include "platform/credential_store.h"

// Passed to posix_spawn so that the writer inherits this process's environment and with it the
// same session bus and Secret Service.
extern char** environ;

namespace kavro::core {
namespace {

using test::contains;
using test::lacks_secret;
using test::read_file;
using test::same_secret;
using test::StderrCapture;
using test::write_file;
namespace fs = std::filesystem;

// Two distinct tokens, so the tests can tell which account's login is in the keyring or has leaked
// into output.
constexpr std::string_view kTokenA = "kvs1_tokenOfAccountA";
constexpr std::string_view kTokenB = "kvs1_tokenOfAccountB";

// Builds a sign-in result with a fixed expiry string and the name "Ann"; the email may be absent.
AuthSession session_for(std::string_view token, std::string id, std::optional<std::string> email) {
  return AuthSession{std::string(token), "2030-01-01T00:00:00Z", AuthTutor{std::move(id), "Ann", std::move(email)}};
}

// Returns the sorted file names in a folder. Leftover temporary files show up as extra entries.
std::vector<std::string> folder_entries(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Each test gets its own credential entry and temporary folder. SetUp clears the entry and
// TearDown removes it again.
class KeyringStore : public ::testing::Test {
 protected:
  void SetUp() override {
    // The counter numbers tests within this process and the pid keeps processes apart, so no two
    // running tests share an entry name.
    static int counter = 0;
    service_ = fmt::format("app.kavro.marlune.test.{}.{}", ::getpid(), counter++);
    keyring_ = std::make_shared<platform::OsCredentialStore>(service_, std::string(platform::kCredentialUser));
    // The remove doubles as a reachability check: removing a missing entry succeeds, so only an
    // unreachable service makes SetUp fail.
    auto cleared = keyring_->remove();
    ASSERT_TRUE(cleared.has_value()) << "the Secret Service is not reachable: " << cleared.error();
  }
  // Failure here is ignored, because the test's own result has already been decided.
  void TearDown() override { (void)keyring_->remove(); }

  std::shared_ptr<ConfigStore> load(const LanguageSources& languages = test::no_languages()) {
    return load_settings(dir_.path(), keyring_, languages);
  }
  fs::path settings_path() const { return dir_.path() / kSettingsFileName; }
  // Returns the stored secret, or nullopt both when none is stored and when reading fails. The
  // EXPECT records the failure case, so the two can be told apart.
  std::optional<std::string> stored() {
    auto value = keyring_->get();
    EXPECT_TRUE(value.has_value()) << value.error();
    return value ? *value : std::nullopt;
  }
  // An ASSERT inside a helper returns only from the helper; the calling test goes on.
  void store_secret(std::string_view secret) { ASSERT_TRUE(keyring_->set(secret).has_value()); }

  // A fresh folder for each test, which every load and file check uses.
  test::TempDir dir_;
  std::string service_;
  std::shared_ptr<platform::OsCredentialStore> keyring_;
};

// ---- the credential store itself ---------------------------------------------------------------

TEST(OsCredentialStoreNames, TheProgramsOwnEntry) {
  // A default-constructed store uses the program's own service and user names.
  platform::OsCredentialStore store;
  EXPECT_EQ(store.service(), "app.kavro.marlune");
  EXPECT_EQ(store.user(), "auth_token");
  EXPECT_EQ(store.name(), "Secret Service");
}

// Runs a shell command and collects everything it prints. If popen fails, the result is empty.
std::string run_and_read(const std::string& command) {
  std::string out;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[256];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
    ::pclose(pipe);
  }
  return out;
}

// The keyring keeps surrounding spaces exactly, yet a secret that is all white space reads back as
// nothing.
TEST_F(KeyringStore, EntryRoundTripsExactlyAndBlankReadsAsNothing) {
  store_secret("  kvs1_spaced  ");
  auto value = stored();
  ASSERT_TRUE(value.has_value());
  EXPECT_TRUE(same_secret(*value, "  kvs1_spaced  "));

  // Another Secret Service client finds it under the service and user attributes.
  const std::string seen = run_and_read(fmt::format("secret-tool lookup service '{}' user auth_token", service_));
  // The helper's output is trimmed before comparing, so its line end and the stored spaces are
  // both dropped.
  EXPECT_TRUE(same_secret(trim_unicode_whitespace(seen), "kvs1_spaced"));

  store_secret(" \t ");
  EXPECT_EQ(stored(), std::nullopt);
  EXPECT_TRUE(keyring_->remove().has_value());
  EXPECT_EQ(stored(), std::nullopt);
  // A second remove, when nothing is stored, must also report success.
  EXPECT_TRUE(keyring_->remove().has_value()) << "removing a missing entry is not an error";
}

// ---- load ----------------------------------------------------------------------------------------

TEST_F(KeyringStore, FirstRunDetectsLanguageWritesPrivateFileAndDeletesStoredLogin) {
  // A login stored before any settings file exists is removed on the first run.
  store_secret(kTokenA);
  LanguageSources spanish = test::no_languages();
  spanish.preferred = {"es-ES"};
  // On a first run, the preferred locale es-ES is detected as es.
  auto store = load(spanish);

  const AppConfig config = store->config_snapshot();
  EXPECT_EQ(config.language, "es");
  EXPECT_TRUE(config.auth_token.empty());
  EXPECT_FALSE(store->keep_token_in_file());
  EXPECT_EQ(stored(), std::nullopt);

  auto on_disk = parse_config(read_file(settings_path()));
  ASSERT_TRUE(on_disk.has_value());
  EXPECT_EQ(on_disk->language, "es");
  EXPECT_FALSE(contains(read_file(settings_path()), "authToken"));
  // The first run writes the file readable and writable by its owner only, owned by the effective
  // user.
  struct stat st {};
  ASSERT_EQ(::stat(settings_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(st.st_uid, ::geteuid());
}

// On a first run an unrecognised locale becomes en, whereas normalising a stored unknown language
// gives ru.
TEST_F(KeyringStore, FirstRunWithNothingRecognisedIsEnglish) {
  LanguageSources german = test::no_languages();
  german.preferred = {"de-DE"};
  EXPECT_EQ(load(german)->config_snapshot().language, "en");
}

// An unreadable file counts as a first run: nothing is logged, detection with no language sources
// gives en, the file is rewritten as valid JSON, and the stored login is removed.
TEST_F(KeyringStore, InvalidFileIsAFirstRunAndIsReplaced) {
  write_file(settings_path(), "{");
  store_secret(kTokenA);
  StderrCapture err;
  auto store = load();
  EXPECT_EQ(err.take(), "");
  EXPECT_EQ(store->config_snapshot(), normalize_config([] {
              AppConfig c = default_config();
              c.language = "en";
              return c;
            }()));
  EXPECT_TRUE(parse_config(read_file(settings_path())).has_value());
  EXPECT_EQ(stored(), std::nullopt);
}

// A settings file that is not a plain file is met at start without blocking: a link this user made
// to a settings file is read through; anything else runs on the defaults. None of them is replaced,
// and a link's target is left alone.
TEST_F(KeyringStore, SettingsFileThatIsAFifoOrALinkIsNeverReplaced) {
  // A second file in the same folder, used as a symbolic link's target. It must come through every
  // case unchanged.
  const fs::path target = fs::path(dir_.path()) / "elsewhere.json";
  const std::string target_text = R"({"accountTutorId": "t-elsewhere"})";
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> make;
    std::string tutor_id;  // as read
  };
  // Cases: a FIFO, a link to a valid settings file, a link to a device, and a plain file of 2 <<
  // 20 = 2097152 name bytes. Only the link to the settings file supplies a tutor id.
  const Case cases[] = {
      {"fifo", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, ""},
      {"link to a settings file", [&](const fs::path& p) { fs::create_symlink(target, p); }, "t-elsewhere"},
      {"link to /dev/zero", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); }, ""},
      {"oversized",
       [](const fs::path& p) { write_file(p, "{\"accountName\": \"" + std::string(2 << 20, 'n') + "\"}"); }, ""},
  };
  // Each round restores the target and builds the settings path afresh, so earlier rounds leave
  // nothing behind.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(target, target_text);
    fs::remove(settings_path());
    c.make(settings_path());
    // symlink_status describes the link itself rather than its target, so replacing a link would
    // show up as a change of type.
    const fs::file_type type = fs::symlink_status(settings_path()).type();
    StderrCapture err;
    auto store = load();
    (void)err.take();
    EXPECT_EQ(store->config_snapshot().account_tutor_id, c.tutor_id);
    EXPECT_EQ(fs::symlink_status(settings_path()).type(), type);
    EXPECT_EQ(read_file(target), target_text);
  }
}

// A token kept in the file, with blanks around it, is trimmed, moved to the keyring and removed
// from the file.
TEST_F(KeyringStore, TokenInTheFileMovesIntoTheKeyring) {
  write_file(settings_path(), fmt::format(R"({{"authToken": " {} ", "accountTutorId": "t-1"}})", kTokenA));
  StderrCapture err;
  auto store = load();
  const std::string lines = err.take();
  // Exactly one line is logged, naming the credential store but not the token.
  EXPECT_EQ(lines, "[kavro-config] moved the login from the settings file to Secret Service\n");
  EXPECT_TRUE(lacks_secret(lines, kTokenA));

  EXPECT_FALSE(store->keep_token_in_file());
  EXPECT_TRUE(same_secret(store->config_snapshot().auth_token, kTokenA));
  auto value = stored();
  ASSERT_TRUE(value.has_value());
  EXPECT_TRUE(same_secret(*value, kTokenA));
  const std::string file = read_file(settings_path());
  EXPECT_FALSE(contains(file, "authToken"));
  EXPECT_TRUE(lacks_secret(file, kTokenA));
  // The rest of the file survives the rewrite that removed the token.
  EXPECT_EQ(parse_config(file)->account_tutor_id, "t-1");
}

// A stored secret is trimmed of Unicode blanks such as the no-break space before it is used.
TEST_F(KeyringStore, StoredTokenIsTrimmedIntoMemory) {
  write_file(settings_path(), "{}");
  store_secret(" \u00a0kvs1_x \n");
  EXPECT_TRUE(same_secret(load()->config_snapshot().auth_token, "kvs1_x"));
}

// A blank stored secret counts as signed out, and nothing is logged about it.
TEST_F(KeyringStore, BlankStoredSecretStartsSignedOutSilently) {
  write_file(settings_path(), "{}");
  store_secret("   ");
  StderrCapture err;
  auto store = load();
  EXPECT_EQ(err.take(), "");
  EXPECT_TRUE(store->config_snapshot().auth_token.empty());
}

// Load normalises only the copy in memory; the file keeps 30 until a patch rewrites it.
TEST_F(KeyringStore, LoadNormalisesInMemoryButLeavesTheFileUntilTheNextPatch) {
  write_file(settings_path(), R"({"chunkIntervalSec": 30})");
  auto store = load();
  EXPECT_EQ(store->config_snapshot().chunk_interval_sec, 10u);
  EXPECT_TRUE(contains(read_file(settings_path()), "30"));
  AppConfigPatch patch;
  patch.onboarded = true;
  ASSERT_TRUE(store->apply_config_patch(patch).has_value());
  // The rewrite saves the whole normalised record in the sorted, indented file form.
  EXPECT_TRUE(contains(read_file(settings_path()), "\"chunkIntervalSec\": 10,"));
}

// ---- sign-in, sign-out and the page commands ---------------------------------------------------

TEST_F(KeyringStore, SignInAndOutKeepTheTokenOutOfTheFileAndThePages) {
  // Signing in trims the server address and keeps the token only in the keyring. An absent email
  // becomes "".
  auto store = load();
  StderrCapture err;
  auto info = save_account_login(*store, " https://s.example/ ", session_for(kTokenA, "t-7", std::nullopt));
  ASSERT_TRUE(info.has_value());
  EXPECT_EQ(*info, (AccountInfo{"t-7", "Ann", "", "2030-01-01T00:00:00Z"}));

  AppConfig config = store->config_snapshot();
  EXPECT_EQ(config.server_url, "https://s.example");
  EXPECT_EQ(config.account_email, "");
  EXPECT_TRUE(same_secret(config.auth_token, kTokenA));
  auto value = stored();
  ASSERT_TRUE(value.has_value());
  EXPECT_TRUE(same_secret(*value, kTokenA));
  EXPECT_TRUE(lacks_secret(read_file(settings_path()), kTokenA));

  // The settings reply replaces the token with a fixed placeholder.
  const std::string reply = get_settings(*store).dump();
  EXPECT_TRUE(lacks_secret(reply, kTokenA));
  EXPECT_TRUE(contains(reply, "\"authToken\":\"kvs1_redacted\""));

  // Signing out empties the token and the name and removes the stored entry, but keeps the tutor
  // id and the server.
  ASSERT_TRUE(clear_account_login(*store).has_value());
  config = store->config_snapshot();
  EXPECT_TRUE(config.auth_token.empty());
  EXPECT_EQ(config.account_name, "");
  EXPECT_EQ(config.account_tutor_id, "t-7");
  EXPECT_EQ(config.server_url, "https://s.example");
  EXPECT_EQ(stored(), std::nullopt);

  // The next start is signed out and still knows the last tutor.
  auto restarted = load()->config_snapshot();
  EXPECT_TRUE(restarted.auth_token.empty());
  EXPECT_EQ(restarted.account_tutor_id, "t-7");
  // The captured output covers sign-in, sign-out and the restart, and none of it may show the
  // token.
  EXPECT_TRUE(lacks_secret(err.take(), kTokenA));
}

TEST_F(KeyringStore, SignOutWithoutStoredEntrySucceedsQuietly) {
  auto store = load();
  StderrCapture err;
  // With no stored entry, sign-out still succeeds and logs nothing.
  EXPECT_TRUE(clear_account_login(*store).has_value());
  EXPECT_EQ(err.take(), "");
}

// Settings and login saved by one store are read back identically by a fresh load.
TEST_F(KeyringStore, RestartRestoresSettingsAndLogin) {
  auto store = load();
  ASSERT_TRUE(save_account_login(*store, "https://s.example", session_for(kTokenA, "t-1", "a@b.c")).has_value());
  AppConfigPatch patch;
  patch.opacity = 0.85f;
  patch.window_x = -40;
  patch.tutor_device = " USB Mic ";
  ASSERT_TRUE(store->apply_config_patch(patch).has_value());
  EXPECT_EQ(load()->config_snapshot(), store->config_snapshot());
}

// update_settings ignores the account members and the server in a page patch, keeping the
// signed-in values. It calls its callback only after a successful save, and its reply is the
// redacted record followed by savesChanges.
TEST_F(KeyringStore, UpdateSettingsDropsAccountKeysAndReleasesCaptureProtection) {
  auto store = load();
  ASSERT_TRUE(save_account_login(*store, "https://s.example", session_for(kTokenA, "t-1", "a@b.c")).has_value());
  bool released = false;
  auto patch = parse_config_patch(
      Json::parse(R"({"serverUrl": "https://other.example", "opacity": 0.5, "authToken": "x", "accountTutorId": "y"})"));
  ASSERT_TRUE(patch.has_value()) << patch.error();
  auto updated = update_settings(*store, *patch, [&] { released = true; });
  ASSERT_TRUE(updated.has_value()) << updated.error();
  EXPECT_TRUE(released);
  // The record's members in their fixed order, then whether changes are saved.
  const std::string reply = updated->dump();
  EXPECT_TRUE(reply.starts_with("{\"serverUrl\":\"https://s.example\",\"authToken\":\"kvs1_redacted\",")) << reply;
  EXPECT_TRUE(contains(reply, "\"accountTutorId\":\"t-1\""));
  EXPECT_TRUE(contains(reply, "\"opacity\":0.5,"));
  EXPECT_TRUE(reply.ends_with(",\"savesChanges\":true}")) << reply;
  // The reply from the update matches what get_settings reports afterwards.
  EXPECT_EQ(get_settings(*store), *updated);
  EXPECT_TRUE(same_secret(store->config_snapshot().auth_token, kTokenA));
  auto value = stored();
  ASSERT_TRUE(value.has_value());
  EXPECT_TRUE(same_secret(*value, kTokenA));
}

// A refused patch never reaches the store, so both memory and the file are left as they were.
TEST_F(KeyringStore, RefusedPatchChangesNothing) {
  auto store = load();
  const AppConfig before = store->config_snapshot();
  const std::string file_before = read_file(settings_path());
  // The command refuses the argument before any of it reaches the store.
  auto patch = parse_config_patch(Json::parse(R"({"opacity": "0.5", "onboarded": true})"));
  ASSERT_FALSE(patch.has_value());
  EXPECT_TRUE(contains(patch.error(), "opacity"));
  EXPECT_EQ(store->config_snapshot(), before);
  EXPECT_EQ(read_file(settings_path()), file_before);
}

// A failed save changes nothing in memory. A sign-in that cannot be saved puts the previous
// account's token back in the keyring, and a sign-out that cannot be saved leaves the stored login
// in place.
TEST_F(KeyringStore, FailedWriteKeepsOldValuesAndPutsTheStoredLoginBack) {
  auto store = load();
  ASSERT_TRUE(save_account_login(*store, "https://s.example", session_for(kTokenA, "t-A", "a@a")).has_value());
  // The settings path turns into a folder: the new file cannot be renamed over it.
  fs::remove(settings_path());
  fs::create_directories(settings_path() / "occupied");

  bool released = false;
  AppConfigPatch opacity;
  opacity.opacity = 0.3f;
  auto failed = update_settings(*store, opacity, [&] { released = true; });
  ASSERT_FALSE(failed.has_value());
  EXPECT_TRUE(failed.error().starts_with("Failed to write settings file: ")) << failed.error();
  // The callback is not run when the save fails.
  EXPECT_FALSE(released);
  // The opacity reported is still the value from before the failed patch.
  EXPECT_EQ(get_settings(*store)["opacity"], 1.0);

  StderrCapture err;
  auto signed_in = save_account_login(*store, "https://s.example", session_for(kTokenB, "t-B", "b@b"));
  ASSERT_FALSE(signed_in.has_value());
  // A sign-in that cannot be saved is reported as a server-kind error with a fixed message.
  EXPECT_EQ(signed_in.error(), (AccountError{AccountErrorKind::Server, "could not save settings", {}, {}}));
  // Account B's token must not stay in the keyring beside account A's identity.
  auto value = stored();
  ASSERT_TRUE(value.has_value());
  EXPECT_TRUE(same_secret(*value, kTokenA));
  EXPECT_EQ(store->config_snapshot().account_tutor_id, "t-A");

  ASSERT_FALSE(clear_account_login(*store).has_value());
  value = stored();
  ASSERT_TRUE(value.has_value()) << "a sign-out that could not be saved leaves the login in place";
  EXPECT_TRUE(same_secret(*value, kTokenA));
  const std::string lines = err.take();
  EXPECT_TRUE(lacks_secret(lines, kTokenA));
  EXPECT_TRUE(lacks_secret(lines, kTokenB));

  // Once the disk is usable again the next patch goes through.
  fs::remove_all(settings_path());
  // Once the folder is gone, the same patch saves normally.
  EXPECT_TRUE(store->apply_config_patch(opacity).has_value());
}

// The chmod to 0644 checks that a save restores owner-only mode. A single entry in the folder
// afterwards shows that no temporary file is left behind.
TEST_F(KeyringStore, FileIsSortedPrivateAndReplacedWhole) {
  auto store = load();
  ::chmod(settings_path().c_str(), 0644);
  AppConfigPatch patch;
  patch.window_x = 3;
  ASSERT_TRUE(store->apply_config_patch(patch).has_value());

  const std::string text = read_file(settings_path());
  EXPECT_TRUE(text.starts_with("{\n  \"accountEmail\": \"\",\n  \"accountName\": \"\",\n")) << text;
  EXPECT_TRUE(text.ends_with("\n  \"windowX\": 3,\n  \"windowY\": null\n}")) << text;
  struct stat st {};
  ASSERT_EQ(::stat(settings_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(st.st_uid, ::geteuid());
  EXPECT_EQ(folder_entries(dir_.path()), std::vector<std::string>{"kavro-settings.json"});
}

// ---- a crash in the middle of a save -----------------------------------------------------------

TEST_F(KeyringStore, CutTemporaryFileLeavesOldSettingsAndLogin) {
  {
    // The store goes out of scope before the next load, so that load reads only what is on disk.
    auto store = load();
    ASSERT_TRUE(save_account_login(*store, "https://s.example", session_for(kTokenA, "t-1", "a@b")).has_value());
  }
  const std::string good = read_file(settings_path());
  // What a save cut off by a crash leaves: half a file under the temporary name.
  AppConfig newer = default_config();
  newer.account_name = "Newer";
  const std::string newer_text = dump_json(config_to_json_value(newer), 2);
  // Simulates an interrupted save: half a newer file under a temporary name beside the good one.
  // Load must ignore its contents and remove it.
  write_file(dir_.path() / "kavro-settings.json.tmp-Ab12Cd", newer_text.substr(0, newer_text.size() / 2));

  auto store = load();
  const AppConfig config = store->config_snapshot();
  EXPECT_EQ(config.account_tutor_id, "t-1");
  EXPECT_EQ(config.account_name, "Ann");
  EXPECT_TRUE(same_secret(config.auth_token, kTokenA));
  EXPECT_EQ(read_file(settings_path()), good);
  EXPECT_EQ(folder_entries(dir_.path()), std::vector<std::string>{"kavro-settings.json"});
}

// Starts the writer child: it loads the settings and saves patches in a loop until killed.
pid_t start_writer(const fs::path& dir, const std::string& service, int& ready_fd) {
  // The child's stdout goes to the pipe, and the parent waits on it for the line saying that the
  // first save is done.
  int fds[2];
  if (::pipe(fds) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  // The child has no use for the read end.
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  // Names the path of the writer program that is spawned.
  std::string program = KAVRO_SETTINGS_SAVE_LOOP;
  std::string dir_arg = dir.string();
  std::string service_arg = service;
  // posix_spawn takes mutable char pointers, so the arguments are held in local strings that
  // outlive the call.
  char* argv[] = {program.data(), dir_arg.data(), service_arg.data(), nullptr};
  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  // On a spawn failure the read end is closed too, and -1 tells the caller no child exists.
  if (rc != 0) {
    ::close(fds[0]);
    return -1;
  }
  ready_fd = fds[0];
  return pid;
}

// Kills the writer at varying moments and checks that each following start finds a valid file, the
// same login and no leftover files.
TEST_F(KeyringStore, KilledWriterLeavesSettingsAndLoginIntact) {
  {
    auto store = load();
    ASSERT_TRUE(save_account_login(*store, "https://s.example", session_for(kTokenA, "t-1", "a@b")).has_value());
  }
  std::mt19937 random(20240501);  // fixed: the same kill points every run
  int cut_mid_save = 0;
  constexpr int kRounds = 12;
  for (int round = 0; round < kRounds; ++round) {
    int ready_fd = -1;
    const pid_t pid = start_writer(dir_.path(), service_, ready_fd);
    ASSERT_GT(pid, 0);
    char ready[6] = {};
    const ssize_t got = ::read(ready_fd, ready, sizeof ready);
    ::close(ready_fd);
    ASSERT_EQ(got, 6) << "the writer did not start";
    // Waits a random time of less than 5 ms, so the kill lands at different points of the loop.
    std::this_thread::sleep_for(std::chrono::microseconds(random() % 5000));
    // Aim the kill at a save in flight: wait (a bounded while) until its temporary file is there.
    for (int look = 0; look < 20000 && folder_entries(dir_.path()).size() < 2; ++look) {
    }
    ::kill(pid, SIGKILL);
    // The child must be reaped before the folder is checked, so that it cannot still be writing.
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    // The writer loops forever, so any exit other than the kill means it failed by itself.
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the writer stopped by itself";
    // A temporary file still present after the kill means the kill landed during a save.
    if (folder_entries(dir_.path()).size() > 1) ++cut_mid_save;

    // The next start: not a first run, the login still there.
    StderrCapture err;
    auto store = load();
    // No message is expected on the next start: a kill does not turn it into a first run or a
    // login move.
    EXPECT_EQ(err.take(), "");
    const AppConfig config = store->config_snapshot();
    EXPECT_EQ(config.account_tutor_id, "t-1");
    EXPECT_EQ(config.server_url, "https://s.example");
    // The name is either the one from before any writer ran or a value from one of the writer's
    // completed saves.
    EXPECT_TRUE(config.account_name == "Ann" || config.account_name.starts_with("writer-")) << config.account_name;
    EXPECT_TRUE(same_secret(config.auth_token, kTokenA));
    EXPECT_TRUE(parse_config(read_file(settings_path())).has_value());
    EXPECT_EQ(folder_entries(dir_.path()), std::vector<std::string>{"kavro-settings.json"});
  }
  // Only informational; the count of kills that landed mid-save does not decide whether the test
  // passes.
  std::printf("[ info ] %d of %d kills landed in the middle of a save\n", cut_mid_save, kRounds);
}

}  // namespace
}  // namespace kavro::core
