/*
 * Walks the outbox and held trees with std::filesystem iterators and POSIX calls, taking error
 * codes instead of exceptions so that an unreadable entry is skipped rather than thrown. Listing
 * splits the session folders into the live one and the rest, sorts both and the manifests in each
 * by name; moving renames payloads, syncs, then renames manifests; the removals delete whole
 * folders, single items or old files without a manifest. The move and the looping removals gather
 * entries into a vector before changing anything, so no iterator runs over entries being renamed
 * or removed.
 */
#include "outbox/housekeeping.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <string>

#include "common/text.h"
#include "outbox/file_ops.h"
#include "outbox/layout.h"

namespace kavro::outbox {
namespace fs = std::filesystem;

namespace {

// Names compare byte by byte (std::string compares its chars as unsigned).
bool by_name(const fs::path& a, const fs::path& b) { return a.filename().native() < b.filename().native(); }

}  // namespace

std::vector<fs::path> list_queued_manifests(const fs::path& root, std::optional<std::string_view> live_session_id) {
  std::error_code ec;
  fs::directory_iterator it(root, ec);
  // A missing or unreadable root yields an empty list rather than an error.
  if (ec) return {};
  const std::optional<std::string> live_name =
      live_session_id ? std::optional<std::string>(session_dir_name(*live_session_id)) : std::nullopt;

  std::vector<fs::path> live_group;
  std::vector<fs::path> other_group;
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    std::error_code type_ec;
    // A link in the root is never followed: whatever it points at is not the outbox's to send or
    // remove.
    if (it->is_symlink(type_ec) || !it->is_directory(type_ec)) continue;
    // The folder name goes through sanitize_utf8 before it is compared with the live session's
    // folder name.
    if (live_name && sanitize_utf8(it->path().filename().native()) == *live_name) {
      live_group.push_back(it->path());
    } else {
      other_group.push_back(it->path());
    }
  }
  std::sort(live_group.begin(), live_group.end(), by_name);
  std::sort(other_group.begin(), other_group.end(), by_name);

  std::vector<fs::path> manifests;
  // Only manifests directly inside a session folder are gathered; a "<base>.json.tmp" is skipped
  // because its extension is ".tmp".
  auto collect = [&](const fs::path& folder) {
    std::error_code list_ec;
    fs::directory_iterator files(folder, list_ec);
    if (list_ec) return;
    std::vector<fs::path> found;
    for (const fs::directory_iterator end; files != end; files.increment(list_ec)) {
      if (has_json_extension(files->path().filename())) found.push_back(files->path());
    }
    std::sort(found.begin(), found.end(), by_name);
    manifests.insert(manifests.end(), found.begin(), found.end());
  };
  // Live folder first, then the rest: with live "b" and folders "c", "a", "b", the result is b's
  // manifests, then a's, then c's.
  for (const auto& folder : live_group) collect(folder);
  for (const auto& folder : other_group) collect(folder);
  return manifests;
}

std::size_t move_session_dir(const fs::path& source_root, const fs::path& destination_root,
                             std::string_view session_id) {
  const std::string name = session_dir_name(session_id);
  const fs::path source = source_root / name;
  const fs::path destination = destination_root / name;

  std::error_code ec;
  fs::directory_iterator it(source, ec);
  // A missing or unreadable source means nothing to move; returning before make_dirs leaves the
  // destination uncreated.
  if (ec) return 0;
  if (!make_dirs(destination)) return 0;

  std::vector<fs::path> payloads;
  std::vector<fs::path> manifests;
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    std::error_code type_ec;
    // is_regular_file follows links, so the is_symlink test is what keeps a link to a file from
    // moving; subfolders and links stay in the source.
    if (!it->is_regular_file(type_ec) || it->is_symlink(type_ec)) continue;
    (has_json_extension(it->path().filename()) ? manifests : payloads).push_back(it->path());
  }

  std::size_t moved = 0;
  auto move_all = [&](const std::vector<fs::path>& files) {
    for (const auto& file : files) {
      // A failed rename is not counted and the file stays in the source, which then keeps rmdir
      // from removing the source folder.
      if (rename_file(file, destination / file.filename())) ++moved;
    }
  };
  move_all(payloads);
  if (!manifests.empty()) {
    // The payloads' new names must be on the disk before any manifest that names them is.
    (void)sync_dir(destination);
    (void)sync_dir(source);
    move_all(manifests);
  }
  (void)sync_dir(destination);
  remove_dir_if_empty(source);
  return moved;
}

