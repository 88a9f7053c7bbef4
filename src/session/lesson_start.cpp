#include "session/lesson_start.h"

#include <array>
#include <utility>

#include <fmt/format.h>
#include <sodium.h>

#include "audio/audio_check.h"
#include "common/diag.h"
#include "core/platform_commands.h"
#include "outbox/layout.h"
#include "outbox/markers.h"
#include "session/lesson_services.h"
#include "session/lesson_stop.h"
#include "session/level_meter.h"
#include "session/drain_task.h"
#include "session/recording_loop.h"
#include "session/screenshot_loop.h"
#include "session/start_request.h"

namespace kavro::session {

namespace {

using Texts = std::array<std::string_view, core::kUiLanguageCount>;

constexpr Texts kInstalling = {
    "Kavro is installing an update and will restart in a moment.",
    "Kavro está instalando una actualización y se reiniciará en un momento.",
    "A Kavro está instalando uma atualização e vai reiniciar em instantes.",
    "Kavro устанавливает обновление и сейчас перезапустится.",
};

constexpr Texts kConsentDenied = {
    "Windows blocks Kavro from the microphone, so the tutor channel will be empty. Open Settings → Privacy & "
    "security → Microphone, turn on “Microphone access for apps” and “Let desktop apps access your microphone”, "
    "then restart the lesson.",
    "Windows impide que Kavro use el micrófono: el canal del profesor quedará vacío. Abra Configuración → "
    "Privacidad y seguridad → Micrófono, active «Acceso al micrófono para aplicaciones» y «Permitir que las "
    "aplicaciones de escritorio accedan al micrófono» y reinicie la clase.",
    "O Windows bloqueia o acesso da Kavro ao microfone: o canal do professor ficará vazio. Abra Configurações → "
    "Privacidade e segurança → Microfone, ative “Acesso ao microfone para aplicativos” e “Permitir que "
    "aplicativos da área de trabalho acessem o microfone” e reinicie a aula.",
    "Windows не даёт Kavro доступ к микрофону: канал репетитора будет пустым. Откройте Параметры → "
    "Конфиденциальность и защита → Микрофон и включите «Доступ к микрофону для приложений» и «Разрешить "
    "классическим приложениям доступ к микрофону», затем перезапустите урок.",
};

constexpr Texts kConsentRestricted = {
    "Microphone access is off for the whole device (Settings → Privacy & security → Microphone, needs an "
    "administrator), so the tutor channel will be empty.",
    "El acceso al micrófono está desactivado para todo el equipo (Configuración → Privacidad y seguridad → "
    "Micrófono, requiere un administrador): el canal del profesor quedará vacío.",
    "O acesso ao microfone está desativado para todo o dispositivo (Configurações → Privacidade e segurança → "
    "Microfone, requer um administrador): o canal do professor ficará vazio.",
    "Доступ к микрофону выключен для всего устройства (Параметры → Конфиденциальность и защита → Микрофон, "
    "нужен администратор): канал репетитора будет пустым.",
};

constexpr Texts kRemoteSession = {
    "Kavro is running in a remote session (Remote Desktop). Audio and screen are captured on the remote "
    "computer, not yours: the student's voice and your mic may be missing. Run Kavro on your own computer for "
    "lessons.",
    "Kavro se ejecuta en una sesión remota (Escritorio remoto). El audio y la pantalla se capturan en el equipo "
    "remoto, no en el suyo: la voz del alumno y su micrófono pueden faltar. Para las clases, ejecute Kavro en "
    "su propio equipo.",
    "A Kavro está rodando em uma sessão remota (Área de Trabalho Remota). O áudio e a tela são capturados no "
    "computador remoto, não no seu: a voz do aluno e o seu microfone podem ficar de fora. Para as aulas, rode "
    "a Kavro no seu próprio computador.",
    "Kavro запущена в удалённом сеансе (Remote Desktop). Звук и экран пишутся с удалённого компьютера, а не с "
    "вашего: голос ученика и микрофон могут не попасть в запись. Для уроков запускайте Kavro на своём "
    "компьютере.",
};

constexpr Texts kTutorOpen = {"Tutor mic: {}", "Micrófono del profesor: {}", "Microfone do professor: {}",
                              "Микрофон репетитора: {}"};
constexpr Texts kTutorOff = {
    "Tutor channel is OFF (no safe microphone opened)",
    "Canal del profesor desactivado (no se abrió ningún micrófono seguro)",
    "Canal do professor desativado (nenhum microfone seguro encontrado)",
    "Канал репетитора отключён (безопасный микрофон не найден)",
};
constexpr Texts kStudentOpen = {
    "Student audio started: {} — waiting for signal…",
    "Audio del alumno iniciado: {} — esperando señal…",
    "Áudio do aluno iniciado: {} — aguardando sinal…",
    "Канал ученика запущен: {} — жду сигнал…",
};

}  // namespace

std::string_view installing_refusal_text(core::UiLanguage language) { return localised(kInstalling, language); }

std::optional<std::string_view> consent_warning_text(std::string_view verdict, core::UiLanguage language) {
  if (verdict == "denied") return localised(kConsentDenied, language);
  if (verdict == "restricted") return localised(kConsentRestricted, language);
  return std::nullopt;
}

std::string_view remote_session_warning_text(core::UiLanguage language) { return localised(kRemoteSession, language); }

std::string tutor_channel_text(const std::optional<std::string>& tutor_label, core::UiLanguage language) {
  if (!tutor_label) return std::string(localised(kTutorOff, language));
  return fmt::format(fmt::runtime(localised(kTutorOpen, language)), *tutor_label);
}

std::string student_channel_text(std::string_view engine, core::UiLanguage language) {
  return fmt::format(fmt::runtime(localised(kStudentOpen, language)), engine);
}

std::string new_session_id() {
  std::array<unsigned char, 16> bytes{};
  randombytes_buf(bytes.data(), bytes.size());
  bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);  // version 4
  bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
  std::string out;
  out.reserve(36);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    out += fmt::format("{:02x}", bytes[i]);
  }
  return out;
}

