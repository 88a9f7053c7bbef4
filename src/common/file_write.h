#pragma once
// Writing a file so that it survives a crash or a power cut: written whole, flushed to the disk, and
// given its final name by one rename whose folder is flushed too. A reader then finds either the old
// file or the new one, never a cut one. POSIX only; any thread; blocking file work. The counterpart
// of file_read.h.
#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string_view>
#include <utility>

#include "common/file_read.h"

namespace kavro {

// A failed file operation: the operating system's error number and its text.
using FileError = FileReadError;

FileError file_error(int code);

// Writes `bytes` to `path` (created with mode 0600, or truncated; a link is not followed) and
// flushes it to the disk before returning. On any failure the partly written file is deleted.
std::expected<void, FileError> write_file_synced(const std::filesystem::path& path,
                                                 std::span<const std::uint8_t> bytes);
std::expected<void, FileError> write_file_synced(const std::filesystem::path& path, std::string_view text);

// Flushes a folder's entries (names created, renamed or removed in it) to the disk.
std::expected<void, FileError> sync_dir(const std::filesystem::path& dir);

// Renames `from` to `to`, replacing `to` when it exists.
std::expected<void, FileError> rename_file(const std::filesystem::path& from, const std::filesystem::path& to);

// How replace_file_durably names its temporary file and what mode the file gets.
struct ReplaceFileOptions {
  // The temporary file is the final path with this suffix, in the same folder...
  std::string_view temp_suffix = ".tmp";
  // ...followed by six random characters when set, so that two writers never share one.
  bool unique_temp = false;
  mode_t mode = 0600;
};

// Where replace_file_durably stopped. Before `sync_folder` the final path is untouched and no
// temporary file is left; at `sync_folder` the new file is in place but its name may not survive a
// power cut (the caller decides whether that is a failure).
enum class ReplaceStep { write, rename, sync_folder };

struct ReplaceFileError {
  ReplaceStep step = ReplaceStep::write;
  FileError error;
};

// The first half of a replacement: the temporary file written whole with its mode and flushed, not
// yet in place, so a caller can look at it (read it back, keep the old file) before `commit`. Dropped
// uncommitted, it deletes the temporary file. The descriptor it was written through stays open
// until then. Owned by one thread at a time.
class StagedFile {
 public:
  StagedFile(StagedFile&& other) noexcept;
  StagedFile& operator=(StagedFile&&) = delete;
  StagedFile(const StagedFile&) = delete;
  StagedFile& operator=(const StagedFile&) = delete;
  ~StagedFile();

  const std::filesystem::path& temp_path() const { return temp_; }
  // The written file, open for reading and writing, committed or not: what was written, read back
  // through it, whatever another process that can write the folder has put under its name since.
  int fd() const { return file_.fd(); }

  // Renames the temporary file over the final path, then flushes the folder (ReplaceStep::rename or
  // ::sync_folder on failure). Once only.
  std::expected<void, ReplaceFileError> commit();

 private:
  friend std::expected<StagedFile, ReplaceFileError> stage_file_durably(const std::filesystem::path&, std::string_view,
                                                                        const ReplaceFileOptions&);
  StagedFile(std::filesystem::path final_path, std::filesystem::path temp, OpenFile file)
      : final_(std::move(final_path)), temp_(std::move(temp)), file_(std::move(file)) {}

  std::filesystem::path final_;
  std::filesystem::path temp_;  // empty once committed or moved from
  OpenFile file_;
};

// Writes `data` to the temporary file of `path` (failures are ReplaceStep::write).
std::expected<StagedFile, ReplaceFileError> stage_file_durably(const std::filesystem::path& path,
                                                               std::string_view data,
                                                               const ReplaceFileOptions& options = {});

// Replaces `path` with `data`: the temporary file written whole with `options.mode` and flushed,
// renamed over `path`, then the folder flushed (stage_file_durably, then commit).
std::expected<void, ReplaceFileError> replace_file_durably(const std::filesystem::path& path, std::string_view data,
                                                           const ReplaceFileOptions& options = {});

}  // namespace kavro
