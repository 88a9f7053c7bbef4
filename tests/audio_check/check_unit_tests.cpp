// The meter formula and its decay, the chime's tone as a function of the frame, and the audio check's
// refusals, which come before any device is touched.
#include <cmath>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "audio/audio_check.h"
#include "audio/chime.h"
#include "audio_check/recording_sink.h"

namespace kavro::audio {
namespace {

// The meter is linear in dBFS from -60 (0) to -10 (1). For example, 3276.8 is -20 dBFS, giving
// (−20+60)/50 = 0.8, and 327.68 is -40 dBFS, giving 0.4. Zero, negative and NaN levels give 0, and
// anything at or above about 10362 gives 1.
TEST(Meter, MapsMinusSixtyToMinusTenDecibels) {
  struct Case {
    float level;
    float meter;
  };
  const Case cases[] = {
      {32768.0F, 1.0F}, {327.68F, 0.4F}, {32.768F, 0.0F}, {10362.0F, 1.0F},  // -10 dBFS and above: full
      {3276.8F, 0.8F},  {1.0F, 0.0F},    {0.0F, 0.0F},    {-3.0F, 0.0F},
      {1e9F, 1.0F},     {std::numeric_limits<float>::quiet_NaN(), 0.0F},
  };
  for (const auto& c : cases) EXPECT_NEAR(audio_meter_level(c.level), c.meter, 1e-5F) << c.level;
}

// Each step keeps 80 percent, and a level below 5 drops straight to 0: 100 gives 80 and 5 gives 4,
// but 4.99 gives 0.
TEST(Meter, DecaysTowardsZero) {
  EXPECT_FLOAT_EQ(decayed_level(100.0F), 80.0F);
  EXPECT_FLOAT_EQ(decayed_level(5.0F), 4.0F);
  EXPECT_EQ(decayed_level(4.99F), 0.0F);
  EXPECT_EQ(decayed_level(0.0F), 0.0F);
}

// The tone written out in double precision, straight from its description.
double reference_chime(double t) {
  if (t < 0 || t >= 1.5) return 0.0;
  auto note = [](double w, double s) {
    const double a = w * s;
    return (std::sin(a) + 0.22 * std::sin(2 * a) + 0.08 * std::sin(3 * a)) * std::min(s / 0.008, 1.0) *
           std::exp(-3.2 * s);
  };
  double value = note(2 * M_PI * 880.0, t);
  if (t >= 0.32) value += note(2 * M_PI * 1318.51, t - 0.32);
  return 0.28 * std::min((1.5 - t) / 0.08, 1.0) * value;
}

TEST(ChimeTone, FollowsTheTwoNotes) {
  const float rate = 48000.0F;
  EXPECT_EQ(chime_value(0, rate), 0.0F);  // the attack starts at zero
  // At 48 kHz, 192 is the middle of the attack, 15360 the start of the second note, 70080 the
  // start of the fade, and 71999 the last sounding frame.
  for (std::uint64_t frame : {192u, 2000u, 15360u, 15456u, 15744u, 30000u, 70080u, 71999u}) {
    EXPECT_NEAR(chime_value(frame, rate), reference_chime(frame / 48000.0), 2e-4) << frame;
  }
  // Half the attack at 4 ms, half the release at 1.46 s.
  const double t_attack = 192 / 48000.0;
  // The value at the attack's midpoint, written out with the envelope factor 0.5 and compared with
  // a tighter tolerance.
  EXPECT_NEAR(chime_value(192, rate),
              0.28 * 0.5 * std::exp(-3.2 * t_attack) *
                  (std::sin(5529.203125 * t_attack) + 0.22 * std::sin(2 * 5529.203125 * t_attack) +
                   0.08 * std::sin(3 * 5529.203125 * t_attack)),
              1e-5);
  // Frame 72000 is 1.5 s, and from there on the chime is silent.
  for (std::uint64_t frame : {72000u, 72001u, 79200u, 1000000u}) EXPECT_EQ(chime_value(frame, rate), 0.0F) << frame;
  EXPECT_EQ(chime_value(5, 0.0F), 0.0F);  // no rate: silence rather than NaN
}

TEST(ChimeTone, EveryChannelOfAFrameCarriesTheSameValue) {
  // In stereo, 800 floats are 400 frames, so the index counts frames, not samples.
  ChimeGenerator gen{0, 48000.0F, 2};
  std::vector<float> f32(2 * 400);
  fill_chime_block(gen, {platform::SampleFormat::F32, f32.data(), f32.size()});
  EXPECT_EQ(gen.index, 400u);
  for (std::size_t i = 0; i < 400; ++i) {
    ASSERT_EQ(f32[2 * i], f32[2 * i + 1]);
    ASSERT_EQ(f32[2 * i], chime_value(i, 48000.0F));
  }

  // 16-bit forms: truncated toward zero, silence at 0 and 32768.
  ChimeGenerator i16_gen{1000, 48000.0F, 2};
  std::vector<std::int16_t> i16(2 * 10);
  fill_chime_block(i16_gen, {platform::SampleFormat::I16, i16.data(), i16.size()});
  ChimeGenerator u16_gen{1000, 48000.0F, 2};
  std::vector<std::uint16_t> u16(2 * 10);
  fill_chime_block(u16_gen, {platform::SampleFormat::U16, u16.data(), u16.size()});
  for (std::size_t i = 0; i < 10; ++i) {
    const float v = chime_value(1000 + i, 48000.0F);
    EXPECT_EQ(i16[2 * i], static_cast<std::int16_t>(std::trunc(v * 32767.0F)));
    // The unsigned form is offset by 32768, so a zero signal is 32768.
    EXPECT_EQ(u16[2 * i + 1], static_cast<std::uint16_t>(std::trunc(v * 32767.0F + 32768.0F)));
  }
  // Starting past the end, every sample becomes the format's silence, writing over the 7s the
  // block was filled with.
  ChimeGenerator late{72000, 48000.0F, 1};
  std::vector<std::uint16_t> quiet(4, 7);
  fill_chime_block(late, {platform::SampleFormat::U16, quiet.data(), quiet.size()});
  EXPECT_EQ(quiet, (std::vector<std::uint16_t>(4, 32768)));
  ChimeGenerator late_i16{72000, 48000.0F, 1};
  std::vector<std::int16_t> quiet_i16(4, 7);
  fill_chime_block(late_i16, {platform::SampleFormat::I16, quiet_i16.data(), quiet_i16.size()});
  EXPECT_EQ(quiet_i16, (std::vector<std::int16_t>(4, 0)));
}

TEST(ChimeTone, OddBlocksAndChannelCounts) {
  // A device that reports no channels is treated as mono.
  ChimeGenerator mono{0, 48000.0F, 0};
  std::vector<float> block(6);
  fill_chime_block(mono, {platform::SampleFormat::F32, block.data(), block.size()});
  // With 0 channels taken as 1, six floats are six frames.
  EXPECT_EQ(mono.index, 6u);
  // A block that ends inside a frame: the partial frame is filled and counted.
  ChimeGenerator stereo{0, 48000.0F, 2};
  std::vector<float> odd(5, 9.0F);
  fill_chime_block(stereo, {platform::SampleFormat::F32, odd.data(), odd.size()});
  // Five floats in stereo are two whole frames and half of a third. The index ends at 3, and the
  // last float holds frame 2's value.
  EXPECT_EQ(stereo.index, 3u);
  EXPECT_EQ(odd[4], chime_value(2, 48000.0F));
}

// Only an exact "--kavro-chime" as argv[1] counts. More arguments may follow it, but a later
// position or a trailing space does not count.
TEST(ChimeSwitch, IsTheFirstArgumentExactly) {
  const char* yes[] = {"kavro", "--kavro-chime"};
  const char* extra[] = {"kavro", "--kavro-chime", "x"};
  const char* later[] = {"kavro", "x", "--kavro-chime"};
  const char* alone[] = {"kavro"};
  const char* close[] = {"kavro", "--kavro-chime "};
  EXPECT_TRUE(is_chime_switch(yes));
  EXPECT_TRUE(is_chime_switch(extra));
  EXPECT_FALSE(is_chime_switch(later));
  EXPECT_FALSE(is_chime_switch(alone));
  EXPECT_FALSE(is_chime_switch(close));
}

// The refusals never reach the sound server: no host is given.
class CheckGate : public ::testing::Test {
 protected:
  std::shared_ptr<AudioCheckState> state = std::make_shared<AudioCheckState>();
  PoisonLock<int> session_lock;
  test::RecordingSink sink;
};

// The lesson query answers true, so the start is refused before anything is stored, counted or
// sent.
TEST_F(CheckGate, RefusedWhileALessonIsActive) {
  SessionGate gate{under_poison_lock(session_lock), [] { return std::expected<bool, std::string>(true); }};
  auto started = audio_check_start(state, {}, std::nullopt, std::nullopt, gate, nullptr, sink);
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error(), "lesson_active");
  EXPECT_FALSE(state->slot.lock()->has_value());
  EXPECT_EQ(state->check_counter.load(), 0u);
  EXPECT_EQ(sink.size(), 0u);
}

TEST_F(CheckGate, RefusedWhenTheSessionLockIsPoisoned) {
  // With the session lock poisoned, the refusal comes before the gate's lesson query is asked.
  session_lock.lock().poison();
  bool asked = false;
  SessionGate gate{under_poison_lock(session_lock), [&] {
                     asked = true;
                     return std::expected<bool, std::string>(false);
                   }};
  auto started = audio_check_start(state, {}, std::nullopt, std::nullopt, gate, nullptr, sink);
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error(), "Session lock poisoned");
  EXPECT_FALSE(asked);

