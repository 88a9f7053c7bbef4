#include "test_support.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace kavro::outbox::testing {
namespace fs = std::filesystem;

namespace {
std::uint8_t pattern_byte(std::size_t position, std::uint64_t seed) {
  std::uint64_t x = (position + 1) * 0x9E3779B97F4A7C15ull ^ (seed * 0xBF58476D1CE4E5B9ull);
  x ^= x >> 29;
  return static_cast<std::uint8_t>(x ^ (x >> 13));
}
}  // namespace

std::vector<std::uint8_t> pattern_bytes(std::size_t size, std::uint64_t seed) {
  std::vector<std::uint8_t> bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = pattern_byte(i, seed);
  return bytes;
}

bool matches_pattern(const std::string& content, std::size_t size, std::uint64_t seed) {
  if (content.size() != size) return false;
  for (std::size_t i = 0; i < size; ++i) {
    if (static_cast<std::uint8_t>(content[i]) != pattern_byte(i, seed)) return false;
  }
  return true;
}

std::uint64_t tutor_seed(std::uint64_t index) { return index * 3 + 1; }
std::uint64_t student_seed(std::uint64_t index) { return index * 3 + 2; }
std::uint64_t jpeg_seed(std::uint64_t index) { return index * 3 + 3; }

AudioChunkUpload make_chunk(const std::string& session_id, std::uint64_t index, std::size_t wav_size) {
  AudioChunkUpload chunk;
  chunk.session_id = session_id;
  chunk.chunk_index = index;
  chunk.start_ms = index * 10000;
  chunk.end_ms = index * 10000 + 10000;
  chunk.sample_rate = 16000;
  chunk.tutor_rms = 812.5f;
  chunk.student_rms = 0.1f;
  chunk.screenshots_count = index;
  chunk.screenshots_discarded = 1;
  chunk.tutor_wav = PayloadBuffer(pattern_bytes(wav_size, tutor_seed(index)));
  chunk.student_wav = PayloadBuffer(pattern_bytes(wav_size, student_seed(index)));
  return chunk;
}

ScreenshotUpload make_screenshot(const std::string& session_id, std::uint64_t index, std::size_t jpeg_size) {
  ScreenshotUpload shot;
  shot.session_id = session_id;
  shot.screenshot_index = index;
  shot.timestamp_ms = 1733990000000 + index;
  shot.width = 1920;
  shot.height = 1080;
  shot.diff_pct = 12.5f;
  shot.hamming_distance = 17;
  shot.screenshots_count = index + 1;
  shot.screenshots_discarded = 2;
  shot.jpeg = PayloadBuffer(pattern_bytes(jpeg_size, jpeg_seed(index)));
  return shot;
}

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void write_text(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

bool all_zero(std::span<const std::uint8_t> bytes) {
  return std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == 0; });
}

std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    names.push_back(it->path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

unsigned mode_of(const fs::path& path) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

}  // namespace kavro::outbox::testing
