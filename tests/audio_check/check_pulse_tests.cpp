// The audio check and the chime against real sound servers. Each test runs its own PulseAudio daemon
// (tests/audio/pulse_daemon.h), so the shared daemon's defaults are never touched.
//
// This executable is also the chime player of its own tests: started with "--kavro-chime" it plays
// the chime as the program does, so launch_chime_player (which starts /proc/self/exe) runs it.
#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <chrono>
#include <fstream>
#include <thread>
#include <span>

#include <gtest/gtest.h>

#include "audio/audio_check.h"
#include "audio/chime.h"
#include "audio/pulse_daemon.h"
#include "audio_check/recording_sink.h"

namespace kavro::audio {
namespace {

using namespace std::chrono_literals;
using testing::PrivatePulse;
using testing::wait_until;

// Module lines for each private daemon: a null sink spk at 48 kHz, and null sources mic and mic2
// with the descriptions QuietMic and OtherMic that the device names are matched against.
const std::vector<std::string> kDevices{
    "module-null-sink sink_name=spk rate=48000 sink_properties=device.description=Speakers",
    "module-null-source source_name=mic description=QuietMic",
    "module-null-source source_name=mic2 description=OtherMic",
};

// Reads the comm file of each entry under /proc/self/task, which holds that thread's name. An
// entry that cannot be read fails getline and is passed over. The kernel keeps at most 15
// characters of a thread name, so a longer name never matches.
bool has_thread_named(std::string_view name) {
  DIR* tasks = opendir("/proc/self/task");
  if (tasks == nullptr) return false;
  bool found = false;
  while (dirent* entry = readdir(tasks)) {
    std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
    std::string line;
    if (std::getline(comm, line) && line == name) found = true;
  }
  closedir(tasks);
  return found;
}

// The level thread names itself once it runs, which on a busy machine can be a moment after the
// start has answered.
bool thread_named_soon(std::string_view name) {
  return wait_until([&] { return has_thread_named(name); });
}

// Stops every test at once unless PULSE_SERVER is set in the environment.
class PulseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(std::getenv("PULSE_SERVER"), nullptr) << "needs the services of scripts/with-services.sh";
  }
};

// Gives each test its own daemon with spk as the default sink and mic as the default source, and a
// host bound to it.
class CheckOnPulse : public PulseTest {
 protected:
  void SetUp() override {
    PulseTest::SetUp();
    // An ASSERT in the base SetUp only leaves the base's SetUp, so the failure has to be checked
    // here before the daemon is started.
    if (HasFatalFailure()) return;
    server = std::make_unique<PrivatePulse>(kDevices);
    ASSERT_TRUE(server->ready()) << server->log();
    ASSERT_EQ(server->pactl({"set-default-sink", "spk"}).exit_code, 0);
    ASSERT_EQ(server->pactl({"set-default-source", "mic"}).exit_code, 0);
    host = server->host();
  }
  // Ends any check a test left running before the members, the daemon among them, are destroyed.
  void TearDown() override {
    if (state) stop_audio_check(*state);
  }

  // The defaults use the default tutor device, the system student capture and English. Blank or
  // missing tutor and student arguments fall back to these settings.
  std::expected<OrderedJson, std::string> start(AudioCheckSettings settings = {"default", "system", UiLanguage::En},
                                                std::optional<std::string> tutor = std::nullopt,
                                                std::optional<std::string> student = std::nullopt) {
    // The gate's lesson query always answers false, so no lesson blocks the start.
    SessionGate gate{under_poison_lock(session_lock), [] { return std::expected<bool, std::string>(false); }};
    return audio_check_start(state, settings, tutor, student, gate, host, sink);
  }

  // Takes a fresh snapshot on each call, so wait_until can poll it while the level thread keeps
  // sending.
  std::vector<test::SentEvent> levels() {
    std::vector<test::SentEvent> out;
    for (auto& e : sink.events()) {
      if (e.name == kAudioCheckLevelEvent) out.push_back(std::move(e));
    }
    return out;
  }

  std::unique_ptr<PrivatePulse> server;
  std::shared_ptr<platform::AudioHost> host;
  // Tests that need other timing replace it before calling start.
  std::shared_ptr<AudioCheckState> state = std::make_shared<AudioCheckState>();
  PoisonLock<int> session_lock;
  test::RecordingSink sink;
};

