// Start-up figures of the real program: from the moment the program is asked to start until its
// main page's first command is answered, and the program's resident memory once it is idle.
// Run inside scripts/with-services.sh:  startup_bench [runs]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "app/e2e_support.h"

namespace fs = std::filesystem;
using namespace kavro::e2e;

namespace {

// The resident set of the newest process running `program`, in KiB; 0 when none is found.
long resident_kib(const std::string& program) {
  long best_pid = -1;
  long kib = 0;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code ec;
    if (fs::read_symlink(entry.path() / "exe", ec) != fs::path(program) || ec) continue;
    const long pid = std::stol(name);
    if (pid < best_pid) continue;
    std::ifstream status(entry.path() / "status");
    for (std::string line; std::getline(status, line);) {
      if (line.rfind("VmRSS:", 0) == 0) {
        best_pid = pid;
        kib = std::stol(line.substr(6));
      }
    }
  }
  return kib;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  const std::string program = KAVRO_PROGRAM;
  std::vector<double> first_command_ms;
  std::vector<double> idle_rss_mib;
  for (int run = 0; run < runs; ++run) {
    char pattern[] = "/tmp/kavro-bench-XXXXXX";
    const fs::path home = mkdtemp(pattern);
    auto env = environment_with({{"XDG_DATA_HOME", (home / "data").string()},
                                 {"XDG_CONFIG_HOME", (home / "config").string()}});
    const auto start = std::chrono::steady_clock::now();
    {
      ProgramSession session(program, env);
      if (!session.ok()) {
        std::fprintf(stderr, "the program did not start: %s\n", session.error().c_str());
        return 1;
      }
      const Json answer = session.invoke("get_settings");
      const auto answered = std::chrono::steady_clock::now();
      if (!answer.contains("ok")) {
        std::fprintf(stderr, "get_settings failed: %s\n", answer.dump().c_str());
        return 1;
      }
      first_command_ms.push_back(std::chrono::duration<double, std::milli>(answered - start).count());
      std::this_thread::sleep_for(3s);  // let start-up work settle
      idle_rss_mib.push_back(static_cast<double>(resident_kib(program)) / 1024.0);
    }
    fs::remove_all(home);
  }
  std::printf("start to first command answered: median %.0f ms over %d runs (includes WebKitWebDriver's own start)\n",
              median(first_command_ms), runs);
  std::printf("resident memory once idle (the program's own process, without WebKit's web processes): median %.1f MiB\n",
              median(idle_rss_mib));
  return 0;
}
