#pragma once
// One HTTP exchange as a libcurl easy handle: built from an `HttpRequest`, driven by the client's
// engine thread, read back as an `HttpResult`. Internal to the HTTP client.
#include <curl/curl.h>

#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "net/http_client.h"

namespace kavro::net {

class CurlTransfer {
 public:
  using Done = std::move_only_function<void(HttpResult)>;

  // Fails (kind other, nothing sent) when the request cannot be expressed safely: header names or
  // values with line breaks, an empty address.
  static std::expected<std::unique_ptr<CurlTransfer>, HttpError> prepare(HttpRequest request,
                                                                        const HttpClientSettings& settings);
  ~CurlTransfer();
  CurlTransfer(const CurlTransfer&) = delete;
  CurlTransfer& operator=(const CurlTransfer&) = delete;

  CURL* easy() const { return easy_; }
  // Engine thread, after the handle left the multi handle: the outcome of the exchange.
  HttpResult outcome(CURLcode code);

  Done on_done;  // called once, on the engine thread

 private:
  explicit CurlTransfer(HttpRequest request);
  std::expected<void, HttpError> configure(const HttpClientSettings& settings);
  static size_t on_header(char* data, size_t size, size_t count, void* self);
  static size_t on_body(char* data, size_t size, size_t count, void* self);
  // Before each request of the exchange goes out (the first one and every redirect): the
  // address rule, no https to http, no body to another origin.
  static int on_prereq(void* self, char* primary_ip, char* local_ip, int primary_port, int local_port);
  // Engine thread: why the request about to go to `target` must not, or nothing.
  std::optional<std::string> hop_refusal(std::string_view target) const;

  // One file part's source: a borrowed buffer, or a borrowed open file read with pread.
  struct PartReader {
    std::span<const std::byte> bytes;
    std::optional<PartFile> file;
    std::uint64_t position = 0;
    bool failed = false;  // the file could not be read, or ended before its size
    std::uint64_t size() const { return file ? file->size : bytes.size(); }
  };

  HttpRequest request_;
  CURL* easy_ = nullptr;
  curl_slist* header_list_ = nullptr;
  curl_mime* mime_ = nullptr;
  std::deque<PartReader> readers_;  // stable addresses for curl's read callbacks
  char error_text_[CURL_ERROR_SIZE] = {};

  // Engine thread only: the response being received.
  HttpResponse response_;
  bool final_headers_done_ = false;
  bool stopped_after_headers_ = false;
  bool body_too_large_ = false;  // the reply passed the request's body bound
  std::size_t body_bytes_ = 0;   // of the final reply, sunk or kept
  std::string previous_url_;     // the address of the request before this one ("" before the first)
  std::optional<std::string> refused_redirect_;  // why a redirect was not followed
  std::optional<std::string> sink_error_;        // what the body sink answered
};

// The kind of error for a libcurl result code.
HttpErrorKind classify_curl_code(CURLcode code);

}  // namespace kavro::net
