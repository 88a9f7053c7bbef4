#include "platform/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/thread_name.h"

extern char** environ;

namespace kavro::platform {
namespace {

std::string os_error_text(int err) { return std::system_category().message(err); }

// Owns the spawn attribute objects so every exit path destroys them.
struct SpawnSetup {
  posix_spawn_file_actions_t actions{};
  posix_spawnattr_t attr{};
  bool actions_ready = false;
  bool attr_ready = false;
  SpawnSetup() = default;
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
  ~SpawnSetup() {
    if (actions_ready) posix_spawn_file_actions_destroy(&actions);
    if (attr_ready) posix_spawnattr_destroy(&attr);
  }
};

void reap(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace

// any thread
std::expected<pid_t, std::string> start_child(const std::string& program, std::span<const std::string> arguments,
                                              const ChildOptions& options) {
  SpawnSetup setup;
  if (int err = posix_spawn_file_actions_init(&setup.actions); err != 0) return std::unexpected(os_error_text(err));
  setup.actions_ready = true;
  // The child gets no share of our standard input.
  if (int err = posix_spawn_file_actions_addopen(&setup.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0); err != 0) {
    return std::unexpected(os_error_text(err));
  }
  if (int err = posix_spawnattr_init(&setup.attr); err != 0) return std::unexpected(os_error_text(err));
  setup.attr_ready = true;
  // Our threads may block signals or ignore SIGPIPE; the child starts clean.
  sigset_t empty;
  sigemptyset(&empty);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigaddset(&defaults, SIGCHLD);
  posix_spawnattr_setsigmask(&setup.attr, &empty);
  posix_spawnattr_setsigdefault(&setup.attr, &defaults);
  int flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  if (options.new_session) flags |= POSIX_SPAWN_SETSID;
  posix_spawnattr_setflags(&setup.attr, static_cast<short>(flags));

  // posix_spawn takes non-const strings; these copies live until it returns.
  std::string path = program;
  std::vector<std::string> copies(arguments.begin(), arguments.end());
  std::vector<char*> argv;
  argv.reserve(copies.size() + 2);
  argv.push_back(path.data());
  for (std::string& argument : copies) argv.push_back(argument.data());
  argv.push_back(nullptr);

  pid_t pid = 0;
  const int err = options.search_path
                      ? posix_spawnp(&pid, path.c_str(), &setup.actions, &setup.attr, argv.data(), environ)
                      : posix_spawn(&pid, path.c_str(), &setup.actions, &setup.attr, argv.data(), environ);
  if (err != 0) return std::unexpected(os_error_text(err));

  // Detached on purpose: a child such as a file manager may run for as long as the tutor keeps it
  // open, and quitting the program must not wait for it.
  try {
    std::thread([pid, name = options.reaper_name] {
      name_this_thread(name);
      reap(pid);
    }).detach();
  } catch (const std::system_error&) {
    if (!options.reap_here_without_thread) throw;
    reap(pid);
  }
  return pid;
}

}  // namespace kavro::platform
