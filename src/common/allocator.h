#pragma once
// How the program's allocator hands out and gives back large blocks. Set once, first thing in
// main, before any thread starts; the benchmarks that measure the program's own steps set it too,
// so their figures include what the program's blocks cost (each large block's pages are faulted in
// afresh).
namespace kavro {

// Large blocks (screen frames, JPEGs, sound blocks) are mapped and unmapped on their own; few
// malloc arenas.
void use_program_allocator_settings();

}  // namespace kavro
