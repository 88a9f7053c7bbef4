/*
 * Tests the stream-opening layer below the capture engine against a fake host. It covers picking a
 * microphone by name or default, and picking a student source, which is either an input or a
 * loopback of an output with a playback keepalive. It also covers starting and pausing stream
 * lists and moving a loopback when the default output changes. The fixture's device helper returns
 * the mutable fake record for an id, so each test can inject config, build, start or pause
 * failures, and events returns host calls in order. Each returned label encodes the device, the
 * capture rate, the channel count and any device reclock.
 */
#include "audio/capture_streams.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "audio/fake_audio_host.h"

namespace kavro::audio {
namespace {

using platform::SampleFormat;
using platform::StreamConfig;
using testing::FakeAudioHost;
using testing::fake_input;
using testing::fake_output;
using testing::FakeDevice;

class CaptureStreams : public ::testing::Test {
 protected:
  // Three inputs, the last with no readable name, and two outputs. SetUp is also called again by
  // hand to reset the devices between cases.
  void SetUp() override {
    host.inputs = {fake_input("mic.default", "Default Mic"), fake_input("mic.usb", "Microphone (USB)"),
                   fake_input("mic.hidden", std::nullopt)};
    host.outputs = {fake_output("out.speakers", "Speakers"), fake_output("out.hdmi", "HDMI Output")};
    host.default_input_id = "mic.default";
    host.default_output_id = "out.speakers";
  }
  // Searches inputs and then outputs. An unknown id throws, so a mistyped id fails the test at
  // once.
  FakeDevice& device(const std::string& id) {
    for (auto* list : {&host.inputs, &host.outputs}) {
      for (auto& d : *list) {
        if (d.device.id == id) return d;
      }
    }
    throw std::runtime_error("no device " + id);
  }
  std::vector<std::string> events() {
    // The event list is copied while holding the host's lock.
    auto l = host.lock();
    return host.events;
  }

  FakeAudioHost host;
  std::shared_ptr<CaptureBuffer> buffer = std::make_shared<CaptureBuffer>();
};

TEST_F(CaptureStreams, DefaultMicrophoneWithoutEnumerating) {
  // default, the empty string and the default device's own name all resolve to the default device
  // without listing inputs, as the zero enumeration count shows.
  for (const char* name : {"default", "", "Default Mic"}) {
    auto mic = open_microphone(host, name, std::nullopt, buffer);
    ASSERT_TRUE(mic) << mic.error();
    EXPECT_EQ(mic->second, "Default Mic → capture 48000 Hz, 1 ch");
  }
  EXPECT_EQ(host.input_enumerations, 0);
}

TEST_F(CaptureStreams, MicrophoneByNameOrFallback) {
  auto usb = open_microphone(host, "Microphone (USB)", std::nullopt, buffer);
  ASSERT_TRUE(usb);
  EXPECT_EQ(usb->second, "Microphone (USB) → capture 48000 Hz, 1 ch");
  EXPECT_EQ(events().back(), "build in mic.usb");

  // An unknown name falls back to the default device rather than failing, and so does an
  // enumeration error, even for a name that exists.
  auto missing = open_microphone(host, "Nope", std::nullopt, buffer);
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->second, "Default Mic → capture 48000 Hz, 1 ch");

