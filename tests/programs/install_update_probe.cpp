// The client's update command without its window, for the install test under Wine: checks the
// update host, downloads, verifies and installs, as the update action does. Its settings come from
// the environment, so that its own command line (passed on to the installer) stays empty:
//   ORVANE_PROBE_ENDPOINT   the update manifest's address
//   ORVANE_PROBE_PUBKEY     the `pubkey` setting
//   ORVANE_PROBE_CA_FILE    trusted roots for the update host (PEM)
//   ORVANE_PROBE_KIND       the package kind ("msi", "nsis"), or unset
//   ORVANE_PROBE_MARKER     a file the shell's clean-up creates once the installer has started
//   ORVANE_PROBE_POLICY_KEY the update policy's key under HKLM and HKCU, or unset for none
// A started installer ends the process with 0; otherwise it prints the outcome and exits 1.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>

#include "update/update.hpp"

namespace {

std::string env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

}  // namespace

int main() {
  orvane::update::Settings settings;
  settings.endpoints = {env("ORVANE_PROBE_ENDPOINT")};
  settings.pubkey = env("ORVANE_PROBE_PUBKEY");
  settings.current_version = "0.1.0";
  settings.ca_file = env("ORVANE_PROBE_CA_FILE");
  if (auto kind = env("ORVANE_PROBE_KIND"); !kind.empty()) settings.package_kind = kind;
  if (auto key = env("ORVANE_PROBE_POLICY_KEY"); !key.empty())
    settings.policy = orvane::update::PolicySource{.on_windows = {.key = key}};
  // As the tests' builds of the client: the publish step names version and platform.
  settings.require_binding = true;
  settings.before_exit = [marker = env("ORVANE_PROBE_MARKER")] {
    std::ofstream(marker) << "cleaned up\n";
  };

  asio::io_context context;
  std::optional<std::expected<bool, std::string>> outcome;
  asio::co_spawn(context, orvane::update::run_update(std::move(settings)),
                 [&](std::exception_ptr, std::expected<bool, std::string> result) {
                   outcome = std::move(result);
                 });
  context.run();
  if (!outcome) {
    std::puts("no outcome");
  } else if (*outcome) {
    std::printf("answered %s\n", **outcome ? "true" : "false");
  } else {
    std::printf("failed: %s\n", outcome->error().c_str());
  }
  return 1;
}
