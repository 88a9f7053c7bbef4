#include "audio/capture_engine.h"


#include <system_error>

#include <fmt/format.h>

#include "audio/capture_streams.h"
#include "audio/device_policy.h"
#include "common/diag.h"
#include "platform/thread_name.h"

namespace kavro::audio {
namespace {

// Linux keeps 15 bytes of a thread name.
constexpr const char* kCaptureThreadName = "kavro-audio-cap";

struct CaptureInitReply {
  std::vector<std::string> warnings;
  std::optional<std::string> student_engine;
  std::optional<std::string> tutor_label;
};

struct TutorTarget {
  std::string name;
  std::optional<AudioDeviceInfo> record;
};

struct ThreadArgs {
  std::shared_ptr<platform::AudioHost> host;
  Receiver<AudioCommand> commands;
  Sender<CaptureInitReply> reply;
  std::string student_source;
  std::optional<TutorTarget> tutor;
  std::vector<std::string> warnings;
  std::shared_ptr<CaptureBuffer> tutor_buffer;
  std::shared_ptr<CaptureBuffer> student_buffer;
};

// The body of the capture thread: opens the channels, answers the starter, serves commands, and on
// stop (or when the handle is gone) pauses and releases every stream.
void audio_capture_thread(ThreadArgs args) {
  platform::name_this_thread(kCaptureThreadName);
  platform::AudioHost& host = *args.host;
  std::vector<std::string> warnings = std::move(args.warnings);
  StreamList tutor_streams;
  StreamList student_streams;
  std::optional<std::string> current_output;
  std::optional<std::string> tutor_label;
  std::optional<std::string> student_engine;

  if (args.tutor) {
    auto mic = open_microphone(host, args.tutor->name, args.tutor->record, args.tutor_buffer);
    if (!mic) {
      warnings.push_back(mic.error());
    } else if (auto started = mic->first->start(); !started) {
      warnings.push_back(fmt::format("Microphone playback start failed: {}", started.error()));
      mic->first.reset();
    } else {
      tutor_streams.push_back(std::move(mic->first));
      tutor_label = std::move(mic->second);
    }
  }

  if (args.student_source != "off") {
    auto opened = open_student_source(host, args.student_source, args.student_buffer);
    if (!opened) {
      warnings.push_back(opened.error());
    } else {
      auto started = start_student_stream(std::move(opened->capture), std::move(opened->keepalive));
      if (!started) {
        warnings.push_back(started.error());
      } else {
        student_streams = std::move(*started);
        current_output = std::move(opened->output_name);
        student_engine = std::move(opened->engine_label);
      }
    }
  }

  // A starter that gave up no longer listens; the capture then ends at the first wait for a command,
  // because its command sender went with the failed start.
  args.reply.send(CaptureInitReply{std::move(warnings), std::move(student_engine), std::move(tutor_label)});

  while (auto command = args.commands.recv()) {
    if (command->kind == AudioCommand::Kind::Stop) break;
    command->reply.send(reattach_loopback_to_default_output(host, student_streams, current_output, args.student_buffer));
  }

  pause_streams(std::move(student_streams));
  pause_streams(std::move(tutor_streams));
}

}  // namespace

AudioCapture& AudioCapture::operator=(AudioCapture&& other) noexcept {
  if (this != &other) {
    release();
    commands_ = std::move(other.commands_);
    other.commands_.reset();
    route_ = std::move(other.route_);
    warnings_ = std::move(other.warnings_);
    student_engine_ = std::move(other.student_engine_);
    tutor_label_ = std::move(other.tutor_label_);
    tutor_buffer_ = std::move(other.tutor_buffer_);
    student_buffer_ = std::move(other.student_buffer_);
    thread_ = std::move(other.thread_);
    output_is_bluetooth_ = other.output_is_bluetooth_;
    student_follows_default_ = other.student_follows_default_;
    timeouts_ = other.timeouts_;
  }
  return *this;
}

AudioCapture::~AudioCapture() { release(); }

void AudioCapture::release() {
  stop_audio_capture(*this);
  if (tutor_buffer_) wipe_capture_buffer(*tutor_buffer_);
  if (student_buffer_) wipe_capture_buffer(*student_buffer_);
}

std::expected<AudioCapture, std::string> start_audio_capture(std::shared_ptr<platform::AudioHost> host,
                                                             const CaptureRequest& request, CaptureTimeouts timeouts) {
  auto tutor_buffer = std::make_shared<CaptureBuffer>();
  auto student_buffer = std::make_shared<CaptureBuffer>();
  const auto inventory = audio_device_inventory(*host);

  std::vector<std::string> route;
  std::vector<std::string> warnings;
  bool output_is_bluetooth = false;
  for (const auto& record : inventory) {
    if (!record.is_default_output) continue;
    route.push_back("output: " + describe_device(record));
    output_is_bluetooth = classify_device_transport(record) == DeviceTransport::Bluetooth;
    break;
  }

  std::optional<TutorTarget> tutor;
  auto choice = choose_tutor_mic(request.tutor_device, inventory);
  if (auto* use = std::get_if<mic_choice::Use>(&choice)) {
    if (use->warning) warnings.push_back(bluetooth_mic_warning_text(*use->warning, request.language));
    tutor = TutorTarget{use->device.name, use->device};
  } else if (auto* off = std::get_if<mic_choice::Off>(&choice)) {
    warnings.push_back(bluetooth_mic_warning_text(off->warning, request.language));
    route.emplace_back("tutor: OFF (bluetooth-only input left untouched)");
  } else {
    tutor = TutorTarget{request.tutor_device, std::nullopt};
  }

  auto [command_sender, command_receiver] = make_channel<AudioCommand>();
  auto [reply_sender, reply_receiver] = make_channel<CaptureInitReply>();

  std::thread thread;
  try {
    thread = std::thread(audio_capture_thread,
                         ThreadArgs{host, std::move(command_receiver), std::move(reply_sender), request.student_source,
                                    std::move(tutor), std::move(warnings), tutor_buffer, student_buffer});
  } catch (const std::system_error& e) {
    return std::unexpected(fmt::format("Failed to spawn audio thread: {}", e.code().message()));
  }

  auto reply = reply_receiver.recv_for(timeouts.init);
  if (!reply) {
    // The thread finishes opening on its own and ends at its first wait for a command, since the
    // command sender goes away with this failed start.
    thread.detach();
    return std::unexpected("Timed out initializing audio devices");
  }

  route.push_back("tutor: " + reply->tutor_label.value_or("OFF"));
  route.push_back("student: " + reply->student_engine.value_or("OFF"));
  for (const auto& line : route) log_line(kAudioLogPrefix, line);

  AudioCapture capture;
  capture.student_follows_default_ =
      reply->student_engine.has_value() && (request.student_source.empty() || request.student_source == "system");
  capture.commands_.emplace(std::move(command_sender));
  capture.route_ = std::move(route);
  capture.warnings_ = std::move(reply->warnings);
  capture.student_engine_ = std::move(reply->student_engine);
  capture.tutor_label_ = std::move(reply->tutor_label);
  capture.tutor_buffer_ = std::move(tutor_buffer);
  capture.student_buffer_ = std::move(student_buffer);
  capture.thread_ = std::move(thread);
  capture.output_is_bluetooth_ = output_is_bluetooth;
  capture.timeouts_ = timeouts;
  return capture;
}

void stop_audio_capture(AudioCapture& capture) {
  if (capture.commands_) {
    capture.commands_->send(AudioCommand{AudioCommand::Kind::Stop, Sender<ReattachResult>()});
    capture.commands_.reset();
  }
  if (capture.thread_.joinable()) {
    if (capture.thread_.get_id() == std::this_thread::get_id()) {
      capture.thread_.detach();
    } else {
      capture.thread_.join();
    }
  }
}

ReattachResult reattach_student_loopback(AudioCapture& capture) {
  if (!capture.student_follows_default_) return std::unexpected("Student source is pinned to a device");
  if (!capture.commands_) return std::unexpected("Audio capture already stopped");
  auto [reply_sender, reply_receiver] = make_channel<ReattachResult>();
  if (!capture.commands_->send(AudioCommand{AudioCommand::Kind::ReattachStudent, std::move(reply_sender)})) {
    return std::unexpected("Audio thread is gone");
  }
  auto answer = reply_receiver.recv_for(capture.timeouts_.reattach);
  if (!answer) return std::unexpected("Timed out re-attaching system audio");
  if (*answer) capture.student_engine_ = (*answer)->second;
  return std::move(*answer);
}

ReattachResult reattach_student_blocking(AudioSlot& slot) {
  auto guard = slot.lock();
  if (guard.was_poisoned()) return std::unexpected("Audio lock poisoned");
  if (!guard->has_value()) return std::unexpected("Audio capture already stopped");
  return reattach_student_loopback(**guard);
}

}  // namespace kavro::audio
