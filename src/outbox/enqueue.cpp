/*
 * Puts outbox items on disk: each audio chunk or screenshot becomes payload files plus a JSON
 * manifest, all sharing one base name in the session's folder. enqueue_item runs the shared path:
 * capacity check, folder, base name from the clock and the ItemSequence, payloads, then the
 * manifest. On any failure it removes the payloads it wrote. Because the manifest comes last, a
 * listed manifest always follows payloads already written. The enqueue_ entry points take the
 * record by rvalue and wipe its payload bytes on return; write_audio_chunk only reads its record.
 */
#include "outbox/enqueue.h"

#include <cerrno>
#include <chrono>
#include <span>
#include <vector>

#include <fmt/format.h>

#include "outbox/file_ops.h"
#include "outbox/layout.h"

namespace kavro::outbox {
namespace fs = std::filesystem;

namespace {

// Zeros the record's payloads when the enqueue returns, whichever way it returns.
template <class Record>
class WipeOnExit {
 public:
  explicit WipeOnExit(Record& record) : record_(record) {}
  WipeOnExit(const WipeOnExit&) = delete;
  WipeOnExit& operator=(const WipeOnExit&) = delete;
  ~WipeOnExit() { record_.wipe(); }

 private:
  // A reference, not a copy: each enqueue function declares the guard on its own parameter, so the
  // record outlives it.
  Record& record_;
};

// Each payload file: the suffix after the base name, and the bytes.
using PayloadList = std::vector<std::pair<std::string, std::span<const std::uint8_t>>>;

// The steps the two kinds of item share, from the capacity check to the manifest.
template <class MakeManifest>
std::expected<fs::path, std::string> enqueue_item(ItemSequence& sequence, const fs::path& root,
                                                  std::string_view session_id, ItemKind kind, std::uint64_t index,
                                                  const PayloadList& payloads,
                                                  MakeManifest make_manifest) {
  // When the root can't be counted, the check is skipped and the item is written anyway; with
  // kOutboxCapacity manifests already queued, the next one is refused.
  if (auto queued = count_queued_manifests(root); queued && *queued >= kOutboxCapacity) {
    return std::unexpected(std::string(kCapacityLimitReached));
  }
  const fs::path folder = session_dir(root, session_id);
  if (auto made = make_dirs(folder); !made) return std::unexpected(with_text(kCreateOutboxDirFailed, made.error().text));

  const std::uint64_t created_at_ms = unix_ms_now();
  // The sequence number is used up here even if a later step fails.
  const std::string base = item_base_name(created_at_ms, sequence.take(), kind, index);

  std::vector<fs::path> written;
  // Removes only the files this call wrote; the session folder stays.
  auto remove_written = [&] {
    for (const auto& path : written) remove_file_quietly(path);
  };
  for (const auto& [suffix, bytes] : payloads) {
    const fs::path path = folder / (base + suffix);
    // Only the first file can meet a folder the drain removed as empty; later ones keep it.
    auto ok = written.empty() ? write_first_file_synced(folder, path, bytes) : write_file_synced(path, bytes);
    if (!ok) {
      remove_written();
      return std::unexpected(with_text(kWriteOutboxFileFailed, ok.error().text));
    }
    written.push_back(path);
  }

  std::vector<std::string> names;
  // Names are rebuilt in payload order, so names[0] is the first payload's file (the tutor WAV, or
  // the JPEG).
  for (const auto& [suffix, bytes] : payloads) names.push_back(base + suffix);
  const fs::path manifest_path = folder / (base + ".json");
  // Written only after every payload is on disk; if it fails, the payloads go too, so no manifest
  // ever names files that were not written.
  if (auto ok = write_outbox_manifest(manifest_path, make_manifest(names, created_at_ms)); !ok) {
    remove_written();
    return std::unexpected(ok.error());
  }
  return manifest_path;
}

}  // namespace

std::uint64_t unix_ms_now() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
  // A clock set before the epoch yields 0 instead of wrapping to a huge unsigned value.
  return ms > 0 ? static_cast<std::uint64_t>(ms) : 0;
}

