// The signed-update facility: check, download, verify, install.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>

#include "shell/builder.hpp"

namespace orvane::update {

struct Settings {
  std::vector<std::string> endpoints;
  std::string pubkey;  // base64 of a minisign public key file
  std::uint64_t max_package_bytes = 1ULL << 30;
  // Only tests set these: extra trusted roots for the update host, and the executable a Linux
  // package replaces (default: the running one).
  std::string ca_file;
  std::filesystem::path target_executable;
};

// Registers the facility: keeps its settings in the app's state registry.
shell::Plugin plugin(Settings settings);

// The command: false when nothing newer is offered, true when a newer version was installed and
// installation returned (Linux); on Windows a started installer ends the process instead. Every
// failure is the facility's text.
asio::awaitable<std::expected<bool, std::string>> install_update(shell::App app);

}  // namespace orvane::update
