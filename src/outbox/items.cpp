/*
 * Builds item records from files on disk: a payload read into a buffer of its own, or an audio
 * chunk whose two WAV files are opened for streaming instead of read.
 */
#include "outbox/items.h"

#include <utility>

#include <fmt/format.h>

namespace kavro::outbox {

std::expected<PayloadBuffer, FileError> read_payload_file(const std::filesystem::path& path) {
  auto bytes = read_regular_file_bytes(path, kPayloadFileMaxBytes);
  // The read's error is passed on unchanged to the caller.
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  return PayloadBuffer(std::move(*bytes));
}

std::string PayloadOpenError::text() const { return fmt::format("{}: {}", file.native(), error.text); }

std::expected<WrittenAudioChunk, PayloadOpenError> open_written_chunk(AudioChunkFields fields,
                                                                      const std::filesystem::path& tutor,
                                                                      const std::filesystem::path& student) {
  auto tutor_file = open_regular_file(tutor, kPayloadFileMaxBytes);
  if (!tutor_file) return std::unexpected(PayloadOpenError{tutor, std::move(tutor_file.error())});
  auto student_file = open_regular_file(student, kPayloadFileMaxBytes);
  // The tutor file is checked first, so when both fail the error names the tutor file.
  if (!student_file) return std::unexpected(PayloadOpenError{student, std::move(student_file.error())});
  WrittenAudioChunk chunk;
  // Assigns the shared fields through the base-class reference; the two file members are set
  // below.
  static_cast<AudioChunkFields&>(chunk) = std::move(fields);
  chunk.tutor_wav = std::move(*tutor_file);
  chunk.student_wav = std::move(*student_file);
  return chunk;
}

}  // namespace kavro::outbox
