#include "platform/opener.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <thread>
#include <vector>

extern char** environ;

namespace kavro::platform {
namespace fs = std::filesystem;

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

// Waits for the handler to end so it does not linger as a zombie. The thread is detached on purpose:
// a file manager started this way may run for as long as the tutor keeps it open, and quitting the
// program must not wait for it.
void reap_in_background(pid_t pid) {
  std::thread([pid] {
    pthread_setname_np(pthread_self(), "kavro-reap");
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
}

}  // namespace

XdgOpener::XdgOpener(std::string program) : program_(std::move(program)) {}

// any thread
std::expected<void, std::string> XdgOpener::open_path(const fs::path& path) {
  std::error_code ec;
  fs::path absolute = fs::absolute(path, ec);
  if (ec) return std::unexpected(ec.message());
  return start_handler(absolute.string());
}

// any thread
std::expected<void, std::string> XdgOpener::open_url(const std::string& url) {
  // Only web and settings addresses reach here; one that begins with "-" could pass for an option.
  if (url.empty() || url.front() == '-') return std::unexpected(std::string("not an address"));
  return start_handler(url);
}

std::expected<void, std::string> XdgOpener::start_handler(std::string argument) {
  SpawnSetup setup;
  if (int err = posix_spawn_file_actions_init(&setup.actions); err != 0) return std::unexpected(os_error_text(err));
  setup.actions_ready = true;
  // The handler gets no share of our standard input.
  if (int err = posix_spawn_file_actions_addopen(&setup.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0); err != 0) {
    return std::unexpected(os_error_text(err));
  }
  if (int err = posix_spawnattr_init(&setup.attr); err != 0) return std::unexpected(os_error_text(err));
  setup.attr_ready = true;
  // Our threads may block signals; the handler starts with a clean mask and default dispositions,
  // in a session of its own so that our terminal's signals do not reach it.
  sigset_t empty;
  sigemptyset(&empty);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigaddset(&defaults, SIGCHLD);
  posix_spawnattr_setsigmask(&setup.attr, &empty);
  posix_spawnattr_setsigdefault(&setup.attr, &defaults);
  posix_spawnattr_setflags(&setup.attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSID);

  std::vector<char*> argv{program_.data(), argument.data(), nullptr};
  pid_t pid = 0;
  if (int err = posix_spawnp(&pid, program_.c_str(), &setup.actions, &setup.attr, argv.data(), environ); err != 0) {
    return std::unexpected(os_error_text(err));
  }
  reap_in_background(pid);
  return {};
}

}  // namespace kavro::platform
