#pragma once
// One drain pass over the outbox: under the upload gate, take at most n queued manifests in
// delivery order, upload each item and settle it by the server's answer:
//
//   delivered                          removed, reported in `sent`
//   400 / 409 / 413 / 422              removed (refused for good), not reported
//   402 / 403 / 404                    kept; the rest of its session folder waits for another pass;
//                                      `last_error`
//   anything else (no response, 401, 408, 429, 5xx, ...)   kept; `last_error`; the pass ends
// (server_verdict in uploads.h sorts the statuses.)
//
// A chunk the recording loop has claimed is passed over without using up the pass's batch.
// An item whose payload file is gone is removed. A damaged item is removed with a log line: its
// manifest is unparsable, is not a small regular file, or names payloads other than the item's own
// (<base>_tutor.wav and <base>_student.wav, or <base>.jpg), or a payload is a link, not a regular
// file or oversized; the removal takes the manifest and the item's own payload files only, and a
// manifest that cannot be removed (a folder of that name) is moved aside as <name>.damaged. An item
// that cannot be read now (a refused permission, an I/O error, too many open files) is kept and
// passed over without using up the batch: the pass goes on with the others and the next pass tries
// it again. It is reported once on the standard error stream (with the file and the reason), not at
// every pass; it records no error in the report.
//
// Callers: the lesson's drain task (batches of 2), the finaliser and the launch recovery (4).
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <asio/awaitable.hpp>

#include "core/settings_record.h"
#include "net/http_client.h"
#include "outbox/enqueue.h"
#include "outbox/layout.h"
#include "outbox/queued_item.h"
#include "outbox/uploads.h"
#include "runtime/async_semaphore.h"

namespace kavro::outbox {

inline constexpr std::size_t kDrainBatchTick = 2;
inline constexpr std::size_t kDrainBatchRecovery = 4;

// Audio chunks a lesson's recording loop wrote into the outbox and is uploading itself: a drain
// pass leaves them alone and the counts of queued items leave them out, until the chunk's
// OutgoingChunk (outgoing_chunk.h) is settled or let go. Only that item claims, releases and marks
// delivered; the rest reads. A chunk is claimed before its files are written, so no pass ever sees
// it unclaimed while the loop still has it. Any thread; the lock is taken alone.
class ClaimedChunks {
 public:
  void claim(const std::string& session_id, std::uint64_t chunk_index);
  // The chunk stays queued: from now on it is the drain's.
  void release(const std::string& session_id, std::uint64_t chunk_index);
  // The server took the chunk (called before its files are removed): it stays passed over, so a
  // pass that read its files just before the removal never sends it again.
  void delivered(const std::string& session_id, std::uint64_t chunk_index);
  // Claimed or delivered.
  bool claimed(const std::string& session_id, std::uint64_t chunk_index) const;
  // Forgets the session's delivered chunks (once its recording loop has ended).
  void forget(std::string_view session_id);
  // How many are claimed (delivered ones not counted): all, or one session's.
  std::size_t count() const;
  std::size_t count(std::string_view session_id) const;

 private:
  using Key = std::pair<std::string, std::uint64_t>;
  mutable std::mutex mutex_;
  std::set<Key> claimed_;
  std::set<Key> delivered_;
};

// `count` less the claimed chunks among them, never below 0.
std::size_t unclaimed(std::size_t count, std::size_t claimed);

// The one-permit gate that keeps drain passes apart, the process-wide counter that numbers queued
// items, the chunks the recording loop uploads itself, and the items passes could not read (so
// each is reported once). Copies share all four.
struct UploadGate {
  std::shared_ptr<AsyncSemaphore> permit = std::make_shared<AsyncSemaphore>(1);
  std::shared_ptr<ItemSequence> sequence = std::make_shared<ItemSequence>();
  std::shared_ptr<ClaimedChunks> claimed = std::make_shared<ClaimedChunks>();
  std::shared_ptr<UnreadableItems> unreadable = std::make_shared<UnreadableItems>();
};

struct SentItem {
  ItemKind kind = ItemKind::Audio;
  std::uint64_t index = 0;  // chunkIndex or screenshotIndex
  std::string session_id;
  bool operator==(const SentItem&) const = default;
};

struct DrainReport {
  std::vector<SentItem> sent;             // in delivery order
  std::optional<std::string> last_error;  // the last failure the pass recorded, as shown
  std::optional<std::uint16_t> last_status;  // its status, when the server answered
  std::uint64_t queued = 0;  // manifests left in the whole root, claimed chunks left out; 0 when it can't be listed
};

// Which queued items a pass may take.
enum class DrainScope {
  Everything,      // every session's, live lesson's first; only while outboxEnabled is true
  LiveLessonOnly,  // the live lesson's own, whatever outboxEnabled says (items it released)
};

// In a runtime task; never fails. Nothing is sent, removed or waited for when `n` is 0, serverUrl
// is empty, or outboxEnabled is false for a pass over everything: the report then only counts what
// is queued. Otherwise the gate's
// permit is held from before the listing until after the final count (released however the pass
// ends), the live session's folder goes first, every manifest taken uses one unit of `n`, and each
// item gets at most two attempts (min(uploadMaxRetries, 1) retries). When the pass leaves the root
// without manifests, the root is removed if empty. File work runs on the blocking pool.
asio::awaitable<DrainReport> drain_outbox_round(net::HttpClient client, UploadGate gate, core::AppConfig settings,
                                                std::filesystem::path root,
                                                std::optional<std::string> live_session_id, std::size_t n,
                                                DeliveryTools tools = {}, DrainScope scope = DrainScope::Everything);

}  // namespace kavro::outbox
