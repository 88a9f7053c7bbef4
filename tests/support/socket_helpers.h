#pragma once
// Loopback sockets for connection-failure tests.
#include <string>
#include <vector>

namespace kavro::test {

// A loopback port that nothing listens on (bound once, then closed): connecting is refused.
int closed_port();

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

}  // namespace kavro::test
