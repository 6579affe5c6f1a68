// The application root: run(), AppState and the setup hook.
#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "net/http.hpp"
#include "session.hpp"

namespace orvane {

// Shared by the commands and the heartbeat loop. Only the session slot changes after creation.
struct AppState {
  AppState(std::string api_base, net::HttpClient client, std::string version,
           std::optional<Session> session);

  const std::string api_base;
  const net::HttpClient client;
  const std::string version;

  // The slot; each call holds the session lock only to copy in or out.
  std::optional<Session> session() const;
  void replace_session(Session session);
  void empty_session();

  // Serialises changes of the stored login (file, then slot), so a sign-in and a sign-out never
  // leave the file and memory holding different sessions. Never held by readers.
  std::mutex& store_lock() const { return store_lock_; }

 private:
  mutable std::mutex session_lock_;
  std::optional<Session> session_;
  mutable std::mutex store_lock_;
};

// The API base URL: PLATFORM_API_BASE verbatim when set and valid UTF-8, else the default.
std::string api_base_from_environment();

// The program: assembles the shell and runs it; returns the exit status.
int run();

}  // namespace orvane
