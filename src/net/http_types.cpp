/*
 * Builds headers, multipart parts and requests: header names compare with ASCII-only case folding,
 * file parts borrow the caller's bytes or descriptor, and each fluent setter changes one field and
 * returns the request for chaining. `bearer` and `carrying_password` attach
 * `may_carry_credentials` only when no address rule is set yet.
 */
#include "net/http_types.h"

#include <algorithm>

#include "net/address_rule.h"

namespace kavro::net {
namespace {

// Ranges of different lengths are never equal; only A-Z are folded, so "content-type" equals
// "Content-Type" but non-ASCII bytes must match exactly.
bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return lower(x) == lower(y);
  });
}

}  // namespace

void HttpHeaders::set(std::string name, std::string value) {
  // Every field of that name goes and the new one is appended at the end: with
  // ("Accept",a),("X",b),("ACCEPT",c), set("accept",d) leaves ("X",b),("accept",d).
  std::erase_if(fields_, [&](const Field& f) { return equal_ignoring_ascii_case(f.first, name); });
  add(std::move(name), std::move(value));
}

std::optional<std::string_view> HttpHeaders::get(std::string_view name) const {
  for (const auto& f : fields_) {
    // The first field in order wins when `add` has left several of one name.
    if (equal_ignoring_ascii_case(f.first, name)) return std::string_view(f.second);
  }
  return std::nullopt;
}

MultipartPart MultipartPart::text_part(std::string name, std::string value) {
  MultipartPart part;
  part.name = std::move(name);
  part.text = std::move(value);
  return part;
}

MultipartPart MultipartPart::file_part(std::string name, std::string filename, std::string content_type,
                                       std::span<const std::byte> bytes) {
  MultipartPart part;
  part.name = std::move(name);
  part.filename = std::move(filename);
  part.content_type = std::move(content_type);
  part.bytes = bytes;
  return part;
}

MultipartPart MultipartPart::file_part(std::string name, std::string filename, std::string content_type,
                                       PartFile file) {
  // Delegates with an empty span, so `bytes` stays empty and the file is the only source.
  MultipartPart part =
      file_part(std::move(name), std::move(filename), std::move(content_type), std::span<const std::byte>());
  part.file = file;
  return part;
}

HttpRequest& HttpRequest::json(const Json& value) {
  // Replaces any earlier body, a multipart one included.
  body = RawBody{"application/json", dump_json(value)};
  return *this;
}

HttpRequest& HttpRequest::json(const OrderedJson& value) {
  body = RawBody{"application/json", dump_json(value)};
  return *this;
}

HttpRequest& HttpRequest::bearer(std::string_view token) {
  // `set` drops any earlier Authorization header, so after two calls only the last token is sent.
  headers.set("Authorization", "Bearer " + std::string(token));
  // A rule set earlier is kept rather than replaced.
  if (address_rule == nullptr) address_rule = may_carry_credentials;
  return *this;
}

HttpRequest& HttpRequest::carrying_password() {
  if (address_rule == nullptr) address_rule = may_carry_credentials;
  return *this;
}

HttpRequest& HttpRequest::header(std::string name, std::string value) {
  // Adds without removing: two calls with one name send two fields.
  headers.add(std::move(name), std::move(value));
  return *this;
}

HttpRequest& HttpRequest::multipart(std::vector<MultipartPart> parts) {
  body = MultipartBody{std::move(parts)};
  return *this;
}

HttpRequest& HttpRequest::with_timeout(std::chrono::milliseconds limit) {
  timeout = limit;
  return *this;
}

std::string_view http_method_name(HttpMethod method) {
  switch (method) {
    case HttpMethod::get: return "GET";
    case HttpMethod::head: return "HEAD";
    case HttpMethod::post: return "POST";
    case HttpMethod::put: return "PUT";
    case HttpMethod::patch: return "PATCH";
    case HttpMethod::delete_: return "DELETE";
  }
  // Reached only for a value outside the listed enumerators, which then goes out as GET.
  return "GET";
}

}  // namespace kavro::net
