#include "outbox/queued_item.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <variant>

#include <fmt/format.h>

#include "common/file_read.h"
#include "outbox/layout.h"
#include "outbox/manifest.h"

namespace kavro::outbox {
namespace fs = std::filesystem;

namespace {

// A few names are enough: each one taken is a damaged manifest moved aside earlier.
constexpr int kAsideNameTries = 16;

}  // namespace

OwnPayloads own_payloads(const fs::path& manifest) {
  const fs::path folder = manifest.parent_path();
  const std::string base = manifest.stem().native();
  return {folder / (base + std::string(kTutorFileSuffix)), folder / (base + std::string(kStudentFileSuffix)),
          folder / (base + std::string(kJpegFileSuffix))};
}

bool queued_item_readable(const fs::path& manifest_path) {
  auto text = read_regular_file(manifest_path, kJsonFileMaxBytes);
  if (!text) return false;
  auto manifest = parse_outbox_manifest(*text);
  if (!manifest) return false;
  const OwnPayloads own = own_payloads(manifest_path);
  auto opens = [](const fs::path& payload) { return check_regular_file(payload, kPayloadFileMaxBytes).has_value(); };
  if (const auto* audio = std::get_if<AudioManifest>(&manifest->item)) {
    return audio->tutor_file == own.tutor.filename().native() &&
           audio->student_file == own.student.filename().native() && opens(own.tutor) && opens(own.student);
  }
  const auto& shot = std::get<ScreenshotManifest>(manifest->item);
  return shot.jpeg_file == own.jpeg.filename().native() && opens(own.jpeg);
}

std::expected<fs::path, std::string> move_manifest_aside(const fs::path& manifest) {
  int error = 0;
  for (int n = 1; n <= kAsideNameTries; ++n) {
    // Appended piece by piece: g++ 12 at -O3 misreads `"-" + std::to_string(n)` as an overlapping copy.
    std::string suffix(kMovedAsideSuffix);
    if (n > 1) suffix += fmt::format("-{}", n);
    fs::path aside = manifest;
    aside += suffix;
    if (::renameat2(AT_FDCWD, manifest.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE) == 0) return aside;
    error = errno;
    if (error == EINVAL) {
      // A file system without the no-replace rename: look first (nothing else writes these names).
      struct stat st {};
      if (::lstat(aside.c_str(), &st) != 0 && errno == ENOENT) {
        if (::rename(manifest.c_str(), aside.c_str()) == 0) return aside;
        error = errno;
        break;
      }
      error = EEXIST;
    }
    if (error != EEXIST) break;
  }
  return std::unexpected(std::string(std::strerror(error)));
}

bool UnreadableItems::note(const fs::path& manifest, const std::string& problem) {
  std::lock_guard lock(mutex_);
  auto [it, added] = problems_.try_emplace(manifest, problem);
  if (added) return true;
  if (it->second == problem) return false;
  it->second = problem;
  return true;
}

void UnreadableItems::forget(const fs::path& manifest) {
  std::lock_guard lock(mutex_);
  problems_.erase(manifest);
}

}  // namespace kavro::outbox
