#include "session/session_controller.h"

#include <utility>

#include "common/main_thread.h"
#include "core/ui_language.h"

namespace kavro::session {

SessionController::SessionController(net::HttpClient client, audio::AudioCheckTiming check_timing)
    : status(std::make_shared<StatusCell>(idle_status())),
      http(std::move(client)),
      audio_check(std::make_shared<audio::AudioCheckState>(check_timing)),
      install_gate(false) {}

std::shared_ptr<SessionController> session_init(net::HttpClient client, UnauthorizedMessage unauthorized_message,
                                                audio::AudioCheckTiming check_timing) {
  auto controller = std::make_shared<SessionController>(std::move(client), check_timing);
  controller->unauthorized_message = std::move(unauthorized_message);
  return controller;
}

SessionStatus session_state(SessionController& controller) {
  auto guard = controller.status->lock();
  if (guard.was_poisoned()) return idle_status();
  return *guard;
}

bool is_recording(SessionController& controller) {
  auto guard = controller.status->lock();
  if (guard.was_poisoned()) return false;
  return guard->active;
}

std::optional<std::string> current_session_id(SessionController& controller) {
  auto lesson = current_lesson(controller);
  if (!lesson) return std::nullopt;
  return lesson->id();
}

std::shared_ptr<Lesson> current_lesson(SessionController& controller) {
  auto guard = controller.session.lock();
  if (guard.was_poisoned()) return nullptr;
  return *guard;
}

void apply_cap_minutes(SessionController& controller, std::uint32_t minutes) {
  auto guard = controller.status->lock();
  if (guard.was_poisoned()) return;
  guard->cap_minutes = minutes;
}

OrderedJson session_state_command(SessionController& controller) {
  return session_status_json(session_state(controller));
}

Json consent_needed(seams::EventSink& events, const std::function<void()>& show_main_window,
                    std::string_view appointment_id) {
  assert_main_thread();
  if (show_main_window) show_main_window();
  Json payload = Json::object();
  payload["appointmentId"] = std::string(appointment_id);
  (void)events.emit_all(kConsentNeededEvent, std::move(payload));
  return nullptr;
}

std::expected<OrderedJson, std::string> audio_check_start_blocking(SessionController& controller,
                                                                   const core::AppConfig& settings,
                                                                   const std::optional<std::string>& tutor_device,
                                                                   const std::optional<std::string>& student_source,
                                                                   std::shared_ptr<platform::AudioHost> host,
                                                                   seams::EventSink& events) {
  audio::AudioCheckSettings check_settings;
  check_settings.tutor_device = settings.tutor_device;
  check_settings.student_source = settings.student_source;
  check_settings.language = core::ui_language_index(settings.language);

  audio::SessionGate gate;
  // The check opens while the install gate is held; its value is not looked at.
  gate.under_session_lock = [&controller](const std::function<void()>& body) -> std::expected<void, std::string> {
    auto install = controller.install_gate.lock();
    if (install.was_poisoned()) return std::unexpected(std::string(kSessionLockPoisoned));
    body();
    return {};
  };
  // Only a look: the session lock is released before the check starts.
  gate.lesson_active = [&controller]() -> std::expected<bool, std::string> {
    auto session = controller.session.lock();
    if (session.was_poisoned()) return std::unexpected(std::string(kSessionLockPoisoned));
    return *session != nullptr;
  };
  return audio::audio_check_start(controller.audio_check, check_settings, tutor_device, student_source, gate,
                                  std::move(host), events);
}

}  // namespace kavro::session
