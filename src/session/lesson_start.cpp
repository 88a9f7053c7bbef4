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

std::expected<SessionStatus, std::string> start_session(SessionController& controller, const LessonEnv& env,
                                                        StartRequest asked) {
  // 1. What the start is asked for.
  std::optional<std::string> student = std::move(asked.student);
  const std::optional<std::uint32_t> planned = asked.planned;

  // 2. The install gate, for the whole start.
  auto install = controller.install_gate.lock();
  if (install.was_poisoned()) return std::unexpected(std::string(kSessionLockPoisoned));

  // 3. A lesson already running is answered with its status.
  bool already_active = false;
  {
    auto session = controller.session.lock();
    if (session.was_poisoned()) return std::unexpected(std::string(kSessionLockPoisoned));
    already_active = *session != nullptr;
  }
  if (already_active) return session_state(controller);

  // 4., 5., 6.
  audio::stop_audio_check(*controller.audio_check);
  const core::AppConfig settings = env.settings->config_snapshot();
  const core::UiLanguage language = core::ui_language_index(settings.language);
  if (*install) return std::unexpected(std::string(installing_refusal_text(language)));

  // 7. Warnings for the tutor.
  std::vector<std::string> warnings;
  if (env.probes) {
    if (auto consent = consent_warning_text(core::mic_consent_status(*env.probes), language)) {
      warnings.emplace_back(*consent);
    }
    if (!core::check_local_console_session(*env.probes)) warnings.emplace_back(remote_session_warning_text(language));
  }

  // 8., 9. The session id and the server's consent.
  const std::string session_id = new_session_id();
  bool confirmed = false;
  if (!settings.server_url.empty()) {
    auto ask = [&] {
      return request_session_start(controller.http, settings, session_id, student, planned,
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
        outcome = {StartOutcome::Kind::Unconfirmed, {}};
      }
    }
    if (outcome.kind == StartOutcome::Kind::Refused) return std::unexpected(outcome.code);
    confirmed = outcome.kind == StartOutcome::Kind::Confirmed;
  } else {
    student.reset();
  }

  // 10. Both audio channels.
  audio::CaptureRequest request{settings.tutor_device, settings.student_source, language};
  auto capture = audio::start_audio_capture(env.audio_host, request, env.capture_timeouts);
  if (!capture) {
    if (confirmed) {
      // The server has just opened this session: close it again.
      env.runtime->spawn("session-stop-request",
                         stop_request_task(controller.http, settings, session_id, env.tools));
    }
    return std::unexpected(capture.error());
  }

  // 11. From here the session lock is held to the end.
  auto session = controller.session.lock();
  if (session.was_poisoned()) {
    audio::stop_audio_capture(*capture);
    return std::unexpected(std::string(kSessionLockPoisoned));
  }

  // 12., 13.
  const std::vector<std::string> capture_warnings = capture->warnings();
  for (const auto& w : capture_warnings) warnings.push_back(w);
  auto tutor_buffer = capture->tutor_buffer();
  auto student_buffer = capture->student_buffer();
  const std::optional<std::string> student_engine = capture->student_engine();
  const std::optional<std::string> tutor_label = capture->tutor_label();
  const bool output_is_bluetooth = capture->output_is_bluetooth();
  const bool follows_default = capture->student_follows_default();
  auto lesson = std::make_shared<Lesson>(session_id, !settings.server_url.empty(), std::move(asked.appointment));
  *lesson->audio.lock() = std::move(*capture);
  controller.lessons->add(lesson);

  // 14. The new status.
  std::string server_mode(kServerModeDryRun);
  if (!settings.server_url.empty()) {
    server_mode = std::string(kServerModeConnected);
    if (settings.outbox_enabled) {
      if (auto root = outbox::outbox_root(settings.local_captures_dir); root && outbox::count_outbox_manifests(*root) > 0) {
        server_mode = std::string(kServerModeDegraded);
      }
    }
  }
  SessionStatus status;
  status.active = true;
  status.session_id = session_id;
  status.elapsed_sec = 0;
  status.chunk_interval_sec = settings.chunk_interval_sec;
  status.server_mode = server_mode;
  status.student_engine = student_engine;
  status.tutor_device = tutor_label;
  status.student_health = student_engine ? "pending" : "off";
  status.audio_warnings = capture_warnings;
  status.cap_minutes = initial_cap_minutes(planned);

  // 15. Publish it.
  {
    auto cell = controller.status->lock();
    if (!cell.was_poisoned()) *cell = status;
  }
  emit_status(*env.events, status);

  // 16. Feed lines.
  emit_feed(*env.events, kFeedChunk, tutor_channel_text(tutor_label, language));
  if (student_engine) emit_feed(*env.events, kFeedChunk, student_channel_text(*student_engine, language));
  for (const auto& w : warnings) emit_feed(*env.events, kFeedWarn, w);

  // 17. Tell the server again in the background.
  if (!confirmed) {
    env.runtime->spawn("session-start-request",
                       start_request_task(controller.http, settings, session_id, env.events, controller.status,
                                          controller.unauthorized_message, env.tools));
  }

  // 18.-22. The lesson's tasks.
  env.runtime->spawn("audio-levels", levels_task(*env.events, tutor_buffer, student_buffer, lesson->signal()));
  const LessonServices services = lesson_services(controller, env);
  lesson->recording_task = env.runtime->spawn(
      "recording-loop", recording_loop(RecordingLoopInputs{
                            .services = services,
                            .lesson = lesson,
                            .tutor = tutor_buffer,
                            .student = student_buffer,
                            .student_watch = audio::initial_student_watch(student_engine.has_value(), follows_default),
                            .hold_release_ms = static_cast<std::uint64_t>(env.timings.hold_release.count()),
                            .output_is_bluetooth = output_is_bluetooth,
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

  // 23. The trace that settles this lesson after a crash.
  if (!settings.server_url.empty()) {
    auto root = outbox::outbox_root(settings.local_captures_dir);
    auto written = root ? outbox::write_recording_marker(*root, session_id, now_ms())
                        : std::expected<void, std::string>(std::unexpected(root.error()));
    if (!written) log_line(kSessionLogPrefix, fmt::format(kRecordingMarkerLog, written.error()));
  }

  // 24., 25.
  *session = std::move(lesson);
  return status;
}

}  // namespace kavro::session
