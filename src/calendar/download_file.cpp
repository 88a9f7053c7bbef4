#include "calendar/download_file.h"

#include <fcntl.h>
#include <sodium.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include <fmt/format.h>

#include "common/file_write.h"
#include "common/text.h"

namespace kavro::calendar {
namespace {

namespace fs = std::filesystem;

// The longest file name Linux file systems keep (NAME_MAX), in bytes.
constexpr std::size_t kMaxNameBytes = 255;
constexpr std::size_t kTemporaryStemBytes = 40;

std::string system_text(int code) { return std::error_code(code, std::generic_category()).message(); }

bool is_plain_name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

// Whether `path` is a regular file (not a link) that the program saved as `document`.
bool holds_document(const fs::path& path, std::string_view document) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat st {};
  bool same = false;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    std::string value(document.size() + 1, '\0');
    const ssize_t n = ::fgetxattr(fd, kDocumentAttribute, value.data(), value.size());
    same = n >= 0 && static_cast<std::size_t>(n) == document.size() && value.compare(0, document.size(), document) == 0;
  }
  ::close(fd);
  return same;
}

enum class Placed { placed, name_taken };

// Gives `from` the name `to` unless `to` exists (one step where the file system can; else a link
// and an unlink).
std::expected<Placed, std::string> place_without_replacing(const fs::path& from, const fs::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return Placed::placed;
  if (errno == EEXIST) return Placed::name_taken;
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return std::unexpected(system_text(errno));
  if (::link(from.c_str(), to.c_str()) != 0) {
    if (errno == EEXIST) return Placed::name_taken;
    return std::unexpected(system_text(errno));
  }
  (void)::unlink(from.c_str());
  return Placed::placed;
}

}  // namespace

std::string numbered_name(std::string_view name, int number) {
  const auto dot = name.rfind('.');
  const std::string_view extension = dot == std::string_view::npos || dot == 0 ? std::string_view() : name.substr(dot);
  const std::string_view stem = name.substr(0, name.size() - extension.size());
  const std::string suffix = fmt::format(" ({}){}", number, extension);
  const std::size_t room = kMaxNameBytes > suffix.size() ? kMaxNameBytes - suffix.size() : 0;
  return std::string(first_utf8_bytes(stem, room)) + suffix;
}

DownloadFile::DownloadFile(FolderChooser choose_folder, std::string name, std::string document, std::string signature,
                           std::string not_signed)
    : choose_folder_(std::move(choose_folder)),
      name_(std::move(name)),
      document_(std::move(document)),
      signature_(std::move(signature)),
      not_signed_(std::move(not_signed)) {}

DownloadFile::~DownloadFile() {
  if (fd_ >= 0) ::close(fd_);
  if (!temporary_.empty()) (void)::unlink(temporary_.c_str());
}

std::expected<void, std::string> DownloadFile::open_temporary() {
  if (!is_plain_name(name_)) return std::unexpected(system_text(EINVAL));
  auto folder = choose_folder_();
  if (!folder) return std::unexpected(folder.error());
  folder_ = std::move(*folder);
  unsigned char random[6];
  randombytes_buf(random, sizeof random);
  char hex[sizeof random * 2 + 1];
  sodium_bin2hex(hex, sizeof hex, random, sizeof random);
  const fs::path temporary = folder_ / fmt::format(".{}.{}.part", first_utf8_bytes(name_, kTemporaryStemBytes), hex);
  // 0666: the umask takes off what the tutor does not want others to have, as for any saved file.
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
  if (fd < 0) return std::unexpected(system_text(errno));
  fd_ = fd;
  temporary_ = temporary;
  // The mark lets a later download of this document replace the file; without one it never will.
  (void)::fsetxattr(fd_, kDocumentAttribute, document_.data(), document_.size(), 0);
  return {};
}

std::expected<void, std::string> DownloadFile::write_out(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(system_text(errno));
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

std::expected<void, std::string> DownloadFile::take(std::string_view piece) {
  if (!signed_) {
    const std::size_t wanted = std::min(piece.size(), signature_.size() - head_.size());
    head_.append(piece.substr(0, wanted));
    piece.remove_prefix(wanted);
    if (head_.size() < signature_.size()) return {};
    if (head_ != signature_) return std::unexpected(not_signed_);
    signed_ = true;
    if (auto opened = open_temporary(); !opened) return opened;
    if (auto written = write_out(head_); !written) return written;
  }
  return write_out(piece);
}

std::expected<fs::path, std::string> DownloadFile::keep() {
  if (!signed_) return std::unexpected(not_signed_);
  if (fd_ < 0) return std::unexpected(system_text(EBADF));
  if (::fsync(fd_) != 0) return std::unexpected(system_text(errno));
  if (::close(fd_) != 0) {
    fd_ = -1;
    return std::unexpected(system_text(errno));
  }
  fd_ = -1;
  for (int number = 1; number <= kMaxNumberedNames; ++number) {
    const fs::path target = folder_ / (number == 1 ? name_ : numbered_name(name_, number));
    auto placed = place_without_replacing(temporary_, target);
    if (!placed) return std::unexpected(placed.error());
    if (*placed == Placed::name_taken) {
      if (!holds_document(target, document_)) continue;
      // The same document saved earlier: this download takes its place.
      if (auto renamed = rename_file(temporary_, target); !renamed) return std::unexpected(renamed.error().text);
    }
    temporary_.clear();
    (void)sync_dir(folder_);  // the file is whole either way; only the name's durability is at stake
    return target;
  }
  return std::unexpected(fmt::format("no free name for {} in {}", name_, folder_.string()));
}

}  // namespace kavro::calendar