TEST_F(CheckOnPulse, ATonePlayedToTheDefaultOutputMovesTheStudentMeter) {
  auto started = start();
  ASSERT_TRUE(started) << started.error();
  EXPECT_EQ((*started)["studentEngine"], "PulseAudio Loopback (Speakers)");
  ASSERT_TRUE((*started)["tutorDevice"].is_string());
  EXPECT_TRUE((*started)["tutorDevice"].get<std::string>().starts_with("QuietMic ")) << (*started)["tutorDevice"];
  EXPECT_EQ((*started)["outputIsBluetooth"], false);
  EXPECT_EQ((*started)["warnings"], OrderedJson::array());
  EXPECT_EQ(dump_json(*started).find("\"tutorDevice\""), 1u);  // the record's own key order

  EXPECT_TRUE(thread_named_soon(kAudioCheckThreadName));

  // A 1000 Hz sine at amplitude 0.5 on the default output, spk.
  testing::TonePlayer tone(*host, *host->default_output_device(), 1000.0, 0.5F);
  ASSERT_EQ(tone.error(), "");
  // A sine of amplitude 0.5 is -9 dBFS: the meter is full.
  auto heard = [&] {
    for (const auto& e : levels()) {
      if (e.payload["studentReceiving"] == true && e.payload["student"].get<double>() > 0.9) return true;
    }
    return false;
  };
  ASSERT_TRUE(wait_until(heard));
  // Every level event must show both sides open, not only the loud ones. The tutor level stays at
  // or below 0 because the tutor source is the silent null source mic.
  for (const auto& e : levels()) {
    EXPECT_EQ(e.payload["tutorOpen"], true);
    EXPECT_EQ(e.payload["studentOpen"], true);
    EXPECT_LE(e.payload["tutor"].get<double>(), 0.0);  // the null source is silent
  }

  // The first stop answers true because a check was running. The second stop, with nothing left,
  // answers false.
  EXPECT_EQ(audio_check_stop(*state), Json(true));
  // The level thread has been joined: nothing more arrives.
  const std::size_t after_stop = sink.size();
  // A pause long enough for a late event to show up if the level thread were still sending.
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(sink.size(), after_stop);
  EXPECT_EQ(sink.count(kAudioCheckStoppedEvent), 0u);  // an explicit stop sends nothing
  EXPECT_EQ(audio_check_stop(*state), Json(false));
}

TEST_F(CheckOnPulse, TheTimeLimitEndsTheCheckOnce) {
  constexpr auto kLimit = 400ms;
  // A 400 ms limit, short enough for the check to end by itself within the test's waits.
  state = std::make_shared<AudioCheckState>(AudioCheckTiming{66ms, kLimit});
  const auto asked = std::chrono::steady_clock::now();
  // The student source is "off", so there is no student engine and every level event shows the
  // student closed and at zero.
  auto started = start({"default", "off", UiLanguage::En});
  ASSERT_TRUE(started) << started.error();
  EXPECT_TRUE((*started)["studentEngine"].is_null());

  ASSERT_TRUE(wait_until([&] { return sink.count(kAudioCheckStoppedEvent) > 0; }));
  // Not before the limit (how many ticks fit in it depends on the machine: at least the one that
  // found the limit reached).
  EXPECT_GE(std::chrono::steady_clock::now() - asked, kLimit);
  // After the stopped event, this pause shows that nothing follows it and that it is sent only
  // once.
  std::this_thread::sleep_for(300ms);
  const auto events = sink.events();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().name, kAudioCheckStoppedEvent);  // nothing after it
  EXPECT_TRUE(events.back().payload.is_null());
  EXPECT_EQ(sink.count(kAudioCheckStoppedEvent), 1u);
  EXPECT_GE(sink.count(kAudioCheckLevelEvent), 1u);
  for (const auto& e : levels()) {
    EXPECT_EQ(e.payload["studentOpen"], false);
    EXPECT_EQ(e.payload["student"], 0);
    EXPECT_EQ(e.payload["studentReceiving"], false);
  }
  // The limit also empties the slot, so a later explicit stop finds nothing and answers false.
  EXPECT_FALSE(state->slot.lock()->has_value());
  EXPECT_EQ(audio_check_stop(*state), Json(false));
}

