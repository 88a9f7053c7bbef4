// CPU of the whole process while a capture of both channels runs on silence, and the allocations made
// meanwhile (none expected: only the audio callbacks run). Needs a sound server; the default tutor
// microphone and the loopback of the default output are opened.
//   audio_idle_cpu [seconds=30] [capture fragment in ms, default the host's]
#include <sys/resource.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include <fmt/format.h>

#include "alloc_counter.h"
#include "audio/capture_engine.h"

namespace {

double cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Voluntary context switches of all the process's threads: how often it woke up (CPU time under a
// loaded machine says less than this count).
long wakeups() {
  long total = 0;
  std::error_code ec;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ec)) {
    std::ifstream status(task.path() / "status");
    std::string line;
    while (std::getline(status, line)) {
      if (line.starts_with("voluntary_ctxt_switches:")) total += std::atol(line.c_str() + 24);
    }
  }
  return total;
}

}  // namespace

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::atoi(argv[1]) : 30;
  kavro::platform::PulseHostOptions options;
  if (argc > 2) options.capture_fragment_ms = static_cast<std::uint32_t>(std::atoi(argv[2]));
  auto host = kavro::platform::make_pulse_audio_host(options);
  auto capture = kavro::audio::start_audio_capture(host, kavro::audio::CaptureRequest{"default", "system", kavro::UiLanguage::En});
  if (!capture) {
    std::fprintf(stderr, "capture failed: %s\n", capture.error().c_str());
    return 1;
  }
  for (const auto& w : capture->warnings()) std::fprintf(stderr, "warning: %s\n", w.c_str());
  if (!capture->tutor_label() || !capture->student_engine()) {
    std::fprintf(stderr, "both channels must be open\n");
    return 1;
  }
  // Let the streams settle (the first delivery of a monitor can take a second or two).
  std::this_thread::sleep_for(std::chrono::seconds(3));
  const auto tutor = capture->tutor_buffer();
  const auto student = capture->student_buffer();
  tutor->samples_received.exchange(0);
  student->samples_received.exchange(0);

  const long wakeups_before = wakeups();  // allocates: before the allocation count starts
  const long allocations_before = g_allocations.load();
  const double cpu_before = cpu_seconds();
  const auto wall_before = std::chrono::steady_clock::now();
  for (int i = 0; i < seconds; ++i) {
    std::this_thread::sleep_for(std::chrono::seconds(1));
    // Like the recording loop, keep the buffers from filling up (12 s at most).
    kavro::audio::clear_capture_buffer(*tutor);
    kavro::audio::clear_capture_buffer(*student);
  }
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_before).count();
  const double cpu = cpu_seconds() - cpu_before;
  const long allocations = g_allocations.load() - allocations_before;
  const long woke = wakeups() - wakeups_before;

  std::puts(fmt::format("idle capture over {:.1f} s ({} ms fragments): CPU {:.3f} s = {:.3f} % of one core (target < 0.5 %)",
                        wall, options.capture_fragment_ms, cpu, 100.0 * cpu / wall)
                .c_str());
  std::puts(fmt::format("wake-ups: {:.1f} per second (all threads)", static_cast<double>(woke) / wall).c_str());
  std::puts(fmt::format("samples received: tutor {}, student {} (expected about {} each)", tutor->samples_received.load(),
                        student->samples_received.load(), static_cast<long>(wall * 16000))
                .c_str());
  std::puts(fmt::format("allocations while running: {}", allocations).c_str());
  kavro::audio::stop_audio_capture(*capture);
  return 0;
}
