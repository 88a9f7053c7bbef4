#pragma once
// Listing the queued items in delivery order, moving a held session folder into the outbox, and
// every removal of items and folders. No lock guards the trees: these run beside enqueues and
// marker writes and rely on the order of file operations. Removals never fail (a file that can't be
// removed is met again by the next listing); listings skip what can't be read. Blocking file work;
// any thread but the main one.
#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kavro::outbox {

// Full paths of the "*.json" manifests under `root`, in the order the drain takes them: the live
// session's folder first, then the other session folders in byte order of their names; within a
// folder by file name, which is the order of creation. A link in the root is not followed.
std::vector<std::filesystem::path> list_queued_manifests(const std::filesystem::path& root,
                                                         std::optional<std::string_view> live_session_id);

// Moves the session's folder from `source_root` to `destination_root` file by file, replacing files
// of the same name: every payload before any manifest, and the payloads are flushed to the disk
// under their new names before the first manifest moves, so a manifest never reaches the destination
// ahead of its payloads, even across a power cut. Folders inside are left alone; the emptied source
// folder is removed (never the source root). Answers the number of files moved: 0 when the source
// can't be listed or the destination can't be created (then nothing moves).
std::size_t move_session_dir(const std::filesystem::path& source_root, const std::filesystem::path& destination_root,
                             std::string_view session_id);

// Deletes the session's folder with everything in it; the file system's error, if any.
std::expected<void, std::string> remove_session_dir(const std::filesystem::path& root, std::string_view session_id);

// Deletes every folder in `root` with everything in it; files lying in the root and the root itself
// stay. Answers the number of folders deleted.
std::size_t remove_all_session_dirs(const std::filesystem::path& root);

// Deletes a queued item: the manifest first, then its payloads in the order given. Failures are
// ignored; the session folder is left for remove_dir_if_empty.
void remove_queued_item(const std::filesystem::path& manifest, std::span<const std::filesystem::path> payloads);

// How old an item file without a manifest must be before housekeeping removes it: far longer than
// any enqueue or held-folder move takes between a payload and its manifest.
inline constexpr std::chrono::seconds kOrphanItemFileAge{3600};

// Removes, from every session folder of `root`, the item files (<base>_tutor.wav, <base>_student.wav,
// <base>.jpg, <base>.json.tmp) whose manifest <base>.json is not there and that were last changed at
// least `min_age` ago: what an interrupted enqueue or a dropped manifest left behind. Markers and
// other files stay. Answers the number of files removed.
std::size_t remove_orphan_item_files(const std::filesystem::path& root,
                                     std::chrono::seconds min_age = kOrphanItemFileAge);

// Removes `folder` if it is empty; never fails.
void remove_dir_if_empty(const std::filesystem::path& folder);

}  // namespace kavro::outbox
