// Loopback ports that never answer: one that listens and is never accepted from, and one on which
// nothing listens.
#pragma once

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>

namespace orvane::testing {

// A listening socket that is never accepted from: connections complete in the kernel's backlog
// and then hear nothing.
class SilentSocket {
 public:
  SilentSocket() : acceptor_(context_, {asio::ip::address_v4::loopback(), 0}) {}
  int port() const { return acceptor_.local_endpoint().port(); }

 private:
  asio::io_context context_;
  asio::ip::tcp::acceptor acceptor_;
};

// A loopback port on which nothing listens.
inline int refused_port() {
  int port = 0;
  {
    SilentSocket probe;
    port = probe.port();
  }
  return port;
}

}  // namespace orvane::testing
