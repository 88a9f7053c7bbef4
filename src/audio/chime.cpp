#include "audio/chime.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

#include <fmt/format.h>

#include "common/diag.h"
#include "platform/child_process.h"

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
  // The player ends by itself within about two seconds: with no thread to leave it to, waiting for
  // it here beats leaving a zombie behind.
  const platform::ChildOptions options{.reaper_name = kWaiterThreadName, .reap_here_without_thread = true};
  const std::string chime_switch(kChimeSwitch);
  auto started = platform::start_child(executable.string(), std::span<const std::string>(&chime_switch, 1), options);
  if (!started) return std::unexpected(fmt::format("Failed to start chime player: {}", started.error()));
  return *started;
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
