#include "outbox/uploads.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <span>
#include <utility>

#include <asio/co_spawn.hpp>
#include <asio/experimental/deferred.hpp>
#include <asio/experimental/parallel_group.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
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

std::span<const std::byte> payload_bytes(const PayloadBuffer& buffer) { return std::as_bytes(buffer.view()); }

net::PartFile part_file(const OpenFile& file) { return net::PartFile{file.fd(), file.size()}; }

std::string padded_index(std::uint64_t index) { return fmt::format("{:06}", index); }

bool is_retried_status(std::uint16_t status) { return status == 408 || status == 429 || (status >= 500 && status <= 599); }

// One attempt, raced against the caller's hand-back. Nothing when the hand-back came first: the
// request has then been dropped and has ended, so nothing reads the item's buffers any more.
asio::awaitable<std::optional<net::HttpResult>> send_unless_handed_back(const net::HttpClient& client, net::HttpRequest request,
                                                                   const DeliveryTools& tools) {
  if (!tools.hand_back) co_return co_await client.send(std::move(request));
  auto executor = co_await asio::this_coro::executor;
  // The group completes only once both sides have ended, the loser cancelled.
  auto [order, send_error, result, back_error] =
      co_await asio::experimental::make_parallel_group(
          asio::co_spawn(executor, client.send(std::move(request)), asio::experimental::deferred),
          asio::co_spawn(executor, tools.hand_back(), asio::experimental::deferred))
          .async_wait(asio::experimental::wait_for_one_success(), asio::use_awaitable);
  if (order[0] == 1 && !back_error) co_return std::nullopt;
  if (send_error) std::rethrow_exception(send_error);
  co_return std::optional<net::HttpResult>(std::move(result));
}

// The back-off wait before the next attempt, raced against the caller's hand-back. True when the
// hand-back came first.
asio::awaitable<bool> sleep_unless_handed_back(const DeliveryTools& tools, std::chrono::milliseconds delay) {
  if (!tools.hand_back) {
    co_await delivery_sleep(tools, delay);
    co_return false;
  }
  auto executor = co_await asio::this_coro::executor;
  auto [order, sleep_error, back_error] =
      co_await asio::experimental::make_parallel_group(
          asio::co_spawn(executor, delivery_sleep(tools, delay), asio::experimental::deferred),
          asio::co_spawn(executor, tools.hand_back(), asio::experimental::deferred))
          .async_wait(asio::experimental::wait_for_one_success(), asio::use_awaitable);
  if (order[0] == 1 && !back_error) co_return true;
  if (sleep_error) std::rethrow_exception(sleep_error);
  co_return false;
}

// The fields of a chunk, in the order the server expects them, before its two files.
std::vector<net::MultipartPart> audio_field_parts(const AudioChunkFields& chunk) {
  std::vector<net::MultipartPart> parts;
  parts.reserve(11);
  parts.push_back(net::MultipartPart::text_part("sessionId", chunk.session_id));
  parts.push_back(net::MultipartPart::text_part("chunkIndex", fmt::format("{}", chunk.chunk_index)));
  parts.push_back(net::MultipartPart::text_part("startMs", fmt::format("{}", chunk.start_ms)));
  parts.push_back(net::MultipartPart::text_part("endMs", fmt::format("{}", chunk.end_ms)));
  parts.push_back(net::MultipartPart::text_part("sampleRate", fmt::format("{}", chunk.sample_rate)));
  parts.push_back(net::MultipartPart::text_part("tutorRms", fixed_point_text(chunk.tutor_rms, 1)));
  parts.push_back(net::MultipartPart::text_part("studentRms", fixed_point_text(chunk.student_rms, 1)));
  parts.push_back(net::MultipartPart::text_part("screenshotsCount", fmt::format("{}", chunk.screenshots_count)));
  parts.push_back(net::MultipartPart::text_part("screenshotsDiscarded", fmt::format("{}", chunk.screenshots_discarded)));
  return parts;
}

