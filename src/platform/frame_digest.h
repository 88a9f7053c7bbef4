#pragma once
// A 64-bit digest of picture rows: tells a screen whose pixels did not change from one that did,
// without keeping a copy of the pixels. Not cryptographic: equal pictures give equal digests,
// different ones the same digest about once in 2^64 (a missed change then skips one screenshot).
#include <cstddef>
#include <cstdint>

namespace kavro::platform {

// The digest of `rows` rows of `row_bytes` bytes each, `stride` bytes apart (padding between rows
// is not read), mixed with `seed` (what else must match: sizes, pixel format). Pure; any thread.
std::uint64_t digest_rows(const std::uint8_t* data, std::size_t stride, std::size_t row_bytes, std::uint32_t rows,
                          std::uint64_t seed);

}  // namespace kavro::platform
