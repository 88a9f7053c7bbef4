#include "common/file_read.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <utility>

namespace kavro {
namespace {

FileReadError read_error(int code) {
  switch (code) {
    case ELOOP: return FileReadError{code, "is a symbolic link"};
    case EINVAL: return FileReadError{code, "not a regular file"};
    case EFBIG: return FileReadError{code, "file too large"};
    default: return FileReadError{code, std::system_category().message(code)};
  }
}

template <class Buffer>
void wipe(Buffer& buffer) {
  if (buffer.capacity() == 0) return;
  buffer.resize(buffer.capacity());
  ::explicit_bzero(buffer.data(), buffer.size());
  buffer.clear();
}

template <class Buffer>
std::expected<Buffer, FileReadError> read_capped(const std::filesystem::path& path, std::size_t max_bytes,
                                                 FinalLink link = FinalLink::refuse) {
  auto file = open_regular_file(path, max_bytes, link);
  if (!file) return std::unexpected(std::move(file.error()));
  const int fd = file->fd();
  // The size at opening is what is read: the program's files are written whole under a temporary
  // name and never grow once in place.
  Buffer buffer;
  buffer.resize(file->size());
  std::size_t done = 0;
  while (done < buffer.size()) {
    const ssize_t n = ::read(fd, buffer.data() + done, buffer.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int code = errno;
      wipe(buffer);
      return std::unexpected(read_error(code));
    }
    if (n == 0) break;  // shorter than its size said: keep what is there
    done += static_cast<std::size_t>(n);
  }
  buffer.resize(done);
  return buffer;
}

}  // namespace

OpenFile::~OpenFile() {
  if (fd_ >= 0) ::close(fd_);
}

std::expected<OpenFile, FileReadError> open_regular_file(const std::filesystem::path& path, std::size_t max_bytes,
                                                         FinalLink link) {
  // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer.
  const int no_follow = link == FinalLink::refuse ? O_NOFOLLOW : 0;
  OpenFile file(::open(path.c_str(), O_RDONLY | no_follow | O_NONBLOCK | O_CLOEXEC));
  if (file.fd() < 0) return std::unexpected(read_error(errno));
  struct stat st{};
  if (::fstat(file.fd(), &st) != 0) return std::unexpected(read_error(errno));
  if (S_ISDIR(st.st_mode)) return std::unexpected(read_error(EISDIR));
  if (!S_ISREG(st.st_mode)) return std::unexpected(read_error(EINVAL));
  if (st.st_size < 0 || static_cast<std::uintmax_t>(st.st_size) > max_bytes) {
    return std::unexpected(read_error(EFBIG));
  }
  file.set_size(static_cast<std::size_t>(st.st_size));
  return file;
}

bool is_lasting_read_error(const FileReadError& error) {
  const int code = error.code;
  return code == ENOENT || code == ENOTDIR || code == EISDIR || code == EINVAL || code == ELOOP ||
         code == ENAMETOOLONG || code == EFBIG || code == ENXIO || code == ENODEV;
}

std::expected<void, FileReadError> check_regular_file(const std::filesystem::path& path, std::size_t max_bytes) {
  auto file = open_regular_file(path, max_bytes, FinalLink::refuse);
  if (!file) return std::unexpected(std::move(file.error()));
  return {};
}

std::expected<std::string, FileReadError> read_regular_file(const std::filesystem::path& path, std::size_t max_bytes,
                                                            FinalLink link) {
  return read_capped<std::string>(path, max_bytes, link);
}

std::expected<std::vector<std::uint8_t>, FileReadError> read_regular_file_bytes(const std::filesystem::path& path,
                                                                                std::size_t max_bytes) {
  return read_capped<std::vector<std::uint8_t>>(path, max_bytes);
}

}  // namespace kavro