std::expected<void, std::string> remove_session_dir(const fs::path& root, std::string_view session_id) {
  std::error_code ec;
  const fs::path folder = session_dir(root, session_id);
  // remove_all reports no error for a missing folder, so removing an absent session succeeds.
  fs::remove_all(folder, ec);
  if (ec) return std::unexpected(ec.message());
  return {};
}

std::size_t remove_all_session_dirs(const fs::path& root) {
  std::error_code ec;
  fs::directory_iterator it(root, ec);
  if (ec) return 0;
  std::vector<fs::path> folders;
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    std::error_code type_ec;
    if (it->is_directory(type_ec)) folders.push_back(it->path());
  }
  std::size_t removed = 0;
  for (const auto& folder : folders) {
    std::error_code remove_ec;
    fs::remove_all(folder, remove_ec);
    if (!remove_ec) ++removed;
  }
  return removed;
}

std::size_t remove_orphan_item_files(const fs::path& root, std::chrono::seconds min_age) {
  // ".json.tmp" is a suffix here so an abandoned temporary manifest is cleared too: its base is
  // checked against "<base>.json" like any payload's.
  static constexpr std::string_view kItemSuffixes[] = {kTutorFileSuffix, kStudentFileSuffix, kJpegFileSuffix,
                                                        ".json.tmp"};
  const std::time_t now = std::time(nullptr);
  std::size_t removed = 0;
  std::error_code ec;
  for (fs::directory_iterator folders(root, ec), end; !ec && folders != end; folders.increment(ec)) {
    std::error_code type_ec;
    if (!folders->is_directory(type_ec) || folders->is_symlink(type_ec)) continue;
    std::vector<fs::path> entries;
    std::error_code list_ec;
    for (fs::directory_iterator it(folders->path(), list_ec); !list_ec && it != end; it.increment(list_ec)) {
      entries.push_back(it->path());
    }
    for (const fs::path& entry : entries) {
      const std::string name = entry.filename().native();
      for (std::string_view suffix : kItemSuffixes) {
        // The name must be longer than the suffix, so a file named just ".jpg" stays; the first
        // suffix that matches decides, and every break ends the search for this entry.
        if (name.size() <= suffix.size() || !name.ends_with(suffix)) continue;
        const std::string base = name.substr(0, name.size() - suffix.size());
        std::error_code stat_ec;
        // symlink_status: a manifest that is itself a link still counts as present, and while it
        // exists the file is kept however old it is. For "X_000007_tutor.wav" the name checked is
        // "X_000007.json".
        if (fs::exists(fs::symlink_status(entry.parent_path() / (base + ".json"), stat_ec))) break;
        // lstat: a link is judged by itself, its target is never looked at.
        struct stat st {};
        if (::lstat(entry.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) break;
        // Age is whole seconds since the last modification: with the default 3600, a file changed
        // 59 minutes ago stays.
        if (now - st.st_mtim.tv_sec < min_age.count()) break;
        if (::unlink(entry.c_str()) == 0) ++removed;
        break;
      }
    }
  }
  return removed;
}

void remove_queued_item(const fs::path& manifest, std::span<const fs::path> payloads) {
  // Manifest first: once it is gone the item no longer counts as queued, so a stop midway leaves
  // only payloads without a manifest, which remove_orphan_item_files clears once they are old
  // enough.
  remove_file_quietly(manifest);
  for (const auto& payload : payloads) remove_file_quietly(payload);
}

void remove_dir_if_empty(const fs::path& folder) {
  // rmdir removes only an empty folder, and does so atomically: an entry that appears meanwhile
  // makes it fail, which is the answer wanted.
  ::rmdir(folder.c_str());
}

}  // namespace kavro::outbox
