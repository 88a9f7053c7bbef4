#pragma once
// The keyed hash and the perfect-hash slot rule of the embedded page tables. The build-time generator
// (tools/asset_gen) and the run-time lookup share this one header, so the two can never disagree.
//
// Scheme ("hash and displace"): a key hashes to three 32-bit values (g, f1, f2). The table holds one
// displacement pair (d1, d2) per bucket; the key's bucket is g % bucket count and its slot is
// (d2 + f1 * d1 + f2) % slot count, in wrapping 32-bit arithmetic. The generator picks the pairs so
// that every key lands in a slot of its own; a lookup reads that one slot and compares the key.
#include <array>
#include <cstdint>
#include <span>
#include <string_view>

namespace kavro::shell {

struct KeyHash {
  std::uint32_t g;
  std::uint32_t f1;
  std::uint32_t f2;
};

constexpr std::uint64_t mix64(std::uint64_t k) {
  k ^= k >> 33;
  k *= 0xff51afd7ed558ccdULL;
  k ^= k >> 33;
  k *= 0xc4ceb9fe1a85ec53ULL;
  k ^= k >> 33;
  return k;
}

constexpr KeyHash hash_key(std::string_view text, std::uint64_t key) {
  std::uint64_t h = 0xcbf29ce484222325ULL ^ key;
  for (char c : text) {
    h ^= static_cast<unsigned char>(c);
    h *= 0x100000001b3ULL;
  }
  const std::uint64_t a = mix64(h);
  const std::uint64_t b = mix64(h ^ key ^ 0x9e3779b97f4a7c15ULL);
  return {static_cast<std::uint32_t>(a >> 32), static_cast<std::uint32_t>(a),
          static_cast<std::uint32_t>(b >> 32)};
}

constexpr std::uint32_t displaced_slot(const KeyHash& h, std::uint32_t d1, std::uint32_t d2,
                                       std::uint32_t slots) {
  return (d2 + h.f1 * d1 + h.f2) % slots;
}

// A perfect-hash index over `slots` keys; the caller compares the key stored in the returned slot.
struct PerfectHashIndex {
  std::uint64_t key = 0;
  std::span<const std::array<std::uint32_t, 2>> displacements;
};

// The one candidate slot for `text`, or slots itself when the index is empty.
constexpr std::uint32_t candidate_slot(const PerfectHashIndex& index, std::string_view text,
                                       std::uint32_t slots) {
  if (slots == 0 || index.displacements.empty()) return slots;
  const KeyHash h = hash_key(text, index.key);
  const auto& d = index.displacements[h.g % index.displacements.size()];
  return displaced_slot(h, d[0], d[1], slots);
}

}  // namespace kavro::shell
