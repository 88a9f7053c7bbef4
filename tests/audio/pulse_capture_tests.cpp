// The PulseAudio host and the capture engine against real sound servers: the shared daemon of the test
// services (read only) and private daemons that a test reconfigures or kills.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "audio/capture_engine.h"
#include "audio/device_policy.h"
#include "audio/pulse_daemon.h"
#include "support/temp_dir.h"

namespace kavro::audio {
namespace {

using namespace std::chrono_literals;
using testing::PrivatePulse;
using testing::TonePlayer;
using testing::wait_until;

// The RMS of a sine is its amplitude divided by the square root of two. Here that is 0.5 × 32767 /
// 1.41421 ≈ 11585 in 16-bit units, which the tone tests expect within five percent.
constexpr double kToneRms = 0.5 * 32767 / 1.4142135623730951;  // a sine of amplitude 0.5 in 16-bit units

// One second of captured signal from a buffer, from the moment the signal arrived; empty on time-out.
std::vector<std::int16_t> capture_one_second(CaptureBuffer& buffer) {
  // Drop what came before the signal, then collect a second of it.
  if (!wait_until([&] { return buffer.level.load() > 1000.0F; })) return {};
  // Clearing once the level passes 1000 throws away the silence and the onset. The second that
  // follows then holds only the steady tone, so quiet samples don't pull down the frequency and
  // RMS estimates.
  clear_capture_buffer(buffer);
  // kCaptureRateHz samples are one second at the capture rate. Waiting until that many are
  // buffered means the take below can return a full second.
  if (!wait_until([&] { return buffered_samples(buffer) >= kCaptureRateHz; })) return {};
  // Only the sample vector (first of the returned pair) is kept. Callers assert its size is
  // exactly kCaptureRateHz, so a short or empty result fails visibly.
  return take_chunk_samples(buffer, kCaptureRateHz).first;
}

// Standard error goes to a file while this lives, so that a test can wait for a line to be written.
class StderrToFile {
 public:
  // dir_ is declared before path_, so it is constructed first and path_ can be built from it in
  // this initializer list.
  StderrToFile() : path_(dir_.path() / "stderr.txt") {
    // Flushing before the descriptors are swapped keeps text already buffered for the old stderr
    // out of the file.
    std::fflush(stderr);
    // The duplicate keeps the original stderr open for the destructor. If dup fails it stays -1
    // and the destructor restores nothing.
    saved_ = ::dup(STDERR_FILENO);
    // O_TRUNC starts the file empty, so text() sees only what was written while this object lives.
    // If the open fails, stderr is left where it was.
    const int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd >= 0) {
      ::dup2(fd, STDERR_FILENO);
      ::close(fd);
    }
  }
  // Flushing again moves pending output into the file before descriptor 2 is pointed back at the
  // saved original.
  ~StderrToFile() {
    std::fflush(stderr);
    if (saved_ >= 0) {
      ::dup2(saved_, STDERR_FILENO);
      ::close(saved_);
    }
  }
  // Copies are deleted because two owners would both restore and close the same saved descriptor.
  StderrToFile(const StderrToFile&) = delete;
  StderrToFile& operator=(const StderrToFile&) = delete;
  // The file is reopened on every call, so a polling loop sees everything written so far while the
  // redirection is still active.
  std::string text() const {
    std::ifstream in(path_);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

 private:
  // The temporary folder holding the file outlives the destructor body, which restores stderr
  // first.
  test::TempDir dir_;
  std::filesystem::path path_;
  // Stays -1 until the constructor saves a descriptor; the destructor only restores when it is 0
  // or more.
  int saved_ = -1;
};

// Linear search by exact name. It returns a pointer into inventory, valid only while that vector
// is alive and unchanged, or nullptr when nothing matches.
const AudioDeviceInfo* find_record(const std::vector<AudioDeviceInfo>& inventory, const std::string& name) {
  for (const auto& r : inventory) {
    if (r.name == name) return &r;
  }
  return nullptr;
}

// Tests on the shared daemon only read it. The ASSERT in SetUp stops the test body when
// PULSE_SERVER is unset.
class SharedServer : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(std::getenv("PULSE_SERVER"), nullptr) << "needs the sound server of scripts/with-services.sh";
  }
};

