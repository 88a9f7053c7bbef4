#pragma once
// One document from the server saved in the tutor's download folder, written to the disk as it
// arrives (pdf_downloads.h fetches it):
//
//   - The first bytes must be the document's signature; nothing touches the disk before they came,
//     and the folder is only chosen (the captures folder made when it is the one) then.
//   - The bytes go into a temporary file beside the target (".{name}.{random}.part"), created with
//     the tutor's usual mode (0666 less the umask, as any program's saved files) and flushed at the
//     end. The HTTP client bounds the size.
//   - The whole file then takes its name without ever replacing a file the program did not write:
//     a file of that name is replaced only when it is this same document saved earlier (the program
//     marks each file it saves with the extended attribute "user.kavro.document" naming the
//     document); otherwise the first free one of "Name (2).pdf", "Name (3).pdf", ... is taken. On a
//     file system without user attributes nothing is marked, so a repeated download takes a new
//     free name rather than risk another file.
//   - A download that fails or is cut short leaves nothing: the destructor removes the temporary
//     file, and an earlier file of that name stays as it was.
#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace kavro::calendar {

inline constexpr const char* kDocumentAttribute = "user.kavro.document";
// The most numbered names tried before giving up.
inline constexpr int kMaxNumberedNames = 999;

class DownloadFile {
 public:
  using FolderChooser = std::function<std::expected<std::filesystem::path, std::string>()>;

  // `name` is one plain file name (else every write fails with EINVAL's text); `document` names the
  // document (the same text for the same document downloaded again); `signature` is what its bytes
  // must begin with, `not_signed` the error when they do not.
  DownloadFile(FolderChooser choose_folder, std::string name, std::string document, std::string signature,
               std::string not_signed);
  ~DownloadFile();
  DownloadFile(const DownloadFile&) = delete;
  DownloadFile& operator=(const DownloadFile&) = delete;

  // The next piece of the body, in order: the HTTP client's thread (blocking file work). An error
  // is the operating system's text, or `not_signed`.
  std::expected<void, std::string> take(std::string_view piece);

  // Once the body has ended whole: flushes the file and gives it its name (above); the saved path.
  // Any thread, after the last `take` (blocking file work). `not_signed` for a body shorter than
  // the signature.
  std::expected<std::filesystem::path, std::string> keep();

 private:
  std::expected<void, std::string> open_temporary();
  std::expected<void, std::string> write_out(std::string_view bytes);

  FolderChooser choose_folder_;
  std::string name_;
  std::string document_;
  std::string signature_;
  std::string not_signed_;
  std::string head_;  // the first bytes, until the signature is checked
  bool signed_ = false;
  std::filesystem::path folder_;
  std::filesystem::path temporary_;  // empty until created, and again once it has its name
  int fd_ = -1;
};

// "Name (n).pdf" for "Name.pdf" (the number before the extension), cut so that the name stays
// within 255 bytes between UTF-8 characters.
std::string numbered_name(std::string_view name, int number);

}  // namespace kavro::calendar
