// Entry point of the Kavro desktop program.
#include <span>

#include "app/lifecycle.h"
#include "common/allocator.h"

int main(int argc, char** argv) {
  kavro::use_program_allocator_settings();
  return kavro::app::program_entry(std::span<const char* const>(argv, static_cast<std::size_t>(argc)));
}
