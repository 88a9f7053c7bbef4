/*
 * Works out where the captures folder is and serves the two page commands built on it. The
 * settings' text is used when it is non-blank; otherwise the per-user data folder is used. The get
 * command only reports the path. The open command first creates the folder with make_dirs, then
 * hands it to the opener.
 */
#include "outbox/captures.h"

#include <fmt/format.h>

#include "common/main_thread.h"
#include "common/text.h"
#include "outbox/file_ops.h"
#include "platform/folders.h"

namespace kavro::outbox {
namespace fs = std::filesystem;

std::expected<fs::path, std::string> captures_root(std::string_view local_captures_dir) {
  // A value of only white space counts as unset: "  " falls back to the default folder.
  std::string_view chosen = trim_unicode_whitespace(local_captures_dir);
  if (!chosen.empty()) return fs::path(std::string(chosen));
  auto data_dir = platform::user_data_dir();
  if (!data_dir) return std::unexpected(data_dir.error());
  return *data_dir / kCapturesDirName;
}

std::expected<fs::path, std::string> current_captures_dir(std::string_view local_captures_dir) {
  return captures_root(local_captures_dir);
}

std::expected<Json, std::string> get_captures_dir(std::string_view local_captures_dir) {
  assert_main_thread();
  auto dir = current_captures_dir(local_captures_dir);
  if (!dir) return std::unexpected(dir.error());
  return Json(sanitize_utf8(dir->string()));
}

std::expected<Json, std::string> open_captures_dir(std::string_view local_captures_dir, platform::Opener& opener) {
  assert_main_thread();
  auto dir = current_captures_dir(local_captures_dir);
  // A missing data folder and a failed make_dirs both come back in the same creation-failed text,
  // so the page shows one message for either.
  if (!dir) return std::unexpected(fmt::format(fmt::runtime(kCreateCapturesFolderFailed), dir.error()));
  if (auto made = make_dirs(*dir); !made) {
    return std::unexpected(fmt::format(fmt::runtime(kCreateCapturesFolderFailed), made.error().text));
  }
  if (auto opened = opener.open_path(*dir); !opened) return std::unexpected(opened.error());
  return Json(sanitize_utf8(dir->string()));
}

}  // namespace kavro::outbox
