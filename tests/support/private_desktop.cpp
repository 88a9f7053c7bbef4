#include "support/private_desktop.h"

#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "support/test_time.h"

extern char** environ;

namespace kavro::test {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Variables of the waiting shell itself rather than of the desktop.
const std::set<std::string> kShellOwn = {"_", "SHLVL", "PWD", "OLDPWD"};

std::map<std::string, std::string> read_environment_block(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  const std::string block((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::map<std::string, std::string> variables;
  for (std::size_t at = 0; at < block.size();) {
    std::size_t end = block.find('\0', at);
    if (end == std::string::npos) end = block.size();
    const std::string entry = block.substr(at, end - at);
    if (const std::size_t eq = entry.find('='); eq != std::string::npos && eq > 0) {
      variables[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    at = end + 1;
  }
  return variables;
}

}  // namespace

PrivateDesktop::PrivateDesktop(const std::string& with_services) {
  const fs::path ready = scratch_.path() / "environment";
  const fs::path waiter = scratch_.path() / "waiter";
  // Inside the services: note the waiting command's id and the environment (renamed into place, so
  // a file that exists is whole), then wait until ended, or until this test process is gone.
  // A TERM ends it quietly (a shell reports a foreground command killed by a signal).
  const std::string command =
      "trap 'kill $t; exit 0' TERM;"
      " printf '%s' \"$$\" > \"$1.tmp\" && mv \"$1.tmp\" \"$1\" &&"
      " env -0 > \"$2.tmp\" && mv \"$2.tmp\" \"$2\" || exit 1;"
      " tail --pid=\"$3\" -f /dev/null & t=$!; wait $t";
  script_ = std::make_unique<Child>(std::vector<std::string>{with_services, "bash", "-c", command, "desktop",
                                                             waiter.string(), ready.string(),
                                                             std::to_string(getpid())});
  if (!script_->started()) {
    error_ = "cannot start " + with_services;
    return;
  }
  const auto deadline = std::chrono::steady_clock::now() + hang_limit();
  while (!fs::exists(ready)) {
    if (const auto status = script_->wait_for(0ms)) {
      error_ = with_services + " ended (status " + std::to_string(*status) + ") before its services were up";
      return;
    }
    if (std::chrono::steady_clock::now() > deadline) {
      error_ = with_services + " did not bring its services up within " + std::to_string(hang_limit().count()) + " ms";
      return;
    }
    std::this_thread::sleep_for(20ms);
  }
  std::ifstream(waiter) >> waiter_;
  std::map<std::string, std::string> inside = read_environment_block(ready);
  for (const auto& name : kShellOwn) inside.erase(name);
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry(*e);
    const std::string name = entry.substr(0, entry.find('='));
    if (kShellOwn.contains(name)) continue;
    const auto it = inside.find(name);
    if (it == inside.end()) {
      removed_.insert(name);
    } else if (it->second == entry.substr(std::min(entry.size(), name.size() + 1))) {
      inside.erase(it);
    }
  }
  variables_ = std::move(inside);
  if (variables_.empty()) error_ = with_services + " handed over no environment";
}

PrivateDesktop::~PrivateDesktop() {
  if (waiter_ > 0) ::kill(waiter_, SIGTERM);
  // The script stops its services (each within a few seconds) once its command ends; a script that
  // does not end is ended by Child's own destructor.
  if (script_) (void)script_->wait_for(hang_limit());
}

void PrivateDesktop::enter() const {
  for (const auto& [name, value] : variables_) ::setenv(name.c_str(), value.c_str(), 1);
  for (const auto& name : removed_) ::unsetenv(name.c_str());
}

namespace {

std::chrono::milliseconds since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
}

// One desktop for the whole test process, up before the first test and down after the last.
class DesktopEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    const auto start = std::chrono::steady_clock::now();
    desktop_ = std::make_unique<PrivateDesktop>(KAVRO_WITH_SERVICES);
    ASSERT_TRUE(desktop_->ok()) << "no desktop of the test's own: " << desktop_->error();
    desktop_->enter();
    std::printf("[desktop] up in %lld ms\n", static_cast<long long>(since(start).count()));
  }
  void TearDown() override {
    const auto start = std::chrono::steady_clock::now();
    desktop_.reset();
    std::printf("[desktop] down in %lld ms\n", static_cast<long long>(since(start).count()));
  }

 private:
  std::unique_ptr<PrivateDesktop> desktop_;
};

[[maybe_unused]] ::testing::Environment* const kDesktop = ::testing::AddGlobalTestEnvironment(new DesktopEnvironment);

}  // namespace
}  // namespace kavro::test
