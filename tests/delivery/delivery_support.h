#pragma once
// Helpers for the delivery tests: temporary folders, items whose every byte can be checked, the
// settings of a test, back-off tools that record their waits instead of sleeping, scripted replies
// for the stand-in server, and a raw HTTP listener that keeps the exact bytes of a request.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/settings_record.h"
#include "outbox/items.h"
#include "outbox/uploads.h"
#include "runtime/runtime.h"
#include "support/temp_dir.h"
#include "support/test_server.h"

namespace kavro::delivery_testing {

using test::TempDir;

// `size` bytes that follow from `seed`.
std::vector<std::uint8_t> pattern_bytes(std::size_t size, std::uint64_t seed);
std::string pattern_text(std::size_t size, std::uint64_t seed);

outbox::AudioChunkUpload make_chunk(const std::string& session_id, std::uint64_t index, std::size_t wav_size = 3000);
outbox::ScreenshotUpload make_screenshot(const std::string& session_id, std::uint64_t index,
                                         std::size_t jpeg_size = 2000);
std::uint64_t tutor_seed(std::uint64_t index);
std::uint64_t student_seed(std::uint64_t index);
std::uint64_t jpeg_seed(std::uint64_t index);

bool all_zero(std::span<const std::uint8_t> bytes);

// Settings with a server (empty: none), a token, the retry settings and the captures folder.
core::AppConfig settings_for(const std::string& server_url, const std::string& token = "tok-1",
                             std::uint32_t max_retries = 3, std::uint64_t base_ms = 300);

// Back-off tools that never sleep and keep every wait asked for.
struct RecordedWaits {
  std::mutex mutex;  // guards delays
  std::vector<std::uint64_t> delays;
  std::vector<std::uint64_t> all() {
    std::lock_guard lock(mutex);
    return delays;
  }
};
outbox::DeliveryTools recording_tools(std::shared_ptr<RecordedWaits> waits,
                                      std::optional<std::chrono::milliseconds> action_timeout = std::nullopt);

// A handler that answers the statuses in turn, the last one for every later request.
test::TestHandler statuses_in_turn(std::vector<int> statuses);

// Runs `task` on `rt` and waits for its result.
template <class T>
T run(Runtime& rt, asio::awaitable<T> task) {
  auto result = rt.spawn("test", std::move(task)).wait();
  if (!result) throw std::runtime_error(result.error().message);
  return std::move(*result);
}

// One raw request: the head's lines and the body's exact bytes.
struct RawRequest {
  std::string request_line;
  std::vector<std::string> header_lines;
  std::string body;
  std::optional<std::string> header(std::string_view name) const;
};

// A multipart part as sent: its header lines and content.
struct RawPart {
  std::vector<std::string> header_lines;
  std::string content;
};

// Splits a multipart body by the boundary of `content_type`; nothing when it is not well formed.
std::optional<std::vector<RawPart>> split_multipart(const std::string& content_type, const std::string& body);

// A loopback listener that reads whole requests (Content-Length bodies) byte for byte and answers
// each with `status` and "Connection: close".
class RawCaptureServer {
 public:
  explicit RawCaptureServer(int status = 201);
  ~RawCaptureServer();
  RawCaptureServer(const RawCaptureServer&) = delete;
  RawCaptureServer& operator=(const RawCaptureServer&) = delete;
  std::string url() const;
  std::vector<RawRequest> requests();

 private:
  void serve();
  int listener_ = -1;
  int port_ = 0;
  int status_;
  std::thread thread_;
  std::mutex mutex_;  // guards requests_
  std::vector<RawRequest> requests_;
};

}  // namespace kavro::delivery_testing
