/*
 * Runs one HTTP request as a libcurl easy transfer. `prepare` checks the request's address, header
 * names and values and content types before any libcurl call, then `configure` sets up the handle,
 * the header list and the body. During the exchange libcurl calls `on_prereq` before each request
 * is sent, `on_header` for each header line and `on_body` for each body chunk. These callbacks
 * share the response and flags stored in the transfer, reached through the `this` pointer handed
 * to libcurl. `outcome` then turns libcurl's result code and those flags into a response or an
 * error.
 */
#include "net/curl_transfer.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "net/address_rule.h"

namespace kavro::net {
namespace {

// Redirects beyond this count end the transfer with a libcurl error, which `classify_curl_code`
// reports as `other`.
constexpr long kMaxRedirects = 10;
// Used for both the first request and every redirect, so a redirect can never switch to another
// scheme.
constexpr const char* kAllowedProtocols = "http,https";

// The explicit length 3 keeps the NUL in the set. A CR, LF or NUL in text that becomes a header
// line could split or cut that line.
bool has_line_break_or_nul(std::string_view text) {
  return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

// The HTTP token characters: letters, digits and the listed symbols. Anything else, such as a
// space or a colon, makes a header name invalid.
bool is_token_char(char c) {
  if (c >= 'a' && c <= 'z') return true;
  if (c >= 'A' && c <= 'Z') return true;
  if (c >= '0' && c <= '9') return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool is_valid_header_name(std::string_view name) {
  return !name.empty() && std::ranges::all_of(name, is_token_char);
}

// Also strips CR and LF, because libcurl hands header lines over with their "\r\n". The blank line
// that ends a header block therefore trims to empty.
std::string_view trim_ows(std::string_view text) {
  auto is_ows = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!text.empty() && is_ows(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_ows(text.back())) text.remove_suffix(1);
  return text;
}

// Code 0 marks an error found by this code, not returned by a libcurl call.
HttpError invalid_request(std::string message) { return HttpError{HttpErrorKind::other, std::move(message), 0}; }

// Only 2xx counts, so 1xx, 3xx and 304 replies never reach a body sink.
bool is_success(std::uint16_t status) { return status >= 200 && status <= 299; }

// "256 MiB", "64 KiB" or "1000 bytes".
std::string size_text(std::size_t bytes) {
  // Picks the largest unit that divides exactly: 268435456 gives "256 MiB", 65536 gives "64 KiB",
  // and 1536, a multiple of neither unit, gives "1536 bytes".
  constexpr std::size_t kKiB = 1024;
  constexpr std::size_t kMiB = kKiB * 1024;
  if (bytes >= kMiB && bytes % kMiB == 0) return fmt::format("{} MiB", bytes / kMiB);
  if (bytes >= kKiB && bytes % kKiB == 0) return fmt::format("{} KiB", bytes / kKiB);
  return fmt::format("{} bytes", bytes);
}

}  // namespace

// Every code not listed, including the write error caused by a callback returning 0 and an abort
// by `on_prereq`, falls to `other`.
HttpErrorKind classify_curl_code(CURLcode code) {
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT:
      return HttpErrorKind::timeout;
    case CURLE_COULDNT_CONNECT:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return HttpErrorKind::connect;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_USE_SSL_FAILED:
      return HttpErrorKind::tls;
    default:
      return HttpErrorKind::other;
  }
}

// Holds only the request; libcurl objects are created later, in `configure`.
CurlTransfer::CurlTransfer(HttpRequest request) : request_(std::move(request)) {}

// Frees only what `configure` got as far as creating, so a transfer that failed halfway is still
// torn down.
CurlTransfer::~CurlTransfer() {
  // The easy handle goes first: it refers to the form and the header list.
  if (easy_ != nullptr) curl_easy_cleanup(easy_);
  if (mime_ != nullptr) curl_mime_free(mime_);
  if (header_list_ != nullptr) curl_slist_free_all(header_list_);
}

// Returns the first problem found. A missing address rule lets any address through, and a refusal
// by the rule carries `kInsecureAddressText` as its text.
std::expected<std::unique_ptr<CurlTransfer>, HttpError> CurlTransfer::prepare(HttpRequest request,
                                                                             const HttpClientSettings& settings) {
  if (request.url.empty()) return std::unexpected(invalid_request("request address is empty"));
  if (has_line_break_or_nul(request.url)) return std::unexpected(invalid_request("request address has a line break"));
  if (request.address_rule != nullptr && !request.address_rule(request.url)) {
    return std::unexpected(HttpError{HttpErrorKind::refused_address, std::string(kInsecureAddressText), 0});
  }
  for (const auto& [name, value] : request.headers.fields()) {
    if (!is_valid_header_name(name)) {
      return std::unexpected(invalid_request(fmt::format("invalid header name `{}`", name)));
    }
    if (has_line_break_or_nul(value)) {
      return std::unexpected(invalid_request(fmt::format("header `{}` has a line break", name)));
    }
  }
  if (const auto* raw = std::get_if<RawBody>(&request.body); raw != nullptr && has_line_break_or_nul(raw->content_type)) {
    return std::unexpected(invalid_request("content type has a line break"));
  }
  if (const auto* form = std::get_if<MultipartBody>(&request.body)) {
    for (const auto& part : form->parts) {
      if (part.content_type && has_line_break_or_nul(*part.content_type)) {
        return std::unexpected(invalid_request(fmt::format("content type of part `{}` has a line break", part.name)));
      }
    }
  }
  std::unique_ptr<CurlTransfer> transfer(new CurlTransfer(std::move(request)));
  // When configuration fails, the unique_ptr deletes the transfer here, and its destructor frees
  // whatever libcurl objects already exist.
  if (auto configured = transfer->configure(settings); !configured) return std::unexpected(configured.error());
  return transfer;
}

// Each option result goes through `set`. After the first failure `ok` stays false while the later
// options are still applied, and a single generic error is returned at the end.
std::expected<void, HttpError> CurlTransfer::configure(const HttpClientSettings& settings) {
  easy_ = curl_easy_init();
  if (easy_ == nullptr) return std::unexpected(invalid_request("could not create a transfer"));
  CURL* e = easy_;
  bool ok = true;
  auto set = [&ok](CURLcode code) { ok = ok && code == CURLE_OK; };

  set(curl_easy_setopt(e, CURLOPT_URL, request_.url.c_str()));
  set(curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, kAllowedProtocols));
  set(curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, kAllowedProtocols));
  set(curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L));
  set(curl_easy_setopt(e, CURLOPT_MAXREDIRS, kMaxRedirects));
  // Credentials stay with the origin they were given for (libcurl compares scheme, host and port).
  set(curl_easy_setopt(e, CURLOPT_UNRESTRICTED_AUTH, 0L));
  set(curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L));
  set(curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L));
  set(curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L));
  // A proxy of the environment is used, except for the loopback hosts (address_rule.h): libcurl
  // asks the list again for every redirect's host. Setting the list replaces the environment's,
  // which libcurl reads from the same two names in the same order, so it is carried over.
  const char* environment_list = std::getenv("no_proxy");
  // The lower-case name is read first, then the upper-case one.
  if (environment_list == nullptr) environment_list = std::getenv("NO_PROXY");
  set(curl_easy_setopt(e, CURLOPT_NOPROXY,
                       direct_hosts(environment_list != nullptr ? environment_list : "").c_str()));
  set(curl_easy_setopt(e, CURLOPT_ERRORBUFFER, error_text_));
  set(curl_easy_setopt(e, CURLOPT_PRIVATE, this));
  set(curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &CurlTransfer::on_header));
  set(curl_easy_setopt(e, CURLOPT_HEADERDATA, this));
  set(curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &CurlTransfer::on_body));
  set(curl_easy_setopt(e, CURLOPT_WRITEDATA, this));
  set(curl_easy_setopt(e, CURLOPT_PREREQFUNCTION, &CurlTransfer::on_prereq));
  set(curl_easy_setopt(e, CURLOPT_PREREQDATA, this));
  // An empty path leaves libcurl's default certificate bundle in place.
  if (!settings.ca_file.empty()) set(curl_easy_setopt(e, CURLOPT_CAINFO, settings.ca_file.c_str()));
  if (settings.connect_timeout) {
    set(curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(settings.connect_timeout->count())));
  }
  // The request's own time-out takes precedence over the settings' overall one. For example, 0 ms
  // is raised to 1 ms, and 2500 ms passes through unchanged.
  if (const auto limit = request_.timeout ? request_.timeout : settings.overall_timeout) {
    // 0 would mean "no limit" to libcurl; a zero time-out must still end the exchange.
    set(curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, std::max<long>(1, static_cast<long>(limit->count()))));
  }
  if (!settings.user_agent.empty()) set(curl_easy_setopt(e, CURLOPT_USERAGENT, settings.user_agent.c_str()));

  // The caller's header lines come first. The lines for the body are added below, and the whole
  // list is handed to libcurl at the end.
  std::vector<std::string> lines;
  for (const auto& [name, value] : request_.headers.fields()) {
    // "Name;" is libcurl's way of sending a header with an empty value.
    lines.push_back(value.empty() ? name + ";" : name + ": " + value);
  }
  const bool has_body = !std::holds_alternative<std::monostate>(request_.body);
  if (has_body) lines.emplace_back("Expect:");  // no 100-continue round trip before the body

  switch (request_.method) {
    case HttpMethod::get:
      // A body would otherwise turn the request into a POST: name the method itself.
      if (has_body) {
        set(curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, "GET"));
      } else {
        set(curl_easy_setopt(e, CURLOPT_HTTPGET, 1L));
      }
      break;
    // HEAD: libcurl asks for no body and reads none.
    case HttpMethod::head: set(curl_easy_setopt(e, CURLOPT_NOBODY, 1L)); break;
    case HttpMethod::post: set(curl_easy_setopt(e, CURLOPT_POST, 1L)); break;
    // These methods send their own name from `http_method_name`; libcurl copies string options, so
    // the temporary string may end after the call.
    case HttpMethod::put:
    case HttpMethod::patch:
    case HttpMethod::delete_:
      set(curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, std::string(http_method_name(request_.method)).c_str()));
      break;
  }

  // The size is set before the data so that bytes containing NUL are sent whole. libcurl does not
  // copy POSTFIELDS, so the data must stay where it is inside `request_` for the whole transfer.
  if (const auto* raw = std::get_if<RawBody>(&request_.body)) {
    set(curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(raw->data.size())));
    set(curl_easy_setopt(e, CURLOPT_POSTFIELDS, raw->data.data()));
    // A Content-Type header set by the caller wins. An empty `content_type` sends "Content-Type:",
    // which removes libcurl's own form-encoded default.
    if (!request_.headers.contains("Content-Type")) {
      lines.push_back(raw->content_type.empty() ? "Content-Type:" : "Content-Type: " + raw->content_type);
    }
  } else if (const auto* form = std::get_if<MultipartBody>(&request_.body)) {
    mime_ = curl_mime_init(e);
    if (mime_ == nullptr) return std::unexpected(invalid_request("could not create a form"));
    for (const auto& part : form->parts) {
      curl_mimepart* p = curl_mime_addpart(mime_);
      if (p == nullptr) return std::unexpected(invalid_request("could not add a form part"));
      set(curl_mime_name(p, part.name.c_str()));
      if (part.is_file()) {
        // Each file part gets a reader: either bytes held in memory or an open file, plus the
        // current read position. libcurl is handed the reader's address as callback data.
        auto& reader = readers_.emplace_back(PartReader{part.bytes, part.file, 0});
        // Copies at most what remains of the part: for a 10-byte part at position 8 and a
        // 16384-byte buffer, `want` is 2, and at the end it returns 0. Files are read with pread
        // at `position`, so the descriptor's own offset is never used, and interrupted reads are
        // retried.
        auto read = +[](char* buffer, size_t size, size_t count, void* arg) -> size_t {
          auto* r = static_cast<PartReader*>(arg);
          const std::uint64_t want = std::min<std::uint64_t>(size * count, r->size() - r->position);
          if (want == 0) return 0;
          if (!r->file) {
            std::memcpy(buffer, r->bytes.data() + r->position, static_cast<std::size_t>(want));
            r->position += want;
            return static_cast<std::size_t>(want);
          }
          ssize_t got = -1;
          do {
            got = ::pread(r->file->descriptor, buffer, static_cast<std::size_t>(want), static_cast<off_t>(r->position));
          } while (got < 0 && errno == EINTR);
          // A file that fails or ends before its size would send a part shorter than announced.
          if (got <= 0) {
            r->failed = true;
            return CURL_READFUNC_ABORT;
          }
          r->position += static_cast<std::uint64_t>(got);
          return static_cast<std::size_t>(got);
        };
        // Accepts only absolute seeks that land inside the part, from 0 to its size, for example a
        // rewind to 0 when libcurl must send the part again. Any other seek reports that the part
        // cannot seek.
        auto seek = +[](void* arg, curl_off_t offset, int origin) -> int {
          auto* r = static_cast<PartReader*>(arg);
          if (origin != SEEK_SET || offset < 0 || static_cast<std::uint64_t>(offset) > r->size()) {
            return CURL_SEEKFUNC_CANTSEEK;
          }
          r->position = static_cast<std::uint64_t>(offset);
          return CURL_SEEKFUNC_OK;
        };
        set(curl_mime_data_cb(p, static_cast<curl_off_t>(reader.size()), read, seek, nullptr, &reader));
        if (part.filename) set(curl_mime_filename(p, part.filename->c_str()));
        if (part.content_type) set(curl_mime_type(p, part.content_type->c_str()));
      } else {
        set(curl_mime_data(p, part.text.data(), part.text.size()));
      }
    }
    set(curl_easy_setopt(e, CURLOPT_MIMEPOST, mime_));
  } else if (request_.method == HttpMethod::post) {
    // A bodiless POST: an empty body and no content type of libcurl's own.
    set(curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0)));
    set(curl_easy_setopt(e, CURLOPT_POSTFIELDS, ""));
    lines.emplace_back("Content-Type:");
  }

  // On failure `curl_slist_append` returns null and leaves the old list intact. Assigning only on
  // success keeps that list in `header_list_` for the destructor to free.
  for (const auto& line : lines) {
    curl_slist* grown = curl_slist_append(header_list_, line.c_str());
    if (grown == nullptr) return std::unexpected(invalid_request("could not build the header list"));
    header_list_ = grown;
  }
  if (header_list_ != nullptr) set(curl_easy_setopt(e, CURLOPT_HTTPHEADER, header_list_));
  if (!ok) return std::unexpected(invalid_request("the request could not be set up"));
  return {};
}

