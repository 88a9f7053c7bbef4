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

// What an audio chunk of a lesson says of itself, beside its two channels.
struct AudioChunkFields {
  std::string session_id;  // sessionId
  std::uint64_t chunk_index = 0;  // chunkIndex
  std::uint64_t start_ms = 0;  // startMs
  std::uint64_t end_ms = 0;  // endMs
  std::uint32_t sample_rate = 0;  // sampleRate
  float tutor_rms = 0.0f;  // tutorRms
  float student_rms = 0.0f;  // studentRms
  std::uint64_t screenshots_count = 0;  // screenshotsCount
  std::uint64_t screenshots_discarded = 0;  // screenshotsDiscarded
};

// An audio chunk of a lesson: both channels of the same ten seconds.
struct AudioChunkUpload : AudioChunkFields {
  PayloadBuffer tutor_wav;    // a complete WAV file
  PayloadBuffer student_wav;  // a complete WAV file

  void wipe() noexcept {
    tutor_wav.wipe();
    student_wav.wipe();
  }
};

// An audio chunk already written into the outbox, with its two WAV files open: its upload streams
// them from the disk, so nothing of its audio is held in memory while it goes out.
struct WrittenAudioChunk : AudioChunkFields {
  OpenFile tutor_wav;
  OpenFile student_wav;

  void wipe() noexcept {}  // nothing of it is in memory
};

// A payload file that could not be opened, and why.
struct PayloadOpenError {
  std::filesystem::path file;
  FileError error;
  std::string text() const;  // "<file>: <reason>"
};

// The two channels of a written chunk, opened as read_payload_file would read them (regular files
// of at most kPayloadFileMaxBytes, never through a link), nothing read.
std::expected<WrittenAudioChunk, PayloadOpenError> open_written_chunk(AudioChunkFields fields,
                                                                      const std::filesystem::path& tutor,
                                                                      const std::filesystem::path& student);

// A kept screenshot of a lesson.
struct ScreenshotUpload {
  std::string session_id;  // sessionId
  std::uint64_t screenshot_index = 0;  // screenshotIndex
  std::uint64_t timestamp_ms = 0;  // timestampMs
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  float diff_pct = 0.0f;  // diffPct
  std::uint32_t hamming_distance = 0;  // hammingDistance
  std::uint64_t screenshots_count = 0;  // screenshotsCount
  std::uint64_t screenshots_discarded = 0;  // screenshotsDiscarded
  PayloadBuffer jpeg;  // a complete JPEG file

  void wipe() noexcept { jpeg.wipe(); }
};

}  // namespace kavro::outbox
