#pragma once
// The requests, replies and errors of the HTTP client (see http_client.h).
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "common/json_util.h"

namespace kavro::net {

enum class HttpMethod { get, head, post, put, patch, delete_ };

// Header fields in the order received or added. Names compare case-insensitively (ASCII).
class HttpHeaders {
 public:
  using Field = std::pair<std::string, std::string>;

  void add(std::string name, std::string value) { fields_.emplace_back(std::move(name), std::move(value)); }
  // Replaces every field of that name with one.
  void set(std::string name, std::string value);
  // The first field of that name.
  std::optional<std::string_view> get(std::string_view name) const;
  bool contains(std::string_view name) const { return get(name).has_value(); }
  const std::vector<Field>& fields() const { return fields_; }
  void clear() { fields_.clear(); }

 private:
  std::vector<Field> fields_;
};

// The error of an exchange whose form names a file that could not be read to its size.
inline constexpr std::string_view kPartFileUnreadableText = "a file of the form could not be read";

// An open file a file part is read from, piece by piece as the request goes out (pread, so the
// descriptor's own position is never used): `size` bytes from its start. A file that has fewer by
// then, or cannot be read, ends the exchange with an error.
struct PartFile {
  int descriptor = -1;
  std::uint64_t size = 0;
};

// One part of a multipart/form-data body. A text part carries neither file name nor content type.
// A file part does not copy its bytes: they are read from the caller's buffer, or the caller's open
// file, while the request runs, so the caller keeps ownership (and wipes lesson data itself once the
// request has ended).
struct MultipartPart {
  std::string name;
  std::optional<std::string> filename;
  std::optional<std::string> content_type;
  std::string text;                  // text parts
  std::span<const std::byte> bytes;  // file parts: borrowed until the request ends
  std::optional<PartFile> file;      // file parts read from a file instead: borrowed the same way

  static MultipartPart text_part(std::string name, std::string value);
  static MultipartPart file_part(std::string name, std::string filename, std::string content_type,
                                 std::span<const std::byte> bytes);
  static MultipartPart file_part(std::string name, std::string filename, std::string content_type, PartFile file);
  bool is_file() const { return filename.has_value() || content_type.has_value(); }
};

struct RawBody {
  std::string content_type;
  std::string data;
};
struct MultipartBody {
  std::vector<MultipartPart> parts;  // sent in this order; the boundary is the client's choice
};
using HttpBody = std::variant<std::monostate, RawBody, MultipartBody>;

// The bound of a reply body when a request names none: far above any JSON reply of the server,
// far below what would strain the memory.
inline constexpr std::size_t kDefaultMaxReplyBytes = std::size_t{16} * 1024 * 1024;
// With a body sink, how much of a reply that is not a success is kept in `HttpResponse::body`.
inline constexpr std::size_t kMaxUnsunkReplyBytes = std::size_t{64} * 1024;

// A rule an address must pass (see address_rule.h for the one of passwords and login tokens).
using AddressRule = bool (*)(std::string_view url);

// Takes the body of a final 2xx reply piece by piece as it arrives. An error ends the exchange
// with that text. Runs on the client's own thread, so a client shared with other requests waits
// for it: a client of its own suits a sink that writes to disk.
using BodySink = std::function<std::expected<void, std::string>(std::string_view piece)>;

struct HttpRequest {
  HttpMethod method = HttpMethod::get;
  std::string url;
  HttpHeaders headers;
  HttpBody body;
  // The limit of the whole exchange for this request, in place of the client's overall time-out
  // (the client's connect time-out still applies).
  std::optional<std::chrono::milliseconds> timeout;
  // False: the exchange ends as soon as the final status line and headers have arrived; the body
  // is never read (the connection is then closed rather than reused) and the time-out covers only
  // sending and the wait for the headers.
  bool read_body = true;
  // True: once the final status line and headers have arrived, a failure while reading the body
  // (the connection cut, the time-out) still answers the response, with the bytes that came.
  bool body_errors_ignored = false;
  // A reply body longer than this ends the exchange with `HttpErrorKind::too_large` as soon as it
  // passes the bound, so a hostile or broken server cannot fill the memory or the disk. With
  // `body_errors_ignored` a reply whose final headers arrived is answered instead, with the
  // bytes that came before the bound was passed.
  std::size_t max_body_bytes = kDefaultMaxReplyBytes;
  // Set: this address and every address a redirect leads to must pass it, checked just before
  // anything is sent there. `bearer` and `carrying_password` set `may_carry_credentials`.
  AddressRule address_rule = nullptr;
  // Set: a final 2xx body goes here instead of into `HttpResponse::body` (which stays empty); the
  // body of any other status is kept in `body` up to kMaxUnsunkReplyBytes and the rest not read.
  BodySink body_sink;

  HttpRequest() = default;
  HttpRequest(HttpMethod m, std::string u) : method(m), url(std::move(u)) {}

  // A compact JSON body with the content type "application/json".
  HttpRequest& json(const Json& value);
  HttpRequest& json(const OrderedJson& value);
  // Authorization: Bearer {token}; the request then goes only where `may_carry_credentials` allows.
  HttpRequest& bearer(std::string_view token);
  // The body holds a password: the request goes only where `may_carry_credentials` allows.
  HttpRequest& carrying_password();
  HttpRequest& header(std::string name, std::string value);
  HttpRequest& multipart(std::vector<MultipartPart> parts);
  HttpRequest& with_timeout(std::chrono::milliseconds limit);
};

struct HttpResponse {
  std::uint16_t status = 0;
  HttpHeaders headers;  // of the final response (after redirects)
  std::string body;     // the bytes as received; empty when `read_body` was false
  std::string url;      // the address that answered, after redirects
};

// Why an exchange produced no reply. The message is the transport's own description, or the
// client's for the kinds it decides itself.
enum class HttpErrorKind {
  connect,    // refused, unreachable, name not resolved
  timeout,    // a connect time-out or the exchange's time-out
  tls,        // the TLS handshake failed or the peer's certificate was refused
  cancelled,  // the task was cancelled, or the client is shutting down
  // The request's own address fails its `address_rule`: nothing was sent, no connection made.
  // The message is kInsecureAddressText.
  refused_address,
  // A redirect the client does not follow: from https to http, to another origin (scheme, host
  // or port) for a request with a body, or to an address outside the request's rule. Nothing
  // went to the target; the message names the redirect's status and its target.
  refused_redirect,
  too_large,  // the reply body passed the request's bound
  other,      // anything else: broken connection, malformed address or reply, a sink's error, ...
};

struct HttpError {
  HttpErrorKind kind = HttpErrorKind::other;
  std::string message;
  int transport_code = 0;  // the libcurl code, 0 when the error is the client's own

  bool is_timeout() const { return kind == HttpErrorKind::timeout; }
  // The client itself refused: the same request would be refused again, so it is not retried.
  bool is_refused() const { return kind == HttpErrorKind::refused_address || kind == HttpErrorKind::refused_redirect; }
  // A TLS failure happens while the connection is set up, so it counts as failing to connect.
  bool is_connect() const { return kind == HttpErrorKind::connect || kind == HttpErrorKind::tls; }
};

std::string_view http_method_name(HttpMethod method);

}  // namespace kavro::net
