#pragma once
// The check of the fuzz targets: a broken invariant ends the run as a crash, which libFuzzer
// reports and saves as an input to replay.
#include <cstdio>
#include <cstdlib>

namespace kavro::fuzz {

inline void require(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "fuzz check failed: %s\n", what);
    std::abort();
  }
}

}  // namespace kavro::fuzz
