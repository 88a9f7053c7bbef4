/*
 * Hashes a rectangle of bytes row by row into one 64-bit value, reading row_bytes of each row and
 * skipping the stride's padding. Each row's whole 32-byte blocks feed four lanes, and its last 0
 * to 31 bytes feed a separate tail one byte at a time. At the end the lanes are folded together
 * and mixed with the tail. The tail's start depends on the seed, the row width and the row count,
 * so the same bytes in a different shape give a different digest.
 */
#include "platform/frame_digest.h"

#include <bit>
#include <cstring>

namespace kavro::platform {

namespace {

// Multiply-rotate rounds on four independent lanes (the shape of xxHash64), so a frame of 8 MB
// is read at memory speed.
constexpr std::uint64_t kPrime1 = 0x9E3779B185EBCA87ull;
constexpr std::uint64_t kPrime2 = 0xC2B2AE3D27D4EB4Full;
constexpr std::uint64_t kPrime3 = 0x165667B19E3779F9ull;

std::uint64_t round(std::uint64_t acc, std::uint64_t input) {
  acc += input * kPrime2;
  acc = std::rotl(acc, 31);
  return acc * kPrime1;
}

// memcpy reads eight bytes from any alignment, in the machine's byte order.
std::uint64_t load(const std::uint8_t* p) {
  std::uint64_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

std::uint64_t avalanche(std::uint64_t h) {
  h ^= h >> 33;
  h *= kPrime2;
  h ^= h >> 29;
  h *= kPrime3;
  h ^= h >> 32;
  return h;
}

}  // namespace

std::uint64_t digest_rows(const std::uint8_t* data, std::size_t stride, std::size_t row_bytes, std::uint32_t rows,
                          std::uint64_t seed) {
  std::uint64_t lane[4] = {seed + kPrime1 + kPrime2, seed + kPrime2, seed, seed - kPrime1};
  std::uint64_t tail = avalanche(seed ^ row_bytes ^ (static_cast<std::uint64_t>(rows) << 32));
  for (std::uint32_t y = 0; y < rows; ++y) {
    const std::uint8_t* p = data + static_cast<std::size_t>(y) * stride;
    const std::uint8_t* const end = p + row_bytes;
    // Example: with 70-byte rows, each row gives two 32-byte blocks to the lanes and 6 bytes to
    // the tail.
    for (; end - p >= 32; p += 32) {
      lane[0] = round(lane[0], load(p));
      lane[1] = round(lane[1], load(p + 8));
      lane[2] = round(lane[2], load(p + 16));
      lane[3] = round(lane[3], load(p + 24));
    }
    for (; p < end; ++p) tail = round(tail, *p);
  }
  std::uint64_t h = std::rotl(lane[0], 1) + std::rotl(lane[1], 7) + std::rotl(lane[2], 12) + std::rotl(lane[3], 18);
  for (std::uint64_t v : lane) h = (h ^ round(0, v)) * kPrime1 + kPrime3;
  return avalanche(h ^ tail);
}

}  // namespace kavro::platform
