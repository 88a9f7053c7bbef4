// Build-time generator of the embedded page table.
//
//   kavro_asset_gen --manifest LIST --output FILE.cpp --function ns::name
//
// LIST holds one file per line: the served path ("/index.html"), a tab, the source file. The output
// defines `const kavro::shell::AssetTable& ns::name()` with every file Brotli-compressed under a
// perfect-hash index, the SHA-256 policy hash of every script file, and per page the hashes of its
// inline scripts. The output is the same for the same input, so rebuilds are reproducible.
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <brotli/encode.h>
#include <sodium.h>

#include "shell/asset_hash.h"

namespace {

using kavro::shell::displaced_slot;
using kavro::shell::hash_key;
using kavro::shell::KeyHash;

struct Options {
  std::string manifest;
  std::string output;
  std::string function;
};

struct Entry {
  std::string path;
  std::string source;
  std::string content;
  std::string stored;
};

[[noreturn]] void fail(const std::string& message) {
  std::fprintf(stderr, "kavro_asset_gen: %s\n", message.c_str());
  std::exit(1);
}

std::optional<std::string> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream out;
  out << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return std::move(out).str();
}

bool ends_with(std::string_view text, std::string_view tail) {
  return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

bool starts_with_nocase(std::string_view text, std::size_t at, std::string_view word) {
  if (text.size() - at < word.size()) return false;
  return lower(text.substr(at, word.size())) == word;
}

// The exact text of every inline script element (one without a src attribute) of an HTML page.
std::vector<std::string> inline_scripts(std::string_view html) {
  std::vector<std::string> scripts;
  std::size_t pos = 0;
  while ((pos = html.find('<', pos)) != std::string_view::npos) {
    if (html.compare(pos, 4, "<!--") == 0) {
      const std::size_t end = html.find("-->", pos + 4);
      if (end == std::string_view::npos) break;
      pos = end + 3;
      continue;
    }
    const bool is_script =
        starts_with_nocase(html, pos, "<script") && pos + 7 < html.size() &&
        (std::isspace(static_cast<unsigned char>(html[pos + 7])) || html[pos + 7] == '>' ||
         html[pos + 7] == '/');
    if (!is_script) {
      ++pos;
      continue;
    }
    std::size_t i = pos + 7;
    bool has_src = false;
    while (i < html.size() && html[i] != '>') {
      if (std::isspace(static_cast<unsigned char>(html[i])) || html[i] == '/') {
        ++i;
        continue;
      }
      const std::size_t name_start = i;
      while (i < html.size() && !std::isspace(static_cast<unsigned char>(html[i])) &&
             html[i] != '=' && html[i] != '>' && html[i] != '/') {
        ++i;
      }
      if (lower(html.substr(name_start, i - name_start)) == "src") has_src = true;
      while (i < html.size() && std::isspace(static_cast<unsigned char>(html[i]))) ++i;
      if (i < html.size() && html[i] == '=') {
        ++i;
        while (i < html.size() && std::isspace(static_cast<unsigned char>(html[i]))) ++i;
        if (i < html.size() && (html[i] == '"' || html[i] == '\'')) {
          const char quote = html[i];
          const std::size_t close = html.find(quote, i + 1);
          i = close == std::string_view::npos ? html.size() : close + 1;
        } else {
          while (i < html.size() && !std::isspace(static_cast<unsigned char>(html[i])) &&
                 html[i] != '>') {
            ++i;
          }
        }
      }
    }
    if (i >= html.size()) break;
    const std::size_t body = i + 1;
    std::size_t end = body;
    while (end < html.size() && !starts_with_nocase(html, end, "</script")) ++end;
    if (!has_src) scripts.emplace_back(html.substr(body, end - body));
    pos = end;
  }
  return scripts;
}

std::string sha256_source(std::string_view bytes) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  char b64[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)];
  sodium_bin2base64(b64, sizeof b64, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
  return "'sha256-" + std::string(b64) + "'";
}

