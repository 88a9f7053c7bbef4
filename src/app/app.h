#pragma once
// The application: the handle every command and task receives (`App`) and the one shared state
// record built at set-up (`AppState`).
//
// `App` holds the services the program talks to (the window shell, the async runtime, the
// window operations, the platform probes) and, once set-up has run, the `AppState`. Nothing in
// it is replaced after set-up; tasks keep the shared handles they need.
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "calendar/calendar_hub.h"
#include "calendar/generation_staging.h"
#include "core/corner_window.h"
#include "core/main_window.h"
#include "seams/window_host.h"
#include "core/settings_store.h"
#include "net/http_client.h"
#include "session/session_controller.h"
#include "updater/auto_updater.h"
#include "updater/installer.h"
#include "updater/updater_env.h"

namespace kavro {
class Runtime;
namespace shell {
class Shell;
}
namespace platform {
class AudioHost;
class PlatformProbes;
class Autostart;
class Opener;
class FaceDetector;
}  // namespace platform
}  // namespace kavro

namespace kavro::app {

// The shared application state, in the order set-up creates it.
struct AppState {
  std::shared_ptr<core::ConfigStore> config;
  std::shared_ptr<session::SessionController> session;
  net::HttpClient http;
  std::shared_ptr<core::HitRectState> hit_rects;
  // The corner card's window state (the calendar keeps it beside its appointments).
  std::shared_ptr<core::CornerWindowState> corner;
  // The calendar: appointments, queued status changes, sync pacing; holds `corner` too.
  std::shared_ptr<calendar::CalendarHub> calendar;
  std::shared_ptr<core::MainWindowSize> main_window_size;
  // Attachments staged for generation requests, for the life of the process.
  std::shared_ptr<calendar::GenStaging> generation_staging = std::make_shared<calendar::GenStaging>();
};

struct App {
  shell::Shell& shell;
  Runtime& runtime;
  // The shell's windows; not owned (the shell outlives the application state).
  std::shared_ptr<seams::WindowHost> windows;
  std::shared_ptr<platform::PlatformProbes> probes;
  // Launch at login; null when this user has no autostart folder (the commands then fail with why).
  std::shared_ptr<platform::Autostart> autostart;
  std::string autostart_error;
  std::shared_ptr<platform::Opener> opener;
  // Device lists and the audio check: capture hands audio over every ~50 ms for the check's meters.
  std::shared_ptr<platform::AudioHost> audio_host;
  // Lessons' own connection to the sound server: their capture streams hand audio over in longer
  // blocks, which wakes the process four times less often through an hour of recording (the
  // lesson's level meter ticks every 150 ms; at most one block, under half a second, is still in
  // the server when a lesson stops).
  std::shared_ptr<platform::AudioHost> lesson_audio_host;
  // Lessons' face detector: its model is read at the first lesson start and kept for the program's
  // life instead of read again for every lesson. Set under face_detector_once.
  std::shared_ptr<platform::FaceDetector> face_detector;
  std::once_flag face_detector_once;
  // Set once, on the main thread, by set-up; no command is handled before.
  std::optional<AppState> state;
  // The updater's state, there before set-up runs: no offer, not installing.
  std::shared_ptr<updater::AutoUpdater> updater = std::make_shared<updater::AutoUpdater>();
  // What an installed update restarts as: the executable and arguments read at start-up.
  updater::ProgramImage program_image;

  // The window code's view of the settings store.
  core::WindowSettingsSeam window_settings() const;
  core::CornerWindowContext corner_context();
  // What the calendar hub reaches of the program: the runtime, settings, the live lesson, events and
  // the corner window.
  calendar::CalendarEnv calendar_env();
  // What the update check, its task and the update commands reach. Set-up must have run.
  updater::UpdaterEnv updater_env();
};

}  // namespace kavro::app
