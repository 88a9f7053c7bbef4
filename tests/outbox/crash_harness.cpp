#include "crash_harness.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <random>
#include <map>
#include <set>
#include <thread>

#include <fmt/format.h>
#include <fmt/std.h>

#include "outbox/enqueue.h"
#include "outbox/file_ops.h"
#include "outbox/housekeeping.h"
#include "outbox/layout.h"
#include "outbox/manifest.h"
#include "outbox/markers.h"
#include "test_support.h"

namespace kavro::outbox::testing {
namespace fs = std::filesystem;

namespace {

constexpr std::size_t kWavSize = 320044;
constexpr const char* kHeldSession = "held-lesson";

std::size_t jpeg_size_for(std::uint64_t index) { return 20000 + (index % 5) * 10000; }
std::string session_for(std::uint64_t index) { return fmt::format("lesson-{}", (index / 16) % 3); }
StopSummary summary_for(std::uint64_t index) { return StopSummary{index, index, 0, {index}}; }

constexpr std::uint64_t kPoolSize = 8;

// Payloads made once by the parent; the children read them through the memory they inherit, so a
// child spends its time on the writes rather than on making patterns.
struct PayloadPool {
  std::vector<std::vector<std::uint8_t>> tutor, student, jpeg;
  PayloadPool() {
    for (std::uint64_t k = 0; k < kPoolSize; ++k) {
      tutor.push_back(pattern_bytes(kWavSize, tutor_seed(k)));
      student.push_back(pattern_bytes(kWavSize, student_seed(k)));
      jpeg.push_back(pattern_bytes(jpeg_size_for(k), jpeg_seed(k)));
    }
  }
  AudioChunkUpload chunk(const std::string& session, std::uint64_t i) const {
    AudioChunkUpload c = make_chunk(session, i % kPoolSize, 0);
    c.tutor_wav = PayloadBuffer(std::vector<std::uint8_t>(tutor[i % kPoolSize]));
    c.student_wav = PayloadBuffer(std::vector<std::uint8_t>(student[i % kPoolSize]));
    return c;
  }
  ScreenshotUpload screenshot(const std::string& session, std::uint64_t i) const {
    ScreenshotUpload s = make_screenshot(session, i % kPoolSize, 0);
    s.jpeg = PayloadBuffer(std::vector<std::uint8_t>(jpeg[i % kPoolSize]));
    return s;
  }
};

[[noreturn]] void child_loop(const PayloadPool& pool, const fs::path& captures, int ready_fd,
                             std::uint64_t first_index) {
  const fs::path outbox = captures / "kavro-outbox";
  const fs::path held = captures / "kavro-held";
  ItemSequence sequence(first_index);
  // One byte on the pipe after every operation, so the parent can time its kill by our progress.
  auto done = [ready_fd] {
    char step = 's';
    if (::write(ready_fd, &step, 1) != 1) ::_exit(3);
  };
  done();
  for (std::uint64_t i = first_index;; ++i) {
    const std::string session = session_for(i);
    (void)enqueue_audio_chunk(sequence, outbox, pool.chunk(session, i));
    done();
    (void)enqueue_screenshot(sequence, outbox, pool.screenshot(session, i));
    done();
    (void)write_recording_marker(outbox, session, i);
    done();
    (void)write_pending_stop(outbox, session, summary_for(i));
    done();
    if (i % 2 == 0) {
      (void)enqueue_audio_chunk(sequence, held, pool.chunk(kHeldSession, i));
      done();
      (void)enqueue_screenshot(sequence, held, pool.screenshot(kHeldSession, i));
      done();
      (void)move_session_dir(held, outbox, kHeldSession);
      done();
    }
  }
}

struct RootCheck {
  std::size_t manifests = 0;
  std::size_t orphans = 0;  // payload and temporary files that no manifest names: traces of a kill
};

// Manifests already checked byte for byte, with the payload files and sizes they name. A complete
// item's files are never rewritten, so a later check only looks at the payloads' sizes.
using Verified = std::map<std::string, std::vector<std::pair<std::string, std::size_t>>>;

void check_item(const fs::path& manifest_path, Verified& verified, std::vector<std::string>& faults) {
  const std::string key = manifest_path.filename().string();
  const fs::path folder = manifest_path.parent_path();
  if (auto known = verified.find(key); known != verified.end()) {
    for (const auto& [name, size] : known->second) {
      std::error_code ec;
      if (fs::file_size(folder / name, ec) != size || ec) {
        faults.push_back(fmt::format("{}: payload {} gone or changed", manifest_path, name));
      }
    }
    return;
  }
  auto text = read_whole_file(manifest_path);
  if (!text) return faults.push_back(fmt::format("{}: can't be read: {}", manifest_path, text.error().text));
  auto manifest = parse_outbox_manifest(*text);
  if (!manifest) return faults.push_back(fmt::format("{}: unreadable manifest: {}", manifest_path, manifest.error()));
  std::vector<std::pair<std::string, std::size_t>> payloads;
  if (const auto* audio = std::get_if<OutboxManifest::Audio>(&manifest->item)) {
    payloads = {{audio->tutor_file, kWavSize}, {audio->student_file, kWavSize}};
  } else {
    const auto& shot = std::get<OutboxManifest::Screenshot>(manifest->item);
    payloads = {{shot.jpeg_file, jpeg_size_for(shot.screenshot_index)}};
  }
  bool complete = true;
  for (std::size_t p = 0; p < payloads.size(); ++p) {
    const auto& [name, size] = payloads[p];
    auto content = read_whole_file(folder / name);
    std::uint64_t seed = 0;
    if (const auto* audio = std::get_if<OutboxManifest::Audio>(&manifest->item)) {
      seed = p == 0 ? tutor_seed(audio->chunk_index) : student_seed(audio->chunk_index);
    } else {
      seed = jpeg_seed(std::get<OutboxManifest::Screenshot>(manifest->item).screenshot_index);
    }
    if (!content || !matches_pattern(*content, size, seed)) {
      complete = false;
      faults.push_back(fmt::format("{}: payload {} missing or incomplete", manifest_path, name));
    }
  }
  if (complete) verified.emplace(key, std::move(payloads));
}

RootCheck check_outbox(const fs::path& root, Verified& verified, std::vector<std::string>& faults) {
  RootCheck check;
  std::error_code ec;
  for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    if (!it->is_directory()) continue;
    const std::vector<std::string> names = names_in(it->path());
    std::set<std::string> named;
    for (const auto& name : names) {
      const fs::path path = it->path() / name;
      if (has_json_extension(name)) {
        ++check.manifests;
        check_item(path, verified, faults);
        if (auto known = verified.find(name); known != verified.end()) {
          for (const auto& payload : known->second) named.insert(payload.first);
        }
      } else if (name == "pending.stop") {
        auto stop = parse_pending_stop(read_text(path));
        if (!stop) {
          faults.push_back(fmt::format("{}: unreadable: {}", path, stop.error()));
        } else if (stop->summary != summary_for(stop->summary.final_chunk_index.value_or(~0ull))) {
          faults.push_back(fmt::format("{}: a mix of two writes", path));
        }
      } else if (name == "recording.mark") {
        if (auto marker = parse_recording_marker(read_text(path)); !marker) {
          faults.push_back(fmt::format("{}: unreadable: {}", path, marker.error()));
        }
      }
    }
    for (const auto& name : names) {
      if (!has_json_extension(name) && name != "pending.stop" && name != "recording.mark" && !named.contains(name)) {
        ++check.orphans;
      }
    }
  }
  // The count the program takes must be exactly the complete items.
  if (count_outbox_manifests(root) != check.manifests) {
    faults.push_back(fmt::format("{}: {} manifests counted, {} found", root, count_outbox_manifests(root),
                                 check.manifests));
  }
  return check;
}

}  // namespace