std::expected<void, std::string> write_outbox_manifest(const fs::path& manifest_path, const OutboxManifest& manifest) {
  auto text = manifest_text(manifest);
  if (!text) return std::unexpected(with_text(kSerializeManifestFailed, text.error()));
  auto written = replace_file_durably(manifest_path, *text);
  if (written) return {};
  switch (written.error().step) {
    case ReplaceStep::write: return std::unexpected(with_text(kWriteOutboxFileFailed, written.error().error.text));
    // A failed rename reports the finalize text, as a failed folder sync does, but removes
    // nothing.
    case ReplaceStep::rename: break;
    case ReplaceStep::sync_folder:
      // Until the folder is flushed the new name may not survive a power cut; a manifest that can't
      // be made durable is taken back so that the caller keeps the item.
      remove_file_quietly(manifest_path);
      break;
  }
  return std::unexpected(with_text(kFinalizeManifestFailed, written.error().error.text));
}

std::expected<fs::path, std::string> enqueue_audio_chunk(ItemSequence& sequence, const fs::path& root,
                                                         AudioChunkUpload&& chunk) {
  // Wipes the chunk's bytes after the write, on success and failure alike.
  WipeOnExit wipe(chunk);
  return write_audio_chunk(sequence, root, chunk);
}

// Derives the names from the manifest's stem without reading it: ".../s1/abc.json" with Audio
// gives "abc" plus the tutor and student suffixes in that folder. The kind is the caller's word.
std::vector<fs::path> queued_item_payloads(const fs::path& manifest, ItemKind kind) {
  const std::string base = manifest.stem().string();
  const fs::path folder = manifest.parent_path();
  auto named = [&](std::string_view suffix) { return folder / (base + std::string(suffix)); };
  if (kind == ItemKind::Audio) return {named(kTutorFileSuffix), named(kStudentFileSuffix)};
  return {named(kJpegFileSuffix)};
}

// Takes the chunk by const reference and wipes nothing; the caller still owns the bytes.
std::expected<fs::path, std::string> write_audio_chunk(ItemSequence& sequence, const fs::path& root,
                                                       const AudioChunkUpload& chunk) {
  return enqueue_item(
      sequence, root, chunk.session_id, ItemKind::Audio, chunk.chunk_index,
      {{std::string(kTutorFileSuffix), chunk.tutor_wav.view()},
       {std::string(kStudentFileSuffix), chunk.student_wav.view()}},
      [&](const std::vector<std::string>& names, std::uint64_t created_at_ms) {
        // tutor_file and student_file take names[0] and names[1], matching the order of the
        // payload list above.
        return OutboxManifest{OutboxManifest::Audio{
            .session_id = chunk.session_id,
            .chunk_index = chunk.chunk_index,
            .start_ms = chunk.start_ms,
            .end_ms = chunk.end_ms,
            .sample_rate = chunk.sample_rate,
            .tutor_rms = chunk.tutor_rms,
            .student_rms = chunk.student_rms,
            .screenshots_count = chunk.screenshots_count,
            .screenshots_discarded = chunk.screenshots_discarded,
            .tutor_file = names[0],
            .student_file = names[1],
            .created_at_ms = created_at_ms,
        }};
      });
}

std::expected<fs::path, std::string> enqueue_screenshot(ItemSequence& sequence, const fs::path& root,
                                                        ScreenshotUpload&& screenshot) {
  WipeOnExit wipe(screenshot);
  return enqueue_item(sequence, root, screenshot.session_id, ItemKind::Screenshot, screenshot.screenshot_index,
                      {{std::string(kJpegFileSuffix), screenshot.jpeg.view()}},
                      [&](const std::vector<std::string>& names, std::uint64_t created_at_ms) {
                        // One payload only, so names[0] is the JPEG's file name.
                        return OutboxManifest{OutboxManifest::Screenshot{
                            .session_id = screenshot.session_id,
                            .screenshot_index = screenshot.screenshot_index,
                            .timestamp_ms = screenshot.timestamp_ms,
                            .width = screenshot.width,
                            .height = screenshot.height,
                            .diff_pct = screenshot.diff_pct,
                            .hamming_distance = screenshot.hamming_distance,
                            .screenshots_count = screenshot.screenshots_count,
                            .screenshots_discarded = screenshot.screenshots_discarded,
                            .jpeg_file = names[0],
                            .created_at_ms = created_at_ms,
                        }};
                      });
}

}  // namespace kavro::outbox
