#pragma once
// Release keys and signatures made at test time with Debian's minisign, in the forms the update
// manifest and the updater's settings carry (each file Base64-encoded whole).
//
//   test::ReleaseSigner signer;                       // a fresh key pair in a temporary folder
//   std::string key = signer.public_key_base64();     // what the updater's settings hold
//   std::string sig = signer.sign(bytes, "version:0.1.12");   // prehashed; legacy = true for the old form
//
// Failures (minisign missing, a key that cannot be made) throw std::runtime_error, so a test that
// needs them fails instead of passing without checking anything.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "support/temp_dir.h"

namespace kavro::test {

class ReleaseSigner {
 public:
  ReleaseSigner();
  ReleaseSigner(const ReleaseSigner&) = delete;
  ReleaseSigner& operator=(const ReleaseSigner&) = delete;

  std::string public_key_base64() const;
  // The Base64 text of the signature file of `data` with the trusted comment `trusted`.
  std::string sign(std::string_view data, std::string_view trusted, bool legacy = false) const;

 private:
  TempDir temp_;
  std::filesystem::path folder_ = temp_.path();
};

std::string base64_of(std::string_view data);
std::string unbase64(std::string_view text);

}  // namespace kavro::test
