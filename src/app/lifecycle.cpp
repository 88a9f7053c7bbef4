#include "app/lifecycle.h"

#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <fmt/format.h>
#include <fmt/std.h>

#include "app/app.h"
#include "app/dispatcher.h"
#include "audio/audio_check.h"
#include "audio/chime.h"
#include "calendar/calendar_hub.h"
#include "common/diag.h"
#include "core/platform_commands.h"
#include "platform/audio_host.h"
#include "platform/autostart.h"
#include "platform/folders.h"
#include "platform/probes.h"
#include "platform/opener.h"
#include "platform/face_detector.h"
#include "platform/jpeg_encoder.h"
#include "platform/screen_source_x11.h"
#include "runtime/runtime.h"
#include "session/lesson_stop.h"
#include "seams/product.h"
#include "session/recovery.h"
#include "shell/shell.h"
#include "updater/update_check.h"
#include "updater/updater_settings.h"

namespace kavro::app {
namespace fs = std::filesystem;

namespace {

// The data folder, or a private fallback under the temporary folder when the per-user one cannot
// be had (a fallback that another user could have prepared is never used). Settled once per process,
// so that the window shell and the settings use the same folder even when the fallback is a fresh one.
const std::expected<fs::path, std::string>& resolve_data_dir() {
  static const std::expected<fs::path, std::string> dir = []() -> std::expected<fs::path, std::string> {
    auto user_dir = platform::user_data_dir();
    if (user_dir) return *user_dir;
    auto fallback = platform::private_fallback_dir(fs::temp_directory_path());
    if (!fallback) return std::unexpected(fmt::format("{}; {}", user_dir.error(), fallback.error()));
    log_line(kConfigLogPrefix, fmt::format("data folder {}: {}", *fallback, user_dir.error()));
    return *fallback;
  }();
  return dir;
}

net::HttpClient build_shared_client() {
  if (auto client = net::HttpClient::create(net::shared_client_settings())) return *client;
  // The HTTP layer's defaults: no client-wide time-outs, no user agent.
  if (auto fallback = net::HttpClient::create()) return *fallback;
  // Without libcurl nothing can be sent; the program still runs and every request fails.
  std::fputs("kavro: the HTTP client cannot be created\n", stderr);
  std::abort();
}

#ifdef KAVRO_TEST_BUILD
// A wait that a test build takes from the environment variable `name` (whole milliseconds); nothing
// when it is unset, empty or not a number.
std::optional<std::chrono::milliseconds> test_wait_from_env(const char* name) {
  const char* text = std::getenv(name);
  if (text == nullptr || *text == '\0') return std::nullopt;
  char* end = nullptr;
  const unsigned long long value = std::strtoull(text, &end, 10);
  if (*end != '\0') return std::nullopt;
  return std::chrono::milliseconds(static_cast<std::int64_t>(value));
}
#endif

// The calendar's own client: the HTTP layer's defaults, since each calendar request sets its own
// limit and headers. Without one the calendar shares the lessons' client.
net::HttpClient build_calendar_client(const net::HttpClient& shared) {
  if (auto client = net::HttpClient::create()) return *client;
  return shared;
}

}  // namespace

core::WindowSettingsSeam App::window_settings() const {
  auto config = state->config;
  return core::WindowSettingsSeam{
      .snapshot =
          [config] {
            auto snapshot = config->config_snapshot();
            return core::WindowSettings{snapshot.window_x, snapshot.window_y, snapshot.corner_window_corner,
                                        snapshot.language};
          },
      .apply_patch =
          [config](const core::WindowSettingsPatch& p) {
            core::AppConfigPatch patch;
            patch.window_x = p.window_x;
            patch.window_y = p.window_y;
            patch.corner_window_corner = p.corner_window_corner;
            (void)config->apply_config_patch(patch);
          },
  };
}

core::CornerWindowContext App::corner_context() {
  return core::CornerWindowContext{
      .ops = windows,
      .settings = window_settings(),
      .state = state->corner,
      .run_later =
          [this](std::chrono::milliseconds delay, std::function<void()> job) {
            runtime.spawn("corner-snap", [](shell::Shell& sh, std::chrono::milliseconds d,
                                            std::function<void()> j) -> asio::awaitable<void> {
              co_await sleep_for(d);
              sh.post(std::move(j));
            }(shell, delay, std::move(job)));
          },
  };
}

calendar::CalendarEnv App::calendar_env() {
  auto config = state->config;
  auto session = state->session;
  return calendar::CalendarEnv{
      .runtime = &runtime,
      .settings = [config] { return config->config_snapshot(); },
      .live_lesson = [session]() -> std::optional<calendar::LiveLesson> {
        auto id = session::current_session_id(*session);
        if (!id) return std::nullopt;
        const std::uint64_t elapsed = session::session_state(*session).elapsed_sec;
        return calendar::LiveLesson{std::move(*id),
                                    static_cast<std::int64_t>(std::min<std::uint64_t>(elapsed, INT64_MAX))};
      },
      .events = &shell.events(),
      // A step of window calls: handed whole to the main thread, so no runtime worker waits for it
      // (see seams/window_host.h). Steps run in the order they were handed over.
      .show_corner_view =
          [this](const OrderedJson& view) {
            shell.post([this, view] {
              core::push_corner_view(
                  corner_context(), view,
                  [this](std::string_view label, std::string_view event, const OrderedJson& payload) {
                    (void)shell.events().emit_to(label, event, payload);
                  });
            });
          },
      .unix_now = calendar::unix_seconds_now,
  };
}

updater::UpdaterEnv App::updater_env() {
  updater::UpdaterEnv env;
  env.session = state->session;
  env.updater = updater;
  // The settings are read for every check, so a changed settings file counts without a restart.
  env.client = [http = state->http]() {
    return updater::UpdateClient::create(updater::load_updater_settings(resolve_data_dir().value()), http);
  };
  env.running_version = std::string(seams::kVersion);
  env.announce = [this](const OrderedJson& info) {
    return shell.events().emit_to(core::kMainWindowLabel, updater::kUpdateAvailableEvent, info).has_value();
  };
  env.wait = [](std::chrono::milliseconds d) { return sleep_for(d); };
#ifdef KAVRO_TEST_BUILD
  // Test builds may check sooner after start-up: KAVRO_TEST_UPDATE_FIRST_CHECK_MS (whole milliseconds).
  if (auto ms = test_wait_from_env("KAVRO_TEST_UPDATE_FIRST_CHECK_MS")) env.timings.first_check = *ms;
#endif
  env.install = [executable = program_image.executable](std::span<const std::uint8_t> package,
                                                         const updater::PackageCheck& check) {
    return updater::replace_executable(executable, package, check);
  };
  env.restart = [image = program_image] { return updater::relaunch(image); };
  return env;
}

// The lesson's waits. Test builds take shorter ones from the environment, so that end-to-end tests
// can carry a lesson past its hold, or give up a final delivery, in seconds:
// KAVRO_TEST_HOLD_RELEASE_MS and KAVRO_TEST_FINAL_DELIVERY_MS (whole milliseconds).
session::LessonTimings lesson_timings() {
  session::LessonTimings timings;
#ifdef KAVRO_TEST_BUILD
  if (auto ms = test_wait_from_env("KAVRO_TEST_HOLD_RELEASE_MS")) timings.hold_release = *ms;
  if (auto ms = test_wait_from_env("KAVRO_TEST_FINAL_DELIVERY_MS")) timings.final_delivery = *ms;
#endif
  return timings;
}

session::LessonEnv lesson_env(App& app) {
  return session::LessonEnv{
      .runtime = &app.runtime,
      .events = &app.shell.events(),
      .settings = app.state->config,
      .audio_host = app.lesson_audio_host,
      .probes = app.probes,
      .screen = {},
      .capture_timeouts = {},
      .tools = {},
      .clock = {},
      .timings = lesson_timings(),
  };
}

session::LessonEnv recording_env(App& app) {
  session::LessonEnv env = lesson_env(app);
  env.screen = [&app] {
    std::call_once(app.face_detector_once, [&app] { app.face_detector = platform::make_opencv_face_detector(); });
    return session::ScreenServices{.screen = platform::make_x11_screen_source(),
                                   .faces = app.face_detector,
                                   .jpeg = std::make_shared<platform::JpegEncoder>()};
  };
  return env;
}

std::optional<std::string> live_session_id(App& app) {
  return session::current_session_id(*app.state->session);
}

void setup_app(App& app) {
  // run_application has settled the folder before the shell started.
  const fs::path data_dir = resolve_data_dir().value();
  auto config = core::load_settings(data_dir);
  net::HttpClient http = build_shared_client();
  auto session = session::session_init(http);
  auto hit_rects = std::make_shared<core::HitRectState>();
  auto corner = std::make_shared<core::CornerWindowState>();
  const core::AppConfig snapshot = config->config_snapshot();
  auto calendar_hub = std::make_shared<calendar::CalendarHub>(build_calendar_client(http), corner);
  auto main_window_size = std::make_shared<core::MainWindowSize>();
  app.state.emplace(AppState{config, session, http, hit_rects, corner, calendar_hub, main_window_size});
  app.runtime.spawn("interrupted-check", session::interrupted_check_task(session, lesson_env(app)));

  if (app.autostart) core::init_autostart_once(*app.autostart, *config);

  auto& windows = *app.windows;
  const std::string_view main = core::kMainWindowLabel;
  if (windows.has_window(main)) {
    (void)windows.set_min_logical_size(main, {core::kMainMinWidth, core::kMainMinHeight});
    (void)windows.set_logical_size(main, {core::kMainFirstWidth, core::kMainFirstHeight});
    core::restore_main_window_position(
        windows, main, core::WindowSettings{snapshot.window_x, snapshot.window_y, snapshot.corner_window_corner,
                                            snapshot.language});
    core::fit_window_to_monitors(windows, main);
    (void)windows.set_content_protected(main, false);
    (void)windows.set_ignore_cursor_events(main, false);
    (void)windows.set_skip_taskbar(main, false);
    (void)windows.set_always_on_top(main, false);
    (void)windows.set_visible_on_all_workspaces(main, false);

    // Closing the main window does not stop a lesson; it does stop an audio check.
    core::MainWindowContext context{app.windows, app.window_settings(), main_window_size,
                                    [check = session->audio_check] { audio::stop_audio_check(*check); }};
    windows.set_event_handler(main, [context](const core::WindowEvent& event) {
      core::main_window_event_handler(context, core::kMainWindowLabel, event);
    });

    // The periodic window steps run on the main thread: a task only wakes up and posts each step
    // whole, so no worker ever waits for the main thread.
    auto watch = std::make_shared<core::MonitorWatch>(app.windows, main);
    watch->begin();
    app.runtime.spawn("monitor-watch", [](shell::Shell& sh, std::shared_ptr<core::MonitorWatch> w) -> asio::awaitable<void> {
      for (;;) {
        co_await sleep_for(core::kMonitorWatchPeriod);
        sh.post([w] { w->tick(); });
      }
    }(app.shell, watch));
    core::start_cursor_handling(windows, main, *hit_rects, [&app, hit_rects] {
      app.runtime.spawn("cursor-events", [](shell::Shell& sh, std::shared_ptr<seams::WindowHost> ops,
                                            std::shared_ptr<core::HitRectState> rects) -> asio::awaitable<void> {
        for (;;) {
          // The step only acts on a set flag: the main thread is not woken four times a second for
          // nothing.
          if (rects->cursor_ignored.load()) {
            sh.post([ops, rects] { core::cursor_events_step(*ops, core::kMainWindowLabel, *rects); });
          }
          co_await sleep_for(core::kCursorTaskPeriod);
        }
      }(app.shell, app.windows, hit_rects));
    });
  }

  core::setup_corner_window(app.corner_context());
  app.runtime.spawn("calendar-tick", calendar::calendar_hub_tick(calendar_hub, app.calendar_env()));
  app.runtime.spawn("auto-update", updater::auto_update_task(app.updater_env()));
}

void quit_app(App& app) {
  if (app.state) session::stop_session_and_wait(*app.state->session, lesson_env(app), session::kQuitWait);
  app.shell.quit(0);
}

void on_second_instance(App& app) { core::show_main_window(*app.windows); }

namespace {
platform::PulseHostOptions lesson_audio_options() {
  platform::PulseHostOptions options;
  options.capture_fragment_ms = kLessonCaptureFragmentMs;
  return options;
}
}  // namespace

int run_application(std::span<const char* const> args) {
  shell::ShellOptions options;
#ifdef KAVRO_TEST_BUILD
  // Test builds let parallel test runs use a bus name of their own.
  for (std::size_t i = 1; i < args.size(); ++i) {
    std::string_view arg = args[i] != nullptr ? args[i] : "";
    if (arg.starts_with("--app-id=")) options.application_id = std::string(arg.substr(9));
  }
#endif
  options.automation = shell::automation_requested(args);
  const auto& data_dir = resolve_data_dir();
  if (!data_dir) {
    std::fputs(fmt::format("kavro: no private data folder: {}\n", data_dir.error()).c_str(), stderr);
    return 1;
  }
  options.data_dir = *data_dir;

  shell::Shell shell(std::move(options));
  Runtime runtime;
  App app{.shell = shell,
          .runtime = runtime,
          // Not owned: a deleter that does nothing, so that handlers can still hold it weakly.
          .windows = std::shared_ptr<seams::WindowHost>(&shell.windows(), [](seams::WindowHost*) {}),
          .probes = std::make_shared<platform::LinuxProbes>(),
          .autostart = nullptr,
          .autostart_error = {},
          .opener = std::make_shared<platform::XdgOpener>(),
          .audio_host = platform::make_pulse_audio_host(),
          .lesson_audio_host = platform::make_pulse_audio_host(lesson_audio_options()),
          .face_detector = nullptr,
          .face_detector_once = {},
          .state = std::nullopt,
          .program_image = updater::current_program_image(args)};
  if (auto autostart = platform::make_xdg_autostart()) {
    app.autostart = std::make_shared<platform::XdgAutostart>(std::move(*autostart));
  } else {
    app.autostart_error = autostart.error();
  }

  shell.set_command_handler(
      [&app](shell::CommandRequest& request, shell::Reply& reply) { return invoke_handler(app, request, reply); });
  shell.on_ready([&app] { setup_app(app); });
  shell.on_second_instance([&app] { on_second_instance(app); });

  auto started = shell.start();
  if (!started) {
    std::fprintf(stderr, "error while building Kavro application: %s\n", started.error().c_str());
    return 101;
  }
  if (*started == shell::StartResult::handed_over) return 0;
  const int code = shell.run();
  runtime.shutdown();
  // The window handlers hold the window host that holds them; let go of them before the end.
  app.windows->set_event_handler(core::kMainWindowLabel, {});
  app.windows->set_event_handler(core::kCornerWindowLabel, {});
  return code;
}

int program_entry(std::span<const char* const> args) {
  if (audio::is_chime_switch(args)) return audio::run_chime_mode();
  return run_application(args);
}

}  // namespace kavro::app
