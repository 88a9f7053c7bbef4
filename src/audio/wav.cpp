#include "audio/wav.h"

#include <algorithm>

namespace kavro::audio {
namespace {

void put_u16(std::uint8_t* at, std::uint16_t v) {
  at[0] = static_cast<std::uint8_t>(v & 0xFFU);
  at[1] = static_cast<std::uint8_t>(v >> 8);
}

void put_u32(std::uint8_t* at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<std::uint8_t>((v >> (8 * i)) & 0xFFU);
}

void put_tag(std::uint8_t* at, const char (&tag)[5]) { std::copy(tag, tag + 4, at); }

std::uint32_t data_length(std::size_t sample_count) {
  // 2n without overflow: anything above the bound is clamped to it.
  if (sample_count > kWavMaxDataBytes / 2) return kWavMaxDataBytes;
  return static_cast<std::uint32_t>(sample_count * 2);
}

}  // namespace

std::array<std::uint8_t, kWavHeaderBytes> wav_header(std::size_t sample_count, std::uint32_t rate_hz) {
  const std::uint32_t length = data_length(sample_count);
  std::array<std::uint8_t, kWavHeaderBytes> h{};
  put_tag(&h[0], "RIFF");
  put_u32(&h[4], length + 36);
  put_tag(&h[8], "WAVE");
  put_tag(&h[12], "fmt ");
  put_u32(&h[16], 16);
  put_u16(&h[20], 1);
  put_u16(&h[22], 1);
  put_u32(&h[24], rate_hz);
  put_u32(&h[28], rate_hz * 2U);  // wraps modulo 2^32 by design
  put_u16(&h[32], 2);
  put_u16(&h[34], 16);
  put_tag(&h[36], "data");
  put_u32(&h[40], length);
  return h;
}

std::vector<std::uint8_t> encode_wav_mono16(std::span<const std::int16_t> samples, std::uint32_t rate_hz) {
  const std::size_t written = std::min<std::size_t>(samples.size(), data_length(samples.size()) / 2);
  std::vector<std::uint8_t> out;
  out.reserve(kWavHeaderBytes + written * 2);
  const auto header = wav_header(samples.size(), rate_hz);
  out.insert(out.end(), header.begin(), header.end());
  out.resize(kWavHeaderBytes + written * 2);
  std::uint8_t* at = out.data() + kWavHeaderBytes;
  for (std::size_t i = 0; i < written; ++i) {
    put_u16(at + 2 * i, static_cast<std::uint16_t>(samples[i]));
  }
  return out;
}

}  // namespace kavro::audio