TEST_F(SharedServer, InventoryListsTheTestDevices) {
  auto host = platform::make_pulse_audio_host();
  const auto inventory = audio_device_inventory(*host);
  const AudioDeviceInfo* speakers = find_record(inventory, "KavroSpeakers");
  ASSERT_NE(speakers, nullptr);
  EXPECT_EQ(speakers->output_channels, 2u);
  // The plain speakers must report no transport at all.
  EXPECT_EQ(speakers->transport, "");
  const AudioDeviceInfo* headset = find_record(inventory, "FakeHeadset");
  ASSERT_NE(headset, nullptr);
  EXPECT_EQ(headset->transport, "bluetooth");  // by its bus: the name says nothing of Bluetooth
  EXPECT_FALSE(headset->is_default_output);
  // The null source is an input; monitors of the sinks are not.
  EXPECT_TRUE(std::any_of(inventory.begin(), inventory.end(), [](const auto& r) { return r.is_default_input; }));
  // A record counts as a monitor here only if it has input channels and its name starts with
  // "Monitor of". The inventory must contain none.
  EXPECT_FALSE(std::any_of(inventory.begin(), inventory.end(),
                           [](const auto& r) { return r.input_channels != 0 && r.name.starts_with("Monitor of"); }));

  // The checks look for exact JSON substrings, so the field order and the absence of spaces in
  // dump_json's output matter.
  const std::string reply = dump_json(list_devices(*host));
  EXPECT_NE(reply.find(R"({"id":"KavroSpeakers","label":"KavroSpeakers"})"), std::string::npos) << reply;
  EXPECT_NE(reply.find(R"({"id":"FakeHeadset","label":"FakeHeadset"})"), std::string::npos) << reply;
}

// Opens the default microphone with the loopback off and waits for half a second of samples,
// kCaptureRateHz / 2.
TEST_F(SharedServer, MicrophoneOpensAndDelivers) {
  auto host = platform::make_pulse_audio_host();
  auto capture = start_audio_capture(host, CaptureRequest{"default", "off", UiLanguage::En});
  ASSERT_TRUE(capture) << capture.error();
  // The streamed front() only runs when the expectation fails, that is when warnings is non-empty,
  // so it never reads an empty vector.
  EXPECT_TRUE(capture->warnings().empty()) << capture->warnings().front();
  ASSERT_TRUE(capture->tutor_label());
  EXPECT_NE(capture->tutor_label()->find(" → capture "), std::string::npos);
  auto buffer = capture->tutor_buffer();
  EXPECT_TRUE(wait_until([&] { return buffer->samples_received.load() >= kCaptureRateHz / 2; }));
  stop_audio_capture(*capture);
}

// One parameter set for the loopback test: the PulseAudio sample format name, the rate and the
// channel count given to module-null-sink.
struct SinkFormat {
  const char* format;
  int rate;
  int channels;
};

// Builds the --load line for a null sink named spk described as Speakers. That description is what
// the loopback engine name below is built from.
std::string fmt_sink(const SinkFormat& s) {
  return fmt::format("module-null-sink sink_name=spk format={} rate={} channels={} sink_properties=device.description=Speakers",
                     s.format, s.rate, s.channels);
}

class ToneOnTheDefaultSink : public ::testing::TestWithParam<SinkFormat> {};

