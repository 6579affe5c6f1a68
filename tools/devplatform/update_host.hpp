// The development platform's update host: the update manifest and the packages over HTTPS.
#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <string>

namespace orvane::devplatform {

struct UpdateHostOptions {
  std::string cert_file;  // PEM server certificate (with its chain) and key
  std::string key_file;
  // GET /download/latest.json answers root/latest.json, with every "{{origin}}" replaced by
  // "https://127.0.0.1:<port>" ("https://localhost:<port>" when asked by that name), or 204 when
  // there is none; GET /download/<name> answers the file
  // root/<name>, or 404. Files are read at each request, so they can change while it runs.
  std::filesystem::path root;
  std::string host = "127.0.0.1";
  int port = 0;               // 0: any free port
  bool log_requests = false;  // each request's method, path and status on standard error
};

// Serves on its own threads from start until destruction.
class UpdateHost {
 public:
  virtual ~UpdateHost() = default;
  virtual int port() const = 0;
  virtual std::string origin() const = 0;  // "https://127.0.0.1:<port>"
};

// Listening when it returns; an error when the certificate or key cannot be used or the address
// cannot be bound.
std::expected<std::unique_ptr<UpdateHost>, std::string> start_update_host(
    UpdateHostOptions options);

}  // namespace orvane::devplatform
