#pragma once
// Delivering one lesson item to the server: an audio chunk (both channels) or a kept screenshot, as
// one multipart POST to "{server}/api/v1/sessions/{id}/audio-chunks" or ".../screenshots", retried on
// transient failures with a jittered exponential back-off.
//
// The uploads never write to the disk and never log. An item the server took, or one that cannot be
// sent because no server is configured, is wiped and released here; a failed item is handed back
// untouched for the caller to queue or drop. The payload is streamed into the request straight from
// the item's own buffers, or for a chunk already in the outbox from its open files, so no second
// copy of lesson audio or pixels is ever made.
//
// Callers: the recording and screenshot loops for fresh items, the drain for queued ones. Any
// number of uploads may run at once; they hold no lock.
//
// A caller that may need its item back before the upload is over (a program about to end, with the
// only copy of lesson audio in the upload) gives a hand-back in the tools: the upload then drops the
// request or the back-off wait under way at once and answers `Failed` with the item intact.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <asio/awaitable.hpp>

#include "core/settings_record.h"
#include "net/http_client.h"
#include "net/url_path.h"
#include "outbox/items.h"

namespace kavro::outbox {

// The longest back-off before jitter.
inline constexpr std::uint64_t kRetryDelayCapMs = 2000;
// The shortest wait the back-off ever gives.
inline constexpr std::uint64_t kRetryDelayFloorMs = 10;
// A session action attempt that has no status line and headers after this long has failed.
inline constexpr std::chrono::milliseconds kSessionActionTimeout{4000};
// The most of a reply the lesson's requests (uploads, session start, stop and extension) read:
// their answers are a status and a few small fields.
inline constexpr std::size_t kDeliveryReplyMaxBytes = std::size_t{64} * 1024;

inline constexpr std::string_view kAudioChunksPath = "{}/api/v1/sessions/{}/audio-chunks";
inline constexpr std::string_view kScreenshotsPath = "{}/api/v1/sessions/{}/screenshots";
inline constexpr std::string_view kHttpStatusError = "HTTP {}";
inline constexpr std::string_view kConnectionTimedOut = "Connection timed out";
inline constexpr std::string_view kUnableToConnect = "Unable to connect to server";
// The error of an upload that gave its item back on the caller's request.
inline constexpr std::string_view kHandedBackError = "upload abandoned, item handed back";

// What the back-off waits with, where its jitter comes from, and how long a session action attempt
// may take. An empty member means the real one: the runtime's asynchronous sleep, the wall clock
// mixed with the system's random source, kSessionActionTimeout. Tests put in their own.
struct DeliveryTools {
  std::function<asio::awaitable<void>(std::chrono::milliseconds)> sleep;
  std::function<std::uint64_t()> random;
  std::optional<std::chrono::milliseconds> action_timeout;
  // Read by the item uploads only. Each call gives a fresh wait that completes when the caller wants
  // the item back; the upload races every attempt and every back-off wait against one, and when the
  // hand-back comes first it ends the request at once and answers Failed with kHandedBackError,
  // `handed_back` and the item. A wait that ends with an exception (a cancelled one included) asks
  // for nothing. It must end at once when cancelled and may never complete. Empty: never.
  std::function<asio::awaitable<void>()> hand_back;
};

enum class UploadStatus { Sent, NoServer, Failed };

// The result of one upload. `Failed` hands the item back as it was passed in.
template <class Item>
struct UploadOutcome {
  UploadStatus kind = UploadStatus::Sent;
  std::string error;                    // Failed: "HTTP {}" or the transport's text
  std::optional<std::uint16_t> status;  // Failed with a response: its status
  std::optional<Item> item;             // Failed: the item, buffers intact
  bool handed_back = false;             // Failed: the caller's hand-back ended the upload
};
using ChunkUploadOutcome = UploadOutcome<AudioChunkUpload>;
using WrittenChunkUploadOutcome = UploadOutcome<WrittenAudioChunk>;
using ScreenshotUploadOutcome = UploadOutcome<ScreenshotUpload>;

// What the server's answer to an item means for it. Decisions are taken on the status alone; the
// "HTTP {}" text is only shown.
enum class ServerVerdict {
  Delivered,          // 2xx: taken
  RefusedForGood,     // 400, 409, 413, 422: will never be taken; the item is dropped
  RefusedForSession,  // 402, 403, 404: not now for this lesson; its other items wait as well
  Unauthorized,       // 401: kept until the tutor signs in again
  Retry,              // no response, 408, 429, 5xx and anything else: kept for a later try
};
ServerVerdict server_verdict(std::optional<std::uint16_t> status);

// The back-off before the attempt that follows `attempt` (0 for the first):
//   min(max(base, 10) * 3^min(attempt, 8), 2000) +- up to 15 % jitter, never below 10.
// `random` picks the jitter: (random mod 201) * 15 - 1500 ten-thousandths of the wait.
std::uint64_t retry_delay_ms(std::uint32_t attempt, std::uint64_t base, std::uint64_t random);
// The same with a freshly drawn random value. Any thread.
std::uint64_t retry_delay_ms(std::uint32_t attempt, std::uint64_t base);

// An identifier as one URL path segment (the HTTP layer's rule).
using kavro::net::encode_path_segment;

// The text of an exchange that produced no response: "Connection timed out", "Unable to connect to
// server", or the HTTP client's own description.
std::string transport_error_text(const net::HttpError& error);

// "12.5" -> "12.5" with 1 place, "12.50" with 2; "NaN", "inf", "-inf" for values that are not finite.
std::string fixed_point_text(float value, int places);

// In a runtime task. The settings are a snapshot: serverUrl, authToken, uploadMaxRetries and
// uploadRetryBaseMs are read. Up to uploadMaxRetries + 1 attempts; failures without a response, 408,
// 429 and 5xx are retried after retry_delay_ms, any other status ends the upload at once.
asio::awaitable<ChunkUploadOutcome> upload_audio_chunk(net::HttpClient client, core::AppConfig settings,
                                                       AudioChunkUpload chunk, DeliveryTools tools = {});
// The same for a chunk already in the outbox, streamed from its open files; `Failed` hands the
// files back unread.
asio::awaitable<WrittenChunkUploadOutcome> upload_written_audio_chunk(net::HttpClient client, core::AppConfig settings,
                                                                      WrittenAudioChunk chunk, DeliveryTools tools = {});
asio::awaitable<ScreenshotUploadOutcome> upload_screenshot(net::HttpClient client, core::AppConfig settings,
                                                           ScreenshotUpload screenshot, DeliveryTools tools = {});

// The multipart parts of an item, in the order the server expects them. The file parts borrow the
// item's buffers: the item must outlive the request. Exposed for the tests of the form.
std::vector<net::MultipartPart> audio_chunk_parts(const AudioChunkUpload& chunk);
std::vector<net::MultipartPart> audio_chunk_parts(const WrittenAudioChunk& chunk);
std::vector<net::MultipartPart> screenshot_parts(const ScreenshotUpload& screenshot);

// The back-off wait of `tools` (the runtime's sleep when it has none). In a runtime task.
asio::awaitable<void> delivery_sleep(const DeliveryTools& tools, std::chrono::milliseconds delay);
// retry_delay_ms with the random source of `tools`.
std::uint64_t delivery_retry_delay(const DeliveryTools& tools, std::uint32_t attempt, std::uint64_t base);

}  // namespace kavro::outbox
