// Coverage feedback for libFuzzer from code built by g++. g++ instruments with
// -fsanitize-coverage=trace-pc (a call at every basic block) but not with the guard or inline
// counters that libFuzzer reads, and libFuzzer 14 refuses trace-pc itself. So the call is answered
// here: each block transition (this block's address hashed with the previous one's) bumps one byte
// of a counter array in the section that libFuzzer scans as "extra counters". The fuzz targets link
// this object ahead of libFuzzer's runtime, whose own trace-pc entry is then left out.
//
// The comparison hooks of -fsanitize-coverage=trace-cmp are weak no-ops here: libFuzzer's own
// definitions (value profile) take their place in a fuzz target; any other program of a fuzz build
// runs with these.
#include <cstdint>

#define KAVRO_NO_COVERAGE __attribute__((no_sanitize_coverage, no_sanitize("address", "undefined")))

namespace {
constexpr std::uintptr_t kCounterBits = 16;
constexpr std::uintptr_t kCounterMask = (std::uintptr_t{1} << kCounterBits) - 1;
thread_local std::uintptr_t previous_block = 0;
}  // namespace

extern "C" {

__attribute__((section("__libfuzzer_extra_counters"), used))
std::uint8_t kavro_coverage_counters[std::uintptr_t{1} << kCounterBits];

KAVRO_NO_COVERAGE void __sanitizer_cov_trace_pc() {
  const auto pc = reinterpret_cast<std::uintptr_t>(__builtin_return_address(0));
  const std::uintptr_t block = (pc ^ (pc >> kCounterBits)) & kCounterMask;
  ++kavro_coverage_counters[block ^ previous_block];
  previous_block = block >> 1;
}

#define KAVRO_WEAK_HOOK(name, type) \
  __attribute__((weak)) KAVRO_NO_COVERAGE void name(type, type) {}
KAVRO_WEAK_HOOK(__sanitizer_cov_trace_cmp1, std::uint8_t)
KAVRO_WEAK_HOOK(__sanitizer_cov_trace_cmp2, std::uint16_t)
KAVRO_WEAK_HOOK(__sanitizer_cov_trace_cmp4, std::uint32_t)
KAVRO_WEAK_HOOK(__sanitizer_cov_trace_cmp8, std::uint64_t)
KAVRO_WEAK_HOOK(__sanitizer_cov_trace_const_cmp1, std::uint8_t)
KAVRO_WEAK_HOOK(__sanitizer_cov_trace_const_cmp2, std::uint16_t)
KAVRO_WEAK_HOOK(__sanitizer_cov_trace_const_cmp4, std::uint32_t)
KAVRO_WEAK_HOOK(__sanitizer_cov_trace_const_cmp8, std::uint64_t)
__attribute__((weak)) KAVRO_NO_COVERAGE void __sanitizer_cov_trace_switch(std::uint64_t, std::uint64_t*) {}
// libFuzzer has no hooks for floating-point comparisons; they carry no feedback for these readers.
KAVRO_NO_COVERAGE void __sanitizer_cov_trace_cmpf(float, float) {}
KAVRO_NO_COVERAGE void __sanitizer_cov_trace_cmpd(double, double) {}
}
