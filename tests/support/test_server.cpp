#include "test_server.h"

#include <pthread.h>

#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

#include <fmt/format.h>
#include <httplib.h>

namespace kavro::test {
namespace {

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return lower(x) == lower(y);
  });
}

}  // namespace

std::optional<std::string> RecordedRequest::header(std::string_view name) const {
  for (const auto& [n, v] : headers) {
    if (equal_ignoring_ascii_case(n, name)) return v;
  }
  return std::nullopt;
}

const RecordedPart* RecordedRequest::part(std::string_view name) const {
  for (const auto& p : parts) {
    if (p.name == name) return &p;
  }
  return nullptr;
}

TestResponse TestResponse::json(int status, std::string body) {
  TestResponse r;
  r.status = status;
  r.body = std::move(body);
  return r;
}

TestResponse TestResponse::text(int status, std::string body) {
  TestResponse r;
  r.status = status;
  r.body = std::move(body);
  r.content_type = "text/plain";
  return r;
}

TestResponse TestResponse::redirect(int status, std::string location) {
  TestResponse r;
  r.status = status;
  r.content_type = "text/plain";
  r.headers.emplace_back("Location", std::move(location));
  return r;
}

struct TestServer::Impl {
  std::unique_ptr<httplib::Server> server;
  std::thread listener;
  int port = -1;
  std::string host;
  bool tls = false;

  mutable std::mutex mutex;  // guards routes, recorded and stopping
  std::condition_variable changed;  // a request was recorded, or stop began
  std::map<std::pair<std::string, std::string>, TestHandler> routes;
  TestHandler fallback;  // answers requests that no route matches; empty: 404
  std::vector<RecordedRequest> recorded;
  bool stopping = false;

  // Sleeps for `duration` unless the server stops first; false when it stopped.
  bool pause(std::chrono::milliseconds duration) {
    if (duration.count() <= 0) return true;
    std::unique_lock lock(mutex);
    return !changed.wait_for(lock, duration, [this] { return stopping; });
  }

