/*
 * Checks the WAV writer. encode_wav_mono16 turns 16-bit mono samples and a rate into a 44-byte
 * header followed by the sample bytes. wav_header builds the header alone from a sample count and
 * a rate. The two helpers read little-endian fields at fixed header offsets, so most tests check
 * single fields rather than whole files.
 */
#include "audio/wav.h"

#include <vector>

#include <gtest/gtest.h>

namespace kavro::audio {
namespace {

// Puts the four bytes together least significant first, the order used by the WAV header's numeric
// fields.
std::uint32_t u32_at(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}
std::uint16_t u16_at(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }

TEST(Wav, OneSampleFileByteForByte) {
  const std::vector<std::int16_t> samples{0x1234};
  const auto bytes = encode_wav_mono16(samples, 16000);
  // The RIFF size 38 is the 36 header bytes after the size field plus 2 data bytes. The one sample
  // 0x1234 is stored low byte first.
  const std::vector<std::uint8_t> want{
      'R', 'I', 'F', 'F', 38, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ',
      16, 0, 0, 0,                  // format chunk size
      1, 0, 1, 0,                   // PCM, mono
      0x80, 0x3E, 0, 0,             // 16000 Hz
      0x00, 0x7D, 0, 0,             // 32000 bytes per second
      2, 0, 16, 0,                  // block align, bits per sample
      'd', 'a', 't', 'a', 2, 0, 0, 0, 0x34, 0x12};
  EXPECT_EQ(bytes, want);
}

// Offset 4 is the RIFF size and offset 40 the data size. With no samples they are 36 and 0.
TEST(Wav, EmptyInputIsTheHeaderAlone) {
  const auto bytes = encode_wav_mono16({}, 16000);
  ASSERT_EQ(bytes.size(), 44u);
  EXPECT_EQ(u32_at(&bytes[4]), 36u);
  EXPECT_EQ(u32_at(&bytes[40]), 0u);
}

TEST(Wav, RateIsWrittenAsGivenAndSamplesAsTwosComplement) {
  // Two's complement, low byte first: -2 is 0xFFFE, so FE FF, and -32768 is 0x8000, so 00 80.
  const std::vector<std::int16_t> samples{-2, 32767, -32768, 0};
  const auto bytes = encode_wav_mono16(samples, 8000);
  ASSERT_EQ(bytes.size(), 52u);
  EXPECT_EQ(u32_at(&bytes[24]), 8000u);
  // The byte rate is the rate times two bytes per mono 16-bit frame: 8000 × 2 = 16000.
  EXPECT_EQ(u32_at(&bytes[28]), 16000u);
  EXPECT_EQ(u16_at(&bytes[22]), 1u);
  EXPECT_EQ(u16_at(&bytes[34]), 16u);
  const std::vector<std::uint8_t> data(bytes.begin() + 44, bytes.end());
  EXPECT_EQ(data, (std::vector<std::uint8_t>{0xFE, 0xFF, 0xFF, 0x7F, 0x00, 0x80, 0x00, 0x00}));
}

TEST(Wav, ChunkOfTenSeconds) {
  // 160000 samples of 2 bytes give 320000 data bytes, 320044 bytes of file and a RIFF size of
  // 320036.
  const std::vector<std::int16_t> samples(160000, 5);
  const auto bytes = encode_wav_mono16(samples, 16000);
  EXPECT_EQ(bytes.size(), 320044u);
  EXPECT_EQ(u32_at(&bytes[40]), 320000u);
  EXPECT_EQ(u32_at(&bytes[4]), 320036u);
}

TEST(Wav, HugeInputsClampTheLengthsAndTheByteRateWraps) {
  // 2147483630 samples would need 4294967260 data bytes. The data size is clamped to 4294967259,
  // so that 36 plus it still fits in 32 bits, and the RIFF size is clamped to 4294967295.
  const auto h = wav_header(2147483630ULL, 16000);
  EXPECT_EQ(u32_at(&h[40]), 4294967259u);
  EXPECT_EQ(u32_at(&h[4]), 4294967295u);
  // One sample fewer needs 4294967258 bytes, which fits and is written exactly.
  const auto at_bound = wav_header(2147483629ULL, 16000);
  EXPECT_EQ(u32_at(&at_bound[40]), 4294967258u);
  // 0x80000001 × 2 is 0x100000002, and only its low 32 bits, 2, are written.
  const auto wrapped = wav_header(0, 0x80000001U);
  EXPECT_EQ(u32_at(&wrapped[28]), 2u);
}

}  // namespace
}  // namespace kavro::audio
