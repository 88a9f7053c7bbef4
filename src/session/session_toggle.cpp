#include "session/session_toggle.h"

#include <fmt/format.h>

#include "common/text.h"
#include "session/lesson_stop.h"

namespace kavro::session {

std::expected<SessionStatus, std::string> session_toggle_blocking(SessionController& controller, const LessonEnv& env,
                                                                  StartRequest request) {
  bool active = false;
  {
    auto session = controller.session.lock();
    if (session.was_poisoned()) return std::unexpected(std::string(kSessionLockPoisoned));
    active = *session != nullptr;
  }
  if (active) return stop_session(controller, env);
  return start_session(controller, env, std::move(request));
}

asio::awaitable<std::expected<SessionStatus, std::string>> run_session_job(
    std::function<std::expected<SessionStatus, std::string>()> job) {
  std::expected<SessionStatus, std::string> result = std::unexpected(std::string());
  try {
    result = co_await run_blocking([&] { return job(); });
  } catch (const std::exception& e) {
    result = std::unexpected(fmt::format(kSessionTaskJoinError, e.what()));
  }
  co_return result;
}

asio::awaitable<std::expected<SessionStatus, std::string>> session_toggle(std::shared_ptr<SessionController> controller,
                                                                          LessonEnv env,
                                                                          std::optional<std::string> student_id) {
  StartRequest request;
  if (!is_recording(*controller)) {
    const bool blank = !student_id || trim_unicode_whitespace(*student_id).empty();
    if (!blank) request.student = std::move(student_id);
  }
  auto result =
      co_await run_session_job([&] { return session_toggle_blocking(*controller, env, std::move(request)); });
  co_return result;
}

}  // namespace kavro::session
