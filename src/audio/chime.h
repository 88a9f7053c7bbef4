#pragma once
// The chime: a short two-note tone (880 Hz, then 1318.51 Hz from 0.32 s, 1.5 s in all) that the audio
// check's page plays to see whether it reaches the student meter.
//
// It is played by a separate process: `launch_chime_player` starts the program's own executable with
// the one argument "--kavro-chime" and returns at once; the entry point sees the switch, calls
// `run_chime_mode` (no window, no single-instance lock) and ends with its exit code.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include <sys/types.h>

#include "platform/audio_host.h"

namespace kavro::audio {

inline constexpr std::string_view kChimeSwitch = "--kavro-chime";

// The tone's value (about -0.6..0.6) at frame `index` of a stream running at `rate` Hz; silence
// from 1.5 s on. A pure function of its arguments, in single precision.
float chime_value(std::uint64_t index, float rate);

// The data callback's state: one per stream, owned by the audio layer's thread.
struct ChimeGenerator {
  std::uint64_t index = 0;  // frames written so far
  float rate = 48000.0F;
  std::uint32_t channels = 1;  // at least 1
};

// Fills an interleaved F32, I16 or U16 block with the next frames (every channel of a frame gets the
// same value; a last, partial frame too) and advances the index. Other formats are left untouched.
void fill_chime_block(ChimeGenerator& generator, const platform::MutableSampleBlock& block);

// Plays the chime on the default output and returns after 1.65 s. Errors: "No default output device",
// "Output config error: {}", "Unsupported output sample format: {}", "Failed to open output stream: {}",
// "Failed to start output stream: {}".
std::expected<void, std::string> play_chime(platform::AudioHost& host);
// The same through the sound server the environment names.
std::expected<void, std::string> play_chime();

// The chime mode of the process: plays the chime and answers the exit code, 0; or 1 after writing
// "[kavro-audio] chime failed: {}" to standard error.
int run_chime_mode();

// Whether the command line asks for the chime: its first argument is exactly "--kavro-chime".
bool is_chime_switch(std::span<const char* const> args);

// Starts `executable` with the one argument "--kavro-chime", standard input from /dev/null and the
// other streams inherited, and leaves the child to a short-lived waiting thread that reaps it.
// Answers the child's process id. Error: "Failed to start chime player: {}". Any thread.
std::expected<pid_t, std::string> start_chime_process(const std::filesystem::path& executable);

// The body of "audio_check_play_tone": the chime played by a child of the program's own executable.
// Returns once the child has started. Errors: "Cannot locate executable: {}", "Failed to start chime
// player: {}". Any thread.
std::expected<void, std::string> launch_chime_player();

}  // namespace kavro::audio
