// What a 20 MiB attachment costs on its way from a page to the staged files. The bridge carries a
// raw body as base64 text inside the script message; this prints, beside the target of well under
// a second for the whole way:
//   native   the bridge's decoding of the message and the staging command (no window needed);
//   page     the bridge script's base64 encoding of the bytes (in the real program's WebKit);
//   total    "generation_stage_file" invoked from the real program's page until its answer;
//   memory   the resident size of the program and of its web processes before, at the peak of and
//            two seconds after the stagings (the page drops its bytes once a file is staged).
// Run inside scripts/with-services.sh:  attachment_bench [runs=5] [MiB=20]
#include <sodium.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "app/e2e_support.h"
#include "calendar/generation_staging.h"
#include "shell/bridge.h"
#include "shell/main_queue.h"

namespace fs = std::filesystem;
using namespace kavro;

namespace {

constexpr double kTargetMs = 1000;

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

void print(const char* what, const std::vector<double>& ms, std::size_t bytes) {
  if (ms.empty()) {
    std::printf("%-8s no figure\n", what);
    return;
  }
  const double m = median(ms);
  std::printf("%-8s %8.1f ms median of %zu (min %.1f, max %.1f)  %.0f MiB/s   target: whole way < %.0f ms\n", what, m,
              ms.size(), *std::min_element(ms.begin(), ms.end()), *std::max_element(ms.begin(), ms.end()),
              static_cast<double>(bytes) / (1024.0 * 1024.0) / (m / 1000.0), kTargetMs);
}

// The native half: a bridge message as the web-view transport reads it, handed through the bridge to
// the staging command, as the dispatcher hands raw bodies over.
std::vector<double> native_half(int runs, std::size_t size) {
  std::vector<std::uint8_t> bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i * 131);
  std::string body64(sodium_base64_ENCODED_LEN(size, sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(body64.data(), body64.size(), bytes.data(), size, sodium_base64_VARIANT_ORIGINAL);
  body64.resize(body64.size() - 1);

  auto queue = std::make_shared<shell::MainQueue>();
  shell::Bridge bridge("token", queue, [](std::uint64_t, std::string) {});
  calendar::GenStaging staging;
  bool staged = false;
  bridge.set_command_handler([&](shell::CommandRequest& request, shell::Reply& reply) {
    auto& raw = std::get<shell::RawBody>(request.payload);
    core::CommandPayload payload = core::RawRequest{std::move(raw.bytes), std::move(raw.headers)};
    staged = calendar::generation_stage_file(staging, payload).has_value();
    reply.resolve(nullptr);
    return true;
  });

  std::vector<double> ms;
  for (int run = 0; run < runs; ++run) {
    shell::BridgeMessage message;
    message.window = "main";
    message.from_own_page = true;
    message.token = "token";
    message.command = "generation_stage_file";
    message.body64 = body64;  // the transport's own copy of the message text
    message.headers = {{"x-stage-id", "bench"}, {"x-file-name", "scan.pdf"}, {"x-file-mime", "application/pdf"}};
    const auto start = std::chrono::steady_clock::now();
    bridge.handle(static_cast<std::uint64_t>(run), message);
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    if (!staged) std::printf("native: the file was not staged\n");
  }
  queue->close();
  return ms;
}

// Resident kilobytes of a process, 0 when it is gone.
long rss_kib(pid_t pid) {
  const std::string status = e2e::read_proc_file("/proc/" + std::to_string(pid) + "/status");
  const auto at = status.find("VmRSS:");
  return at == std::string::npos ? 0 : std::atol(status.c_str() + at + 6);
}

// The web processes the program started (WebKit's page and network processes are its children).
std::vector<pid_t> children_of(pid_t parent) {
  std::vector<pid_t> found;
  std::error_code ec;
  for (fs::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string status = e2e::read_proc_file(it->path() / "status");
    const auto at = status.find("PPid:");
    if (at != std::string::npos && std::atol(status.c_str() + at + 5) == parent) found.push_back(std::stoi(name));
  }
  return found;
}

struct MemoryFigures {
  long program_kib = 0;
  long pages_kib = 0;
};

MemoryFigures memory_of(pid_t program) {
  MemoryFigures m{rss_kib(program), 0};
  for (pid_t child : children_of(program)) m.pages_kib += rss_kib(child);
  return m;
}

void print_memory(const char* when, const MemoryFigures& m) {
  std::printf("memory   %-7s program %6.1f MiB   web processes %6.1f MiB\n", when, m.program_kib / 1024.0,
              m.pages_kib / 1024.0);
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  const std::size_t size = (argc > 2 ? static_cast<std::size_t>(std::max(1, std::atoi(argv[2]))) : 20) * 1024 * 1024;
  if (sodium_init() < 0) return 1;
  std::printf("attachment of %zu bytes through the page bridge (base64 in the script message)\n", size);
  print("native", native_half(runs, size), size);

  char pattern[] = "/tmp/kavro-bench-XXXXXX";
  const fs::path home = mkdtemp(pattern);
  std::vector<double> page_ms;
  std::vector<double> total_ms;
  {
    const std::string mark = std::to_string(getpid());
    e2e::ProgramSession program(KAVRO_PROGRAM, e2e::environment_with({{"XDG_DATA_HOME", (home / "data").string()},
                                                                        {"XDG_CONFIG_HOME", (home / "config").string()},
                                                                        {"KAVRO_BENCH_MARK", mark}}));
    if (!program.ok()) {
      std::printf("the program did not start: %s\n", program.error().c_str());
    } else {
      e2e::eventually([&] { return program.run("return !!window.KAVRO_HOST;") == true; });
      const pid_t pid = e2e::program_pid(KAVRO_PROGRAM, "KAVRO_BENCH_MARK=" + mark);
      const MemoryFigures before = memory_of(pid);
      MemoryFigures peak = before;
      std::atomic<bool> sampling{pid > 0};
      std::thread sampler([&] {
        while (sampling) {
          const MemoryFigures now = memory_of(pid);
          peak.program_kib = std::max(peak.program_kib, now.program_kib);
          peak.pages_kib = std::max(peak.pages_kib, now.pages_kib);
          std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
      });
      for (int run = 0; run < runs; ++run) {
        const e2e::Json figure = program.execute_async(
            "const done = arguments[arguments.length - 1];"
            "const bytes = new Uint8Array(arguments[0]);"
            "for (let i = 0; i < bytes.length; i += 1) bytes[i] = (i * 131) & 255;"
            // The bridge script's encoding, measured on its own first.
            "const t0 = performance.now();"
            "const reader = new FileReader();"
            "reader.onload = () => {"
            "  const page = performance.now() - t0;"
            "  const t1 = performance.now();"
            "  window.KAVRO_HOST.invoke('generation_stage_file', bytes, {headers: {'x-stage-id': 'bench',"
            "    'x-file-name': 'scan.pdf', 'x-file-mime': 'application/pdf'}})"
            "    .then(() => done({page: page, total: performance.now() - t1}), e => done({error: String(e)}));"
            "};"
            "reader.readAsDataURL(new Blob([bytes]));",
            e2e::Json::array({size}));
        if (!figure.contains("total")) {
          std::printf("page: %s\n", figure.dump().c_str());
          break;
        }
        page_ms.push_back(figure["page"].get<double>());
        total_ms.push_back(figure["total"].get<double>());
      }
      sampling = false;
      sampler.join();
      std::this_thread::sleep_for(std::chrono::seconds(2));
      if (pid > 0) {
        print_memory("before", before);
        print_memory("peak", peak);
        print_memory("after", memory_of(pid));
      } else {
        std::printf("memory   the program's process was not found\n");
      }
    }
  }
  fs::remove_all(home);
  print("page", page_ms, size);
  print("total", total_ms, size);
  return 0;
}
