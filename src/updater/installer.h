#pragma once
// Installing on this system: the package is the new program executable itself. It is written beside
// the running one under a temporary name, made executable and flushed, the running one is kept as
// "<name>.previous" (a hard link, else a copy of its bytes and permission bits made only where no
// file is: a link put under that name is never followed), and the new one is renamed over the old
// name in one step, so the program's path always names a whole executable. Then the program starts
// itself again in place. Only the tutor's own program is kept: when the program's name holds a link,
// a FIFO, a device or another user's file, the install fails before anything is replaced.
//
// The release signature is checked twice: by the update client's download, and here on the bytes of
// the written temporary file, read back after the flush through the descriptor they were written
// with, just before the rename. The rename goes by name, so once it is done the file in place must be
// the very file written and read back (its device and inode, the file held open meanwhile); when
// another file was put under the temporary name in between, the previous program is renamed back and
// the install fails. That rename goes by name too: what it put back must be the very file kept, or
// the failure says that the previous program could not be put back. What stays in place is exactly
// what was verified, whatever happened to the buffer or the file between.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace kavro::updater {

inline constexpr std::string_view kPreviousSuffix = ".previous";
// How the failure of an install whose checked file was swapped for another before it went in place
// begins; it goes on to say whether the previous program is back (or another file came back in its
// place).
inline constexpr std::string_view kSwappedUpdateText = "the file put in place is not the update that was checked";

// What the program restarts as: its executable (read at start-up, before any swap) and arguments.
struct ProgramImage {
  std::filesystem::path executable;
  std::vector<std::string> args;  // args[0] included
};

// The running program's image; the executable from /proc/self/exe. Any thread.
ProgramImage current_program_image(std::span<const char* const> args);

// Checks a package's bytes against the signature of the release being installed.
using PackageCheck = std::function<std::expected<void, std::string>(std::span<const std::uint8_t> package)>;

// Replaces `executable` by `package` as described above, once `check` passed on the written file's
// bytes. Errors: the check fails, the folder cannot be written, the disk is full, the previous
// version's name is taken, the program's name holds no program of this user, the checked file was
// swapped (kSwappedUpdateText), ... (the temporary file is removed and the old executable stays in
// place, unless the failure says it could not be put back). Blocking.
std::expected<void, std::string> replace_executable(const std::filesystem::path& executable,
                                                    std::span<const std::uint8_t> package, const PackageCheck& check);

// Starts `image` in place of this process. Returns only on failure, with the reason.
std::string relaunch(const ProgramImage& image);

}  // namespace kavro::updater
