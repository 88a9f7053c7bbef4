#pragma once
// Lessons left queued in the program's outbox before it starts, as an earlier run would leave them.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "outbox/drain.h"
#include "outbox/enqueue.h"

namespace kavro::e2e {

// Queues one small audio chunk of `session` in `outbox` and answers its manifest's path.
inline std::filesystem::path queue_small_chunk(outbox::UploadGate& gate, const std::filesystem::path& outbox,
                                               const std::string& session, std::uint64_t index) {
  outbox::AudioChunkUpload chunk;
  chunk.session_id = session;
  chunk.chunk_index = index;
  chunk.sample_rate = 16000;
  chunk.tutor_wav = outbox::PayloadBuffer(std::vector<std::uint8_t>(64, 't'));
  chunk.student_wav = outbox::PayloadBuffer(std::vector<std::uint8_t>(64, 's'));
  return outbox::enqueue_audio_chunk(*gate.sequence, outbox, std::move(chunk)).value();
}

}  // namespace kavro::e2e
