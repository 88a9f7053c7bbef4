// The stored login's failure paths, which the real keyring cannot be made to take, on a recording
// credential store; and the redacted form the pages see.
#include <chrono>
#include <future>

#include <gtest/gtest.h>

#include "config/config_test_support.h"
#include "core/settings_store.h"
#include "core/stored_login.h"

namespace kavro::core {
namespace {

using test::contains;
using test::lacks_secret;
using test::read_file;
using test::RecordingCredentialStore;
using test::same_secret;
using test::StderrCapture;
using test::write_file;
using Calls = std::vector<std::string>;

// A session-form token (kvs1_ prefix) that the tests put in the settings file or hand to the
// recording store, then look for with same_secret and lacks_secret.
constexpr std::string_view kToken = "kvs1_recordedToken";

// One row of the redaction table: name becomes the test's suffix, and shown is the exact text
// redact_token must return for token.
struct RedactCase {
  const char* name;
  std::string token;
  std::string shown;
};

// Prints only the token's length, so a failing row never puts the token text into the test log.
void PrintTo(const RedactCase& c, std::ostream* os) { *os << "a token of " << c.token.size() << " bytes"; }

class Redaction : public ::testing::TestWithParam<RedactCase> {};

TEST_P(Redaction, ShowsOnlyTheKind) { EXPECT_EQ(redact_token(GetParam().token), GetParam().shown); }

// The rows pin the rule. Blanks, including U+3000, are trimmed first, and nothing left gives an
// empty string. Only an exact lowercase "kvs1_" prefix counts as the session kind. "kvs1" without
// the underscore, "KVS1_" and other prefixes such as "pat_" all show as legacy_redacted.
INSTANTIATE_TEST_SUITE_P(Table, Redaction,
                         ::testing::Values(RedactCase{"Empty", "", ""}, RedactCase{"OnlyBlanks", " \t\u3000", ""},
                                           RedactCase{"Legacy", "abcd", "legacy_redacted"},
                                           RedactCase{"PrefixWithoutUnderscore", "kvs1", "legacy_redacted"},
                                           RedactCase{"PrefixAlone", "kvs1_", "kvs1_redacted"},
                                           RedactCase{"SessionAmongBlanks", "  kvs1_abc.def  ", "kvs1_redacted"},
                                           RedactCase{"PrefixInCapitals", "KVS1_abc", "legacy_redacted"},
                                           RedactCase{"OtherKind", "pat_0123456789", "legacy_redacted"}),
                         [](const auto& info) { return std::string(info.param.name); });

// "kvs1_redacted" is the 5-character prefix plus the 8 characters of "redacted", so 13.
TEST(Redaction, SessionFormIsThirteenCharacters) { EXPECT_EQ(redact_token("kvs1_x").size(), 13u); }

// Each test gets a fresh directory and a fresh recording store. load() reads the settings from
// that directory with the recording store as the credential store and no system languages.
class RecordedLogin : public ::testing::Test {
 protected:
  std::shared_ptr<ConfigStore> load() { return load_settings(dir_.path(), fake_, test::no_languages()); }
  std::filesystem::path settings_path() const { return dir_.path() / kSettingsFileName; }

