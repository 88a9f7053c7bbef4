#pragma once
// The watch over the student channel during a lesson, one step per ten-second chunk: when the
// channel first has signal, when it falls silent while the tutor speaks (15 s of silence with 5 s
// of tutor speech before it ever had signal, 90 s and 30 s after), the one engine switch tried
// before the silent report, and the recovery. Pure: what an event leads to (the engine re-attach,
// the feed lines, the report of audio_warnings.h) is the recording loop's (src/session/).
#include <cstdint>
#include <string>
#include <string_view>

#include "audio/audio_warnings.h"
#include "common/localised_text.h"

namespace kavro::audio {

// The seconds one step stands for: one chunk.
inline constexpr std::uint64_t kWatchStepSeconds = 10;
// A student RMS from this level is signal; a tutor RMS from this level is speech.
inline constexpr float kStudentSignalRms = 2.0F;
inline constexpr float kTutorSpeakingRms = 150.0F;

struct StudentWatch {
  StudentHealth state = StudentHealth::Pending;
  bool had_signal = false;
  bool data_seen = false;
  bool switch_tried = false;
  std::uint64_t silent_secs = 0;
  std::uint64_t tutor_speaking_secs = 0;
};

// The watch a lesson starts with: off without a student channel, pending otherwise; the engine
// switch counts as tried when the student channel does not follow the default output device.
StudentWatch initial_student_watch(bool student_channel_open, bool follows_default_output);

struct StudentEvent {
  enum class Kind { None, FirstSignal, Recovered, EngineSwitch, Silent };
  Kind kind = Kind::None;
  std::uint64_t silent_secs = 0;  // EngineSwitch and Silent: the values when it was raised
  bool no_data = false;
};

// One chunk's step of the watch. `received`: samples the student channel delivered since the last
// chunk. Any thread (the watch is the caller's).
StudentEvent student_watch_step(StudentWatch& watch, float student_rms, float tutor_rms, std::uint64_t received);

// "Student channel: signal received ({})" / "... is receiving audio again ({})" in the language.
std::string student_signal_text(StudentEvent::Kind kind, std::string_view engine, UiLanguage language);

}  // namespace kavro::audio
