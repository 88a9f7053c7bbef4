#include "session/lesson_services.h"

#include "session/lesson_env.h"
#include "session/session_controller.h"

namespace kavro::session {

LessonServices lesson_services(const SessionController& controller, const LessonEnv& env) {
  return LessonServices{
      .events = env.events,
      .settings = env.settings,
      .status = controller.status,
      .http = controller.http,
      .gate = controller.upload_gate,
      .unauthorized_message = controller.unauthorized_message,
      .tools = env.tools,
      .clock = env.clock,
  };
}

}  // namespace kavro::session
