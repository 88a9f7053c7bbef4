// The silence report, its texts in the four languages, the lesson log's levels record and the two
// verdicts the platform probes hand their raw values to.
#include <chrono>
#include <cmath>
#include <limits>
#include <mutex>
#include <optional>
#include <ostream>

#include <gtest/gtest.h>

#include "audio/audio_warnings.h"
#include "audio_check/recording_sink.h"
#include "core/ui_language.h"

namespace kavro::audio {
namespace {

struct LanguageTexts {
  const char* language;  // the stored setting
  const char* silent_plain;  // 42 s, "PulseAudio Loopback (Speakers)", not Bluetooth
  const char* silent_bt;     // 7 s, "off", Bluetooth
  const char* engine_switch;  // 15 s, Speakers -> Headset
};

// Entry 0 is the plain silence warning (42 s, not Bluetooth), entry 1 the Bluetooth one (7 s,
// capture off), and entry 2 the engine-switch message (15 s).
constexpr const char* kEn[] = {
    "Student channel has been silent for 42s while the tutor is speaking (capture: PulseAudio Loopback (Speakers)). Zoom/Meet most likely plays to a different device. Fix: set the Zoom/Meet speaker to “Same as System” or to the device in Settings → Sound → Output, or pick that device as the student source in Kavro's Settings. Then restart the lesson.",
    "Student channel has been silent for 7s while the tutor is speaking (capture: off). Zoom/Meet most likely plays to a different device. Fix: set the Zoom/Meet speaker to “Same as System” or to the device in Settings → Sound → Output, or pick that device as the student source in Kavro's Settings. A Bluetooth headset in Hands-Free mode plays through a different endpoint: pick the headset's “Headphones” speaker in Zoom, or use wired headphones. Then restart the lesson.",
    "Student channel silent for 15s while the tutor is speaking — switching system audio engine PulseAudio Loopback (Speakers) → PulseAudio Loopback (Headset)."};
constexpr const char* kEs[] = {
    "El canal del alumno lleva 42 s en silencio mientras el profesor habla (captura: PulseAudio Loopback (Speakers)). Lo más probable es que Zoom/Meet reproduzca en otro dispositivo. Solución: en Zoom/Meet elija el altavoz «Igual que el sistema» o el mismo de Configuración → Sonido → Salida, o elija ese dispositivo como fuente del alumno en los Ajustes de Kavro. Luego reinicie la clase.",
    "El canal del alumno lleva 7 s en silencio mientras el profesor habla (captura: off). Lo más probable es que Zoom/Meet reproduzca en otro dispositivo. Solución: en Zoom/Meet elija el altavoz «Igual que el sistema» o el mismo de Configuración → Sonido → Salida, o elija ese dispositivo como fuente del alumno en los Ajustes de Kavro. Un auricular Bluetooth en modo manos libres suena por otro dispositivo: elija en Zoom el altavoz «Auriculares» del mismo auricular o use auriculares con cable. Luego reinicie la clase.",
    "Canal del alumno en silencio durante 15 s mientras el profesor habla — cambiando motor de audio del sistema PulseAudio Loopback (Speakers) → PulseAudio Loopback (Headset)."};
constexpr const char* kPt[] = {
    "O canal do aluno está em silêncio há 42s enquanto o professor fala (captura: PulseAudio Loopback (Speakers)). Provavelmente o Zoom/Meet toca em outro dispositivo. Como resolver: no Zoom/Meet escolha o alto-falante “Igual ao sistema” ou o mesmo de Configurações → Som → Saída, ou selecione esse dispositivo como fonte do aluno nas Configurações da Kavro. Depois reinicie a aula.",
    "O canal do aluno está em silêncio há 7s enquanto o professor fala (captura: off). Provavelmente o Zoom/Meet toca em outro dispositivo. Como resolver: no Zoom/Meet escolha o alto-falante “Igual ao sistema” ou o mesmo de Configurações → Som → Saída, ou selecione esse dispositivo como fonte do aluno nas Configurações da Kavro. Um fone Bluetooth no modo viva-voz toca por outro dispositivo: escolha no Zoom o alto-falante “Fones de ouvido” do mesmo fone ou use fones com fio. Depois reinicie a aula.",
    "Canal do aluno em silêncio há 15s enquanto o professor fala — alternando motor de áudio do sistema PulseAudio Loopback (Speakers) → PulseAudio Loopback (Headset)."};
// The Russian texts are also expected for an unknown or empty language setting and for an index
// out of range.
constexpr const char* kRu[] = {
    "Канал ученика молчит 42 с, хотя репетитор говорит (захват: PulseAudio Loopback (Speakers)). Скорее всего Zoom/Meet выводит звук не на это устройство. Что сделать: в Zoom/Meet выберите динамик «Как в системе» или то же устройство, что в Параметры → Звук → Вывод; либо в настройках Kavro выберите источник ученика «Захват: <ваше устройство>». Затем перезапустите урок.",
    "Канал ученика молчит 7 с, хотя репетитор говорит (захват: off). Скорее всего Zoom/Meet выводит звук не на это устройство. Что сделать: в Zoom/Meet выберите динамик «Как в системе» или то же устройство, что в Параметры → Звук → Вывод; либо в настройках Kavro выберите источник ученика «Захват: <ваше устройство>». Bluetooth-гарнитура в режиме «Головной телефон» (Hands-Free) звучит через другое устройство — выберите в Zoom динамик «Наушники» этой гарнитуры или проводные наушники. Затем перезапустите урок.",
    "Канал ученика молчит 15 с при активном репетиторе — переключаю движок системного звука PulseAudio Loopback (Speakers) → PulseAudio Loopback (Headset)."};

struct LanguageCase {
  const char* name;
  const char* language;      // the language setting
  const char* const* texts;  // what it shows
};

// Lets gtest print a failing case by its language setting.
void PrintTo(const LanguageCase& c, std::ostream* os) { *os << "language \"" << c.language << "\""; }

class Texts : public ::testing::TestWithParam<LanguageCase> {};

// Maps the stored setting to an index with ui_language_index, then compares all three texts built
// in that language.
TEST_P(Texts, FollowTheInterfaceLanguage) {
  const char* const* texts = GetParam().texts;
  const UiLanguage index = core::ui_language_index(GetParam().language);
  EXPECT_EQ(student_silent_warning_text(42, "PulseAudio Loopback (Speakers)", false, index), texts[0]);
  EXPECT_EQ(student_silent_warning_text(7, "off", true, index), texts[1]);
  EXPECT_EQ(engine_switch_text(15, "PulseAudio Loopback (Speakers)", "PulseAudio Loopback (Headset)", index), texts[2]);
}

// The name generator labels each instance by its name field, for example PtBr or EmptyIsRussian.
INSTANTIATE_TEST_SUITE_P(Languages, Texts,
                         ::testing::Values(LanguageCase{"En", "en", kEn}, LanguageCase{"Es", "es", kEs},
                                           LanguageCase{"PtBr", "pt-BR", kPt}, LanguageCase{"Ru", "ru", kRu},
                                           LanguageCase{"UnknownIsRussian", "de", kRu},
                                           LanguageCase{"EmptyIsRussian", "", kRu}),
                         [](const auto& info) { return std::string(info.param.name); });

// An index cast from 17 falls back to Russian, as unknown settings do.
TEST(Texts, AnIndexOutOfRangeIsRussian) {
  EXPECT_EQ(student_silent_warning_text(42, "PulseAudio Loopback (Speakers)", false, static_cast<UiLanguage>(17)), kRu[0]);
}

// The recording session's side of a report: a status behind a lock that can be poisoned, a lesson
// log and a feed.
struct FakeLesson {
  std::mutex mutex;
  std::optional<std::string> engine;
  bool poisoned = false;
  std::string health = "ok";
  std::vector<std::string> warnings;
  std::vector<Json> log;
  std::vector<std::pair<std::string, std::string>> feed;

