#pragma once
// Shared pieces of the settings tests: temporary folders, a recording credential store for the
// failure paths, captured diagnostics, and printers that never show a login token.
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/settings_record.h"
#include "core/stored_login.h"
#include "core/ui_language.h"
#include "platform/credential_store.h"
#include "support/temp_dir.h"
#include "support/test_time.h"

namespace kavro::core {

// gtest prints records of failed comparisons; this one never shows the token.
inline void PrintTo(const AppConfig& config, std::ostream* os) {
  AppConfig shown = config;
  shown.auth_token = redact_token(shown.auth_token);
  *os << config_to_json_text(shown);
}

inline void PrintTo(const AppConfigPatch& patch, std::ostream* os) {
  AppConfigPatch shown = patch;
  if (shown.auth_token) shown.auth_token = redact_token(*shown.auth_token);
  *os << config_to_json_text(patch_config(default_config(), shown)) << " (over the defaults)";
}

}  // namespace kavro::core

namespace kavro::test {

namespace fs = std::filesystem;


inline std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

inline void write_file(const fs::path& path, std::string_view text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

// Compares secrets without printing them.
inline ::testing::AssertionResult same_secret(std::string_view actual, std::string_view expected) {
  if (actual == expected) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "the secrets differ (lengths " << actual.size() << " and " << expected.size()
                                       << "; values not shown)";
}

inline ::testing::AssertionResult lacks_secret(std::string_view text, std::string_view secret) {
  if (text.find(secret) == std::string_view::npos) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "the text contains the secret (not shown)";
}

inline bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// Diagnostics written to standard error while it lives.
class StderrCapture {
 public:
  StderrCapture() { ::testing::internal::CaptureStderr(); }
  StderrCapture(const StderrCapture&) = delete;
  StderrCapture& operator=(const StderrCapture&) = delete;
  ~StderrCapture() {
    if (!taken_) (void)::testing::internal::GetCapturedStderr();
  }
  std::string take() {
    taken_ = true;
    return ::testing::internal::GetCapturedStderr();
  }

 private:
  bool taken_ = false;
};

// Limits the size of files this process writes, so that a settings write fails even for root.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &saved_);
    saved_handler_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit = saved_;
    limit.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &limit);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &saved_);
    std::signal(SIGXFSZ, saved_handler_);
  }

 private:
  rlimit saved_{};
  void (*saved_handler_)(int) = SIG_DFL;
};

// A credential store that keeps its secret in memory, records every call and fails on request.
// Only for the failure paths that the real keyring cannot be made to take.
class RecordingCredentialStore final : public platform::CredentialStore {
 public:
  std::optional<std::string> secret;
  std::optional<std::string> fail_get;     // error text to return from get()
  std::optional<std::string> fail_set;     // ... from set()
  std::optional<std::string> fail_remove;  // ... from remove()
  bool throw_on_set = false;               // a holder that fails by exception
  std::function<void()> while_setting;     // runs inside set(), before it answers (a store that waits)
  std::vector<std::string> calls;          // "get", "set", "set-empty", "remove"

  std::expected<std::optional<std::string>, std::string> get() override {
    calls.emplace_back("get");
    if (fail_get) return std::unexpected(*fail_get);
    if (!secret || secret->find_first_not_of(" \t\r\n") == std::string::npos) return std::optional<std::string>{};
    return secret;
  }
  std::expected<void, std::string> set(std::string_view value) override {
    calls.emplace_back(value.empty() ? "set-empty" : "set");
    if (while_setting) while_setting();
    if (throw_on_set) throw std::runtime_error("credential store crashed");
    if (fail_set) return std::unexpected(*fail_set);
    secret = std::string(value);
    return {};
  }
  std::expected<void, std::string> remove() override {
    calls.emplace_back("remove");
    if (fail_remove) return std::unexpected(*fail_remove);
    secret.reset();
    return {};
  }
  std::string name() const override { return "Test Store"; }
};

// A language source with nothing on offer unless the test says so.
inline core::LanguageSources no_languages() {
  core::LanguageSources sources;
  sources.env = [](const char*) -> std::optional<std::string> { return std::nullopt; };
  return sources;
}

}  // namespace kavro::test
