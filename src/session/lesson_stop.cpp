#include "session/lesson_stop.h"

#include <array>
#include <utility>

#include <fmt/format.h>

#include "common/diag.h"
#include "outbox/housekeeping.h"
#include "outbox/layout.h"
#include "outbox/markers.h"
#include "session/drain_task.h"
#include "session/recovery.h"

namespace kavro::session {

namespace {

using Texts = std::array<std::string_view, core::kUiLanguageCount>;

constexpr Texts kShortLesson = {
    "The recording was shorter than 5 minutes. A lesson starts at 5 minutes, so it was deleted and no lesson notes "
    "are created.",
    "La grabación duró menos de 5 minutos. Una clase empieza a contar a los 5 minutos, así que se borró y no se "
    "crean apuntes.",
    "A gravação durou menos de 5 minutos. Uma aula conta a partir de 5 minutos, então ela foi apagada e nenhum "
    "resumo é criado.",
    "Запись короче 5 минут. Уроком считается запись от 5 минут, поэтому она удалена, а конспект не создаётся.",
};
constexpr Texts kNotTold = {
    "Could not tell the server the lesson ended; will retry on next launch.",
    "No se pudo confirmar al servidor el fin de la clase; se reintentará al próximo inicio.",
    "Não foi possível informar ao servidor que a aula terminou; tentaremos novamente ao abrir o aplicativo.",
    "Не удалось сообщить серверу о завершении урока; повторю при следующем запуске.",
};
constexpr Texts kGaps = {
    "Not every chunk reached the server before stop ({}); the report may have gaps.",
    "No todos los fragmentos llegaron al servidor antes de detenerse ({}); los apuntes pueden tener partes "
    "incompletas.",
    "Nem todos os arquivos chegaram ao servidor antes de encerrar ({}); o resumo pode ficar incompleto.",
    "Не все чанки дошли до сервера к моменту остановки ({}); в отчёте могут быть пропуски.",
};
constexpr Texts kSealed = {
    "Lesson sealed on the server; the report is being prepared.",
    "Clase cerrada en el servidor; se están preparando los apuntes.",
    "Aula concluída no servidor; o resumo está sendo preparado.",
    "Урок завершён на сервере; готовится отчёт.",
};

bool answered(outbox::SessionCallOutcome outcome) {
  return outcome == outbox::SessionCallOutcome::Ok || outcome == outbox::SessionCallOutcome::Rejected;
}

std::uint64_t screenshots_discarded(StatusCell& cell) {
  auto guard = cell.lock();
  if (guard.was_poisoned()) return 0;
  return guard->screenshots_discarded;
}

// The finaliser's closing status: unless a newer lesson is active meanwhile.
void settle_status(StatusCell& cell, seams::EventSink& events, std::string_view mode,
                   std::optional<std::string> last_error) {
  std::optional<SessionStatus> copy;
  {
    auto guard = cell.lock();
    if (guard.was_poisoned() || guard->active) return;
    guard->server_mode = std::string(mode);
    guard->last_error = std::move(last_error);
    copy = *guard;
  }
  emit_status(events, *copy);
}

}  // namespace

std::string_view short_lesson_text(core::UiLanguage language) { return localised(kShortLesson, language); }
std::string_view stop_not_told_text(core::UiLanguage language) { return localised(kNotTold, language); }
std::string gaps_text(std::string_view problem, core::UiLanguage language) {
  return fmt::format(fmt::runtime(localised(kGaps, language)), problem);
}
std::string_view sealed_text(core::UiLanguage language) { return localised(kSealed, language); }

std::expected<SessionStatus, std::string> stop_session(SessionController& controller, const LessonEnv& env,
                                                       StopMode mode) {
  std::shared_ptr<Lesson> active;
  {
    auto session = controller.session.lock();
    if (session.was_poisoned()) return std::unexpected(std::string(kSessionLockPoisoned));
    active = std::exchange(*session, nullptr);
  }
  const core::AppConfig settings = env.settings->config_snapshot();
  const bool with_server = !settings.server_url.empty();

  // The stopped capture wipes its buffers when it goes: the finaliser keeps it until the recording
  // loop has cut the last of them.
  std::optional<audio::AudioCapture> capture;
  if (active) {
    {
      auto slot = active->audio.lock();
      if (!slot.was_poisoned()) capture = std::exchange(*slot, std::nullopt);
    }
    if (capture) audio::stop_audio_capture(*capture);
  }
  // Every lesson, running or still finishing after an earlier stop, queues what it has not
  // delivered from now on; a quit also stops the active one.
  if (mode == StopMode::Quit) controller.lessons->quit_all();
  if (active) {
    active->stop();

    auto root = outbox::outbox_root(settings.local_captures_dir);
    bool pending_written = false;
    if (with_server) {
      outbox::StopSummary summary;
      const std::uint64_t chunks = active->chunks.load();
      if (!active->held() && chunks > 0) summary.final_chunk_index = chunks - 1;
      summary.screenshots_count = active->screenshots.load();
      summary.screenshots_discarded = screenshots_discarded(*controller.status);
      auto written = root ? outbox::write_pending_stop(*root, active->id(), summary)
                          : std::expected<void, std::string>(std::unexpected(root.error()));
      if (!written) log_line(kSessionLogPrefix, fmt::format(kPendingStopLog, written.error()));
      pending_written = written.has_value();
    }
    // The recording marker is the only trace of the lesson until a pending stop replaces it.
    if (root && (!with_server || pending_written)) outbox::delete_recording_marker(*root, active->id());

    FinalizerInputs fin{
        .services = lesson_services(controller, env),
        .settings = settings,
        .lesson = active,
        .stopped_capture = std::move(capture),
        .finishing = controller.lessons->finishing_begins(),
        .timings = env.timings,
        .mode = mode,
    };
    env.runtime->spawn("session-finalizer", session_finalizer(std::move(fin)));
  }

  SessionStatus copy = idle_status();
  {
    auto guard = controller.status->lock();
    if (!guard.was_poisoned()) {
      guard->active = false;
      guard->session_id.reset();
      guard->cap_minutes.reset();
      guard->server_mode = std::string(with_server && active ? kServerModeSealing : kServerModeIdle);
      copy = *guard;
    }
  }
  emit_status(*env.events, copy);
  return copy;
}

void stop_session_and_wait(SessionController& controller, const LessonEnv& env, std::chrono::milliseconds limit) {
  (void)stop_session(controller, env, StopMode::Quit);
  (void)controller.lessons->wait_finished(limit);
}

asio::awaitable<void> session_finalizer(FinalizerInputs in) {
  // Counted as finishing until this body ends, however it ends (returned, failed or torn down).
  const LessonRegistry::Finishing finishing = std::move(in.finishing);
  const core::UiLanguage language = core::ui_language_index(in.settings.language);

  Lesson& lesson = *in.lesson;
  RecordingResult recorded;
  if (lesson.recording_task.valid()) {
    auto joined = co_await lesson.recording_task.join();
    if (joined) {
      recorded = std::move(*joined);
    } else {
      log_line(kSessionLogPrefix, fmt::format(kChunkDispatcherFailedLog, joined.error().message));
    }
  }
  in.stopped_capture.reset();
  // The loop's uploads are over: its delivered chunks need no passing over any more.
  in.services.gate.claimed->forget(lesson.id());
  if (lesson.screenshot_task.valid()) {
    auto shots = co_await lesson.screenshot_task.join_for(in.timings.screenshot_join);
    (void)shots;
  }
  if (in.settings.server_url.empty()) co_return;

  auto outbox_root = outbox::outbox_root(in.settings.local_captures_dir);
  auto held_root = outbox::held_root(in.settings.local_captures_dir);
  if (!outbox_root || !held_root) {
    log_line(kSessionLogPrefix, fmt::format(kPendingStopLog, outbox_root ? held_root.error() : outbox_root.error()));
    co_return;
  }
  const std::filesystem::path root = *outbox_root;
  const std::string& id = lesson.id();

  auto write_marker = [&](const outbox::StopSummary& summary) {
    auto written = outbox::write_pending_stop(root, id, summary);
    if (!written) log_line(kSessionLogPrefix, fmt::format(kPendingStopLog, written.error()));
  };

  if (lesson.held()) {
    // Never past the hold: the lesson is too short to keep.
    const std::filesystem::path held = *held_root;
    co_await run_blocking([&] {
      (void)outbox::remove_session_dir(held, id);
      write_marker(outbox::StopSummary{});
    });
    const auto outcome =
        co_await outbox::send_stop_request(in.services.http, in.settings, id, outbox::StopSummary{}, in.services.tools);
    if (answered(outcome)) co_await run_blocking([&] { outbox::delete_pending_stop(root, id); });
    log_line(kSessionLogPrefix, fmt::format(kShortLessonLog, id, outbox::session_call_outcome_name(outcome)));
    settle_status(*in.services.status, *in.services.events, kServerModeIdle, std::nullopt);
    emit_feed(*in.services.events, kFeedWarn, short_lesson_text(language));
    emit_session_stopped(*in.services.events, true, id, true);
    co_return;
  }

  outbox::StopSummary summary;
  if (recorded.chunk_count > 0) summary.final_chunk_index = recorded.chunk_count - 1;
  summary.screenshots_count = lesson.screenshots.load();
  summary.screenshots_discarded = screenshots_discarded(*in.services.status);
  summary.skipped_chunk_indexes = recorded.skipped_chunk_indexes;
  const std::filesystem::path held = *held_root;
  co_await run_blocking([&] {
    (void)outbox::move_session_dir(held, root, id);
    write_marker(summary);
  });

  std::optional<std::string> problem;
  if (in.mode == StopMode::Quit) {
    // No time to deliver: what is queued stays on disk and, with the marker, is settled at the next
    // launch. A stop sent ahead of the lesson's chunks would seal it with gaps, so it waits too.
    const std::size_t queued = co_await run_blocking([&] { return outbox::count_session_manifests(root, id); });
    if (queued > 0) co_return;
  } else {
    // The lesson's own items are delivered whatever outboxEnabled says: with the outbox off, the
    // only ones there are its first minutes, released from the held folder.
    const outbox::DrainScope scope =
        in.settings.outbox_enabled ? outbox::DrainScope::Everything : outbox::DrainScope::LiveLessonOnly;
    const auto deadline = loop_now(in.services.clock) + in.timings.final_delivery;
    for (;;) {
      const std::size_t queued = co_await run_blocking([&] { return outbox::count_session_manifests(root, id); });
      if (queued == 0) break;
      if (loop_now(in.services.clock) >= deadline) {
        problem = fmt::format(kQueuedProblem, queued);
        break;
      }
      auto report = co_await outbox::drain_outbox_round(in.services.http, in.services.gate, in.settings, root, id,
                                                        outbox::kDrainBatchRecovery, in.services.tools, scope);
      emit_sent_feed(*in.services.events, report.sent);
      if (report.last_error && outbox::server_verdict(report.last_status) == outbox::ServerVerdict::Unauthorized) {
        problem = *report.last_error;
        break;
      }
      // A round that failed, or took nothing off the lesson's queue, is followed by a pause: the
      // next one must not send the same items again back to back.
      const std::size_t left = co_await run_blocking([&] { return outbox::count_session_manifests(root, id); });
      if (report.last_error || left >= queued) {
        co_await outbox::delivery_sleep(in.services.tools, in.timings.final_delivery_pause);
      }
    }
  }

  const auto outcome =
      co_await outbox::send_stop_request(in.services.http, in.settings, id, summary, in.services.tools);
  if (answered(outcome)) co_await run_blocking([&] { outbox::delete_pending_stop(root, id); });

  std::optional<std::string> warning;
  if (outcome == outbox::SessionCallOutcome::Failed) {
    warning = std::string(stop_not_told_text(language));
  } else if (outcome == outbox::SessionCallOutcome::Unauthorized) {
    warning = unauthorized_text(in.services.unauthorized_message, in.settings.language, in.settings.auth_token);
  } else if (problem) {
    warning = gaps_text(*problem, language);
  }
  const std::string final_text =
      summary.final_chunk_index ? std::to_string(*summary.final_chunk_index) : std::string(kNoFinalChunk);
  log_line(kSessionLogPrefix, fmt::format(kStopLog, id, final_text, summary.screenshots_count,
                                          summary.skipped_chunk_indexes.size(),
                                          outbox::session_call_outcome_name(outcome)));
  if (warning) {
    settle_status(*in.services.status, *in.services.events, kServerModeUnsealed, warning);
    emit_feed(*in.services.events, kFeedWarn, *warning);
  } else {
    settle_status(*in.services.status, *in.services.events, kServerModeIdle, std::nullopt);
    emit_feed(*in.services.events, kFeedChunk, sealed_text(language));
  }
  emit_session_stopped(*in.services.events, !warning.has_value(), id, false);
  if (in.mode == StopMode::Normal) {
    co_await retry_pending_stop(in.services.http, in.settings, root, id, in.services.tools);
  }
}

asio::awaitable<void> stop_request_task(net::HttpClient client, core::AppConfig settings, std::string session_id,
                                        outbox::DeliveryTools tools) {
  (void)co_await outbox::send_stop_request(std::move(client), std::move(settings), std::move(session_id),
                                           outbox::StopSummary{}, std::move(tools));
}

}  // namespace kavro::session