  // The hooks capture this, so the lesson must outlive every call through them. With poisoned set,
  // both status hooks behave like a poisoned lock: they return nothing and leave health and
  // warnings untouched. with_log false leaves write_log_event unset.
  SilentReportHooks hooks(bool with_log = true) {
    SilentReportHooks h;
    h.student_engine = [this]() -> std::optional<std::string> {
      std::lock_guard lock(mutex);
      if (poisoned) return std::nullopt;
      return engine;
    };
    // Returns the whole status with every warning so far, which the report sends as telemetry.
    h.mark_student_silent = [this](const std::string& warning) -> std::optional<OrderedJson> {
      std::lock_guard lock(mutex);
      if (poisoned) return std::nullopt;
      health = "silent";
      warnings.push_back(warning);
      return OrderedJson{{"studentHealth", health}, {"audioWarnings", warnings}};
    };
    if (with_log) h.write_log_event = [this](Json event) { log.push_back(std::move(event)); };
    h.emit_feed = [this](std::string_view kind, std::string_view text) { feed.emplace_back(kind, text); };
    return h;
  }
};

// Two identical reports are not merged. Each one writes a stderr line, logs, appends the warning,
// sends telemetry and feeds.
TEST(ReportStudentSilent, MarksTheStatusAndTellsEveryone) {
  FakeLesson lesson;
  lesson.engine = "PulseAudio Loopback (Speakers)";
  test::RecordingSink sink;
  ::testing::internal::CaptureStderr();
  // Arguments: 42 silent seconds, noData true, output not Bluetooth.
  report_student_silent(sink, lesson.hooks(), 42, true, false, UiLanguage::En);
  report_student_silent(sink, lesson.hooks(), 42, true, false, UiLanguage::En);
  const std::string err = ::testing::internal::GetCapturedStderr();

  const std::string line = "[kavro-audio] student channel silent 42s (engine PulseAudio Loopback (Speakers), noData=true)\n";
  EXPECT_EQ(err, line + line);
  ASSERT_EQ(lesson.log.size(), 2u);
  EXPECT_EQ(lesson.log[0], (Json{{"event", "student_silent"},
                                 {"engine", "PulseAudio Loopback (Speakers)"},
                                 {"silentSecs", 42},
                                 {"noData", true},
                                 {"outputIsBluetooth", false}}));
  EXPECT_EQ(lesson.health, "silent");
  // Each report appends the warning again.
  EXPECT_EQ(lesson.warnings, (std::vector<std::string>{kEn[0], kEn[0]}));
  const auto events = sink.events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[1].name, "session:telemetry");
  // The second telemetry carries both warnings because the hook returns the whole list.
  EXPECT_EQ(events[1].payload["audioWarnings"].size(), 2u);
  ASSERT_EQ(lesson.feed.size(), 2u);
  EXPECT_EQ(lesson.feed[0], (std::pair<std::string, std::string>{"warn", kEn[0]}));
}

TEST(ReportStudentSilent, WithoutAnEngineNamesItOff) {
  FakeLesson lesson;
  test::RecordingSink sink;
  ::testing::internal::CaptureStderr();
  // No engine set, so the stderr line, the log and the warning all name it off. Bluetooth true
  // picks the longer text.
  report_student_silent(sink, lesson.hooks(), 7, false, true, UiLanguage::En);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[kavro-audio] student channel silent 7s (engine off, noData=false)\n");
  ASSERT_EQ(lesson.log.size(), 1u);
  EXPECT_EQ(lesson.log[0]["engine"], "off");
  EXPECT_EQ(lesson.log[0]["outputIsBluetooth"], true);
  EXPECT_EQ(lesson.warnings, (std::vector<std::string>{kEn[1]}));
}

TEST(ReportStudentSilent, APoisonedStatusStillLogsAndFeeds) {
  FakeLesson lesson;
  lesson.engine = "PulseAudio Loopback (Speakers)";
  lesson.poisoned = true;
  test::RecordingSink sink;
  ::testing::internal::CaptureStderr();
  // The poisoned status reads as no engine, so it is named off. The stderr line and the feed still
  // go out, but nothing is marked and no telemetry is sent.
  report_student_silent(sink, lesson.hooks(/*with_log=*/false), 30, true, false, UiLanguage::Ru);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[kavro-audio] student channel silent 30s (engine off, noData=true)\n");
  EXPECT_EQ(lesson.health, "ok");
  EXPECT_TRUE(lesson.warnings.empty());
  EXPECT_EQ(sink.size(), 0u);  // no telemetry
  ASSERT_EQ(lesson.feed.size(), 1u);
  // The feed text is built with Bluetooth false, as passed, and in Russian.
  EXPECT_EQ(lesson.feed[0].second, student_silent_warning_text(30, "off", false, UiLanguage::Ru));
}

// The record's keys come out sorted, unlike the ordered check result. Peaks are rounded to whole
// numbers (1234.5 to 1235, 0.4 to 0), and the timestamp is whole milliseconds with the 999 µs
// dropped, not rounded.
TEST(AudioLevelsRecord, RoundsPeaksAndStampsTheTime) {
  using namespace std::chrono;
  const system_clock::time_point at{milliseconds(1'700'000'000'123) + microseconds(999)};
  // In order: chunks, tutor peak, student peak, silent chunks and samples received, as the
  // expected record shows.
  AudioLevelsInterval interval{6, 1234.5F, 0.4F, 2, 96000};
  const Json record = audio_levels_record(interval, 41, "PulseAudio Loopback (Speakers)", StudentHealth::Ok, at);
  const std::string expected =
            R"J({"chunks":6,"studentEngine":"PulseAudio Loopback (Speakers)","studentHealth":"ok",)J"
            R"("studentPeakRms":0.0,"studentSamplesReceived":96000,"studentSilentChunks":2,)"
            R"("timestampMs":1700000000123,"tutorPeakRms":1235.0,"type":"audio_levels","uptoChunk":41})";
  EXPECT_EQ(dump_json(record), expected);

  interval.tutor_peak_rms = std::numeric_limits<float>::quiet_NaN();
  interval.student_peak_rms = -std::numeric_limits<float>::infinity();
  // NaN and infinite peaks become null, and a time five seconds before the epoch gives timestampMs
  // 0 rather than a negative number.
  const Json odd = audio_levels_record(interval, 0, "off", StudentHealth::Off, system_clock::time_point{} - seconds(5));
  EXPECT_TRUE(odd["tutorPeakRms"].is_null());
  EXPECT_TRUE(odd["studentPeakRms"].is_null());
  EXPECT_EQ(odd["timestampMs"], 0);
  EXPECT_EQ(odd["studentHealth"], "off");

  interval.tutor_peak_rms = -2.5F;  // half away from zero
  EXPECT_EQ(audio_levels_record(interval, 0, "off", StudentHealth::Pending, at)["tutorPeakRms"], -3.0);
  // The health names are lowercase words, such as silent here and ok and off above.
  EXPECT_EQ(student_health_text(StudentHealth::Silent), "silent");
}

}  // namespace
}  // namespace kavro::audio
