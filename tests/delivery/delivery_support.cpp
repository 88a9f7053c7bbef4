/*
 * Helpers for delivery tests: payload bytes generated from a seed, chunk and screenshot uploads
 * built from those bytes, settings, delivery tools whose sleep only records the delay, a handler
 * that answers with given statuses in turn, and a loopback HTTP server that records each raw
 * request. A test starts RawCaptureServer, points the uploader at url(), then reads requests() and
 * can split a multipart body with split_multipart. Any received part can then be compared with
 * pattern_bytes for the same seed. The server's accept thread and the test share the recorded
 * requests under one mutex.
 */
#include "delivery/delivery_support.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <atomic>
#include <cstdlib>
#include <random>
#include <stdexcept>

#include <fmt/format.h>

namespace kavro::delivery_testing {
namespace fs = std::filesystem;

// The same size and seed always give the same bytes.
std::vector<std::uint8_t> pattern_bytes(std::size_t size, std::uint64_t seed) {
  std::vector<std::uint8_t> out(size);
  // The +1 keeps seed 0 from starting at state 0, which the shift-and-xor steps would never leave,
  // giving all-zero bytes.
  std::uint64_t x = seed * 0x9E3779B97F4A7C15ull + 1;
  for (auto& b : out) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    // Each byte is the low 8 bits of the state after three shift-and-xor steps.
    b = static_cast<std::uint8_t>(x);
  }
  return out;
}

std::string pattern_text(std::size_t size, std::uint64_t seed) {
  auto bytes = pattern_bytes(size, seed);
  return std::string(bytes.begin(), bytes.end());
}

// Separate seed ranges keep the tutor, student and JPEG payloads for one index different. For
// example, chunk 2 uses seeds 1002, 2002 and 3002.
std::uint64_t tutor_seed(std::uint64_t index) { return 1000 + index; }
std::uint64_t student_seed(std::uint64_t index) { return 2000 + index; }
std::uint64_t jpeg_seed(std::uint64_t index) { return 3000 + index; }

// Chunks cover back-to-back 10-second windows. Chunk 3 spans 30000 to 40000 ms, and both WAV
// payloads are wav_size bytes.
outbox::AudioChunkUpload make_chunk(const std::string& session_id, std::uint64_t index, std::size_t wav_size) {
  outbox::AudioChunkUpload chunk;
  chunk.session_id = session_id;
  chunk.chunk_index = index;
  chunk.start_ms = index * 10000;
  chunk.end_ms = (index + 1) * 10000;
  chunk.sample_rate = 16000;
  chunk.tutor_rms = 812.25f;
  chunk.student_rms = 0.04f;
  chunk.screenshots_count = 3;
  chunk.screenshots_discarded = 1;
  chunk.tutor_wav = outbox::PayloadBuffer(pattern_bytes(wav_size, tutor_seed(index)));
  chunk.student_wav = outbox::PayloadBuffer(pattern_bytes(wav_size, student_seed(index)));
  return chunk;
}

outbox::ScreenshotUpload make_screenshot(const std::string& session_id, std::uint64_t index, std::size_t jpeg_size) {
  outbox::ScreenshotUpload shot;
  shot.session_id = session_id;
  shot.screenshot_index = index;
  shot.timestamp_ms = 1700000000000 + index;
  shot.width = 1920;
  shot.height = 1080;
  shot.diff_pct = 12.5f;
  shot.hamming_distance = 17;
  // The count is index + 1, so screenshot 0 reports a count of 1.
  shot.screenshots_count = index + 1;
  shot.screenshots_discarded = 2;
  shot.jpeg = outbox::PayloadBuffer(pattern_bytes(jpeg_size, jpeg_seed(index)));
  return shot;
}

// An empty span counts as all zero.
bool all_zero(std::span<const std::uint8_t> bytes) {
  return std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == 0; });
}

// Fields not set here keep AppConfig's defaults.
core::AppConfig settings_for(const std::string& server_url, const std::string& token, std::uint32_t max_retries,
                             std::uint64_t base_ms) {
  core::AppConfig s;
  s.server_url = server_url;
  s.auth_token = token;
  s.language = "en";
  s.upload_max_retries = max_retries;
  s.upload_retry_base_ms = base_ms;
  return s;
}

// Backoff delays are recorded instead of waited out, so retry tests run at full speed and can
// check each delay. The RecordedWaits pointer is copied into the lambda, keeping it alive as long
// as the tools are. The mutex guards the list in case sleeps run on several threads.
outbox::DeliveryTools recording_tools(std::shared_ptr<RecordedWaits> waits,
                                      std::optional<std::chrono::milliseconds> action_timeout) {
  outbox::DeliveryTools tools;
  tools.sleep = [waits](std::chrono::milliseconds delay) -> asio::awaitable<void> {
    {
      std::lock_guard lock(waits->mutex);
      waits->delays.push_back(static_cast<std::uint64_t>(delay.count()));
    }
    co_return;
  };
  tools.action_timeout = action_timeout;
  return tools;
}

test::TestHandler statuses_in_turn(std::vector<int> statuses) {
  // The counter is shared, so every copy of the returned handler advances the same position.
  auto next = std::make_shared<std::atomic<std::size_t>>(0);
  return [statuses = std::move(statuses), next](const test::RecordedRequest&) {
    // After the list runs out, the last status repeats. With {500, 503, 200}, the fourth request
    // gets index min(3, 2) = 2, which is 200.
    const std::size_t i = std::min(next->fetch_add(1), statuses.size() - 1);
    return test::TestResponse::json(statuses[i], R"({"ok":true})");
  };
}