  host.input_enumeration_error = "broken";
  auto broken = open_microphone(host, "Microphone (USB)", std::nullopt, buffer);
  ASSERT_TRUE(broken);
  EXPECT_EQ(events().back(), "build in mic.default");
}

TEST_F(CaptureStreams, UnreadableNamesNeverMatchAndLabelWithTheRequest) {
  // With a nameless default device, a request for any other name matches nothing and falls back to
  // it, and the label uses the requested name.
  host.default_input_id = "mic.hidden";
  auto mic = open_microphone(host, "Something", std::nullopt, buffer);
  ASSERT_TRUE(mic);
  EXPECT_EQ(mic->second, "Something → capture 48000 Hz, 1 ch");
  EXPECT_EQ(events().back(), "build in mic.hidden");
}

TEST_F(CaptureStreams, MicrophoneErrors) {
  host.default_input_id.reset();
  // Without a default, both the default request and an unmatched name fail, because the fallback
  // has nowhere to go.
  EXPECT_EQ(open_microphone(host, "default", std::nullopt, buffer).error(), "Microphone input device not found");
  EXPECT_EQ(open_microphone(host, "Nope", std::nullopt, buffer).error(), "Microphone input device not found");

  host.default_input_id = "mic.default";
  device("mic.default").configs = {std::unexpected(std::string("Device busy"))};
  EXPECT_EQ(open_microphone(host, "default", std::nullopt, buffer).error(), "Microphone config error: Device busy");

  device("mic.default").configs = {StreamConfig{1, 48000, SampleFormat::I32}};
  // Only F32, I16 and U16 are opened, and I32 is rejected before any stream is built.
  EXPECT_EQ(open_microphone(host, "default", std::nullopt, buffer).error(), "Unsupported hardware sample format: I32");

  for (auto [format, name] : {std::pair{SampleFormat::F32, "F32"}, {SampleFormat::I16, "I16"}, {SampleFormat::U16, "U16"}}) {
    device("mic.default").configs = {StreamConfig{1, 48000, format}};
    // Build failures name the format that was attempted.
    device("mic.default").build_input_error = "No such entity";
    EXPECT_EQ(open_microphone(host, "default", std::nullopt, buffer).error(),
              fmt::format("Failed to open {} audio stream: No such entity", name));
  }
}

TEST_F(CaptureStreams, NominalRateOfTheRecord) {
  AudioDeviceInfo record;
  record.uid = record.name = "Default Mic";
  record.input_channels = 1;
  record.nominal_rate_hz = 44100;
  auto& mic = device("mic.default");
  // Of these ranges only the third covers one channel of F32 at 44100 Hz, and that is enough to
  // open at the device's nominal rate.
  mic.ranges = std::vector<platform::StreamConfigRange>{{2, 8000, 96000, SampleFormat::F32},
                                                        {1, 8000, 96000, SampleFormat::I16},
                                                        {1, 32000, 48000, SampleFormat::F32}};
  auto covered = open_microphone(host, "Default Mic", record, buffer);
  ASSERT_TRUE(covered);
  // A record that names the opened device lengthens the label prefix with its description.
  EXPECT_EQ(covered->second, "Default Mic [unknown, 44100 Hz, in 1 ch / out 0 ch, uid=Default Mic] → capture 44100 Hz, 1 ch");
  EXPECT_EQ(host.stream_on("mic.default")->config.sample_rate, 44100u);

  // When no range covers the nominal rate, the stream opens at 48000 Hz, the label records the
  // reclock and a warning is logged.
  mic.ranges = std::vector<platform::StreamConfigRange>{{1, 48000, 48000, SampleFormat::F32}};
  ::testing::internal::CaptureStderr();
  auto reclocked = open_microphone(host, "Default Mic", record, buffer);
  const std::string log = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(reclocked);
  EXPECT_TRUE(reclocked->second.ends_with(" → capture 48000 Hz, 1 ch (HAL reclock 44100→48000 Hz)")) << reclocked->second;
  EXPECT_EQ(log, "[kavro-audio] warning: opening this input reclocks the device 44100 → 48000 Hz\n");

  // A range query that fails is treated like having no covering range.
  mic.ranges = std::unexpected(std::string("cannot list"));
  EXPECT_TRUE(open_microphone(host, "Default Mic", record, buffer)->second.ends_with("(HAL reclock 44100→48000 Hz)"));

  // These nominal rates all give plain labels at 48000 Hz: 0 and values under 8000 are not used,
  // and 48000 needs no reclock.
  for (double rate : {0.0, 7999.0, 7999.4, 48000.0}) {
    record.nominal_rate_hz = rate;
    auto plain = open_microphone(host, "Default Mic", record, buffer);
    ASSERT_TRUE(plain);
    EXPECT_TRUE(plain->second.ends_with("→ capture 48000 Hz, 1 ch")) << rate;
  }

  // The description replaces the prefix only when the record names the opened device.
  record.name = "Something Else";
  EXPECT_EQ(open_microphone(host, "Default Mic", record, buffer)->second, "Default Mic → capture 48000 Hz, 1 ch");
}

TEST_F(CaptureStreams, StudentInputSources) {
  // The input: prefix selects a microphone, and an empty or default name after it means the
  // default input. Such sources carry no keepalive and no output name.
  for (const char* source : {"input:", "input:default"}) {
    auto open = open_student_source(host, source, buffer);
    ASSERT_TRUE(open) << open.error();
    EXPECT_EQ(open->engine_label, "Input: Default Mic → capture 48000 Hz, 1 ch");
    EXPECT_FALSE(open->keepalive);
    EXPECT_FALSE(open->output_name);
  }
  auto usb = open_student_source(host, "input:Microphone (USB)", buffer);
  ASSERT_TRUE(usb);
  EXPECT_EQ(usb->engine_label, "Input: Microphone (USB) → capture 48000 Hz, 1 ch");
  host.default_input_id.reset();
  EXPECT_EQ(open_student_source(host, "input:", buffer).error(), "Microphone input device not found");
  // "input" without the colon is an output name, which falls back to the default output.
  EXPECT_EQ(open_student_source(host, "input", buffer)->engine_label, "PulseAudio Loopback (Speakers)");
}

TEST_F(CaptureStreams, StudentLoopbackOfAnOutput) {
  // system, the empty string, a differently cased name and an unknown name all land on the default
  // output, and each gets a loopback capture plus a keepalive.
  for (const char* source : {"system", "", "System", "Nope"}) {
    auto open = open_student_source(host, source, buffer);
    ASSERT_TRUE(open) << open.error();
    EXPECT_EQ(open->engine_label, "PulseAudio Loopback (Speakers)") << source;
    EXPECT_EQ(open->output_name, "Speakers");
    EXPECT_TRUE(open->keepalive);
  }
  auto hdmi = open_student_source(host, "HDMI Output", buffer);
  ASSERT_TRUE(hdmi);
  EXPECT_EQ(hdmi->engine_label, "PulseAudio Loopback (HDMI Output)");
  // An output source opens two streams on one device: a capture stream and a playback stream.
  EXPECT_TRUE(host.stream_on("out.hdmi", /*playback=*/true));
  EXPECT_TRUE(host.stream_on("out.hdmi", /*playback=*/false));

  host.outputs.push_back(fake_output("out.anon", std::nullopt));
  host.default_output_id = "out.anon";
  // An output without a readable name is labelled System Output.
  EXPECT_EQ(open_student_source(host, "system", buffer)->engine_label, "PulseAudio Loopback (System Output)");

  host.default_output_id.reset();
  // Without a default output, an unknown name has no fallback, while a named output still reports
  // its own config error.
  EXPECT_EQ(open_student_source(host, "Nope", buffer).error(), "Default output device not found for system audio loopback");
  device("out.speakers").configs = {std::unexpected(std::string("gone"))};
  EXPECT_EQ(open_student_source(host, "Speakers", buffer).error(), "System loopback config error: gone");
}

TEST_F(CaptureStreams, KeepaliveProblemsOnlyLog) {
  struct Case {
    std::function<void(FakeDevice&)> setup;
    std::string reason;
  };
  // Each case breaks only the keepalive side. The loopback still opens, the keepalive is dropped
  // and a log line gives the reason.
  const Case cases[] = {
      {[](FakeDevice& d) { d.configs = {StreamConfig{2, 48000, SampleFormat::F32}, StreamConfig{2, 48000, SampleFormat::I32}}; },
       "unsupported output format I32"},
      {[](FakeDevice& d) { d.configs = {StreamConfig{2, 48000, SampleFormat::F32}, std::unexpected(std::string("busy"))}; },
       "output config: busy"},
      {[](FakeDevice& d) { d.build_output_error = "Access denied"; }, "open: Access denied"},
  };
  for (const auto& c : cases) {
    // Resets the fake devices so that one case's failure does not carry into the next.
    SetUp();
    c.setup(device("out.speakers"));
    ::testing::internal::CaptureStderr();
    auto open = open_student_source(host, "system", buffer);
    const std::string log = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(open) << open.error();
    EXPECT_FALSE(open->keepalive);
    EXPECT_EQ(log, "[kavro-audio] loopback keepalive unavailable on Speakers: " + c.reason + "\n");
    // A null keepalive leaves a list of one stream.
    auto list = start_student_stream(std::move(open->capture), nullptr);
    ASSERT_TRUE(list);
    EXPECT_EQ(list->size(), 1u);
  }
}

TEST_F(CaptureStreams, StartingTheStudentStreams) {
  auto open = open_student_source(host, "system", buffer);
  ASSERT_TRUE(open);
  auto list = start_student_stream(std::move(open->capture), std::move(open->keepalive));
  ASSERT_TRUE(list);
  EXPECT_EQ(list->size(), 2u);
  EXPECT_TRUE(host.stream_on("out.speakers")->started);
  EXPECT_TRUE(host.stream_on("out.speakers", true)->started);

  device("out.hdmi").start_error = "Device busy";
  auto hdmi = open_student_source(host, "HDMI Output", buffer);
  // When the capture stream fails to start, both it and its keepalive are released and an error is
  // returned.
  auto failed = start_student_stream(std::move(hdmi->capture), std::move(hdmi->keepalive));
  EXPECT_EQ(failed.error(), "Student audio stream start failed: Device busy");
  EXPECT_TRUE(host.stream_on("out.hdmi")->released);
  EXPECT_TRUE(host.stream_on("out.hdmi", true)->released);
}

TEST_F(CaptureStreams, KeepaliveThatDoesNotStartIsDropped) {
  auto open = open_student_source(host, "system", buffer);
  ASSERT_TRUE(open);
  // Only the keepalive fails to start: make a second device for it.
  device("out.hdmi").start_error = "Suspended";
  auto other = open_student_source(host, "HDMI Output", buffer);
  ::testing::internal::CaptureStderr();
  // Pairs a capture on Speakers with a keepalive on HDMI so that only the keepalive fails. The
  // list keeps just the capture, and the failed keepalive is released.
  auto list = start_student_stream(std::move(open->capture), std::move(other->keepalive));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[kavro-audio] loopback keepalive start failed: Suspended\n");
  ASSERT_TRUE(list);
  EXPECT_EQ(list->size(), 1u);
  EXPECT_TRUE(host.stream_on("out.hdmi", true)->released);
}

TEST_F(CaptureStreams, PauseFailuresAreLoggedAndEveryStreamIsReleased) {
  device("out.speakers").pause_error = "Connection terminated";
  auto open = open_student_source(host, "system", buffer);
  auto list = start_student_stream(std::move(open->capture), std::move(open->keepalive));
  ASSERT_TRUE(list);
  {
    auto l = host.lock();
    host.events.clear();
  }
  ::testing::internal::CaptureStderr();
  // Each stream is paused, with failures logged, and then released. The event order shows every
  // pause coming before any release.
  pause_streams(std::move(*list));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[kavro-audio] stream pause on stop failed: Connection terminated\n"
            "[kavro-audio] stream pause on stop failed: Connection terminated\n");
  EXPECT_EQ(events(), (std::vector<std::string>{"pause out.speakers", "pause out.speakers", "release out.speakers",
                                                "release out.speakers"}));
}

