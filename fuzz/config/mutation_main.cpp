// A stand-in for libFuzzer's driver where its runtime is not installed: feeds the seed corpus and a
// fixed number of deterministic mutations of it (byte flips, inserted tokens, cut and copied runs,
// cross-overs) to LLVMFuzzerTestOneInput.
// Usage: settings_fuzz -runs=N [-seed=S] CORPUS_DIR...
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <string_view>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

constexpr std::size_t kMaxLength = 4096;

constexpr std::array<std::string_view, 24> kTokens = {
    "{", "}", "[", "]", ",", ":", "null", "true", "false", "-0", "1e39", "18446744073709551616", "4294967296",
    "-2147483649", "0.125", "\"", "\\u0000", "\\ud800", "\xEF\xBB\xBF", "\"opacity\"", "\"windowX\"",
    "\"authToken\"", "\"chunkIntervalSec\"", "\"language\""};

void run(const std::string& input) {
  LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(input.data()), input.size());
}

std::string mutate(std::string input, const std::vector<std::string>& corpus, std::mt19937_64& random) {
  const auto pick = [&](std::size_t n) { return n == 0 ? std::size_t{0} : static_cast<std::size_t>(random() % n); };
  const std::size_t rounds = 1 + pick(4);
  for (std::size_t r = 0; r < rounds; ++r) {
    switch (pick(6)) {
      case 0:
        if (!input.empty()) input[pick(input.size())] ^= static_cast<char>(1u << pick(8));
        break;
      case 1:
        input.insert(pick(input.size() + 1), kTokens[pick(kTokens.size())]);
        break;
      case 2:
        if (!input.empty()) {
          const std::size_t at = pick(input.size());
          input.erase(at, 1 + pick(std::min<std::size_t>(16, input.size() - at)));
        }
        break;
      case 3:
        if (!input.empty()) {
          const std::size_t at = pick(input.size());
          const std::string run_of = input.substr(at, 1 + pick(32));
          input.insert(pick(input.size() + 1), run_of);
        }
        break;
      case 4: {
        const std::string& other = corpus[pick(corpus.size())];
        input = input.substr(0, pick(input.size() + 1)) + other.substr(pick(other.size() + 1));
        break;
      }
      default:
        if (!input.empty()) input[pick(input.size())] = static_cast<char>(random());
        break;
    }
  }
  if (input.size() > kMaxLength) input.resize(kMaxLength);
  return input;
}

}  // namespace

int main(int argc, char** argv) {
  long runs = 10000;
  std::uint64_t seed = 1;
  std::vector<std::string> corpus;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg.starts_with("-runs=")) {
      runs = std::strtol(argv[i] + 6, nullptr, 10);
    } else if (arg.starts_with("-seed=")) {
      seed = std::strtoull(argv[i] + 6, nullptr, 10);
    } else if (arg.starts_with("-")) {
      continue;  // libFuzzer options this driver does not have
    } else if (std::filesystem::is_directory(arg)) {
      for (const auto& entry : std::filesystem::directory_iterator(arg)) {
        std::ifstream in(entry.path(), std::ios::binary);
        corpus.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
      }
    }
  }
  if (corpus.empty()) corpus.emplace_back("{}");
  std::sort(corpus.begin(), corpus.end());  // directory order is not fixed; the run must be
  for (const std::string& input : corpus) run(input);
  std::mt19937_64 random(seed);
  for (long i = 0; i < runs; ++i) {
    if (random() % 16 == 0) {
      std::string noise(random() % 64, '\0');
      for (char& c : noise) c = static_cast<char>(random());
      run(noise);
    } else {
      run(mutate(corpus[random() % corpus.size()], corpus, random));
    }
  }
  std::printf("settings fuzz: %zu seeds and %ld mutated inputs, no failure\n", corpus.size(), runs);
  return 0;
}
