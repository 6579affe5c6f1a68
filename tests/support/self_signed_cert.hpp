// A self-signed certificate for 127.0.0.1 made by the openssl tool (Linux), for loopback TLS
// servers.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "support/loopback_server.hpp"

namespace orvane::testing {

// cert.pem and key.pem in dir: cert.pem is both the server's certificate and the only root the
// client needs to trust it.
inline TlsFiles make_self_signed(const std::filesystem::path& dir) {
  TlsFiles out{(dir / "cert.pem").string(), (dir / "key.pem").string()};
  std::string command =
      "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2"
      " -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1"
      " -keyout '" +
      out.key + "' -out '" + out.cert + "' 2>/dev/null";
  if (std::system(command.c_str()) != 0) throw std::runtime_error("openssl req failed");
  return out;
}

}  // namespace orvane::testing
