#include "audio/chime.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <system_error>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "common/diag.h"

extern char** environ;

namespace kavro::audio {
namespace {

// Angular frequencies in rad/s: 2π × 880 and the single-precision product of 2π and 1318.51.
constexpr float kFirstNote = 5529.203125F;
constexpr float kSecondNote = 8284.443359375F;
constexpr float kSecondNoteStart = 0.32F;
constexpr float kToneLength = 1.5F;
constexpr float kAttack = 0.008F;
constexpr float kRelease = 0.08F;
constexpr float kDecay = 3.2F;
constexpr float kGain = 0.28F;
// The single-precision value of 1.65 s.
constexpr std::chrono::nanoseconds kPlayTime{1'649'999'976};

constexpr char kWaiterThreadName[] = "kavro-chime";

float note(float angular, float since_start) {
  const float a = angular * since_start;
  const float partials = std::sin(a) + 0.22F * std::sin(2.0F * a) + 0.08F * std::sin(3.0F * a);
  return partials * std::min(since_start / kAttack, 1.0F) * std::exp(-kDecay * since_start);
}

std::int16_t to_i16(float value) {
  return static_cast<std::int16_t>(std::trunc(std::clamp(value * 32767.0F, -32768.0F, 32767.0F)));
}

std::uint16_t to_u16(float value) {
  return static_cast<std::uint16_t>(std::trunc(std::clamp(value * 32767.0F + 32768.0F, 0.0F, 65535.0F)));
}

template <class Sample, class Convert>
void fill_frames(ChimeGenerator& generator, Sample* out, std::size_t samples, Convert convert) {
  const std::size_t channels = std::max<std::uint32_t>(generator.channels, 1);
  for (std::size_t start = 0; start < samples; start += channels) {
    const Sample value = convert(chime_value(generator.index, generator.rate));
    const std::size_t end = std::min(start + channels, samples);
    for (std::size_t i = start; i < end; ++i) out[i] = value;
    ++generator.index;
  }
}

std::string os_error_text(int err) { return std::system_category().message(err); }

// Owns the spawn attribute objects so every exit path destroys them.
struct SpawnSetup {
  posix_spawn_file_actions_t actions{};
  posix_spawnattr_t attr{};
  bool actions_ready = false;
  bool attr_ready = false;
  SpawnSetup() = default;
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
  ~SpawnSetup() {
    if (actions_ready) posix_spawn_file_actions_destroy(&actions);
    if (attr_ready) posix_spawnattr_destroy(&attr);
  }
};

void reap(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace

float chime_value(std::uint64_t index, float rate) {
  const float t = static_cast<float>(index) / rate;
  if (!(t >= 0.0F) || t >= kToneLength) return 0.0F;  // NaN (a rate of 0) is silence too
  const float first = note(kFirstNote, t);
  const float m = t - kSecondNoteStart;
  // The first note goes on sounding, and decaying, under the second.
  const float second = m < 0.0F ? 0.0F : note(kSecondNote, m);
  return kGain * std::min((kToneLength - t) / kRelease, 1.0F) * (first + second);
}

void fill_chime_block(ChimeGenerator& generator, const platform::MutableSampleBlock& block) {
  switch (block.format) {
    case platform::SampleFormat::F32:
      fill_frames(generator, static_cast<float*>(block.data), block.samples, [](float v) { return v; });
      break;
    case platform::SampleFormat::I16:
      fill_frames(generator, static_cast<std::int16_t*>(block.data), block.samples, to_i16);
      break;
    case platform::SampleFormat::U16:
      fill_frames(generator, static_cast<std::uint16_t*>(block.data), block.samples, to_u16);
      break;
    default:
      // The stream was built for one of the three formats above; the audio layer hands over only that.
      break;
  }
}

std::expected<void, std::string> play_chime(platform::AudioHost& host) {
  auto device = host.default_output_device();
  if (!device) return std::unexpected(std::string("No default output device"));
  auto config = host.default_output_config(*device);
  if (!config) return std::unexpected(fmt::format("Output config error: {}", config.error()));
  switch (config->format) {
    case platform::SampleFormat::F32:
    case platform::SampleFormat::I16:
    case platform::SampleFormat::U16:
      break;
    default:
      return std::unexpected(
          fmt::format("Unsupported output sample format: {}", platform::sample_format_name(config->format)));
  }

  ChimeGenerator generator{0, static_cast<float>(config->sample_rate), std::max<std::uint32_t>(config->channels, 1)};
  auto stream = host.build_output_stream(
      *device, *config,
      [generator](const platform::MutableSampleBlock& block) mutable { fill_chime_block(generator, block); },
      [](std::string_view error) { log_fmt(kAudioLogPrefix, "chime stream error: {}", error); });
  if (!stream) return std::unexpected(fmt::format("Failed to open output stream: {}", stream.error()));
  if (auto started = (*stream)->start(); !started) {
    return std::unexpected(fmt::format("Failed to start output stream: {}", started.error()));
  }
  std::this_thread::sleep_for(kPlayTime);
  (void)(*stream)->pause();
  stream->reset();
  return {};
}

std::expected<void, std::string> play_chime() {
  auto host = platform::make_pulse_audio_host();
  return play_chime(*host);
}

int run_chime_mode() {
  if (auto played = play_chime(); !played) {
    log_fmt(kAudioLogPrefix, "chime failed: {}", played.error());
    return 1;
  }
  return 0;
}

bool is_chime_switch(std::span<const char* const> args) {
  return args.size() >= 2 && args[1] != nullptr && std::string_view(args[1]) == kChimeSwitch;
}

std::expected<pid_t, std::string> start_chime_process(const std::filesystem::path& executable) {
  auto failed = [](int err) {
    return std::unexpected(fmt::format("Failed to start chime player: {}", os_error_text(err)));
  };
  SpawnSetup setup;
  if (int err = posix_spawn_file_actions_init(&setup.actions); err != 0) return failed(err);
  setup.actions_ready = true;
  if (int err = posix_spawn_file_actions_addopen(&setup.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0); err != 0) {
    return failed(err);
  }
  if (int err = posix_spawnattr_init(&setup.attr); err != 0) return failed(err);
  setup.attr_ready = true;
  // Our threads may block signals or ignore SIGPIPE; the child starts clean.
  sigset_t empty;
  sigemptyset(&empty);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigaddset(&defaults, SIGCHLD);
  posix_spawnattr_setsigmask(&setup.attr, &empty);
  posix_spawnattr_setsigdefault(&setup.attr, &defaults);
  posix_spawnattr_setflags(&setup.attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::string program = executable.string();
  std::string chime_switch(kChimeSwitch);
  std::vector<char*> argv{program.data(), chime_switch.data(), nullptr};
  pid_t pid = 0;
  if (int err = posix_spawn(&pid, program.c_str(), &setup.actions, &setup.attr, argv.data(), environ); err != 0) {
    return failed(err);
  }
  try {
    std::thread([pid] {
      pthread_setname_np(pthread_self(), kWaiterThreadName);
      reap(pid);
    }).detach();
  } catch (const std::system_error&) {
    // No thread to leave it to: wait here (about two seconds) rather than leave a zombie behind.
    reap(pid);
  }
  return pid;
}

std::expected<void, std::string> launch_chime_player() {
  std::error_code ec;
  (void)std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::unexpected(fmt::format("Cannot locate executable: {}", ec.message()));
  // The link itself, not the path it names: it still leads to the running program after an update
  // has replaced or removed the file at that path.
  auto started = start_chime_process("/proc/self/exe");
  if (!started) return std::unexpected(started.error());
  return {};
}

}  // namespace kavro::audio
