// The loopback server on Windows: plain HTTP only, as the library is built there without TLS.
#include <memory>
#include <optional>
#include <stdexcept>

#include "support/loopback_server.hpp"

namespace orvane::testing {

std::unique_ptr<httplib::Server> LoopbackServer::make_server(const std::optional<TlsFiles>& tls) {
  if (tls) throw std::runtime_error("no TLS loopback server on Windows");
  return std::make_unique<httplib::Server>();
}

}  // namespace orvane::testing
