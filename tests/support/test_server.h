#pragma once
// An in-process stand-in for the maker's server: a cpp-httplib server on 127.0.0.1 with a port
// chosen by the system. Tests give it routes (method + exact path -> reply), and it records every
// request it receives, multipart parts in the order sent.
//
//   test::TestServer server;
//   server.route("POST", "/api/v1/auth/login", test::TestResponse::json(200, R"({"token":"t"})"));
//   ... send to server.url("/api/v1/auth/login") ...
//   auto seen = server.requests();   // method, path, headers, body, parts
//
// A request without a route gets 404 with an empty body (it is recorded all the same).
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/test_time.h"

namespace kavro::test {

struct RecordedPart {
  std::string name;
  std::string filename;      // empty for text parts
  std::string content_type;  // empty for text parts
  std::string content;
};

struct RecordedRequest {
  std::string method;
  std::string path;    // without the query
  std::string target;  // as sent, with the query
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;  // empty for a multipart body: see parts
  std::vector<RecordedPart> parts;
  int client_port = 0;  // tells connections apart

  // Case-insensitive; the first field of that name.
  std::optional<std::string> header(std::string_view name) const;
  const RecordedPart* part(std::string_view name) const;
};

struct TestResponse {
  int status = 200;
  std::string body;
  std::string content_type = "application/json";
  std::vector<std::pair<std::string, std::string>> headers;
  std::chrono::milliseconds delay{0};       // before anything is sent
  std::chrono::milliseconds body_delay{0};  // after the status line and headers, before the body
  // Set: the reply announces the whole body but the connection is closed after this many bytes of
  // it (0: right after the headers), as when a server or the network fails mid-reply.
  std::optional<std::size_t> cut_body_after;

  static TestResponse json(int status, std::string body);
  static TestResponse text(int status, std::string body);
  // A redirect to `location` (absolute or relative).
  static TestResponse redirect(int status, std::string location);
};

using TestHandler = std::function<TestResponse(const RecordedRequest&)>;

// A point a handler waits at until the test opens it, so that a reply goes out when the test says
// and not after a delay guessed to be long enough. Copies share one state; any thread.
class Latch {
 public:
  void open() const {
    {
      std::lock_guard lock(state_->mutex);
      state_->open = true;
    }
    state_->changed.notify_all();
  }
  // Until opened; false when `limit` (stretched by the time scale) passed first.
  bool wait(std::chrono::milliseconds limit = kHangLimit) const {
    std::unique_lock lock(state_->mutex);
    return state_->changed.wait_for(lock, scaled(limit), [this] { return state_->open; });
  }

 private:
  struct State {
    std::mutex mutex;  // guards open
    std::condition_variable changed;
    bool open = false;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

struct TestServerOptions {
  // Both set: the server speaks TLS with this certificate and key (PEM files).
  std::string tls_certificate_file;
  std::string tls_key_file;
  std::size_t threads = 32;  // requests served at the same time
  // How long an idle client connection is kept open. `stop` waits for connections that a client
  // still keeps open for up to this long, so destroy clients before their servers.
  std::chrono::seconds keep_alive{2};
  // Listen on this port of the host (a server coming back where an earlier one was); 0: any free one.
  int port = 0;
  // The loopback address listened on: another one than 127.0.0.1 (127.0.0.2, say) stands for a
  // host elsewhere, which the program must treat as such.
  std::string host = "127.0.0.1";
};

// A plain server on 127.0.0.2: to the program, a host elsewhere.
inline TestServerOptions elsewhere_options() {
  TestServerOptions options;
  options.host = "127.0.0.2";
  return options;
}

class TestServer {
 public:
  // Starts listening at once; throws std::runtime_error when it cannot.
  explicit TestServer(TestServerOptions options = {});
  // Stops (see `stop`).
  ~TestServer();
  TestServer(const TestServer&) = delete;
  TestServer& operator=(const TestServer&) = delete;

  int port() const;
  // "http://{host}:{port}{path}" ("https://" with TLS).
  std::string url(std::string_view path = "") const;

  // Any thread, also while requests run. A later route for the same method and path replaces
  // the earlier one. Handlers run on the server's threads.
  void route(std::string method, std::string path, TestHandler handler);
  void route(std::string method, std::string path, TestResponse response);

  // Answers every request that no route matches (paths with ids the program makes up, for one).
  void fallback(TestHandler handler);
  std::vector<RecordedRequest> requests() const;
  std::size_t request_count() const;
  // Waits until at least `count` requests arrived; false when `limit` (stretched by the time scale)
  // passed first.
  bool wait_for_requests(std::size_t count, std::chrono::milliseconds limit = kHangLimit) const;
  // How many different client connections the recorded requests came over.
  std::size_t distinct_connections() const;

  // Ends delays in progress, closes the listener and waits for running handlers. Idempotent.
  void stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace kavro::test
