/*
 * Maps session ids and items onto names and paths in the outbox and held trees, and counts the
 * manifests found there. Roots come from captures_root, session folders from session_dir_name, and
 * item names from a fixed-width format whose byte order follows creation time.
 */
#include "outbox/layout.h"

#include <fmt/format.h>

#include "common/text.h"
#include "outbox/captures.h"
#include "outbox/file_ops.h"

namespace kavro::outbox {
namespace fs = std::filesystem;

std::string session_dir_name(std::string_view session_id) {
  // Invalid UTF-8 counts as one replaced character per bad sequence, like any other non-ASCII one.
  const std::string text = sanitize_utf8(session_id);
  std::string name;
  std::size_t characters = 0;
  // Steps by UTF-8 lead byte, one character per step, and stops after 96 characters; only a
  // single-byte letter, digit or "-" is kept. For "ab.é": "." is replaced, and "é" (two bytes,
  // lead 0xC3) becomes one "_", giving "ab__".
  for (std::size_t pos = 0; pos < text.size() && characters < kOutboxSessionDirMaxChars; ++characters) {
    const auto lead = static_cast<unsigned char>(text[pos]);
    std::size_t length = 1;
    if (lead >= 0xF0) length = 4;
    else if (lead >= 0xE0) length = 3;
    else if (lead >= 0xC0) length = 2;
    const bool keep = length == 1 && ((lead >= 'A' && lead <= 'Z') || (lead >= 'a' && lead <= 'z') ||
                                      (lead >= '0' && lead <= '9') || lead == '-');
    name.push_back(keep ? static_cast<char>(lead) : '_');
    pos += length;
  }
  // Only an empty id gives "session"; an id whose characters are all replaced still gives
  // underscores.
  if (name.empty()) return "session";
  return name;
}

std::expected<fs::path, std::string> outbox_root(std::string_view local_captures_dir) {
  auto root = captures_root(local_captures_dir);
  if (!root) return std::unexpected(root.error());
  return *root / kOutboxDirName;
}

std::expected<fs::path, std::string> held_root(std::string_view local_captures_dir) {
  auto root = captures_root(local_captures_dir);
  if (!root) return std::unexpected(root.error());
  return *root / kHeldDirName;
}

fs::path session_dir(const fs::path& root, std::string_view session_id) { return root / session_dir_name(session_id); }

std::string item_base_name(std::uint64_t created_at_ms, std::uint64_t sequence, ItemKind kind, std::uint64_t index) {
  // Fixed widths keep name order equal to creation order: time 1700000000000, sequence 42, audio,
  // index 7 gives "001700000000000_000042_audio_000007". The sequence fits its six digits since
  // ItemSequence::take answers values below 1000000.
  return fmt::format("{:015}_{:06}_{}_{:06}", created_at_ms, sequence, kind == ItemKind::Audio ? "audio" : "screen",
                     index);
}

std::size_t count_json_files(const fs::path& folder) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return 0;
  std::size_t count = 0;
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    // Counts any entry so named, file or not, and only at this level.
    if (has_json_extension(it->path().filename())) ++count;
  }
  return count;
}

std::optional<std::size_t> count_queued_manifests(const fs::path& root) {
  std::error_code ec;
  fs::directory_iterator it(root, ec);
  if (ec) return std::nullopt;
  std::size_t count = 0;
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    std::error_code type_ec;
    // Only folders in the root are descended into, so files lying in the root never count.
    if (it->is_directory(type_ec)) count += count_json_files(it->path());
  }
  return count;
}

// An unlistable root becomes 0, so the caller can't tell it from an empty one.
std::size_t count_outbox_manifests(const fs::path& root) { return count_queued_manifests(root).value_or(0); }

std::size_t count_session_manifests(const fs::path& root, std::string_view session_id) {
  return count_json_files(session_dir(root, session_id));
}

}  // namespace kavro::outbox
