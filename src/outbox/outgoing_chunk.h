#pragma once
// One audio chunk of a live lesson on its way to the server, from its cut to its settling. The
// chunk is owned here and nowhere else: its in-memory copy, and, once `write_first` has put it into
// the outbox, its queued copy and its claim in the upload gate (so no drain pass sends it while the
// recording loop does). A written chunk keeps nothing of its audio in memory: its upload streams it
// from the written copy, so neither a chunk that waits its turn behind a slow upload nor the upload
// itself holds its audio.
// One `settle` ends its way:
//
//                on disk (written first, claimed)             in memory only
//   Delivered    marked delivered, then its files removed     its copy zeroed
//   Queued       claim released: from now on the drain's      written into the outbox now (the
//                                                             capacity rule applies); the write's
//                                                             error when it fails (dropped then)
//   Dropped      marked delivered, then its files removed     its copy zeroed
//
// Marking before the removal keeps a drain pass that read the files just before from sending the
// chunk again (ClaimedChunks in drain.h).
//
// Destroyed without a settle (a cancelled task, a failure thrown midway): a chunk on disk has its
// claim released and stays queued for the drain, so it is neither lost nor claimed for ever. A
// chunk in memory only is zeroed: it is in memory only because no server is configured, the outbox
// is off, the lesson's hold is up (its place is the held folder, which the outbox must not take
// over) or its write failed; a destructor does no blocking write to second-guess those.
//
// Callers: the recording loop and its routing (src/session/item_routing.h). One task uses an item at
// a time; the claim set behind it is safe from any thread.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "outbox/drain.h"
#include "outbox/items.h"

namespace kavro::outbox {

enum class ChunkSettle {
  Delivered,  // the server took it, or no server is configured and it was verified
  Queued,     // left for the drain
  Dropped,    // neither: refused for good, or nowhere to keep it
};

// The outbox root of the settings in force, or why they give none.
using OutboxRoot = std::expected<std::filesystem::path, std::string>;

class OutgoingChunk {
 public:
  // A chunk just cut, in memory only.
  OutgoingChunk(UploadGate gate, AudioChunkUpload chunk);
  OutgoingChunk(OutgoingChunk&& other) noexcept;
  OutgoingChunk& operator=(OutgoingChunk&& other) noexcept;
  OutgoingChunk(const OutgoingChunk&) = delete;
  OutgoingChunk& operator=(const OutgoingChunk&) = delete;
  ~OutgoingChunk();

  // Blocking: claims the chunk, then writes it into `root` and lets its in-memory audio go (zeroed),
  // so that a crash while it waits or uploads loses nothing and the wait holds no audio. The claim
  // comes first, so no drain pass ever sees the files unclaimed. Answers whether the chunk is on disk
  // now: nothing is done (and nothing claimed) when it already is, has been taken, has no root or is
  // settled, and a failed write leaves it in memory only, without a claim.
  bool write_first(const OutboxRoot& root);

  bool on_disk() const { return manifest_.has_value(); }
  const std::string& session_id() const { return session_id_; }
  std::uint64_t chunk_index() const { return chunk_index_; }

  // In memory only: hands the copy over (for its upload, or for the held folder). Once.
  AudioChunkUpload take();
  // A copy an upload handed back, kept for a Queued settle.
  void give_back(AudioChunkUpload chunk);
  // On disk: the chunk for its upload, its written files open for the upload to stream from, so that
  // nothing of its audio comes back into memory; the item keeps its queued copy and claim. Blocking.
  // The error names a file that cannot be opened: the chunk stays on disk for a Queued settle, and the
  // drain reports and handles the item as it finds it.
  std::expected<WrittenAudioChunk, std::string> open_written() const;

  // Blocking: ends the chunk's way (the table above). Once only; afterwards the item holds nothing.
  // A Queued settle of a chunk in memory only writes it into `root` and answers the write's error
  // (or why there is no root) when the chunk could not be queued: it is then dropped. A chunk on
  // disk stays where it was written.
  std::expected<void, std::string> settle(ChunkSettle outcome, const OutboxRoot& root);

 private:
  void wipe_memory() noexcept;
  void let_go() noexcept;  // the unsettled end: claim released, memory zeroed

  UploadGate gate_;
  std::string session_id_;
  std::uint64_t chunk_index_ = 0;
  // The chunk in memory: whole while it is in memory only; once written, only its fields, its audio
  // let go. Empty once taken (in memory only) or settled.
  std::optional<AudioChunkUpload> memory_;
  std::optional<std::filesystem::path> manifest_;  // set while written and claimed
  bool settled_ = false;
};

}  // namespace kavro::outbox