std::uint32_t initial_cap_minutes(std::optional<std::uint32_t> planned_minutes) {
  if (planned_minutes && *planned_minutes != 0) return *planned_minutes + 15;
  return 60;
}

namespace {

// Whether a lesson is running already; the error when the session lock is poisoned.
std::expected<bool, std::string> lesson_running(SessionController& controller) {
  auto session = controller.session.lock();
  if (session.was_poisoned()) return std::unexpected(std::string(kSessionLockPoisoned));
  return *session != nullptr;
}

// What the tutor is warned of before the capture's own warnings: a microphone the system keeps from
// the program, and a remote session that captures another computer's audio and screen.
std::vector<std::string> tutor_warnings(const LessonEnv& env, core::UiLanguage language) {
  std::vector<std::string> warnings;
  if (!env.probes) return warnings;
  if (auto consent = consent_warning_text(core::mic_consent_status(*env.probes), language)) {
    warnings.emplace_back(*consent);
  }
  if (!core::check_local_console_session(*env.probes)) warnings.emplace_back(remote_session_warning_text(language));
  return warnings;
}

// Asks the server to open the session: true when it confirmed, false when the lesson starts without
// its confirmation (no server, no answer, a refused login), or the refusal code that ends the start.
std::expected<bool, std::string> ask_server_to_open(SessionController& controller, const LessonEnv& env,
                                                    const core::AppConfig& settings, const std::string& session_id,
                                                    const StartRequest& asked) {
  if (settings.server_url.empty()) return false;
  auto ask = [&] {
    return request_session_start(controller.http, settings, session_id, asked.student, asked.planned,
                                 env.timings.start_request_timeout);
  };
  // A finaliser that was running when the start was asked may seal its lesson while the answer
  // is on its way: the refusal is then still its lesson's, although none runs any more.
  const bool finishing_when_asked = controller.lessons->finishing() != 0;
  StartOutcome outcome = ask();
  if (outcome.kind == StartOutcome::Kind::Refused && outcome.code == kLessonAlreadyActive) {
    // The server still counts a lesson a finaliser here has not sealed yet: wait for it, once.
    if (!finishing_when_asked && controller.lessons->finishing() == 0) return std::unexpected(outcome.code);
    (void)controller.lessons->wait_finished(env.timings.already_active_wait);
    outcome = ask();
    if (outcome.kind == StartOutcome::Kind::Refused && outcome.code == kLessonAlreadyActive) {
      if (controller.lessons->finishing() == 0) return std::unexpected(outcome.code);
      // A finaliser still runs: the server's lesson is ours, sealed soon; this one goes on unconfirmed.
      outcome = {StartOutcome::Kind::Unconfirmed, {}};
    }
  }
  if (outcome.kind == StartOutcome::Kind::Refused) return std::unexpected(outcome.code);
  return outcome.kind == StartOutcome::Kind::Confirmed;
}

// serverMode of a new lesson: "degraded" while earlier lessons' items still wait in the outbox.
std::string new_lesson_server_mode(const core::AppConfig& settings) {
  if (settings.server_url.empty()) return std::string(kServerModeDryRun);
  if (settings.outbox_enabled) {
    if (auto root = outbox::outbox_root(settings.local_captures_dir); root && outbox::count_outbox_manifests(*root) > 0) {
      return std::string(kServerModeDegraded);
    }
  }
  return std::string(kServerModeConnected);
}

SessionStatus new_lesson_status(const core::AppConfig& settings, const std::string& session_id,
                                const audio::AudioCapture& capture, std::optional<std::uint32_t> planned) {
  SessionStatus status;
  status.active = true;
  status.session_id = session_id;
  status.elapsed_sec = 0;
  status.chunk_interval_sec = settings.chunk_interval_sec;
  status.server_mode = new_lesson_server_mode(settings);
  status.student_engine = capture.student_engine();
  status.tutor_device = capture.tutor_label();
  status.student_health = capture.student_engine() ? "pending" : "off";
  // Only the capture's own: the consent and remote-session warnings are the feed's alone.
  status.audio_warnings = capture.warnings();
  status.cap_minutes = initial_cap_minutes(planned);
  return status;
}

// The new status into the cell and to the pages, then the channel lines and every warning in the
// feed. A poisoned status cell keeps its old content; the pages still learn of the lesson.
void announce_lesson(SessionController& controller, const LessonEnv& env, const SessionStatus& status,
                     const std::vector<std::string>& warnings, core::UiLanguage language) {
  (void)change_status(*controller.status, [&](SessionStatus& cell) { cell = status; });
  emit_status(*env.events, status);
  emit_feed(*env.events, kFeedChunk, tutor_channel_text(status.tutor_device, language));
  if (status.student_engine) {
    emit_feed(*env.events, kFeedChunk, student_channel_text(*status.student_engine, language));
  }
  for (const auto& w : warnings) emit_feed(*env.events, kFeedWarn, w);
}

// What the lesson's tasks take of its capture, read before the lesson owns the capture.
struct CaptureFeeds {
  std::shared_ptr<audio::CaptureBuffer> tutor;
  std::shared_ptr<audio::CaptureBuffer> student;
  audio::StudentWatch student_watch;
  bool output_is_bluetooth = false;
};

CaptureFeeds capture_feeds(const audio::AudioCapture& capture) {
  return CaptureFeeds{
      .tutor = capture.tutor_buffer(),
      .student = capture.student_buffer(),
      .student_watch =
          audio::initial_student_watch(capture.student_engine().has_value(), capture.student_follows_default()),
      .output_is_bluetooth = capture.output_is_bluetooth(),
  };
}

// The level meters, both loops and the drain. The loops' handles go on the lesson, for the
// finaliser to join; the meters and the drain end with the lesson's signal.
void spawn_lesson_tasks(SessionController& controller, const LessonEnv& env, const std::shared_ptr<Lesson>& lesson,
                        const CaptureFeeds& feeds) {
  env.runtime->spawn("audio-levels", levels_task(*env.events, feeds.tutor, feeds.student, lesson->signal()));
  const LessonServices services = lesson_services(controller, env);
  lesson->recording_task = env.runtime->spawn(
      "recording-loop", recording_loop(RecordingLoopInputs{
                            .services = services,
                            .lesson = lesson,
                            .tutor = feeds.tutor,
                            .student = feeds.student,
                            .student_watch = feeds.student_watch,
                            .hold_release_ms = static_cast<std::uint64_t>(env.timings.hold_release.count()),
                            .output_is_bluetooth = feeds.output_is_bluetooth,
                        }));
  lesson->screenshot_task = env.runtime->spawn(
      "screenshot-loop", screenshot_loop(ScreenshotLoopInputs{
                             .services = services,
                             .lesson = lesson,
                             .screen = env.screen ? env.screen() : ScreenServices{},
                         }));
  env.runtime->spawn("outbox-drain", outbox_drain_task(DrainTaskInputs{
                                         .services = services,
                                         .lesson = lesson,
                                         .stop = lesson->signal(),
                                         .wake = lesson->take_drain_wake_receiver(),
                                         .observe = {},
                                     }));
}

// The trace that settles the lesson with the server after a crash: the launch recovery finds it
// and sends the stop the lesson never sent. A failure costs only that, so the start goes on.
void leave_recording_marker(const core::AppConfig& settings, const std::string& session_id) {
  if (settings.server_url.empty()) return;
  auto root = outbox::outbox_root(settings.local_captures_dir);
  auto written = root ? outbox::write_recording_marker(*root, session_id, now_ms())
                      : std::expected<void, std::string>(std::unexpected(root.error()));
  if (!written) log_line(kSessionLogPrefix, fmt::format(kRecordingMarkerLog, written.error()));
}

}  // namespace

