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

#include "outbox/file_ops.h"

namespace kavro::outbox {

// A byte buffer that holds lesson audio or an image. Its whole allocation, not only its length, is
// overwritten with zeros before the memory goes back to the allocator, whichever path releases it
// (`wipe`, assignment, destruction, also a task torn down midway). Move-only; a moved-from buffer
// is empty. Any thread, one at a time.
class PayloadBuffer {
 public:
  PayloadBuffer() = default;
  // Takes over the vector's allocation without copying it.
  explicit PayloadBuffer(std::vector<std::uint8_t>&& bytes) noexcept : bytes_(std::move(bytes)) {}
  PayloadBuffer(PayloadBuffer&& other) noexcept : bytes_(std::move(other.bytes_)) { other.bytes_.clear(); }
  PayloadBuffer& operator=(PayloadBuffer&& other) noexcept;
  PayloadBuffer(const PayloadBuffer&) = delete;
  PayloadBuffer& operator=(const PayloadBuffer&) = delete;
  ~PayloadBuffer() { wipe(); }

  std::span<const std::uint8_t> bytes() const { return bytes_; }
  std::size_t size() const { return bytes_.size(); }
  std::size_t capacity() const { return bytes_.capacity(); }
  bool empty() const { return bytes_.empty(); }

  // Zeros the whole allocation and sets the length to 0. The allocation itself stays (zeroed) until
  // the buffer is destroyed or assigned.
  void wipe() noexcept;

  // The whole allocation, the part beyond the length included: lets a check see that a wipe
  // reached every byte.
  std::span<const std::uint8_t> allocation() const { return {bytes_.data(), bytes_.capacity()}; }

 private:
  std::vector<std::uint8_t> bytes_;
};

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
