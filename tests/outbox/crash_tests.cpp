#include <iostream>

#include <gtest/gtest.h>

#include "crash_harness.h"
#include "test_support.h"

namespace kavro::outbox {
namespace {

// A few hundred kills at random moments of enqueues, marker writes and held-folder moves; the soak
// target outbox_crash_soak runs the same rounds for as long as wanted.
TEST(CrashSafety, EveryKillLeavesOnlyCompleteItems) {
  testing::TempDir dir;
  const auto report = testing::run_crash_rounds(dir.path() / "captures", 200, 20240917);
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
