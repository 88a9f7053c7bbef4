#pragma once
// How the program's allocator hands out and gives back large blocks, and large blocks made resident
// in one go. The settings are made once, first thing in main, before any thread starts; the
// benchmarks that measure the program's own steps make them too, so their figures include what the
// program's blocks cost (each large block's pages are faulted in afresh).
#include <cstddef>
#include <cstdint>
#include <vector>

namespace kavro {

// Large blocks (screen frames, JPEGs, sound blocks) are mapped and unmapped on their own; few
// malloc arenas.
void use_program_allocator_settings();

// Makes the pages of [data, data + size) resident and writable in one call, rather than one fault
// per page as each is first written: for a large block about to be written whole. On a virtual
// machine a fault can cost far more than a page's share of this call (15 us against about 1 us on
// the machine the benchmarks ran on). Pages already resident stay as they are; where the kernel
// cannot do it (before Linux 5.14, other systems) nothing happens and the pages fault as before.
// Any thread.
void prefault_pages(void* data, std::size_t size) noexcept;

// `size` zero bytes whose pages were made resident in one call (prefault_pages).
std::vector<std::uint8_t> prefaulted_bytes(std::size_t size);

}  // namespace kavro
