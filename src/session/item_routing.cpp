#include "session/item_routing.h"

#include <utility>

#include "outbox/enqueue.h"
#include "outbox/housekeeping.h"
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

// The written copy of a chunk routed from memory: removed (delivered or dropped) or left queued for
// the drain. The claim goes either way.
asio::awaitable<void> settle_written(const ItemRouting& routing, const std::optional<WrittenChunk>& written,
                                     const std::string& session_id, std::uint64_t chunk_index, bool keep) {
  if (!written) co_return;
  outbox::ClaimedChunks& claimed = *routing.gate.claimed;
  if (keep) {
    claimed.release(session_id, chunk_index);
    co_return;
  }
  claimed.delivered(session_id, chunk_index);
  const std::filesystem::path manifest = written->manifest;
  co_await run_blocking([&] {
    outbox::remove_queued_item(manifest, outbox::queued_item_payloads(manifest, outbox::ItemKind::Audio));
    outbox::remove_dir_if_empty(manifest.parent_path());
  });
}

std::string item_session(const outbox::AudioChunkUpload& chunk) { return chunk.session_id; }
std::string item_session(const outbox::ScreenshotUpload& screenshot) { return screenshot.session_id; }
std::uint64_t item_index(const outbox::AudioChunkUpload& chunk) { return chunk.chunk_index; }
std::uint64_t item_index(const outbox::ScreenshotUpload& screenshot) { return screenshot.screenshot_index; }

}  // namespace

bool refused_for_good(std::optional<std::uint16_t> status) {
  return outbox::server_verdict(status) == outbox::ServerVerdict::RefusedForGood;
}

bool fold_route_into_status(SessionStatus& status, std::uint64_t& sent, const RouteOutcome& outcome,
                            std::size_t queued, const std::string& unauthorized_text) {
  if (outcome.unauthorized && (outcome.route == ItemRoute::Queued || outcome.route == ItemRoute::Dropped)) {
    const bool first = status.server_mode != kServerModeAuth;
    status.server_mode = std::string(kServerModeAuth);
    status.last_error = unauthorized_text;
    return first;
  }
  switch (outcome.route) {
    case ItemRoute::Sent:
    case ItemRoute::Held:
      // A held item counts once the drain has delivered it, not now.
      if (outcome.route == ItemRoute::Sent) sent += 1;
      if (queued > 0) {
        status.server_mode = std::string(kServerModeDegraded);
      } else {
        status.server_mode = std::string(kServerModeConnected);
        status.last_error.reset();
      }
      break;
    case ItemRoute::NoServer:
      sent += 1;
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

asio::awaitable<std::size_t> count_queued(const RootPath& root, const outbox::UploadGate& gate) {
  if (!root) co_return 0;
  const std::filesystem::path path = *root;
  co_return co_await run_blocking(
      [&] { return outbox::unclaimed(outbox::count_outbox_manifests(path), gate.claimed->count()); });
}

std::optional<WrittenChunk> write_chunk_first(const ItemRouting& routing, const outbox::AudioChunkUpload& chunk) {
  const core::AppConfig& settings = routing.settings;
  if (settings.server_url.empty() || !settings.outbox_enabled || !routing.outbox_root || routing.lesson.held()) {
    return std::nullopt;
  }
  routing.gate.claimed->claim(chunk.session_id, chunk.chunk_index);
  auto written = outbox::write_audio_chunk(*routing.gate.sequence, *routing.outbox_root, chunk);
  if (!written) {
    routing.gate.claimed->release(chunk.session_id, chunk.chunk_index);
    return std::nullopt;
  }
  return WrittenChunk{*written};
}

template <class Item>
asio::awaitable<RouteOutcome> route_item(const ItemRouting& routing, Item& item,
                                         std::optional<std::string_view> queue_now,
                                         std::optional<WrittenChunk> written) {
  const core::AppConfig& settings = routing.settings;
  RouteOutcome outcome;
  const std::string session_id = item_session(item);
  const std::uint64_t index = item_index(item);

  if (!written && routing.lesson.held()) {
    auto held = co_await write_held_item(routing, item);
    if (held) {
      outcome.route = ItemRoute::Held;
    } else {
      outcome = RouteOutcome{ItemRoute::Dropped, held.error(), false};
    }
    co_return outcome;
  }

  if (queue_now && !settings.server_url.empty() && settings.outbox_enabled) {
    if (written) {
      // Already where the queue would put it.
      item.wipe();
      co_await settle_written(routing, written, session_id, index, true);
      co_return RouteOutcome{ItemRoute::Queued, std::string(*queue_now), false};
    }
    auto queued = co_await enqueue_item(routing.gate, routing.outbox_root, item);
    if (queued) co_return RouteOutcome{ItemRoute::Queued, std::string(*queue_now), false};
    // The item is gone with the failed enqueue (it wipes what it was given).
    emit_feed(routing.events, kFeedWarn, queued.error());
    co_return RouteOutcome{ItemRoute::Dropped, queued.error(), false};
  }

  outbox::UploadOutcome<Item> upload = co_await upload_item(routing, std::move(item));
  switch (upload.kind) {
    case outbox::UploadStatus::Sent: {
      outcome.route = ItemRoute::Sent;
      co_await settle_written(routing, written, session_id, index, false);
      const std::size_t queued = co_await count_queued(routing.outbox_root, routing.gate);
      if (queued >= 1) routing.lesson.drain_wake.notify();
      break;
    }
    case outbox::UploadStatus::NoServer:
      outcome.route = ItemRoute::NoServer;
      co_await settle_written(routing, written, session_id, index, false);
      break;
    case outbox::UploadStatus::Failed: {
      // An item handed back at quit is queued like any other failed one; its line says why.
      outcome.error = upload.handed_back ? std::string(kQuittingError) : upload.error;
      outcome.unauthorized = outbox::server_verdict(upload.status) == outbox::ServerVerdict::Unauthorized;
      const bool keep =
          !settings.server_url.empty() && settings.outbox_enabled && !refused_for_good(upload.status);
      if (written) {
        if (upload.item) upload.item->wipe();
        co_await settle_written(routing, written, session_id, index, keep);
        outcome.route = keep ? ItemRoute::Queued : ItemRoute::Dropped;
        break;
      }
      if (!upload.item) {
        outcome.route = ItemRoute::Dropped;
        break;
      }
      if (!keep) {
        upload.item->wipe();
        outcome.route = ItemRoute::Dropped;
        break;
      }
      auto queued = co_await enqueue_item(routing.gate, routing.outbox_root, *upload.item);
      if (queued) {
        outcome.route = ItemRoute::Queued;
      } else {
        emit_feed(routing.events, kFeedWarn, queued.error());
        outcome.route = ItemRoute::Dropped;
      }
      break;
    }
  }
  co_return outcome;
}

template asio::awaitable<RouteOutcome> route_item(const ItemRouting&, outbox::AudioChunkUpload&,
                                                  std::optional<std::string_view>, std::optional<WrittenChunk>);
template asio::awaitable<RouteOutcome> route_item(const ItemRouting&, outbox::ScreenshotUpload&,
                                                  std::optional<std::string_view>, std::optional<WrittenChunk>);

}  // namespace kavro::session
