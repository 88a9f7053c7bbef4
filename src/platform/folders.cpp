/*
 * Finds and prepares the program's data folder. user_data_dir takes its base from XDG_DATA_HOME,
 * then HOME, then the password database, and passes the result to ensure_private_dir, which
 * creates it, refuses anything that is not a folder of this user, and narrows its mode to 0700.
 * private_fallback_dir works under a temporary root: it reuses the uid-named folder only when that
 * is already private to this user, and otherwise makes a fresh one with mkdtemp.
 */
#include "platform/folders.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <fmt/format.h>
#include <fmt/std.h>

namespace kavro::platform {
namespace fs = std::filesystem;

namespace {

// An unset or relative value counts as missing, so HOME=foo falls through to the next source.
std::string absolute_env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || value[0] != '/') return {};
  return value;
}

std::string home_from_passwd() {
  // 16384 bytes holds the entry's strings; an entry needing more makes getpwuid_r fail, and the
  // home then counts as unknown.
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* result = nullptr;
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &result) != 0 || result == nullptr) return {};
  if (entry.pw_dir == nullptr || entry.pw_dir[0] != '/') return {};
  return entry.pw_dir;
}

}  // namespace

std::expected<void, std::string> ensure_private_dir(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return std::unexpected(fmt::format("cannot create {}: {}", dir, ec.message()));
  struct stat st{};
  // lstat, not stat: a symbolic link at the path is seen as a link, so S_ISDIR fails and the link
  // is refused.
  if (::lstat(dir.c_str(), &st) != 0) {
    return std::unexpected(fmt::format("cannot inspect {}: {}", dir, std::strerror(errno)));
  }
  if (!S_ISDIR(st.st_mode)) return std::unexpected(fmt::format("{} is not a folder", dir));
  if (st.st_uid != ::geteuid()) return std::unexpected(fmt::format("{} belongs to another user", dir));
  // Only the permission bits are compared: 0755 becomes 0700, and 0700 is left as it is.
  if ((st.st_mode & 0777) != 0700 && ::chmod(dir.c_str(), 0700) != 0) {
    return std::unexpected(fmt::format("cannot make {} private: {}", dir, std::strerror(errno)));
  }
  return {};
}

std::expected<fs::path, std::string> user_data_dir() {
  fs::path base;
  if (auto xdg = absolute_env("XDG_DATA_HOME"); !xdg.empty()) {
    base = xdg;
  } else if (auto home = absolute_env("HOME"); !home.empty()) {
    base = fs::path(home) / ".local" / "share";
  } else if (auto home = home_from_passwd(); !home.empty()) {
    base = fs::path(home) / ".local" / "share";
  } else {
    return std::unexpected(std::string("no per-user data folder: neither XDG_DATA_HOME nor a home folder is known"));
  }
  fs::path dir = base / kAppIdentifier;
  if (auto ok = ensure_private_dir(dir); !ok) return std::unexpected(ok.error());
  return dir;
}

std::expected<fs::path, std::string> private_fallback_dir(const fs::path& temp_root) {
  const fs::path preferred = temp_root / fmt::format("kavro-{}", ::geteuid());
  // mkdir is atomic: either this call made the folder, with our owner and mode, or it was there.
  if (::mkdir(preferred.c_str(), 0700) == 0) return preferred;
  // The folder is reused only when it is a real folder, owned by us, with no group or other bits
  // set; anything else falls through to mkdtemp.
  if (errno == EEXIST) {
    struct stat st{};
    if (::lstat(preferred.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
        (st.st_mode & 077) == 0) {
      return preferred;
    }
  }
  // Another user may have prepared the usual name (and the settings file in it): take a fresh one.
  std::string unique = (temp_root / fmt::format("kavro-{}-XXXXXX", ::geteuid())).string();
  if (::mkdtemp(unique.data()) == nullptr) {
    return std::unexpected(fmt::format("cannot create a private folder in {}: {}", temp_root, std::strerror(errno)));
  }
  return fs::path(unique);
}

}  // namespace kavro::platform
