// The guarded audio-check start against the test services' sound server: while the check opens its
// channels the install gate is held and the session lock is free; after a lesson's stop the check
// starts even while that lesson's finaliser still runs.
#include <chrono>
#include <future>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include "audio/audio_check.h"
#include "net/http_client.h"
#include "platform/audio_host.h"
#include "session/session_controller.h"
#include "session_core/session_test_support.h"
#include "support/shared_client.h"

namespace kavro::session {
namespace {

using testing::RecordingSink;

// Whether another thread can take `lock` within `limit`. A helper thread that could not is joined
// once the holder lets go.
template <class T>
class Prober {
 public:
  explicit Prober(PoisonLock<T>& lock) : lock_(lock) {}
  ~Prober() {
    for (auto& t : threads_) t.join();
  }
  bool can_lock_within(std::chrono::milliseconds limit) {
    auto taken = std::make_shared<std::promise<void>>();
    auto future = taken->get_future();
    threads_.emplace_back([this, taken] {
      auto guard = lock_.lock();
      taken->set_value();
    });
    return future.wait_for(limit) == std::future_status::ready;
  }

 private:
  PoisonLock<T>& lock_;
  std::vector<std::thread> threads_;
};

// The real host, with a look at the controller's locks the first time the check asks for a device.
class WatchingHost final : public platform::AudioHost {
 public:
  WatchingHost(std::shared_ptr<platform::AudioHost> inner, SessionController& controller)
      : inner_(std::move(inner)), install_probe_(controller.install_gate), session_probe_(controller.session) {}

  std::optional<platform::AudioDevice> default_input_device() override {
    look();
    return inner_->default_input_device();
  }
  std::optional<platform::AudioDevice> default_output_device() override {
    look();
    return inner_->default_output_device();
  }
  std::expected<std::vector<platform::AudioDevice>, std::string> input_devices() override {
    look();
    return inner_->input_devices();
  }
  std::expected<std::vector<platform::AudioDevice>, std::string> output_devices() override {
    look();
    return inner_->output_devices();
  }
  std::expected<platform::StreamConfig, std::string> default_input_config(const platform::AudioDevice& d) override {
    return inner_->default_input_config(d);
  }
  std::expected<platform::StreamConfig, std::string> default_output_config(const platform::AudioDevice& d) override {
    return inner_->default_output_config(d);
  }
  std::expected<std::vector<platform::StreamConfigRange>, std::string> supported_input_configs(
      const platform::AudioDevice& d) override {
    return inner_->supported_input_configs(d);
  }
  std::expected<std::unique_ptr<platform::AudioStream>, std::string> build_input_stream(
      const platform::AudioDevice& d, const platform::StreamConfig& c, platform::InputCallback on_data,
      platform::ErrorCallback on_error) override {
    return inner_->build_input_stream(d, c, std::move(on_data), std::move(on_error));
  }
  std::expected<std::unique_ptr<platform::AudioStream>, std::string> build_output_stream(
      const platform::AudioDevice& d, const platform::StreamConfig& c, platform::OutputCallback on_data,
      platform::ErrorCallback on_error) override {
    return inner_->build_output_stream(d, c, std::move(on_data), std::move(on_error));
  }

  // Set on the first look, while the check opens its channels.
  std::optional<bool> install_gate_held;
  std::optional<bool> session_lock_free;

 private:
  void look() {
    std::call_once(once_, [this] {
      // A holder that keeps the gate keeps it for good as far as 300 ms go; a free gate is taken at once.
      install_gate_held = !install_probe_.can_lock_within(std::chrono::milliseconds(300));
      session_lock_free = session_probe_.can_lock_within(test::hang_limit());
    });
  }
  std::shared_ptr<platform::AudioHost> inner_;
  Prober<bool> install_probe_;
  Prober<std::shared_ptr<Lesson>> session_probe_;
  std::once_flag once_;
};

TEST(AudioCheckGuardTest, ChecksOpenUnderTheInstallGateWithTheSessionLockFree) {
  RecordingSink sink;
  auto controller = session_init(test::make_shared_client());
  core::AppConfig settings;
  settings.language = "en";
  // A lesson was stopped and its finaliser still runs: that is no reason to refuse the check.
  const auto finishing = controller->lessons->finishing_begins();

  auto host = std::make_shared<WatchingHost>(platform::make_pulse_audio_host(), *controller);
  auto result = audio_check_start_blocking(*controller, settings, std::nullopt, std::nullopt, host, sink);
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_TRUE(result->contains("tutorDevice"));
  ASSERT_TRUE(host->install_gate_held.has_value());
  EXPECT_TRUE(*host->install_gate_held);
  EXPECT_TRUE(*host->session_lock_free);
  // The gate is free again once the start has returned.
  EXPECT_FALSE(*controller->install_gate.lock());
  EXPECT_TRUE(audio::stop_audio_check(*controller->audio_check));
}

}  // namespace
}  // namespace kavro::session