TEST_F(CheckOnPulse, ASecondStartReplacesTheFirst) {
  ASSERT_TRUE(start());
  ASSERT_TRUE(wait_until([&] { return !levels().empty(); }));
  // The kernel thread id of the first check's level thread.
  const pid_t first = levels().front().thread;

  ASSERT_TRUE(start());
  const std::size_t at_second = sink.size();
  // Waits for more than three events after the second start. None of them may come from the first
  // level thread, which the second start ended.
  ASSERT_TRUE(wait_until([&] { return sink.size() > at_second + 3; }));
  const auto events = sink.events();
  for (std::size_t i = at_second; i < events.size(); ++i) EXPECT_NE(events[i].thread, first);
  // Each start that succeeds is counted once.
  EXPECT_EQ(state->check_counter.load(), 2u);

  EXPECT_EQ(audio_check_stop(*state), Json(true));
  EXPECT_EQ(audio_check_stop(*state), Json(false));
}

TEST_F(CheckOnPulse, ArgumentsAreTrimmedAndBlankOnesFallBackToTheSettings) {
  // Blank tutor and student arguments fall back to the settings, here OtherMic and system.
  auto blank = start({"OtherMic", "system", UiLanguage::En}, "   ", " \t");
  ASSERT_TRUE(blank) << blank.error();
  EXPECT_TRUE((*blank)["tutorDevice"].get<std::string>().starts_with("OtherMic ")) << (*blank)["tutorDevice"];
  EXPECT_EQ((*blank)["studentEngine"], "PulseAudio Loopback (Speakers)");

  // Padding is trimmed, and the trimmed arguments win over the settings' default and system.
  auto padded = start({"default", "system", UiLanguage::En}, " OtherMic ", " off ");
  ASSERT_TRUE(padded) << padded.error();
  EXPECT_TRUE((*padded)["tutorDevice"].get<std::string>().starts_with("OtherMic ")) << (*padded)["tutorDevice"];
  EXPECT_TRUE((*padded)["studentEngine"].is_null());
  EXPECT_EQ(audio_check_stop(*state), Json(true));
}

TEST_F(CheckOnPulse, APoisonedSlotEndsTheNewLevelThreadAtOnce) {
  // With the slot lock poisoned, start returns the lock's error. No event arrives afterwards, so
  // the level thread it started ends without sending.
  state->slot.lock().poison();
  auto started = start();
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error(), "Audio check lock poisoned");
  const std::size_t at_return = sink.size();
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(sink.size(), at_return);
}

// ---- the chime ----

// The magnitude of one frequency in a Hann-windowed stretch (Goertzel).
double magnitude_at(std::span<const std::int16_t> samples, double freq, double rate) {
  // w is the frequency's angle per sample. The recurrence s = x + 2cos(w)·s1 − s2 runs over the
  // windowed samples, and the last line is the closed form of the squared magnitude, whose root is
  // returned.
  const double w = 2 * M_PI * freq / rate;
  const double coeff = 2 * std::cos(w);
  double s1 = 0;
  double s2 = 0;
  const std::size_t n = samples.size();
  for (std::size_t i = 0; i < n; ++i) {
    // The Hann weight rises from 0 at both ends to 1 in the middle, which cuts leakage from
    // neighbouring frequencies into this one.
    const double hann = 0.5 - 0.5 * std::cos(2 * M_PI * static_cast<double>(i) / static_cast<double>(n - 1));
    const double s = samples[i] * hann + coeff * s1 - s2;
    s2 = s1;
    s1 = s;
  }
  return std::sqrt(s1 * s1 + s2 * s2 - coeff * s1 * s2);
}

