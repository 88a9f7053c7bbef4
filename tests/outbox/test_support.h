#pragma once
// Helpers shared by the outbox tests: private temporary folders, payloads whose every byte can be
// checked, and small file utilities.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "outbox/items.h"
#include "support/temp_dir.h"

namespace kavro::outbox::testing {

using kavro::test::TempDir;

// `size` bytes whose content follows from (`seed`, position), so a reader can tell a complete file
// from a truncated or mixed one.
std::vector<std::uint8_t> pattern_bytes(std::size_t size, std::uint64_t seed);
bool matches_pattern(const std::string& content, std::size_t size, std::uint64_t seed);

// Seeds of the payloads made by the helpers below, from the item's index.
std::uint64_t tutor_seed(std::uint64_t index);
std::uint64_t student_seed(std::uint64_t index);
std::uint64_t jpeg_seed(std::uint64_t index);

AudioChunkUpload make_chunk(const std::string& session_id, std::uint64_t index, std::size_t wav_size);
ScreenshotUpload make_screenshot(const std::string& session_id, std::uint64_t index, std::size_t jpeg_size);

std::string read_text(const std::filesystem::path& path);
void write_text(const std::filesystem::path& path, const std::string& text);
bool all_zero(std::span<const std::uint8_t> bytes);
// The names in a folder, sorted; empty when it can't be listed.
std::vector<std::string> names_in(const std::filesystem::path& folder);
unsigned mode_of(const std::filesystem::path& path);

}  // namespace kavro::outbox::testing
