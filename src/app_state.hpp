// AppState: what the commands and the heartbeat loop share, and the changes of the stored login
// that touch both the session file and the slot.
#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

#include "api.hpp"
#include "net/http.hpp"
#include "session.hpp"

namespace orvane {

// Shared by the commands and the heartbeat loop. Only the session slot (and what the log last
// recorded of a manifest) changes after creation.
struct AppState {
  AppState(std::string api_base, net::HttpClient http, std::string version,
           std::optional<Session> session);

  const std::string api_base;
  const api::Client client;  // the platform's API at api_base, over the one HTTP client
  const std::string version;

  // The slot; each call holds the session lock only to copy in or out.
  std::optional<Session> session() const;
  void replace_session(Session session);
  void empty_session();

  // Serialises changes of the stored login (file, then slot), so a sign-in and a sign-out never
  // leave the file and memory holding different sessions. Never held by readers.
  std::mutex& store_lock() const { return store_lock_; }

  // Records in the support log what the page shows of a manifest it is sent, when that differs
  // from the last one: maintenance on or off, an update required or offered. Any thread.
  void note_manifest(const api::Manifest& manifest) const;

 private:
  mutable std::mutex session_lock_;
  std::optional<Session> session_;
  mutable std::mutex store_lock_;
  mutable std::mutex manifest_lock_;
  mutable std::optional<std::pair<bool, std::string>> shown_;  // maintenance, the update's record
};

// data_dir is the per-user application-data folder, or none when it cannot be resolved.

// Deletes the file (errors ignored), then empties the slot.
void clear_session(const std::optional<std::filesystem::path>& data_dir, AppState& state);
std::optional<std::string> current_token(const AppState& state);

// A sign-in's two steps, file then slot, kept whole against a concurrent clear.
std::expected<void, std::string> store_login(const std::optional<std::filesystem::path>& data_dir,
                                             AppState& state, const Session& session);
// Clears the login only while its token is still rejected_token, so a sign-in that completed after
// the rejected request was sent stays. True when it cleared.
bool clear_session_if_token(const std::optional<std::filesystem::path>& data_dir, AppState& state,
                            const std::string& rejected_token);

}  // namespace orvane
