#include "common/allocator.h"

#include <malloc.h>

namespace kavro {

void use_program_allocator_settings() {
  // By default glibc raises the mapping threshold after such a block is freed; from then on frames
  // come from the malloc arena of whichever thread made them, and those arenas stay resident for
  // hours. Few arenas: the program's threads mostly wait, and every arena keeps its own freed memory.
  mallopt(M_MMAP_THRESHOLD, 256 * 1024);
  mallopt(M_ARENA_MAX, 2);
}

}  // namespace kavro
