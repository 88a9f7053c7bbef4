/*
 * FakeAudioHost implements platform::AudioHost over vectors of FakeDevice entries that a test
 * fills in before use. Each host call finds its device by kind and id, answers from that entry's
 * scripted configs or errors, and counts or logs the call. Each built stream shares a
 * FakeStreamState with the host's streams list. A test can therefore fetch that state with
 * stream_on and invoke the stored callbacks, while the Stream object reports start, pause and
 * release into the host's event log.
 */
#pragma once
// A scripted audio host for the cases a real sound server cannot be made to produce (unreadable names,
// integer formats, failing starts, nominal rates). It records every call and every stream it builds;
// tests push sample blocks into the built streams by hand. Any thread (one lock over everything).
#include <deque>
#include <expected>
#include <functional>
#include <string_view>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/audio_host.h"

namespace kavro::audio::testing {

using platform::AudioDevice;
using platform::DeviceKind;
using platform::SampleFormat;
using platform::StreamConfig;
using platform::StreamConfigRange;

// Scripted answers for one device. Each optional error, when set, makes the matching host call
// fail with that text instead of succeeding.
struct FakeDevice {
  AudioDevice device;
  // Answers of default_input_config / default_output_config, in turn; the last one repeats.
  std::deque<std::expected<StreamConfig, std::string>> configs{StreamConfig{2, 48000, SampleFormat::F32}};
  // supported_input_configs returns this as is; by default it succeeds with no ranges.
  std::expected<std::vector<StreamConfigRange>, std::string> ranges{std::vector<StreamConfigRange>{}};
  std::optional<std::string> build_input_error;
  std::optional<std::string> build_output_error;
  std::optional<std::string> start_error;  // of every stream built on this device
  // Both error texts are copied into each Stream when it is built, so changing them afterwards
  // does not affect streams that already exist.
  std::optional<std::string> pause_error;
};

// Gives the device a single mono config by default, so default_input_config returns that same
// answer on every call.
inline FakeDevice fake_input(std::string id, std::optional<std::string> name, StreamConfig config = {1, 48000, SampleFormat::F32}) {
  FakeDevice d;
  d.device = AudioDevice{DeviceKind::Input, std::move(id), std::move(name), false};
  // Assignment replaces the whole deque, so the struct's stereo default does not stay queued ahead
  // of this config.
  d.configs = {config};
  return d;
}

inline FakeDevice fake_output(std::string id, std::optional<std::string> name, StreamConfig config = {2, 48000, SampleFormat::F32}) {
  FakeDevice d;
  d.device = AudioDevice{DeviceKind::Output, std::move(id), std::move(name), false};
  d.configs = {config};
  return d;
}

// Held by both the host's streams list and the Stream given to the caller, so it outlives the
// stream. A test reads released to see that the stream object was destroyed.
struct FakeStreamState {
  std::string device_id;
  // True for output streams; only the callback matching the direction, on_input or on_output, is
  // set.
  bool playback = false;
  StreamConfig config;
  platform::InputCallback on_input;
  platform::OutputCallback on_output;
  platform::ErrorCallback on_error;
  bool started = false;
  bool released = false;
};

class FakeAudioHost : public platform::AudioHost {
 public:
  // Set up before use; read under lock() afterwards.
  std::vector<FakeDevice> inputs;
  std::vector<FakeDevice> outputs;
  std::optional<std::string> default_input_id;
  std::optional<std::string> default_output_id;
  std::optional<std::string> input_enumeration_error;
  std::optional<std::string> output_enumeration_error;

  // Incremented before any scripted error is returned, so these counters count attempts, including
  // failed ones.
  int input_enumerations = 0;
  int output_enumerations = 0;
  std::vector<std::string> events;  // "build in ID", "build out ID", "start ID", "pause ID", "release ID"
  // Kept in build order. stream_on searches from the back, so the newest stream on a device is
  // found first.
  std::vector<std::shared_ptr<FakeStreamState>> streams;
  // Runs first in every call, without the lock, with the call's name ("default_input_device", ...);
  // lets a test hold a call back. Set before use.
  std::function<void(std::string_view)> before_call;