// A tone played into the default output reaches the student loopback at 16 kHz, with its frequency
// and level, whatever the device's own format.
TEST_P(ToneOnTheDefaultSink, IsHeardByTheLoopback) {
  const SinkFormat sink = GetParam();
  // A private daemon with the parameterized sink and a silent null source named mic, described as
  // QuietMic.
  PrivatePulse server({fmt_sink(sink), "module-null-source source_name=mic description=QuietMic"});
  ASSERT_TRUE(server.ready()) << server.log();
  // Defaults are set through pactl once the daemon answers. Capture asks for "default", so these
  // two commands decide which devices open.
  ASSERT_EQ(server.pactl({"set-default-sink", "spk"}).exit_code, 0);
  ASSERT_EQ(server.pactl({"set-default-source", "mic"}).exit_code, 0);
  auto host = server.host();

  // Whatever the sink's own format, the host offers F32 at the sink's rate and channel count. For
  // example, s16le at 22050 Hz with 6 channels gives F32, 22050, 6.
  auto config = host->default_output_config(*host->default_output_device());
  ASSERT_TRUE(config);
  EXPECT_EQ(config->format, platform::SampleFormat::F32);
  EXPECT_EQ(config->sample_rate, static_cast<std::uint32_t>(sink.rate));
  EXPECT_EQ(config->channels, sink.channels);

  // "system" asks for the loopback of the default output. Its engine name carries the sink
  // description, here Speakers.
  auto capture = start_audio_capture(host, CaptureRequest{"default", "system", UiLanguage::En});
  ASSERT_TRUE(capture) << capture.error();
  EXPECT_TRUE(capture->warnings().empty()) << capture->warnings().front();
  EXPECT_EQ(capture->student_engine(), "PulseAudio Loopback (Speakers)");
  ASSERT_TRUE(capture->tutor_label());
  // The null source appears with unknown transport, 0 Hz, one input channel and no output
  // channels.
  EXPECT_TRUE(capture->tutor_label()->starts_with("QuietMic [unknown, 0 Hz, in 1 ch / out 0 ch, uid=QuietMic] → capture "))
      << *capture->tutor_label();

  // The tone plays on the default output only while tone lives. Amplitude 0.5 is the level
  // kToneRms is computed for.
  TonePlayer tone(*host, *host->default_output_device(), 1000.0, 0.5F);
  ASSERT_EQ(tone.error(), "");
  // An empty result means a time-out, either before the level rose or before a full second
  // arrived, and it fails the size assertion.
  const auto samples = capture_one_second(*capture->student_buffer());
  ASSERT_EQ(samples.size(), kCaptureRateHz);
  // ±3 Hz and ±5 % of kToneRms: converting from the sink's format and rate to the 16 kHz capture
  // must keep both pitch and level.
  EXPECT_NEAR(testing::estimate_frequency(samples, kCaptureRateHz), 1000.0, 3.0);
  EXPECT_NEAR(samples_rms(samples), kToneRms, 0.05 * kToneRms);

  // The microphone (a silent null source) delivers too, and stays silent.
  auto tutor = capture->tutor_buffer();
  // Any received sample proves the microphone stream runs. Its level must stay exactly zero
  // because a null source delivers silence.
  EXPECT_TRUE(wait_until([&] { return tutor->samples_received.load() > 0; }));
  EXPECT_EQ(tutor->level.load(), 0.0F);
}

// Four sinks cover float and 24-, 32- and 16-bit integer formats, rates from 22050 to 96000 Hz and
// 1, 2 or 6 channels. The name lambda turns each into a name such as float32le_48000Hz_2ch.
INSTANTIATE_TEST_SUITE_P(Formats, ToneOnTheDefaultSink,
                         ::testing::Values(SinkFormat{"float32le", 48000, 2}, SinkFormat{"s24le", 44100, 2},
                                           SinkFormat{"s32le", 96000, 1}, SinkFormat{"s16le", 22050, 6}),
                         [](const auto& info) { return fmt::format("{}_{}Hz_{}ch", info.param.format, info.param.rate, info.param.channels); });

