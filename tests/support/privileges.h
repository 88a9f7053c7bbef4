#pragma once
// Tests that need what only root may do: mount a file system or bind-mount a file (`mounts`), or
// give a file to another user (`other_users`). Root does it as it always has. A user other than
// root gets the same right, without being asked for a password, from the first of these that works
// on the machine:
//   1. a user and mount namespace of the test's own (unshare), the user its root; what is mounted
//      there is seen by nothing outside. For other users the user's subordinate ids are mapped too
//      (its lines in /etc/subuid and /etc/subgid, mapped by newuidmap from the package uidmap), so
//      that user 65534 is someone there, and one of the user's subordinate ids outside;
//   2. the user's own sudo, where it asks for no password (sudo -n), in a mount namespace of its
//      own.
// Where neither works, the test is skipped (never passed) with a line naming what it needs,
// "[privileges] Suite.Name skipped: ...", which scripts/run-tests.sh repeats at the end of a run.
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

namespace kavro::test {

enum class Privilege {
  mounts,       // mount(2): a small tmpfs, a bind mount
  other_users,  // chown(2) to user 65534 (kAnotherUser), and mounts
};

// A user id that is never the one running the tests (nobody).
inline constexpr unsigned kAnotherUser = 65534;

// A command to put before another so that it runs with `need`, and how it then runs (for the test's
// output); or why no way works here. As root: an empty command.
struct PrivilegedLauncher {
  std::vector<std::string> command;
  std::string how;
};
std::expected<PrivilegedLauncher, std::string> privileged_launcher(Privilege need);

// Whether the running test goes on in this process: as root (a namespace's root included), yes.
// Otherwise the test runs again, alone, in a child process of this executable started through
// privileged_launcher(need), and the child's outcome is this test's: passed, failed (the child's
// output is printed here in either case), or skipped; where no launcher works the test is skipped.
// Call it first in the test's body, through KAVRO_TEST_NEEDS (the fixture's set-up runs in both
// processes, so it must need no privilege itself).
bool runs_here_with(Privilege need);

// Gives `path` itself (a link is not followed) to kAnotherUser: directly as root, otherwise through
// privileged_launcher(Privilege::other_users), after which its owner seen from here is one of the
// user's subordinate ids (through a namespace) or nobody (through sudo). The user can still remove it
// from a folder of the user's own. Error: why it cannot be done here.
std::expected<void, std::string> give_to_another_user(const std::filesystem::path& path);

// Marks the running test skipped for want of a privilege: `why` names what it needs. The caller
// returns (or goes on with what needs no privilege: a failure still fails the test).
void skip_for_want_of_privilege(const std::string& why);

}  // namespace kavro::test

// The first statement of a test that needs a privilege (mounts, other_users): the rest of the body
// runs only where the privilege is had; see runs_here_with.
#define KAVRO_TEST_NEEDS(privilege) \
  if (!::kavro::test::runs_here_with(::kavro::test::Privilege::privilege)) return
