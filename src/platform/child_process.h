#pragma once
// Starting a helper program (the chime player, the desktop's opener) as a child we never wait for
// in line: standard input from /dev/null, the other streams inherited, an empty signal mask and
// SIGPIPE and SIGCHLD at their defaults whatever our own threads block or ignore. The child is
// reaped by a detached thread of its own, so it never lingers as a zombie and quitting the program
// never waits for it.
#include <sys/types.h>

#include <expected>
#include <span>
#include <string>

namespace kavro::platform {

struct ChildOptions {
  // Look a program name without a slash up in PATH; otherwise `program` is the path itself.
  bool search_path = false;
  // A session of its own, so that the signals of our terminal do not reach the child.
  bool new_session = false;
  // The reaping thread's name (at most 15 characters).
  std::string reaper_name = "kavro-reap";
  // When no reaping thread can be started: true waits for the child on the calling thread; false
  // lets the thread start's std::system_error out (the child is then left running, unreaped).
  bool reap_here_without_thread = false;
};

// Starts `program` with `arguments` after it (argv[0] is `program`), never through a shell, and
// answers the child's process id. Error: the operating system's text for why it could not start.
// Any thread.
std::expected<pid_t, std::string> start_child(const std::string& program, std::span<const std::string> arguments,
                                              const ChildOptions& options = {});

}  // namespace kavro::platform
