#pragma once
// Start-up and shut-down: the program entry, building the application around the window shell,
// the set-up step that creates `AppState` and starts the background tasks, and `quit_app`.
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "session/lesson_start.h"

namespace kavro::app {

struct App;

// The most audio a lesson's capture stream holds back before handing it over (see App).
inline constexpr std::uint32_t kLessonCaptureFragmentMs = 400;

// The process entry: the chime mode when the second argument is exactly "--kavro-chime",
// otherwise the application. Returns the process exit code.
int program_entry(std::span<const char* const> args);

// Builds and runs the application until it quits. Main thread.
int run_application(std::span<const char* const> args);

// The set-up step: runs once on the main thread after the windows exist, before any command.
void setup_app(App& app);

// Stops a running lesson (waiting a bounded time for its finaliser), then ends the application with
// exit code 0. Main thread.
void quit_app(App& app);

// A later launch of the program handed over to this one: bring the main window forward.
void on_second_instance(App& app);

// The id of the lesson being recorded now, if any.
std::optional<std::string> live_session_id(App& app);

// What a lesson stop or the launch recovery uses of the program, without the screen services (no
// screenshots are taken). Set-up must have run.
session::LessonEnv lesson_env(App& app);
// The same with the screen services a lesson start needs (an X connection made on first use and
// the face detector, whose model is read here).
session::LessonEnv recording_env(App& app);

}  // namespace kavro::app
