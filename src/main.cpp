// Entry point of the Kavro desktop program.
#include <malloc.h>

#include <span>

#include "app/lifecycle.h"

int main(int argc, char** argv) {
  // Large blocks (screen frames, JPEGs, sound blocks) are mapped and unmapped on their own. By
  // default glibc raises this threshold after such a block is freed; from then on frames come from
  // the malloc arena of whichever thread made them, and those arenas stay resident for hours.
  // Few arenas: the program's threads mostly wait, and every arena keeps its own freed memory.
  mallopt(M_MMAP_THRESHOLD, 256 * 1024);
  mallopt(M_ARENA_MAX, 2);
  return kavro::app::program_entry(std::span<const char* const>(argv, static_cast<std::size_t>(argc)));
}
