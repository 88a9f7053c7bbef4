#pragma once
// The device work of the capture engine: finding and opening the tutor microphone, opening the student
// source (the loopback of an output device with a silent keepalive stream on it, or an input device),
// building capture streams that feed a CaptureBuffer, starting and pausing streams, and moving the
// student loopback to a new default output.
//
// Everything here runs on the capture thread of one capture, which owns all its streams; only the
// stream callbacks run elsewhere, on the audio layer's thread.
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "audio/capture_buffer.h"
#include "audio/device_policy.h"
#include "platform/audio_host.h"

namespace kavro::audio {

using StreamPtr = std::unique_ptr<platform::AudioStream>;
// The streams of one channel, capture stream first.
using StreamList = std::vector<StreamPtr>;

struct StudentOpen {
  StreamPtr capture;
  StreamPtr keepalive;                     // may be absent
  std::string engine_label;
  std::optional<std::string> output_name;  // the output whose sound is captured; absent for an input
};

// "PulseAudio Loopback ({name})".
std::string loopback_engine_label(std::string_view output_name);

// The stream (built, not started) and the microphone label.
std::expected<std::pair<StreamPtr, std::string>, std::string> open_microphone(
    platform::AudioHost& host, std::string_view name, const std::optional<AudioDeviceInfo>& record,
    std::shared_ptr<CaptureBuffer> buffer);

// `student_source`: "system" / empty (the default output's loopback), "input:NAME", or an output name.
std::expected<StudentOpen, std::string> open_student_source(platform::AudioHost& host, std::string_view student_source,
                                                            std::shared_ptr<CaptureBuffer> buffer);
std::expected<StudentOpen, std::string> open_system_loopback(platform::AudioHost& host,
                                                             const platform::AudioDevice& output,
                                                             std::shared_ptr<CaptureBuffer> buffer);

// Starts the capture stream, then the keepalive (whose failure is only logged).
std::expected<StreamList, std::string> start_student_stream(StreamPtr capture, StreamPtr keepalive);

// Moves the student loopback to the current default output when that has changed. On success the
// student list and the current output name are replaced and the answer is (previous label, new label).
std::expected<std::pair<std::string, std::string>, std::string> reattach_loopback_to_default_output(
    platform::AudioHost& host, StreamList& student, std::optional<std::string>& current_output,
    std::shared_ptr<CaptureBuffer> buffer);

std::expected<StreamPtr, std::string> build_capture_stream(platform::AudioHost& host, const platform::AudioDevice& device,
                                                           const platform::StreamConfig& config,
                                                           std::shared_ptr<CaptureBuffer> buffer);

// The ranges whose channel count and format equal the default configuration's, in order.
std::vector<platform::StreamConfigRange> pick_input_config(const std::vector<platform::StreamConfigRange>& ranges,
                                                           const platform::StreamConfig& default_config);

// Pauses every stream (a failure is logged, the next is still paused), then releases them in order.
void pause_streams(StreamList list);

// Fills a block with silence: 0.0 for F32, 0 for I16, 0x8000 for U16.
void keepalive_silence_callback(const platform::MutableSampleBlock& block);

}  // namespace kavro::audio
