#pragma once
// One lesson item ready to send or to queue: an audio chunk (both channels as WAV files) or a kept
// screenshot (a JPEG file). The recording and screenshot loops make them; the uploads send them and
// the outbox writes them to disk. The records own their payloads.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "common/wiped_buffer.h"
#include "outbox/file_ops.h"

namespace kavro::outbox {

// A byte buffer that holds lesson audio or an image: zeroed over its whole allocation before the
// memory is released, whichever path releases it.
using PayloadBuffer = WipedBuffer<std::uint8_t>;

// Reads a whole payload file straight into a buffer of its own (so nothing of it lingers elsewhere):
// a regular file of at most kPayloadFileMaxBytes, never through a link (read_regular_file_bytes).
std::expected<PayloadBuffer, FileError> read_payload_file(const std::filesystem::path& path);

// An audio chunk of a lesson: both channels of the same ten seconds.
struct AudioChunkUpload {
  std::string sessionId;
  std::uint64_t chunkIndex = 0;
  std::uint64_t startMs = 0;
  std::uint64_t endMs = 0;
  std::uint32_t sampleRate = 0;
  float tutorRms = 0.0f;
  float studentRms = 0.0f;
  std::uint64_t screenshotsCount = 0;
  std::uint64_t screenshotsDiscarded = 0;
  PayloadBuffer tutorWav;    // a complete WAV file
  PayloadBuffer studentWav;  // a complete WAV file

  void wipe() noexcept {
    tutorWav.wipe();
    studentWav.wipe();
  }
};

// A kept screenshot of a lesson.
struct ScreenshotUpload {
  std::string sessionId;
  std::uint64_t screenshotIndex = 0;
  std::uint64_t timestampMs = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  float diffPct = 0.0f;
  std::uint32_t hammingDistance = 0;
  std::uint64_t screenshotsCount = 0;
  std::uint64_t screenshotsDiscarded = 0;
  PayloadBuffer jpeg;  // a complete JPEG file

  void wipe() noexcept { jpeg.wipe(); }
};

}  // namespace kavro::outbox
