#pragma once
// Putting one lesson item into the outbox or the held folder so that it survives a crash, a kill, a
// power cut or a restart. Called from the lesson's recording and screenshot tasks (blocking file
// work, never on the main thread); the drain and the housekeeping run beside them without a lock.
//
// Order of the writes, which is what makes that safe: the payload files are written and flushed,
// then the manifest is written under "<base>.json.tmp", flushed, renamed to "<base>.json" and the
// folder is flushed. A manifest is therefore visible only when it is complete and names payload
// files that are complete. Every failure deletes what the enqueue wrote, and the payload buffers are
// zeroed on every path.
#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "outbox/items.h"
#include "outbox/layout.h"
#include "outbox/manifest.h"

namespace kavro::outbox {

inline constexpr std::string_view kCapacityLimitReached = "Outbox capacity limit reached";
inline constexpr std::string_view kCreateOutboxDirFailed = "Failed to create outbox dir: {}";
inline constexpr std::string_view kWriteOutboxFileFailed = "Failed to write outbox file: {}";
inline constexpr std::string_view kSerializeManifestFailed = "Failed to serialize outbox manifest: {}";
inline constexpr std::string_view kFinalizeManifestFailed = "Failed to finalize outbox manifest: {}";

// The process-wide counter that numbers queued items (the upload gate holds the one instance).
// Lock-free; any thread.
class ItemSequence {
 public:
  explicit ItemSequence(std::uint64_t start = 0) : next_(start) {}
  // The counter's value before this call, modulo 1000000.
  std::uint64_t take() noexcept { return next_.fetch_add(1, std::memory_order_relaxed) % 1000000; }

 private:
  std::atomic<std::uint64_t> next_;
};

// Queues an audio chunk under `root` (the outbox root or the held root) in the folder of its
// session, creating the root and the folder when needed. Answers the manifest's path, or one of the
// texts above ("Outbox capacity limit reached" when the root already holds 500 manifests). The
// chunk is consumed: whatever the result, both WAV buffers are zeroed and emptied on return.
std::expected<std::filesystem::path, std::string> enqueue_audio_chunk(ItemSequence& sequence,
                                                                      const std::filesystem::path& root,
                                                                      AudioChunkUpload&& chunk);

// The same, leaving the chunk's buffers as they are: for a chunk that is kept in memory for an
// upload while its queued copy guards it against a crash.
std::expected<std::filesystem::path, std::string> write_audio_chunk(ItemSequence& sequence,
                                                                    const std::filesystem::path& root,
                                                                    const AudioChunkUpload& chunk);

// The payload files of a queued item, from its manifest's path, in the order the item has them.
std::vector<std::filesystem::path> queued_item_payloads(const std::filesystem::path& manifest, ItemKind kind);

// The same for a screenshot; its JPEG buffer is zeroed and emptied on return.
std::expected<std::filesystem::path, std::string> enqueue_screenshot(ItemSequence& sequence,
                                                                     const std::filesystem::path& root,
                                                                     ScreenshotUpload&& screenshot);

// Writes a manifest atomically: "<base>.json.tmp" written and flushed, renamed to the manifest path,
// the folder flushed. On failure no manifest and no temporary file is left.
std::expected<void, std::string> write_outbox_manifest(const std::filesystem::path& manifest_path,
                                                       const OutboxManifest& manifest);

// The wall clock in whole Unix milliseconds; 0 before 1970. Any thread.
std::uint64_t unix_ms_now();

}  // namespace kavro::outbox
