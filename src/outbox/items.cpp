#include "outbox/items.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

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
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(file_error(errno));
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st{};
  if (::fstat(fd, &st) != 0) return std::unexpected(file_error(errno));
  if (!S_ISREG(st.st_mode)) return std::unexpected(file_error(S_ISDIR(st.st_mode) ? EISDIR : EINVAL));
  // Payload files are written once and never changed, so the size read here is the whole file.
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(st.st_size));
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      PayloadBuffer discard(std::move(bytes));
      return std::unexpected(file_error(errno));
    }
    if (n == 0) break;  // the file is shorter than its size said: keep what is there
    done += static_cast<std::size_t>(n);
  }
  bytes.resize(done);
  return PayloadBuffer(std::move(bytes));
}

}  // namespace kavro::outbox
