#include "platform/screen_source_scale.h"

#include <sodium.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace kavro::platform {

namespace {

// Vertical weights have 8 bits, so the vertical pass runs in 16-bit lanes (one multiply per
// value for the vectoriser) and keeps 8 bits below the byte for the horizontal pass; horizontal
// weights have 14 bits and sum in 32 bits.
constexpr int kRowWeightBits = 8;
constexpr int kWeightBits = 14;
constexpr int kFractionBits = kRowWeightBits;

// For every output index: the first source index it covers and the weights of the source indexes
// from there on (summing to 1 << weight_bits).
struct Taps {
  std::vector<std::uint32_t> first;
  std::vector<std::uint32_t> offset;  // into weights; offset[i + 1] - offset[i] taps
  std::vector<std::uint16_t> weights;
};

Taps make_taps(std::uint32_t src_len, std::uint32_t dst_len, int weight_bits) {
  const std::uint32_t weight_one = 1u << weight_bits;
  Taps taps;
  taps.first.reserve(dst_len);
  taps.offset.reserve(dst_len + 1);
  const double scale = static_cast<double>(src_len) / dst_len;
  for (std::uint32_t i = 0; i < dst_len; ++i) {
    const double a = i * scale;
    const double b = std::min((i + 1) * scale, static_cast<double>(src_len));
    const auto k0 = static_cast<std::uint32_t>(std::floor(a));
    const auto k1 = std::min(src_len, static_cast<std::uint32_t>(std::ceil(b - 1e-9)));
    taps.first.push_back(k0);
    taps.offset.push_back(static_cast<std::uint32_t>(taps.weights.size()));
    std::uint32_t sum = 0;
    std::size_t largest = taps.weights.size();
    for (std::uint32_t k = k0; k < std::max(k1, k0 + 1); ++k) {
      const double overlap = std::min(b, k + 1.0) - std::max(a, static_cast<double>(k));
      const auto w = static_cast<std::uint16_t>(std::lround(std::max(overlap, 0.0) / (b - a) * weight_one));
      if (largest == taps.weights.size() || w > taps.weights[largest]) largest = taps.weights.size();
      taps.weights.push_back(w);
      sum += w;
    }
    // Rounding leftovers go to the largest tap, so a flat area stays exactly flat.
    taps.weights[largest] = static_cast<std::uint16_t>(static_cast<int>(taps.weights[largest]) +
                                                       static_cast<int>(weight_one) - static_cast<int>(sum));
  }
  taps.offset.push_back(static_cast<std::uint32_t>(taps.weights.size()));
  return taps;
}

template <std::uint32_t kChannels>
void horizontal_pass(const Taps& columns, const std::uint16_t* vertical, std::uint8_t* d, std::uint32_t dst_width,
                     std::uint32_t channels_at_run_time) {
  const std::uint32_t channels = kChannels != 0 ? kChannels : channels_at_run_time;
  constexpr int kTotal = kWeightBits + kFractionBits;
  for (std::uint32_t x = 0; x < dst_width; ++x, d += channels) {
    std::uint32_t sum[4] = {};
    const std::uint16_t* v = vertical + static_cast<std::size_t>(columns.first[x]) * channels;
    const std::uint32_t end = columns.offset[x + 1];
    if constexpr (kChannels != 0) {
      for (std::uint32_t t = columns.offset[x]; t < end; ++t, v += kChannels) {
        const std::uint32_t w = columns.weights[t];
        for (std::uint32_t c = 0; c < kChannels; ++c) sum[c] += w * v[c];
      }
      for (std::uint32_t c = 0; c < kChannels; ++c) {
        d[c] = static_cast<std::uint8_t>((sum[c] + (1u << (kTotal - 1))) >> kTotal);
      }
    } else {
      for (std::uint32_t c = 0; c < channels; ++c) {
        std::uint32_t total = 0;
        const std::uint16_t* p = v + c;
        for (std::uint32_t t = columns.offset[x]; t < end; ++t, p += channels) total += columns.weights[t] * *p;
        d[c] = static_cast<std::uint8_t>((total + (1u << (kTotal - 1))) >> kTotal);
      }
    }
  }
}

}  // namespace

void reduce_by_area(const std::uint8_t* src, std::size_t src_stride, std::uint32_t src_width,
                    std::uint32_t src_height, std::uint32_t channels, std::uint8_t* dst, std::size_t dst_stride,
                    std::uint32_t dst_width, std::uint32_t dst_height) {
  const Taps columns = make_taps(src_width, dst_width, kWeightBits);
  const Taps rows = make_taps(src_height, dst_height, kRowWeightBits);
  const std::size_t row_values = static_cast<std::size_t>(src_width) * channels;
  std::vector<std::uint16_t> vertical(row_values);

  for (std::uint32_t y = 0; y < dst_height; ++y) {
    // Vertical pass: the weighted sum of the covered source rows (at most 255 * 256).
    std::uint16_t* v = vertical.data();
    const std::uint32_t first_tap = rows.offset[y];
    {
      const auto w = static_cast<std::uint16_t>(rows.weights[first_tap]);
      const std::uint8_t* s = src + rows.first[y] * src_stride;
      for (std::size_t i = 0; i < row_values; ++i) v[i] = static_cast<std::uint16_t>(w * s[i]);
    }
    for (std::uint32_t t = first_tap + 1; t < rows.offset[y + 1]; ++t) {
      const auto w = static_cast<std::uint16_t>(rows.weights[t]);
      const std::uint8_t* s = src + (rows.first[y] + (t - first_tap)) * src_stride;
      for (std::size_t i = 0; i < row_values; ++i) v[i] = static_cast<std::uint16_t>(v[i] + w * s[i]);
    }
    std::uint8_t* d = dst + y * dst_stride;
    switch (channels) {
      case 1: horizontal_pass<1>(columns, v, d, dst_width, channels); break;
      case 3: horizontal_pass<3>(columns, v, d, dst_width, channels); break;
      case 4: horizontal_pass<4>(columns, v, d, dst_width, channels); break;
      default: horizontal_pass<0>(columns, v, d, dst_width, channels); break;
    }
  }
  sodium_memzero(vertical.data(), vertical.capacity() * sizeof(std::uint16_t));
}

}  // namespace kavro::platform
