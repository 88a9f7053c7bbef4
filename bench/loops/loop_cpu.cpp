// CPU of the whole process while a lesson records two silent channels: the capture of the default
// microphone and the loopback of the default output, the recording loop cutting a chunk every 10 s,
// and every chunk uploaded to a server in the same process (the hold is off, so each chunk goes the
// direct way). Memory (resident set) is read after every chunk: it must stay flat.
//   loops_cpu [seconds=60] [server: "stand-in" (default) or "discard"]
// "stand-in" is the tests' stand-in server, which keeps every request it received (so its own
// records grow by each chunk's 640 KB: read the memory figures of a "discard" run, whose server
// reads each upload and keeps nothing).
#include <sys/resource.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <cctype>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "audio/capture_engine.h"
#include "core/settings_store.h"
#include "platform/audio_host.h"
#include "runtime/runtime.h"
#include "runtime/wake.h"
#include "runtime/watch.h"
#include "session/recording_loop.h"
#include "support/test_server.h"

#include <httplib.h>

namespace {

using namespace std::chrono_literals;

double cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// CPU seconds of every thread of the process, summed by thread name.
std::map<std::string, double> cpu_by_thread() {
  std::map<std::string, double> out;
  const double tick = static_cast<double>(sysconf(_SC_CLK_TCK));
  std::error_code ec;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ec)) {
    std::ifstream comm_file(task.path() / "comm");
    std::string name;
    std::getline(comm_file, name);
    std::ifstream stat_file(task.path() / "stat");
    std::string stat((std::istreambuf_iterator<char>(stat_file)), std::istreambuf_iterator<char>());
    const auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream fields(stat.substr(close + 2));
    std::string field;
    long utime = 0;
    long stime = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
      if (i == 14) utime = std::atol(field.c_str());
      if (i == 15) stime = std::atol(field.c_str());
    }
    // Numbered threads of a pool share one line.
    while (!name.empty() && std::isdigit(static_cast<unsigned char>(name.back()))) name.pop_back();
    out[name] += static_cast<double>(utime + stime) / tick;
  }
  return out;
}

long resident_kib() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0;
  long resident = 0;
  statm >> pages >> resident;
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

class CountingSink final : public kavro::seams::EventSink {
 public:
  std::expected<void, std::string> emit_all(std::string_view, kavro::OrderedJson) override {
    events.fetch_add(1);
    return {};
  }
  std::expected<void, std::string> emit_to(std::string_view, std::string_view, kavro::OrderedJson) override {
    events.fetch_add(1);
    return {};
  }
  std::atomic<long> events{0};
};

