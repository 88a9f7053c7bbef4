#include "account/closing_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

#include <fmt/format.h>

namespace kavro::test {
namespace {

// Reads the request head and as much body as its Content-Length names, so that the client has
// sent everything before the connection ends; gives up when the client goes quiet.
void read_request(int fd) {
  std::string seen;
  char buffer[4096];
  std::size_t wanted = std::string::npos;
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 2000) <= 0) return;
    const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) return;
    seen.append(buffer, static_cast<std::size_t>(n));
    const auto head_end = seen.find("\r\n\r\n");
    if (head_end == std::string::npos) continue;
    if (wanted == std::string::npos) {
      std::size_t length = 0;
      const auto at = seen.find("Content-Length:");
      if (at != std::string::npos && at < head_end) length = std::stoul(seen.substr(at + 15, 16));
      wanted = head_end + 4 + length;
    }
    if (seen.size() >= wanted) return;
  }
}

}  // namespace

ClosingServer::ClosingServer() {
  listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener_ < 0) throw std::runtime_error("socket failed");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(listener_, 16) != 0 ||
      getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    close(listener_);
    throw std::runtime_error("could not listen on the loopback");
  }
  port_ = ntohs(address.sin_port);
  thread_ = std::thread([this] {
    pthread_setname_np(pthread_self(), "closing-server");
    serve();
  });
}

ClosingServer::~ClosingServer() {
  stopping_.store(true);
  thread_.join();
  close(listener_);
}

std::string ClosingServer::url() const { return fmt::format("http://127.0.0.1:{}", port_); }

void ClosingServer::serve() {
  while (!stopping_.load()) {
    pollfd p{listener_, POLLIN, 0};
    if (poll(&p, 1, 20) <= 0) continue;
    const int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    connections_.fetch_add(1);
    read_request(fd);
    close(fd);
  }
}

}  // namespace kavro::test