// The strongest frequency between 200 Hz and 3 kHz: a coarse scan, then a fine one around the peak.
double strongest_frequency(std::span<const std::int16_t> samples, double rate) {
  double best = 0;
  double best_mag = -1;
  // The coarse pass takes 4 Hz steps, 701 frequencies from 200 to 3000 Hz.
  for (double f = 200; f <= 3000; f += 4) {
    const double m = magnitude_at(samples, f, rate);
    if (m > best_mag) best_mag = m, best = f;
  }
  const double centre = best;
  // The fine pass tries ±6 Hz around the coarse peak in 0.25 Hz steps. best_mag carries over from
  // the coarse pass, so best only moves when a finer frequency is stronger.
  for (double f = centre - 6; f <= centre + 6; f += 0.25) {
    const double m = magnitude_at(samples, f, rate);
    if (m > best_mag) best_mag = m, best = f;
  }
  return best;
}

// One direct child of this process: its pid, the state letter from its stat line, and its raw
// cmdline with the arguments separated by NUL bytes.
struct Child {
  pid_t pid;
  char state;
  std::string cmdline;
};

// Walks the numeric entries of /proc and keeps the processes whose parent pid is this process.
std::vector<Child> children_of_this_process() {
  std::vector<Child> out;
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return out;
  while (dirent* entry = readdir(proc)) {
    const std::string name = entry->d_name;
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat("/proc/" + name + "/stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    // The command name in parentheses may itself hold spaces or ')', so the parse starts after the
    // last ')'. For "1234 (x) Z 99 ..." the state is at close+2 ('Z') and the parent pid starts at
    // close+4 (99).
    const auto close = line.rfind(')');
    if (close == std::string::npos || close + 4 > line.size()) continue;
    const char state = line[close + 2];
    const long ppid = std::strtol(line.c_str() + close + 4, nullptr, 10);
    if (ppid != getpid()) continue;
    std::ifstream cmd("/proc/" + name + "/cmdline");
    std::string cmdline((std::istreambuf_iterator<char>(cmd)), std::istreambuf_iterator<char>());
    out.push_back({static_cast<pid_t>(std::stol(name)), state, cmdline});
  }
  closedir(proc);
  return out;
}

// A child is left over while it is a zombie that has not been reaped, or while it still runs with
// the chime switch in its arguments.
bool chime_children_gone() {
  for (const auto& c : children_of_this_process()) {
    if (c.state == 'Z' || c.cmdline.find("--kavro-chime") != std::string::npos) return false;
  }
  return true;
}

// Uses its own daemon because PULSE_SERVER must point at it for the chime child, which finds its
// server through the environment.
TEST_F(PulseTest, TheChimePlaysBothNotesOnTheDefaultOutput) {
  PrivatePulse server(kDevices);
  ASSERT_TRUE(server.ready()) << server.log();
  ASSERT_EQ(server.pactl({"set-default-sink", "spk"}).exit_code, 0);
  // The chime process finds its sound server as the program does: through the environment.
  ASSERT_EQ(setenv("PULSE_SERVER", server.server().c_str(), 1), 0);
  auto host = server.host();
  // The student capture of this daemon, through which the test hears what the chime plays on spk.
  auto capture = start_audio_capture(host, CaptureRequest{"default", "system", UiLanguage::En});
  ASSERT_TRUE(capture) << capture.error();
  auto buffer = capture->student_buffer();
  // A monitor stream's first delivery comes late; what plays before it is not heard.
  ASSERT_TRUE(wait_until([&] { return buffered_samples(*buffer) >= kCaptureRateHz / 10; }));
  // Throws away what came before the chime, so the chunk taken later holds only the chime and what
  // follows it.
  clear_capture_buffer(*buffer);

  auto launched = launch_chime_player();
  ASSERT_TRUE(launched) << launched.error();
  // A level above 200 shows the chime has reached the capture.
  ASSERT_TRUE(wait_until([&] { return buffer->level.load() > 200.0F; }));
  // The child ends after 1.65 s and its waiting thread reaps it: no zombie is left.
  ASSERT_TRUE(wait_until(chime_children_gone));
  // Waits for at least two seconds of samples, more than the 1.65 s the child plays.
  ASSERT_TRUE(wait_until([&] { return buffered_samples(*buffer) >= 2 * kCaptureRateHz; }));
  std::this_thread::sleep_for(300ms);
  auto [samples, rms] = take_chunk_samples(*buffer, buffered_samples(*buffer));
  stop_audio_capture(*capture);
  ASSERT_GT(rms, 0.0F);

  const auto tone = testing::from_signal(samples, 300);
  ASSERT_GE(tone.size(), kCaptureRateHz);
  // Before 0.32 s only the first note sounds; from 0.4 s the second one is the stronger.
  const auto first = tone.subspan(0, kCaptureRateHz * 28 / 100);
  const auto second = tone.subspan(kCaptureRateHz * 42 / 100, kCaptureRateHz * 50 / 100);
  // 880 Hz and 1318.51 Hz are the two notes, each allowed 3 Hz of error.
  EXPECT_NEAR(strongest_frequency(first, kCaptureRateHz), 880.0, 3.0);
  EXPECT_NEAR(strongest_frequency(second, kCaptureRateHz), 1318.51, 3.0);
  // And it ends: the last half second of what was taken is silence.
  const auto tail = std::span<const std::int16_t>(samples).last(kCaptureRateHz / 4);
  // An RMS under 20 on the 16-bit scale counts as silence.
  EXPECT_LT(samples_rms(tail), 20.0F);
}

// exit_code stays -1 when the spawn fails or the child does not exit normally.
struct ChildRun {
  int exit_code = -1;
  std::string err;
};

// This executable in chime mode with PULSE_SERVER set to `server`; its standard error collected.
ChildRun run_chime_child(const std::string& server) {
  int fds[2];
  if (pipe(fds) != 0) return {};
  std::vector<std::string> env_strings{"PULSE_SERVER=" + server};
  for (char** e = environ; *e != nullptr; ++e) {
    if (!std::string_view(*e).starts_with("PULSE_SERVER=")) env_strings.emplace_back(*e);
  }
  std::vector<char*> env;
  for (auto& s : env_strings) env.push_back(s.data());
  env.push_back(nullptr);
  std::string self = "/proc/self/exe";
  std::string flag = "--kavro-chime";
  std::vector<char*> argv{self.data(), flag.data(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDERR_FILENO);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  pid_t pid = 0;
  // The path is resolved by the new process, whose /proc/self/exe is still this executable, so the
  // child runs this file's main with the chime switch.
  const int rc = posix_spawn(&pid, self.c_str(), &actions, nullptr, argv.data(), env.data());
  posix_spawn_file_actions_destroy(&actions);
  // The parent's write end must be closed before reading. Otherwise read never sees end of file
  // after the child exits.
  close(fds[1]);
  ChildRun run;
  if (rc != 0) {
    close(fds[0]);
    return run;
  }
  char buf[4096];
  ssize_t n = 0;
  while ((n = read(fds[0], buf, sizeof buf)) > 0) run.err.append(buf, static_cast<std::size_t>(n));
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  // A child ended by a signal reports -1.
  run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

TEST_F(PulseTest, TheChimeWithoutAnOutputDeviceExitsWithOne) {
  PrivatePulse no_sinks({});
  ASSERT_TRUE(no_sinks.ready()) << no_sinks.log();
  // A daemon without sinks and a socket path that does not exist must both give exit code 1 and
  // the same single stderr line.
  for (const std::string& server : {no_sinks.server(), std::string("unix:/nonexistent/kavro/native")}) {
    const ChildRun run = run_chime_child(server);
    EXPECT_EQ(run.exit_code, 1) << server << ": " << run.err;
    EXPECT_EQ(run.err, "[kavro-audio] chime failed: No default output device\n") << server;
  }
}

TEST_F(PulseTest, TheChimeCommandSucceedsEvenWithoutAnOutput) {
  // Only the child fails; the page learns that it started.
  ASSERT_EQ(setenv("PULSE_SERVER", "unix:/nonexistent/kavro/native", 1), 0);
  // Each launch answers success even though each child fails. The wait shows that both children
  // were reaped and none is left as a zombie.
  EXPECT_TRUE(launch_chime_player());
  EXPECT_TRUE(launch_chime_player());
  EXPECT_TRUE(wait_until(chime_children_gone));
}

}  // namespace
}  // namespace kavro::audio

int main(int argc, char** argv) {
  // The switch is checked before gtest parses the arguments, so a chime child plays and exits
  // without running any test.
  if (kavro::audio::is_chime_switch(std::span<const char* const>(argv, static_cast<std::size_t>(argc)))) {
    return kavro::audio::run_chime_mode();
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
