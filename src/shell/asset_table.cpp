/*
 * Lookups and decompression over the generated asset table; each lookup hashes the path to its one
 * candidate slot and confirms it by comparing the stored path.
 */
#include "shell/asset_table.h"

#include <brotli/decode.h>
#include <fmt/format.h>

namespace kavro::shell {

const AssetFile* find_file(const AssetTable& table, std::string_view path) {
  const auto slots = static_cast<std::uint32_t>(table.files.size());
  const std::uint32_t slot = candidate_slot(table.file_index, path, slots);
  // candidate_slot returns slots for an empty index; any other string lands on some slot, so the
  // path comparison rejects unknown paths.
  if (slot >= slots) return nullptr;
  const AssetFile& file = table.files[slot];
  return file.path == path ? &file : nullptr;
}

std::span<const PolicyHash> page_inline_hashes(const AssetTable& table, std::string_view path) {
  const auto slots = static_cast<std::uint32_t>(table.pages.size());
  const std::uint32_t slot = candidate_slot(table.page_index, path, slots);
  if (slot >= slots || table.pages[slot].path != path) return {};
  return table.pages[slot].hashes;
}

std::expected<std::vector<unsigned char>, std::string> decompress(const AssetFile& file) {
  std::vector<unsigned char> out(file.size);
  std::size_t decoded = out.size();
  // A zero-length output buffer still needs a valid pointer for the decoder.
  unsigned char empty = 0;
  // decoded goes in as the buffer's capacity and comes back as the bytes written; any length other
  // than file.size counts as damage.
  const BrotliDecoderResult result = BrotliDecoderDecompress(
      file.stored_size, file.stored, &decoded, out.empty() ? &empty : out.data());
  if (result != BROTLI_DECODER_RESULT_SUCCESS || decoded != file.size) {
    return std::unexpected(fmt::format("embedded file {} is damaged", file.path));
  }
  return out;
}

}  // namespace kavro::shell
