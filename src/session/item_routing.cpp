#include "session/item_routing.h"

#include <type_traits>
#include <utility>

#include "outbox/enqueue.h"
#include "outbox/layout.h"
#include "runtime/runtime.h"

namespace kavro::session {
namespace {

std::expected<std::filesystem::path, std::string> write_item(outbox::ItemSequence& sequence,
                                                             const std::filesystem::path& root,
                                                             outbox::AudioChunkUpload&& chunk) {
  return outbox::enqueue_audio_chunk(sequence, root, std::move(chunk));
}

std::expected<std::filesystem::path, std::string> write_item(outbox::ItemSequence& sequence,
                                                             const std::filesystem::path& root,
                                                             outbox::ScreenshotUpload&& screenshot) {
  return outbox::enqueue_screenshot(sequence, root, std::move(screenshot));
}

asio::awaitable<outbox::ChunkUploadOutcome> upload_item(const ItemRouting& routing, outbox::AudioChunkUpload&& chunk) {
  return outbox::upload_audio_chunk(routing.http, routing.settings, std::move(chunk), routing.tools);
}

asio::awaitable<outbox::ScreenshotUploadOutcome> upload_item(const ItemRouting& routing,
                                                             outbox::ScreenshotUpload&& screenshot) {
  return outbox::upload_screenshot(routing.http, routing.settings, std::move(screenshot), routing.tools);
}

// Writes the item under `root` on the blocking pool. The item is gone either way: written, or wiped
// by the failed write (or here, without a root).
template <class Item>
asio::awaitable<RootPath> enqueue_item(outbox::UploadGate& gate, const RootPath& root, Item& item) {
  if (!root) {
    item.wipe();
    co_return std::unexpected(root.error());
  }
  co_return co_await run_blocking([&] { return write_item(*gate.sequence, *root, std::move(item)); });
}

// Writes a held item on the blocking pool, into the held folder while the hold lasts, into the
// outbox once it was released (where the released folder went). The item is gone either way.
template <class Item>
asio::awaitable<RootPath> write_held_item(const ItemRouting& routing, Item& item) {
  co_return co_await run_blocking([&] {
    return routing.lesson.write_while_held([&](bool still_held) -> RootPath {
      const RootPath& root = still_held ? routing.held_root : routing.outbox_root;
      if (!root) {
        item.wipe();
        return std::unexpected(root.error());
      }
      return write_item(*routing.gate.sequence, *root, std::move(item));
    });
  });
}

// A held item, on the blocking pool: Held, or Dropped with the write's error.
template <class Item>
asio::awaitable<RouteOutcome> route_held(const ItemRouting& routing, Item& item) {
  auto held = co_await write_held_item(routing, item);
  if (held) co_return RouteOutcome{ItemRoute::Held, std::string(), false};
  co_return RouteOutcome{ItemRoute::Dropped, held.error(), false};
}

std::expected<void, std::string> written_or_error(const RootPath& written) {
  if (written) return {};
  return std::unexpected(written.error());
}

// Queued with `reason`, or Dropped with the write's error (also as a "warn" feed line).
RouteOutcome queued_or_dropped(const ItemRouting& routing, const std::expected<void, std::string>& queued,
                               std::string reason, bool unauthorized) {
  if (queued) return RouteOutcome{ItemRoute::Queued, std::move(reason), unauthorized};
  emit_feed(routing.events, kFeedWarn, queued.error());
  return RouteOutcome{ItemRoute::Dropped, queued.error(), unauthorized};
}

// After a delivery: the drain is woken when the outbox holds items.
asio::awaitable<void> wake_drain_if_queued(const ItemRouting& routing) {
  const std::size_t queued = co_await count_queued(routing.outbox_root, routing.gate);
  if (queued >= 1) routing.lesson.drain_wake.notify();
}

// Whether a failed item is kept for the drain.
bool keep_failed(const core::AppConfig& settings, std::optional<std::uint16_t> status) {
  return !settings.server_url.empty() && settings.outbox_enabled && !refused_for_good(status);
}

asio::awaitable<std::expected<void, std::string>> settle_chunk(const ItemRouting& routing,
                                                               outbox::OutgoingChunk& chunk,
                                                               outbox::ChunkSettle outcome) {
  co_return co_await run_blocking([&] { return chunk.settle(outcome, routing.outbox_root); });
}

// How a screenshot ends once its upload is over: the route alone holds it, so it is written into
// the outbox or wiped here.
class ScreenshotEnd {
 public:
  explicit ScreenshotEnd(const ItemRouting& routing) : routing_(routing) {}

