#include "audio/capture_buffer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "common/wiped_buffer.h"

namespace kavro::audio {
namespace {

constexpr std::size_t kScratchSamples = 2048;
constexpr std::size_t kFloatScratchSamples = 4096;
constexpr float kI16Scale = 1.0F / 32768.0F;  // 2^-15, exact

// Zeroes the used part of a scratch list and empties it. Only the used part ever held samples: the
// list is zeroed after every block and grows only while empty, so no old storage keeps audio either.
template <class T>
void zero_and_clear(std::vector<T>& list) {
  wipe(std::span<T>(list));
  list.clear();
}

template <class T>
void ensure_room(std::vector<T>& list, std::size_t needed) {
  if (list.capacity() < needed) list.reserve(needed);
}

// The frames of one block, downmixed and resampled; K is the channel count when known at compile
// time (0: use `channels`).
template <std::uint32_t K>
void resample_frames(ResampleState& state, const float* samples, std::size_t frames, std::uint32_t channels,
                     std::vector<std::int16_t>& out) {
  const std::uint32_t n = K != 0 ? K : channels;
  const float inverse = 1.0F / static_cast<float>(n);
  auto mono_at = [samples, n, inverse](std::size_t frame) {
    const float* p = samples + frame * n;
    float sum = 0.0F;
    for (std::uint32_t k = 0; k < n; ++k) sum += p[k];
    return sum * inverse;
  };

  if (std::fabs(state.step - 1.0) < 0.000001) {
    for (std::size_t i = 0; i < frames; ++i) out.push_back(sample_to_i16(mono_at(i)));
    return;
  }

  const double step = state.step;
  double pos = state.pos;
  float last = state.last;
  std::size_t i = 0;
  if (!state.primed && frames > 0) {
    last = mono_at(0);
    state.primed = true;
    out.push_back(sample_to_i16(last));
    pos = step;
    i = 1;
  }
  if (i < frames && step >= 2.0 && step <= 1024.0 && step == std::floor(step) && pos == std::floor(pos) && pos >= 1.0 &&
      pos <= step) {
    // A whole step (48 kHz, 32 kHz, 96 kHz...): positions stay whole numbers, so exactly every step-th
    // frame yields a sample, at p = 1, and only that frame and the one before it need a mono value.
    // Same arithmetic as the loop below, without visiting the frames in between.
    const auto n = static_cast<std::size_t>(step);
    const std::size_t first = i + static_cast<std::size_t>(pos) - 1;
    if (first < frames) {
      const std::size_t count = (frames - 1 - first) / n + 1;
      const std::size_t at = out.size();
      out.resize(at + count);
      std::int16_t* dst = out.data() + at;
      const float first_previous = first > i ? mono_at(first - 1) : last;
      dst[0] = sample_to_i16(1.0F * (mono_at(first) - first_previous) + first_previous);
      for (std::size_t k = 1; k < count; ++k) {
        const std::size_t j = first + k * n;
        const float m = mono_at(j);
        const float previous = mono_at(j - 1);
        dst[k] = sample_to_i16(1.0F * (m - previous) + previous);
      }
      const std::size_t last_output = first + (count - 1) * n;
      pos = step - static_cast<double>(frames - 1 - last_output);
    } else {
      pos -= static_cast<double>(frames - i);
    }
    state.pos = pos;
    state.last = mono_at(frames - 1);
    return;
  }
  for (; i < frames; ++i) {
    const float m = mono_at(i);
    while (pos <= 1.0) {
      const float p = static_cast<float>(pos);
      out.push_back(sample_to_i16(p * (m - last) + last));
      pos += step;
    }
    pos -= 1.0;
    last = m;
  }
  state.pos = pos;
  state.last = last;
}

// The most samples `frames` source frames can produce at `step`.
std::size_t output_bound(const ResampleState& state, std::size_t frames) {
  if (std::fabs(state.step - 1.0) < 0.000001) return frames;
  return static_cast<std::size_t>(static_cast<double>(frames) / state.step) + 2;
}

void convert_block(CaptureContext& context, const float* samples, std::size_t count) {
  context.scratch.clear();
  ensure_room(context.scratch, output_bound(context.resample, count / context.channels));
  downmix_resample_to_i16(context.resample, samples, count, context.channels, context.scratch);
  push_captured_samples(*context.buffer, context.scratch);
  zero_and_clear(context.float_scratch);
  zero_and_clear(context.scratch);
}

}  // namespace

SampleStore::SampleStore() : data_(std::make_unique<std::int16_t[]>(kCaptureBufferMaxSamples)) {}

SampleStore::~SampleStore() { wipe(std::span<std::int16_t>(data_.get(), kCaptureBufferMaxSamples)); }

float samples_rms(std::span<const std::int16_t> samples) {
  if (samples.empty()) return 0.0F;
  double sum = 0.0;
  for (std::int16_t s : samples) sum += static_cast<double>(s) * static_cast<double>(s);
  return static_cast<float>(std::sqrt(sum / static_cast<double>(samples.size())));
}

void push_captured_samples(CaptureBuffer& buffer, std::span<const std::int16_t> block) {
  const std::size_t n = block.size();
  if (n == 0) return;
  buffer.samples_received.fetch_add(n);
  const float rms = samples_rms(block);
  const float current = buffer.level.load(std::memory_order_relaxed);
  buffer.level.store(current > rms ? 0.28F * rms + 0.72F * current : rms, std::memory_order_relaxed);

  auto guard = buffer.samples.lock();
  if (guard.was_poisoned()) return;
  SampleStore& store = *guard;
  std::int16_t* data = store.data();
  if (n < kCaptureBufferMaxSamples) {
    std::size_t held = store.count();
    if (held + n > kCaptureBufferMaxSamples) {
      // The block fills the freed tail completely, so no dropped sample stays behind.
      const std::size_t drop = held + n - kCaptureBufferMaxSamples;
      std::memmove(data, data + drop, (held - drop) * sizeof(std::int16_t));
      held -= drop;
    }
    std::memcpy(data + held, block.data(), n * sizeof(std::int16_t));
    store.set_count(held + n);
  } else {
    wipe(std::span<std::int16_t>(data, kCaptureBufferMaxSamples));
    std::memcpy(data, block.data() + (n - kCaptureBufferMaxSamples),
                kCaptureBufferMaxSamples * sizeof(std::int16_t));
    store.set_count(kCaptureBufferMaxSamples);
  }
}

std::pair<std::vector<std::int16_t>, float> take_chunk_samples(CaptureBuffer& buffer, std::size_t n) {
  std::vector<std::int16_t> out(n, 0);
  {
    auto guard = buffer.samples.lock();
    if (guard.was_poisoned()) return {std::move(out), 0.0F};
    SampleStore& store = *guard;
    std::int16_t* data = store.data();
    const std::size_t held = store.count();
    const std::size_t taken = std::min(n, held);
    if (taken > 0) std::memcpy(out.data(), data, taken * sizeof(std::int16_t));
    // Past `count` the block is already zero, so zeroing [rest, held) zeroes all but the rest.
    const std::size_t rest = held - taken;
    std::memmove(data, data + taken, rest * sizeof(std::int16_t));
    wipe(std::span<std::int16_t>(data + rest, held - rest));
    store.set_count(rest);
  }
  const float rms = samples_rms(out);
  return {std::move(out), rms};
}

std::size_t buffered_samples(CaptureBuffer& buffer) {
  auto guard = buffer.samples.lock();
  if (guard.was_poisoned()) return 0;
  return guard->count();
}

void clear_capture_buffer(CaptureBuffer& buffer) {
  auto guard = buffer.samples.lock();
  if (guard.was_poisoned()) return;
  wipe(std::span<std::int16_t>(guard->data(), guard->count()));
  guard->set_count(0);
}

void wipe_capture_buffer(CaptureBuffer& buffer) {
  buffer.level.store(0.0F, std::memory_order_relaxed);
  clear_capture_buffer(buffer);
}

ResampleState ResampleState::for_rate(std::uint32_t source_rate_hz) {
  ResampleState state;
  state.step = static_cast<double>(std::max<std::uint32_t>(source_rate_hz, 1000)) / static_cast<double>(kCaptureRateHz);
  return state;
}

std::int16_t sample_to_i16(float x) {
  // Written without branches so that the conversion loops vectorise; NaN becomes 0.
  const float finite = x == x ? x : 0.0F;
  const float clamped = std::min(std::max(finite, -1.0F), 1.0F);
  // Within [-32768, 32767] after the clamp; the cast truncates toward zero.
  const float scaled = clamped * (clamped < 0.0F ? 32768.0F : 32767.0F);
  return static_cast<std::int16_t>(static_cast<std::int32_t>(scaled));
}

void downmix_resample_to_i16(ResampleState& state, const float* samples, std::size_t count, std::uint32_t channels,
                             std::vector<std::int16_t>& out) {
  if (channels == 0 || count < channels) return;
  const std::size_t frames = count / channels;
  switch (channels) {
    case 1: resample_frames<1>(state, samples, frames, channels, out); break;
    case 2: resample_frames<2>(state, samples, frames, channels, out); break;
    default: resample_frames<0>(state, samples, frames, channels, out); break;
  }
}

CaptureContext::CaptureContext(std::shared_ptr<CaptureBuffer> target, CaptureSampleFormat format,
                               std::uint32_t rate_hz, std::uint32_t channel_count)
    : resample(ResampleState::for_rate(rate_hz)), buffer(std::move(target)), channels(std::max<std::uint32_t>(channel_count, 1)) {
  scratch.reserve(kScratchSamples);
  if (format != CaptureSampleFormat::F32) float_scratch.reserve(kFloatScratchSamples);
}

CaptureContext::~CaptureContext() {
  zero_and_clear(float_scratch);
  zero_and_clear(scratch);
}

void capture_data_callback(CaptureContext& context, std::span<const float> block) {
  convert_block(context, block.data(), block.size());
}

void capture_data_callback(CaptureContext& context, std::span<const std::int16_t> block) {
  context.float_scratch.clear();
  ensure_room(context.float_scratch, block.size());
  for (std::int16_t x : block) context.float_scratch.push_back(static_cast<float>(x) * kI16Scale);
  convert_block(context, context.float_scratch.data(), context.float_scratch.size());
}

void capture_data_callback(CaptureContext& context, std::span<const std::uint16_t> block) {
  context.float_scratch.clear();
  ensure_room(context.float_scratch, block.size());
  for (std::uint16_t x : block) {
    context.float_scratch.push_back(static_cast<float>(static_cast<std::int32_t>(x) - 32768) * kI16Scale);
  }
  convert_block(context, context.float_scratch.data(), context.float_scratch.size());
}

}  // namespace kavro::audio