  void serve(const httplib::Request& req, httplib::Response& res, RecordedRequest rec) {
    rec.method = req.method;
    rec.path = req.path;
    rec.target = req.target;
    rec.client_port = req.remote_port;
    for (const auto& [name, value] : req.headers) {
      // httplib adds these itself; they were not sent.
      if (name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" || name == "LOCAL_PORT") continue;
      rec.headers.emplace_back(name, value);
    }
    TestHandler handler;
    {
      std::lock_guard lock(mutex);
      auto it = routes.find({rec.method == "HEAD" ? std::string("GET") : rec.method, rec.path});
      if (it != routes.end()) handler = it->second;
      else handler = fallback;
      recorded.push_back(rec);
    }
    changed.notify_all();
    TestResponse reply = handler ? handler(rec) : TestResponse::text(404, "");
    if (!pause(reply.delay)) return;
    res.status = reply.status;
    for (const auto& [name, value] : reply.headers) res.set_header(name, value);
    if (reply.cut_body_after && *reply.cut_body_after < reply.body.size()) {
      auto body = std::make_shared<std::string>(std::move(reply.body));
      const std::size_t keep = *reply.cut_body_after;
      const auto delay = reply.body_delay;
      res.set_content_provider(body->size(), reply.content_type,
                               [this, body, keep, delay](size_t offset, size_t, httplib::DataSink& sink) {
                                 if (offset == 0 && !pause(delay)) return false;
                                 if (offset < keep) sink.write(body->data() + offset, keep - offset);
                                 // Failing the provider makes the server drop the connection.
                                 return false;
                               });
    } else if (reply.body_delay.count() > 0 && !reply.body.empty()) {
      auto body = std::make_shared<std::string>(std::move(reply.body));
      const auto delay = reply.body_delay;
      res.set_content_provider(body->size(), reply.content_type,
                               [this, body, delay](size_t offset, size_t length, httplib::DataSink& sink) {
                                 if (offset == 0 && !pause(delay)) return false;
                                 sink.write(body->data() + offset, length);
                                 return true;
                               });
    } else {
      res.set_content(reply.body, reply.content_type);
    }
  }

  void serve_with_body(const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& reader) {
    RecordedRequest rec;
    bool whole = false;
    if (req.is_multipart_form_data()) {
      whole = reader(
          [&rec](const httplib::MultipartFormData& part) {
            rec.parts.push_back(RecordedPart{part.name, part.filename, part.content_type, {}});
            return true;
          },
          [&rec](const char* data, size_t length) {
            if (!rec.parts.empty()) rec.parts.back().content.append(data, length);
            return true;
          });
    } else {
      whole = reader([&rec](const char* data, size_t length) {
        rec.body.append(data, length);
        return true;
      });
    }
    // A body cut short (the client gave up or died before sending all it announced) is no request
    // the server took, as a real server drops it: it is neither recorded nor answered. Recorded,
    // it would be counted or not by how soon the server thread read the end of the connection.
    if (!whole) {
      res.status = 400;
      return;
    }
    serve(req, res, std::move(rec));
  }
};

TestServer::TestServer(TestServerOptions options) : impl_(std::make_unique<Impl>()) {
  auto& impl = *impl_;
  if (!options.tls_certificate_file.empty() && !options.tls_key_file.empty()) {
    impl.server = std::make_unique<httplib::SSLServer>(options.tls_certificate_file.c_str(), options.tls_key_file.c_str());
    impl.tls = true;
  } else {
    impl.server = std::make_unique<httplib::Server>();
  }
  if (!impl.server->is_valid()) throw std::runtime_error("test server could not be set up");
  const std::size_t threads = std::max<std::size_t>(options.threads, 1);
  impl.server->new_task_queue = [threads] { return new httplib::ThreadPool(threads); };
  impl.server->set_keep_alive_timeout(static_cast<time_t>(std::max<long>(options.keep_alive.count(), 1)));

  auto plain = [this](const httplib::Request& req, httplib::Response& res) {
    RecordedRequest rec;
    rec.body = req.body;
    impl_->serve(req, res, std::move(rec));
  };
  auto with_body = [this](const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& reader) {
    impl_->serve_with_body(req, res, reader);
  };
  impl.server->Get(".*", plain);
  impl.server->Options(".*", plain);
  impl.server->Post(".*", with_body);
  impl.server->Put(".*", with_body);
  impl.server->Patch(".*", with_body);
  impl.server->Delete(".*", with_body);

  impl.host = options.host;
  if (options.port > 0) {
    impl.port = impl.server->bind_to_port(impl.host, options.port) ? options.port : -1;
  } else {
    impl.port = impl.server->bind_to_any_port(impl.host);
  }
  if (impl.port <= 0) throw std::runtime_error("test server could not bind " + impl.host);
  impl.listener = std::thread([server = impl.server.get()] {
    pthread_setname_np(pthread_self(), "test-server");
    server->listen_after_bind();
  });
  // `stop` only reaches a server whose accept loop is running; a stop before that point would be
  // lost and the loop would wait for a connection forever.
  const auto give_up = std::chrono::steady_clock::now() + hang_limit();
  while (!impl.server->is_running()) {
    if (std::chrono::steady_clock::now() > give_up) {
      impl.server->stop();
      throw std::runtime_error("test server did not start listening");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

TestServer::~TestServer() { stop(); }

int TestServer::port() const { return impl_->port; }

std::string TestServer::url(std::string_view path) const {
  return fmt::format("{}://{}:{}{}", impl_->tls ? "https" : "http", impl_->host, impl_->port, path);
}

void TestServer::route(std::string method, std::string path, TestHandler handler) {
  std::lock_guard lock(impl_->mutex);
  impl_->routes[{std::move(method), std::move(path)}] = std::move(handler);
}

void TestServer::fallback(TestHandler handler) {
  std::lock_guard lock(impl_->mutex);
  impl_->fallback = std::move(handler);
}

void TestServer::route(std::string method, std::string path, TestResponse response) {
  route(std::move(method), std::move(path), [response](const RecordedRequest&) { return response; });
}

std::vector<RecordedRequest> TestServer::requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->recorded;
}

std::size_t TestServer::request_count() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->recorded.size();
}

bool TestServer::wait_for_requests(std::size_t count, std::chrono::milliseconds limit) const {
  std::unique_lock lock(impl_->mutex);
  return impl_->changed.wait_for(lock, scaled(limit), [&] { return impl_->recorded.size() >= count; });
}

std::size_t TestServer::distinct_connections() const {
  std::lock_guard lock(impl_->mutex);
  std::set<int> ports;
  for (const auto& r : impl_->recorded) ports.insert(r.client_port);
  return ports.size();
}

void TestServer::stop() {
  {
    std::lock_guard lock(impl_->mutex);
    impl_->stopping = true;
  }
  impl_->changed.notify_all();
  impl_->server->stop();
  if (impl_->listener.joinable()) impl_->listener.join();
}

}  // namespace kavro::test