// Called for every header line of every response, status lines included. Returning anything other
// than `length` makes libcurl stop with a write error.
size_t CurlTransfer::on_header(char* data, size_t size, size_t count, void* self) {
  auto* t = static_cast<CurlTransfer*>(self);
  const size_t length = size * count;
  std::string_view line(data, length);
  auto& response = t->response_;
  if (line.starts_with("HTTP/")) {
    // A new response begins (after a redirect or an interim 1xx): only the last one counts.
    response.headers.clear();
    response.body.clear();
    t->body_bytes_ = 0;
    response.status = 0;
    t->final_headers_done_ = false;
    // "HTTP/1.1 404 Not Found" has its first space at 8, so the next three characters "404" give
    // the status; "HTTP/2 200" gives 200. Digits that fail to parse leave 0, and `outcome` then
    // asks libcurl for the code.
    const auto space = line.find(' ');
    if (space != std::string_view::npos) {
      unsigned status = 0;
      const auto digits = line.substr(space + 1, 3);
      std::from_chars(digits.data(), digits.data() + digits.size(), status);
      response.status = static_cast<std::uint16_t>(status);
    }
    return length;
  }
  const auto content = trim_ows(line);
  // A blank line ends a header block. The block is final unless its status is below 200 (which
  // includes an unparsed 0) or it is a 3xx with a Location header; a 3xx without Location is
  // final.
  if (content.empty()) {
    const auto status = response.status;
    const bool interim = status < 200;
    const bool redirect = status >= 300 && status < 400 && response.headers.contains("Location");
    if (!interim && !redirect) {
      t->final_headers_done_ = true;
      if (!t->request_.read_body) {
        t->stopped_after_headers_ = true;
        return 0;  // ends the exchange here: the body is not wanted
      }
    }
    return length;
  }
  // `content` is not empty here, so `line` has a first character.
  if (line.front() == ' ' || line.front() == '\t') return length;  // obsolete line folding: ignored
  // A line with no colon is dropped; the name and the value are each trimmed.
  const auto colon = content.find(':');
  if (colon != std::string_view::npos) {
    response.headers.add(std::string(trim_ows(content.substr(0, colon))),
                         std::string(trim_ows(content.substr(colon + 1))));
  }
  return length;
}

