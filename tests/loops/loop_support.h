#pragma once
// Helpers for the lesson-loop tests: clocks the tests drive, temporary folders and settings stores,
// a sample pattern to feed the capture buffers with, and readers for the chunks a loop produced
// (uploaded to the stand-in server, or queued and held on disk).
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <asio/awaitable.hpp>
#include <fmt/format.h>

#include "audio/capture_buffer.h"
#include "common/json_util.h"
#include "core/settings_store.h"
#include "outbox/manifest.h"
#include "runtime/watch.h"
#include "session/recording_loop.h"
#include "support/temp_dir.h"
#include "support/test_server.h"
#include "support/test_time.h"

namespace kavro::loops_testing {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Polls `done` every 5 ms until it holds or `limit` (real time, stretched by the test time scale)
// passes.
inline bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit = test::kHangLimit) {
  return test::wait_until(done, limit, 5ms);
}

// A clock that moves only when the test advances it. Tasks sleep on it asynchronously; stand-in
// server handlers may block on it.
class ManualClock {
 public:
  ManualClock() : cell_(make_watch<Clock::time_point>(kEpoch)) {}
  ~ManualClock() { release(); }

  static constexpr Clock::time_point kEpoch = Clock::time_point(std::chrono::hours(1000));

  Clock::time_point now() const {
    std::lock_guard lock(mutex_);
    return now_;
  }
  void advance(Clock::duration by) {
    Clock::time_point next;
    {
      std::lock_guard lock(mutex_);
      now_ += by;
      next = now_;
    }
    cell_.first.send(next);
    cv_.notify_all();
  }
  // Wakes every blocked waiter for good (test teardown).
  void release() {
    {
      std::lock_guard lock(mutex_);
      released_ = true;
    }
    cv_.notify_all();
  }
  // On a plain thread: until the clock reached `deadline` (false when released or at the hang limit).
  bool wait_blocking(Clock::time_point deadline) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, test::hang_limit(), [&] { return released_ || now_ >= deadline; }) && !released_;
  }

  session::LoopClock loop_clock() {
    session::LoopClock clock;
    clock.now = [this] { return now(); };
    clock.sleep_until = [this](Clock::time_point deadline) { return sleep_until(deadline); };
    return clock;
  }

 public:
  // Whether a sleeper has looked at the clock's current time and gone back to sleep: the task
  // sleeping on it has done everything due until now.
  bool settled() const { return parked_ns_.load() == ns(now()); }
  // advance, then wait (real time) until the sleeper settled.
  bool advance_and_settle(Clock::duration by) {
    advance(by);
    return wait_until([this] { return settled(); });
  }

 private:
  static std::int64_t ns(Clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
  }
  asio::awaitable<void> sleep_until(Clock::time_point deadline) {
    WatchReceiver<Clock::time_point> rx = cell_.first.subscribe();
    for (;;) {
      const Clock::time_point seen = rx.get();
      if (seen >= deadline) co_return;
      parked_ns_.store(ns(seen));
      const bool open = co_await rx.changed();
      if (!open) co_return;
    }
  }
  std::atomic<std::int64_t> parked_ns_{-1};

  mutable std::mutex mutex_;  // guards now_ and released_; taken alone
  std::condition_variable cv_;
  Clock::time_point now_ = kEpoch;
  bool released_ = false;
  std::pair<WatchSender<Clock::time_point>, WatchReceiver<Clock::time_point>> cell_;
};

// A clock that jumps to every deadline asked for: the loop runs its rounds back to back.
class JumpingClock {
 public:
  Clock::time_point now() const { return Clock::time_point(std::chrono::nanoseconds(now_ns_.load())); }
  session::LoopClock loop_clock() {
    session::LoopClock clock;
    clock.now = [this] { return now(); };
    clock.sleep_until = [this](Clock::time_point deadline) { return jump(this, deadline); };
    return clock;
  }

 private:
  static asio::awaitable<void> jump(JumpingClock* self, Clock::time_point deadline) {
    const auto target = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline.time_since_epoch()).count();
    std::int64_t seen = self->now_ns_.load();
    while (seen < target && !self->now_ns_.compare_exchange_weak(seen, target)) {
    }
    co_return;
  }
  std::atomic<std::int64_t> now_ns_{std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::hours(1000)).count()};
};

using test::TempDir;

// A settings store in `dir` with a server (empty: none), the captures folder dir/captures and
// quick retries.
inline std::shared_ptr<core::ConfigStore> settings_store(const std::filesystem::path& dir, const std::string& server,
                                                         bool outbox_enabled = true, std::uint32_t max_retries = 2) {
  core::AppConfig config;
  config.server_url = server;
  config.auth_token = "tok-1";
  config.language = "en";
  config.local_captures_dir = (dir / "captures").string();
  config.outbox_enabled = outbox_enabled;
  config.upload_max_retries = max_retries;
  config.upload_retry_base_ms = 20;
  std::filesystem::create_directories(dir / "data");
  return std::make_shared<core::ConfigStore>(dir / "data", nullptr, config, true);
}

