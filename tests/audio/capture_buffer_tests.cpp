/*
 * Exercises the shared capture buffer, the float-to-int16 conversion, the downmixing resampler and
 * the per-stream callback context that ties them together. A device block goes through
 * capture_data_callback into the context's scratch lists, then through downmix_resample_to_i16,
 * and lands in push_captured_samples, which also updates the level meter and the received counter.
 * take_chunk_samples, clear_capture_buffer and wipe_capture_buffer then drain or reset the buffer.
 * A replaced global operator new counts allocations so the last test can show that the callback's
 * steady state allocates nothing. A frame-by-frame reference resampler checks the faster one
 * across random block splits.
 */
#include "audio/capture_buffer.h"

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <new>
#include <numeric>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "audio/tone_analysis.h"

// Counts every allocation of this test program, so a test can prove that a code path allocates nothing.
namespace {
// Relaxed ordering is enough because the tests call the measured code directly and read the count
// afterward on the same thread.
std::atomic<long> g_allocations{0};
}  // namespace

// Not inlined: g++ would otherwise pair the inlined malloc and free and warn about a mismatch.
[[gnu::noinline]] void* operator new(std::size_t size) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  // A zero-byte request is rounded up to one byte, because malloc(0) may return null and would
  // then wrongly throw bad_alloc.
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
// Both delete forms go to free to match the malloc above, and the sized form ignores the size.
[[gnu::noinline]] void operator delete(void* p) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace kavro::audio {
namespace {

std::vector<std::int16_t> constant(std::size_t n, std::int16_t value) { return std::vector<std::int16_t>(n, value); }

// Values wrap at 30000 so every sample fits in int16, and blocks built with different start
// offsets stay easy to tell apart in equality checks.
std::vector<std::int16_t> ramp(std::size_t n, int start = 0) {
  std::vector<std::int16_t> out(n);
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::int16_t>((start + static_cast<int>(i)) % 30000);
  return out;
}

// The held samples and whether everything past them is zero.
std::pair<std::vector<std::int16_t>, bool> held(CaptureBuffer& buffer) {
  // Reads through the buffer's own lock, so the count and the data are copied as one consistent
  // view.
  auto guard = buffer.samples.lock();
  const std::int16_t* d = guard->data();
  std::vector<std::int16_t> out(d, d + guard->count());
  // Scans the whole backing array up to kCaptureBufferMaxSamples, not just the live count, which
  // proves that consumed or cleared slots were zeroed.
  bool tail_zero = std::all_of(d + guard->count(), d + kCaptureBufferMaxSamples, [](std::int16_t s) { return s == 0; });
  return {out, tail_zero};
}

// Marks the sample lock poisoned so a test can see how each entry point behaves afterward.
void poison(CaptureBuffer& buffer) { buffer.samples.lock().poison(); }

TEST(CaptureBuffer, EmptyPushChangesNothing) {
  CaptureBuffer buffer;
  buffer.level.store(5.0F);
  // An empty block has nothing to measure, so the meter keeps its earlier 5 and nothing is
  // counted.
  push_captured_samples(buffer, {});
  EXPECT_EQ(buffer.samples_received.load(), 0u);
  EXPECT_EQ(buffer.level.load(), 5.0F);
  EXPECT_EQ(buffered_samples(buffer), 0u);
}

TEST(CaptureBuffer, LevelRisesAtOnceAndFallsSmoothly) {
  CaptureBuffer buffer;
  // The level follows magnitude. A louder block sets it at once, but a quieter one pulls it only
  // part of the way: after 1000, a block at magnitude 500 leaves 860, not 500, and 2000 then jumps
  // straight to 2000.
  push_captured_samples(buffer, constant(160, 1000));
  EXPECT_FLOAT_EQ(buffer.level.load(), 1000.0F);
  push_captured_samples(buffer, constant(160, -500));
  EXPECT_FLOAT_EQ(buffer.level.load(), 860.0F);
  push_captured_samples(buffer, constant(160, 2000));
  EXPECT_FLOAT_EQ(buffer.level.load(), 2000.0F);
  EXPECT_EQ(buffer.samples_received.load(), 480u);
  EXPECT_EQ(buffered_samples(buffer), 480u);
}

TEST(CaptureBuffer, OverflowDropsTheOldestSamples) {
  CaptureBuffer buffer;
  // Fills to 1000 short of capacity and then pushes 2000 more. The 1000 oldest samples of the
  // first block fall out, and the second block ends the buffer.
  const auto first = ramp(kCaptureBufferMaxSamples - 1000);
  push_captured_samples(buffer, first);
  const auto second = ramp(2000, 7);
  push_captured_samples(buffer, second);
  auto [samples, tail_zero] = held(buffer);
  ASSERT_EQ(samples.size(), kCaptureBufferMaxSamples);
  EXPECT_TRUE(std::equal(first.begin() + 1000, first.end(), samples.begin()));
  EXPECT_TRUE(std::equal(second.begin(), second.end(), samples.end() - 2000));
  EXPECT_TRUE(tail_zero);
}

TEST(CaptureBuffer, OversizedBlockKeepsItsLastSamples) {
  CaptureBuffer buffer;
  push_captured_samples(buffer, constant(500, 9));
  // A block larger than the whole buffer replaces everything, the 500 earlier samples included,
  // with its own final kCaptureBufferMaxSamples. The received counter still counts all 200500.
  const auto block = ramp(200000, 3);
  push_captured_samples(buffer, block);
  auto [samples, tail_zero] = held(buffer);
  ASSERT_EQ(samples.size(), kCaptureBufferMaxSamples);
  EXPECT_TRUE(std::equal(block.end() - kCaptureBufferMaxSamples, block.end(), samples.begin()));
  EXPECT_EQ(buffer.samples_received.load(), 200500u);
}

TEST(CaptureBuffer, TakePadsWithZerosAndCountsThemInTheRms) {
  CaptureBuffer buffer;
  push_captured_samples(buffer, constant(100, 1600));
  // Asking for more than is held returns exactly the requested length, padded with zeros. The RMS
  // divides by all 160000 samples, so 100 samples of 1600 give sqrt(100·1600²/160000) = 40, not
  // 1600.
  auto [chunk, rms] = take_chunk_samples(buffer, 160000);
  ASSERT_EQ(chunk.size(), 160000u);
  EXPECT_TRUE(std::all_of(chunk.begin(), chunk.begin() + 100, [](std::int16_t s) { return s == 1600; }));
  EXPECT_TRUE(std::all_of(chunk.begin() + 100, chunk.end(), [](std::int16_t s) { return s == 0; }));
  EXPECT_FLOAT_EQ(rms, static_cast<float>(std::sqrt(100.0 * 1600 * 1600 / 160000.0)));
  auto [rest, tail_zero] = held(buffer);
  EXPECT_TRUE(rest.empty());
  EXPECT_TRUE(tail_zero);
}

TEST(CaptureBuffer, TakeKeepsWhatFollowsInOrderAndZeroesTheRest) {
  CaptureBuffer buffer;
  const auto block = ramp(1000, 1);
  push_captured_samples(buffer, block);
  // Takes 300 of 1000 samples. The remaining 700 move to the front in order, and the slots they
  // left are zeroed, as held's tail check confirms.
  auto [chunk, rms] = take_chunk_samples(buffer, 300);
  EXPECT_TRUE(std::equal(chunk.begin(), chunk.end(), block.begin()));
  EXPECT_FLOAT_EQ(rms, samples_rms(chunk));
  auto [rest, tail_zero] = held(buffer);
  EXPECT_TRUE(std::equal(rest.begin(), rest.end(), block.begin() + 300, block.end()));
  EXPECT_EQ(rest.size(), 700u);
  EXPECT_TRUE(tail_zero);
}

TEST(CaptureBuffer, TakeOfNothingLeavesTheSamples) {
  CaptureBuffer buffer;
  push_captured_samples(buffer, constant(50, 3));
  // A zero-length take returns an empty chunk with RMS 0 and leaves all 50 samples in place.
  auto [chunk, rms] = take_chunk_samples(buffer, 0);
  EXPECT_TRUE(chunk.empty());
  EXPECT_EQ(rms, 0.0F);
  EXPECT_EQ(buffered_samples(buffer), 50u);
}

TEST(CaptureBuffer, ClearKeepsLevelAndCounterWipeDropsTheLevel) {
  CaptureBuffer buffer;
  push_captured_samples(buffer, constant(64, 100));
  // clear drops only the samples, so the level (100) and the received count (64) survive. wipe,
  // below, also resets the level to 0.
  clear_capture_buffer(buffer);
  EXPECT_EQ(buffered_samples(buffer), 0u);
  EXPECT_FLOAT_EQ(buffer.level.load(), 100.0F);
  EXPECT_EQ(buffer.samples_received.load(), 64u);
  EXPECT_TRUE(held(buffer).second);

  push_captured_samples(buffer, constant(64, 100));
  wipe_capture_buffer(buffer);
  EXPECT_EQ(buffered_samples(buffer), 0u);
  EXPECT_EQ(buffer.level.load(), 0.0F);
  EXPECT_TRUE(held(buffer).second);
}

TEST(CaptureBuffer, PoisonedLockDropsSamplesButKeepsCountingAndReadsAsEmpty) {
  CaptureBuffer buffer;
  push_captured_samples(buffer, constant(10, 7));
  poison(buffer);
  // After poisoning, pushes still update the counter (10 + 20 = 30) and the level, but the samples
  // are dropped. Readers then see an empty buffer, and a take returns the requested count of zeros
  // with RMS 0.
  push_captured_samples(buffer, constant(20, 400));
  EXPECT_EQ(buffer.samples_received.load(), 30u);
  EXPECT_FLOAT_EQ(buffer.level.load(), 400.0F);
  EXPECT_EQ(buffered_samples(buffer), 0u);
  auto [chunk, rms] = take_chunk_samples(buffer, 5);
  EXPECT_EQ(chunk, std::vector<std::int16_t>(5, 0));
  EXPECT_EQ(rms, 0.0F);
  // wipe resets the level even though the lock stays poisoned.
  wipe_capture_buffer(buffer);
  EXPECT_EQ(buffer.level.load(), 0.0F);
  EXPECT_TRUE(buffer.samples.is_poisoned());
}

TEST(SampleConversion, FloatToI16) {
  struct Case {
    float in;
    std::int16_t out;
  };
  // Full scale maps to 32767 and -32768, and values past ±1 as well as infinities clamp there.
  // Halves land on 16383 and -16384, magnitudes too small for one step become 0, and NaN becomes
  // 0.
  const Case cases[] = {
      {-1.0F, -32768}, {1.0F, 32767}, {0.5F, 16383}, {-0.5F, -16384}, {1.5F, 32767}, {-2.0F, -32768},
      {0.25F, 8191},   {0.0F, 0},     {-0.0F, 0},    {1e-9F, 0},      {-1e-9F, 0},
      {std::numeric_limits<float>::quiet_NaN(), 0},  {std::numeric_limits<float>::infinity(), 32767},
      {-std::numeric_limits<float>::infinity(), -32768},
  };
  for (const auto& c : cases) EXPECT_EQ(sample_to_i16(c.in), c.out) << c.in;
}

std::vector<std::int16_t> convert_all(ResampleState& state, const std::vector<float>& in, std::uint32_t ch) {
  std::vector<std::int16_t> out;
  downmix_resample_to_i16(state, in.data(), in.size(), ch, out);
  return out;
}

TEST(Resampler, DownmixIgnoresAPartialFrame) {
  auto state = ResampleState::for_rate(16000);
  // The two stereo frames average to 0.375 and -0.5 (12287 and -16384), and the fifth sample is
  // half a frame and is ignored. A lone sample for two channels yields nothing. Three channels are
  // averaged by multiplying with 1/3, which the expected value mirrors exactly.
  EXPECT_EQ(convert_all(state, {0.5F, 0.25F, -1.0F, 0.0F, 0.9F}, 2), (std::vector<std::int16_t>{12287, -16384}));
  EXPECT_TRUE(convert_all(state, {0.5F}, 2).empty());
  EXPECT_EQ(convert_all(state, {0.3F, 0.3F, 0.3F}, 3), (std::vector<std::int16_t>{sample_to_i16((0.3F + 0.3F + 0.3F) * (1.0F / 3.0F))}));
}

TEST(Resampler, PassThroughLeavesTheStateAlone) {
  auto state = ResampleState::for_rate(16000);
  state.pos = 0.25;
  state.last = 0.75F;
  // At 16000 Hz the step is 1, so samples pass straight through and pos, last and primed keep the
  // values set here.
  EXPECT_EQ(convert_all(state, {0.5F, -0.5F, 1.0F}, 1), (std::vector<std::int16_t>{16383, -16384, 32767}));
  EXPECT_EQ(state.pos, 0.25);
  EXPECT_EQ(state.last, 0.75F);
  EXPECT_FALSE(state.primed);
}

TEST(Resampler, StepsFromTheDeviceRate) {
  // step is the device rate divided by 16000. Rates under 1000, 0 included, are treated as 1000,
  // which gives 0.0625.
  EXPECT_DOUBLE_EQ(ResampleState::for_rate(48000).step, 3.0);
  EXPECT_DOUBLE_EQ(ResampleState::for_rate(44100).step, 44100.0 / 16000.0);
  EXPECT_DOUBLE_EQ(ResampleState::for_rate(500).step, 1000.0 / 16000.0);
  EXPECT_DOUBLE_EQ(ResampleState::for_rate(0).step, 1000.0 / 16000.0);
}

TEST(Resampler, ThreeToOneKeepsTheFirstAndEveryThirdFrame) {
  auto state = ResampleState::for_rate(48000);
  std::vector<float> in;
  for (int i = 0; i < 10; ++i) in.push_back(static_cast<float>(i) / 16.0F);
  // With step 3, the first frame is emitted while priming and pos becomes 3. Each later frame
  // lowers pos by 1, and an output at pos 1 lands exactly on the current frame, so frames 0, 3, 6
  // and 9 come out.
  auto out = convert_all(state, in, 1);
  std::vector<std::int16_t> want;
  for (int i = 0; i < 10; i += 3) want.push_back(sample_to_i16(static_cast<float>(i) / 16.0F));
  EXPECT_EQ(out, want);
}

TEST(Resampler, OneToTwoAddsMidpoints) {
  auto state = ResampleState::for_rate(8000);
  // With step 0.5, the first frame primes and emits 0. Each later frame emits at pos 0.5 and 1.0
  // between the previous and the current value: 0.25 and 0.5 for the second frame, then 0 and -0.5
  // for the third.
  auto out = convert_all(state, {0.0F, 0.5F, -0.5F}, 1);
  EXPECT_EQ(out, (std::vector<std::int16_t>{0, 8191, 16383, 0, -16384}));
}

// Any split of a stream into blocks gives the same output as one block.
TEST(Resampler, BlockBoundariesAreSeamless) {
  std::mt19937 rng(42);
  for (std::uint32_t rate : {8000u, 11025u, 22050u, 44100u, 48000u, 96000u, 500u, 16001u}) {
    for (std::uint32_t ch : {1u, 2u, 6u}) {
      // 4801 frames per run, and samples in ±1.2 also exercise clamping.
      std::vector<float> in(ch * 4801);
      std::uniform_real_distribution<float> dist(-1.2F, 1.2F);
      for (auto& x : in) x = dist(rng);
      auto whole_state = ResampleState::for_rate(rate);
      auto whole = convert_all(whole_state, in, ch);

      auto split_state = ResampleState::for_rate(rate);
      std::vector<std::int16_t> split;
      std::size_t at = 0;
      std::uniform_int_distribution<std::size_t> frames(0, 700);
      while (at < in.size()) {
        // Block sizes include zero frames, and the last block takes whatever is left.
        std::size_t n = std::min(in.size() - at, frames(rng) * ch);
        downmix_resample_to_i16(split_state, in.data() + at, n, ch, split);
        at += n;
      }
      EXPECT_EQ(whole, split) << rate << " Hz, " << ch << " ch";
      // The first frame is emitted while priming, then about one output per step follows across
      // the remaining 4800 frames: at 48000 Hz that is 1 + 1600.
      const double expected = 1.0 + 4800.0 * 16000.0 / std::max(rate, 1000u);
      EXPECT_NEAR(static_cast<double>(whole.size()), expected, 2.0) << rate;
    }
  }
}

// The resampler written frame by frame, step for step, as a reference for the faster code.
void reference_resample(ResampleState& st, const std::vector<float>& s, std::size_t begin, std::size_t count,
                        std::uint32_t ch, std::vector<std::int16_t>& out) {
  // Fewer samples than one frame produce nothing and leave the state unchanged. A trailing partial
  // frame is likewise dropped by count / ch.
  if (count < ch) return;
  const float inverse = 1.0F / static_cast<float>(ch);
  for (std::size_t f = 0; f < count / ch; ++f) {
    float sum = 0.0F;
    for (std::uint32_t k = 0; k < ch; ++k) sum += s[begin + f * ch + k];
    const float m = sum * inverse;
    // A step within 1e-6 of 1 is pass-through and never touches the state.
    if (std::fabs(st.step - 1.0) < 0.000001) {
      out.push_back(sample_to_i16(m));
    } else if (!st.primed) {
      st.last = m;
      st.primed = true;
      out.push_back(sample_to_i16(m));
      // The priming frame is emitted unchanged, and the next output waits one full step.
      st.pos = st.step;
    } else {
      // pos is where the next output falls between last (at 0) and m (at 1). Every output at or
      // before 1 is interpolated linearly, then pos is rebased by 1 for the next frame.
      while (st.pos <= 1.0) {
        const float p = static_cast<float>(st.pos);
        out.push_back(sample_to_i16(p * (m - st.last) + st.last));
        st.pos += st.step;
      }
      st.pos -= 1.0;
      st.last = m;
    }
  }
}

TEST(Resampler, MatchesTheFrameByFrameReference) {
  std::mt19937 rng(7);
  for (std::uint32_t rate : {32000u, 48000u, 96000u, 44100u, 8000u, 17000u}) {
    for (std::uint32_t ch : {1u, 2u, 3u}) {
      std::vector<float> in(ch * 30011);
      std::uniform_real_distribution<float> dist(-1.0F, 1.0F);
      for (auto& x : in) x = dist(rng);
      auto fast = ResampleState::for_rate(rate);
      auto slow = ResampleState::for_rate(rate);
      std::vector<std::int16_t> fast_out;
      std::vector<std::int16_t> slow_out;
      std::uniform_int_distribution<std::size_t> frames(0, 977);
      for (std::size_t at = 0; at < in.size();) {
        // Adding one sample when at is a multiple of 3 makes some blocks end one sample past a
        // whole frame, so later blocks start off the frame grid. Both resamplers must handle that
        // leftover the same way.
        const std::size_t n = std::min(in.size() - at, frames(rng) * ch + (at % 3 == 0 ? 1 : 0));
        downmix_resample_to_i16(fast, in.data() + at, n, ch, fast_out);
        reference_resample(slow, in, at, n, ch, slow_out);
        // The states are compared exactly after every block, not only at the end, so any drift
        // shows up at the block that caused it.
        ASSERT_EQ(fast.pos, slow.pos) << rate << " Hz, " << ch << " ch, at " << at;
        ASSERT_EQ(fast.last, slow.last) << rate << " Hz, " << ch << " ch, at " << at;
        ASSERT_EQ(fast.primed, slow.primed);
        at += n;
      }
      EXPECT_EQ(fast_out, slow_out) << rate << " Hz, " << ch << " ch";
    }
  }
}

TEST(Resampler, KeepsTheFrequencyOfATone) {
  for (std::uint32_t rate : {44100u, 48000u, 22050u, 8000u}) {
    auto state = ResampleState::for_rate(rate);
    // One second of stereo: the vector holds rate frames of two channels, both carrying the same 1
    // kHz sine at half scale.
    std::vector<float> in(rate * 2);
    for (std::size_t i = 0; i < rate; ++i) {
      const float v = 0.5F * static_cast<float>(std::sin(2.0 * M_PI * 1000.0 * static_cast<double>(i) / rate));
      in[2 * i] = v;
      in[2 * i + 1] = v;
    }
    auto out = convert_all(state, in, 2);
    // One second at any device rate must come out as about 16000 samples.
    ASSERT_NEAR(static_cast<double>(out.size()), 16000.0, 2.0);
    EXPECT_NEAR(testing::estimate_frequency(out, kCaptureRateHz), 1000.0, 5.0) << rate;
    // Linear interpolation loses a little of the level when it has to make up samples between frames.
    EXPECT_NEAR(samples_rms(out), 0.5 * 32767 / std::sqrt(2.0), 0.05 * 11585) << rate;
  }
}

TEST(CaptureCallback, ContextFromTheDeviceConfiguration) {
  auto buffer = std::make_shared<CaptureBuffer>();
  // Zero channels are treated as one and rate 500 as 1000. scratch is reserved up front, while
  // float_scratch stays unreserved for F32 and is reserved for I16.
  CaptureContext zero_channels(buffer, CaptureSampleFormat::F32, 500, 0);
  EXPECT_EQ(zero_channels.channels, 1u);
  EXPECT_DOUBLE_EQ(zero_channels.resample.step, 1000.0 / 16000.0);
  EXPECT_GE(zero_channels.scratch.capacity(), 2048u);
  EXPECT_EQ(zero_channels.float_scratch.capacity(), 0u);
  CaptureContext i16(buffer, CaptureSampleFormat::I16, 16000, 2);
  EXPECT_GE(i16.float_scratch.capacity(), 4096u);
}

TEST(CaptureCallback, IntegerFormatsAreScaledBy2ToTheMinus15) {
  auto buffer = std::make_shared<CaptureBuffer>();
  CaptureContext i16(buffer, CaptureSampleFormat::I16, 16000, 1);
  const std::vector<std::int16_t> in16{100, 32767, 1, -1, -32768, -100};
  // Integer samples are scaled by 2^-15 to floats and converted back, so 100 becomes 99 and 32767
  // becomes 32766 while the negatives survive exactly. Both scratch lists are emptied after the
  // call.
  capture_data_callback(i16, std::span<const std::int16_t>(in16));
  EXPECT_EQ(held(*buffer).first, (std::vector<std::int16_t>{99, 32766, 0, -1, -32768, -100}));
  EXPECT_TRUE(i16.scratch.empty());
  EXPECT_TRUE(i16.float_scratch.empty());

  clear_capture_buffer(*buffer);
  CaptureContext u16(buffer, CaptureSampleFormat::U16, 16000, 1);
  const std::vector<std::uint16_t> in_u{32768, 0, 65535};
  // U16 is offset by 32768 first: 32768 is silence, 0 becomes -32768 and 65535 becomes 32766.
  capture_data_callback(u16, std::span<const std::uint16_t>(in_u));
  EXPECT_EQ(held(*buffer).first, (std::vector<std::int16_t>{0, -32768, 32766}));
}

TEST(CaptureCallback, StereoFloatAt48kLandsAs16kMono) {
  auto buffer = std::make_shared<CaptureBuffer>();
  CaptureContext context(buffer, CaptureSampleFormat::F32, 48000, 2);
  std::vector<float> block(2 * 960, 0.25F);
  // Five blocks of 960 stereo frames at 48000 Hz downsample to 5 × 320 = 1600 samples. 0.25
  // converts to 8191, which becomes the level.
  for (int i = 0; i < 5; ++i) capture_data_callback(context, std::span<const float>(block));
  EXPECT_EQ(buffered_samples(*buffer), 1600u);
  EXPECT_EQ(buffer->samples_received.load(), 1600u);
  EXPECT_FLOAT_EQ(buffer->level.load(), 8191.0F);
  EXPECT_TRUE(context.resample.primed);
  // The scratch list was zeroed before it was emptied.
  EXPECT_TRUE(std::all_of(context.scratch.data(), context.scratch.data() + 320, [](std::int16_t s) { return s == 0; }));
}

TEST(CaptureCallback, SteadyStateDoesNotAllocate) {
  auto buffer = std::make_shared<CaptureBuffer>();
  CaptureContext f32(buffer, CaptureSampleFormat::F32, 44100, 2);
  CaptureContext i16(buffer, CaptureSampleFormat::I16, 48000, 2);
  std::vector<float> block_f(2 * 1764, 0.1F);
  std::vector<std::int16_t> block_i(2 * 1920, 1000);
  // Warm up: the first blocks may size the scratch lists.
  capture_data_callback(f32, std::span<const float>(block_f));
  capture_data_callback(i16, std::span<const std::int16_t>(block_i));
  // The snapshot is taken after the warm-up, so only the 500 steady-state rounds are counted.
  const long before = g_allocations.load();
  for (int i = 0; i < 500; ++i) {
    capture_data_callback(f32, std::span<const float>(block_f));
    capture_data_callback(i16, std::span<const std::int16_t>(block_i));
  }
  EXPECT_EQ(g_allocations.load() - before, 0);
  // Both contexts turn each block into 640 samples (1764 / 2.75625 and 1920 / 3), so the buffer
  // ends full and the overflow path is shown to allocate nothing too.
  EXPECT_EQ(buffered_samples(*buffer), kCaptureBufferMaxSamples);
}

}  // namespace
}  // namespace kavro::audio
