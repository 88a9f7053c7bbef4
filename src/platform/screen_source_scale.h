#pragma once
// Picture reduction by area averaging (what a "halftone" screen copy does): every output pixel
// is the mean of the source area it covers, partial pixels weighted by their share. Fixed point,
// separable, byte channels; used for screen frames and the face detector's reduced copy.
#include <cstddef>
#include <cstdint>

namespace kavro::platform {

// Reduces a src_width x src_height picture of `channels` bytes per pixel (rows src_stride bytes
// apart) to dst_width x dst_height (rows dst_stride bytes apart). Each output side must be at
// least 1 and at most its source side. Every channel byte is averaged alike. Any thread; the
// working rows it allocates are zeroed before they are released.
void reduce_by_area(const std::uint8_t* src, std::size_t src_stride, std::uint32_t src_width,
                    std::uint32_t src_height, std::uint32_t channels, std::uint8_t* dst, std::size_t dst_stride,
                    std::uint32_t dst_width, std::uint32_t dst_height);

}  // namespace kavro::platform
