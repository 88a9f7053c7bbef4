#pragma once
// The audio policy's view of the endpoints and the choice of the tutor microphone.
//
// Opening a Bluetooth headset's microphone switches the headset into its hands-free profile (16 kHz
// mono telephone sound), which spoils the tutor's video call and lets the student's voice leak into the
// tutor channel. So the tutor microphone is chosen by a policy that avoids such inputs, and every
// decision that touches a Bluetooth headset yields a warning in the tutor's language.
//
// Localised texts are indexed by the interface-language index: 0 English, 1 Spanish, 2 Portuguese,
// 3 Russian; any other index means Russian.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/json_util.h"
#include "common/localised_text.h"
#include "platform/audio_host.h"

namespace kavro::audio {

struct AudioDeviceInfo {
  std::string uid;
  std::string name;
  std::string transport;  // "bluetooth" or empty on this platform
  double nominal_rate_hz = 0.0;
  std::uint32_t input_channels = 0;
  std::uint32_t output_channels = 0;
  bool is_default_input = false;
  bool is_default_output = false;
  bool in_use_elsewhere = false;

  bool operator==(const AudioDeviceInfo&) const = default;
};

enum class DeviceTransport { BuiltIn, Wired, Bluetooth, Virtual, Aggregate, Continuity, Unknown };

// "built-in", "wired", ... "unknown".
std::string_view transport_display_name(DeviceTransport transport);
DeviceTransport classify_device_transport(const AudioDeviceInfo& record);

// "{name} [{transport}, {rate:.0} Hz, in {n} ch / out {n} ch, uid={uid}]".
std::string describe_device(const AudioDeviceInfo& record);

bool is_bluetooth_name(std::string_view name);
// The key that pairs one headset's endpoints, from the text inside the last parentheses.
std::optional<std::string> bluetooth_family_key(std::string_view name);

// Inputs (in the host's order), then outputs. A device counts as Bluetooth by its name, by the bus the
// sound server reports, or (outputs) by sharing the family key of a Bluetooth input. Never fails: what
// cannot be enumerated is missing. Any thread.
std::vector<AudioDeviceInfo> audio_device_inventory(platform::AudioHost& host);

namespace mic_warning {
struct DefaultBluetoothReplaced {
  std::string headset;
  std::string used;
  bool operator==(const DefaultBluetoothReplaced&) const = default;
};
struct BluetoothOnly {
  std::string headset;
  bool operator==(const BluetoothOnly&) const = default;
};
struct BluetoothSelected {
  std::string headset;
  bool operator==(const BluetoothSelected&) const = default;
};
struct BluetoothAlreadyHfp {
  std::string headset;
  bool operator==(const BluetoothAlreadyHfp&) const = default;
};
}  // namespace mic_warning

using MicPolicyWarning = std::variant<mic_warning::DefaultBluetoothReplaced, mic_warning::BluetoothOnly,
                                      mic_warning::BluetoothSelected, mic_warning::BluetoothAlreadyHfp>;

namespace mic_choice {
struct Use {
  AudioDeviceInfo device;
  std::optional<MicPolicyWarning> warning;
};
struct Off {
  MicPolicyWarning warning;  // always BluetoothOnly
};
struct NoInput {};
}  // namespace mic_choice

using TutorMicChoice = std::variant<mic_choice::Use, mic_choice::Off, mic_choice::NoInput>;

// `requested` is the tutorDevice setting (or the audio check's argument): a device name, or "default"
// / empty for the automatic choice.
TutorMicChoice choose_tutor_mic(std::string_view requested, const std::vector<AudioDeviceInfo>& inventory);

std::string bluetooth_mic_warning_text(const MicPolicyWarning& warning, UiLanguage language);

// The device names for the settings' pickers.
struct DeviceEntry {
  std::string id;
  std::string label;
};
struct DeviceLists {
  std::vector<DeviceEntry> inputs;
  std::vector<DeviceEntry> outputs;
};

// Names as reported, untrimmed; names that are blank are left out; defaults are not marked. Blocking:
// run it on the blocking pool.
DeviceLists collect_device_lists(platform::AudioHost& host);
// {"inputs": [{"id", "label"}...], "outputs": [...]}.
OrderedJson device_lists_json(const DeviceLists& lists);
// The reply of the page command "list_devices". Blocking.
OrderedJson list_devices(platform::AudioHost& host);

}  // namespace kavro::audio
