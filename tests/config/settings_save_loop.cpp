// A writer for the crash test: loads the settings of the folder given as the first argument (login
// in the Secret Service entry of the service given second) and saves patches until it is killed.
// Prints "ready\n" after its first save.
#include <unistd.h>

#include <cstdint>
#include <memory>
#include <string>

#include <fmt/format.h>

#include "core/settings_store.h"
#include "platform/credential_store.h"

int main(int argc, char** argv) {
  using namespace kavro;
  if (argc != 3) return 2;
  auto keyring = std::make_shared<platform::OsCredentialStore>(argv[2], std::string(platform::kCredentialUser));
  auto store = core::load_settings(argv[1], keyring, core::LanguageSources{});
  // A large file keeps each save in flight long enough for the kill to land inside one.
  const std::string padding(256 * 1024, 'p');
  for (std::uint64_t i = 0;; ++i) {
    core::AppConfigPatch patch;
    patch.account_name = fmt::format("writer-{}", i);
    patch.local_captures_dir = fmt::format("/captures/{}/{}", i, padding);
    if (!store->apply_config_patch(patch)) return 3;
    if (i == 0 && ::write(STDOUT_FILENO, "ready\n", 6) != 6) return 4;
  }
}
