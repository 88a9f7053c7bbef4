#include "updater/installer.h"

#include <fcntl.h>
#include <linux/close_range.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include <fmt/format.h>
#include <fmt/std.h>

#include "common/file_read.h"
#include "common/file_write.h"

namespace kavro::updater {
namespace fs = std::filesystem;
namespace {

std::string errno_text(int code) { return std::generic_category().message(code); }

// The staged file as it was checked: held open until it is in place, so that its inode number
// cannot be given to another file meanwhile.
struct CheckedFile {
  OpenFile file;
  dev_t device = 0;
  ino_t inode = 0;
};

// Runs `check` on the whole content of the file at `path`, read through the descriptor that is kept
// (mapped, not copied: a package can be hundreds of megabytes). A file of another size than the
// package is not the one written.
std::expected<CheckedFile, std::string> check_written(const fs::path& path, std::size_t package_size,
                                                      const PackageCheck& check) {
  auto unreadable = [](int code) { return std::unexpected(fmt::format("cannot read the update back: {}", errno_text(code))); };
  auto opened = open_regular_file(path, package_size);
  if (!opened) return unreadable(opened.error().code);
  CheckedFile checked{std::move(*opened)};
  struct stat written {};
  if (::fstat(checked.file.fd(), &written) != 0) return unreadable(errno);
  checked.device = written.st_dev;
  checked.inode = written.st_ino;
  const std::size_t size = checked.file.size();
  std::expected<void, std::string> verdict;
  if (size == 0) {
    verdict = check({});
  } else {
    void* mapped = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, checked.file.fd(), 0);
    if (mapped == MAP_FAILED) return unreadable(errno);
    verdict = check(std::span<const std::uint8_t>(static_cast<const std::uint8_t*>(mapped), size));
    ::munmap(mapped, size);
  }
  if (!verdict) return std::unexpected(fmt::format("the written update does not match its signature: {}", verdict.error()));
  return checked;
}

// Whether `path` names the file that was checked (not a link to it, nor another file).
bool is_checked_file(const fs::path& path, const CheckedFile& checked) {
  struct stat installed {};
  if (::lstat(path.c_str(), &installed) != 0) return false;
  return installed.st_dev == checked.device && installed.st_ino == checked.inode;
}

}  // namespace

ProgramImage current_program_image(std::span<const char* const> args) {
  ProgramImage image;
  std::error_code ec;
  image.executable = fs::read_symlink("/proc/self/exe", ec);
  for (const char* arg : args) image.args.emplace_back(arg != nullptr ? arg : "");
  return image;
}

std::expected<void, std::string> replace_executable(const fs::path& executable, std::span<const std::uint8_t> package,
                                                    const PackageCheck& check) {
  if (executable.empty()) return std::unexpected(std::string("the program's own path is unknown"));
  if (!check) return std::unexpected(std::string("the update has no signature check"));
  const fs::path folder = executable.parent_path();
  // Written beside the running executable, so the final rename stays within one file system.
  const std::string_view text(reinterpret_cast<const char*>(package.data()), package.size());
  auto staged = stage_file_durably(executable, text, {.temp_suffix = ".update-", .unique_temp = true, .mode = 0755});
  if (!staged) {
    return std::unexpected(fmt::format("cannot write the update into {}: {}", folder, staged.error().error.text));
  }
  // The check reads the file through a descriptor, yet the rename below goes by name: whoever can
  // write the folder could put another file under the staged name in between.
  auto checked = check_written(staged->temp_path(), package.size(), check);
  if (!checked) return std::unexpected(std::move(checked.error()));

  // The running executable stays reachable as the previous version (a link, else a copy).
  const fs::path previous = fs::path(executable.string() + std::string(kPreviousSuffix));
  std::error_code ec;
  fs::remove(previous, ec);
  fs::create_hard_link(executable, previous, ec);
  if (ec) {
    ec.clear();
    fs::copy_file(executable, previous, fs::copy_options::overwrite_existing, ec);
    if (ec) return std::unexpected(fmt::format("cannot keep the previous version in {}: {}", folder, ec.message()));
  }
  // A failed folder flush leaves a complete file in place either way: the update is installed.
  if (auto committed = staged->commit(); !committed && committed.error().step != ReplaceStep::sync_folder) {
    return std::unexpected(
        fmt::format("cannot put the update in place of {}: {}", executable, committed.error().error.text));
  }
  if (!is_checked_file(executable, *checked)) {
    // Another file went in place of the checked one: the previous program goes back.
    if (auto restored = rename_file(previous, executable); !restored) {
      return std::unexpected(fmt::format("{}, and the previous program could not be put back in {}: {}",
                                         kSwappedUpdateText, folder, restored.error().text));
    }
    (void)sync_dir(folder);  // the previous program is in place either way
    return std::unexpected(fmt::format("{}: the previous program is back in place", kSwappedUpdateText));
  }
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
