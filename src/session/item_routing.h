#pragma once
// Where a lesson item (an audio chunk or a kept screenshot) goes once its loop has made it: into the
// held folder while the lesson's hold is up; otherwise uploaded at once, and queued in the outbox
// when the upload fails, unless the server refused it for good, no server is configured or the
// outbox is off. A loop that must not upload now (a stop at quit, a sender too far behind) queues
// the item without an upload attempt. Both lesson loops route through here; the outcome's fold into
// the live status is here too. An audio chunk comes as an outbox::OutgoingChunk and is settled by
// its outcome; the outbox does the claim, the write and the removal.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <asio/awaitable.hpp>

#include "core/settings_record.h"
#include "net/http_client.h"
#include "outbox/drain.h"
#include "outbox/items.h"
#include "outbox/outgoing_chunk.h"
#include "outbox/uploads.h"
#include "session/lesson.h"
#include "session/session_status.h"
#include "seams/event_sink.h"

namespace kavro::session {

// The error of an item queued without an upload attempt, or handed back by its upload, because the
// program is quitting.
inline constexpr std::string_view kQuittingError = "the program is quitting";

enum class ItemRoute {
  Held,      // written into the held folder; counted as sent once the drain delivers it
  Sent,      // the server took it
  NoServer,  // no server configured: verified and erased
  Queued,    // in the outbox for the drain; `error` says why
  Dropped,   // neither delivered nor queued; `error` says why
};

struct RouteOutcome {
  ItemRoute route = ItemRoute::Sent;
  std::string error;
  bool unauthorized = false;  // the server answered 401
};

// Statuses after which the server will never take the item: 400, 409, 413, 422. (A 401 is not one
// of them: the item is queued, and the drain delivers it once the tutor signs in again.)
bool refused_for_good(std::optional<std::uint16_t> status);

// What a delivery says of the server, as serverMode and lastError (the caller holds the status lock
// and has checked the status is this lesson's; the drain folds its passes here too):
//   a 401 that left the item Queued or Dropped   "auth", `unauthorized_text`
//   Sent, Held                                     "degraded" while `queued` > 0 (lastError kept),
//                                                  else "connected" and no lastError
//   NoServer                                       "dry-run", no lastError
//   Queued                                         "degraded", the outcome's error
//   Dropped                                        "error", the outcome's error
// `queued`: manifests in the outbox root. Answers whether this is the first 401 of a run (serverMode
// was not "auth" before).
bool fold_server_mode(SessionStatus& status, const RouteOutcome& outcome, std::size_t queued,
                      const std::string& unauthorized_text);

// The fold of one routed item into the live status: `sent` += 1 for Sent and NoServer, then
// fold_server_mode, whose answer it gives.
bool fold_route_into_status(SessionStatus& status, std::uint64_t& sent, const RouteOutcome& outcome,
                            std::size_t queued, const std::string& unauthorized_text);

// A folder items are written to, or why the settings give none.
using RootPath = std::expected<std::filesystem::path, std::string>;

// What routing an item uses of its loop, for one round. Everything must outlive the routing.
struct ItemRouting {
  seams::EventSink& events;         // the feed warning of a failed enqueue
  const net::HttpClient& http;
  outbox::UploadGate& gate;         // its sequence numbers the written items
  Lesson& lesson;                   // its hold; its drain wake-up, notified after a delivery while items wait
  const outbox::DeliveryTools& tools;
  const core::AppConfig& settings;  // the round's snapshot
  const RootPath& outbox_root;
  const RootPath& held_root;
};

// Blocking: writes `chunk` into the outbox before its upload (outbox::OutgoingChunk::write_first),
// so that a crash while it waits or uploads loses nothing, when a server is configured, the outbox
// is on and the lesson's hold is down; otherwise the chunk stays in memory only. Answers whether it
// is on disk.
bool write_chunk_first(const ItemRouting& routing, outbox::OutgoingChunk& chunk);

// In a runtime task. Routes a kept screenshot and answers where it went:
//   held         while the lesson's hold is up, written into the held folder, or into the outbox
//                when the hold was released meanwhile (the write and the release exclude each
//                other, so the item is never left behind in a moved folder): Held, or Dropped with
//                the write's error.
//   `queue_now`  (with a server and the outbox on) written into the outbox without an upload
//                attempt: Queued with `queue_now` as the error, or Dropped with the write's error
//                (also as a "warn" feed line).
//   otherwise    uploaded: Sent (the drain is woken when the outbox holds items), NoServer, or on a
//                failure (a hand-back reads kQuittingError) Queued with the upload's error, or Dropped
//                when refused for good, without a server, with the outbox off, or when the write
//                fails (also as a "warn" feed line). `unauthorized` for a 401.
// The item's buffers are given away or zeroed on every path: `item` is left empty.
asio::awaitable<RouteOutcome> route_item(const ItemRouting& routing, outbox::ScreenshotUpload& item,
                                         std::optional<std::string_view> queue_now);

// In a runtime task. Routes an audio chunk with the same answers, and settles it by them: a chunk
// in memory only goes into the held folder while the hold is up; Sent and NoServer settle it as
// delivered, Queued as queued (a chunk already on disk is then the drain's without a second write),
// Dropped as dropped. A chunk on disk is uploaded straight from its written files; one whose files
// cannot be opened is Queued with that error, for the drain. The chunk is settled, or taken by the
// held folder, on every path.
asio::awaitable<RouteOutcome> route_chunk(const ItemRouting& routing, outbox::OutgoingChunk& chunk,
                                          std::optional<std::string_view> queue_now);

// In a runtime task: the manifests in `root` (0 without one), counted on the blocking pool, the
// chunks the recording loop has claimed left out.
asio::awaitable<std::size_t> count_queued(const RootPath& root, const outbox::UploadGate& gate);

}  // namespace kavro::session
