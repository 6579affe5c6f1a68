// The heartbeat loop: one tick per interval, a heartbeat while signed in, else a manifest fetch.
#include "maintenance.hpp"

#include <algorithm>
#include <limits>
#include <memory>
#include <string>
#include <variant>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "api.hpp"
#include "app_state.hpp"
#include "log/log.hpp"
#include "os/platform.hpp"

namespace orvane {

void HeartbeatTiming::on_manifest(std::uint64_t heartbeat_sec) {
  backoff_secs = 0;
  interval_secs = std::max<std::uint64_t>(heartbeat_sec, 5);
}

void HeartbeatTiming::on_failure() {
  backoff_secs = backoff_secs == 0 ? 5 : std::min<std::uint64_t>(backoff_secs * 2, 60);
}

namespace {

// secs units, saturating: a manifest may ask for up to 2^64 - 1 seconds.
std::chrono::steady_clock::duration scaled(std::uint64_t secs,
                                           std::chrono::steady_clock::duration unit) {
  using Rep = std::chrono::steady_clock::duration::rep;
  Rep per = std::max<Rep>(unit.count(), 1);
  if (secs > static_cast<std::uint64_t>(std::numeric_limits<Rep>::max() / per))
    return std::chrono::steady_clock::duration::max();
  return std::chrono::steady_clock::duration(static_cast<Rep>(secs) * per);
}

void send_manifest(const shell::App& app, const AppState& state, const api::Manifest& manifest) {
  state.note_manifest(manifest);
  app.emit("manifest-update", json::dump(api::to_json(manifest)));
}

// Only the changes reach the log: the first failure after a success and the first success after
// failures. An outage of a day would otherwise write a line a minute.
void failed(HeartbeatTiming& timing, const std::string& why) {
  if (timing.backoff_secs == 0) log::warn("heartbeat", "failing, retrying with back-off: " + why);
  timing.on_failure();
}

void succeeded(HeartbeatTiming& timing, std::uint64_t heartbeat_sec) {
  if (timing.backoff_secs != 0) log::info("heartbeat", "recovered");
  timing.on_manifest(heartbeat_sec);
}

}  // namespace

asio::awaitable<void> heartbeat_tick(const shell::App& app, HeartbeatTiming& timing) {
  auto state = app.state<AppState>();
  if (!state) {
    failed(timing, "no application state yet");
    co_return;
  }
  // state is held for the tick: its client is used across the awaits below.
  std::optional<std::string> token = current_token(*state);

  if (!token) {
    auto manifest = co_await state->client.get_manifest();
    if (!manifest) {
      failed(timing, manifest.error());
      co_return;
    }
    succeeded(timing, manifest->heartbeatSec);
    send_manifest(app, *state, *manifest);
    co_return;
  }

  api::HeartbeatOutcome outcome =
      co_await state->client.post_heartbeat(*token, std::string(os::os_name()), state->version);
  if (auto* beat = std::get_if<api::HeartbeatResp>(&outcome)) {
    succeeded(timing, beat->manifest.heartbeatSec);
    send_manifest(app, *state, beat->manifest);
  } else if (std::holds_alternative<api::LoginRejected>(outcome)) {
    timing.on_expired();
    // A sign-in that completed while this heartbeat was out carries another token and stays.
    if (clear_session_if_token(app.app_data_dir(), *state, *token)) {
      log::warn("heartbeat", "the platform no longer accepts the sign-in (401): signed out");
      app.emit("session-expired", "null");
    }
  } else {
    failed(timing, std::get<api::Failed>(outcome).text);
  }
}

asio::awaitable<void> heartbeat_loop(shell::App app, std::chrono::steady_clock::duration unit) {
  HeartbeatTiming timing;
  asio::steady_timer timer(co_await asio::this_coro::executor);
  for (;;) {
    timer.expires_after(scaled(timing.next_wait(), unit));
    co_await timer.async_wait(asio::use_awaitable);
    try {
      co_await heartbeat_tick(app, timing);
    } catch (const std::exception&) {
      // Nothing may end the loop; an unexpected failure counts like any other. Its text may quote
      // what the platform sent, which is not the log's to keep.
      failed(timing, "an unexpected failure");
    }
  }
}

void start_heartbeat_loop(const shell::App& app) {
  asio::co_spawn(app.executor(), heartbeat_loop(app), asio::detached);
}

}  // namespace orvane
