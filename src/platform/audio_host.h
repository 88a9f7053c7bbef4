#pragma once
// The audio layer: the computer's audio endpoints and streams on them.
//
// The capture engine (src/audio) opens the tutor microphone, the loopback of an output device and a
// silent keepalive stream through this interface only. The Linux implementation talks to the
// PulseAudio server (PipeWire's Pulse server works too); tests may put a recording fake behind it.
//
// What the implementation promises:
//   - inputs are capture endpoints that are not loopbacks of an output; outputs are playback endpoints;
//   - an input stream built on an OUTPUT device captures what that device plays (loopback);
//   - a device's `name` is what the user sees and may be unreadable; `id` opens it;
//   - no call blocks without a time limit, also when the sound server has vanished or hangs;
//   - data callbacks run on the layer's own thread; error callbacks usually do too, but may also run
//     inside a call of this interface when that call finds the server gone; no callback runs after its
//     stream object has been destroyed. Callbacks must be quick and must not call the host.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kavro::platform {

enum class SampleFormat { I8, I16, I32, I64, U8, U16, U32, U64, F32, F64 };

// "I8", "I16", ... "F64".
std::string_view sample_format_name(SampleFormat format);
// Bytes of one sample of the format.
std::size_t sample_format_size(SampleFormat format);

enum class DeviceKind { Input, Output };

// An endpoint as the layer enumerates it.
struct AudioDevice {
  DeviceKind kind = DeviceKind::Input;
  std::string id;                   // the layer's own name for the endpoint; opens it
  std::optional<std::string> name;  // what the user sees; absent when it cannot be read
  bool bluetooth_bus = false;       // the layer says the endpoint is attached over Bluetooth
};

struct StreamConfig {
  std::uint16_t channels = 0;
  std::uint32_t sample_rate = 0;
  SampleFormat format = SampleFormat::F32;
};

// A range of configurations an input supports.
struct StreamConfigRange {
  std::uint16_t channels = 0;
  std::uint32_t min_rate = 0;
  std::uint32_t max_rate = 0;
  SampleFormat format = SampleFormat::F32;

  StreamConfig at_rate(std::uint32_t rate) const { return {channels, rate, format}; }
};

// Interleaved samples of `format`; `samples` counts samples, not frames or bytes.
struct SampleBlock {
  SampleFormat format = SampleFormat::F32;
  const void* data = nullptr;
  std::size_t samples = 0;
};
struct MutableSampleBlock {
  SampleFormat format = SampleFormat::F32;
  void* data = nullptr;
  std::size_t samples = 0;
};

// Called on the layer's thread for every block a capture stream delivers. Must not block.
using InputCallback = std::function<void(const SampleBlock&)>;
// Called on the layer's thread to fill every block a playback stream asks for. Must not block.
using OutputCallback = std::function<void(const MutableSampleBlock&)>;
// Called when a running stream fails (its device vanished, the server died), at most once.
using ErrorCallback = std::function<void(std::string_view)>;

// A built stream; it starts paused. Destroying it closes it. Owned by one thread.
class AudioStream {
 public:
  virtual ~AudioStream() = default;
  virtual std::expected<void, std::string> start() = 0;
  virtual std::expected<void, std::string> pause() = 0;
};

// Any thread; calls may run concurrently.
class AudioHost {
 public:
  virtual ~AudioHost() = default;

  virtual std::optional<AudioDevice> default_input_device() = 0;
  virtual std::optional<AudioDevice> default_output_device() = 0;
  // In the layer's order; an error text when the enumeration itself fails.
  virtual std::expected<std::vector<AudioDevice>, std::string> input_devices() = 0;
  virtual std::expected<std::vector<AudioDevice>, std::string> output_devices() = 0;

  virtual std::expected<StreamConfig, std::string> default_input_config(const AudioDevice& device) = 0;
  virtual std::expected<StreamConfig, std::string> default_output_config(const AudioDevice& device) = 0;
  virtual std::expected<std::vector<StreamConfigRange>, std::string> supported_input_configs(
      const AudioDevice& device) = 0;

  // An input stream on an input device, or the loopback of an output device.
  virtual std::expected<std::unique_ptr<AudioStream>, std::string> build_input_stream(
      const AudioDevice& device, const StreamConfig& config, InputCallback on_data,
      ErrorCallback on_error) = 0;
  // A playback stream on an output device.
  virtual std::expected<std::unique_ptr<AudioStream>, std::string> build_output_stream(
      const AudioDevice& device, const StreamConfig& config, OutputCallback on_data,
      ErrorCallback on_error) = 0;
};

struct PulseHostOptions {
  // The server to talk to ("unix:/path/native"); empty: the one the environment names.
  std::string server;
  // The longest any single request to the server may take. A server that does not answer within it
  // is treated as gone: the connection is dropped (its streams fail) and the next call reconnects.
  std::uint32_t request_timeout_ms = 5000;
  // The most audio a capture stream holds back. The server sets the device's latency to about half of
  // it and hands audio over at that pace: every hand-over wakes the process, and the audio check's
  // meters tick every 66 ms, so 100 ms (a block about every 50 ms) serves both.
  std::uint32_t capture_fragment_ms = 100;
};

// The PulseAudio host. Each stream is asked for 32-bit float at the device's own rate and channel
// count, and the server converts, so devices whose native format is 24- or 32-bit integer open too.
// Device names are the server's descriptions; ids are its internal names. Connects on first use and
// again after the server went away. Never fails to construct.
std::shared_ptr<AudioHost> make_pulse_audio_host(PulseHostOptions options = {});

}  // namespace kavro::platform
