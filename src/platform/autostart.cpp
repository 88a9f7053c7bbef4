#include "platform/autostart.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "common/text.h"

namespace kavro::platform {
namespace fs = std::filesystem;

namespace {

std::string errno_text(int err) { return std::system_category().message(err); }

// Closes the descriptor on every path.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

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

  std::string temp = (folder_ / (std::string(kAutostartEntryName) + ".XXXXXX")).string();
  Fd fd(::mkstemp(temp.data()));
  if (fd.get() < 0) return std::unexpected(fmt::format("Cannot write {}: {}", entry_.string(), errno_text(errno)));
  auto fail = [&](int err) -> std::expected<void, std::string> {
    ::unlink(temp.c_str());
    return std::unexpected(fmt::format("Cannot write {}: {}", entry_.string(), errno_text(err)));
  };
  if (!write_all(fd.get(), entry) || ::fchmod(fd.get(), 0644) != 0 || ::fsync(fd.get()) != 0) return fail(errno);
  if (::close(fd.release()) != 0) return fail(errno);
  if (::rename(temp.c_str(), entry_.c_str()) != 0) return fail(errno);
  // The rename is what switches launch at login on; make it last.
  Fd dir(::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() >= 0) ::fsync(dir.get());
  return {};
}

std::expected<void, std::string> XdgAutostart::disable() {
  if (::unlink(entry_.c_str()) != 0 && errno != ENOENT) {
    return std::unexpected(fmt::format("Cannot remove {}: {}", entry_.string(), errno_text(errno)));
  }
  Fd dir(::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() >= 0) ::fsync(dir.get());
  return {};
}

std::expected<bool, std::string> XdgAutostart::is_enabled() {
  std::error_code ec;
  const fs::file_status status = fs::status(entry_, ec);
  if (ec && status.type() != fs::file_type::not_found) {
    return std::unexpected(fmt::format("Cannot read {}: {}", entry_.string(), ec.message()));
  }
  // The desktop reads regular files only.
  if (status.type() != fs::file_type::regular) return false;
  std::ifstream in(entry_, std::ios::binary);
  if (!in) return std::unexpected(fmt::format("Cannot read {}: {}", entry_.string(), errno_text(errno)));
  // The desktop honours these two switches in the main group; an entry edited by the tutor's
  // desktop to hide it counts as off.
  std::string line;
  bool in_main_group = false;
  while (std::getline(in, line)) {
    std::string_view text = trim_ascii(line);
    if (text.starts_with('[')) {
      in_main_group = text == "[Desktop Entry]";
      continue;
    }
    if (!in_main_group) continue;
    const auto eq = text.find('=');
    if (eq == std::string_view::npos) continue;
    const std::string_view key = trim_ascii(text.substr(0, eq));
    const std::string_view value = trim_ascii(text.substr(eq + 1));
    if (key == "Hidden" && value == "true") return false;
    if (key == "X-GNOME-Autostart-enabled" && value == "false") return false;
  }
  if (in.bad()) return std::unexpected(fmt::format("Cannot read {}: {}", entry_.string(), errno_text(errno)));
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