// Without a body sink, the whole body accumulates in `response_.body`, up to `max_body_bytes`.
size_t CurlTransfer::on_body(char* data, size_t size, size_t count, void* self) {
  auto* t = static_cast<CurlTransfer*>(self);
  const size_t length = size * count;
  if (!t->request_.read_body && t->final_headers_done_) {
    t->stopped_after_headers_ = true;
    return 0;
  }
  // Room left is computed without underflow: with a limit of 100, 90 bytes already taken and a
  // 20-byte chunk, the room is 10, so the chunk is refused and the reply flagged as too large.
  if (length > t->request_.max_body_bytes - std::min(t->body_bytes_, t->request_.max_body_bytes)) {
    t->body_too_large_ = true;
    return 0;
  }
  t->body_bytes_ += length;
  if (t->request_.body_sink) {
    if (is_success(t->response_.status)) {
      auto taken = t->request_.body_sink(std::string_view(data, length));
      if (!taken) {
        t->sink_error_ = std::move(taken.error());
        return 0;
      }
      return length;
    }
    // Only an excerpt of a failure's text is of use: the rest is not read.
    if (t->response_.body.size() + length > kMaxUnsunkReplyBytes) {
      t->response_.body.append(data, kMaxUnsunkReplyBytes - t->response_.body.size());
      t->stopped_after_headers_ = true;
      return 0;
    }
  }
  t->response_.body.append(data, length);
  return length;
}