TEST_F(CaptureStreams, ReattachOnlyWhenTheDefaultChanged) {
  auto open = open_student_source(host, "system", buffer);
  auto list = start_student_stream(std::move(open->capture), std::move(open->keepalive));
  StreamList student = std::move(*list);
  std::optional<std::string> current = "Speakers";

  // Re-attach compares the default output's name with current and refuses when they match, without
  // releasing anything.
  EXPECT_EQ(reattach_loopback_to_default_output(host, student, current, buffer).error(), "Default output is still “Speakers”");
  EXPECT_EQ(student.size(), 2u);

  host.outputs.push_back(fake_output("out.anon", std::nullopt));
  host.default_output_id = "out.anon";
  EXPECT_EQ(reattach_loopback_to_default_output(host, student, current, buffer).error(), "Default output is still “”");
  host.default_output_id.reset();
  // Having no default output is its own error, and both streams stay untouched.
  EXPECT_EQ(reattach_loopback_to_default_output(host, student, current, buffer).error(), "No default output device");
  EXPECT_EQ(student.size(), 2u);
  EXPECT_FALSE(host.stream_on("out.speakers")->released);

  host.default_output_id = "out.hdmi";
  {
    auto l = host.lock();
    host.events.clear();
  }
  ::testing::internal::CaptureStderr();
  // The new streams are built before the old ones are paused and released, and they are started
  // last. current advances to the new name, and the returned pair holds the old and new labels.
  auto moved = reattach_loopback_to_default_output(host, student, current, buffer);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[kavro-audio] student loopback re-attached: Speakers -> HDMI Output\n");
  ASSERT_TRUE(moved) << moved.error();
  EXPECT_EQ(*moved, std::pair(std::string("PulseAudio Loopback (Speakers)"), std::string("PulseAudio Loopback (HDMI Output)")));
  EXPECT_EQ(current, "HDMI Output");
  EXPECT_EQ(student.size(), 2u);
  EXPECT_EQ(events(), (std::vector<std::string>{"build in out.hdmi", "build out out.hdmi", "pause out.speakers",
                                                "pause out.speakers", "release out.speakers", "release out.speakers",
                                                "start out.hdmi", "start out.hdmi"}));
}

