#pragma once
// Measuring captured tones: their frequency from the zero crossings and the part that carries signal.
#include <cmath>
#include <cstdint>
#include <span>
#include <vector>

namespace kavro::audio::testing {

// The frequency of a steady tone from its rising zero crossings (interpolated between samples); 0 when
// fewer than two crossings are found.
inline double estimate_frequency(std::span<const std::int16_t> samples, double rate_hz) {
  double first = -1.0;
  double last = -1.0;
  int crossings = 0;
  for (std::size_t i = 1; i < samples.size(); ++i) {
    const double a = samples[i - 1];
    const double b = samples[i];
    if (a < 0.0 && b >= 0.0) {
      const double t = static_cast<double>(i - 1) + (-a) / (b - a);
      if (first < 0.0) first = t;
      last = t;
      ++crossings;
    }
  }
  if (crossings < 2 || last <= first) return 0.0;
  return (crossings - 1) * rate_hz / (last - first);
}

// The samples from the first one whose magnitude reaches `threshold` on.
inline std::span<const std::int16_t> from_signal(std::span<const std::int16_t> samples, int threshold = 200) {
  std::size_t i = 0;
  while (i < samples.size() && std::abs(static_cast<int>(samples[i])) < threshold) ++i;
  return samples.subspan(i);
}

// Interleaved float sine: `frames` frames of `channels` channels, starting at frame `offset`.
inline void sine_into(float* out, std::size_t frames, std::uint32_t channels, double freq, double rate, float amplitude,
                      std::uint64_t offset) {
  for (std::size_t f = 0; f < frames; ++f) {
    const float v = amplitude * static_cast<float>(std::sin(2.0 * M_PI * freq * static_cast<double>(offset + f) / rate));
    for (std::uint32_t c = 0; c < channels; ++c) out[f * channels + c] = v;
  }
}

}  // namespace kavro::audio::testing
