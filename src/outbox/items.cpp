#include "outbox/items.h"

#include <sodium.h>

namespace kavro::outbox {

PayloadBuffer& PayloadBuffer::operator=(PayloadBuffer&& other) noexcept {
  if (this != &other) {
    wipe();
    // The old (zeroed) allocation is freed by the move; the new one is taken over as it is.
    bytes_ = std::move(other.bytes_);
    other.bytes_.clear();
  }
  return *this;
}

void PayloadBuffer::wipe() noexcept {
  if (bytes_.capacity() == 0) return;
  // Growing to the capacity never reallocates; it makes every allocated byte part of the vector
  // so that it may be overwritten.
  bytes_.resize(bytes_.capacity());
  sodium_memzero(bytes_.data(), bytes_.size());
  bytes_.clear();
}

std::expected<PayloadBuffer, FileError> read_payload_file(const std::filesystem::path& path) {
  auto bytes = read_regular_file_bytes(path, kPayloadFileMaxBytes);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  return PayloadBuffer(std::move(*bytes));
}

}  // namespace kavro::outbox
