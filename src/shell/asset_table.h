#pragma once
// The embedded page files: a read-only table generated when the program is built (tools/asset_gen).
// Each file is stored as one Brotli stream under its path ("/index.html"); the table also carries
// the policy hashes: one for every script file, and per page the hashes of its inline scripts.
// Lookups are constant-time and allocate nothing.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "shell/asset_hash.h"

namespace kavro::shell {

enum class HashKind : std::uint8_t { script, style };

// A policy source text such as 'sha256-<base64>' (quotes included).
struct PolicyHash {
  std::string_view text;
  HashKind kind = HashKind::script;
};

struct AssetFile {
  std::string_view path;           // "/vendor/katex/katex.min.js"
  const unsigned char* stored = nullptr;  // the Brotli stream
  std::size_t stored_size = 0;
  std::size_t size = 0;            // bytes once decompressed
};

struct PageHashes {
  std::string_view path;  // "/index.html"
  std::span<const PolicyHash> hashes;
};

struct AssetTable {
  PerfectHashIndex file_index;
  std::span<const AssetFile> files;           // in slot order
  std::span<const PolicyHash> script_hashes;  // one per script file, in path order
  PerfectHashIndex page_index;
  std::span<const PageHashes> pages;          // in slot order
};

// The file stored under exactly `path`, or nullptr. Any thread.
const AssetFile* find_file(const AssetTable& table, std::string_view path);

// The inline-script hashes of the page at `path` (empty for a path that is no page). Any thread.
std::span<const PolicyHash> page_inline_hashes(const AssetTable& table, std::string_view path);

// The file's bytes. Fails only for a damaged table (a build fault). Any thread.
std::expected<std::vector<unsigned char>, std::string> decompress(const AssetFile& file);

}  // namespace kavro::shell