BrotliEncoderMode mode_for(std::string_view path) {
  if (ends_with(path, ".woff") || ends_with(path, ".woff2") || ends_with(path, ".ttf") ||
      ends_with(path, ".otf")) {
    return BROTLI_MODE_FONT;
  }
  if (ends_with(path, ".js") || ends_with(path, ".css") || ends_with(path, ".html") ||
      ends_with(path, ".txt") || ends_with(path, ".json") || ends_with(path, ".svg")) {
    return BROTLI_MODE_TEXT;
  }
  return BROTLI_MODE_GENERIC;
}

std::string compress(const Entry& entry) {
  std::string out(BrotliEncoderMaxCompressedSize(entry.content.size()) + 16, '\0');
  std::size_t size = out.size();
  const bool ok = BrotliEncoderCompress(
      BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, mode_for(entry.path), entry.content.size(),
      reinterpret_cast<const uint8_t*>(entry.content.data()), &size,
      reinterpret_cast<uint8_t*>(out.data()));
  if (!ok) fail("Brotli could not compress " + entry.source);
  out.resize(size);
  return out;
}

struct PerfectHash {
  std::uint64_t key = 0;
  std::vector<std::array<std::uint32_t, 2>> displacements;
  std::vector<std::size_t> slot_of;  // key index -> slot
};

// Builds the displacement table for `keys`; tries hash keys from a fixed sequence until one works.
PerfectHash build_perfect_hash(const std::vector<std::string>& keys) {
  PerfectHash result;
  const auto n = static_cast<std::uint32_t>(keys.size());
  if (n == 0) return result;
  constexpr std::uint32_t kLambda = 5;
  const std::uint32_t buckets = (n + kLambda - 1) / kLambda;
  std::uint64_t seed = 0x6b6176726f2d7569ULL;  // "kavro-ui"
  for (int attempt = 0; attempt < 1000; ++attempt, seed = kavro::shell::mix64(seed + 1)) {
    std::vector<KeyHash> hashes;
    for (const auto& k : keys) hashes.push_back(hash_key(k, seed));
    std::vector<std::vector<std::uint32_t>> members(buckets);
    for (std::uint32_t i = 0; i < n; ++i) members[hashes[i].g % buckets].push_back(i);
    std::vector<std::uint32_t> order(buckets);
    for (std::uint32_t b = 0; b < buckets; ++b) order[b] = b;
    std::stable_sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
      return members[a].size() > members[b].size();
    });
    std::vector<std::optional<std::uint32_t>> taken(n);
    std::vector<std::array<std::uint32_t, 2>> displacements(buckets, {0, 0});
    bool all_placed = true;
    for (std::uint32_t b : order) {
      bool placed = false;
      for (std::uint32_t d1 = 0; d1 < n && !placed; ++d1) {
        for (std::uint32_t d2 = 0; d2 < n && !placed; ++d2) {
          std::vector<std::uint32_t> slots;
          bool fits = true;
          for (std::uint32_t key : members[b]) {
            const std::uint32_t slot = displaced_slot(hashes[key], d1, d2, n);
            if (taken[slot] || std::find(slots.begin(), slots.end(), slot) != slots.end()) {
              fits = false;
              break;
            }
            slots.push_back(slot);
          }
          if (!fits) continue;
          for (std::size_t i = 0; i < slots.size(); ++i) taken[slots[i]] = members[b][i];
          displacements[b] = {d1, d2};
          placed = true;
        }
      }
      if (!placed) {
        all_placed = false;
        break;
      }
    }
    if (!all_placed) continue;
    result.key = seed;
    result.displacements = std::move(displacements);
    result.slot_of.assign(n, 0);
    for (std::uint32_t slot = 0; slot < n; ++slot) result.slot_of[*taken[slot]] = slot;
    return result;
  }
  fail("no perfect hash found for the asset paths");
}

// Bytes as a narrow string literal that any byte survives: printable ASCII as is, the rest as
// three-digit octal escapes (so a following digit can never extend an escape).
void write_literal(std::ostream& out, std::string_view bytes) {
  out << "\"";
  std::size_t column = 0;
  for (unsigned char c : bytes) {
    if (column >= 100) {
      out << "\"\n    \"";
      column = 0;
    }
    if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\' && c != '?') {
      out << static_cast<char>(c);
      column += 1;
    } else {
      char buf[5];
      std::snprintf(buf, sizeof buf, "\\%03o", c);
      out << buf;
      column += 4;
    }
  }
  out << "\"";
}

