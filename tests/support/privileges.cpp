#include "support/privileges.h"

#include <poll.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/child_process.h"
#include "support/test_time.h"

namespace kavro::test {
namespace {
namespace fs = std::filesystem;

// Set in the child that runs a test again with a privilege: there it must be root, and never
// starts another child.
constexpr const char* kPrivilegedChild = "KAVRO_TEST_PRIVILEGED_CHILD";

// A child that runs one test: its own waits each end at the hang limit, and a test that needs a
// privilege waits at most a few times.
std::chrono::milliseconds child_limit() { return 5 * hang_limit(); }

struct Output {
  std::optional<int> status;  // nothing: still running at the limit (and then ended)
  std::string text;           // standard output and error together
};

// Runs `argv` to its end, its output captured, within `limit`.
Output run(std::vector<std::string> argv, std::optional<std::vector<std::string>> env,
           std::chrono::milliseconds limit) {
  const std::string program = argv.front();
  Child child(std::move(argv), std::move(env), ChildOutput::captured_with_errors);
  Output out;
  if (!child.started()) {
    out.text = "cannot start " + program;
    out.status = 127;
    return out;
  }
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return out;  // Child's destructor ends it
    pollfd p{child.output_fd(), POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 1000))) <= 0) continue;
    char chunk[4096];
    const ssize_t n = ::read(child.output_fd(), chunk, sizeof chunk);
    if (n <= 0) break;
    out.text.append(chunk, static_cast<std::size_t>(n));
  }
  out.status = child.wait_for(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()));
  return out;
}

std::string first_line(const std::string& text) { return text.substr(0, text.find('\n')); }

// The first range of subordinate ids of the user running the tests in `file` (/etc/subuid or
// /etc/subgid): lines "owner:first:count", the owner by name or by number.
struct IdRange {
  unsigned long first = 0;
  unsigned long count = 0;
};
std::optional<IdRange> subordinate_ids(const char* file) {
  const uid_t uid = ::getuid();
  const passwd* user = ::getpwuid(uid);
  const std::string name = user != nullptr ? user->pw_name : "";
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    std::string owner, first, count;
    if (!std::getline(fields, owner, ':') || !std::getline(fields, first, ':') || !std::getline(fields, count)) continue;
    if (owner != name && owner != std::to_string(uid)) continue;
    try {
      return IdRange{std::stoul(first), std::stoul(count)};
    } catch (const std::exception&) {
      continue;
    }
  }
  return std::nullopt;
}

// The way through a namespace of the test's own, or why it is not open to this user.
std::expected<PrivilegedLauncher, std::string> namespace_launcher(Privilege need) {
  std::vector<std::string> command = {"unshare", "--user", "--map-root-user", "--mount"};
  std::string how = "as root of a user and mount namespace of its own";
  if (need == Privilege::other_users) {
    // Inner ids 1.. are the subordinate ones, so that kAnotherUser is one of them.
    const auto users = subordinate_ids("/etc/subuid");
    const auto groups = subordinate_ids("/etc/subgid");
    if (!users || !groups || users->count < kAnotherUser || groups->count < kAnotherUser) {
      return std::unexpected(fmt::format(
          "the user has no range of {} or more subordinate user and group ids in /etc/subuid and /etc/subgid",
          kAnotherUser));
    }
    command.push_back(fmt::format("--map-users={},1,{}", users->first, users->count));
    command.push_back(fmt::format("--map-groups={},1,{}", groups->first, groups->count));
    how += " (with the user's subordinate ids)";
  }
  command.push_back("--");
  std::vector<std::string> probe = command;
  probe.push_back("true");
  const Output tried = run(probe, std::nullopt, hang_limit());
  if (tried.status != 0) {
    return std::unexpected(fmt::format("unshare makes no user namespace ({})", first_line(tried.text)));
  }
  return PrivilegedLauncher{std::move(command), std::move(how)};
}

