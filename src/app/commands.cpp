// The table of page commands. Each entry reads its arguments in the order it declares them and
// calls the body that belongs to its area.
#include <asio/awaitable.hpp>
#include <fmt/format.h>

#include "account/commands.h"
#include "app/app.h"
#include "app/dispatcher.h"
#include "app/lifecycle.h"
#include "audio/audio_check.h"
#include "audio/chime.h"
#include "audio/device_policy.h"
#include "calendar/calendar_commands.h"
#include "calendar/calendar_hub.h"
#include "calendar/calendar_relay.h"
#include "calendar/generation_requests.h"
#include "calendar/pdf_downloads.h"
#include "core/platform_commands.h"
#include "core/settings_record.h"
#include "platform/audio_host.h"
#include "platform/autostart.h"
#include "platform/probes.h"
#include "outbox/captures.h"
#include "outbox/markers.h"
#include "platform/opener.h"
#include "runtime/runtime.h"
#include "session/lesson_extension.h"
#include "session/session_controller.h"
#include "session/session_toggle.h"
#include "shell/shell.h"
#include "updater/update_commands.h"

namespace kavro::app {
namespace {

AppState& state_of(CommandCall& call) { return *call.app.state; }

CommandOutcome text_outcome(std::expected<Json, std::string> result) {
  if (!result) return std::unexpected(Json(std::move(result.error())));
  return std::move(*result);
}

// Records with a fixed field order travel to the pages as plain JSON objects.
const OrderedJson& to_reply(const OrderedJson& value) { return value; }

std::expected<Json, std::string> with_autostart(CommandCall& call,
                                                const std::function<std::expected<Json, std::string>(platform::Autostart&)>& body) {
  if (!call.app.autostart) return std::unexpected(call.app.autostart_error);
  return body(*call.app.autostart);
}

account::AccountEnv account_env(App& app) {
  return account::AccountEnv{.store = app.state->config,
                             .http = app.state->http,
                             .is_recording = [session = app.state->session] { return session::is_recording(*session); }};
}

std::string local_captures_dir(CommandCall& call) {
  return state_of(call).config->config_snapshot().local_captures_dir;
}

// What the calendar's lesson commands reach; the start's environment builds the screenshot services.
calendar::CalendarCommandEnv calendar_command_env(App& app) {
  return calendar::CalendarCommandEnv{.hub = app.state->calendar,
                                      .calendar = app.calendar_env(),
                                      .session = app.state->session,
                                      .lesson = recording_env(app)};
}

calendar::GenerationEnv generation_env(App& app) {
  return calendar::GenerationEnv{.settings = [config = app.state->config] { return config->config_snapshot(); }};
}

calendar::PdfDownloadEnv pdf_download_env(App& app) {
  return calendar::PdfDownloadEnv{.settings = [config = app.state->config] { return config->config_snapshot(); },
                                  .opener = app.opener};
}

// The arguments of the relays to the server ("calendar_api", "generations_api").
struct RelayCall {
  std::string method;
  std::string path;
  std::optional<Json> body;
};

std::expected<RelayCall, std::string> read_relay_call(const core::CommandArgs& args) {
  auto method = args.text("method");
  if (!method) return std::unexpected(method.error());
  auto path = args.text("path");
  if (!path) return std::unexpected(path.error());
  auto body = args.optional_json("body");
  if (!body) return std::unexpected(body.error());
  return RelayCall{std::move(*method), std::move(*path), std::move(*body)};
}

CommandOutcome relay_outcome(const std::expected<account::ApiReply, std::string>& reply) {
  if (!reply) return std::unexpected(Json(reply.error()));
  return account::api_reply_json(*reply);
}

CommandOutcome calendar_outcome(const calendar::CommandResult& result) {
  if (!result) return std::unexpected(Json(result.error()));
  return Json(nullptr);
}

std::vector<CommandEntry> build_table() {
  std::vector<CommandEntry> t;
  auto sync = [&t](std::string_view name, std::function<CommandOutcome(CommandCall&)> body) {
    t.push_back(CommandEntry{name, Runs::sync, std::move(body), {}});
  };
  auto async = [&t](std::string_view name,
                    std::function<asio::awaitable<CommandOutcome>(std::shared_ptr<CommandCall>)> body) {
    t.push_back(CommandEntry{name, Runs::async, {}, std::move(body)});
  };

  // Application core.
  sync("quit_app", [](CommandCall& call) -> CommandOutcome {
    quit_app(call.app);
    return Json(nullptr);
  });
  sync("get_settings", [](CommandCall& call) -> CommandOutcome {
    return core::get_settings(*state_of(call).config);
  });
  sync("update_settings", [](CommandCall& call) -> CommandOutcome {
    auto args = call.args();
    KAVRO_ARG(patch, args.custom<core::AppConfigPatch>("patch", core::parse_config_patch));
    auto updated = core::update_settings(*state_of(call).config, std::move(patch), [&call] {
      (void)call.app.windows->set_content_protected(call.window, false);
    });
    if (!updated) return std::unexpected(Json(updated.error()));
    return *updated;
  });

  // Platform facts and system commands.
  sync("get_autostart", [](CommandCall& call) -> CommandOutcome {
    return text_outcome(with_autostart(call, [](platform::Autostart& a) { return core::get_autostart(a); }));
  });
  sync("set_autostart", [](CommandCall& call) -> CommandOutcome {
    auto args = call.args();
    KAVRO_ARG(enabled, args.boolean("enabled"));
    return text_outcome(with_autostart(call, [&](platform::Autostart& a) {
      return core::set_autostart(a, *state_of(call).config, enabled);
    }));
  });
  sync("open_system_url", [](CommandCall& call) -> CommandOutcome {
    auto args = call.args();
    KAVRO_ARG(target, args.text("target"));
    auto opener = call.app.opener;
    return text_outcome(core::open_system_url([opener](const std::string& url) { return opener->open_url(url); }, target));
  });
  sync("get_platform_info", [](CommandCall& call) -> CommandOutcome {
    return to_reply(core::get_platform_info(*call.app.probes));
  });
  sync("get_permissions_status", [](CommandCall& call) -> CommandOutcome {
    return to_reply(core::get_permissions_status(*call.app.probes));
  });
  async("request_permissions", [](std::shared_ptr<CommandCall> call) -> asio::awaitable<CommandOutcome> {
    auto probes = call->app.probes;
    OrderedJson status;
    try {
      status = co_await run_blocking([&probes] { return core::request_permissions(*probes); });
    } catch (const std::exception&) {
      // The probe failed on the pool: ask once more from the task.
      status = core::request_permissions(*probes);
    }
    co_return to_reply(status);
  });

  // Audio devices and the chime.
  async("list_devices", [](std::shared_ptr<CommandCall> call) -> asio::awaitable<CommandOutcome> {
    auto host = call->app.audio_host;
    OrderedJson devices;
    try {
      devices = co_await run_blocking([&host] { return audio::list_devices(*host); });
    } catch (const std::exception&) {
      devices = audio::device_lists_json({});
    }
    co_return to_reply(devices);
  });
  async("audio_check_start", [](std::shared_ptr<CommandCall> call) -> asio::awaitable<CommandOutcome> {
    auto args = call->args();
    auto tutor = args.optional_text("tutorDevice");
    if (!tutor) co_return std::unexpected(Json(tutor.error()));
    auto student = args.optional_text("studentSource");
    if (!student) co_return std::unexpected(Json(student.error()));
    App& app = call->app;
    auto session = app.state->session;
    const core::AppConfig settings = app.state->config->config_snapshot();
    std::expected<OrderedJson, std::string> started = std::unexpected(std::string());
    try {
      started = co_await run_blocking([&] {
        return session::audio_check_start_blocking(*session, settings, *tutor, *student, app.audio_host,
                                                   app.shell.events());
      });
    } catch (const std::exception& e) {
      started = std::unexpected(fmt::format("Audio check task join error: {}", e.what()));
    }
    if (!started) co_return std::unexpected(Json(started.error()));
    co_return std::move(*started);
  });
  async("audio_check_stop", [](std::shared_ptr<CommandCall> call) -> asio::awaitable<CommandOutcome> {
    auto check = call->app.state->session->audio_check;
    Json stopped;
    try {
      stopped = co_await run_blocking([&check] { return audio::audio_check_stop(*check); });
    } catch (const std::exception& e) {
      co_return std::unexpected(Json(fmt::format("Audio check task join error: {}", e.what())));
    }
    co_return stopped;
  });
  sync("audio_check_play_tone", [](CommandCall&) -> CommandOutcome {
    auto started = audio::launch_chime_player();
    if (!started) return std::unexpected(Json(started.error()));
    return Json(nullptr);
  });

  // Window behaviour.
  sync("toggle_maximize", [](CommandCall& call) -> CommandOutcome {
    core::toggle_maximize(*call.app.windows, call.window);
    return Json(nullptr);
  });
  sync("start_window_drag", [](CommandCall& call) -> CommandOutcome {
    core::start_window_drag(*call.app.windows, call.window, *state_of(call).hit_rects);
    return Json(nullptr);
  });
  sync("update_hit_rects", [](CommandCall& call) -> CommandOutcome {
    auto args = call.args();
    KAVRO_ARG(rects, args.rect_list("rects"));
    KAVRO_ARG(force, args.boolean("forceInteractive"));
    core::update_hit_rects(*call.app.windows, call.window, *state_of(call).hit_rects, std::move(rects), force);
    return Json(nullptr);
  });
  sync("corner_resize", [](CommandCall& call) -> CommandOutcome {
    auto args = call.args();
    KAVRO_ARG(height, args.number("height"));
    core::corner_resize(call.app.corner_context(), height);
    return Json(nullptr);
  });
  sync("corner_get_view", [](CommandCall& call) -> CommandOutcome {
    return core::corner_get_view(call.app.corner_context());
  });

  // The calendar.
  sync("calendar_refresh", [](CommandCall& call) -> CommandOutcome {
    calendar::request_calendar_refresh(*state_of(call).calendar);
    return Json(nullptr);
  });
  async("calendar_start", [](std::shared_ptr<CommandCall> call) -> asio::awaitable<CommandOutcome> {
    auto args = call->args();
    KAVRO_CO_ARG(appointment_id, args.text("appointmentId"));
    auto started = co_await calendar::calendar_start(calendar_command_env(call->app), std::move(appointment_id));
    co_return calendar_outcome(started);
  });
  async("calendar_finish", [](std::shared_ptr<CommandCall> call) -> asio::awaitable<CommandOutcome> {
    auto finished = co_await calendar::calendar_finish(calendar_command_env(call->app));
    co_return calendar_outcome(finished);
  });
  async("calendar_handoff", [](std::shared_ptr<CommandCall> call) -> asio::awaitable<CommandOutcome> {
    auto handed = co_await calendar::calendar_handoff(calendar_command_env(call->app));
    co_return calendar_outcome(handed);
  });
  async("calendar_api", [](std::shared_ptr<CommandCall> call) -> asio::awaitable<CommandOutcome> {
    KAVRO_CO_ARG(relay, read_relay_call(call->args()));
    auto reply = co_await calendar::calendar_api(call->app.state->calendar, call->app.calendar_env(),
                                                 std::move(relay.method), std::move(relay.path), std::move(relay.body));
    co_return relay_outcome(reply);
  });
  sync("calendar_skip", [](CommandCall& call) -> CommandOutcome {
    auto args = call.args();
    KAVRO_ARG(appointment_id, args.text("appointmentId"));
    return calendar_outcome(calendar::calendar_skip(*state_of(call).calendar, call.app.calendar_env(), appointment_id));
  });

  // Generations: staged attachments, requests, the relay and PDF downloads.
  sync("generation_stage_file", [](CommandCall& call) -> CommandOutcome {
    auto staged = calendar::generation_stage_file(*state_of(call).generation_staging, call.payload);
    if (!staged) return std::unexpected(Json(staged.error()));
    return Json(nullptr);
  });
  sync("generation_drop_staged", [](CommandCall& call) -> CommandOutcome {
    auto args = call.args();
    KAVRO_ARG(ids, args.text_list("ids"));
    calendar::generation_drop_staged(*state_of(call).generation_staging, ids);
    return Json(nullptr);
  });
  async("generation_submit", [](std::shared_ptr<CommandCall> call) -> asio::awaitable<CommandOutcome> {
    KAVRO_CO_ARG(submit, calendar::read_generation_submit(call->args()));
    auto reply = co_await calendar::generation_submit(generation_env(call->app), call->app.state->generation_staging,
                                                      std::move(submit));
    co_return relay_outcome(reply);
  });
  async("generations_api", [](std::shared_ptr<CommandCall> call) -> asio::awaitable<CommandOutcome> {
    KAVRO_CO_ARG(relay, read_relay_call(call->args()));
    auto reply = co_await calendar::generations_api(generation_env(call->app), std::move(relay.method),
                                                    std::move(relay.path), std::move(relay.body));
    co_return relay_outcome(reply);
  });
  async("generation_download_pdf", [](std::shared_ptr<CommandCall> call) -> asio::awaitable<CommandOutcome> {
    auto args = call->args();
    KAVRO_CO_ARG(id, args.text("generationId"));
    KAVRO_CO_ARG(role, args.text("role"));
    KAVRO_CO_ARG(filename, args.optional_text("filename"));
    auto saved = co_await calendar::generation_download_pdf(pdf_download_env(call->app), std::move(id),
                                                            std::move(role), std::move(filename));
    if (!saved) co_return std::unexpected(Json(saved.error()));
    co_return Json(std::move(*saved));
  });
  async("download_conspect_pdf", [](std::shared_ptr<CommandCall> call) -> asio::awaitable<CommandOutcome> {
    auto args = call->args();
    KAVRO_CO_ARG(id, args.text("lessonId"));
    KAVRO_CO_ARG(variant, args.optional_text("variant"));
    auto saved = co_await calendar::download_conspect_pdf(pdf_download_env(call->app), std::move(id),
                                                          std::move(variant));
    if (!saved) co_return std::unexpected(Json(saved.error()));
    co_return Json(std::move(*saved));
  });

  // Account and server connection. Each body reads its own arguments.
  using AccountCommand = asio::awaitable<account::CommandReply> (*)(account::AccountEnv, core::CommandArgs);
  for (auto [name, body] : std::initializer_list<std::pair<std::string_view, AccountCommand>>{
           {"auth_login", account::auth_login_command},
           {"auth_register", account::auth_register_command},
           {"auth_register_check", account::auth_register_check_command},
           {"auth_subjects", account::auth_subjects_command},
           {"auth_set_password", account::auth_set_password_command},
           {"auth_logout", account::auth_logout_command},
           {"account_resend_verification", account::account_resend_verification_command},
           {"referrals_status", account::referrals_status_command},
           {"test_server_connection", account::test_server_connection_command},
       }) {
    async(name, [body](std::shared_ptr<CommandCall> call) -> asio::awaitable<CommandOutcome> {
      co_return co_await body(account_env(call->app), call->args());
    });
  }

  // The recording session.
  sync("session_state", [](CommandCall& call) -> CommandOutcome {
    return session::session_state_command(*state_of(call).session);
  });
  async("session_toggle", [](std::shared_ptr<CommandCall> call) -> asio::awaitable<CommandOutcome> {
    auto args = call->args();
    auto student = args.optional_text("studentId");
    if (!student) co_return std::unexpected(Json(student.error()));
    auto toggled = co_await session::session_toggle(call->app.state->session, recording_env(call->app), *student);
    if (!toggled) co_return std::unexpected(Json(toggled.error()));
    co_return session::session_status_json(*toggled);
  });
  async("session_extend", [](std::shared_ptr<CommandCall> call) -> asio::awaitable<CommandOutcome> {
    auto extended = co_await session::session_extend(call->app.state->session, call->app.state->config);
    if (!extended) co_return std::unexpected(Json(extended.error()));
    co_return std::move(*extended);
  });
  sync("consent_needed", [](CommandCall& call) -> CommandOutcome {
    auto args = call.args();
    KAVRO_ARG(appointment_id, args.text("appointmentId"));
    auto windows = call.app.windows;
    return session::consent_needed(call.app.shell.events(), [windows] { core::show_main_window(*windows); },
                                   appointment_id);
  });

  // Updates.
  async("check_for_update", [](std::shared_ptr<CommandCall> call) -> asio::awaitable<CommandOutcome> {
    auto checked = co_await updater::check_for_update(call->app.updater_env());
    if (!checked) co_return std::unexpected(Json(checked.error()));
    if (!*checked) co_return Json(nullptr);
    co_return updater::update_info_json(**checked);
  });
  async("install_update", [](std::shared_ptr<CommandCall> call) -> asio::awaitable<CommandOutcome> {
    // Answers only on failure: on success the program is replaced and restarts.
    auto installed = co_await updater::install_update(call->app.updater_env());
    co_return std::unexpected(Json(installed ? std::string("install ended without a restart") : installed.error()));
  });

  // Captures folder and interrupted lessons.
  sync("get_captures_dir", [](CommandCall& call) -> CommandOutcome {
    return text_outcome(outbox::get_captures_dir(local_captures_dir(call)));
  });
  sync("open_captures_dir", [](CommandCall& call) -> CommandOutcome {
    return text_outcome(outbox::open_captures_dir(local_captures_dir(call), *call.app.opener));
  });
  sync("interrupted_recordings", [](CommandCall& call) -> CommandOutcome {
    return text_outcome(outbox::interrupted_recordings_command(live_session_id(call.app), local_captures_dir(call)));
  });
  sync("clear_interrupted_recording", [](CommandCall& call) -> CommandOutcome {
    auto args = call.args();
    KAVRO_ARG(session_id, args.text("sessionId"));
    return text_outcome(
        outbox::clear_interrupted_recording_command(live_session_id(call.app), local_captures_dir(call), session_id));
  });

  return t;
}

}  // namespace

const std::vector<CommandEntry>& command_table() {
  static const std::vector<CommandEntry> table = build_table();
  return table;
}

}  // namespace kavro::app
