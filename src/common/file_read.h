#pragma once
// Reading back a file that the program wrote earlier (the settings file, outbox manifests, markers
// and payloads), without trusting what is found under its name now: a link is not followed, a FIFO
// or a device does not block or stream without end, and the size is capped. Any thread; blocking
// file work.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace kavro {

// Caps of what is read back. A WAV chunk of the program is about 320 KB and a screenshot a few MB;
// the outbox's manifests and markers are well under a kilobyte (a stop report of a day-long lesson
// stays under 64 KiB). The settings file holds texts the pages choose, so its cap is wider.
inline constexpr std::size_t kPayloadFileMaxBytes = 64u * 1024 * 1024;
inline constexpr std::size_t kJsonFileMaxBytes = 64u * 1024;
inline constexpr std::size_t kSettingsFileMaxBytes = 1024u * 1024;

// A failed read: the error number and its text. Besides the system's own numbers: ELOOP for a link,
// EINVAL for anything that is not a regular file (folder: EISDIR), EFBIG for a file over the cap.
struct FileReadError {
  int code = 0;
  std::string text;
};

// Whether the error says the file can never be read as it is (missing, a link, not a regular file,
// too large), as opposed to a passing failure (too many open files, I/O error, ...).
bool is_lasting_read_error(const FileReadError& error);

// Whether a read may go through a link at the path's last component.
enum class FinalLink { refuse, follow };

// The whole of a regular file of at most `max_bytes`, opened with O_NONBLOCK and, unless `link`
// says otherwise, O_NOFOLLOW. The size is checked before anything is read.
std::expected<std::string, FileReadError> read_regular_file(const std::filesystem::path& path, std::size_t max_bytes,
                                                            FinalLink link = FinalLink::refuse);

// An open file, closed with the object; move-only.
class OpenFile {
 public:
  OpenFile() = default;
  explicit OpenFile(int fd) : fd_(fd) {}
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;
  OpenFile(OpenFile&& other) noexcept : fd_(std::exchange(other.fd_, -1)), size_(other.size_) {}
  OpenFile& operator=(OpenFile&& other) noexcept {
    std::swap(fd_, other.fd_);
    std::swap(size_, other.size_);
    return *this;
  }
  ~OpenFile();
  int fd() const { return fd_; }
  std::size_t size() const { return size_; }  // as it was when opened
  void set_size(std::size_t size) { size_ = size; }

 private:
  int fd_ = -1;
  std::size_t size_ = 0;
};

// A regular file of at most `max_bytes`, opened for reading the way read_regular_file opens it
// (O_NONBLOCK, O_NOFOLLOW unless `link` says otherwise), with its size; nothing read.
std::expected<OpenFile, FileReadError> open_regular_file(const std::filesystem::path& path, std::size_t max_bytes,
                                                         FinalLink link = FinalLink::refuse);

// Whether read_regular_file (with FinalLink::refuse) would open the file: opened and closed again,
// nothing read.
std::expected<void, FileReadError> check_regular_file(const std::filesystem::path& path, std::size_t max_bytes);

// The same as bytes; on a failure after the read began, what was read is zeroed before it is freed.
std::expected<std::vector<std::uint8_t>, FileReadError> read_regular_file_bytes(const std::filesystem::path& path,
                                                                                std::size_t max_bytes);

}  // namespace kavro
