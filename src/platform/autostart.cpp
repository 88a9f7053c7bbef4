#include "platform/autostart.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "common/file_read.h"
#include "common/file_write.h"
#include "common/text.h"

namespace kavro::platform {
namespace fs = std::filesystem;

namespace {

std::string errno_text(int err) { return std::system_category().message(err); }

std::string_view trim_ascii(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.remove_suffix(1);
  return text;
}

}  // namespace

std::expected<std::string, std::string> desktop_exec_value(std::string_view program) {
  if (sanitize_utf8(program) != program) {
    return std::unexpected(std::string("The program's path is not valid UTF-8"));
  }
  // The quoting of one argument.
  std::string quoted = "\"";
  for (char c : program) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    quoted += c;
  }
  quoted += '"';
  // The escapes of a string value are undone before the quoting is read, and '%' starts a field code.
  std::string value;
  for (char c : quoted) {
    switch (c) {
      case '\\': value += "\\\\"; break;
      case '\n': value += "\\n"; break;
      case '\t': value += "\\t"; break;
      case '\r': value += "\\r"; break;
      case '%': value += "%%"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          return std::unexpected(std::string("The program's path holds a control character"));
        }
        value += c;
    }
  }
  return value;
}

XdgAutostart::XdgAutostart(fs::path folder, fs::path executable)
    : folder_(std::move(folder)), entry_(folder_ / kAutostartEntryName), executable_(std::move(executable)) {}

std::expected<void, std::string> XdgAutostart::enable() {
  auto exec = desktop_exec_value(executable_.string());
  if (!exec) return std::unexpected(exec.error());
  const std::string entry = fmt::format(
      "[Desktop Entry]\n"
      "Type=Application\n"
      "Name=Kavro\n"
      "Comment=Lesson capture for tutors\n"
      "Exec={}\n"
      "Terminal=false\n"
      "X-GNOME-Autostart-enabled=true\n",
      *exec);

  std::error_code ec;
  fs::create_directories(folder_, ec);
  if (ec) return std::unexpected(fmt::format("Cannot create {}: {}", folder_.string(), ec.message()));

  // The rename is what switches launch at login on; the folder's flush makes it last (best effort).
  auto written = replace_file_durably(entry_, entry, {.temp_suffix = ".", .unique_temp = true, .mode = 0644});
  if (!written && written.error().step != ReplaceStep::sync_folder) {
    return std::unexpected(fmt::format("Cannot write {}: {}", entry_.string(), written.error().error.text));
  }
  return {};
}

std::expected<void, std::string> XdgAutostart::disable() {
  if (::unlink(entry_.c_str()) != 0 && errno != ENOENT) {
    return std::unexpected(fmt::format("Cannot remove {}: {}", entry_.string(), errno_text(errno)));
  }
  (void)sync_dir(folder_);
  return {};
}

std::expected<bool, std::string> XdgAutostart::is_enabled() {
  // The desktop reads regular files only, through a link too. An entry is a few lines: one far
  // larger is not read at all (a huge or sparse file would otherwise cost its whole size in memory).
  auto text = read_regular_file(entry_, kAutostartEntryMaxBytes, FinalLink::follow);
  if (!text) {
    const int code = text.error().code;
    if (code == ENOENT || code == ENOTDIR || code == EISDIR || code == EINVAL || code == ELOOP) return false;
    return std::unexpected(fmt::format("Cannot read {}: {}", entry_.string(), text.error().text));
  }
  // The desktop honours these two switches in the main group; an entry edited by the tutor's
  // desktop to hide it counts as off.
  bool in_main_group = false;
  std::string_view rest = *text;
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    const std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    std::string_view entry_line = trim_ascii(line);
    if (entry_line.starts_with('[')) {
      in_main_group = entry_line == "[Desktop Entry]";
      continue;
    }
    if (!in_main_group) continue;
    const auto eq = entry_line.find('=');
    if (eq == std::string_view::npos) continue;
    const std::string_view key = trim_ascii(entry_line.substr(0, eq));
    const std::string_view value = trim_ascii(entry_line.substr(eq + 1));
    if (key == "Hidden" && value == "true") return false;
    if (key == "X-GNOME-Autostart-enabled" && value == "false") return false;
  }
  return true;
}

std::expected<XdgAutostart, std::string> make_xdg_autostart() {
  fs::path config;
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  if (xdg != nullptr && xdg[0] == '/') {
    config = xdg;
  } else {
    const char* home = std::getenv("HOME");
    if (home == nullptr || home[0] != '/') {
      return std::unexpected(std::string("Cannot find the autostart folder: HOME is not set"));
    }
    config = fs::path(home) / ".config";
  }
  std::error_code ec;
  fs::path executable = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return std::unexpected(fmt::format("Cannot locate executable: {}", ec.message()));
  return XdgAutostart(config / "autostart", std::move(executable));
}

}  // namespace kavro::platform