std::string cpp_string(std::string_view text) {
  std::ostringstream out;
  write_literal(out, text);
  return out.str();
}

void write_index(std::ostream& out, const std::string& name, const PerfectHash& hash) {
  out << "constexpr std::array<std::uint32_t, 2> " << name << "[] = {";
  if (hash.displacements.empty()) out << "{0, 0}";
  for (std::size_t i = 0; i < hash.displacements.size(); ++i) {
    if (i % 6 == 0) out << "\n    ";
    out << "{" << hash.displacements[i][0] << "u, " << hash.displacements[i][1] << "u}, ";
  }
  out << "};\n";
}

Options parse_args(int argc, char** argv) {
  Options options;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string_view flag = argv[i];
    if (flag == "--manifest") options.manifest = argv[i + 1];
    else if (flag == "--output") options.output = argv[i + 1];
    else if (flag == "--function") options.function = argv[i + 1];
    else fail("unknown option " + std::string(flag));
  }
  if (options.manifest.empty() || options.output.empty() || options.function.empty()) {
    fail("usage: kavro_asset_gen --manifest LIST --output FILE.cpp --function ns::name");
  }
  return options;
}

std::vector<Entry> read_manifest(const std::string& manifest) {
  const auto text = read_file(manifest);
  if (!text) fail("cannot read the manifest " + manifest);
  std::vector<Entry> entries;
  std::set<std::string> seen;
  std::istringstream lines(*text);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.empty()) continue;
    const auto tab = line.find('\t');
    if (tab == std::string::npos) fail("manifest line without a tab: " + line);
    Entry entry{line.substr(0, tab), line.substr(tab + 1), {}, {}};
    if (entry.path.empty() || entry.path[0] != '/') fail("served path must start with /: " + entry.path);
    if (!seen.insert(entry.path).second) fail("served path listed twice: " + entry.path);
    auto content = read_file(entry.source);
    if (!content) {
      fail("missing asset source " + entry.source +
           " (the npm files come from `npm ci` in ui/, which scripts/deps.sh runs)");
    }
    entry.content = std::move(*content);
    entries.push_back(std::move(entry));
  }
  std::sort(entries.begin(), entries.end(),
            [](const Entry& a, const Entry& b) { return a.path < b.path; });
  return entries;
}

void compress_all(std::vector<Entry>& entries) {
  std::atomic<std::size_t> next{0};
  const unsigned count = std::max(1u, std::min(8u, std::thread::hardware_concurrency()));
  std::vector<std::thread> workers;
  for (unsigned t = 0; t < count; ++t) {
    workers.emplace_back([&entries, &next] {
      pthread_setname_np(pthread_self(), "kavro-assetgen");
      for (std::size_t i = next++; i < entries.size(); i = next++) entries[i].stored = compress(entries[i]);
    });
  }
  for (auto& w : workers) w.join();
}

}  // namespace

