/*
 * Opens the capture engine's streams: open_microphone and open_student_source pick a device by its
 * readable name, falling back to the default device, and pass a config to build_capture_stream.
 * build_capture_stream wraps the target CaptureBuffer in a shared CaptureContext that the stream's
 * data callback owns. An output device is captured through its loopback, with a silent keepalive
 * output stream built beside it. Streams come back built but not started: start_student_stream
 * starts them into a StreamList, and pause_streams pauses and drops such a list.
 * reattach_loopback_to_default_output combines opening, pausing and starting to move the student
 * channel to a new default output.
 */
#include "audio/capture_streams.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <span>

#include <fmt/format.h>

#include "common/diag.h"

namespace kavro::audio {
namespace {

using platform::AudioDevice;
using platform::AudioHost;
using platform::SampleFormat;
using platform::StreamConfig;

// A student source with this prefix names an input device instead of an output; the rest of the
// string goes to open_microphone as the device name.
constexpr std::string_view kInputPrefix = "input:";

// Only these three formats get an explicit conversion in build_capture_stream and
// keepalive_silence_callback; any other output format makes the keepalive unavailable.
bool accepted_format(SampleFormat format) {
  return format == SampleFormat::F32 || format == SampleFormat::I16 || format == SampleFormat::U16;
}

// The first device of the list whose readable name equals `name`.
std::optional<AudioDevice> find_by_name(const std::expected<std::vector<AudioDevice>, std::string>& devices,
                                        std::string_view name) {
  // A failed device listing counts as no match, so callers fall back to the default device instead
  // of failing.
  if (!devices) return std::nullopt;
  for (const auto& d : *devices) {
    // Devices without a readable name never match, and with duplicate names the earlier device
    // wins.
    if (d.name && *d.name == name) return d;
  }
  return std::nullopt;
}

void log_keepalive_error(std::string_view error) { log_fmt(kAudioLogPrefix, "keepalive stream error: {}", error); }

// The keepalive: a silent playback stream on the looped-back output. Absent (with the log line) when it
// cannot be built.
StreamPtr build_keepalive(AudioHost& host, const AudioDevice& device, std::string_view device_name) {
  // Each failing step returns its own text, so the single log line below says which step failed.
  auto reason = [&]() -> std::expected<StreamPtr, std::string> {
    auto config = host.default_output_config(device);
    if (!config) return std::unexpected(fmt::format("output config: {}", config.error()));
    if (!accepted_format(config->format)) {
      return std::unexpected(fmt::format("unsupported output format {}", platform::sample_format_name(config->format)));
    }
    auto stream = host.build_output_stream(device, *config, keepalive_silence_callback, log_keepalive_error);
    if (!stream) return std::unexpected(fmt::format("open: {}", stream.error()));
    return std::move(*stream);
  }();
  // A missing keepalive is not an error: the caller still gets the capture stream, and
  // start_student_stream skips a null keepalive.
  if (!reason) {
    log_fmt(kAudioLogPrefix, "loopback keepalive unavailable on {}: {}", device_name, reason.error());
    return nullptr;
  }
  return std::move(*reason);
}

}  // namespace

std::string loopback_engine_label(std::string_view output_name) {
  return fmt::format("PulseAudio Loopback ({})", output_name);
}

// Only ranges with the default channel count and format qualify, so a rate picked from them
// changes the sample rate alone.
std::vector<platform::StreamConfigRange> pick_input_config(const std::vector<platform::StreamConfigRange>& ranges,
                                                           const StreamConfig& default_config) {
  std::vector<platform::StreamConfigRange> out;
  for (const auto& r : ranges) {
    if (r.channels == default_config.channels && r.format == default_config.format) out.push_back(r);
  }
  return out;
}

std::expected<StreamPtr, std::string> build_capture_stream(AudioHost& host, const AudioDevice& device,
                                                           const StreamConfig& config,
                                                           std::shared_ptr<CaptureBuffer> buffer) {
  // Any format outside these three is rejected before a stream is opened, so the callback below
  // only ever converts these three.
  CaptureSampleFormat format{};
  switch (config.format) {
    case SampleFormat::F32: format = CaptureSampleFormat::F32; break;
    case SampleFormat::I16: format = CaptureSampleFormat::I16; break;
    case SampleFormat::U16: format = CaptureSampleFormat::U16; break;
    default:
      return std::unexpected(
          fmt::format("Unsupported hardware sample format: {}", platform::sample_format_name(config.format)));
  }
  // The context lives in the callback, so it goes with the stream.
  auto context = std::make_shared<CaptureContext>(std::move(buffer), format, config.sample_rate, config.channels);
  // Captured by value so that the callback, which runs on the audio layer's thread, can check each
  // block against the format the stream was built for.
  const SampleFormat expected = config.format;
  auto on_data = [context, expected](const platform::SampleBlock& block) {
    // A block in another format, or with no data, is dropped whole rather than reinterpreted;
    // block.samples is the element count of the span.
    if (block.format != expected || block.data == nullptr) return;
    switch (expected) {
      case SampleFormat::F32:
        capture_data_callback(*context, std::span(static_cast<const float*>(block.data), block.samples));
        break;
      case SampleFormat::I16:
        capture_data_callback(*context, std::span(static_cast<const std::int16_t*>(block.data), block.samples));
        break;
      case SampleFormat::U16:
        capture_data_callback(*context, std::span(static_cast<const std::uint16_t*>(block.data), block.samples));
        break;
      default: break;
    }
  };
  auto on_error = [](std::string_view error) { log_fmt(kAudioLogPrefix, "stream error: {}", error); };
  auto stream = host.build_input_stream(device, config, std::move(on_data), std::move(on_error));
  if (!stream) {
    return std::unexpected(fmt::format("Failed to open {} audio stream: {}", platform::sample_format_name(config.format),
                                       stream.error()));
  }
  return std::move(*stream);
}

std::expected<std::pair<StreamPtr, std::string>, std::string> open_microphone(
    AudioHost& host, std::string_view name, const std::optional<AudioDeviceInfo>& record,
    std::shared_ptr<CaptureBuffer> buffer) {
  std::optional<AudioDevice> device;
  // Empty or "default" takes the default input. A name is first compared with the default device,
  // then looked up among the inputs, and an unknown name falls back to the default input.
  if (name.empty() || name == "default") {
    device = host.default_input_device();
  } else {
    auto fallback = host.default_input_device();
    if (fallback && fallback->name && *fallback->name == name) {
      device = std::move(fallback);
    } else {
      device = find_by_name(host.input_devices(), name);
      if (!device) device = std::move(fallback);
    }
  }
  if (!device) return std::unexpected("Microphone input device not found");

  auto default_config = host.default_input_config(*device);
  if (!default_config) return std::unexpected(fmt::format("Microphone config error: {}", default_config.error()));

  StreamConfig config = *default_config;
  std::optional<std::uint32_t> reclocked_from;
  // With a device record, the stream tries to open at the record's nominal rate. Example: 44100.4
  // Hz rounds to 44100; with a default rate of 48000 and a kept range of 8000–96000, the config
  // becomes at_rate(44100). If no kept range covers 44100, the default rate stays and
  // reclocked_from holds 44100 for the warning.
  if (record) {
    auto ranges = host.supported_input_configs(*device);
    // A failed range query leaves the kept list empty, so a differing rate always takes the
    // reclock branch.
    const auto kept = ranges ? pick_input_config(*ranges, *default_config) : std::vector<platform::StreamConfigRange>{};
    const double r = std::round(record->nominal_rate_hz);
    // Rejects NaN, infinities and rates below 8000 Hz; the min caps the value at the uint32
    // maximum before the cast.
    if (std::isfinite(r) && r >= 8000.0) {
      const auto t = static_cast<std::uint32_t>(std::min(r, 4294967295.0));
      if (t != default_config->sample_rate) {
        auto range = std::find_if(kept.begin(), kept.end(), [t](const auto& k) { return k.min_rate <= t && t <= k.max_rate; });
        if (range != kept.end()) {
          config = range->at_rate(t);
        } else {
          reclocked_from = t;
        }
      }
    }
  }

  // The label starts from the device's readable name, or else the requested name; if that equals
  // the record's name, the record's description replaces it.
  std::string prefix = device->name ? *device->name : std::string(name);
  if (record && prefix == record->name) prefix = describe_device(*record);
  // Example: "Mic → capture 48000 Hz, 1 ch".
  std::string label = fmt::format("{} → capture {} Hz, {} ch", prefix, config.sample_rate, config.channels);
  if (reclocked_from) {
    log_fmt(kAudioLogPrefix, "warning: opening this input reclocks the device {} → {} Hz", *reclocked_from,
            config.sample_rate);
    label += fmt::format(" (HAL reclock {}→{} Hz)", *reclocked_from, config.sample_rate);
  }

  auto stream = build_capture_stream(host, *device, config, std::move(buffer));
  if (!stream) return std::unexpected(stream.error());
  return std::pair{std::move(*stream), std::move(label)};
}

std::expected<StudentOpen, std::string> open_system_loopback(AudioHost& host, const AudioDevice& output,
                                                             std::shared_ptr<CaptureBuffer> buffer) {
  // The fallback name is used both for the engine label and for output_name.
  const std::string name = output.name ? *output.name : "System Output";
  auto config = host.default_output_config(output);
  if (!config) return std::unexpected(fmt::format("System loopback config error: {}", config.error()));
  // A capture failure ends the open, while the keepalive built after it is optional.
  auto capture = build_capture_stream(host, output, *config, std::move(buffer));
  if (!capture) return std::unexpected(capture.error());
  StudentOpen open;
  open.capture = std::move(*capture);
  open.keepalive = build_keepalive(host, output, name);
  open.engine_label = loopback_engine_label(name);
  open.output_name = name;
  return open;
}

std::expected<StudentOpen, std::string> open_student_source(AudioHost& host, std::string_view student_source,
                                                            std::shared_ptr<CaptureBuffer> buffer) {
  // The "input:NAME" form takes the microphone path with no device record, so no rate change is
  // tried, and output_name stays absent.
  if (student_source.size() >= kInputPrefix.size() && student_source.starts_with(kInputPrefix)) {
    auto mic = open_microphone(host, student_source.substr(kInputPrefix.size()), std::nullopt, std::move(buffer));
    if (!mic) return std::unexpected(mic.error());
    StudentOpen open;
    open.capture = std::move(mic->first);
    open.engine_label = fmt::format("Input: {}", mic->second);
    return open;
  }
  std::optional<AudioDevice> device;
  // An unknown output name falls back to the default output, as the microphone path does.
  if (student_source.empty() || student_source == "system") {
    device = host.default_output_device();
  } else {
    device = find_by_name(host.output_devices(), student_source);
    if (!device) device = host.default_output_device();
  }
  if (!device) return std::unexpected("Default output device not found for system audio loopback");
  return open_system_loopback(host, *device, std::move(buffer));
}

std::expected<StreamList, std::string> start_student_stream(StreamPtr capture, StreamPtr keepalive) {
  // If the capture stream fails to start, both streams are released and nothing is returned, so
  // the keepalive never runs alone.
  if (auto started = capture->start(); !started) {
    std::string error = fmt::format("Student audio stream start failed: {}", started.error());
    capture.reset();
    keepalive.reset();
    return std::unexpected(std::move(error));
  }
  StreamList list;
  list.push_back(std::move(capture));
  // The keepalive goes after the capture stream, keeping the capture-first order of StreamList; if
  // it fails to start, it is only dropped.
  if (keepalive) {
    if (auto started = keepalive->start(); started) {
      list.push_back(std::move(keepalive));
    } else {
      log_fmt(kAudioLogPrefix, "loopback keepalive start failed: {}", started.error());
      keepalive.reset();
    }
  }
  return list;
}

// Taking the list by value consumes the caller's streams; every stream is paused before any is
// released.
void pause_streams(StreamList list) {
  for (auto& stream : list) {
    if (auto paused = stream->pause(); !paused) {
      log_fmt(kAudioLogPrefix, "stream pause on stop failed: {}", paused.error());
    }
  }
  for (auto& stream : list) stream.reset();
}

std::expected<std::pair<std::string, std::string>, std::string> reattach_loopback_to_default_output(
    AudioHost& host, StreamList& student, std::optional<std::string>& current_output,
    std::shared_ptr<CaptureBuffer> buffer) {
  auto device = host.default_output_device();
  if (!device) return std::unexpected("No default output device");
  const std::string new_name = device->name ? *device->name : "";
  const std::string previous = current_output.value_or("");
  // A default output with no name, or one equal to the current name, counts as unchanged; with no
  // current output, any named default counts as a change. Example: current "Speakers" and default
  // "Speakers" give "Default output is still “Speakers”".
  if (new_name.empty() || (current_output && *current_output == new_name)) {
    return std::unexpected(fmt::format("Default output is still “{}”", new_name));
  }
  // The new loopback is opened before the old streams are paused, so a failure to open leaves the
  // current capture running.
  auto opened = open_system_loopback(host, *device, std::move(buffer));
  if (!opened) return std::unexpected(opened.error());
  // The old streams are released before the new ones start; if the start then fails, student stays
  // empty and current_output keeps the old name.
  pause_streams(std::exchange(student, {}));
  auto started = start_student_stream(std::move(opened->capture), std::move(opened->keepalive));
  if (!started) return std::unexpected(started.error());
  student = std::move(*started);
  current_output = new_name;
  log_fmt(kAudioLogPrefix, "student loopback re-attached: {} -> {}", previous, new_name);
  // The labels use the previous name, which is empty when no output was current.
  return std::pair{loopback_engine_label(previous), loopback_engine_label(new_name)};
}

// Runs on the audio layer's thread for the keepalive stream. U16 silence is the midpoint 0x8000,
// and other formats are zeroed byte by byte using the format's sample size.
void keepalive_silence_callback(const platform::MutableSampleBlock& block) {
  if (block.data == nullptr) return;
  switch (block.format) {
    case SampleFormat::F32: std::fill_n(static_cast<float*>(block.data), block.samples, 0.0F); break;
    case SampleFormat::I16: std::fill_n(static_cast<std::int16_t*>(block.data), block.samples, std::int16_t{0}); break;
    case SampleFormat::U16:
      std::fill_n(static_cast<std::uint16_t*>(block.data), block.samples, std::uint16_t{0x8000});
      break;
    default: std::memset(block.data, 0, block.samples * platform::sample_format_size(block.format)); break;
  }
}

}  // namespace kavro::audio
