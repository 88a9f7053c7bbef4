#include "outbox/items.h"

namespace kavro::outbox {

std::expected<PayloadBuffer, FileError> read_payload_file(const std::filesystem::path& path) {
  auto bytes = read_regular_file_bytes(path, kPayloadFileMaxBytes);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  return PayloadBuffer(std::move(*bytes));
}

}  // namespace kavro::outbox
