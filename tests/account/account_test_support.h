#pragma once
// Shared pieces of the account tests: a settings store in a temporary folder whose login lives in
// the real Secret Service under an entry of the test's own, the stand-in server, the shared HTTP
// client, a runtime to run the commands on, and a recording flag for the other-account guard.
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "account/account_env.h"
#include "account/records.h"
#include "config/config_test_support.h"
#include "outbox/enqueue.h"
#include "core/settings_store.h"
#include "net/http_client.h"
#include "runtime/runtime.h"
#include "support/shared_client.h"
#include "support/test_server.h"
#include "account/closing_server.h"

namespace kavro::core {

// Failed comparisons show the records as the pages would see them.
inline void PrintTo(const AccountError& error, std::ostream* os) { *os << dump_json(account::account_error_json(error)); }
inline void PrintTo(const AccountInfo& info, std::ostream* os) { *os << dump_json(account::account_info_json(info)); }

}  // namespace kavro::core

namespace kavro::account {

// An error as the account flows answer it.
inline core::AccountError error(core::AccountErrorKind kind, std::string detail,
                                std::optional<std::uint64_t> retry = std::nullopt,
                                std::optional<std::string> code = std::nullopt) {
  return core::AccountError{kind, std::move(detail), retry, std::move(code)};
}

}  // namespace kavro::account

namespace kavro::test {

// A valid login reply.
inline std::string session_body(std::string_view token, std::string_view tutor_id, std::string_view email = "ann@example.com",
                                std::string_view name = "Ann") {
  return fmt::format(R"({{"token":"{}","expiresAt":"2030-01-01T00:00:00Z","tutor":{{"id":"{}","name":"{}","email":"{}"}}}})",
                     token, tutor_id, name, email);
}

// Queues one small audio chunk of "session-1" into the outbox under `captures`, as a lesson would:
// work the drain can deliver (a damaged item would be dropped, and counts for nothing).
inline void queue_outbox_item(const std::filesystem::path& captures) {
  outbox::ItemSequence sequence;
  outbox::AudioChunkUpload chunk;
  chunk.session_id = "session-1";
  chunk.sample_rate = 16000;
  chunk.tutor_wav = outbox::PayloadBuffer(std::vector<std::uint8_t>(64, 't'));
  chunk.student_wav = outbox::PayloadBuffer(std::vector<std::uint8_t>(64, 's'));
  auto manifest = outbox::enqueue_audio_chunk(sequence, captures / "kavro-outbox", std::move(chunk));
  if (!manifest) throw std::runtime_error("queue a chunk: " + manifest.error());
}

// Runs a command body to its end on the runtime; the test thread waits.
template <class T>
T run_task(Runtime& runtime, asio::awaitable<T> task) {
  auto result = runtime.spawn("account-test", std::move(task)).wait();
  if (!result) throw std::runtime_error("the task failed: " + result.error().message);
  return std::move(*result);
}

// The account commands against the stand-in server, with the login kept by `credentials_` (the
// test's own Secret Service entry unless a test swaps in a recording store before `SetUp`).
class AccountFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!credentials_) {
      static int counter = 0;
      auto keyring = std::make_shared<platform::OsCredentialStore>(
          fmt::format("app.kavro.marlune.account-test.{}.{}", ::getpid(), counter++),
          std::string(platform::kCredentialUser));
      auto cleared = keyring->remove();
      ASSERT_TRUE(cleared.has_value()) << "the Secret Service is not reachable: " << cleared.error();
      keyring_ = keyring;
      credentials_ = keyring;
    }
    std::filesystem::create_directories(data_dir());
    store_ = core::load_settings(data_dir(), credentials_, no_languages());
    core::AppConfigPatch patch;
    patch.local_captures_dir = captures_dir().string();
    ASSERT_TRUE(store_->apply_config_patch(patch).has_value());
  }

  void TearDown() override {
    if (keyring_) (void)keyring_->remove();
  }

  std::filesystem::path data_dir() const { return dir_.path() / "data"; }
  std::filesystem::path captures_dir() const { return dir_.path() / "captures"; }
  std::filesystem::path settings_file() const { return data_dir() / core::kSettingsFileName; }

  account::AccountEnv env() {
    return account::AccountEnv{store_, http_, [this] { return recording_.load(); }, timeouts_};
  }

  template <class T>
  T run(asio::awaitable<T> task) {
    return run_task(runtime_, std::move(task));
  }

  // Stores a login as a sign-in would.
  void store_login(std::string server_url, std::string token, std::string tutor_id,
                   std::string email = "old@example.com", std::string name = "Old") {
    core::AppConfigPatch patch;
    patch.server_url = std::move(server_url);
    patch.auth_token = std::move(token);
    patch.account_tutor_id = std::move(tutor_id);
    patch.account_email = std::move(email);
    patch.account_name = std::move(name);
    ASSERT_TRUE(store_->apply_config_patch(patch).has_value());
  }

  core::AppConfig settings() { return store_->config_snapshot(); }

  // The secret in the Secret Service entry, or "" when there is none.
  std::string stored_secret() {
    auto value = credentials_->get();
    EXPECT_TRUE(value.has_value()) << value.error();
    return value && *value ? **value : std::string();
  }

  TempDir dir_;
  std::shared_ptr<platform::CredentialStore> credentials_;
  std::shared_ptr<platform::OsCredentialStore> keyring_;
  std::shared_ptr<core::ConfigStore> store_;
  std::atomic<bool> recording_{false};
  account::AccountTimeouts timeouts_{};
  // The server, the runtime, then the client: tasks end before the server goes, and the client's
  // transfer thread ends while the runtime, whose executors a finished transfer still holds, is there.
  TestServer server_;
  Runtime runtime_;
  net::HttpClient http_ = make_shared_client();
};

}  // namespace kavro::test
