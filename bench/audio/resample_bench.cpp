// 48 kHz stereo float to 16 kHz mono 16-bit, as bytes per second of input, against a plain copy of the
// same input bytes in the same run; and the allocations of the capture callback once warm.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "alloc_counter.h"
#include "audio/capture_buffer.h"

namespace {

using kavro::audio::CaptureBuffer;
using kavro::audio::CaptureContext;
using kavro::audio::CaptureSampleFormat;
using kavro::audio::ResampleState;

std::vector<float> stereo_input(std::size_t frames) {
  std::vector<float> in(frames * 2);
  for (std::size_t i = 0; i < frames; ++i) {
    const float v = 0.5F * static_cast<float>(std::sin(2.0 * M_PI * 440.0 * static_cast<double>(i) / 48000.0));
    in[2 * i] = v;
    in[2 * i + 1] = -v;
  }
  return in;
}

void BM_Copy(benchmark::State& state) {
  const auto frames = static_cast<std::size_t>(state.range(0));
  const auto in = stereo_input(frames);
  std::vector<float> out(in.size());
  for (auto _ : state) {
    std::memcpy(out.data(), in.data(), in.size() * sizeof(float));
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(in.size() * sizeof(float)));
}

void BM_DownmixResample(benchmark::State& state) {
  const auto frames = static_cast<std::size_t>(state.range(0));
  const auto in = stereo_input(frames);
  std::vector<std::int16_t> out;
  out.reserve(frames / 3 + 2);
  auto resample = ResampleState::for_rate(48000);
  for (auto _ : state) {
    out.clear();
    kavro::audio::downmix_resample_to_i16(resample, in.data(), in.size(), 2, out);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(in.size() * sizeof(float)));
}

// The whole data callback (conversion, level, buffer append, scratch zeroing) on 40 ms blocks.
void BM_CaptureCallback(benchmark::State& state) {
  auto buffer = std::make_shared<CaptureBuffer>();
  CaptureContext context(buffer, CaptureSampleFormat::F32, 48000, 2);
  const auto in = stereo_input(1920);
  for (auto _ : state) kavro::audio::capture_data_callback(context, std::span<const float>(in));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(in.size() * sizeof(float)));
}

// Allocations of the data callback once warm, counted on their own (the benchmark library allocates
// too, so they are not counted inside a benchmark). Float and 16-bit input, 40 ms blocks.
void print_callback_allocations() {
  auto buffer = std::make_shared<CaptureBuffer>();
  CaptureContext f32(buffer, CaptureSampleFormat::F32, 48000, 2);
  CaptureContext i16(buffer, CaptureSampleFormat::I16, 44100, 2);
  const auto in = stereo_input(1920);
  const std::vector<std::int16_t> in16(2 * 1764, 1200);
  kavro::audio::capture_data_callback(f32, std::span<const float>(in));
  kavro::audio::capture_data_callback(i16, std::span<const std::int16_t>(in16));
  constexpr int kBlocks = 10000;
  const long before = g_allocations.load();
  for (int b = 0; b < kBlocks; ++b) {
    kavro::audio::capture_data_callback(f32, std::span<const float>(in));
    kavro::audio::capture_data_callback(i16, std::span<const std::int16_t>(in16));
  }
  std::puts(fmt::format("capture callback once warm: {} allocations in {} blocks", g_allocations.load() - before, 2 * kBlocks)
                .c_str());
}

// 10 ms, 40 ms (one capture fragment), 1 s, 10 s and 166 s (64 MB, far beyond the caches) of 48 kHz
// stereo; the last one compares with the memory bandwidth.
BENCHMARK(BM_Copy)->Arg(480)->Arg(1920)->Arg(48000)->Arg(480000)->Arg(8000000);
BENCHMARK(BM_DownmixResample)->Arg(480)->Arg(1920)->Arg(48000)->Arg(480000)->Arg(8000000);
BENCHMARK(BM_CaptureCallback);

// Prints the runs as usual and remembers their rates for the ratio lines at the end.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& run : runs) {
      auto it = run.counters.find("bytes_per_second");
      if (it == run.counters.end()) continue;
      // With repetitions, the median stands for the benchmark.
      std::string name = run.benchmark_name();
      if (run.run_type == Run::RT_Aggregate) {
        if (run.aggregate_name != "median") continue;
        name = name.substr(0, name.rfind('_'));
      }
      rates_[name] = it->second.value;
    }
  }
  void print_ratios() const {
    std::puts("\nresample throughput as a fraction of a plain copy of the same input (target >= 0.5):");
    for (const char* size : {"480", "1920", "48000", "480000", "8000000"}) {
      auto copy = rates_.find(std::string("BM_Copy/") + size);
      auto work = rates_.find(std::string("BM_DownmixResample/") + size);
      if (copy == rates_.end() || work == rates_.end() || copy->second <= 0) continue;
      std::puts(fmt::format("  {:>7} frames: copy {:8.2f} GB/s, resample {:6.2f} GB/s, ratio {:.2f}", size,
                            copy->second / 1e9, work->second / 1e9, work->second / copy->second)
                    .c_str());
    }
  }

 private:
  std::map<std::string, double> rates_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.print_ratios();
  print_callback_allocations();
  benchmark::Shutdown();
  return 0;
}