template <class Item>
UploadOutcome<Item> handed_back(Item item) {
  return UploadOutcome<Item>{UploadStatus::Failed, std::string(kHandedBackError), std::nullopt, std::move(item), true};
}

// The attempts shared by both kinds of item. `parts` builds the form from the item afresh for each
// attempt; the form borrows the item's buffers, which stay untouched for a retry or the hand-back.
// The item stays in this frame whatever happens to an attempt, so dropping one never touches it.
template <class Item, class Parts>
asio::awaitable<UploadOutcome<Item>> upload_item(net::HttpClient client, core::AppConfig settings, Item item,
                                                 DeliveryTools tools, std::string_view path_format, Parts parts) {
  if (settings.server_url.empty()) {
    item.wipe();
    co_return UploadOutcome<Item>{UploadStatus::NoServer, {}, std::nullopt, std::nullopt, false};
  }
  const std::string url =
      fmt::format(fmt::runtime(path_format), settings.server_url, net::encode_path_segment(item.session_id));
  const std::uint32_t max_retries = settings.upload_max_retries;
  for (std::uint32_t attempt = 0;; ++attempt) {
    net::HttpRequest request(net::HttpMethod::post, url);
    request.multipart(parts(item));
    if (!settings.auth_token.empty()) request.bearer(settings.auth_token);
    // The status decides: a reply body cut short after a 2xx, or longer than the bound, must not
    // send the item again.
    request.body_errors_ignored = true;
    request.max_body_bytes = kDeliveryReplyMaxBytes;

    std::optional<net::HttpResult> sent = co_await send_unless_handed_back(client, std::move(request), tools);
    if (!sent) co_return handed_back(std::move(item));
    const net::HttpResult& result = *sent;
    if (!result) {
      // A refused address or redirect stays refused: the item goes back to be kept.
      if (attempt >= max_retries || result.error().is_refused()) {
        co_return UploadOutcome<Item>{UploadStatus::Failed, transport_error_text(result.error()), std::nullopt,
                                      std::move(item), false};
      }
    } else {
      const std::uint16_t status = result->status;
      if (status >= 200 && status <= 299) {
        item.wipe();
        co_return UploadOutcome<Item>{UploadStatus::Sent, {}, std::nullopt, std::nullopt, false};
      }
      if (!is_retried_status(status) || attempt >= max_retries) {
        co_return UploadOutcome<Item>{UploadStatus::Failed, fmt::format(fmt::runtime(kHttpStatusError), status),
                                      status, std::move(item), false};
      }
    }
    const std::chrono::milliseconds delay(delivery_retry_delay(tools, attempt, settings.upload_retry_base_ms));
    const bool back = co_await sleep_unless_handed_back(tools, delay);
    if (back) co_return handed_back(std::move(item));
  }
}

}  // namespace

ServerVerdict server_verdict(std::optional<std::uint16_t> status) {
  if (!status) return ServerVerdict::Retry;
  switch (*status) {
    case 400:
    case 409:
    case 413:
    case 422:
      return ServerVerdict::RefusedForGood;
    case 402:
    case 403:
    case 404:
      return ServerVerdict::RefusedForSession;
    case 401:
      return ServerVerdict::Unauthorized;
    default:
      break;
  }
  if (*status >= 200 && *status <= 299) return ServerVerdict::Delivered;
  return ServerVerdict::Retry;
}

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

std::string transport_error_text(const net::HttpError& error) {
  if (error.is_timeout()) return std::string(kConnectionTimedOut);
  if (error.is_connect()) return std::string(kUnableToConnect);
  return error.message;
}

std::string fixed_point_text(float value, int places) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
  return fmt::format("{:.{}f}", value, places);
}

