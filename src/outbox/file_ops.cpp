#include "outbox/file_ops.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <system_error>

namespace kavro::outbox {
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
  int close_now() {
    int rc = ::close(fd_);
    fd_ = -1;
    return rc;
  }

 private:
  int fd_;
};

fs::path without_trailing_separator(const fs::path& dir) {
  if (!dir.has_filename() && dir.has_parent_path() && dir != dir.root_path()) return dir.parent_path();
  return dir;
}

bool is_folder(const fs::path& dir) {
  struct stat st{};
  return ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::expected<void, FileError> write_all_synced(const fs::path& path, const char* data, std::size_t size) {
  Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (fd.get() < 0) return std::unexpected(file_error(errno));
  auto fail = [&](int code) -> std::expected<void, FileError> {
    fd.close_now();
    ::unlink(path.c_str());
    return std::unexpected(file_error(code));
  };
  std::size_t done = 0;
  while (done < size) {
    ssize_t n = ::write(fd.get(), data + done, size - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errno);
    }
    done += static_cast<std::size_t>(n);
  }
  if (::fsync(fd.get()) != 0) return fail(errno);
  if (fd.close_now() != 0) {
    int code = errno;
    ::unlink(path.c_str());
    return std::unexpected(file_error(code));
  }
  return {};
}

}  // namespace

FileError file_error(int code) { return FileError{code, std::system_category().message(code)}; }

std::expected<void, FileError> make_dirs(const fs::path& requested) {
  const fs::path dir = without_trailing_separator(requested);
  // Two rounds: the second covers a parent removed between its creation and ours.
  for (int round = 0;; ++round) {
    if (::mkdir(dir.c_str(), 0700) == 0) {
      // Best effort: a folder whose parent can't be synced is still usable.
      (void)sync_dir(dir.has_parent_path() ? dir.parent_path() : fs::path("."));
      return {};
    }
    const int code = errno;
    if (code == EEXIST) {
      if (is_folder(dir)) return {};
      return std::unexpected(file_error(code));
    }
    const fs::path parent = dir.parent_path();
    if (code != ENOENT || round >= 2 || parent.empty() || parent == dir) return std::unexpected(file_error(code));
    if (auto made = make_dirs(parent); !made) return made;
  }
}

std::expected<void, FileError> write_file_synced(const fs::path& path, std::span<const std::uint8_t> bytes) {
  return write_all_synced(path, reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

std::expected<void, FileError> write_file_synced(const fs::path& path, std::string_view text) {
  return write_all_synced(path, text.data(), text.size());
}

namespace {

constexpr int kEmptyFolderRaceRounds = 4;

std::expected<void, FileError> write_first_file(const fs::path& folder, const fs::path& path, const char* data,
                                                std::size_t size) {
  auto written = write_all_synced(path, data, size);
  for (int round = 0; round < kEmptyFolderRaceRounds && !written && written.error().code == ENOENT; ++round) {
    if (!make_dirs(folder)) break;
    written = write_all_synced(path, data, size);
  }
  return written;
}

}  // namespace

std::expected<void, FileError> write_first_file_synced(const fs::path& folder, const fs::path& path,
                                                       std::span<const std::uint8_t> bytes) {
  return write_first_file(folder, path, reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

std::expected<void, FileError> write_first_file_synced(const fs::path& folder, const fs::path& path,
                                                       std::string_view text) {
  return write_first_file(folder, path, text.data(), text.size());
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

std::expected<std::string, FileError> read_whole_file(const fs::path& path) {
  return read_regular_file(path, kPayloadFileMaxBytes);
}

void remove_file_quietly(const fs::path& path) noexcept { ::unlink(path.c_str()); }

bool has_json_extension(const fs::path& name) { return name.extension() == ".json"; }

}  // namespace kavro::outbox