TEST_F(CaptureStreams, ReattachWhoseNewLoopbackDoesNotStartLeavesTheChannelSilent) {
  auto open = open_student_source(host, "system", buffer);
  StreamList student = std::move(*start_student_stream(std::move(open->capture), std::move(open->keepalive)));
  std::optional<std::string> current = "Speakers";
  host.default_output_id = "out.hdmi";
  device("out.hdmi").start_error = "Suspended";
  auto moved = reattach_loopback_to_default_output(host, student, current, buffer);
  // The old streams are already released when the new ones fail to start, so the list ends empty
  // while current keeps the old name.
  EXPECT_EQ(moved.error(), "Student audio stream start failed: Suspended");
  EXPECT_TRUE(student.empty());
  EXPECT_EQ(current, "Speakers");
  EXPECT_TRUE(host.stream_on("out.speakers")->released);

  // A later re-attach can still succeed.
  device("out.hdmi").start_error.reset();
  // Starting from an empty list is allowed, and the retry opens and starts HDMI.
  EXPECT_TRUE(reattach_loopback_to_default_output(host, student, current, buffer));
  EXPECT_EQ(current, "HDMI Output");
}

TEST_F(CaptureStreams, DataAndErrorsOfABuiltStream) {
  device("mic.default").configs = {StreamConfig{2, 32000, SampleFormat::I16}};
  auto mic = open_microphone(host, "default", std::nullopt, buffer);
  ASSERT_TRUE(mic);
  // Two channels of I16 at 32000 Hz give step 2, so the average of every second frame reaches the
  // buffer.
  auto state = host.stream_on("mic.default");
  std::vector<std::int16_t> block{1000, 3000, -2000, -4000, 500, 500, 7, 7};
  state->on_input(platform::SampleBlock{SampleFormat::I16, block.data(), block.size()});
  // 4 stereo frames at 32 kHz → 2 samples at 16 kHz: frames 0 and 2.
  EXPECT_EQ(buffered_samples(*buffer), 2u);
  // A block of another format than the stream's is not read.
  state->on_input(platform::SampleBlock{SampleFormat::F32, block.data(), 4});
  EXPECT_EQ(buffered_samples(*buffer), 2u);

  ::testing::internal::CaptureStderr();
  // Stream errors are only logged, and the capture and keepalive streams are told apart by their
  // log prefixes.
  state->on_error("Entity killed");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[kavro-audio] stream error: Entity killed\n");

  auto loop = open_student_source(host, "system", buffer);
  ::testing::internal::CaptureStderr();
  host.stream_on("out.speakers", true)->on_error("Entity killed");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[kavro-audio] keepalive stream error: Entity killed\n");
}

// Silence for each format: zero for float and signed samples, and 0x8000, the midpoint of the
// unsigned range, for U16.
TEST(Keepalive, SilenceForEachFormat) {
  std::vector<float> f(6, 1.0F);
  // The callback overwrites the whole block in place.
  keepalive_silence_callback({SampleFormat::F32, f.data(), f.size()});
  EXPECT_EQ(f, std::vector<float>(6, 0.0F));
  std::vector<std::int16_t> i(4, 9);
  keepalive_silence_callback({SampleFormat::I16, i.data(), i.size()});
  EXPECT_EQ(i, std::vector<std::int16_t>(4, 0));
  std::vector<std::uint16_t> u(4, 9);
  keepalive_silence_callback({SampleFormat::U16, u.data(), u.size()});
  EXPECT_EQ(u, std::vector<std::uint16_t>(4, 0x8000));
}

}  // namespace
}  // namespace kavro::audio
