#pragma once
// The page command "session_toggle" {studentId?}: starts a lesson when none is active, stops the
// active one otherwise, and answers the resulting status or the error text.
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <asio/awaitable.hpp>

#include "session/lesson_start.h"
#include "session/session_controller.h"

namespace kavro::session {

inline constexpr std::string_view kSessionTaskJoinError = "Session task join error: {}";

// Runs a lesson start or stop (or both, one after the other) on the blocking pool and answers its
// result; a job that ended without one answers "Session task join error: {}" with why. A runtime task.
asio::awaitable<std::expected<SessionStatus, std::string>> run_session_job(
    std::function<std::expected<SessionStatus, std::string>()> job);

// Start (asked for `request`) when idle, stop when a lesson is active; the session lock only for the
// look. Blocking pool.
std::expected<SessionStatus, std::string> session_toggle_blocking(SessionController& controller, const LessonEnv& env,
                                                                  StartRequest request = {});

// The command body: while idle, a start is asked for `student_id` (no student when absent or blank;
// the text is kept as given); then the blocking body on the blocking pool. A runtime task.
asio::awaitable<std::expected<SessionStatus, std::string>> session_toggle(std::shared_ptr<SessionController> controller,
                                                                          LessonEnv env,
                                                                          std::optional<std::string> student_id);

}  // namespace kavro::session
