#include "common/allocator.h"

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

namespace kavro {

void use_program_allocator_settings() {
  // By default glibc raises the mapping threshold after such a block is freed; from then on frames
  // come from the malloc arena of whichever thread made them, and those arenas stay resident for
  // hours. Few arenas: the program's threads mostly wait, and every arena keeps its own freed memory.
  mallopt(M_MMAP_THRESHOLD, 256 * 1024);
  mallopt(M_ARENA_MAX, 2);
}

void prefault_pages(void* data, std::size_t size) noexcept {
#ifdef MADV_POPULATE_WRITE
  static const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  // Whole pages inside the block only: a page it shares with its neighbours is theirs to touch.
  const auto start = reinterpret_cast<std::uintptr_t>(data);
  const std::uintptr_t begin = (start + page - 1) / page * page;
  const std::uintptr_t end = (start + size) / page * page;
  if (end > begin) (void)madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_WRITE);
#else
  (void)data;
  (void)size;
#endif
}

std::vector<std::uint8_t> prefaulted_bytes(std::size_t size) {
  std::vector<std::uint8_t> bytes;
  bytes.reserve(size);
  prefault_pages(bytes.data(), size);
  bytes.resize(size);
  return bytes;
}

}  // namespace kavro