CrashReport run_crash_rounds(const fs::path& captures, int rounds, std::uint32_t seed,
                             const std::function<void(int, const CrashReport&)>& progress) {
  CrashReport report;
  std::mt19937 random(seed);
  // Kills land on every step of the child's first two passes through its loop.
  std::uniform_int_distribution<int> steps_before_kill(0, 8);
  const fs::path outbox = captures / "kavro-outbox";
  const fs::path held = captures / "kavro-held";
  std::size_t orphans_before = 0;
  Verified verified;
  const PayloadPool pool;

  for (int round = 0; round < rounds; ++round) {
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0) {
      report.faults.push_back("pipe failed");
      break;
    }
    const pid_t child = ::fork();
    if (child < 0) {
      report.faults.push_back("fork failed");
      break;
    }
    if (child == 0) {
      ::close(pipe_fds[0]);
      child_loop(pool, captures, pipe_fds[1], static_cast<std::uint64_t>(round) * 1000);
    }
    ::close(pipe_fds[1]);
    // Wait for a random number of the child's operations to finish, then kill it at a random moment
    // within the next one (its length estimated from the ones before), whatever the disk's speed.
    char step = 0;
    bool started = ::read(pipe_fds[0], &step, 1) == 1;
    auto last = std::chrono::steady_clock::now();
    double step_us = 10000;
    const int steps = steps_before_kill(random);
    for (int s = 0; started && s < steps; ++s) {
      started = ::read(pipe_fds[0], &step, 1) == 1;
      const auto now = std::chrono::steady_clock::now();
      step_us = 0.5 * step_us + 0.5 * std::chrono::duration<double, std::micro>(now - last).count();
      last = now;
    }
    if (started) {
      std::uniform_real_distribution<double> within(0.0, 1.5 * step_us);
      std::this_thread::sleep_for(std::chrono::microseconds(static_cast<long>(within(random))));
    }
    ::kill(child, SIGKILL);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    ::close(pipe_fds[0]);
    if (!started || !WIFSIGNALED(status)) {
      report.faults.push_back(fmt::format("round {}: the child ended on its own (status {})", round, status));
      break;
    }

    const std::size_t faults_before = report.faults.size();
    RootCheck after_kill = check_outbox(outbox, verified, report.faults);
    if (after_kill.orphans > orphans_before) ++report.rounds_killed_mid_item;
    // Finish the interrupted move of the held folder, as the next chunk or the stop would.
    move_session_dir(held, outbox, kHeldSession);
    RootCheck after_move = check_outbox(outbox, verified, report.faults);
    report.manifests_checked += after_kill.manifests + after_move.manifests;
    if (report.faults.size() > faults_before) {
      report.faults.insert(report.faults.begin() + static_cast<std::ptrdiff_t>(faults_before),
                           fmt::format("round {}:", round));
    }
    ++report.rounds;
    // The traces the next round starts from: those the check after the move found (nothing has
    // changed since), or none once emptied.
    orphans_before = after_move.orphans;
    // Emptied now and then so that the checks stay short; the capacity is tested elsewhere.
    if (after_move.manifests > 40) {
      remove_all_session_dirs(outbox);
      remove_all_session_dirs(held);
      verified.clear();
      orphans_before = 0;
    }
    if (progress) progress(round, report);
    if (report.faults.size() > 50) break;
  }
  return report;
}

}  // namespace kavro::outbox::testing
