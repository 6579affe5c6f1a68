// The loopback server's TLS on Linux: cpp-httplib built with OpenSSL.
#include <memory>
#include <optional>
#include <stdexcept>

#include "support/loopback_server.hpp"

namespace orvane::testing {

std::unique_ptr<httplib::Server> LoopbackServer::make_server(const std::optional<TlsFiles>& tls) {
  if (!tls) return std::make_unique<httplib::Server>();
  auto server = std::make_unique<httplib::SSLServer>(tls->cert.c_str(), tls->key.c_str());
  if (!server->is_valid()) throw std::runtime_error("the certificate or key does not load");
  return server;
}

}  // namespace orvane::testing
