#include "updater/installer.h"

#include <fcntl.h>
#include <linux/close_range.h>
#include <sys/mman.h>
#include <sys/sendfile.h>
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

// Which file a name stands for: its device and inode.
struct FileId {
  dev_t device = 0;
  ino_t inode = 0;
  bool operator==(const FileId&) const = default;
};

FileId id_of(const struct stat& file) { return {file.st_dev, file.st_ino}; }

// Whether `path` names the file `id` (not a link to it, nor another file).
bool names_file(const fs::path& path, FileId id) {
  struct stat named {};
  return ::lstat(path.c_str(), &named) == 0 && id_of(named) == id;
}

// Runs `check` on the whole content of the staged file, read through the descriptor it was written
// with (mapped, not copied: a package can be hundreds of megabytes): the bytes checked are the bytes
// written, whatever file is under its name by now. Answers the file's id.
std::expected<FileId, std::string> check_written(const StagedFile& staged, const PackageCheck& check) {
  auto unreadable = [](int code) { return std::unexpected(fmt::format("cannot read the update back: {}", errno_text(code))); };
  struct stat written {};
  if (::fstat(staged.fd(), &written) != 0) return unreadable(errno);
  const auto size = static_cast<std::size_t>(written.st_size);
  std::expected<void, std::string> verdict;
  if (size == 0) {
    verdict = check({});
  } else {
    void* mapped = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, staged.fd(), 0);
    if (mapped == MAP_FAILED) return unreadable(errno);
    verdict = check(std::span<const std::uint8_t>(static_cast<const std::uint8_t*>(mapped), size));
    ::munmap(mapped, size);
  }
  if (!verdict) return std::unexpected(fmt::format("the written update does not match its signature: {}", verdict.error()));
  return id_of(written);
}

// Copies the rest of `from` into `to`, within the kernel.
bool copy_contents(int from, int to) {
  for (;;) {
    const ssize_t copied = ::sendfile(to, from, nullptr, std::size_t{1} << 30);
    if (copied == 0) return true;
    if (copied < 0 && errno != EINTR) return false;
  }
}

// The running program as it is kept under the previous version's name. Held open, so that its
// inode number cannot be given to another file while the install may still put it back.
struct KeptProgram {
  OpenFile file;
  FileId id;
};

// Why the file under the program's name is not the tutor's own program; empty when it is: a
// regular file of this user. Anyone who can write the folder can put something else there.
std::string not_own_program(const struct stat& file) {
  if (S_ISLNK(file.st_mode)) return "a link is under the program's name";
  if (!S_ISREG(file.st_mode)) return "what is under the program's name is not a regular file";
  if (file.st_uid != ::geteuid()) return "the file under the program's name belongs to another user";
  return {};
}

// Keeps the running program as `previous`: a hard link to it, else a copy of its bytes and its
// permission bits made where no file is. Only the tutor's own program is kept, a regular file of
// this user, never followed through a link: a link, a FIFO or a device, or another user's file
// (a set-uid program, say), fails the install with the program untouched; so does a link or a file
// that another process put under the previous version's name. The copy never carries the set-uid,
// set-gid or sticky bit.
std::expected<KeptProgram, std::string> keep_previous(const fs::path& executable, const fs::path& previous) {
  auto not_kept = [&](std::string_view why) {
    return std::unexpected(fmt::format("cannot keep the previous version in {}: {}", previous.parent_path(), why));
  };
  auto failed = [&](int code) { return not_kept(errno_text(code)); };
  // Held without being read (a program may be execute-only); only a copy reads it. Whatever is
  // linked or copied below is this very file.
  OpenFile running(::open(executable.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
  struct stat program {};
  if (running.fd() < 0 || ::fstat(running.fd(), &program) != 0) return failed(errno);
  if (const std::string why = not_own_program(program); !why.empty()) return not_kept(why);
  const std::string held = fmt::format("/proc/self/fd/{}", running.fd());
  std::error_code ec;
  fs::remove(previous, ec);
  if (::linkat(AT_FDCWD, held.c_str(), AT_FDCWD, previous.c_str(), AT_SYMLINK_FOLLOW) == 0) {
    return KeptProgram{std::move(running), id_of(program)};
  }
  // O_NONBLOCK as a second guard: the file was a regular one when looked at, and stays that file.
  const OpenFile source(::open(held.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (source.fd() < 0) return failed(errno);
  OpenFile copy(::open(previous.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700));
  if (copy.fd() < 0) return failed(errno);
  struct stat copied {};
  if (!copy_contents(source.fd(), copy.fd()) || ::fchmod(copy.fd(), program.st_mode & 0777) != 0 ||
      ::fsync(copy.fd()) != 0 || ::fstat(copy.fd(), &copied) != 0) {
    const int code = errno;
    ::unlink(previous.c_str());
    return failed(code);
  }
  return KeptProgram{std::move(copy), id_of(copied)};
}

// Renames the kept program back over `executable`; fails when it is not the kept program that went
// back (whoever swapped the update may have swapped the previous version too).
std::expected<void, std::string> put_back(const fs::path& previous, const fs::path& executable,
                                          const KeptProgram& kept) {
  if (auto renamed = rename_file(previous, executable); !renamed) return std::unexpected(renamed.error().text);
  if (!names_file(executable, kept.id)) return std::unexpected(std::string("another file was under its name"));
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
  // The check reads the file through the descriptor it was written with, yet the rename below goes
  // by name: whoever can write the folder could put another file under the staged name meanwhile.
  auto checked = check_written(*staged, check);
  if (!checked) return std::unexpected(std::move(checked.error()));

  // The running executable stays reachable as the previous version.
  const fs::path previous = fs::path(executable.string() + std::string(kPreviousSuffix));
  auto kept = keep_previous(executable, previous);
  if (!kept) return std::unexpected(std::move(kept.error()));
  // A failed folder flush leaves a complete file in place either way: the update is installed.
  if (auto committed = staged->commit(); !committed && committed.error().step != ReplaceStep::sync_folder) {
    return std::unexpected(
        fmt::format("cannot put the update in place of {}: {}", executable, committed.error().error.text));
  }
  if (!names_file(executable, *checked)) {
    // Another file went in place of the checked one: the previous program goes back.
    if (auto restored = put_back(previous, executable, *kept); !restored) {
      return std::unexpected(fmt::format("{}, and the previous program could not be put back in {}: {}",
                                         kSwappedUpdateText, folder, restored.error()));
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
