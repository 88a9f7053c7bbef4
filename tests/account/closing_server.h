#pragma once
// A loopback server that reads each request and closes the connection without a byte of reply: the
// one failure the stand-in server (cpp-httplib) cannot play, since it always answers with at least
// a status line.
#include <atomic>
#include <cstddef>
#include <string>
#include <thread>

namespace kavro::test {

class ClosingServer {
 public:
  ClosingServer();  // throws std::runtime_error when it cannot listen
  ~ClosingServer();
  ClosingServer(const ClosingServer&) = delete;
  ClosingServer& operator=(const ClosingServer&) = delete;

  // "http://127.0.0.1:{port}"
  std::string url() const;
  std::size_t connections() const { return connections_.load(); }

 private:
  void serve();

  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<std::size_t> connections_{0};
  std::thread thread_;  // "closing-server": accepts until stopping_
};

}  // namespace kavro::test
