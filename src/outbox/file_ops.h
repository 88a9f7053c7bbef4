#pragma once
// The file operations the outbox is built from. Every file that another part of the program reads
// is written whole, flushed to the disk and only then given its final name; a file that fails
// partway is deleted rather than left for a reader. Any thread; none of these takes a lock.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "common/file_read.h"
#include "common/file_write.h"

namespace kavro::outbox {

// The durable writes of common/file_write.h, under the names the outbox has always used.
using kavro::FileError;
using kavro::file_error;
using kavro::rename_file;
using kavro::replace_file_durably;
using kavro::ReplaceFileError;
using kavro::ReplaceStep;
using kavro::sync_dir;
using kavro::write_file_synced;

// `pattern` with `text` in place of its one "{}": an error message naming a file or a value.
std::string with_text(std::string_view pattern, std::string_view text);

// Creates `dir` and every missing parent, each with mode 0700 (an existing folder is fine). The
// folder that holds each new folder is synced, so a new folder survives a power cut. When a parent
// disappears while the chain is being made (an empty folder removed by another thread), the chain is
// made again, once.
std::expected<void, FileError> make_dirs(const std::filesystem::path& dir);

// How often the first file of a session folder is written again after the drain removed the empty
// folder under it (a drain pass may come round again in that gap, so a few rounds, not one).
inline constexpr int kEmptyFolderRaceRounds = 4;

// Runs `write` (a write into `folder` that answers std::expected) for a session folder the drain
// removes as soon as it is empty: while `folder_gone` says it failed because the folder went
// between its making and the write, the folder is made again and the write run again,
// kEmptyFolderRaceRounds times at most.
template <class Write, class FolderGone>
auto write_in_remade_folder(const std::filesystem::path& folder, Write write, FolderGone folder_gone) {
  auto written = write();
  for (int round = 0; round < kEmptyFolderRaceRounds && !written && folder_gone(written.error()); ++round) {
    if (!make_dirs(folder)) break;
    written = write();
  }
  return written;
}

// write_file_synced for the first file of a session folder (write_in_remade_folder on ENOENT).
std::expected<void, FileError> write_first_file_synced(const std::filesystem::path& folder,
                                                       const std::filesystem::path& path,
                                                       std::span<const std::uint8_t> bytes);

// The whole content of a regular file of at most kPayloadFileMaxBytes (read_regular_file).
std::expected<std::string, FileError> read_whole_file(const std::filesystem::path& path);

// Deletes a file; every failure (a missing file, for example) is ignored.
void remove_file_quietly(const std::filesystem::path& path) noexcept;

// Whether the name's extension is exactly "json" (so "a.json.tmp" and "a.JSON" are not).
bool has_json_extension(const std::filesystem::path& name);

}  // namespace kavro::outbox