// A remap source over the Room sink's monitor is a microphone that hears whatever is played into
// Room. The description is quoted twice because it contains a space.
TEST(PrivateServer, RemappedMicrophoneCarriesTheTutorsVoice) {
  PrivatePulse server({"module-null-sink sink_name=room rate=48000 sink_properties=device.description=Room",
                       "module-remap-source master=room.monitor source_name=remic "
                       "source_properties=\"device.description='Desk Microphone'\""});
  ASSERT_TRUE(server.ready()) << server.log();
  ASSERT_EQ(server.pactl({"set-default-source", "remic"}).exit_code, 0);
  auto host = server.host();
  // The microphone is requested by its description rather than by "default".
  auto capture = start_audio_capture(host, CaptureRequest{"Desk Microphone", "off", UiLanguage::En});
  ASSERT_TRUE(capture) << capture.error();
  ASSERT_TRUE(capture->tutor_label());
  EXPECT_TRUE(capture->tutor_label()->starts_with("Desk Microphone [unknown, 0 Hz")) << *capture->tutor_label();

  TonePlayer tone(*host, *testing::output_named(*host, "Room"), 440.0, 0.5F);
  ASSERT_EQ(tone.error(), "");
  const auto samples = capture_one_second(*capture->tutor_buffer());
  ASSERT_EQ(samples.size(), kCaptureRateHz);
  // At 440 Hz the tolerance is tighter, ±2 Hz.
  EXPECT_NEAR(testing::estimate_frequency(samples, kCaptureRateHz), 440.0, 2.0);
  EXPECT_NEAR(samples_rms(samples), kToneRms, 0.05 * kToneRms);
}

// Two sinks at different rates. The loopback starts on "a" and moves to "b" only when a reattach
// is asked for after the default has changed.
TEST(PrivateServer, LoopbackFollowsTheDefaultOutputOnReattach) {
  PrivatePulse server({"module-null-sink sink_name=a rate=48000 sink_properties=device.description=FirstOut",
                       "module-null-sink sink_name=b rate=44100 sink_properties=device.description=SecondOut",
                       "module-null-source source_name=mic"});
  ASSERT_TRUE(server.ready()) << server.log();
  ASSERT_EQ(server.pactl({"set-default-sink", "a"}).exit_code, 0);
  auto host = server.host();
  auto capture = start_audio_capture(host, CaptureRequest{"default", "system", UiLanguage::En});
  ASSERT_TRUE(capture) << capture.error();
  ASSERT_EQ(capture->student_engine(), "PulseAudio Loopback (FirstOut)");
  // Reattaching while the default is unchanged is an error that names the current output, not a
  // silent success.
  EXPECT_EQ(reattach_student_loopback(*capture).error(), "Default output is still “FirstOut”");

  // A tone on the other output is not captured while the loopback listens to the first one.
  TonePlayer tone(*host, *testing::output_named(*host, "SecondOut"), 700.0, 0.5F);
  ASSERT_EQ(tone.error(), "");
  auto student = capture->student_buffer();
  // exchange(0) resets the counter on each poll, so the condition needs samples that arrived since
  // the previous poll plus more than 8000 buffered, half a second at 16 kHz.
  ASSERT_TRUE(wait_until([&] { return student->samples_received.exchange(0) > 0 && buffered_samples(*student) > 8000; }));
  // A level below 1.0 shows the tone on SecondOut does not reach a loopback still listening to
  // FirstOut.
  EXPECT_LT(student->level.load(), 1.0F);

  ASSERT_EQ(server.pactl({"set-default-sink", "b"}).exit_code, 0);
  ::testing::internal::CaptureStderr();
  // Stderr is captured only around the reattach, so the single log line can be compared exactly.
  auto moved = reattach_student_loopback(*capture);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[kavro-audio] student loopback re-attached: FirstOut -> SecondOut\n");
  ASSERT_TRUE(moved) << moved.error();
  // On success the reattach returns the old and the new engine name, in that order.
  EXPECT_EQ(*moved, std::pair(std::string("PulseAudio Loopback (FirstOut)"), std::string("PulseAudio Loopback (SecondOut)")));
  EXPECT_EQ(capture->student_engine(), "PulseAudio Loopback (SecondOut)");

  // The tone on SecondOut is still playing, and now it must reach the student buffer.
  const auto samples = capture_one_second(*student);
  ASSERT_EQ(samples.size(), kCaptureRateHz);
  EXPECT_NEAR(testing::estimate_frequency(samples, kCaptureRateHz), 700.0, 3.0);

  // Through the session's slot too, where nothing has changed since.
  AudioSlot slot;
  // The capture is moved into the slot, so it is reached only through the slot from here on.
  slot.lock()->emplace(std::move(*capture));
  // The blocking variant, reached through the slot's lock, reports the same unchanged-default
  // error.
  EXPECT_EQ(reattach_student_blocking(slot).error(), "Default output is still “SecondOut”");
}

