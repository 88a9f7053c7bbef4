#include "outbox/outgoing_chunk.h"

#include <cassert>
#include <utility>
#include <vector>

#include "outbox/enqueue.h"
#include "outbox/housekeeping.h"

namespace kavro::outbox {

OutgoingChunk::OutgoingChunk(UploadGate gate, AudioChunkUpload chunk)
    : gate_(std::move(gate)),
      session_id_(chunk.session_id),
      chunk_index_(chunk.chunk_index),
      memory_(std::move(chunk)) {}

OutgoingChunk::OutgoingChunk(OutgoingChunk&& other) noexcept
    : gate_(other.gate_),
      session_id_(other.session_id_),
      chunk_index_(other.chunk_index_),
      memory_(std::exchange(other.memory_, std::nullopt)),
      manifest_(std::exchange(other.manifest_, std::nullopt)),
      settled_(std::exchange(other.settled_, true)) {}

OutgoingChunk& OutgoingChunk::operator=(OutgoingChunk&& other) noexcept {
  if (this == &other) return *this;
  let_go();
  gate_ = other.gate_;
  session_id_ = other.session_id_;
  chunk_index_ = other.chunk_index_;
  memory_ = std::exchange(other.memory_, std::nullopt);
  manifest_ = std::exchange(other.manifest_, std::nullopt);
  settled_ = std::exchange(other.settled_, true);
  return *this;
}

OutgoingChunk::~OutgoingChunk() { let_go(); }

void OutgoingChunk::let_go() noexcept {
  if (manifest_ && !settled_) gate_.claimed->release(session_id_, chunk_index_);
  manifest_.reset();
  wipe_memory();
  settled_ = true;
}

void OutgoingChunk::wipe_memory() noexcept {
  if (memory_) memory_->wipe();
  memory_.reset();
}

bool OutgoingChunk::write_first(const OutboxRoot& root) {
  if (manifest_) return true;
  if (settled_ || !memory_ || !root) return false;
  gate_.claimed->claim(session_id_, chunk_index_);
  auto written = write_audio_chunk(*gate_.sequence, *root, *memory_);
  if (!written) {
    gate_.claimed->release(session_id_, chunk_index_);
    return false;
  }
  manifest_ = std::move(*written);
  // Assigned, not only wiped: the zeroed allocations go back to the system now.
  memory_->tutor_wav = PayloadBuffer();
  memory_->student_wav = PayloadBuffer();
  return true;
}

AudioChunkUpload OutgoingChunk::take() {
  assert(memory_ && !manifest_ && !settled_ && "only a chunk in memory is taken, once");
  AudioChunkUpload chunk = std::move(*memory_);
  memory_.reset();
  return chunk;
}

void OutgoingChunk::give_back(AudioChunkUpload chunk) {
  assert(!settled_ && !manifest_ && !memory_);
  memory_ = std::move(chunk);
}

std::expected<WrittenAudioChunk, std::string> OutgoingChunk::open_written() const {
  assert(memory_ && manifest_ && !settled_ && "only a chunk on disk is opened");
  const std::vector<std::filesystem::path> payloads = queued_item_payloads(*manifest_, ItemKind::Audio);
  auto opened = open_written_chunk(*memory_, payloads.at(0), payloads.at(1));
  if (!opened) return std::unexpected(opened.error().text());
  return std::move(*opened);
}

std::expected<void, std::string> OutgoingChunk::settle(ChunkSettle outcome, const OutboxRoot& root) {
  assert(!settled_ && "a chunk is settled once");
  settled_ = true;
  if (manifest_) {
    wipe_memory();
    const std::filesystem::path manifest = *std::exchange(manifest_, std::nullopt);
    if (outcome == ChunkSettle::Queued) {
      gate_.claimed->release(session_id_, chunk_index_);
      return {};
    }
    gate_.claimed->delivered(session_id_, chunk_index_);
    remove_queued_item(manifest, queued_item_payloads(manifest, ItemKind::Audio));
    remove_dir_if_empty(manifest.parent_path());
    return {};
  }
  if (outcome != ChunkSettle::Queued) {
    wipe_memory();
    return {};
  }
  if (!memory_) return std::unexpected(std::string("the chunk was not handed back"));
  AudioChunkUpload chunk = std::move(*memory_);
  memory_.reset();
  if (!root) {
    chunk.wipe();
    return std::unexpected(root.error());
  }
  auto queued = enqueue_audio_chunk(*gate_.sequence, *root, std::move(chunk));
  if (!queued) return std::unexpected(queued.error());
  return {};
}

}  // namespace kavro::outbox
