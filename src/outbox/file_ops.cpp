/*
 * Implements the outbox's small file helpers on POSIX calls and the shared read and write
 * routines: folder chains made with their parents synced, a first write into a session folder that
 * is retried when the folder vanished, bounded whole-file reads, quiet deletion and the
 * manifest-name test. None of them keeps state between calls.
 */
#include "outbox/file_ops.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

namespace kavro::outbox {
namespace fs = std::filesystem;

namespace {

fs::path without_trailing_separator(const fs::path& dir) {
  // Drops a trailing separator, so "a/b/" (empty filename) becomes "a/b"; the root itself stays as
  // it is, since its parent is itself.
  if (!dir.has_filename() && dir.has_parent_path() && dir != dir.root_path()) return dir.parent_path();
  return dir;
}

bool is_folder(const fs::path& dir) {
  struct stat st{};
  return ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

std::string with_text(std::string_view pattern, std::string_view text) {
  return fmt::format(fmt::runtime(pattern), text);
}

std::expected<void, FileError> make_dirs(const fs::path& requested) {
  const fs::path dir = without_trailing_separator(requested);
  // Two rounds: the second covers a parent removed between its creation and ours.
  for (int round = 0;; ++round) {
    if (::mkdir(dir.c_str(), 0700) == 0) {
      // Best effort: a folder whose parent can't be synced is still usable.
      (void)sync_dir(dir.has_parent_path() ? dir.parent_path() : fs::path("."));
      return {};
    }
    const int code = errno;
    // EEXIST counts as success only when the existing entry is a folder; a file of that name is an
    // error.
    if (code == EEXIST) {
      if (is_folder(dir)) return {};
      return std::unexpected(file_error(code));
    }
    const fs::path parent = dir.parent_path();
    // Any error but ENOENT fails at once, as does a path with no parent to make; the parent chain
    // is made at most twice (rounds 0 and 1), and the error of the third mkdir is final.
    if (code != ENOENT || round >= 2 || parent.empty() || parent == dir) return std::unexpected(file_error(code));
    if (auto made = make_dirs(parent); !made) return made;
  }
}

std::expected<void, FileError> write_first_file_synced(const fs::path& folder, const fs::path& path,
                                                       std::span<const std::uint8_t> bytes) {
  // Only ENOENT, the error a vanished folder gives, makes the folder be made again and the write
  // repeated.
  return write_in_remade_folder(folder, [&] { return write_file_synced(path, bytes); },
                                [](const FileError& error) { return error.code == ENOENT; });
}

std::expected<std::string, FileError> read_whole_file(const fs::path& path) {
  return read_regular_file(path, kPayloadFileMaxBytes);
}

void remove_file_quietly(const fs::path& path) noexcept { ::unlink(path.c_str()); }

bool has_json_extension(const fs::path& name) { return name.extension() == ".json"; }

}  // namespace kavro::outbox
