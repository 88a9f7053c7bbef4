#include "outbox/uploads.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <span>
#include <utility>

#include <fmt/format.h>
#include <sodium.h>

#include "runtime/runtime.h"

namespace kavro::outbox {
namespace {

std::uint64_t saturating_multiply(std::uint64_t a, std::uint64_t b) {
  std::uint64_t out = 0;
  if (__builtin_mul_overflow(a, b, &out)) return std::numeric_limits<std::uint64_t>::max();
  return out;
}

// Sub-second nanoseconds of the wall clock (0 before 1970) mixed with 8 bytes of the system's
// random source.
std::uint64_t draw_random() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  std::uint64_t nanos = 0;
  if (since_epoch.count() >= 0) {
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count();
    nanos = static_cast<std::uint64_t>(ns % 1'000'000'000);
  }
  unsigned char bytes[8];
  randombytes_buf(bytes, sizeof bytes);
  std::uint64_t drawn = 0;
  for (int i = 7; i >= 0; --i) drawn = (drawn << 8) | bytes[i];  // little-endian
  return nanos ^ drawn;
}

std::span<const std::byte> payload_bytes(const PayloadBuffer& buffer) { return std::as_bytes(buffer.bytes()); }

std::string padded_index(std::uint64_t index) { return fmt::format("{:06}", index); }

bool is_retried_status(std::uint16_t status) { return status == 408 || status == 429 || (status >= 500 && status <= 599); }

// The attempts shared by both kinds of item. `parts` builds the form from the item afresh for each
// attempt; the form borrows the item's buffers, which stay untouched for a retry or the hand-back.
template <class Item, class Parts>
asio::awaitable<UploadOutcome<Item>> upload_item(HttpClient client, core::AppConfig settings, Item item,
                                                 DeliveryTools tools, std::string_view path_format, Parts parts) {
  if (settings.server_url.empty()) {
    item.wipe();
    co_return UploadOutcome<Item>{UploadStatus::NoServer, {}, std::nullopt, std::nullopt};
  }
  const std::string url =
      fmt::format(fmt::runtime(path_format), settings.server_url, encode_path_segment(item.sessionId));
  const std::uint32_t max_retries = settings.upload_max_retries;
  for (std::uint32_t attempt = 0;; ++attempt) {
    HttpRequest request(HttpMethod::post, url);
    request.multipart(parts(item));
    if (!settings.auth_token.empty()) request.bearer(settings.auth_token);

    HttpResult result = co_await client.send(std::move(request));
    if (!result) {
      if (attempt < max_retries) {
        co_await delivery_sleep(tools, std::chrono::milliseconds(
                                           delivery_retry_delay(tools, attempt, settings.upload_retry_base_ms)));
        continue;
      }
      co_return UploadOutcome<Item>{UploadStatus::Failed, transport_error_text(result.error()), std::nullopt,
                                    std::move(item)};
    }
    const std::uint16_t status = result->status;
    if (status >= 200 && status <= 299) {
      item.wipe();
      co_return UploadOutcome<Item>{UploadStatus::Sent, {}, std::nullopt, std::nullopt};
    }
    if (is_retried_status(status) && attempt < max_retries) {
      co_await delivery_sleep(tools, std::chrono::milliseconds(
                                         delivery_retry_delay(tools, attempt, settings.upload_retry_base_ms)));
      continue;
    }
    co_return UploadOutcome<Item>{UploadStatus::Failed, fmt::format(fmt::runtime(kHttpStatusError), status), status,
                                  std::move(item)};
  }
}

}  // namespace

std::uint64_t retry_delay_ms(std::uint32_t attempt, std::uint64_t base, std::uint64_t random) {
  const std::uint64_t b = base <= kRetryDelayFloorMs ? kRetryDelayFloorMs : base;
  std::uint64_t multiplier = 1;
  for (std::uint32_t i = 0; i < std::min<std::uint32_t>(attempt, 8); ++i) multiplier *= 3;
  const std::uint64_t capped = std::min(saturating_multiply(b, multiplier), kRetryDelayCapMs);
  const auto j = static_cast<std::int32_t>(random % 201) * 15 - 1500;
  const std::int32_t jitter = static_cast<std::int32_t>(capped) * j / 10000;
  const std::int64_t delay = static_cast<std::int64_t>(capped) + jitter;
  return delay <= static_cast<std::int64_t>(kRetryDelayFloorMs) ? kRetryDelayFloorMs
                                                                 : static_cast<std::uint64_t>(delay);
}

std::uint64_t retry_delay_ms(std::uint32_t attempt, std::uint64_t base) {
  return retry_delay_ms(attempt, base, draw_random());
}

std::string transport_error_text(const HttpError& error) {
  if (error.is_timeout()) return std::string(kConnectionTimedOut);
  if (error.is_connect()) return std::string(kUnableToConnect);
  return error.message;
}

std::string fixed_point_text(float value, int places) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
  return fmt::format("{:.{}f}", value, places);
}

