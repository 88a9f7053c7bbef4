#include "platform/screen_source_scale.h"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "common/wiped_buffer.h"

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

// Exactly two thirds on both sides (1920 x 1080 to 1280 x 720): every 3 x 3 block of source
// pixels gives 2 x 2 output pixels, each axis weighing its three sources 2:1 and 1:2, so a pixel
// is an integer sum of weight 9. Plain integer loops the compiler vectorises, where the general
// taps cannot be.
template <std::uint32_t kChannels>
void reduce_two_thirds(const std::uint8_t* src, std::size_t src_stride, std::uint32_t src_width, std::uint8_t* dst,
                       std::size_t dst_stride, std::uint32_t dst_width, std::uint32_t dst_height,
                       std::uint16_t* upper, std::uint16_t* lower) {
  const std::size_t row_values = static_cast<std::size_t>(src_width) * kChannels;
  for (std::uint32_t block = 0; block < dst_height / 2; ++block) {
    const std::uint8_t* r0 = src + static_cast<std::size_t>(block) * 3 * src_stride;
    const std::uint8_t* r1 = r0 + src_stride;
    const std::uint8_t* r2 = r1 + src_stride;
    for (std::size_t i = 0; i < row_values; ++i) {
      upper[i] = static_cast<std::uint16_t>(2 * r0[i] + r1[i]);
      lower[i] = static_cast<std::uint16_t>(r1[i] + 2 * r2[i]);
    }
    std::uint8_t* d0 = dst + static_cast<std::size_t>(block) * 2 * dst_stride;
    std::uint8_t* d1 = d0 + dst_stride;
    for (const auto& [v, d] : {std::pair{upper, d0}, std::pair{lower, d1}}) {
      for (std::uint32_t x = 0; x < dst_width / 2; ++x) {
        const std::uint16_t* p = v + static_cast<std::size_t>(x) * 3 * kChannels;
        std::uint8_t* o = d + static_cast<std::size_t>(x) * 2 * kChannels;
        for (std::uint32_t c = 0; c < kChannels; ++c) {
          o[c] = static_cast<std::uint8_t>((2u * p[c] + p[kChannels + c] + 4u) / 9u);
          o[kChannels + c] = static_cast<std::uint8_t>((p[kChannels + c] + 2u * p[2 * kChannels + c] + 4u) / 9u);
        }
      }
    }
  }
}

}  // namespace

void reduce_by_area(const std::uint8_t* src, std::size_t src_stride, std::uint32_t src_width,
                    std::uint32_t src_height, std::uint32_t channels, std::uint8_t* dst, std::size_t dst_stride,
                    std::uint32_t dst_width, std::uint32_t dst_height) {
  if (static_cast<std::uint64_t>(dst_width) * 3 == static_cast<std::uint64_t>(src_width) * 2 &&
      static_cast<std::uint64_t>(dst_height) * 3 == static_cast<std::uint64_t>(src_height) * 2 &&
      (channels == 1 || channels == 4)) {
    const std::size_t row_values = static_cast<std::size_t>(src_width) * channels;
    std::vector<std::uint16_t> rows(2 * row_values);
    if (channels == 4) {
      reduce_two_thirds<4>(src, src_stride, src_width, dst, dst_stride, dst_width, dst_height, rows.data(),
                           rows.data() + row_values);
    } else {
      reduce_two_thirds<1>(src, src_stride, src_width, dst, dst_stride, dst_width, dst_height, rows.data(),
                           rows.data() + row_values);
    }
    wipe_allocation(rows);
    return;
  }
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
  wipe_allocation(vertical);
}

}  // namespace kavro::platform
