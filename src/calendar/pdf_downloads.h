#pragma once
// Saving the server's PDF documents: a finished generation's files ("generation_download_pdf":
// the plan, the check's review, the homework's tasks and its solutions) and a recorded lesson's notes
// ("download_conspect_pdf", main or study variant). Each is checked to be a PDF, streamed into the
// user's download folder (or the captures folder when there is none) as it arrives, and handed to
// the desktop's default handler; the command answers the saved path.
//
//   step, in this order                     generation file                lesson notes
//   id check                                "Blocked generation id"        "Blocked lesson id"
//   second argument                         "Unknown file role"            "Unknown conspect variant"
//   no server address                       "no_server"                    "no_server"
//   no reply (60 s for the whole request),  the HTTP client's text         the HTTP client's text
//   the address refused (token rule), a
//   document over kMaxPdfBytes
//   status outside 2xx                      "HTTP {status}"                "HTTP {status}: {excerpt}"
//                                                                          (the reply's first 200
//                                                                          characters)
//   body not starting with "%PDF-"          "Not a PDF"                    "Not a PDF"
//   folder or file cannot be written        the system's text              the system's text
//
// The folder: the desktop's download folder (xdg-user-dirs) when it exists; else "Downloads" in the
// home folder (HOME; for generation files USERPROFILE when HOME is not set) when it exists; else the
// current captures folder, created when missing. The file name comes from the server's name for a
// generation file, cleaned so that it is one plain name inside that folder, or is made of the ids.
//
// The file is written by download_file.h: under a temporary name beside the target, with the
// tutor's usual mode, flushed, then given its name without ever replacing a file the program did not
// write (the same document saved earlier is replaced; another file keeps its name and the download
// takes "Name (2).pdf"). A failed or cut download leaves nothing and loses no earlier file. Nothing
// is written before the document's first bytes passed the signature check. A handler that cannot be
// started does not fail the download. Asynchronous commands; any number may run at once.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <asio/awaitable.hpp>

#include "core/settings_record.h"
#include "platform/opener.h"
#include "platform/user_dirs.h"

namespace kavro::calendar {

inline constexpr std::string_view kUnknownFileRole = "Unknown file role";
inline constexpr std::string_view kBlockedLessonId = "Blocked lesson id";
inline constexpr std::string_view kUnknownConspectVariant = "Unknown conspect variant";
inline constexpr std::string_view kNotAPdf = "Not a PDF";
inline constexpr std::string_view kPdfSignature = "%PDF-";
inline constexpr std::chrono::seconds kPdfDownloadTimeout{60};
inline constexpr std::size_t kMaxPdfNameChars = 120;
// The largest document saved: far above any lesson notes or generation file. A constant and not a
// setting: the settings record's keys are fixed.
inline constexpr std::size_t kMaxPdfBytes = std::size_t{256} * 1024 * 1024;
// How much of an error reply's text a failed lesson-notes download shows.
inline constexpr std::size_t kErrorExcerptChars = 200;

// What the downloads reach of the program. Any thread.
struct PdfDownloadEnv {
  std::function<core::AppConfig()> settings;   // a settings snapshot
  std::shared_ptr<platform::Opener> opener;    // opens the saved file; may be null
  platform::EnvLookup env = platform::process_env;
  // The limit of each whole request, lesson notes included (a server that stops answering must not
  // leave the page waiting for ever).
  std::chrono::milliseconds timeout = kPdfDownloadTimeout;
  std::size_t max_bytes = kMaxPdfBytes;  // the largest document taken
};

// Every control character (U+0000..U+001F, U+007F..U+009F), '"', and each of * / : < > ? \ |
// becomes "_". Invalid UTF-8 becomes U+FFFD first.
std::string sanitize_file_name(std::string_view name);

// The saved name of a generation file: the server's name cleaned (sanitized, trimmed, leading dots
// removed, trimmed, cut to 120 characters and to 251 bytes), else `fallback`; ".pdf" appended
// unless it ends so (any letter case). The result is never over 255 bytes, the longest file name.
std::string pdf_download_name(const std::optional<std::string>& name, std::string_view fallback);

// Which home folder rule a download follows.
enum class HomeRule { home_or_userprofile, home_only };

// The folder a PDF goes to (see above), created when it is the captures folder and missing.
std::expected<std::filesystem::path, std::string> pdf_download_dir(const platform::EnvLookup& env, HomeRule rule,
                                                                   std::string_view local_captures_dir);

asio::awaitable<std::expected<std::string, std::string>> generation_download_pdf(PdfDownloadEnv env,
                                                                                 std::string generation_id,
                                                                                 std::string role,
                                                                                 std::optional<std::string> filename);

asio::awaitable<std::expected<std::string, std::string>> download_conspect_pdf(PdfDownloadEnv env,
                                                                               std::string lesson_id,
                                                                               std::optional<std::string> variant);

}  // namespace kavro::calendar