std::vector<MultipartPart> audio_chunk_parts(const AudioChunkUpload& chunk) {
  std::vector<MultipartPart> parts;
  parts.reserve(11);
  parts.push_back(MultipartPart::text_part("sessionId", chunk.sessionId));
  parts.push_back(MultipartPart::text_part("chunkIndex", fmt::format("{}", chunk.chunkIndex)));
  parts.push_back(MultipartPart::text_part("startMs", fmt::format("{}", chunk.startMs)));
  parts.push_back(MultipartPart::text_part("endMs", fmt::format("{}", chunk.endMs)));
  parts.push_back(MultipartPart::text_part("sampleRate", fmt::format("{}", chunk.sampleRate)));
  parts.push_back(MultipartPart::text_part("tutorRms", fixed_point_text(chunk.tutorRms, 1)));
  parts.push_back(MultipartPart::text_part("studentRms", fixed_point_text(chunk.studentRms, 1)));
  parts.push_back(MultipartPart::text_part("screenshotsCount", fmt::format("{}", chunk.screenshotsCount)));
  parts.push_back(MultipartPart::text_part("screenshotsDiscarded", fmt::format("{}", chunk.screenshotsDiscarded)));
  parts.push_back(MultipartPart::file_part("tutorAudio", "tutor_" + padded_index(chunk.chunkIndex) + ".wav",
                                           "audio/wav", payload_bytes(chunk.tutorWav)));
  parts.push_back(MultipartPart::file_part("studentAudio", "student_" + padded_index(chunk.chunkIndex) + ".wav",
                                           "audio/wav", payload_bytes(chunk.studentWav)));
  return parts;
}

std::vector<MultipartPart> screenshot_parts(const ScreenshotUpload& screenshot) {
  std::vector<MultipartPart> parts;
  parts.reserve(10);
  parts.push_back(MultipartPart::text_part("sessionId", screenshot.sessionId));
  parts.push_back(MultipartPart::text_part("screenshotIndex", fmt::format("{}", screenshot.screenshotIndex)));
  parts.push_back(MultipartPart::text_part("timestampMs", fmt::format("{}", screenshot.timestampMs)));
  parts.push_back(MultipartPart::text_part("width", fmt::format("{}", screenshot.width)));
  parts.push_back(MultipartPart::text_part("height", fmt::format("{}", screenshot.height)));
  parts.push_back(MultipartPart::text_part("diffPct", fixed_point_text(screenshot.diffPct, 2)));
  parts.push_back(MultipartPart::text_part("hammingDistance", fmt::format("{}", screenshot.hammingDistance)));
  parts.push_back(MultipartPart::text_part("screenshotsCount", fmt::format("{}", screenshot.screenshotsCount)));
  parts.push_back(
      MultipartPart::text_part("screenshotsDiscarded", fmt::format("{}", screenshot.screenshotsDiscarded)));
  parts.push_back(MultipartPart::file_part("screenshot", "screen_" + padded_index(screenshot.screenshotIndex) + ".jpg",
                                           "image/jpeg", payload_bytes(screenshot.jpeg)));
  return parts;
}

asio::awaitable<void> delivery_sleep(const DeliveryTools& tools, std::chrono::milliseconds delay) {
  if (tools.sleep) {
    co_await tools.sleep(delay);
  } else {
    co_await sleep_for(delay);
  }
}

std::uint64_t delivery_retry_delay(const DeliveryTools& tools, std::uint32_t attempt, std::uint64_t base) {
  return retry_delay_ms(attempt, base, tools.random ? tools.random() : draw_random());
}

asio::awaitable<ChunkUploadOutcome> upload_audio_chunk(HttpClient client, core::AppConfig settings,
                                                       AudioChunkUpload chunk, DeliveryTools tools) {
  co_return co_await upload_item(std::move(client), std::move(settings), std::move(chunk), std::move(tools),
                                 kAudioChunksPath, [](const AudioChunkUpload& c) { return audio_chunk_parts(c); });
}

asio::awaitable<ScreenshotUploadOutcome> upload_screenshot(HttpClient client, core::AppConfig settings,
                                                           ScreenshotUpload screenshot, DeliveryTools tools) {
  co_return co_await upload_item(std::move(client), std::move(settings), std::move(screenshot), std::move(tools),
                                 kScreenshotsPath, [](const ScreenshotUpload& s) { return screenshot_parts(s); });
}

}  // namespace kavro::outbox