  asio::awaitable<void> delivered() { co_return; }
  // Takes what the failed upload gave back; answers whether there is anything to queue.
  bool take_back(std::optional<outbox::ScreenshotUpload>& item) {
    returned_ = std::move(item);
    return returned_.has_value();
  }
  asio::awaitable<std::expected<void, std::string>> queue() {
    auto queued = co_await enqueue_item(routing_.gate, routing_.outbox_root, *returned_);
    co_return written_or_error(queued);
  }
  asio::awaitable<void> drop() {
    if (returned_) returned_->wipe();
    co_return;
  }

 private:
  const ItemRouting& routing_;
  std::optional<outbox::ScreenshotUpload> returned_;
};

// How an audio chunk ends once its upload is over: settled through its OutgoingChunk, which owns
// its written copy and its place in the lesson's counts.
class ChunkEnd {
 public:
  ChunkEnd(const ItemRouting& routing, outbox::OutgoingChunk& chunk) : routing_(routing), chunk_(chunk) {}

  asio::awaitable<void> delivered() { co_await settle_chunk(routing_, chunk_, outbox::ChunkSettle::Delivered); }
  // A copy in memory that the upload hands back goes back to the chunk for the queue; a chunk in
  // memory only that got nothing back has nothing left to queue.
  template <class Item>
  bool take_back(std::optional<Item>& item) {
    const bool returned = item.has_value();
    if constexpr (std::is_same_v<Item, outbox::AudioChunkUpload>) {
      if (item) chunk_.give_back(std::move(*item));
    }
    return chunk_.on_disk() || returned;
  }
  // A chunk already on disk is then the drain's without a second write.
  asio::awaitable<std::expected<void, std::string>> queue() {
    co_return co_await settle_chunk(routing_, chunk_, outbox::ChunkSettle::Queued);
  }
  asio::awaitable<void> drop() { (void)co_await settle_chunk(routing_, chunk_, outbox::ChunkSettle::Dropped); }