  // The mutex is recursive, so a test holding this lock can still call host methods and stream_on
  // on the same thread. The caller must keep the returned lock alive, because discarding it
  // unlocks at once.
  std::unique_lock<std::recursive_mutex> lock() { return std::unique_lock(mutex_); }

  // Returns the most recently built stream for that device id and direction (playback false means
  // input), or nullptr when there is none.
  std::shared_ptr<FakeStreamState> stream_on(const std::string& id, bool playback = false) {
    auto l = lock();
    for (auto it = streams.rbegin(); it != streams.rend(); ++it) {
      if ((*it)->device_id == id && (*it)->playback == playback) return *it;
    }
    return nullptr;
  }

  // Returns nullopt when no default id is set or when the id names no listed device.
  std::optional<AudioDevice> default_input_device() override {
    // The hook runs before the lock is taken, so a hook that blocks holds up only this call, not
    // other threads using the host.
    if (before_call) before_call("default_input_device");
    auto l = lock();
    return find(inputs, default_input_id);
  }
  std::optional<AudioDevice> default_output_device() override {
    if (before_call) before_call("default_output_device");
    auto l = lock();
    return find(outputs, default_output_id);
  }
  // Returns either the scripted error or copies of every listed device, including those whose
  // names are unreadable.
  std::expected<std::vector<AudioDevice>, std::string> input_devices() override {
    if (before_call) before_call("input_devices");
    auto l = lock();
    ++input_enumerations;
    return list(inputs, input_enumeration_error);
  }
  std::expected<std::vector<AudioDevice>, std::string> output_devices() override {
    if (before_call) before_call("output_devices");
    auto l = lock();
    ++output_enumerations;
    return list(outputs, output_enumeration_error);
  }
  // Both default-config calls draw from the same per-device deque through next_config, which takes
  // the lock itself.
  std::expected<StreamConfig, std::string> default_input_config(const AudioDevice& device) override {
    if (before_call) before_call("default_input_config");
    return next_config(device);
  }
  std::expected<StreamConfig, std::string> default_output_config(const AudioDevice& device) override {
    if (before_call) before_call("default_output_config");
    return next_config(device);
  }
  std::expected<std::vector<StreamConfigRange>, std::string> supported_input_configs(const AudioDevice& device) override {
    if (before_call) before_call("supported_input_configs");
    auto l = lock();
    FakeDevice* d = entry(device);
    // The same text is returned whenever the device's id is absent from the list for its kind.
    if (d == nullptr) return std::unexpected("No such entity");
    return d->ranges;
  }
  // The device and its scripted build error are checked before any state is created, so a failed
  // build logs no event and adds no stream.
  std::expected<std::unique_ptr<platform::AudioStream>, std::string> build_input_stream(
      const AudioDevice& device, const StreamConfig& config, platform::InputCallback on_data,
      platform::ErrorCallback on_error) override {
    if (before_call) before_call("build_input_stream");
    auto l = lock();
    FakeDevice* d = entry(device);
    if (d == nullptr) return std::unexpected("No such entity");
    if (d->build_input_error) return std::unexpected(*d->build_input_error);
    auto state = std::make_shared<FakeStreamState>();
    state->device_id = device.id;
    state->config = config;
    state->on_input = std::move(on_data);
    state->on_error = std::move(on_error);
    events.push_back("build in " + device.id);
    streams.push_back(state);
    return std::unique_ptr<platform::AudioStream>(new Stream(this, state, d->start_error, d->pause_error));
  }
  std::expected<std::unique_ptr<platform::AudioStream>, std::string> build_output_stream(
      const AudioDevice& device, const StreamConfig& config, platform::OutputCallback on_data,
      platform::ErrorCallback on_error) override {
    if (before_call) before_call("build_output_stream");
    auto l = lock();
    FakeDevice* d = entry(device);
    if (d == nullptr) return std::unexpected("No such entity");
    if (d->build_output_error) return std::unexpected(*d->build_output_error);
    auto state = std::make_shared<FakeStreamState>();
    state->device_id = device.id;
    // Marks the stream as an output, so stream_on's direction check can find it.
    state->playback = true;
    state->config = config;
    state->on_output = std::move(on_data);
    state->on_error = std::move(on_error);
    events.push_back("build out " + device.id);
    streams.push_back(state);
    return std::unique_ptr<platform::AudioStream>(new Stream(this, state, d->start_error, d->pause_error));
  }

