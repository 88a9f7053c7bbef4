#pragma once
// Loopback sockets for connection-failure tests.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace kavro::test {

// A loopback port for a server of the test (its driver, a program) to listen on: bound once, then
// closed, so nothing listens on it now. Header-only: the benchmarks use it without this library.
inline int free_port() {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("socket failed");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    close(fd);
    throw std::runtime_error("bind failed");
  }
  close(fd);
  return ntohs(address.sin_port);
}

// A loopback port that nothing listens on: connecting is refused.
inline int closed_port() { return free_port(); }

// A loopback listener whose accept queue is full and that never accepts: a new connection
// attempt gets no answer at all, so only a connect time-out ends it.
class UnresponsiveListener {
 public:
  UnresponsiveListener();  // throws std::runtime_error when the socket cannot be set up
  ~UnresponsiveListener();
  UnresponsiveListener(const UnresponsiveListener&) = delete;
  UnresponsiveListener& operator=(const UnresponsiveListener&) = delete;
  int port() const { return port_; }

 private:
  int listener_ = -1;
  int port_ = 0;
  std::vector<int> fillers_;
};

struct CertificateFiles {
  std::string certificate;
  std::string key;
};
// A self-signed certificate for "localhost"/127.0.0.1 made with the openssl tool in `folder`.
// Throws std::runtime_error when the tool fails.
CertificateFiles make_self_signed_certificate(const std::string& folder);

// A self-signed certificate in a temporary folder of its own, removed with the object: a TLS
// stand-in server uses its files, and a client that trusts `files().certificate` (the HTTP client's
// `ca_file`) reaches that server as a real https one.
class TestCertificate {
 public:
  TestCertificate() : files_(make_self_signed_certificate(dir_.path().string())) {}
  const CertificateFiles& files() const { return files_; }

 private:
  TempDir dir_;
  CertificateFiles files_;
};

}  // namespace kavro::test