  // The lesson's own lock poisoned: its text is the answer.
  session_lock.clear_poison();
  SessionGate inner{under_poison_lock(session_lock),
                    [] { return std::expected<bool, std::string>(std::unexpected("Session lock poisoned")); }};
  started = audio_check_start(state, {}, std::nullopt, std::nullopt, inner, nullptr, sink);
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error(), "Session lock poisoned");
}

// Stop answers false when the slot is empty, and also when the slot lock is poisoned.
TEST_F(CheckGate, StopWithNothingRunning) {
  EXPECT_EQ(audio_check_stop(*state), Json(false));
  state->slot.lock().poison();
  EXPECT_EQ(audio_check_stop(*state), Json(false));
}

// Keys keep the result's field order rather than being sorted, because the result is built as
// OrderedJson.
TEST(AudioCheckResultJson, KeepsItsKeyOrder) {
  const std::string text =
      dump_json(audio_check_result_json({std::nullopt, "PulseAudio Loopback (Speakers)", true, {"a", "b"}}));
  const std::string expected =
      R"J({"tutorDevice":null,"studentEngine":"PulseAudio Loopback (Speakers)","outputIsBluetooth":true,)J"
      R"("warnings":["a","b"]})";
  EXPECT_EQ(text, expected);
}

}  // namespace
}  // namespace kavro::audio
