#pragma once
// The program's shared HTTP client, made as the program makes it, for tests that send requests.
#include <stdexcept>

#include "net/http_client.h"

namespace kavro::test {

inline net::HttpClient make_shared_client() {
  auto client = net::HttpClient::create(net::shared_client_settings());
  if (!client) throw std::runtime_error(client.error().message);
  return *client;
}

}  // namespace kavro::test
