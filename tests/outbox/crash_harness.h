#pragma once
// Kill rounds against the outbox: a child process enqueues audio chunks and screenshots, writes
// markers and moves a held folder into the outbox in an endless loop, and is killed with SIGKILL at
// a random moment. After each kill the outbox must hold only complete items: every manifest reads
// and names payload files that exist in full, every marker reads, and the count of queued items is
// the number of complete manifests. Then the held folder's move is finished, as the program does
// at its next chance, and the same must hold again.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace kavro::outbox::testing {

struct CrashReport {
  int rounds = 0;
  std::size_t manifests_checked = 0;
  // Rounds whose kill left a half-written item behind (proof that kills landed inside the writes).
  int rounds_killed_mid_item = 0;
  std::vector<std::string> faults;
};

// Runs `rounds` kill rounds with the captures folder `captures`. `progress` is called after each.
CrashReport run_crash_rounds(const std::filesystem::path& captures, int rounds, std::uint32_t seed,
                             const std::function<void(int round, const CrashReport&)>& progress = {});

}  // namespace kavro::outbox::testing
