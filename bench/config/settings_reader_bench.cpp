// The settings reader on settings files of many small members, {"k0":0,"k1":0,...}, at 100 KB and at
// the file's size cap (1 MiB), printed beside the bound: the read grows with the text, never with its
// square. Also the same members inside a known key's value and inside an ignored key's value, the
// whole load of such a file from the disk, and the strict readers of the program's other JSON.
// Usage: settings_reader_bench [runs=5]
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "common/file_read.h"
#include "common/json_util.h"
#include "core/settings_record.h"
#include "core/settings_store.h"

namespace {
namespace fs = std::filesystem;
using namespace kavro;

// A reader of a file at the size cap stays well under the time of a window opening.
constexpr double kBoundAtCapMs = 250;

// "{"k0":0,"k1":0,...}" of at most `size` bytes, wrapped as `wrap` says ("%" stands for the members).
std::string many_members(std::size_t size, const std::string& wrap = "{%}") {
  const std::size_t room = size - (wrap.size() - 1);
  std::string members;
  for (std::size_t i = 0;; ++i) {
    // Built with fmt: g++ 12 at -O3 warns falsely (-Wrestrict) on a literal plus a temporary string.
    const std::string next = fmt::format("{}\"k{}\":0", i == 0 ? "" : ",", i);
    if (members.size() + next.size() > room) break;
    members += next;
  }
  std::string text = wrap;
  text.replace(text.find('%'), 1, members);
  return text;
}

double median_ms(int runs, const std::function<void()>& read) {
  std::vector<double> ms;
  for (int run = 0; run < runs; ++run) {
    const auto start = std::chrono::steady_clock::now();
    read();
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  std::sort(ms.begin(), ms.end());
  return ms[ms.size() / 2];
}

void print(const char* what, std::size_t size, double ms, bool at_cap) {
  std::printf("  %-44s %8zu bytes %9.2f ms", what, size, ms);
  if (at_cap) std::printf("   bound %.0f ms: %s", kBoundAtCapMs, ms <= kBoundAtCapMs ? "met" : "MISSED");
  std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  const std::size_t sizes[] = {100 * 1000, kSettingsFileMaxBytes};
  std::printf("settings reader, median of %d runs (bound at the %zu-byte cap: %.0f ms)\n", runs,
              kSettingsFileMaxBytes, kBoundAtCapMs);
  for (std::size_t size : sizes) {
    const bool at_cap = size == kSettingsFileMaxBytes;
    const std::string top = many_members(size);
    print("parse_config, members at the top", top.size(), median_ms(runs, [&] { (void)core::parse_config(top); }), at_cap);
    const std::string known = many_members(size, "{\"serverUrl\":{%}}");
    print("parse_config, members in a known key", known.size(),
          median_ms(runs, [&] { (void)core::parse_config(known); }), at_cap);
    const std::string ignored = many_members(size, "{\"other\":{%}}");
    print("parse_config, members in an ignored key", ignored.size(),
          median_ms(runs, [&] { (void)core::parse_config(ignored); }), at_cap);
    print("parse_json_strict", top.size(), median_ms(runs, [&] { (void)parse_json_strict(top); }), at_cap);
    print("parse_ordered_json_strict", top.size(), median_ms(runs, [&] { (void)parse_ordered_json_strict(top); }),
          at_cap);

    // The whole load from the disk, as at start-up (no credential store: nothing else is touched).
    std::string pattern = (fs::temp_directory_path() / "kavro-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) continue;
    const fs::path dir = pattern;
    const core::LanguageSources languages{{}, std::nullopt, [](const char*) { return std::optional<std::string>(); }};
    std::ofstream(dir / core::kSettingsFileName, std::ios::trunc) << top;  // read, never rewritten
    const double load_ms = median_ms(runs, [&] { (void)core::load_settings(dir, nullptr, languages); });
    print("load_settings of that file", top.size(), load_ms, at_cap);
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  return 0;
}
