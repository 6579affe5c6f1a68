// The signed-update facility: settings, and the command that checks, downloads, verifies, installs.
#include "update/update.hpp"

#include <memory>

#include "net/http.hpp"
#include "update/check.hpp"
#include "update/download.hpp"
#include "update/install.hpp"
#include "update/manifest.hpp"
#include "update/minisign.hpp"
#include "update/version.hpp"

namespace orvane::update {

shell::Plugin plugin(Settings settings) {
  return
      [settings = std::move(settings)](const shell::App& app) -> std::expected<void, std::string> {
        app.manage(std::make_shared<Settings>(settings));
        return {};
      };
}

asio::awaitable<std::expected<bool, std::string>> install_update(shell::App app) {
  // No registered settings reads as no endpoints.
  Settings settings;
  if (auto registered = app.state<Settings>()) settings = *registered;
  co_return co_await run_update(std::move(settings));
}

asio::awaitable<std::expected<bool, std::string>> run_update(Settings settings) {
  if (auto ok = check_endpoints(settings.endpoints); !ok) co_return std::unexpected(ok.error());
  auto running = parse_version(settings.current_version);
  if (!running) co_return std::unexpected(running.error());

  // A client of its own for this call, not the shared one: other trusted roots, no time limit.
  auto client = net::HttpClient::create({.total_timeout = std::chrono::milliseconds(0),
                                         .user_agent = "orvane-updater/" + settings.current_version,
                                         .ca_file = settings.ca_file});
  if (!client) co_return std::unexpected(client.error());

  const Target target = current_target(settings.package_kind);
  auto manifest =
      co_await check_for_update(*client, settings.endpoints, settings.current_version, target);
  if (!manifest) co_return std::unexpected(manifest.error());
  if (!*manifest) co_return false;

  // The entry is chosen before the version is compared: a manifest without one for this client
  // is an error even when it offers nothing newer.
  auto entry = choose_platform(**manifest, target);
  if (!entry) co_return std::unexpected(entry.error());
  if (compare_versions((*manifest)->version, *running) <= 0) co_return false;

  auto package = co_await download_package(*client, entry->url,
                                           {settings.stall_after, settings.max_package_bytes});
  if (!package) co_return std::unexpected(package.error());

  // Nothing touches the disk before the signature holds.
  if (auto ok = verify_package(settings.pubkey, entry->signature, *package); !ok)
    co_return std::unexpected(ok.error());
  co_return install_package(*package, {settings.target_executable});
}

}  // namespace orvane::update