// `response_` still holds the redirect reply, because libcurl calls this before the next status
// line arrives. The checks run in order: unreadable address, https to http, body to a different
// origin, then the address rule.
std::optional<std::string> CurlTransfer::hop_refusal(std::string_view target) const {
  if (previous_url_.empty()) {
    // The first request: its address was checked before the transfer was made.
    return std::nullopt;
  }
  const auto status = response_.status;
  const auto from = url_origin(previous_url_);
  const auto to = url_origin(target);
  if (!from || !to) return fmt::format("HTTP {} redirect to an unreadable address refused: {}", status, target);
  if (from->scheme == "https" && to->scheme != "https") {
    return fmt::format("HTTP {} redirect from https to http refused: {}", status, target);
  }
  const bool has_body = !std::holds_alternative<std::monostate>(request_.body);
  if (has_body && url_origin(request_.url) != to) {
    return fmt::format("HTTP {} redirect of a request with a body to another origin refused: {}", status, target);
  }
  if (request_.address_rule != nullptr && !request_.address_rule(target)) {
    return fmt::format("HTTP {} redirect refused: {}: {}", status, kInsecureAddressText, target);
  }
  return std::nullopt;
}

// libcurl calls this just before each request is sent, with the effective address already set to
// the new target. Returning abort ends the transfer, and `outcome` reports the stored refusal
// text.
int CurlTransfer::on_prereq(void* self, char*, char*, int, int) {
  auto* t = static_cast<CurlTransfer*>(self);
  char* effective = nullptr;
  if (curl_easy_getinfo(t->easy_, CURLINFO_EFFECTIVE_URL, &effective) != CURLE_OK || effective == nullptr) {
    t->refused_redirect_ = "the address of a request could not be read";
    return CURL_PREREQFUNC_ABORT;
  }
  const std::string target(effective);
  if (auto refusal = t->hop_refusal(target)) {
    t->refused_redirect_ = std::move(refusal);
    return CURL_PREREQFUNC_ABORT;
  }
  // Updated only for allowed hops, so the next check starts from the last address actually
  // requested.
  t->previous_url_ = target;
  return CURL_PREREQFUNC_OK;
}

