#pragma once
// WAV files of one channel's chunk: 16-bit PCM, mono, a 44-byte header and the samples as given.
// The recording session encodes every chunk of each channel with kCaptureRateHz.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace kavro::audio {

inline constexpr std::size_t kWavHeaderBytes = 44;
// The largest data length, so that the RIFF size (data length + 36) still fits 32 bits.
inline constexpr std::uint32_t kWavMaxDataBytes = 4294967259U;

// The header of a file holding `sample_count` samples at `rate_hz` (data length clamped).
std::array<std::uint8_t, kWavHeaderBytes> wav_header(std::size_t sample_count, std::uint32_t rate_hz);

// A complete file: the header and the samples, little-endian; one allocation of the final size. The
// caller owns the bytes (they hold lesson audio: zero them when done). Any thread.
std::vector<std::uint8_t> encode_wav_mono16(std::span<const std::int16_t> samples, std::uint32_t rate_hz);

}  // namespace kavro::audio