 private:
  // Every operation logs its event under the host lock. start and pause log even when they fail,
  // so events records attempts, not only successes.
  class Stream : public platform::AudioStream {
   public:
    Stream(FakeAudioHost* host, std::shared_ptr<FakeStreamState> state, std::optional<std::string> start_error,
           std::optional<std::string> pause_error)
        : host_(host), state_(std::move(state)), start_error_(std::move(start_error)), pause_error_(std::move(pause_error)) {}
    // The destructor is the only place where released is set and "release ID" is logged.
    ~Stream() override {
      auto l = host_->lock();
      state_->released = true;
      host_->events.push_back("release " + state_->device_id);
    }
    std::expected<void, std::string> start() override {
      auto l = host_->lock();
      host_->events.push_back("start " + state_->device_id);
      // A scripted start failure leaves started unchanged.
      if (start_error_) return std::unexpected(*start_error_);
      state_->started = true;
      return {};
    }
    std::expected<void, std::string> pause() override {
      auto l = host_->lock();
      host_->events.push_back("pause " + state_->device_id);
      if (pause_error_) return std::unexpected(*pause_error_);
      // Only a successful pause clears started; a failed pause leaves it as it was.
      state_->started = false;
      return {};
    }

   private:
    // A raw pointer back to the host, used on every operation including destruction, so the host
    // must outlive every stream it builds.
    FakeAudioHost* host_;
    std::shared_ptr<FakeStreamState> state_;
    std::optional<std::string> start_error_;
    std::optional<std::string> pause_error_;
  };

  // Returns the first device with a matching id; any later entry with the same id is never
  // returned.
  static std::optional<AudioDevice> find(const std::vector<FakeDevice>& list, const std::optional<std::string>& id) {
    if (!id) return std::nullopt;
    for (const auto& d : list) {
      if (d.device.id == *id) return d.device;
    }
    return std::nullopt;
  }
  static std::expected<std::vector<AudioDevice>, std::string> list(const std::vector<FakeDevice>& list,
                                                                  const std::optional<std::string>& error) {
    if (error) return std::unexpected(*error);
    std::vector<AudioDevice> out;
    for (const auto& d : list) out.push_back(d.device);
    return out;
  }
  // Chooses the list by the device's kind and then matches on id alone. The returned pointer
  // points into that vector, so callers use it only while holding the lock.
  FakeDevice* entry(const AudioDevice& device) {
    auto& list = device.kind == DeviceKind::Input ? inputs : outputs;
    for (auto& d : list) {
      if (d.device.id == device.id) return &d;
    }
    return nullptr;
  }
  // The front answer is popped only while more answers remain, so with configs {A, B} successive
  // calls return A, B, B, and so on. A deque that a test has emptied reads as a missing device.
  std::expected<StreamConfig, std::string> next_config(const AudioDevice& device) {
    auto l = lock();
    FakeDevice* d = entry(device);
    if (d == nullptr || d->configs.empty()) return std::unexpected("No such entity");
    auto answer = d->configs.front();
    if (d->configs.size() > 1) d->configs.pop_front();
    return answer;
  }

  std::recursive_mutex mutex_;  // guards every field of the host and of its streams' states
};

}  // namespace kavro::audio::testing