// Moves `response_` out, so call it once, after the transfer has run. A refused redirect is
// checked first, since its abort code would otherwise be reported as a plain libcurl failure.
HttpResult CurlTransfer::outcome(CURLcode code) {
  if (refused_redirect_) {
    return std::unexpected(HttpError{HttpErrorKind::refused_redirect, *refused_redirect_, static_cast<int>(code)});
  }
  if (sink_error_) return std::unexpected(HttpError{HttpErrorKind::other, *sink_error_, static_cast<int>(code)});
  for (const PartReader& reader : readers_) {
    if (reader.failed) {
      return std::unexpected(HttpError{HttpErrorKind::other, std::string(kPartFileUnreadableText), static_cast<int>(code)});
    }
  }
  // With `body_errors_ignored`, any failure after the final headers still yields the response,
  // holding whatever body arrived.
  const bool answered_anyway = request_.body_errors_ignored && final_headers_done_;
  if (body_too_large_ && !answered_anyway) {
    return std::unexpected(HttpError{HttpErrorKind::too_large,
                                     fmt::format("the server's reply is larger than {}", size_text(request_.max_body_bytes)),
                                     static_cast<int>(code)});
  }
  // A deliberate stop, when the body is unwanted or a failure excerpt is full, ends with a write
  // error and still counts as complete.
  const bool complete = code == CURLE_OK || (code == CURLE_WRITE_ERROR && stopped_after_headers_) || answered_anyway;
  if (!complete) {
    std::string message = error_text_[0] != '\0' ? std::string(error_text_) : std::string(curl_easy_strerror(code));
    return std::unexpected(HttpError{classify_curl_code(code), std::move(message), static_cast<int>(code)});
  }
  HttpResponse out = std::move(response_);
  // A status line that did not parse leaves 0, and libcurl's own response code is used instead.
  if (out.status == 0) {
    long status = 0;
    curl_easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &status);
    out.status = static_cast<std::uint16_t>(status);
  }
  char* effective = nullptr;
  // After redirects this is the last address requested, not the one the request began with.
  if (curl_easy_getinfo(easy_, CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK && effective != nullptr) {
    out.url = effective;
  }
  return out;
}

}  // namespace kavro::net
