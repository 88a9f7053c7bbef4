#include "common/file_write.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <system_error>
#include <utility>

namespace kavro {
namespace fs = std::filesystem;

namespace {

// Closes a descriptor on every exit path.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  // Closes now and reports the result (a failed close can mean a failed write on some file systems).
  int close_now() { return ::close(std::exchange(fd_, -1)); }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

bool write_all(int fd, const char* data, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = ::write(fd, data + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// Writes and flushes `fd`, which names `path`; on a failure closes it and deletes `path`.
std::expected<void, FileError> write_flushed(Fd& fd, const fs::path& path, const char* data, std::size_t size) {
  if (!write_all(fd.get(), data, size) || ::fsync(fd.get()) != 0) {
    const int code = errno;
    fd.close_now();
    ::unlink(path.c_str());
    return std::unexpected(file_error(code));
  }
  return {};
}

// Writes, flushes and closes `fd`, which names `path`; on a failure deletes `path`.
std::expected<void, FileError> finish_synced(Fd& fd, const fs::path& path, const char* data, std::size_t size) {
  if (auto written = write_flushed(fd, path, data, size); !written) return written;
  if (fd.close_now() != 0) {
    const int code = errno;
    ::unlink(path.c_str());
    return std::unexpected(file_error(code));
  }
  return {};
}

std::expected<void, FileError> write_all_synced(const fs::path& path, const char* data, std::size_t size) {
  Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (fd.get() < 0) return std::unexpected(file_error(errno));
  return finish_synced(fd, path, data, size);
}

}  // namespace

FileError file_error(int code) { return FileError{code, std::system_category().message(code)}; }

std::expected<void, FileError> write_file_synced(const fs::path& path, std::span<const std::uint8_t> bytes) {
  return write_all_synced(path, reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

std::expected<void, FileError> write_file_synced(const fs::path& path, std::string_view text) {
  return write_all_synced(path, text.data(), text.size());
}

std::expected<void, FileError> sync_dir(const fs::path& dir) {
  Fd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() < 0) return std::unexpected(file_error(errno));
  if (::fsync(fd.get()) != 0) return std::unexpected(file_error(errno));
  return {};
}

std::expected<void, FileError> rename_file(const fs::path& from, const fs::path& to) {
  if (std::rename(from.c_str(), to.c_str()) != 0) return std::unexpected(file_error(errno));
  return {};
}

std::expected<StagedFile, ReplaceFileError> stage_file_durably(const fs::path& path, std::string_view data,
                                                               const ReplaceFileOptions& options) {
  auto failed = [](FileError error) { return std::unexpected(ReplaceFileError{ReplaceStep::write, std::move(error)}); };
  std::string temp = path.string();
  temp.append(options.temp_suffix);
  int raw = -1;
  if (options.unique_temp) {
    temp.append("XXXXXX");
    raw = ::mkostemp(temp.data(), O_CLOEXEC);  // created with mode 0600, open for reading and writing
  } else {
    raw = ::open(temp.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  }
  Fd fd(raw);
  if (fd.get() < 0) return failed(file_error(errno));
  // Set whatever the umask: the file is private (or as open as asked) from its first byte.
  if (::fchmod(fd.get(), options.mode) != 0) {
    const int code = errno;
    fd.close_now();
    ::unlink(temp.c_str());
    return failed(file_error(code));
  }
  if (auto written = write_flushed(fd, temp, data.data(), data.size()); !written) return failed(written.error());
  return StagedFile(path, fs::path(std::move(temp)), OpenFile(fd.release()));
}

StagedFile::StagedFile(StagedFile&& other) noexcept
    : final_(std::move(other.final_)), temp_(std::exchange(other.temp_, fs::path())), file_(std::move(other.file_)) {}

StagedFile::~StagedFile() {
  if (!temp_.empty()) ::unlink(temp_.c_str());
}

std::expected<void, ReplaceFileError> StagedFile::commit() {
  auto failed = [](ReplaceStep step, FileError error) {
    return std::unexpected(ReplaceFileError{step, std::move(error)});
  };
  if (temp_.empty()) return failed(ReplaceStep::rename, file_error(ENOENT));
  if (auto renamed = rename_file(temp_, final_); !renamed) return failed(ReplaceStep::rename, renamed.error());
  temp_.clear();
  const fs::path dir = final_.has_parent_path() ? final_.parent_path() : fs::path(".");
  if (auto synced = sync_dir(dir); !synced) return failed(ReplaceStep::sync_folder, synced.error());
  return {};
}

std::expected<void, ReplaceFileError> replace_file_durably(const fs::path& path, std::string_view data,
                                                           const ReplaceFileOptions& options) {
  auto staged = stage_file_durably(path, data, options);
  if (!staged) return std::unexpected(staged.error());
  return staged->commit();
}

}  // namespace kavro
