/*
 * Times the outbox's enqueueing of one audio chunk pair and one screenshot into a scratch folder
 * on the disk, and the listing and counting of 500 queued items. Each step type supplies prepare,
 * run and tidy. time_each keeps prepare and tidy outside both the library's timing and its own
 * clock, so only the enqueue call is measured. The scratch folder lives under KAVRO_BENCH_DIR, or
 * /var/tmp when that is unset or empty.
 */
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "outbox/enqueue.h"
#include "outbox/housekeeping.h"
#include "outbox/layout.h"

namespace {
namespace fs = std::filesystem;
using namespace kavro::outbox;

// Ten seconds at 16000 samples of 2 bytes is 320000 bytes, plus a 44-byte header.
constexpr std::size_t kWavSize = 320044;     // ten seconds of 16 kHz mono plus the header
constexpr std::size_t kJpegSize = 250000;    // a busy 1920 x 1080 screen
const std::string kSession = "3f2b9c1e-7a4d-4e8b-9c2f-1a2b3c4d5e6f";

// A scratch folder on the disk, removed at the end.
class Scratch {
 public:
  Scratch() {
    const char* base = std::getenv("KAVRO_BENCH_DIR");
    // mkdtemp rewrites the trailing XXXXXX in place, so on success pattern holds the created
    // folder's path.
    std::string pattern = std::string(base != nullptr && base[0] != '\0' ? base : "/var/tmp") + "/kavro-bench-XXXXXX";
    if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~Scratch() {
    std::error_code ec;
    if (!path_.empty()) fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

std::vector<std::uint8_t> bytes(std::size_t size, std::uint8_t seed) {
  std::vector<std::uint8_t> out(size);
  // The value wraps to 8 bits; for example, i = 9 with seed 1 gives 280, stored as 24.
  for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<std::uint8_t>(i * 31 + seed);
  return out;
}

// Times each call on its own and reports the median and the 90th percentile as counters.
template <class Step>
void time_each(benchmark::State& state, Step step) {
  std::vector<double> ms;
  for (auto _ : state) {
    // Payload buffers are built while timing is paused, so their allocation and filling are not
    // counted.
    state.PauseTiming();
    auto prepared = step.prepare();
    state.ResumeTiming();
    const auto start = std::chrono::steady_clock::now();
    step.run(std::move(prepared));
    // Only the run call lands in ms.
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    state.PauseTiming();
    step.tidy();
    state.ResumeTiming();
  }
  std::sort(ms.begin(), ms.end());
  if (!ms.empty()) {
    state.counters["median_ms"] = ms[ms.size() / 2];
    // With the 200 iterations registered below, the median is ms[100] and the 90th percentile is
    // ms[180].
    state.counters["p90_ms"] = ms[ms.size() * 9 / 10];
  }
}

struct AudioStep {
  ItemSequence& sequence;
  fs::path root;
  std::uint64_t index = 0;
  AudioChunkUpload prepare() {
    AudioChunkUpload chunk;
    chunk.session_id = kSession;
    // The index advances on each prepare, so every enqueued chunk in the one session has its own
    // chunk_index.
    chunk.chunk_index = index++;
    chunk.sample_rate = 16000;
    chunk.tutor_wav = PayloadBuffer(bytes(kWavSize, 1));
    chunk.student_wav = PayloadBuffer(bytes(kWavSize, 2));
    return chunk;
  }
  void run(AudioChunkUpload chunk) {
    auto result = enqueue_audio_chunk(sequence, root, std::move(chunk));
    // Aborting stops a failed enqueue from being recorded as a fast call.
    if (!result) std::abort();
  }
  void tidy() {
    // Untimed; once 400 manifests are counted, every session folder is removed.
    if (count_outbox_manifests(root) >= 400) remove_all_session_dirs(root);
  }
};

struct ScreenshotStep {
  ItemSequence& sequence;
  fs::path root;
  std::uint64_t index = 0;
  ScreenshotUpload prepare() {
    ScreenshotUpload shot;
    shot.session_id = kSession;
    shot.screenshot_index = index++;
    shot.width = 1920;
    shot.height = 1080;
    shot.jpeg = PayloadBuffer(bytes(kJpegSize, 3));
    return shot;
  }
  void run(ScreenshotUpload shot) {
    auto result = enqueue_screenshot(sequence, root, std::move(shot));
    if (!result) std::abort();
  }
  void tidy() {
    if (count_outbox_manifests(root) >= 400) remove_all_session_dirs(root);
  }
};

void BM_EnqueueAudioChunk(benchmark::State& state) {
  Scratch scratch;
  ItemSequence sequence;
  time_each(state, AudioStep{sequence, scratch.path() / "kavro-outbox"});
}
// A fixed 200 calls, each benchmark with its own Scratch folder and ItemSequence.
BENCHMARK(BM_EnqueueAudioChunk)->Iterations(200)->Unit(benchmark::kMillisecond);

void BM_EnqueueScreenshot(benchmark::State& state) {
  Scratch scratch;
  ItemSequence sequence;
  time_each(state, ScreenshotStep{sequence, scratch.path() / "kavro-outbox"});
}
BENCHMARK(BM_EnqueueScreenshot)->Iterations(200)->Unit(benchmark::kMillisecond);

// 500 queued items over four lessons (small payloads: only the names matter here).
void fill_500(ItemSequence& sequence, const fs::path& root) {
  for (std::uint64_t i = 0; i < 500; ++i) {
    // Items go round-robin to lesson-0 through lesson-3. Every third index is a screenshot: 167
    // screenshots and 333 audio chunks.
    const std::string session = fmt::format("lesson-{}", i % 4);
    if (i % 3 == 0) {
      ScreenshotUpload shot;
      shot.session_id = session;
      shot.screenshot_index = i;
      shot.jpeg = PayloadBuffer(bytes(64, 4));
      if (!enqueue_screenshot(sequence, root, std::move(shot))) std::abort();
    } else {
      AudioChunkUpload chunk;
      chunk.session_id = session;
      chunk.chunk_index = i;
      chunk.tutor_wav = PayloadBuffer(bytes(64, 5));
      chunk.student_wav = PayloadBuffer(bytes(64, 6));
      if (!enqueue_audio_chunk(sequence, root, std::move(chunk))) std::abort();
    }
  }
}

void BM_ListAndOrder500(benchmark::State& state) {
  Scratch scratch;
  ItemSequence sequence;
  const fs::path root = scratch.path() / "kavro-outbox";
  fill_500(sequence, root);
  for (auto _ : state) {
    auto manifests = list_queued_manifests(root, std::string_view("lesson-2"));
    // The check requires all 500 manifests back across the four lessons, even though "lesson-2" is
    // passed.
    if (manifests.size() != 500) std::abort();
    benchmark::DoNotOptimize(manifests);
  }
}
BENCHMARK(BM_ListAndOrder500)->Unit(benchmark::kMicrosecond);

void BM_Count500(benchmark::State& state) {
  Scratch scratch;
  ItemSequence sequence;
  const fs::path root = scratch.path() / "kavro-outbox";
  fill_500(sequence, root);
  // Nothing is added between iterations, so each count reads the same 500-item folder.
  for (auto _ : state) benchmark::DoNotOptimize(count_outbox_manifests(root));
}
BENCHMARK(BM_Count500)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
