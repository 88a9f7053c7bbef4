#include "audio/student_watch.h"

#include <array>

#include <fmt/format.h>

namespace kavro::audio {
namespace {

constexpr std::array<std::string_view, kUiLanguageCount> kFirstSignalTexts{
    "Student channel: signal received ({})",
    "Canal del alumno: se\u00f1al recibida ({})",
    "Canal do aluno: sinal recebido ({})",
    "\u041a\u0430\u043d\u0430\u043b \u0443\u0447\u0435\u043d\u0438\u043a\u0430: \u0441\u0438\u0433\u043d\u0430\u043b "
    "\u043f\u043e\u043b\u0443\u0447\u0435\u043d ({})",
};
constexpr std::array<std::string_view, kUiLanguageCount> kRecoveredTexts{
    "Student channel is receiving audio again ({})",
    "El canal del alumno vuelve a recibir audio ({})",
    "O canal do aluno voltou a receber \u00e1udio ({})",
    "\u041a\u0430\u043d\u0430\u043b \u0443\u0447\u0435\u043d\u0438\u043a\u0430 \u0441\u043d\u043e\u0432\u0430 "
    "\u043f\u043e\u043b\u0443\u0447\u0430\u0435\u0442 \u0437\u0432\u0443\u043a ({})",
};

}  // namespace

StudentWatch initial_student_watch(bool student_channel_open, bool follows_default_output) {
  StudentWatch watch;
  watch.state = student_channel_open ? StudentHealth::Pending : StudentHealth::Off;
  watch.switch_tried = !follows_default_output;
  return watch;
}

StudentEvent student_watch_step(StudentWatch& watch, float student_rms, float tutor_rms, std::uint64_t received) {
  using Kind = StudentEvent::Kind;
  if (watch.state == StudentHealth::Off) return {};
  if (student_rms >= kStudentSignalRms) {
    StudentEvent event;
    if (watch.state == StudentHealth::Pending) event.kind = Kind::FirstSignal;
    if (watch.state == StudentHealth::Silent) event.kind = Kind::Recovered;
    watch.state = StudentHealth::Ok;
    watch.had_signal = true;
    watch.data_seen = false;
    watch.silent_secs = 0;
    watch.tutor_speaking_secs = 0;
    return event;
  }
  watch.silent_secs += kWatchStepSeconds;
  watch.data_seen = watch.data_seen || received != 0;
  if (tutor_rms >= kTutorSpeakingRms) watch.tutor_speaking_secs += kWatchStepSeconds;
  const std::uint64_t silence_needed = watch.had_signal ? 90 : 15;
  const std::uint64_t speech_needed = watch.had_signal ? 30 : 5;
  if (watch.silent_secs < silence_needed || watch.tutor_speaking_secs < speech_needed) return {};

  const bool no_data = !watch.data_seen;
  if (!watch.switch_tried) {
    StudentEvent event{Kind::EngineSwitch, watch.silent_secs, no_data};
    watch.switch_tried = true;
    watch.data_seen = false;
    watch.silent_secs = 0;
    watch.tutor_speaking_secs = 0;
    return event;
  }
  if (watch.state == StudentHealth::Silent) return {};
  watch.state = StudentHealth::Silent;
  return StudentEvent{Kind::Silent, watch.silent_secs, no_data};
}

std::string student_signal_text(StudentEvent::Kind kind, std::string_view engine, UiLanguage language) {
  const auto& table = kind == StudentEvent::Kind::Recovered ? kRecoveredTexts : kFirstSignalTexts;
  return fmt::format(fmt::runtime(localised(table, language)), engine);
}

}  // namespace kavro::audio