// A loopback server that answers every chunk upload with 201 and keeps nothing of it (the body is
// read and parsed, then dropped with the request).
class DiscardServer {
 public:
  DiscardServer() {
    server_.Post(R"(/api/v1/sessions/[^/]+/audio-chunks)", [this](const httplib::Request&, httplib::Response& res) {
      // The server's pool threads are nameless: name them so their CPU is told apart.
      pthread_setname_np(pthread_self(), "bench-server");
      received_.fetch_add(1);
      res.status = 201;
      res.set_content("{}", "application/json");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  ~DiscardServer() {
    server_.stop();
    thread_.join();
  }
  std::string url() const { return fmt::format("http://127.0.0.1:{}", port_); }
  long received() const { return received_.load(); }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  std::atomic<long> received_{0};
};

}  // namespace

int main(int argc, char** argv) {
  using namespace kavro;
  const int seconds = argc > 1 ? std::atoi(argv[1]) : 60;
  const bool stand_in = !(argc > 2 && std::string(argv[2]) == "discard");

  std::optional<test::TestServer> recording_server;
  std::optional<DiscardServer> discard_server;
  std::string server_url;
  if (stand_in) {
    recording_server.emplace();
    recording_server->route("POST", "/api/v1/sessions/bench/audio-chunks", test::TestResponse::json(201, "{}"));
    server_url = recording_server->url();
  } else {
    discard_server.emplace();
    server_url = discard_server->url();
  }
  auto received = [&]() -> long {
    return stand_in ? static_cast<long>(recording_server->request_count()) : discard_server->received();
  };

  const auto dir = std::filesystem::temp_directory_path() / fmt::format("kavro-loops-bench-{}", getpid());
  std::filesystem::create_directories(dir / "data");
  core::AppConfig config;
  config.server_url = server_url;
  config.auth_token = "bench";
  config.language = "en";
  config.local_captures_dir = (dir / "captures").string();
  auto settings = std::make_shared<core::ConfigStore>(dir / "data", nullptr, config, true);

  auto host = platform::make_pulse_audio_host(platform::PulseHostOptions{});
  auto capture = audio::start_audio_capture(host, audio::CaptureRequest{"default", "system", UiLanguage::En});
  if (!capture) {
    std::fprintf(stderr, "capture failed: %s\n", capture.error().c_str());
    return 1;
  }
  if (!capture->tutor_label() || !capture->student_engine()) {
    std::fprintf(stderr, "both channels must be open\n");
    return 1;
  }
  auto tutor = capture->tutor_buffer();
  auto student = capture->student_buffer();
  auto slot = std::make_shared<audio::AudioSlot>();
  slot->lock()->emplace(std::move(*capture));

  auto client = net::HttpClient::create(net::shared_client_settings());
  if (!client) return 1;
  CountingSink sink;
  auto status = std::make_shared<session::StatusCell>(session::idle_status());
  {
    auto s = status->lock();
    s->active = true;
    s->session_id = "bench";
  }
  std::vector<long> rss_after_chunk;

  {
    Runtime rt;
    // Let the streams settle (the first delivery of a monitor can take a second or two), then start
    // with empty buffers, as a lesson start does.
    std::this_thread::sleep_for(2s);
    audio::clear_capture_buffer(*tutor);
    audio::clear_capture_buffer(*student);

    const long rss_before = resident_kib();
    const auto threads_before = cpu_by_thread();
    const double cpu_before = cpu_seconds();
    const auto wall_before = std::chrono::steady_clock::now();
    // The lesson starts now, with its empty buffers: its chunks are due from here.
    auto lesson = std::make_shared<session::Lesson>("bench", false, wall_before);
    *lesson->audio.lock() = std::move(*slot->lock());
    session::RecordingLoopInputs in{
        .services = {.events = &sink, .settings = settings, .status = status, .http = *client},
        .lesson = lesson,
        .tutor = tutor,
        .student = student,
        .student_watch = audio::initial_student_watch(true, true),
        .output_is_bluetooth = false,
    };
    auto task = rt.spawn("recording-loop", session::recording_loop(std::move(in)));
    std::uint64_t seen = 0;
    const auto until = wall_before + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(1s);
      if (lesson->chunks.load() != seen) {
        seen = lesson->chunks.load();
        // Measured a moment after the cut, once the chunk's upload is over.
        rss_after_chunk.push_back(resident_kib());
      }
    }
    lesson->stop();
    auto result = task.wait();
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_before).count();
    const double cpu = cpu_seconds() - cpu_before;

    std::puts(fmt::format("capture + recording loop over {:.1f} s, {} server: CPU {:.3f} s = {:.3f} % of one core "
                          "(target < 1 %)",
                          wall, stand_in ? "stand-in" : "discarding", cpu, 100.0 * cpu / wall)
                  .c_str());
    if (result) {
      std::puts(fmt::format("chunks cut {}, dropped {}, uploads received by the server {}",
                            result->chunk_count, result->skipped_chunk_indexes.size(), received())
                    .c_str());
    } else {
      std::puts(fmt::format("recording loop failed: {}", result.error().message).c_str());
    }
    std::puts(fmt::format("events emitted {}", sink.events.load()).c_str());
    std::string by_thread = "CPU by thread (s):";
    for (const auto& [name, secs] : cpu_by_thread()) {
      const auto before = threads_before.find(name);
      const double used = secs - (before == threads_before.end() ? 0.0 : before->second);
      if (used > 0.0) by_thread += fmt::format(" {}={:.2f}", name, used);
    }
    std::puts(by_thread.c_str());
    double product = 0.0;
    for (const auto& [name, secs] : cpu_by_thread()) {
      if (!name.starts_with("kavro-")) continue;
      const auto before = threads_before.find(name);
      product += secs - (before == threads_before.end() ? 0.0 : before->second);
    }
    std::puts(fmt::format("the program's own threads (capture, runtime, HTTP client, blocking pool): {:.3f} s = {:.3f} % "
                          "of one core",
                          product, 100.0 * product / wall)
                  .c_str());
    std::string line = fmt::format("resident set: {} KiB before, after each chunk:", rss_before);
    for (long kib : rss_after_chunk) line += fmt::format(" {}", kib);
    std::puts(line.c_str());
    if (rss_after_chunk.size() >= 3) {
      std::puts(fmt::format("growth from the 2nd chunk to the last: {} KiB over {} chunks",
                            rss_after_chunk.back() - rss_after_chunk[1], rss_after_chunk.size() - 2)
                    .c_str());
    }
  }
  slot.reset();
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  return 0;
}
