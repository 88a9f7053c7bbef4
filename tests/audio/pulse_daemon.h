#pragma once
// Private PulseAudio daemons for tests that change the server's defaults or kill it, and helpers for
// tones and waits. A private daemon runs in the foreground on its own socket in a fresh temporary
// folder and is killed by its own process id; the shared daemon of the test services is never touched.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "audio/tone_analysis.h"
#include "support/temp_dir.h"
#include "support/test_time.h"
#include "platform/audio_host.h"

extern char** environ;

namespace kavro::audio::testing {

struct CommandResult {
  int exit_code = -1;
  std::string out;
};

// Runs a program (looked up in PATH) with an argument list, never through a shell.
inline CommandResult run_command(const std::vector<std::string>& args, char** env = environ) {
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), env);
  posix_spawn_file_actions_destroy(&actions);
  close(pipe_fds[1]);
  CommandResult result;
  if (rc != 0) {
    close(pipe_fds[0]);
    return result;
  }
  char buf[4096];
  ssize_t n = 0;
  while ((n = read(pipe_fds[0], buf, sizeof buf)) > 0) result.out.append(buf, static_cast<std::size_t>(n));
  close(pipe_fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

// Polls `done` every 20 ms until it holds or `limit` (stretched by the test time scale) passes.
inline bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit = test::kHangLimit) {
  return test::wait_until(done, limit);
}

class PrivatePulse {
 public:
  // `modules`: extra module lines, each as for --load ("module-null-sink sink_name=a ...").
  explicit PrivatePulse(const std::vector<std::string>& modules) {
    for (const char* sub : {"run", "state", "home", "config"}) std::filesystem::create_directories(dir_ / sub);

    std::vector<std::string> args{"pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--system=false",
                                  "--use-pid-file=no", "--disallow-exit=no", "--realtime=no", "--high-priority=no",
                                  "--log-target=file:" + (dir_ / "pulse.log").string(),
                                  "--load=module-native-protocol-unix socket=" + socket() + " auth-anonymous=1"};
    for (const auto& m : modules) args.push_back("--load=" + m);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    // No session bus and no display: the daemon must neither meet the shared daemon on a bus nor
    // start one of its own through X11.
    env_strings_ = {"PULSE_RUNTIME_PATH=" + (dir_ / "run").string(), "PULSE_STATE_PATH=" + (dir_ / "state").string(),
                    "HOME=" + (dir_ / "home").string(), "XDG_CONFIG_HOME=" + (dir_ / "config").string(),
                    "XDG_RUNTIME_DIR=" + (dir_ / "run").string(), "PULSE_SERVER=" + server(),
                    "DBUS_SESSION_BUS_ADDRESS=unix:path=" + (dir_ / "no-bus").string()};
    for (char** e = environ; *e != nullptr; ++e) {
      std::string entry(*e);
      bool replaced = false;
      for (const char* key : {"PULSE_RUNTIME_PATH=", "PULSE_STATE_PATH=", "HOME=", "XDG_CONFIG_HOME=",
                              "XDG_RUNTIME_DIR=", "PULSE_SERVER=", "DBUS_SESSION_BUS_ADDRESS=", "DISPLAY="}) {
        replaced = replaced || entry.starts_with(key);
      }
      if (!replaced) env_strings_.push_back(entry);
    }
    for (auto& s : env_strings_) env_.push_back(s.data());
    env_.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    if (posix_spawnp(&pid_, "pulseaudio", &actions, nullptr, argv.data(), env_.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    if (pid_ > 0) {
      ready_ = wait_until([this] { return pactl({"info"}).exit_code == 0; });
    }
  }

  ~PrivatePulse() {
    if (pid_ > 0) {
      ::kill(pid_, SIGCONT);
      ::kill(pid_, SIGKILL);
      int status = 0;
      waitpid(pid_, &status, 0);
    }
  }
  PrivatePulse(const PrivatePulse&) = delete;
  PrivatePulse& operator=(const PrivatePulse&) = delete;

  bool ready() const { return ready_; }
  std::string socket() const { return (dir_ / "native").string(); }
  std::string server() const { return "unix:" + socket(); }
  std::string log() const {
    CommandResult r = run_command({"cat", (dir_ / "pulse.log").string()});
    return r.out;
  }

  CommandResult pactl(std::vector<std::string> args) {
    args.insert(args.begin(), {"pactl", "-s", server()});
    return run_command(args, env_.data());
  }

  // The server vanishes at once, as in a crash.
  void kill_now() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
  }
  // The server stops answering but keeps its socket.
  void freeze() { ::kill(pid_, SIGSTOP); }
  void thaw() { ::kill(pid_, SIGCONT); }

  std::shared_ptr<platform::AudioHost> host(std::uint32_t request_timeout_ms = 5000) const {
    return platform::make_pulse_audio_host({server(), request_timeout_ms, 100});
  }

 private:
  kavro::test::TempDir temp_;  // removed after the daemon is killed
  const std::filesystem::path dir_ = temp_.path();
  pid_t pid_ = -1;
  bool ready_ = false;
  std::vector<std::string> env_strings_;
  std::vector<char*> env_;
};

inline std::optional<platform::AudioDevice> output_named(platform::AudioHost& host, const std::string& name) {
  auto outputs = host.output_devices();
  if (!outputs) return std::nullopt;
  for (const auto& d : *outputs) {
    if (d.name == name) return d;
  }
  return std::nullopt;
}

// A sine played on an output through the host, for as long as the object lives.
class TonePlayer {
 public:
  TonePlayer(platform::AudioHost& host, const platform::AudioDevice& output, double freq, float amplitude) {
    auto config = host.default_output_config(output);
    if (!config) {
      error_ = config.error();
      return;
    }
    const std::uint32_t channels = config->channels;
    const double rate = config->sample_rate;
    auto frame = std::make_shared<std::uint64_t>(0);  // touched by the audio layer's thread only
    auto stream = host.build_output_stream(
        output, *config,
        [frame, channels, rate, freq, amplitude](const platform::MutableSampleBlock& block) {
          const std::size_t frames = block.samples / channels;
          sine_into(static_cast<float*>(block.data), frames, channels, freq, rate, amplitude, *frame);
          *frame += frames;
        },
        nullptr);
    if (!stream) {
      error_ = stream.error();
      return;
    }
    stream_ = std::move(*stream);
    if (auto started = stream_->start(); !started) error_ = started.error();
  }
  const std::string& error() const { return error_; }

 private:
  std::unique_ptr<platform::AudioStream> stream_;
  std::string error_;
};

}  // namespace kavro::audio::testing