  test::TempDir dir_;
  // Held as a shared pointer so the test can still flip the store's failure switches and read its
  // calls after load_settings has taken it.
  std::shared_ptr<RecordingCredentialStore> fake_ = std::make_shared<RecordingCredentialStore>();
};

AuthSession session(std::string_view token) {
  return AuthSession{std::string(token), "2030", AuthTutor{"t-1", "Ann", "a@b.c"}};
}

// With set refused at load, the token stays in the file and keep_token_in_file stays on until a
// later save that carries a token reaches the store.
TEST_F(RecordedLogin, StoreThatRefusesKeepsTheTokenInTheFileUntilItAcceptsAgain) {
  write_file(settings_path(), fmt::format(R"({{"authToken": "{}"}})", kToken));
  fake_->fail_set = "collection is locked";
  StderrCapture err;
  auto store = load();
  EXPECT_EQ(err.take(),
            "[kavro-config] warning: could not save the login to Test Store (collection is locked); keeping it in the "
            "settings file\n");
  EXPECT_TRUE(store->keep_token_in_file());
  EXPECT_TRUE(same_secret(store->config_snapshot().auth_token, kToken));

  // A patch without a token writes the token into the file again.
  AppConfigPatch opacity;
  opacity.opacity = 0.5f;
  // The patch has no token, yet the rewritten file still carries authToken, because the
  // keep-in-file flag decides what is written.
  ASSERT_TRUE(store->apply_config_patch(opacity).has_value());
  EXPECT_TRUE(contains(read_file(settings_path()), "\"authToken\""));

  // The next patch that carries one tries the store again.
  fake_->fail_set.reset();
  // With the store accepting again, saving the login moves the token there, clears the flag and
  // drops authToken from the file.
  ASSERT_TRUE(save_account_login(*store, "https://s", session(kToken)).has_value());
  EXPECT_FALSE(store->keep_token_in_file());
  EXPECT_FALSE(contains(read_file(settings_path()), "authToken"));
  ASSERT_TRUE(fake_->secret.has_value());
  EXPECT_TRUE(same_secret(*fake_->secret, kToken));
}

// A failed get leaves the store untouched. The recorded calls show only "get", with no remove or
// overwrite, and the session starts with an empty token.
TEST_F(RecordedLogin, UnreadableStoreStartsSignedOutAndLeavesTheEntry) {
  write_file(settings_path(), "{}");
  fake_->fail_get = "no session bus";
  StderrCapture err;
  auto store = load();
  EXPECT_EQ(err.take(), "[kavro-config] warning: could not read the login from Test Store: no session bus\n");
  EXPECT_TRUE(store->config_snapshot().auth_token.empty());
  EXPECT_FALSE(store->keep_token_in_file());
  EXPECT_EQ(fake_->calls, Calls{"get"});
}

TEST_F(RecordedLogin, MoveWhoseRewriteFailsKeepsTheFileAsItWas) {
  write_file(settings_path(), fmt::format(R"({{"authToken": "{}"}})", kToken));
  StderrCapture err;
  // The 512-byte size limit lasts only while loading. The move into the store succeeds, but the
  // rewrite of the file without the token fails, so the token ends up in both places.
  std::shared_ptr<ConfigStore> store;
  {
    test::FileSizeLimit tiny(512);
    store = load();
  }
  const std::string lines = err.take();
  EXPECT_TRUE(lines.starts_with("[kavro-config] warning: login moved to Test Store but the settings file still has "
                                "it: Failed to write settings file: "))
      << lines;
  // The warning carries the write error but never the token itself.
  EXPECT_TRUE(lacks_secret(lines, kToken));
  EXPECT_FALSE(store->keep_token_in_file());
  EXPECT_TRUE(contains(read_file(settings_path()), "authToken"));
  ASSERT_TRUE(fake_->secret.has_value());
  EXPECT_TRUE(same_secret(*fake_->secret, kToken));
  EXPECT_TRUE(same_secret(store->config_snapshot().auth_token, kToken));
}

// With no credential store at all, load warns once and every later write keeps authToken in the
// file.
TEST(NoCredentialStore, TokenStaysInThePrivateFile) {
  test::TempDir dir;
  write_file(dir.path() / kSettingsFileName, fmt::format(R"({{"authToken": "{}"}})", kToken));
  StderrCapture err;
  auto store = load_settings(dir.path(), nullptr, test::no_languages());
  EXPECT_EQ(err.take(),
            "[kavro-config] warning: no OS credential store on this platform; the login stays in the settings file "
            "(mode 0600)\n");
  EXPECT_TRUE(store->keep_token_in_file());
  AppConfigPatch patch;
  patch.onboarded = true;
  ASSERT_TRUE(store->apply_config_patch(patch).has_value());
  EXPECT_TRUE(contains(read_file(dir.path() / kSettingsFileName), "\"authToken\""));

  // A directory with no settings file also starts with the flag on when there is no store.
  test::TempDir fresh;
  EXPECT_TRUE(load_settings(fresh.path(), nullptr, test::no_languages())->keep_token_in_file());
}

// Sign-out first tries remove, then tries overwriting the entry with an empty secret. When both
// fail, nothing changes: the snapshot keeps the token and email, and the file is byte-for-byte as
// before.
TEST_F(RecordedLogin, SignOutThatCanNeitherRemoveNorOverwriteFails) {
  auto store = load();
  ASSERT_TRUE(save_account_login(*store, "https://s", session(kToken)).has_value());
  const std::string file_before = read_file(settings_path());
  fake_->fail_remove = "removal refused";
  fake_->fail_set = "write refused";
  // The calls from the earlier save are cleared so the expected list shows only the sign-out's
  // get, remove, set-empty sequence.
  fake_->calls.clear();

  StderrCapture err;
  auto cleared = clear_account_login(*store);
  ASSERT_FALSE(cleared.has_value());
  // Both store errors are joined with "; " in the one warning, while the caller sees only a
  // Server-kind error.
  EXPECT_EQ(cleared.error(), (AccountError{AccountErrorKind::Server, "could not save settings", {}, {}}));
  EXPECT_EQ(err.take(),
            "[kavro-config] warning: could not remove the login from Test Store: removal refused; write refused\n");
  EXPECT_EQ(fake_->calls, (Calls{"get", "remove", "set-empty"}));
  const AppConfig config = store->config_snapshot();
  EXPECT_TRUE(same_secret(config.auth_token, kToken));
  EXPECT_EQ(config.account_email, "a@b.c");
  EXPECT_EQ(read_file(settings_path()), file_before);
}

// A refused removal that can still be overwritten counts as success: no warning, and the stored
// secret becomes the empty string.
TEST_F(RecordedLogin, SignOutOverwritesWhenRemovalFails) {
  auto store = load();
  ASSERT_TRUE(save_account_login(*store, "https://s", session(kToken)).has_value());
  fake_->fail_remove = "removal refused";
  StderrCapture err;
  ASSERT_TRUE(clear_account_login(*store).has_value());
  EXPECT_EQ(err.take(), "");
  EXPECT_EQ(fake_->secret, std::optional<std::string>(""));
  EXPECT_TRUE(store->config_snapshot().auth_token.empty());
}

// The second save fails on the file limit. Because the store cannot be read back, the earlier
// token is restored from the in-memory config, so the store again holds kToken and not the new
// account's token.
TEST_F(RecordedLogin, FailedSaveRestoresFromMemoryWhenTheStoreCannotBeRead) {
  auto store = load();
  ASSERT_TRUE(save_account_login(*store, "https://s", session(kToken)).has_value());
  fake_->fail_get = "read refused";
  {
    test::FileSizeLimit tiny(512);
    EXPECT_FALSE(save_account_login(*store, "https://s", session("kvs1_otherAccount")).has_value());
  }
  ASSERT_TRUE(fake_->secret.has_value());
  EXPECT_TRUE(same_secret(*fake_->secret, kToken));
}

// An exception from the store's set escapes save_account_login and leaves the config store
// unusable. Snapshots fall back to default_config(), which drops even the earlier onboarded patch.
// Every later patch or update is refused with the lock error.
TEST_F(RecordedLogin, HolderThatThrowsPoisonsTheStore) {
  auto store = load();
  AppConfigPatch patch;
  patch.onboarded = true;
  ASSERT_TRUE(store->apply_config_patch(patch).has_value());
  fake_->throw_on_set = true;
  EXPECT_THROW((void)save_account_login(*store, "https://s", session(kToken)), std::runtime_error);

  EXPECT_EQ(store->config_snapshot(), default_config());
  EXPECT_EQ(get_settings(*store)["authToken"], "");
  auto refused = store->apply_config_patch(patch);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "Failed to lock configuration store");
  auto reply = update_settings(*store, patch, nullptr);
  ASSERT_FALSE(reply.has_value());
  EXPECT_EQ(reply.error(), "Failed to lock configuration store");
}

// A credential store that waits (an unlock prompt the tutor has not answered, a keyring that does
// not answer) holds up the sign-in that saves to it, never a reader of the settings: the main
// thread reads them for every window and panel.
TEST_F(RecordedLogin, ReadersGoOnWhileTheStoreWaits) {
  // Checks that config_snapshot does not wait on a save blocked inside the credential store.
  auto store = load();
  std::promise<void> entered;
  std::promise<void> answer;
  std::shared_future<void> answered = answer.get_future().share();
  // The fake's set blocks here. It signals entered first, so the test knows the sign-in is inside
  // the store before it starts the reader.
  fake_->while_setting = [&] {
    entered.set_value();
    answered.wait();
  };
  auto signing_in = std::async(std::launch::async, [&] { return save_account_login(*store, "https://s", session(kToken)); });
  entered.get_future().wait();
  auto reading = std::async(std::launch::async, [&] { return store->config_snapshot(); });
  // The answer is released before the assertion. A std::async future waits for its task when
  // destroyed, so an early failure would otherwise hang the test on the blocked sign-in.
  const bool read = reading.wait_for(test::hang_limit()) == std::future_status::ready;
  answer.set_value();
  ASSERT_TRUE(read) << "a reader waited on the credential store";
  // The new token becomes visible only after the store accepts it, so a reader during the wait
  // still sees the empty token.
  EXPECT_TRUE(reading.get().auth_token.empty()) << "the reader saw the login before it was saved";
  ASSERT_TRUE(signing_in.get().has_value());
  EXPECT_TRUE(same_secret(store->config_snapshot().auth_token, kToken));
}

// With no store, both a real token and an empty one report true, meaning the token stays in the
// file.
TEST(StoreLoginToken, WithoutAStoreTheTokenStaysInTheFile) {
  auto with_token = store_login_token(nullptr, "kvs1_x");
  ASSERT_TRUE(with_token.has_value());
  EXPECT_TRUE(*with_token);
  auto empty = store_login_token(nullptr, "");
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(*empty);
}

}  // namespace
}  // namespace kavro::core
