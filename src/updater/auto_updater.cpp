#include "updater/auto_updater.h"

#include "common/text.h"

namespace kavro::updater {

UpdateInfo build_update_info(const UpdateOffer& offer) {
  UpdateInfo info{offer.version, offer.current_version, std::nullopt};
  if (offer.notes && !trim_unicode_whitespace(*offer.notes).empty()) info.notes = offer.notes;
  return info;
}

OrderedJson update_info_json(const UpdateInfo& info) {
  OrderedJson out = OrderedJson::object();
  out["version"] = info.version;
  out["currentVersion"] = info.current_version;
  out["notes"] = info.notes ? OrderedJson(*info.notes) : OrderedJson(nullptr);
  return out;
}

LessonActivity lesson_activity(session::SessionController& controller) {
  LessonActivity activity;
  {
    auto session = controller.session.lock();
    activity.recording = session.was_poisoned() || *session != nullptr;
  }
  if (!activity.recording) activity.recording = session::is_recording(controller);
  activity.sealing = controller.lessons->finishing() > 0;
  return activity;
}

std::optional<std::string_view> updater_block_reason(session::SessionController& controller, const AutoUpdater& updater) {
  const LessonActivity activity = lesson_activity(controller);
  if (activity.recording) return kLessonRecording;
  if (activity.sealing) return kLessonSealing;
  if (updater.installing.load()) return kInstalling;
  return std::nullopt;
}

bool try_begin_install(session::SessionController& controller) {
  auto gate = controller.install_gate.try_lock();
  if (!gate.owns_lock() || gate.was_poisoned()) return false;
  auto session = controller.session.lock();
  if (session.was_poisoned()) return false;
  // The status cell inside the session lock, as the lock order allows.
  const bool idle =
      *session == nullptr && !session::is_recording(controller) && controller.lessons->finishing() == 0;
  if (idle) *gate = true;
  return idle;
}

void end_install(session::SessionController& controller) {
  // Under the gate lock: the flag is a plain value of that lock. Only a lesson or audio-check start
  // can hold it now, and a lesson start gives it up at once while the flag is set.
  auto gate = controller.install_gate.lock();
  *gate = false;
}

}  // namespace kavro::updater
