/*
 * Tests for the audio device policy: how device names and transport words are classified, how a
 * host's devices become an inventory, how devices are described and listed, and how the tutor
 * microphone is chosen and warned about. Each test either builds AudioDeviceInfo records with the
 * input and output helpers or scripts a FakeAudioHost, then compares the policy's result field by
 * field. The microphone tests read choose_tutor_mic's variant with std::get, so an unexpected
 * alternative throws std::bad_variant_access and fails the test.
 */
#include "audio/device_policy.h"

#include <gtest/gtest.h>

#include "audio/fake_audio_host.h"

namespace kavro::audio {
namespace {

using testing::FakeAudioHost;
using testing::fake_input;
using testing::fake_output;

// Builds the record expected for a mono input. Because uid and name both take the given name,
// whole-record comparisons against the inventory require the inventory to key devices by name, not
// by the host's id ("Built-in Mic", not "a").
AudioDeviceInfo input(std::string name, bool is_default = false, std::string transport = "") {
  AudioDeviceInfo r;
  // The chained assignment moves the argument into name, then copies name into uid.
  r.uid = r.name = std::move(name);
  r.transport = std::move(transport);
  r.input_channels = 1;
  r.is_default_input = is_default;
  return r;
}

// Builds the record expected for a stereo output. Its transport stays empty, so a bluetooth output
// is checked through its transport field alone rather than through this helper.
AudioDeviceInfo output(std::string name, bool is_default = false) {
  AudioDeviceInfo r;
  r.uid = r.name = std::move(name);
  r.output_channels = 2;
  r.is_default_output = is_default;
  return r;
}

// Matching ignores case ("BLUETOOTH") and accepts both "HandsFree" and "Hands-Free", but the split
// spelling "Blue tooth" must not match.
TEST(DevicePolicy, BluetoothNames) {
  EXPECT_TRUE(is_bluetooth_name("AirPods Pro"));
  EXPECT_TRUE(is_bluetooth_name("Microphone (HandsFree Device)"));
  EXPECT_TRUE(is_bluetooth_name("Headset (Hands-Free AG Audio)"));
  EXPECT_TRUE(is_bluetooth_name("BLUETOOTH speaker"));
  EXPECT_FALSE(is_bluetooth_name("Line In (USB Audio)"));
  EXPECT_FALSE(is_bluetooth_name("Blue tooth"));
}

// The key comes from the last parenthesised group, lowercased and trimmed, including no-break and
// ideographic spaces. A trailing hands-free or stereo marker is dropped only when words remain
// before it: "Buds Stereo Hands-Free" keeps "buds stereo", and "( Stereo)" keeps "stereo". An
// empty or blank group, or no group at all, gives no key.
TEST(DevicePolicy, FamilyKeys) {
  struct Case {
    const char* name;
    std::optional<std::string> key;
  };
  const Case cases[] = {
      {"Headset (Travel Buds Hands-Free AG Audio)", "travel buds"},
      {"Headphones (Travel Buds Stereo)", "travel buds"},
      {"Speakers", std::nullopt},
      {"Speakers ()", std::nullopt},
      {"Speakers (  )", std::nullopt},
      {"Mic (Brand))", "brand"},
      {"Headset ( Stereo)", "stereo"},
      {"X (Buds Stereo Hands-Free)", "buds stereo"},
      {"A (b) (Mic HandsFree)", "mic"},
      {"Mic (\u00a0Brand\u3000)", "brand"},
  };
  // Streaming the name into the assertion labels any failure with the case that broke it.
  for (const auto& c : cases) EXPECT_EQ(bluetooth_family_key(c.name), c.key) << c.name;
}

// Transport words must match exactly, so case and trailing spaces matter: "Bluetooth" and "usb "
// both fall to Unknown, while both "bluetooth" and "bluetooth_le" give Bluetooth.
TEST(DevicePolicy, TransportWords) {
  auto with = [](std::string word) {
    AudioDeviceInfo r;
    r.transport = std::move(word);
    return classify_device_transport(r);
  };
  EXPECT_EQ(with("builtin"), DeviceTransport::BuiltIn);
  for (auto w : {"usb", "pci", "avb", "hdmi", "firewire", "thunderbolt", "displayport"}) EXPECT_EQ(with(w), DeviceTransport::Wired) << w;
  EXPECT_EQ(with("bluetooth"), DeviceTransport::Bluetooth);
  EXPECT_EQ(with("bluetooth_le"), DeviceTransport::Bluetooth);
  EXPECT_EQ(with("Bluetooth"), DeviceTransport::Unknown);
  EXPECT_EQ(with("virtual"), DeviceTransport::Virtual);
  EXPECT_EQ(with("aggregate"), DeviceTransport::Aggregate);
  EXPECT_EQ(with("continuity"), DeviceTransport::Continuity);
  EXPECT_EQ(with(""), DeviceTransport::Unknown);
  EXPECT_EQ(with("usb "), DeviceTransport::Unknown);
}

// The rate prints as a whole number (44100.4 shows as 44100), an empty transport prints as
// "unknown", and both channel counts appear even when one of them is zero.
TEST(DevicePolicy, Description) {
  EXPECT_EQ(describe_device(output("Speakers (USB Audio)")),
            "Speakers (USB Audio) [unknown, 0 Hz, in 0 ch / out 2 ch, uid=Speakers (USB Audio)]");
  AudioDeviceInfo r = input("Mic", false, "bluetooth");
  r.nominal_rate_hz = 44100.4;
  EXPECT_EQ(describe_device(r), "Mic [bluetooth, 44100 Hz, in 1 ch / out 0 ch, uid=Mic]");
}

// The inventory lists inputs before outputs, each in host order. A nullopt name drops the device,
// but a whitespace-only name is kept. An output becomes bluetooth either through its bus flag or
// by sharing a family key with a bluetooth input; "Other" shares no key, so its transport stays
// empty.
TEST(DevicePolicy, InventoryFromTheHost) {
  FakeAudioHost host;
  auto bt_mic = fake_input("bt.src", "Headset (Travel Buds Hands-Free AG Audio)");
  auto alias_mic = fake_input("alias.src", "WH-1000XM4");
  alias_mic.device.bluetooth_bus = true;
  host.inputs = {fake_input("a", "Built-in Mic"), fake_input("unreadable", std::nullopt), bt_mic, alias_mic,
                 fake_input("blank", "   ")};
  auto alias_sink = fake_output("alias.sink", "WH-1000XM4 Stereo");
  alias_sink.device.bluetooth_bus = true;
  host.outputs = {fake_output("s", "Speakers"), fake_output("bt.sink", "Headphones (Travel Buds Stereo)"),
                  fake_output("other", "Headphones (Other Stereo)"), alias_sink};
  host.default_input_id = "bt.src";
  host.default_output_id = "s";

  const auto inv = audio_device_inventory(host);
  // The count of eight is four readable inputs plus four outputs; only the input with a nullopt
  // name is missing.
  ASSERT_EQ(inv.size(), 8u);
  EXPECT_EQ(inv[0], input("Built-in Mic"));
  EXPECT_EQ(inv[1], input("Headset (Travel Buds Hands-Free AG Audio)", true, "bluetooth"));
  EXPECT_EQ(inv[2], input("WH-1000XM4", false, "bluetooth"));
  EXPECT_EQ(inv[3], input("   "));
  EXPECT_EQ(inv[4], output("Speakers", true));
  EXPECT_EQ(inv[5].transport, "bluetooth");  // same family as the hands-free input
  EXPECT_EQ(inv[6].transport, "");
  EXPECT_EQ(inv[7].transport, "bluetooth");  // by its bus
  EXPECT_FALSE(inv[5].is_default_output);
}

// A failed input enumeration removes only the inputs. "Speakers" is not marked default because
// this host sets no default output id.
TEST(DevicePolicy, InventorySurvivesFailedEnumerations) {
  FakeAudioHost host;
  host.inputs = {fake_input("a", "Mic")};
  host.outputs = {fake_output("s", "Speakers")};
  host.default_input_id = "a";
  host.input_enumeration_error = "Connection refused";
  const auto inv = audio_device_inventory(host);
  ASSERT_EQ(inv.size(), 1u);
  EXPECT_EQ(inv[0], output("Speakers"));
}

// An explicitly named bluetooth input is honoured, but it carries a BluetoothSelected warning. A
// name with a leading space, or an output's name, falls back to the automatic choice, which here
// is the default input "Mic A".
TEST(DevicePolicy, ExplicitChoice) {
  const std::vector<AudioDeviceInfo> inv{input("Mic A", true), input("AirPods Pro", false, "bluetooth"), input("Default"),
                                         output("Out")};
  auto use = std::get<mic_choice::Use>(choose_tutor_mic("AirPods Pro", inv));
  EXPECT_EQ(use.device.name, "AirPods Pro");
  EXPECT_EQ(use.warning, MicPolicyWarning(mic_warning::BluetoothSelected{"AirPods Pro"}));

  // "Default" with a capital D is a name.
  use = std::get<mic_choice::Use>(choose_tutor_mic("Default", inv));
  EXPECT_EQ(use.device.name, "Default");
  EXPECT_FALSE(use.warning);

  // No exact match: the automatic choice, with no warning of its own.
  use = std::get<mic_choice::Use>(choose_tutor_mic(" Mic A", inv));
  EXPECT_EQ(use.device.name, "Mic A");
  EXPECT_FALSE(use.warning);
  // An output's name is not an input.
  use = std::get<mic_choice::Use>(choose_tutor_mic("Out", inv));
  EXPECT_EQ(use.device.name, "Mic A");
}

// A bluetooth default that is already in use elsewhere at 16000 Hz is kept rather than replaced.
// It gets a BluetoothAlreadyHfp warning whether it is reached as the default or by name.
TEST(DevicePolicy, HandsFreeAlreadyActive) {
  AudioDeviceInfo busy = input("Headset", true, "bluetooth");
  busy.in_use_elsewhere = true;
  busy.nominal_rate_hz = 16000;
  auto use = std::get<mic_choice::Use>(choose_tutor_mic("default", {busy, input("Webcam")}));
  EXPECT_EQ(use.device.name, "Headset");
  EXPECT_EQ(use.warning, MicPolicyWarning(mic_warning::BluetoothAlreadyHfp{"Headset"}));
  use = std::get<mic_choice::Use>(choose_tutor_mic("Headset", {busy}));
  EXPECT_EQ(use.warning, MicPolicyWarning(mic_warning::BluetoothAlreadyHfp{"Headset"}));

  // An unknown-transport mono input at a telephone rate looks hands-free too.
  AudioDeviceInfo narrow = input("Narrow", true);
  narrow.nominal_rate_hz = 8000;
  // The request strings "" and "default" both ask for the automatic choice. The narrow default is
  // treated like a bluetooth default that is not in use, so the other input replaces it.
  use = std::get<mic_choice::Use>(choose_tutor_mic("", {narrow, input("Wide")}));
  EXPECT_EQ(use.device.name, "Wide");
}

// Among inputs of equal rank, the earlier one wins, so "Webcam" is chosen before "Realtek". Adding
// ranked inputs shows that builtin outranks usb, unknown-transport and virtual inputs.
TEST(DevicePolicy, BluetoothDefaultIsReplacedByTheBestRank) {
  const std::vector<AudioDeviceInfo> inv{input("Headset (Buds Hands-Free AG Audio)", true, "bluetooth"),
                                         input("Microphone (Webcam)"), input("Microphone (Realtek)")};
  auto use = std::get<mic_choice::Use>(choose_tutor_mic("default", inv));
  EXPECT_EQ(use.device.name, "Microphone (Webcam)");
  EXPECT_EQ(use.warning, MicPolicyWarning(mic_warning::DefaultBluetoothReplaced{"Headset (Buds Hands-Free AG Audio)",
                                                                                  "Microphone (Webcam)"}));
  auto ranked = inv;
  ranked.push_back(input("Internal", false, "usb"));
  ranked.push_back(input("Builtin", false, "builtin"));
  ranked.push_back(input("Virtual", false, "virtual"));
  use = std::get<mic_choice::Use>(choose_tutor_mic("", ranked));
  EXPECT_EQ(use.device.name, "Builtin");
}

// A virtual input does not count as a replacement, so a bluetooth-only default turns the tutor
// channel off.
TEST(DevicePolicy, OnlyBluetoothMeansOff) {
  auto off = std::get<mic_choice::Off>(choose_tutor_mic("default", {input("AirPods", true, "bluetooth"), input("V", false, "virtual")}));
  EXPECT_EQ(off.warning, MicPolicyWarning(mic_warning::BluetoothOnly{"AirPods"}));
}

// NoInput covers three cases: an empty inventory, an inventory of outputs only, and inputs with no
// default when no name is requested.
TEST(DevicePolicy, NoInputWhenNoneOrNoDefault) {
  EXPECT_TRUE(std::holds_alternative<mic_choice::NoInput>(choose_tutor_mic("default", {})));
  EXPECT_TRUE(std::holds_alternative<mic_choice::NoInput>(choose_tutor_mic("default", {output("Out", true)})));
  EXPECT_TRUE(std::holds_alternative<mic_choice::NoInput>(choose_tutor_mic("", {input("A"), input("B")})));
  // Two inputs with the default's name are both default; the first wins.
  AudioDeviceInfo second = input("Twin", true);
  // Both twins share a name, so only the distinct uid lets the assertion tell which one was
  // chosen.
  second.uid = "twin-2";
  auto use = std::get<mic_choice::Use>(choose_tutor_mic("", {input("Other"), input("Twin", true), second}));
  EXPECT_EQ(use.device.uid, "Twin");
}

// The English and Spanish texts are compared whole, while Portuguese and Russian are checked by
// prefix only. Each text quotes the device name.
TEST(DevicePolicy, WarningTextsByLanguage) {
  const MicPolicyWarning replaced = mic_warning::DefaultBluetoothReplaced{"H", "U"};
  EXPECT_EQ(bluetooth_mic_warning_text(replaced, UiLanguage::En),
            "Default mic is the Bluetooth headset “H”. To keep it out of HFP mode (16 kHz “telephone” audio in Zoom), "
            "the tutor channel records from “U”. Pick a mic explicitly in Settings to override.");
  EXPECT_EQ(bluetooth_mic_warning_text(mic_warning::BluetoothOnly{"H"}, UiLanguage::Es),
            "El único micrófono disponible es el auricular Bluetooth «H». Kavro no lo abre automáticamente para no "
            "activar el modo HFP ni degradar el audio de Zoom. El canal del profesor está DESACTIVADO. Conecte un "
            "micrófono por cable/USB o seleccione «H» en Ajustes (la calidad de Zoom bajará).");
  // rfind(prefix, 0) == 0 is a starts-with check: a backward search starting at position 0 can
  // only match at the very start.
  EXPECT_EQ(bluetooth_mic_warning_text(mic_warning::BluetoothSelected{"H"}, UiLanguage::Pt).rfind(
                "O canal do professor grava do microfone Bluetooth “H”. O sistema mudará", 0),
            0u);
  const std::string ru = bluetooth_mic_warning_text(mic_warning::BluetoothAlreadyHfp{"H"}, UiLanguage::Ru);
  EXPECT_EQ(ru.rfind("Bluetooth-гарнитура «H» уже в режиме HFP", 0), 0u);
  // Any other language index gives Russian.
  EXPECT_EQ(bluetooth_mic_warning_text(mic_warning::BluetoothAlreadyHfp{"H"}, static_cast<UiLanguage>(7)), ru);
  // Braces in a device name are text, not placeholders.
  EXPECT_NE(bluetooth_mic_warning_text(mic_warning::BluetoothSelected{"Mic {0}"}, UiLanguage::En).find("“Mic {0}”"), std::string::npos);
}

// Unlike the inventory, the listing also skips whitespace-only names. It keeps surrounding spaces
// in what it shows (" Mic ") and uses the name as both id and label. A failed enumeration gives an
// empty array, not an error.
TEST(DevicePolicy, ListDevicesSkipsBlankAndUnreadableNames) {
  FakeAudioHost host;
  host.inputs = {fake_input("a", " Mic "), fake_input("b", std::nullopt), fake_input("c", "\t "), fake_input("d", "Mic 2")};
  host.outputs = {fake_output("s", "Speakers")};
  host.default_input_id = "d";
  EXPECT_EQ(dump_json(list_devices(host)),
            R"({"inputs":[{"id":" Mic ","label":" Mic "},{"id":"Mic 2","label":"Mic 2"}],)"
            R"("outputs":[{"id":"Speakers","label":"Speakers"}]})");
  host.output_enumeration_error = "gone";
  host.input_enumeration_error = "gone";
  EXPECT_EQ(dump_json(list_devices(host)), R"({"inputs":[],"outputs":[]})");
}

}  // namespace
}  // namespace kavro::audio