std::vector<net::MultipartPart> audio_chunk_parts(const AudioChunkUpload& chunk) {
  std::vector<net::MultipartPart> parts = audio_field_parts(chunk);
  parts.push_back(net::MultipartPart::file_part("tutorAudio", "tutor_" + padded_index(chunk.chunk_index) + ".wav",
                                           "audio/wav", payload_bytes(chunk.tutor_wav)));
  parts.push_back(net::MultipartPart::file_part("studentAudio", "student_" + padded_index(chunk.chunk_index) + ".wav",
                                           "audio/wav", payload_bytes(chunk.student_wav)));
  return parts;
}

std::vector<net::MultipartPart> audio_chunk_parts(const WrittenAudioChunk& chunk) {
  std::vector<net::MultipartPart> parts = audio_field_parts(chunk);
  parts.push_back(net::MultipartPart::file_part("tutorAudio", "tutor_" + padded_index(chunk.chunk_index) + ".wav",
                                           "audio/wav", part_file(chunk.tutor_wav)));
  parts.push_back(net::MultipartPart::file_part("studentAudio", "student_" + padded_index(chunk.chunk_index) + ".wav",
                                           "audio/wav", part_file(chunk.student_wav)));
  return parts;
}

std::vector<net::MultipartPart> screenshot_parts(const ScreenshotUpload& screenshot) {
  std::vector<net::MultipartPart> parts;
  parts.reserve(10);
  parts.push_back(net::MultipartPart::text_part("sessionId", screenshot.session_id));
  parts.push_back(net::MultipartPart::text_part("screenshotIndex", fmt::format("{}", screenshot.screenshot_index)));
  parts.push_back(net::MultipartPart::text_part("timestampMs", fmt::format("{}", screenshot.timestamp_ms)));
  parts.push_back(net::MultipartPart::text_part("width", fmt::format("{}", screenshot.width)));
  parts.push_back(net::MultipartPart::text_part("height", fmt::format("{}", screenshot.height)));
  parts.push_back(net::MultipartPart::text_part("diffPct", fixed_point_text(screenshot.diff_pct, 2)));
  parts.push_back(net::MultipartPart::text_part("hammingDistance", fmt::format("{}", screenshot.hamming_distance)));
  parts.push_back(net::MultipartPart::text_part("screenshotsCount", fmt::format("{}", screenshot.screenshots_count)));
  parts.push_back(
      net::MultipartPart::text_part("screenshotsDiscarded", fmt::format("{}", screenshot.screenshots_discarded)));
  parts.push_back(net::MultipartPart::file_part("screenshot", "screen_" + padded_index(screenshot.screenshot_index) + ".jpg",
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

asio::awaitable<ChunkUploadOutcome> upload_audio_chunk(net::HttpClient client, core::AppConfig settings,
                                                       AudioChunkUpload chunk, DeliveryTools tools) {
  co_return co_await upload_item(std::move(client), std::move(settings), std::move(chunk), std::move(tools),
                                 kAudioChunksPath, [](const AudioChunkUpload& c) { return audio_chunk_parts(c); });
}

asio::awaitable<WrittenChunkUploadOutcome> upload_written_audio_chunk(net::HttpClient client, core::AppConfig settings,
                                                                      WrittenAudioChunk chunk, DeliveryTools tools) {
  co_return co_await upload_item(std::move(client), std::move(settings), std::move(chunk), std::move(tools),
                                 kAudioChunksPath, [](const WrittenAudioChunk& c) { return audio_chunk_parts(c); });
}

asio::awaitable<ScreenshotUploadOutcome> upload_screenshot(net::HttpClient client, core::AppConfig settings,
                                                           ScreenshotUpload screenshot, DeliveryTools tools) {
  co_return co_await upload_item(std::move(client), std::move(settings), std::move(screenshot), std::move(tools),
                                 kScreenshotsPath, [](const ScreenshotUpload& s) { return screenshot_parts(s); });
}

}  // namespace kavro::outbox
