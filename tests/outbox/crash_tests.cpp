#include <chrono>
#include <iostream>

#include <gtest/gtest.h>

#include "crash_harness.h"
#include "test_support.h"

namespace kavro::outbox {
namespace {

// A few hundred kills at random moments of enqueues, marker writes and held-folder moves; the soak
// target outbox_crash_soak runs the same rounds for as long as wanted. Every round flushes several
// files, so on a busy disk the test takes minutes: it says how far it got as it goes.
TEST(CrashSafety, EveryKillLeavesOnlyCompleteItems) {
  testing::TempDir dir;
  const auto started = std::chrono::steady_clock::now();
  const auto report = testing::run_crash_rounds(
      dir.path() / "captures", 200, 20240917, [&](int round, const testing::CrashReport& so_far) {
        if ((round + 1) % 20 != 0) return;
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started);
        std::cout << "[crash] " << round + 1 << " rounds in " << seconds.count() << " s, " << so_far.faults.size()
                  << " faults" << std::endl;
      });
  std::cout << "[crash] rounds " << report.rounds << ", manifests checked " << report.manifests_checked
            << ", rounds killed inside an item " << report.rounds_killed_mid_item << "\n";
  EXPECT_EQ(report.rounds, 200);
  EXPECT_GT(report.manifests_checked, 0u);
  std::string faults;
  for (const auto& fault : report.faults) faults += fault + "\n";
  EXPECT_TRUE(report.faults.empty()) << faults;
}

}  // namespace
}  // namespace kavro::outbox
