#include "updater/installer.h"

#include <fcntl.h>
#include <linux/close_range.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include <fmt/format.h>
#include <fmt/std.h>

namespace kavro::updater {
namespace fs = std::filesystem;
namespace {

std::string errno_text(int code) { return std::generic_category().message(code); }

// Closes the descriptor when it leaves scope.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

std::expected<void, std::string> write_all(int fd, std::span<const std::uint8_t> bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno_text(errno));
    }
    done += static_cast<std::size_t>(n);
  }
  return {};
}

}  // namespace

ProgramImage current_program_image(std::span<const char* const> args) {
  ProgramImage image;
  std::error_code ec;
  image.executable = fs::read_symlink("/proc/self/exe", ec);
  for (const char* arg : args) image.args.emplace_back(arg != nullptr ? arg : "");
  return image;
}

std::expected<void, std::string> replace_executable(const fs::path& executable, std::span<const std::uint8_t> package) {
  if (executable.empty()) return std::unexpected(std::string("the program's own path is unknown"));
  const fs::path folder = executable.parent_path();
  std::string pattern = (folder / fmt::format(".{}.update-XXXXXX", executable.filename().string())).string();
  Fd staged{::mkstemp(pattern.data())};
  if (staged.fd < 0) {
    return std::unexpected(fmt::format("cannot write the update into {}: {}", folder, errno_text(errno)));
  }
  const fs::path staged_path = pattern;
  auto fail = [&](std::string why) -> std::expected<void, std::string> {
    std::error_code ignored;
    fs::remove(staged_path, ignored);
    return std::unexpected(std::move(why));
  };
  if (auto written = write_all(staged.fd, package); !written) {
    return fail(fmt::format("cannot write the update into {}: {}", folder, written.error()));
  }
  if (::fchmod(staged.fd, 0755) != 0 || ::fsync(staged.fd) != 0) {
    return fail(fmt::format("cannot finish the update file in {}: {}", folder, errno_text(errno)));
  }

  // The running executable stays reachable as the previous version (a link, else a copy).
  const fs::path previous = fs::path(executable.string() + std::string(kPreviousSuffix));
  std::error_code ec;
  fs::remove(previous, ec);
  fs::create_hard_link(executable, previous, ec);
  if (ec) {
    ec.clear();
    fs::copy_file(executable, previous, fs::copy_options::overwrite_existing, ec);
    if (ec) return fail(fmt::format("cannot keep the previous version in {}: {}", folder, ec.message()));
  }
  if (::rename(staged_path.c_str(), executable.c_str()) != 0) {
    return fail(fmt::format("cannot put the update in place of {}: {}", executable, errno_text(errno)));
  }
  // The rename is durable once the folder is flushed; a failure here leaves a complete file either way.
  Fd dir{::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
  if (dir.fd >= 0) (void)::fsync(dir.fd);
  return {};
}

std::string relaunch(const ProgramImage& image) {
  if (image.executable.empty()) return "the program's own path is unknown";
  std::vector<char*> argv;
  std::vector<std::string> args = image.args;
  if (args.empty()) args.push_back(image.executable.string());
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  // The new program starts with the standard streams only: no descriptor of this one (sockets of the
  // sound server, the settings file, the web views' channels) leaks into it.
  (void)::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
  ::execv(image.executable.c_str(), argv.data());
  return fmt::format("cannot start {}: {}", image.executable, errno_text(errno));
}

}  // namespace kavro::updater