// Names match without regard to case, and the first matching line wins. Only leading spaces are
// stripped from the value, so tabs and trailing blanks stay.
std::optional<std::string> RawRequest::header(std::string_view name) const {
  for (const auto& line : header_lines) {
    const auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string key = line.substr(0, colon);
    std::transform(key.begin(), key.end(), key.begin(), [](unsigned char c) { return std::tolower(c); });
    std::string wanted(name);
    std::transform(wanted.begin(), wanted.end(), wanted.begin(), [](unsigned char c) { return std::tolower(c); });
    if (key == wanted) {
      std::string value = line.substr(colon + 1);
      while (!value.empty() && value.front() == ' ') value.erase(value.begin());
      return value;
    }
  }
  return std::nullopt;
}

// The boundary is everything after "boundary=" up to the end of the content type. The body must
// open with that delimiter, and each part is header lines up to a blank line, then content up to
// the next CRLF and delimiter. Any other shape gives nullopt. Example: boundary=b with body
// "--b\r\nA: 1\r\n\r\nxyz\r\n--b--" gives one part, header "A: 1" and content "xyz".
std::optional<std::vector<RawPart>> split_multipart(const std::string& content_type, const std::string& body) {
  const std::string marker = "boundary=";
  const auto at = content_type.find(marker);
  if (at == std::string::npos) return std::nullopt;
  const std::string boundary = "--" + content_type.substr(at + marker.size());
  std::vector<RawPart> parts;
  std::size_t pos = 0;
  if (body.compare(0, boundary.size(), boundary) != 0) return std::nullopt;
  pos = boundary.size();
  for (;;) {
    if (body.compare(pos, 2, "--") == 0) return parts;  // the closing delimiter
    if (body.compare(pos, 2, "\r\n") != 0) return std::nullopt;
    pos += 2;
    const auto head_end = body.find("\r\n\r\n", pos);
    if (head_end == std::string::npos) return std::nullopt;
    RawPart part;
    std::size_t line_start = pos;
    while (line_start < head_end) {
      const auto line_end = body.find("\r\n", line_start);
      part.header_lines.push_back(body.substr(line_start, line_end - line_start));
      line_start = line_end + 2;
    }
    const auto content_start = head_end + 4;
    const auto next = body.find("\r\n" + boundary, content_start);
    if (next == std::string::npos) return std::nullopt;
    part.content = body.substr(content_start, next - content_start);
    parts.push_back(std::move(part));
    // Moves past the CRLF and delimiter to whatever follows: "--" for the end, or CRLF for another
    // part.
    pos = next + 2 + boundary.size();
  }
}

// The socket is bound to loopback on port 0, so the system picks a free port, which getsockname
// reads back. The thread starts only after port_ is set.
RawCaptureServer::RawCaptureServer(int status) : status_(status) {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener_ < 0) throw std::runtime_error("socket");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  if (::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listener_, 8) != 0) {
    ::close(listener_);
    throw std::runtime_error("bind/listen");
  }
  socklen_t len = sizeof addr;
  ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  thread_ = std::thread([this] {
    pthread_setname_np(pthread_self(), "raw-capture");
    serve();
  });
}

// Shutting the listener down makes the blocked accept4 fail so serve returns. The descriptor is
// closed only after the join, so the thread never uses a closed descriptor.
RawCaptureServer::~RawCaptureServer() {
  ::shutdown(listener_, SHUT_RDWR);
  thread_.join();
  ::close(listener_);
}

std::string RawCaptureServer::url() const { return fmt::format("http://127.0.0.1:{}", port_); }

// Returns a copy taken under the lock, so the test can read it while the server goes on recording.
std::vector<RawRequest> RawCaptureServer::requests() {
  std::lock_guard lock(mutex_);
  return requests_;
}

// Handles one request per connection, in order, on the server thread.
void RawCaptureServer::serve() {
  for (;;) {
    const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return;  // the listener was shut down
    std::string data;
    char buffer[65536];
    std::optional<std::size_t> total;
    RawRequest request;
    for (;;) {
      pollfd p{fd, POLLIN, 0};
      // Gives up on a connection after 10 seconds without data, or when the client closes it.
      if (::poll(&p, 1, 10000) <= 0) break;
      const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      data.append(buffer, static_cast<std::size_t>(n));
      if (!total) {
        const auto head_end = data.find("\r\n\r\n");
        if (head_end == std::string::npos) continue;
        std::size_t line_start = 0;
        bool first = true;
        while (line_start < head_end) {
          const auto line_end = data.find("\r\n", line_start);
          std::string line = data.substr(line_start, line_end - line_start);
          if (first) {
            request.request_line = line;
            first = false;
          } else {
            request.header_lines.push_back(line);
          }
          line_start = line_end + 2;
        }
        const auto length = request.header("Content-Length");
        // The request is complete at the header end plus Content-Length. With head_end 100 and a
        // length of 20, total is 124. Without the header, the body is taken to be empty.
        total = head_end + 4 + (length ? std::stoul(*length) : 0);
      }
      if (total && data.size() >= *total) break;
    }
    // If the headers never completed, a request with empty fields is still recorded.
    if (total) request.body = data.substr(data.find("\r\n\r\n") + 4);
    {
      // Kept before the answer goes out, so a client that has its answer finds its request here.
      std::lock_guard lock(mutex_);
      requests_.push_back(std::move(request));
    }
    // Each reply uses the status given at construction with an empty body and closes the
    // connection. MSG_NOSIGNAL keeps a client that already hung up from raising SIGPIPE.
    const std::string reply =
        fmt::format("HTTP/1.1 {} Done\r\nContent-Length: 0\r\nConnection: close\r\n\r\n", status_);
    (void)::send(fd, reply.data(), reply.size(), MSG_NOSIGNAL);
    ::close(fd);
  }
}

}  // namespace kavro::delivery_testing