std::expected<SessionStatus, std::string> start_session(SessionController& controller, const LessonEnv& env,
                                                        StartRequest asked) {
  // Held for the whole start, the server's answer included: an update must not begin to install
  // under a lesson that is opening its devices.
  auto install = controller.install_gate.lock();
  if (install.was_poisoned()) return std::unexpected(std::string(kSessionLockPoisoned));

  // A second start while a lesson runs changes nothing: it answers that lesson's status.
  const auto running = lesson_running(controller);
  if (!running) return std::unexpected(running.error());
  if (*running) return session_state(controller);

  // The check holds the devices the lesson is about to open.
  audio::stop_audio_check(*controller.audio_check);
  const core::AppConfig settings = env.settings->config_snapshot();
  const core::UiLanguage language = core::ui_language_index(settings.language);
  if (*install) return std::unexpected(std::string(installing_refusal_text(language)));

  std::vector<std::string> warnings = tutor_warnings(env, language);
  const std::string session_id = new_session_id();
  const auto confirmed = ask_server_to_open(controller, env, settings, session_id, asked);
  if (!confirmed) return std::unexpected(confirmed.error());

  auto capture = audio::start_audio_capture(env.audio_host,
                                            audio::CaptureRequest{settings.tutor_device, settings.student_source, language},
                                            env.capture_timeouts);
  if (!capture) {
    // The server has just opened this session: close it again.
    if (*confirmed) {
      env.runtime->spawn("session-stop-request", stop_request_task(controller.http, settings, session_id, env.tools));
    }
    return std::unexpected(capture.error());
  }

  // Held to the end: a stop that comes meanwhile finds the whole lesson, or none of it.
  auto session = controller.session.lock();
  if (session.was_poisoned()) {
    audio::stop_audio_capture(*capture);
    return std::unexpected(std::string(kSessionLockPoisoned));
  }

  warnings.insert(warnings.end(), capture->warnings().begin(), capture->warnings().end());
  const SessionStatus status = new_lesson_status(settings, session_id, *capture, asked.planned);
  const CaptureFeeds feeds = capture_feeds(*capture);
  auto lesson = std::make_shared<Lesson>(session_id, !settings.server_url.empty(), loop_now(env.clock),
                                         std::move(asked.appointment));
  *lesson->audio.lock() = std::move(*capture);
  controller.lessons->add(lesson);

  announce_lesson(controller, env, status, warnings, language);
  // The server did not confirm the start: it is told again in the background, with retries.
  if (!*confirmed) {
    env.runtime->spawn("session-start-request",
                       start_request_task(controller.http, settings, session_id, env.events, controller.status,
                                          controller.unauthorized_message, env.tools));
  }
  spawn_lesson_tasks(controller, env, lesson, feeds);
  leave_recording_marker(settings, session_id);

  *session = std::move(lesson);
  return status;
}

}  // namespace kavro::session