std::expected<PrivilegedLauncher, std::string> sudo_launcher() {
  // The mounts a test makes as real root die with its namespace, whatever way it ends.
  std::vector<std::string> command = {"sudo", "--non-interactive", "--preserve-env", "--", "unshare", "--mount", "--"};
  std::vector<std::string> probe = command;
  probe.push_back("true");
  const Output tried = run(probe, std::nullopt, hang_limit());
  if (tried.status != 0) {
    return std::unexpected(fmt::format("sudo asks for a password or is not there ({})", first_line(tried.text)));
  }
  return PrivilegedLauncher{std::move(command), "as root through the user's sudo"};
}

std::string current_test() {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  return fmt::format("{}.{}", info->test_suite_name(), info->name());
}

void mark_skipped(const std::string& why) { GTEST_SKIP() << why; }

bool contains_line_start(const std::string& text, const std::string& start) {
  return text.starts_with(start) || text.find("\n" + start) != std::string::npos;
}

}  // namespace

std::expected<PrivilegedLauncher, std::string> privileged_launcher(Privilege need) {
  if (::geteuid() == 0) return PrivilegedLauncher{{}, "as root"};
  auto in_namespace = namespace_launcher(need);
  if (in_namespace) return in_namespace;
  auto through_sudo = sudo_launcher();
  if (through_sudo) return through_sudo;
  return std::unexpected(fmt::format(
      "{} needs root; here {}, and {}. It runs as root, through sudo that asks no password, or in a "
      "user namespace{}",
      need == Privilege::mounts ? "mounting" : "giving a file to another user", in_namespace.error(),
      through_sudo.error(),
      need == Privilege::mounts ? "" : " where the user has subordinate ids (the package uidmap; usermod --add-subuids, --add-subgids)"));
}

void skip_for_want_of_privilege(const std::string& why) {
  std::printf("[privileges] %s skipped: %s\n", current_test().c_str(), why.c_str());
  std::fflush(stdout);
  mark_skipped(why);
}

bool runs_here_with(Privilege need) {
  if (::geteuid() == 0) return true;
  const std::string test = current_test();
  if (std::getenv(kPrivilegedChild) != nullptr) {
    ADD_FAILURE() << test << " was started again to run with a privilege, but it is not root here";
    return false;
  }
  const auto launcher = privileged_launcher(need);
  if (!launcher) {
    skip_for_want_of_privilege(launcher.error());
    return false;
  }
  std::vector<std::string> argv = launcher->command;
  argv.push_back(fs::read_symlink("/proc/self/exe").string());
  argv.push_back("--gtest_filter=" + test);
  const Output child = run(argv, environment_with({{kPrivilegedChild, "1"}}), child_limit());

  std::printf("[privileges] %s runs %s:\n", test.c_str(), launcher->how.c_str());
  std::istringstream lines(child.text);
  for (std::string line; std::getline(lines, line);) std::printf("  | %s\n", line.c_str());
  std::fflush(stdout);
  if (!child.status) {
    ADD_FAILURE() << test << " did not end within " << child_limit().count() << " ms " << launcher->how;
  } else if (*child.status == 0 && contains_line_start(child.text, "[       OK ] " + test + " (")) {
    // Passed there: nothing more to do here.
  } else if (*child.status == 0 && contains_line_start(child.text, "[  SKIPPED ] " + test + " (")) {
    mark_skipped("skipped " + launcher->how + " (its output is above)");
  } else {
    ADD_FAILURE() << test << " failed " << launcher->how << " (exit status " << *child.status
                  << "; its output is above)";
  }
  return false;
}

std::expected<void, std::string> give_to_another_user(const fs::path& path) {
  if (::geteuid() == 0) {
    if (::lchown(path.c_str(), kAnotherUser, kAnotherUser) != 0) {
      return std::unexpected(fmt::format("cannot give {} away: {}", path.string(), std::strerror(errno)));
    }
    return {};
  }
  const auto launcher = privileged_launcher(Privilege::other_users);
  if (!launcher) return std::unexpected(launcher.error());
  std::vector<std::string> argv = launcher->command;
  argv.insert(argv.end(), {"chown", "--no-dereference", fmt::format("{0}:{0}", kAnotherUser), "--", path.string()});
  const Output chown = run(argv, std::nullopt, hang_limit());
  if (chown.status != 0) {
    return std::unexpected(fmt::format("cannot give {} away {}: {}", path.string(), launcher->how, first_line(chown.text)));
  }
  return {};
}

}  // namespace kavro::test