 private:
  const ItemRouting& routing_;
  outbox::OutgoingChunk& chunk_;
};

// Routes an item by its upload's outcome, `end` settling it: delivered (Sent, NoServer), queued, or
// dropped when refused for good, without a server, with the outbox off or with nothing left to
// queue.
template <class Item, class End>
asio::awaitable<RouteOutcome> route_by_upload(const ItemRouting& routing, outbox::UploadOutcome<Item> upload,
                                              End& end) {
  switch (upload.kind) {
    case outbox::UploadStatus::Sent:
      co_await end.delivered();
      co_await wake_drain_if_queued(routing);
      co_return RouteOutcome{ItemRoute::Sent, std::string(), false};
    case outbox::UploadStatus::NoServer:
      co_await end.delivered();
      co_return RouteOutcome{ItemRoute::NoServer, std::string(), false};
    case outbox::UploadStatus::Failed:
      break;
  }
  // An item handed back at quit is queued like any other failed one; its line says why.
  std::string error = upload.handed_back ? std::string(kQuittingError) : upload.error;
  const bool unauthorized = outbox::server_verdict(upload.status) == outbox::ServerVerdict::Unauthorized;
  const bool kept = end.take_back(upload.item) && keep_failed(routing.settings, upload.status);
  if (!kept) {
    co_await end.drop();
    co_return RouteOutcome{ItemRoute::Dropped, std::move(error), unauthorized};
  }
  auto queued = co_await end.queue();
  co_return queued_or_dropped(routing, queued, std::move(error), unauthorized);
}

}  // namespace

bool refused_for_good(std::optional<std::uint16_t> status) {
  return outbox::server_verdict(status) == outbox::ServerVerdict::RefusedForGood;
}

bool fold_server_mode(SessionStatus& status, const RouteOutcome& outcome, std::size_t queued,
                      const std::string& unauthorized_text) {
  if (outcome.unauthorized && (outcome.route == ItemRoute::Queued || outcome.route == ItemRoute::Dropped)) {
    const bool first = status.server_mode != kServerModeAuth;
    status.server_mode = std::string(kServerModeAuth);
    status.last_error = unauthorized_text;
    return first;
  }
  switch (outcome.route) {
    case ItemRoute::Sent:
    case ItemRoute::Held:
      if (queued > 0) {
        status.server_mode = std::string(kServerModeDegraded);
      } else {
        status.server_mode = std::string(kServerModeConnected);
        status.last_error.reset();
      }
      break;
    case ItemRoute::NoServer:
      status.server_mode = std::string(kServerModeDryRun);
      status.last_error.reset();
      break;
    case ItemRoute::Queued:
      status.server_mode = std::string(kServerModeDegraded);
      status.last_error = outcome.error;
      break;
    case ItemRoute::Dropped:
      status.server_mode = std::string(kServerModeError);
      status.last_error = outcome.error;
      break;
  }
  return false;
}

bool fold_route_into_status(SessionStatus& status, std::uint64_t& sent, const RouteOutcome& outcome,
                            std::size_t queued, const std::string& unauthorized_text) {
  // A held item counts once the drain has delivered it, not now.
  if (outcome.route == ItemRoute::Sent || outcome.route == ItemRoute::NoServer) sent += 1;
  return fold_server_mode(status, outcome, queued, unauthorized_text);
}

asio::awaitable<std::size_t> count_queued(const RootPath& root, const outbox::UploadGate& gate) {
  if (!root) co_return 0;
  const std::filesystem::path path = *root;
  co_return co_await run_blocking(
      [&] { return outbox::unclaimed(outbox::count_outbox_manifests(path), gate.claimed->count()); });
}

bool write_chunk_first(const ItemRouting& routing, outbox::OutgoingChunk& chunk) {
  const core::AppConfig& settings = routing.settings;
  if (settings.server_url.empty() || !settings.outbox_enabled || routing.lesson.held()) return chunk.on_disk();
  return chunk.write_first(routing.outbox_root);
}

asio::awaitable<RouteOutcome> route_item(const ItemRouting& routing, outbox::ScreenshotUpload& item,
                                         std::optional<std::string_view> queue_now) {
  const core::AppConfig& settings = routing.settings;
  if (routing.lesson.held()) co_return co_await route_held(routing, item);

  if (queue_now && !settings.server_url.empty() && settings.outbox_enabled) {
    auto queued = co_await enqueue_item(routing.gate, routing.outbox_root, item);
    // The item is gone with a failed enqueue (it wipes what it was given).
    co_return queued_or_dropped(routing, written_or_error(queued), std::string(*queue_now), false);
  }

  outbox::ScreenshotUploadOutcome upload = co_await upload_item(routing, std::move(item));
  ScreenshotEnd end(routing);
  co_return co_await route_by_upload(routing, std::move(upload), end);
}

asio::awaitable<RouteOutcome> route_chunk(const ItemRouting& routing, outbox::OutgoingChunk& chunk,
                                          std::optional<std::string_view> queue_now) {
  const core::AppConfig& settings = routing.settings;
  if (!chunk.on_disk() && routing.lesson.held()) {
    outbox::AudioChunkUpload cut = chunk.take();
    co_return co_await route_held(routing, cut);
  }

  if (queue_now && !settings.server_url.empty() && settings.outbox_enabled) {
    // A chunk on disk is already where the queue would put it.
    auto queued = co_await settle_chunk(routing, chunk, outbox::ChunkSettle::Queued);
    co_return queued_or_dropped(routing, queued, std::string(*queue_now), false);
  }

  ChunkEnd end(routing, chunk);
  if (!chunk.on_disk()) {
    outbox::ChunkUploadOutcome from_memory = co_await upload_item(routing, chunk.take());
    co_return co_await route_by_upload(routing, std::move(from_memory), end);
  }
  auto written = co_await run_blocking([&] { return chunk.open_written(); });
  if (!written) {
    // Its written copy cannot be opened: it stays queued, and the drain handles it as it finds it.
    auto queued = co_await settle_chunk(routing, chunk, outbox::ChunkSettle::Queued);
    co_return queued_or_dropped(routing, queued, std::move(written.error()), false);
  }
  outbox::WrittenChunkUploadOutcome from_disk =
      co_await outbox::upload_written_audio_chunk(routing.http, routing.settings, std::move(*written), routing.tools);
  co_return co_await route_by_upload(routing, std::move(from_disk), end);
}

}  // namespace kavro::session
