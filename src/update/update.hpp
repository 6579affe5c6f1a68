// The signed-update facility: check, download, verify, install.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>

#include "net/http.hpp"
#include "shell/app.hpp"
#include "shell/builder.hpp"
#include "update/policy.hpp"

namespace orvane::update {

struct Settings {
  std::vector<std::string> endpoints;
  std::string pubkey;           // base64 of a minisign public key file
  std::string current_version;  // the running version, e.g. "0.1.0"
  // "msi", "nsis", "deb"; none for an unpackaged build. A known kind installs only its own kind.
  std::optional<std::string> package_kind;
  std::uint64_t max_package_bytes = 1ULL << 30;
  std::uint64_t max_manifest_bytes = 8ULL << 20;
  // A manifest request or download that moves fewer bytes than this in its window fails, and one
  // that keeps just above it ends at its deadline: a host that trickles cannot hold the call open.
  net::MinRate min_rate{.bytes = std::uint64_t{60} * 1024, .window = std::chrono::seconds(60)};
  net::Deadline manifest_deadline{.base = std::chrono::minutes(2)};
  net::Deadline package_deadline{.base = std::chrono::minutes(10),
                                 .bytes_per_second = std::uint64_t{64} * 1024};
  // Refuse a package whose signature's trusted comment does not name the offered version and
  // platform key (the build's ORVANE_UPDATE_REQUIRE_BINDING); otherwise only what a comment names
  // is checked.
  bool require_binding = false;
  // Only tests and development builds set these: the trusted roots for the update host (a PEM
  // file in place of the system's), and the executable a Linux package replaces (default: the
  // running one).
  std::string ca_file;
  std::filesystem::path target_executable;
  // Runs just before a started installer ends the process (Windows); install_update sets it to
  // the shell's clean-up.
  std::function<void()> before_exit;
  // Set while a package installs, and shared by the copies of one application's settings (plugin()
  // makes it): a call that finds it set answers at once that an update is being installed. None:
  // the call is not held apart from others.
  std::shared_ptr<std::atomic<bool>> installing;
  // Where the administrator's policy is read at every call; none: there is no policy to read.
  std::optional<PolicySource> policy;
};

// Registers the facility: keeps its settings in the app's state registry.
shell::Plugin plugin(Settings settings);

// The command: false when nothing newer is offered, true when a newer version was installed and
// installation returned (Linux; a Debian package handed to the desktop's software installer also
// answers true); on Windows a started installer ends the process instead. Every failure is the
// facility's text. Runs on the async runtime; waiting for an installer holds none of its threads.
asio::awaitable<std::expected<bool, std::string>> install_update(shell::App app);

// The same with the settings given directly, through a client made for the call.
asio::awaitable<std::expected<bool, std::string>> run_update(Settings settings);
asio::awaitable<std::expected<bool, std::string>> run_update(Settings settings,
                                                             net::HttpClient client);

// The updater's own HTTP client for one call: the settings' trusted roots and manifest cap, the
// facility's user agent, no time limit beyond the minimum rate and the deadlines.
std::expected<net::HttpClient, std::string> make_client(const Settings& settings);

}  // namespace orvane::update
