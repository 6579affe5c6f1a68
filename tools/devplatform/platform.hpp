// The development platform: the client's four API endpoints with in-memory accounts and tokens,
// the manifest from a file, and operator endpoints under /dev.
#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <httplib.h>
#include <nlohmann/json.hpp>

namespace orvane::devplatform {

struct PlatformOptions {
  std::filesystem::path manifest_file;  // reread whenever it changes
  bool auto_approve = false;            // new accounts may sign in at once
  std::chrono::seconds token_ttl{0};    // 0: tokens last until revoked
  std::string demo_username = "demo";
  std::string demo_password = "demo123";
};

class Platform {
 public:
  explicit Platform(PlatformOptions options);

  // Adds the routes: POST /api/auth/login, POST /api/auth/register, GET /api/client/manifest,
  // POST /api/client/heartbeat, and the operator's POST /dev/revoke, /dev/approve, /dev/manifest
  // and GET /dev/state. Every request must name the address it reached as its Host
  // (127.0.0.1:<port> or localhost:<port>), or get 403; every POST must carry application/json,
  // or get 415. The platform must outlive the server.
  void mount(httplib::Server& server);

  const PlatformOptions& options() const { return options_; }

 private:
  struct Account {
    std::string id;
    std::string username;  // as registered; sign-in matches it without regard to ASCII case
    std::string password;
    std::string role;
    bool approved = false;
  };
  struct Token {
    std::string username_key;
    std::optional<std::chrono::steady_clock::time_point> expires;
  };

  void login(const httplib::Request& req, httplib::Response& res);
  void register_account(const httplib::Request& req, httplib::Response& res);
  void manifest(const httplib::Request& req, httplib::Response& res);
  void heartbeat(const httplib::Request& req, httplib::Response& res);
  void revoke(const httplib::Request& req, httplib::Response& res);
  void approve(const httplib::Request& req, httplib::Response& res);
  void patch_manifest(const httplib::Request& req, httplib::Response& res);
  void state(const httplib::Request& req, httplib::Response& res);

  // The manifest in force: the file's (reread when it changed) with the operator's patch on top.
  // Caller holds lock_.
  nlohmann::ordered_json current_manifest();

  PlatformOptions options_;
  std::mutex lock_;
  std::map<std::string, Account> accounts_;  // by lower-cased name
  std::map<std::string, Token> tokens_;
  int next_id_ = 1;
  nlohmann::ordered_json file_manifest_;
  std::optional<std::filesystem::file_time_type> file_stamp_;
  nlohmann::ordered_json patch_ = nlohmann::ordered_json::object();
};

}  // namespace orvane::devplatform
