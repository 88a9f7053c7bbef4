#include "support/release_signing.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace kavro::test {
namespace fs = std::filesystem;
namespace {

void run(std::vector<std::string> args) {
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // No terminal prompts: stdin is empty.
    if (FILE* null_in = std::freopen("/dev/null", "r", stdin); null_in == nullptr) _exit(126);
    if (FILE* null_out = std::freopen("/dev/null", "w", stdout); null_out == nullptr) _exit(126);
    execv(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    throw std::runtime_error("minisign failed (is /usr/bin/minisign installed?): " + args[1]);
  }
}

std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

}  // namespace

std::string base64_of(std::string_view data) {
  std::string out;
  std::size_t i = 0;
  for (; i + 2 < data.size(); i += 3) {
    const unsigned v = (static_cast<unsigned char>(data[i]) << 16) | (static_cast<unsigned char>(data[i + 1]) << 8) |
                       static_cast<unsigned char>(data[i + 2]);
    for (int s = 18; s >= 0; s -= 6) out += kAlphabet[(v >> s) & 63];
  }
  if (i < data.size()) {
    unsigned v = static_cast<unsigned char>(data[i]) << 16;
    if (i + 1 < data.size()) v |= static_cast<unsigned char>(data[i + 1]) << 8;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += i + 1 < data.size() ? kAlphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

std::string unbase64(std::string_view text) {
  std::string out;
  unsigned v = 0;
  int bits = 0;
  for (char c : text) {
    const auto at = kAlphabet.find(c);
    if (at == std::string_view::npos) continue;
    v = (v << 6) | static_cast<unsigned>(at);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((v >> bits) & 0xff);
    }
  }
  return out;
}

ReleaseSigner::ReleaseSigner() {
  run({"/usr/bin/minisign", "-G", "-W", "-p", (folder_ / "k.pub").string(), "-s", (folder_ / "k.key").string()});
}

std::string ReleaseSigner::public_key_base64() const { return base64_of(read_all(folder_ / "k.pub")); }

std::string ReleaseSigner::sign(std::string_view data, std::string_view trusted, bool legacy) const {
  const fs::path file = folder_ / "package";
  const fs::path sig = folder_ / "package.minisig";
  {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
  }
  std::vector<std::string> args = {"/usr/bin/minisign", "-S", "-s", (folder_ / "k.key").string(), "-m", file.string(),
                                   "-x", sig.string(), "-t", std::string(trusted)};
  if (legacy) args.insert(args.begin() + 2, "-l");
  run(args);
  return base64_of(read_all(sig));
}

}  // namespace kavro::test
