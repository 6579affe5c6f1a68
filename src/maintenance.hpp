// The heartbeat loop: keeps the login alive and pushes every manifest to the page.
#pragma once

#include <chrono>
#include <cstdint>

#include <asio/awaitable.hpp>

#include "shell/app.hpp"

namespace orvane {

// Interval and back-off: waits of interval_secs while ticks succeed; 5, 10, 20, 40, 60, 60, …
// after consecutive failures.
struct HeartbeatTiming {
  std::uint64_t interval_secs = 5;
  std::uint64_t backoff_secs = 0;

  std::uint64_t next_wait() const { return backoff_secs != 0 ? backoff_secs : interval_secs; }
  void on_manifest(std::uint64_t heartbeat_sec);  // back-off cleared; interval max(sec, 5)
  void on_expired() { backoff_secs = 0; }
  void on_failure();
};

// One tick: what it got decides the next wait. Signed in, a heartbeat with os "linux" ("windows"
// on Windows); a 401 forgets the login only while the slot still holds the token that was rejected,
// so a sign-in completed while that heartbeat was out stays. Signed out, a manifest fetch. Every
// other failure is silent and lengthens the wait.
asio::awaitable<void> heartbeat_tick(const shell::App& app, HeartbeatTiming& timing);

// The loop body: heartbeat_tick after each wait; never returns. unit is the length of one
// "second" (tests pass milliseconds).
asio::awaitable<void> heartbeat_loop(
    shell::App app, std::chrono::steady_clock::duration unit = std::chrono::seconds(1));

// Spawns heartbeat_loop detached on the app's runtime.
void start_heartbeat_loop(const shell::App& app);

}  // namespace orvane
