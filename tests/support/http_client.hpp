// The HTTP client as the network tests use it: made or the test fails, GET requests, and a result
// as one readable text.
#pragma once

#include <expected>
#include <stdexcept>
#include <string>

#include "net/http.hpp"

namespace orvane::testing {

inline net::HttpClient make_client(net::Options options = {}) {
  auto client = net::HttpClient::create(std::move(options));
  if (!client) throw std::runtime_error(client.error());
  return *client;
}

inline net::Request get(std::string url) {
  net::Request request;
  request.url = std::move(url);
  return request;
}

// "status N" for an answer, the client's error text otherwise.
inline std::string text_of(const std::expected<net::Response, net::Error>& result) {
  return result ? "status " + std::to_string(result->status) : net::to_string(result.error());
}

}  // namespace orvane::testing
