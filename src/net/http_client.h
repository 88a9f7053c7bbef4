#pragma once
// The HTTP client of the program: a cheap, copyable handle on one connection pool served by a
// thread of its own ("kavro-http"), over libcurl.
//
//   auto client = HttpClient::create(shared_client_settings());     // the shared client
//   HttpRequest req(HttpMethod::post, url + "/api/v1/auth/login");
//   req.json(body).bearer(token).with_timeout(15s);
//   HttpResult r = co_await client->send(std::move(req));           // in a runtime task
//
// Requests from any number of tasks run at the same time; connections are kept and reused
// across requests. TLS peers are verified against the system's certificate store. Redirects are
// followed (at most 10, http and https only), except from https to http, and to another origin
// (scheme, host or port) for a request with a body: those end the exchange with
// `HttpErrorKind::refused_redirect`. The Authorization header is never sent to another origin than
// the one it was given for, and a request with an address rule (every request with a login token
// or a password) goes nowhere outside it, redirects included. A proxy named by the environment
// (http_proxy, https_proxy, all_proxy, no_proxy) is used, except for localhost, 127.0.0.1 and ::1,
// which are always reached directly. A request carries what it was given, the client's user agent
// and the protocol's own fields (Host, Accept, Content-Length, ...), no other header. Cancelling
// the awaiting task ends its request at once with `HttpErrorKind::cancelled`; the task's buffers
// are no longer read once `send` has returned.
#include <chrono>
#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

#include <asio/awaitable.hpp>

#include "net/http_types.h"

namespace kavro::net {

using HttpResult = std::expected<HttpResponse, HttpError>;

// The limits of the shared client held in the application state.
inline constexpr std::chrono::milliseconds kSharedConnectTimeout{6000};
inline constexpr std::chrono::milliseconds kSharedOverallTimeout{25000};
inline constexpr std::size_t kSharedMaxIdlePerHost = 2;
inline constexpr std::string_view kSharedUserAgent = "KavroClient/0.1.0";

// Every field left empty means the HTTP layer's default: no client-wide time-outs (libcurl's own
// connect limit of 300 s still applies), no user agent, the library's own connection cache.
struct HttpClientSettings {
  std::optional<std::chrono::milliseconds> connect_timeout;
  std::optional<std::chrono::milliseconds> overall_timeout;
  // Idle connections kept for reuse. The pool keeps at most this many connections in all once
  // they fall idle, which also bounds the idle connections to any one host.
  std::optional<std::size_t> max_idle_connections;
  std::string user_agent;
  // Set: TLS peers are verified against the certificates of this PEM file instead of the system's
  // store (the tests' own certificate authority).
  std::string ca_file;
};

// Connect time-out 6 s, overall time-out 25 s, at most 2 idle connections per host, user agent
// "KavroClient/0.1.0".
HttpClientSettings shared_client_settings();

class HttpClient {
 public:
  // Fails when libcurl or the client's thread cannot be set up.
  static std::expected<HttpClient, HttpError> create(const HttpClientSettings& settings = {});

  // In a runtime task. Never throws for a failed exchange: an HTTP reply of any status is a value,
  // no reply is an `HttpError`. A request that cannot be sent as given (a header with a line
  // break, an unsupported address) fails with `HttpErrorKind::other` before anything is sent.
  asio::awaitable<HttpResult> send(HttpRequest request) const;

  // On a thread that is not a runtime worker (blocking-pool jobs, the main thread): the same
  // exchange, waited for by blocking. `stop` ends it early with `HttpErrorKind::cancelled`.
  HttpResult send_blocking(HttpRequest request, std::stop_token stop = {}) const;

  const HttpClientSettings& settings() const;

  struct Engine;

 private:
  explicit HttpClient(std::shared_ptr<Engine> engine) : engine_(std::move(engine)) {}
  std::shared_ptr<Engine> engine_;
};

}  // namespace kavro::net