inline std::filesystem::path outbox_dir(const std::filesystem::path& dir) { return dir / "captures" / "kavro-outbox"; }
inline std::filesystem::path held_dir(const std::filesystem::path& dir) { return dir / "captures" / "kavro-held"; }

// Back-off waits that end at once.
inline outbox::DeliveryTools instant_tools() {
  outbox::DeliveryTools tools;
  tools.sleep = [](std::chrono::milliseconds) -> asio::awaitable<void> { co_return; };
  tools.random = [] { return std::uint64_t{100}; };
  return tools;
}

// The test's sample pattern: sample i of a channel, different for the two channels.
inline std::int16_t tutor_sample(std::uint64_t i) { return static_cast<std::int16_t>(static_cast<std::int64_t>(i % 65521) - 32760); }
inline std::int16_t student_sample(std::uint64_t i) {
  return static_cast<std::int16_t>(static_cast<std::int64_t>((i * 7) % 65519) - 32759);
}

// Feeds both buffers with the pattern from where it stopped, as a capture would.
class PatternFeeder {
 public:
  PatternFeeder(std::shared_ptr<audio::CaptureBuffer> tutor, std::shared_ptr<audio::CaptureBuffer> student)
      : tutor_(std::move(tutor)), student_(std::move(student)) {}
  void feed(std::size_t samples) {
    std::vector<std::int16_t> t(samples);
    std::vector<std::int16_t> s(samples);
    for (std::size_t k = 0; k < samples; ++k) {
      t[k] = tutor_sample(next_ + k);
      s[k] = student_sample(next_ + k);
    }
    next_ += samples;
    // In blocks, as the sound server delivers them.
    for (std::size_t at = 0; at < samples; at += 1600) {
      const std::size_t n = std::min<std::size_t>(1600, samples - at);
      audio::push_captured_samples(*tutor_, std::span(t).subspan(at, n));
      audio::push_captured_samples(*student_, std::span(s).subspan(at, n));
    }
  }
  std::uint64_t fed() const { return next_; }

 private:
  std::shared_ptr<audio::CaptureBuffer> tutor_;
  std::shared_ptr<audio::CaptureBuffer> student_;
  std::uint64_t next_ = 0;
};

// The samples of a WAV file image (44-byte header, 16-bit little-endian).
inline std::vector<std::int16_t> wav_samples(const std::string& bytes) {
  std::vector<std::int16_t> out;
  if (bytes.size() < 44) return out;
  for (std::size_t at = 44; at + 1 < bytes.size(); at += 2) {
    out.push_back(static_cast<std::int16_t>(static_cast<std::uint8_t>(bytes[at]) |
                                            (static_cast<std::uint16_t>(static_cast<std::uint8_t>(bytes[at + 1])) << 8)));
  }
  return out;
}

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// One chunk as the loop produced it.
struct SeenChunk {
  std::uint64_t index = 0;
  std::uint64_t start_ms = 0;
  std::uint64_t end_ms = 0;
  std::vector<std::int16_t> tutor;
  std::vector<std::int16_t> student;
  std::string where;  // "server", "outbox" or "held"
};

// The audio chunks the stand-in server received.
inline std::vector<SeenChunk> uploaded_chunks(const test::TestServer& server) {
  std::vector<SeenChunk> out;
  for (const auto& r : server.requests()) {
    if (!r.path.ends_with("/audio-chunks")) continue;
    SeenChunk c;
    c.index = std::stoull(r.part("chunkIndex")->content);
    c.start_ms = std::stoull(r.part("startMs")->content);
    c.end_ms = std::stoull(r.part("endMs")->content);
    c.tutor = wav_samples(r.part("tutorAudio")->content);
    c.student = wav_samples(r.part("studentAudio")->content);
    c.where = "server";
    out.push_back(std::move(c));
  }
  return out;
}

// The audio chunks queued under a root (every session folder).
inline std::vector<SeenChunk> queued_chunks(const std::filesystem::path& root, const std::string& where) {
  std::vector<SeenChunk> out;
  std::error_code ec;
  if (!std::filesystem::exists(root, ec)) return out;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root, ec)) {
    if (entry.path().extension() != ".json") continue;
    auto manifest = outbox::parse_outbox_manifest(read_file(entry.path()));
    if (!manifest) continue;
    auto* audio = std::get_if<outbox::AudioManifest>(&manifest->item);
    if (audio == nullptr) continue;
    SeenChunk c;
    c.index = audio->chunk_index;
    c.start_ms = audio->start_ms;
    c.end_ms = audio->end_ms;
    c.tutor = wav_samples(read_file(entry.path().parent_path() / audio->tutor_file));
    c.student = wav_samples(read_file(entry.path().parent_path() / audio->student_file));
    c.where = where;
    out.push_back(std::move(c));
  }
  return out;
}

inline std::size_t manifests_under(const std::filesystem::path& root) {
  std::size_t n = 0;
  std::error_code ec;
  if (!std::filesystem::exists(root, ec)) return 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root, ec)) {
    if (entry.path().extension() == ".json") ++n;
  }
  return n;
}

}  // namespace kavro::loops_testing
