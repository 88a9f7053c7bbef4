// Starting a child: its standard input, signal state, PATH lookup and session, the errors, and that
// it is reaped without anyone waiting for it. The children are small programs that report on
// themselves (no shell: a shell may change its own signal state as it starts).
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/child_process.h"
#include "support/temp_dir.h"

namespace kavro::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class ChildProcessTest : public ::testing::Test {
 protected:

  // Starts `program` with our standard output sent to a file and standard input from a pipe (so
  // that /dev/null in the child is the start's doing) and answers what the child wrote, once it has
  // ended and been reaped.
  std::string run_capturing(const std::string& program, const std::vector<std::string>& args,
                            const ChildOptions& options, pid_t& pid) {
    const fs::path out = dir_ / "out";
    std::fflush(stdout);
    const int file = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    int pipe_fds[2];
    if (file < 0 || ::pipe2(pipe_fds, O_CLOEXEC) != 0) return "setup failed";
    const int saved_out = ::dup(STDOUT_FILENO);
    const int saved_in = ::dup(STDIN_FILENO);
    ::dup2(file, STDOUT_FILENO);
    ::dup2(pipe_fds[0], STDIN_FILENO);
    auto started = start_child(program, args, options);
    ::dup2(saved_out, STDOUT_FILENO);
    ::dup2(saved_in, STDIN_FILENO);
    for (int fd : {saved_out, saved_in, file, pipe_fds[0], pipe_fds[1]}) ::close(fd);
    if (!started) return "start failed: " + started.error();
    pid = *started;
    if (!gone(pid)) return "the child was not reaped";
    std::ifstream in(out);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  // The session id in a /proc/<pid>/stat line (its sixth field; the command has no spaces here).
  static std::string session_of_stat(const std::string& stat) {
    std::istringstream fields(stat);
    std::string field;
    for (int i = 0; i < 6; ++i) fields >> field;
    return field;
  }

  // Waits until `pid` no longer exists, that is until something reaped it.
  static bool gone(pid_t pid) {
    for (int i = 0; i < 2000; ++i) {
      if (::kill(pid, 0) != 0 && errno == ESRCH) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }

  static std::uint64_t mask_field(const std::string& report, const std::string& field) {
    const auto at = report.find(field + ":");
    if (at == std::string::npos) return ~std::uint64_t{0};
    return std::stoull(report.substr(at + field.size() + 1), nullptr, 16);
  }

  kavro::test::TempDir temp_;
  const fs::path dir_ = temp_.path();
};

TEST_F(ChildProcessTest, TheChildStartsCleanWhateverOurThreadBlocksOrIgnores) {
  // This thread blocks SIGUSR1 and the process ignores SIGPIPE, as the program's threads may.
  sigset_t blocked;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGUSR1);
  sigset_t previous_mask;
  ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &blocked, &previous_mask), 0);
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  struct sigaction previous_pipe {};
  ASSERT_EQ(sigaction(SIGPIPE, &ignore, &previous_pipe), 0);

  pid_t pid = 0;
  const std::string status = run_capturing("/bin/cat", {"/proc/self/status"}, {}, pid);
  pid_t input_pid = 0;
  const std::string input = run_capturing("/bin/readlink", {"/proc/self/fd/0"}, {}, input_pid);

  sigaction(SIGPIPE, &previous_pipe, nullptr);
  pthread_sigmask(SIG_SETMASK, &previous_mask, nullptr);

  EXPECT_EQ(mask_field(status, "SigBlk"), 0u) << status;
  EXPECT_EQ(mask_field(status, "SigIgn") & (std::uint64_t{1} << (SIGPIPE - 1)), 0u) << status;
  EXPECT_EQ(input, "/dev/null\n");
}

TEST_F(ChildProcessTest, ANewSessionOnlyWhenAsked) {
  pid_t pid = 0;
  const std::string own = run_capturing("/bin/cat", {"/proc/self/stat"}, ChildOptions{.new_session = true}, pid);
  EXPECT_EQ(session_of_stat(own), std::to_string(pid)) << own;  // it leads a session of its own

  const std::string ours = run_capturing("/bin/cat", {"/proc/self/stat"}, {}, pid);
  EXPECT_EQ(session_of_stat(ours), std::to_string(::getsid(0))) << ours;
}

TEST_F(ChildProcessTest, ANameIsLookedUpInPathOnlyWhenAsked) {
  const std::vector<std::string> args{"-c", "exit 0"};
  auto by_path = start_child("sh", args, ChildOptions{.search_path = true});
  ASSERT_TRUE(by_path.has_value()) << by_path.error();
  EXPECT_TRUE(gone(*by_path));

  // Not looked up: "sh" is then a file in the working folder, which has none.
  const fs::path before = fs::current_path();
  fs::current_path(dir_);
  auto as_file = start_child("sh", args);
  fs::current_path(before);
  ASSERT_FALSE(as_file.has_value());
  EXPECT_EQ(as_file.error(), "No such file or directory");
}

TEST_F(ChildProcessTest, AProgramThatCannotRunGivesTheSystemsText) {
  const fs::path missing = dir_ / "no-such-program";
  auto started = start_child(missing.string(), {}, ChildOptions{.search_path = true});
  ASSERT_FALSE(started.has_value());
  EXPECT_EQ(started.error(), "No such file or directory");

  const fs::path plain = dir_ / "not-executable";
  std::ofstream(plain) << "#!/bin/sh\nexit 0\n";
  auto refused = start_child(plain.string(), {});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "Permission denied");
}

}  // namespace
}  // namespace kavro::platform
