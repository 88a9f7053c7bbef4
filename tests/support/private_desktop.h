#pragma once
// A desktop of one test process's own: the services of scripts/with-services.sh (an X server, a sound
// server with the test sinks, a session bus with an unlocked Secret Service, a private HOME and
// XDG folders), started around a command that only waits, and stopped by the script's own process
// id. The tests of the real program run side by side in desktops like this one: each program then
// keeps its login in its own keyring, records from its own sound server and opens its windows on
// its own screen.
//
// Program tests get one per test process from the global test environment below (ctest starts one
// process per test); it puts the desktop's variables into this process's environment before the
// first test, so every child a test starts (the driver, the program, paplay, secret-tool) meets it.
#include <sys/types.h>

#include <map>
#include <memory>
#include <set>
#include <string>

#include "support/child_process.h"
#include "support/temp_dir.h"

namespace kavro::test {

class PrivateDesktop {
 public:
  // Starts `with_services` (the script's path); waits for its services within a minute stretched by
  // the test time scale.
  explicit PrivateDesktop(const std::string& with_services);
  // Ends the waiting command; the script then stops every service by its id and removes its folder.
  ~PrivateDesktop();
  PrivateDesktop(const PrivateDesktop&) = delete;
  PrivateDesktop& operator=(const PrivateDesktop&) = delete;

  bool ok() const { return !variables_.empty(); }
  // Why the desktop did not come up (the script's own report is on the test's standard error).
  const std::string& error() const { return error_; }
  // The environment inside the desktop: every variable the script sets or changes, and the ones it
  // removes (a Wayland display).
  const std::map<std::string, std::string>& variables() const { return variables_; }
  const std::set<std::string>& removed() const { return removed_; }
  // Puts the desktop's environment into this process's. Call it before the process starts any
  // thread that reads the environment.
  void enter() const;

 private:
  TempDir scratch_;
  std::unique_ptr<Child> script_;
  pid_t waiter_ = -1;  // the command the script runs; it ends the desktop by ending
  std::map<std::string, std::string> variables_;
  std::set<std::string> removed_;
  std::string error_;
};

}  // namespace kavro::test