int main(int argc, char** argv) {
  const Options options = parse_args(argc, argv);
  if (sodium_init() < 0) fail("libsodium could not start");
  std::vector<Entry> entries = read_manifest(options.manifest);
  if (entries.empty()) fail("the manifest lists no files");
  compress_all(entries);

  std::vector<std::string> paths;
  for (const auto& e : entries) paths.push_back(e.path);
  const PerfectHash file_hash = build_perfect_hash(paths);

  std::vector<std::string> script_hashes;
  for (const auto& e : entries) {
    if (ends_with(e.path, ".js")) script_hashes.push_back(sha256_source(e.content));
  }
  std::vector<std::pair<std::string, std::vector<std::string>>> pages;
  for (const auto& e : entries) {
    if (!ends_with(e.path, ".html")) continue;
    std::vector<std::string> hashes;
    for (const auto& script : inline_scripts(e.content)) {
      std::string h = sha256_source(script);
      if (std::find(hashes.begin(), hashes.end(), h) == hashes.end()) hashes.push_back(std::move(h));
    }
    pages.emplace_back(e.path, std::move(hashes));
  }
  std::vector<std::string> page_paths;
  for (const auto& p : pages) page_paths.push_back(p.first);
  const PerfectHash page_hash = build_perfect_hash(page_paths);

  const auto split = options.function.rfind("::");
  const std::string ns = split == std::string::npos ? "" : options.function.substr(0, split);
  const std::string fn = split == std::string::npos ? options.function : options.function.substr(split + 2);

  std::ostringstream out;
  out << "// Generated by kavro_asset_gen from " << options.manifest << ". Do not edit.\n"
      << "#include <array>\n#include <cstdint>\n\n#include \"shell/asset_table.h\"\n\n"
      << "#pragma GCC diagnostic ignored \"-Woverlength-strings\"\n\n"
      << "namespace {\n\nusing kavro::shell::AssetFile;\nusing kavro::shell::HashKind;\n"
      << "using kavro::shell::PageHashes;\nusing kavro::shell::PolicyHash;\n\n";
  for (std::size_t i = 0; i < entries.size(); ++i) {
    out << "// " << entries[i].path << "\nconst unsigned char kStored" << i << "[] =\n    ";
    write_literal(out, entries[i].stored);
    out << ";\n";
  }
  std::vector<std::size_t> by_slot(entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) by_slot[file_hash.slot_of[i]] = i;
  out << "\nconstexpr AssetFile kFiles[] = {\n";
  for (std::size_t i : by_slot) {
    out << "    {" << cpp_string(entries[i].path) << ", kStored" << i << ", sizeof kStored" << i
        << " - 1, " << entries[i].content.size() << "u},\n";
  }
  out << "};\n";
  write_index(out, "kFileDisplacements", file_hash);
  out << "\nconstexpr PolicyHash kScriptHashes[] = {";
  if (script_hashes.empty()) out << "{\"\", HashKind::script}";
  for (const auto& h : script_hashes) out << "\n    {" << cpp_string(h) << ", HashKind::script},";
  out << "\n};\nconstexpr std::size_t kScriptHashCount = " << script_hashes.size() << ";\n";
  for (std::size_t p = 0; p < pages.size(); ++p) {
    out << "constexpr PolicyHash kPageHashes" << p << "[] = {";
    if (pages[p].second.empty()) out << "{\"\", HashKind::script}";
    for (const auto& h : pages[p].second) out << "\n    {" << cpp_string(h) << ", HashKind::script},";
    out << "\n};\n";
  }
  std::vector<std::size_t> page_by_slot(pages.size());
  for (std::size_t p = 0; p < pages.size(); ++p) page_by_slot[page_hash.slot_of[p]] = p;
  out << "constexpr PageHashes kPages[] = {";
  if (pages.empty()) out << "{\"\", {}}";
  for (std::size_t p : page_by_slot) {
    out << "\n    {" << cpp_string(pages[p].first) << ", {kPageHashes" << p << ", "
        << pages[p].second.size() << "u}},";
  }
  out << "\n};\nconstexpr std::size_t kPageCount = " << pages.size() << ";\n";
  write_index(out, "kPageDisplacements", page_hash);
  out << "\n}  // namespace\n\n";
  if (!ns.empty()) out << "namespace " << ns << " {\n\n";
  out << "const kavro::shell::AssetTable& " << fn << "() {\n"
      << "  static constexpr kavro::shell::AssetTable kTable{\n"
      << "      {" << file_hash.key << "ULL, {kFileDisplacements, " << file_hash.displacements.size()
      << "u}},\n"
      << "      {kFiles, " << entries.size() << "u},\n"
      << "      {kScriptHashes, kScriptHashCount},\n"
      << "      {" << page_hash.key << "ULL, {kPageDisplacements, " << page_hash.displacements.size()
      << "u}},\n"
      << "      {kPages, kPageCount},\n"
      << "  };\n  return kTable;\n}\n";
  if (!ns.empty()) out << "\n}  // namespace " << ns << "\n";

  // Write beside the target and rename, so an interrupted run never leaves half a table behind.
  const std::string temp = options.output + ".tmp";
  {
    std::ofstream file(temp, std::ios::binary | std::ios::trunc);
    file << out.str();
    file.flush();
    if (!file) fail("cannot write " + temp);
  }
  if (std::rename(temp.c_str(), options.output.c_str()) != 0) fail("cannot rename " + temp);
  return 0;
}
