#include "audio/audio_warnings.h"

#include <array>
#include <cmath>

#include <fmt/format.h>

#include "common/diag.h"
#include "common/text.h"

namespace kavro::audio {
namespace {

// The tutor is sent to the Sound panel of the desktop's settings, where Linux desktops choose the
// output device.
constexpr std::array<std::string_view, kUiLanguageCount> kSilentTemplates{
    "Student channel has been silent for {}s while the tutor is speaking (capture: {}). Zoom/Meet "
    "most likely plays to a different device. Fix: set the Zoom/Meet speaker to “Same as System” or "
    "to the device in Settings → Sound → Output, or pick that device as the student source in "
    "Kavro's Settings.{} Then restart the lesson.",
    "El canal del alumno lleva {} s en silencio mientras el profesor habla (captura: {}). Lo más "
    "probable es que Zoom/Meet reproduzca en otro dispositivo. Solución: en Zoom/Meet elija el "
    "altavoz «Igual que el sistema» o el mismo de Configuración → Sonido → Salida, o elija ese "
    "dispositivo como fuente del alumno en los Ajustes de Kavro.{} Luego reinicie la clase.",
    "O canal do aluno está em silêncio há {}s enquanto o professor fala (captura: {}). Provavelmente "
    "o Zoom/Meet toca em outro dispositivo. Como resolver: no Zoom/Meet escolha o alto-falante "
    "“Igual ao sistema” ou o mesmo de Configurações → Som → Saída, ou selecione esse dispositivo "
    "como fonte do aluno nas Configurações da Kavro.{} Depois reinicie a aula.",
    "Канал ученика молчит {} с, хотя репетитор говорит (захват: {}). Скорее всего Zoom/Meet выводит "
    "звук не на это устройство. Что сделать: в Zoom/Meet выберите динамик «Как в системе» или то же "
    "устройство, что в Параметры → Звук → Вывод; либо в настройках Kavro выберите источник ученика "
    "«Захват: <ваше устройство>».{} Затем перезапустите урок.",
};

// Each hint begins with a blank: it follows the sentence before it directly.
constexpr std::array<std::string_view, kUiLanguageCount> kBluetoothHints{
    " A Bluetooth headset in Hands-Free mode plays through a different endpoint: pick the headset's "
    "“Headphones” speaker in Zoom, or use wired headphones.",
    " Un auricular Bluetooth en modo manos libres suena por otro dispositivo: elija en Zoom el "
    "altavoz «Auriculares» del mismo auricular o use auriculares con cable.",
    " Um fone Bluetooth no modo viva-voz toca por outro dispositivo: escolha no Zoom o alto-falante "
    "“Fones de ouvido” do mesmo fone ou use fones com fio.",
    " Bluetooth-гарнитура в режиме «Головной телефон» (Hands-Free) звучит через другое устройство — "
    "выберите в Zoom динамик «Наушники» этой гарнитуры или проводные наушники.",
};

constexpr std::array<std::string_view, kUiLanguageCount> kEngineSwitchTemplates{
    "Student channel silent for {}s while the tutor is speaking — switching system audio engine {} → "
    "{}.",
    "Canal del alumno en silencio durante {} s mientras el profesor habla — cambiando motor de audio "
    "del sistema {} → {}.",
    "Canal do aluno em silêncio há {}s enquanto o professor fala — alternando motor de áudio do "
    "sistema {} → {}.",
    "Канал ученика молчит {} с при активном репетиторе — переключаю движок системного звука {} → {}.",
};

// A whole number written as a floating-point JSON value, or null.
Json rounded_peak(float peak) {
  if (!std::isfinite(peak)) return nullptr;
  return static_cast<double>(std::round(peak));
}

}  // namespace

std::string_view student_health_text(StudentHealth health) {
  switch (health) {
    case StudentHealth::Pending: return "pending";
    case StudentHealth::Ok: return "ok";
    case StudentHealth::Silent: return "silent";
    case StudentHealth::Off: return "off";
  }
  return "off";
}

std::string student_silent_warning_text(std::uint64_t silent_secs, std::string_view engine, bool output_is_bluetooth,
                                        UiLanguage language) {
  const std::string_view hint = output_is_bluetooth ? localised(kBluetoothHints, language) : std::string_view{};
  return fmt::format(fmt::runtime(localised(kSilentTemplates, language)), silent_secs, engine, hint);
}

std::string engine_switch_text(std::uint64_t silent_secs, std::string_view engine_before,
                               std::string_view engine_after, UiLanguage language) {
  return fmt::format(fmt::runtime(localised(kEngineSwitchTemplates, language)), silent_secs, engine_before,
                     engine_after);
}

void report_student_silent(seams::EventSink& events, const SilentReportHooks& hooks, std::uint64_t silent_secs,
                           bool no_data, bool output_is_bluetooth, UiLanguage language) {
  std::optional<std::string> label = hooks.student_engine ? hooks.student_engine() : std::nullopt;
  const std::string engine = label ? *label : std::string(kNoEngine);
  const std::string warning = student_silent_warning_text(silent_secs, engine, output_is_bluetooth, language);

  log_fmt(kAudioLogPrefix, "student channel silent {}s (engine {}, noData={})", silent_secs, engine, no_data);

  if (hooks.write_log_event) {
    Json event = Json::object();
    event["event"] = kStudentSilentEvent;
    event["engine"] = engine;
    event["silentSecs"] = silent_secs;
    event["noData"] = no_data;
    event["outputIsBluetooth"] = output_is_bluetooth;
    hooks.write_log_event(std::move(event));
  }

  if (hooks.mark_student_silent) {
    if (std::optional<OrderedJson> payload = hooks.mark_student_silent(warning)) {
      // A page that is gone or not listening is no reason to stop reporting.
      (void)events.emit_all(kTelemetryEvent, std::move(*payload));
    }
  }

  if (hooks.emit_feed) hooks.emit_feed(kFeedKindWarn, warning);
}

std::uint64_t unix_time_ms(std::chrono::system_clock::time_point now) {
  const auto since_epoch = now.time_since_epoch();
  if (since_epoch.count() < 0) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count());
}

Json audio_levels_record(const AudioLevelsInterval& interval, std::uint64_t upto_chunk, std::string_view student_engine,
                         StudentHealth health, std::chrono::system_clock::time_point now) {
  Json record = Json::object();
  record["type"] = "audio_levels";
  record["timestampMs"] = unix_time_ms(now);
  record["uptoChunk"] = upto_chunk;
  record["chunks"] = interval.chunks;
  record["tutorPeakRms"] = rounded_peak(interval.tutor_peak_rms);
  record["studentPeakRms"] = rounded_peak(interval.student_peak_rms);
  record["studentSilentChunks"] = interval.student_silent_chunks;
  record["studentSamplesReceived"] = interval.student_samples_received;
  record["studentEngine"] = student_engine;
  record["studentHealth"] = student_health_text(health);
  return record;
}

Json audio_levels_record(const AudioLevelsInterval& interval, std::uint64_t upto_chunk, std::string_view student_engine,
                         StudentHealth health) {
  return audio_levels_record(interval, upto_chunk, student_engine, health, std::chrono::system_clock::now());
}

}  // namespace kavro::audio
