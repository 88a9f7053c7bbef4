// The student watch: one step per chunk, the engine switch before the silent report, the recovery,
// and the texts of the first signal and the recovery.
#include <cmath>
#include <cstdint>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "audio/student_watch.h"

namespace kavro::audio {
namespace {

// One chunk fed to the watch: the student and tutor RMS, the count of samples received, and the
// event kind expected in return.
struct WatchStep {
  float student_rms;
  float tutor_rms;
  std::uint64_t received;
  StudentEvent::Kind event;
};

// Feeds the steps in order into the same watch, so state carries from each step to the next. Only
// the kind of each returned event is collected.
std::vector<StudentEvent::Kind> run_watch(StudentWatch& watch, const std::vector<WatchStep>& steps) {
  std::vector<StudentEvent::Kind> out;
  for (const auto& s : steps) out.push_back(student_watch_step(watch, s.student_rms, s.tutor_rms, s.received).kind);
  return out;
}

// The expected kinds in step order, so whole sequences compare in one expectation.
std::vector<StudentEvent::Kind> expected_events(const std::vector<WatchStep>& steps) {
  std::vector<StudentEvent::Kind> out;
  for (const auto& s : steps) out.push_back(s.event);
  return out;
}

using K = StudentEvent::Kind;

TEST(StudentWatch, SilentFromTheStartSwitchesTheEngineThenReports) {
  // Both flags true: the watch starts Pending and may still try an engine switch.
  StudentWatch watch = initial_student_watch(true, true);
  EXPECT_EQ(watch.state, StudentHealth::Pending);
  EXPECT_FALSE(watch.switch_tried);
  // probe is a copy, so watch keeps its initial state.
  StudentWatch probe = watch;
  EXPECT_EQ(student_watch_step(probe, 0.0F, 150.0F, 100).kind, K::None);
  auto raised = [](const StudentEvent& e) { return std::tuple(e.kind, e.silent_secs, e.no_data); };
  // The first chunk had data.
  EXPECT_EQ(raised(student_watch_step(probe, 0.0F, 150.0F, 0)), std::tuple(K::EngineSwitch, 20U, false));
  EXPECT_EQ(probe.state, StudentHealth::Pending);
  // The switch resets the count, so the new engine gets its own two chunks.
  EXPECT_EQ(probe.silent_secs, 0U);
  EXPECT_EQ(student_watch_step(probe, 0.0F, 150.0F, 0).kind, K::None);
  // Nothing arrived since the switch.
  EXPECT_EQ(raised(student_watch_step(probe, 0.0F, 150.0F, 0)), std::tuple(K::Silent, 20U, true));
  EXPECT_EQ(probe.state, StudentHealth::Silent);
  // Silent already: no more events while the silence goes on, the counters keep growing.
  EXPECT_EQ(student_watch_step(probe, 0.0F, 150.0F, 0).kind, K::None);
  EXPECT_EQ(probe.silent_secs, 30U);
  // Signal again.
  EXPECT_EQ(student_watch_step(probe, 2.0F, 0.0F, 0).kind, K::Recovered);
  EXPECT_EQ(probe.state, StudentHealth::Ok);
}

TEST(StudentWatch, Table) {
  struct Case {
    const char* name;
    StudentWatch start;
    std::vector<WatchStep> steps;
    StudentHealth end;
  };
  const StudentWatch pending = initial_student_watch(true, true);
  // The second flag false pins the engine: silence is reported without any switch.
  const StudentWatch pinned = initial_student_watch(true, false);
  const StudentWatch off = initial_student_watch(false, true);
  std::vector<WatchStep> after_signal{{5, 0, 1, K::FirstSignal}};
  // The first three chunks have tutor RMS 150, which counts as speech. At 10 s a chunk, the nine
  // silent chunks make 90 s, three of them speech, as the case's name says.
  for (int i = 0; i < 8; ++i) after_signal.push_back({0, i < 3 ? 150.0F : 0.0F, 1, K::None});
  after_signal.push_back({0, 0, 1, K::Silent});  // ninth silent chunk, three of them with speech
  std::vector<WatchStep> quiet_tutor;
  // Tutor RMS 149.9 is just below 150 and never counts as speaking. Twelve chunks leave a pinned
  // watch Pending with no report.
  for (int i = 0; i < 12; ++i) quiet_tutor.push_back({0, 149.9F, 1, K::None});

  // The cases show that Off ignores a loud student, that 2.0 is an inclusive threshold while 1.99
  // is silence, and that NaN is treated as silence.
  const std::vector<Case> cases{
      {"PinnedStudentReportsWithoutASwitch", pinned, {{0, 200, 1, K::None}, {0, 200, 1, K::Silent}},
       StudentHealth::Silent},
      {"OffStaysOff", off, {{0, 200, 1, K::None}, {0, 200, 1, K::None}, {50, 0, 1, K::None}}, StudentHealth::Off},
      {"SignalAtExactlyTwo", pending, {{2.0F, 0, 1, K::FirstSignal}, {2.0F, 0, 1, K::None}}, StudentHealth::Ok},
      {"JustBelowTwoIsSilence", pinned, {{1.99F, 150, 1, K::None}, {1.99F, 150, 1, K::Silent}},
       StudentHealth::Silent},
      {"TutorBelowOneFiftyIsNotSpeaking", pinned, quiet_tutor, StudentHealth::Pending},
      {"AfterSignalNinetySecondsAndThirtyOfSpeech", pinned, after_signal, StudentHealth::Silent},
      {"NotANumberIsSilence", pinned, {{NAN, 150, 1, K::None}, {NAN, 150, 1, K::Silent}},
       StudentHealth::Silent},
  };
  // Each case runs on its own copy of its start state.
  for (const auto& c : cases) {
    StudentWatch watch = c.start;
    EXPECT_EQ(run_watch(watch, c.steps), expected_events(c.steps)) << c.name;
    EXPECT_EQ(watch.state, c.end) << c.name;
  }
}

TEST(StudentWatch, SignalTextsInEveryLanguage) {
  // The label passed in is appended in parentheses in every language.
  EXPECT_EQ(student_signal_text(K::FirstSignal, "E", UiLanguage::En), "Student channel: signal received (E)");
  EXPECT_EQ(student_signal_text(K::Recovered, "E", UiLanguage::En),
            "Student channel is receiving audio again (E)");
  EXPECT_EQ(student_signal_text(K::FirstSignal, "E", UiLanguage::Es), "Canal del alumno: se\u00f1al recibida (E)");
  EXPECT_EQ(student_signal_text(K::Recovered, "E", UiLanguage::Es),
            "El canal del alumno vuelve a recibir audio (E)");
  EXPECT_EQ(student_signal_text(K::FirstSignal, "E", UiLanguage::Pt), "Canal do aluno: sinal recebido (E)");
  EXPECT_EQ(student_signal_text(K::Recovered, "E", UiLanguage::Pt),
            "O canal do aluno voltou a receber \u00e1udio (E)");
  EXPECT_EQ(student_signal_text(K::FirstSignal, "E", UiLanguage::Ru),
            "\u041a\u0430\u043d\u0430\u043b \u0443\u0447\u0435\u043d\u0438\u043a\u0430: \u0441\u0438\u0433\u043d\u0430\u043b "
            "\u043f\u043e\u043b\u0443\u0447\u0435\u043d (E)");
  EXPECT_EQ(student_signal_text(K::Recovered, "E", UiLanguage::Ru),
            "\u041a\u0430\u043d\u0430\u043b \u0443\u0447\u0435\u043d\u0438\u043a\u0430 \u0441\u043d\u043e\u0432\u0430 "
            "\u043f\u043e\u043b\u0443\u0447\u0430\u0435\u0442 \u0437\u0432\u0443\u043a (E)");
  // A value outside the four is Russian.
  EXPECT_EQ(student_signal_text(K::FirstSignal, "E", static_cast<UiLanguage>(9)),
            student_signal_text(K::FirstSignal, "E", UiLanguage::Ru));
}

}  // namespace
}  // namespace kavro::audio
