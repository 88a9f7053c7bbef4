// The crash test for as long as wanted: outbox_crash_soak [rounds] [folder] [seed]
// Prints progress and a summary; exits 1 when any kill left an incomplete item behind.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

#include "crash_harness.h"
#include "test_support.h"

int main(int argc, char** argv) {
  namespace fs = std::filesystem;
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 3000;
  const std::uint32_t seed = argc > 3 ? static_cast<std::uint32_t>(std::strtoul(argv[3], nullptr, 10))
                                      : std::random_device{}();
  kavro::outbox::testing::TempDir scratch;
  const fs::path captures = argc > 2 && argv[2][0] != '\0' ? fs::path(argv[2]) : scratch.path() / "captures";
  std::printf("crash soak: %d rounds in %s, seed %u\n", rounds, captures.c_str(), seed);
  const auto report = kavro::outbox::testing::run_crash_rounds(
      captures, rounds, seed, [](int round, const kavro::outbox::testing::CrashReport& r) {
        if ((round + 1) % 100 == 0) {
          std::printf("  %d rounds, %zu manifests checked, %d killed inside an item, %zu faults\n", round + 1,
                      r.manifests_checked, r.rounds_killed_mid_item, r.faults.size());
          std::fflush(stdout);
        }
      });
  for (const auto& fault : report.faults) std::printf("FAULT %s\n", fault.c_str());
  std::printf("done: %d rounds, %zu manifests checked, %d rounds killed inside an item, %zu faults\n",
              report.rounds, report.manifests_checked, report.rounds_killed_mid_item, report.faults.size());
  return report.faults.empty() && report.rounds == rounds ? 0 : 1;
}
