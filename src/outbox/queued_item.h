#pragma once
// A queued item as the drain meets it on disk: the payload files it may name, whether it can be read
// now, the moving aside of a manifest that cannot be removed, and the memory of items that could not
// be read, so that each is reported once rather than at every pass. Blocking file work; any thread
// but the main one (UnreadableItems: any thread, its lock taken alone).
#include <expected>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

namespace kavro::outbox {

// The item's own payload files, named after its manifest: <base>_tutor.wav and <base>_student.wav,
// or <base>.jpg. A manifest may name only these, and dropping an item removes only these.
struct OwnPayloads {
  std::filesystem::path tutor, student, jpeg;
};
OwnPayloads own_payloads(const std::filesystem::path& manifest);

// Whether a drain pass could send the item of `manifest` now: the manifest reads and parses, names
// its own payloads, and each of them opens as a regular file. A missing, damaged or unreadable item
// is not (the drain drops the first two and passes over the third until it can be read).
bool queued_item_readable(const std::filesystem::path& manifest);

// The suffix of a manifest moved out of the queue.
inline constexpr std::string_view kMovedAsideSuffix = ".damaged";

// Renames `manifest` (something that is not a removable file: a folder, say) beside itself to
// <name>.damaged, or <name>.damaged-2 ... when that exists, never replacing anything, so that no
// listing takes it for a queued item again. Answers the new path or the error text.
std::expected<std::filesystem::path, std::string> move_manifest_aside(const std::filesystem::path& manifest);

// Items a drain pass could not read, each with the problem last reported.
class UnreadableItems {
 public:
  // Notes that the item of `manifest` cannot be read for `problem`; true when that is news (the item
  // was readable before, or failed differently), which the caller reports.
  bool note(const std::filesystem::path& manifest, const std::string& problem);
  // The item was read or is gone: a later failure is news again.
  void forget(const std::filesystem::path& manifest);

 private:
  mutable std::mutex mutex_;
  std::map<std::filesystem::path, std::string> problems_;  // guarded by mutex_
};

}  // namespace kavro::outbox