TEST(PrivateServer, PolicyKeepsABluetoothDefaultMicrophoneClosed) {
  // The single quotes keep the three properties together as one module argument.
  // device.bus=bluetooth is what marks the devices as Bluetooth, not their names.
  const std::string bt_props = "'device.description=Buddy device.bus=bluetooth device.form_factor=headset'";
  PrivatePulse server({"module-null-sink sink_name=buds rate=48000 sink_properties=" + bt_props,
                       "module-remap-source master=buds.monitor source_name=btmic source_properties=" + bt_props,
                       "module-null-source source_name=wired description=WiredMic"});
  ASSERT_TRUE(server.ready()) << server.log();
  ASSERT_EQ(server.pactl({"set-default-source", "btmic"}).exit_code, 0);
  ASSERT_EQ(server.pactl({"set-default-sink", "buds"}).exit_code, 0);
  auto host = server.host();

  auto capture = start_audio_capture(host, CaptureRequest{"default", "system", UiLanguage::En});
  ASSERT_TRUE(capture) << capture.error();
  // The default source is Bluetooth and a wired microphone exists, so WiredMic is opened instead,
  // with exactly one replacement warning.
  EXPECT_EQ(capture->warnings(), std::vector<std::string>{bluetooth_mic_warning_text(
                                     mic_warning::DefaultBluetoothReplaced{"Buddy", "WiredMic"}, UiLanguage::En)});
  ASSERT_TRUE(capture->tutor_label());
  EXPECT_TRUE(capture->tutor_label()->starts_with("WiredMic [")) << *capture->tutor_label();
  EXPECT_TRUE(capture->output_is_bluetooth());
  // The first route entry describes the output sink: bluetooth transport, 0 Hz, two output
  // channels.
  EXPECT_EQ(capture->route().front(), "output: Buddy [bluetooth, 0 Hz, in 0 ch / out 2 ch, uid=Buddy]");
  stop_audio_capture(*capture);

  // Asked for by name, the headset is used, with the warning.
  capture = start_audio_capture(host, CaptureRequest{"Buddy", "off", UiLanguage::Pt});
  // Naming the headset explicitly overrides the policy. The warning comes in Portuguese, as
  // requested.
  ASSERT_TRUE(capture);
  EXPECT_EQ(capture->warnings(),
            std::vector<std::string>{bluetooth_mic_warning_text(mic_warning::BluetoothSelected{"Buddy"}, UiLanguage::Pt)});
  EXPECT_TRUE(capture->tutor_label()->starts_with("Buddy ["));
  stop_audio_capture(*capture);

  // Without another microphone the tutor channel stays off.
  auto modules = server.pactl({"list", "short", "modules"}).out;
  // Each line of "pactl list short modules" starts with the module index, followed by a tab. The
  // loop keeps the index of the line that loads the wired source.
  std::string wired_module;
  for (std::size_t at = 0; at < modules.size();) {
    const std::size_t end = modules.find('\n', at);
    // When no newline remains, end is npos and end - at is still larger than what is left, so
    // substr takes the rest of the text.
    const std::string line = modules.substr(at, end - at);
    if (line.find("source_name=wired") != std::string::npos) wired_module = line.substr(0, line.find('\t'));
    // With no newline left, the last line has been read; jumping to the end stops the loop.
    at = end == std::string::npos ? modules.size() : end + 1;
  }
  ASSERT_FALSE(wired_module.empty()) << modules;
  ASSERT_EQ(server.pactl({"unload-module", wired_module}).exit_code, 0);
  // Only the Bluetooth microphone is left. Capture still starts, but with the BluetoothOnly
  // warning, here in Russian.
  capture = start_audio_capture(host, CaptureRequest{"default", "off", UiLanguage::Ru});
  ASSERT_TRUE(capture);
  EXPECT_EQ(capture->warnings(),
            std::vector<std::string>{bluetooth_mic_warning_text(mic_warning::BluetoothOnly{"Buddy"}, UiLanguage::Ru)});
  EXPECT_FALSE(capture->tutor_label());
  // The second route entry records why the tutor channel is off.
  EXPECT_EQ(capture->route()[1], "tutor: OFF (bluetooth-only input left untouched)");
}

