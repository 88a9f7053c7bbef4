#pragma once
// Installing on this system: the package is the new program executable itself. It is written beside
// the running one under a temporary name, made executable and flushed, the running one is kept as
// "<name>.previous", and the new one is renamed over the old name in one step, so the program's
// path always names a whole executable. Then the program starts itself again in place.
//
// Only bytes whose release signature verified reach here (the update client's download); the
// installer checks again before anything is written.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace kavro::updater {

inline constexpr std::string_view kPreviousSuffix = ".previous";

// What the program restarts as: its executable (read at start-up, before any swap) and arguments.
struct ProgramImage {
  std::filesystem::path executable;
  std::vector<std::string> args;  // args[0] included
};

// The running program's image; the executable from /proc/self/exe. Any thread.
ProgramImage current_program_image(std::span<const char* const> args);

// Replaces `executable` by `package` as described above. Errors: the folder cannot be written, the
// disk is full, ... (the temporary file is removed and the old executable stays in place).
std::expected<void, std::string> replace_executable(const std::filesystem::path& executable,
                                                    std::span<const std::uint8_t> package);

// Starts `image` in place of this process. Returns only on failure, with the reason.
std::string relaunch(const ProgramImage& image);

}  // namespace kavro::updater
