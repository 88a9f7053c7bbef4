#pragma once
// The capture engine: opens the two audio channels of a lesson or an audio check (the tutor microphone,
// chosen by the microphone policy, and the student source) and keeps them running until stopped.
//
// All device work happens on the capture's own thread ("kavro-audio-cap"), which opens, starts, pauses
// and releases every stream and serves two commands: stop, and re-attach the student loopback to the
// current default output. The caller gets an AudioCapture handle with the two buffers, the labels of
// what was opened, the warnings for the tutor and the route lines (already logged).
#include <chrono>
#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "audio/capture_buffer.h"
#include "audio/message_channel.h"
#include "common/poison_lock.h"
#include "common/localised_text.h"
#include "platform/audio_host.h"

namespace kavro::audio {

// What the caller asks for: the tutorDevice and studentSource settings (or the audio check's
// arguments) and the language of the warnings.
struct CaptureRequest {
  std::string tutor_device = "default";
  std::string student_source = "system";
  UiLanguage language = UiLanguage::Ru;
};

struct CaptureTimeouts {
  std::chrono::milliseconds init{8000};
  std::chrono::milliseconds reattach{8000};
};

using ReattachResult = std::expected<std::pair<std::string, std::string>, std::string>;

// A message to the capture thread.
struct AudioCommand {
  enum class Kind { Stop, ReattachStudent };
  Kind kind = Kind::Stop;
  Sender<ReattachResult> reply;  // ReattachStudent only: where the answer goes
};

// The handle of a running capture, owned by one caller at a time. Releasing it stops the capture and
// wipes both buffers.
class AudioCapture {
 public:
  AudioCapture(AudioCapture&& other) noexcept = default;
  AudioCapture& operator=(AudioCapture&& other) noexcept;
  AudioCapture(const AudioCapture&) = delete;
  AudioCapture& operator=(const AudioCapture&) = delete;
  ~AudioCapture();

  const std::vector<std::string>& route() const { return route_; }
  // For the tutor: the microphone-policy warning, then every error met opening and starting streams.
  const std::vector<std::string>& warnings() const { return warnings_; }
  const std::optional<std::string>& student_engine() const { return student_engine_; }
  const std::optional<std::string>& tutor_label() const { return tutor_label_; }
  const std::shared_ptr<CaptureBuffer>& tutor_buffer() const { return tutor_buffer_; }
  const std::shared_ptr<CaptureBuffer>& student_buffer() const { return student_buffer_; }
  bool output_is_bluetooth() const { return output_is_bluetooth_; }
  bool student_follows_default() const { return student_follows_default_; }

 private:
  AudioCapture() = default;
  friend std::expected<AudioCapture, std::string> start_audio_capture(std::shared_ptr<platform::AudioHost>,
                                                                     const CaptureRequest&, CaptureTimeouts);
  friend void stop_audio_capture(AudioCapture&);
  friend ReattachResult reattach_student_loopback(AudioCapture&);
  void release();

  std::optional<Sender<AudioCommand>> commands_;  // absent once stopped
  std::vector<std::string> route_;
  std::vector<std::string> warnings_;
  std::optional<std::string> student_engine_;
  std::optional<std::string> tutor_label_;
  std::shared_ptr<CaptureBuffer> tutor_buffer_;
  std::shared_ptr<CaptureBuffer> student_buffer_;
  std::thread thread_;  // not joinable once joined
  bool output_is_bluetooth_ = false;
  bool student_follows_default_ = false;
  CaptureTimeouts timeouts_;
};

// The recording session's slot of the running lesson's capture.
using AudioSlot = PoisonLock<std::optional<AudioCapture>>;

// Opens both channels on a new capture thread and waits up to `timeouts.init` for it. Device problems
// do not fail the start: they become warnings and the channel stays off. Errors: "Failed to spawn audio
// thread: {}", "Timed out initializing audio devices". Blocking; any thread but a capture thread.
std::expected<AudioCapture, std::string> start_audio_capture(std::shared_ptr<platform::AudioHost> host,
                                                             const CaptureRequest& request,
                                                             CaptureTimeouts timeouts = {});

// Stops the capture thread and waits for it to end; a second call does nothing. Never waits on a sound
// server that is gone. Blocking.
void stop_audio_capture(AudioCapture& capture);

// Moves the student loopback to the current default output, if it changed. Blocks up to
// `timeouts.reattach`. Errors: "Student source is pinned to a device", "Audio capture already stopped",
// "Audio thread is gone", "Timed out re-attaching system audio", or the re-attach's own text.
ReattachResult reattach_student_loopback(AudioCapture& capture);

// The same on the session's slot, which stays locked throughout. Extra errors: "Audio lock poisoned",
// "Audio capture already stopped". Blocking pool.
ReattachResult reattach_student_blocking(AudioSlot& slot);

}  // namespace kavro::audio