TEST(PrivateServer, CaptureStopsWhenTheServerDied) {
  auto server = std::make_unique<PrivatePulse>(std::vector<std::string>{
      "module-null-sink sink_name=spk rate=48000 sink_properties=device.description=Speakers",
      "module-null-source source_name=mic"});
  ASSERT_TRUE(server->ready()) << server->log();
  ASSERT_EQ(server->pactl({"set-default-sink", "spk"}).exit_code, 0);
  ASSERT_EQ(server->pactl({"set-default-source", "mic"}).exit_code, 0);
  auto host = server->host();
  auto capture = start_audio_capture(host, CaptureRequest{"default", "system", UiLanguage::En});
  ASSERT_TRUE(capture) << capture.error();
  ASSERT_TRUE(capture->tutor_label());
  ASSERT_TRUE(capture->student_engine());
  auto student = capture->student_buffer();
  ASSERT_TRUE(wait_until([&] { return student->samples_received.load() > 0; }));

  // The redirection starts before the kill so that no report is missed. The optional lets reset()
  // end it before the later checks.
  std::optional<StderrToFile> err(std::in_place);
  server->kill_now();
  // Each running stream reports the failure once; none of them is restarted. The reports come when
  // the client library notices the server is gone, which a busy machine may take a while to do.
  EXPECT_TRUE(wait_until([&] {
    // The whole file is reread on each poll, and both the capture stream's and the keepalive
    // stream's reports must be there.
    const std::string text = err->text();
    return text.find("[kavro-audio] stream error: ") != std::string::npos &&
           text.find("[kavro-audio] keepalive stream error: ") != std::string::npos;
  }));
  stop_audio_capture(*capture);
  // The log is read before reset() restores stderr and removes the temporary file.
  const std::string log = err->text();
  err.reset();
  EXPECT_NE(log.find("[kavro-audio] stream error: "), std::string::npos) << log;
  EXPECT_NE(log.find("[kavro-audio] keepalive stream error: "), std::string::npos) << log;

  // With the server gone a new capture still starts, with both channels off and the reasons given.
  auto again = start_audio_capture(host, CaptureRequest{"default", "system", UiLanguage::En});
  ASSERT_TRUE(again) << again.error();
  EXPECT_FALSE(again->tutor_label());
  EXPECT_FALSE(again->student_engine());
  EXPECT_EQ(again->warnings(), (std::vector<std::string>{"Microphone input device not found",
                                                         "Default output device not found for system audio loopback"}));
  // Device lists for a dead server come back empty instead of failing.
  EXPECT_EQ(dump_json(list_devices(*host)), R"({"inputs":[],"outputs":[]})");
}

TEST(PrivateServer, StopDoesNotHangOnAFrozenServer) {
  PrivatePulse server({"module-null-sink sink_name=spk rate=48000 sink_properties=device.description=Speakers",
                       "module-null-source source_name=mic"});
  ASSERT_TRUE(server.ready()) << server.log();
  ASSERT_EQ(server.pactl({"set-default-sink", "spk"}).exit_code, 0);
  // SIGSTOP below leaves the socket open but unanswered, so each request waits out this 1500 ms
  // limit instead of the default 5000 ms.
  auto host = server.host(/*request_timeout_ms=*/1500);
  auto capture = start_audio_capture(host, CaptureRequest{"default", "system", UiLanguage::En});
  ASSERT_TRUE(capture) << capture.error();
  ASSERT_TRUE(capture->student_engine());
  server.freeze();
  ::testing::internal::CaptureStderr();
  stop_audio_capture(*capture);  // returns: the pause requests give up, the streams are released
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("[kavro-audio] stream pause on stop failed: "), std::string::npos) << log;
  // After SIGCONT the host must reconnect, shown by the default output device coming back.
  server.thaw();
  // The host reconnects to the thawed server.
  EXPECT_TRUE(wait_until([&] { return host->default_output_device().has_value(); }));
}

}  // namespace
}  // namespace kavro::audio
