// The signed-update facility: settings, and the command that checks, downloads, verifies, installs.
#include "update/update.hpp"

#include <atomic>
#include <chrono>
#include <memory>
#include <string_view>

#include "log/log.hpp"
#include "net/http.hpp"
#include "update/binding.hpp"
#include "update/check.hpp"
#include "update/download.hpp"
#include "update/install.hpp"
#include "update/manifest.hpp"
#include "update/minisign.hpp"
#include "update/package.hpp"
#include "update/version.hpp"

namespace orvane::update {

namespace {

std::unexpected<std::string> managed_by_administrator() {
  return std::unexpected(std::string("更新由系统管理员管理"));
}

std::unexpected<std::string> installing_now() {
  return std::unexpected(std::string("正在安装更新，请稍候"));
}

// Clears the flag when the install step ends, or when the runtime drops a call parked in it.
struct Installing {
  explicit Installing(std::shared_ptr<std::atomic<bool>> flag) : flag(std::move(flag)) {}
  Installing(const Installing&) = delete;
  Installing& operator=(const Installing&) = delete;
  ~Installing() { *flag = false; }
  std::shared_ptr<std::atomic<bool>> flag;
};

// For the log: the kind of package installed.
std::string kind_name(PackageKind kind) {
  switch (kind) {
    case PackageKind::nsis:
      return "nsis";
    case PackageKind::msi:
      return "msi";
    case PackageKind::zip:
      return "zip";
    case PackageKind::elf:
      return "executable";
    case PackageKind::deb:
      return "deb";
    case PackageKind::unknown:
      break;
  }
  return "unknown";
}

}  // namespace

shell::Plugin plugin(Settings settings) {
  if (!settings.installing) settings.installing = std::make_shared<std::atomic<bool>>(false);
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
  settings.before_exit = [app] { app.before_exit(); };
  auto client = make_client(settings);
  if (!client) co_return std::unexpected(client.error());
  // A download in flight when the application ends must not outlive its runtime.
  auto stop_with_app = app.on_shutdown([client = *client] { client.stop(); });
  auto installed = co_await run_update(std::move(settings), *client);
  if (!installed)
    log::warn("update", "not installed: " + installed.error());
  else
    log::info("update", *installed ? "installed" : "no newer version offered");
  co_return installed;
}

std::expected<net::HttpClient, std::string> make_client(const Settings& settings) {
  // A client of its own for the call, not the shared one: other trusted roots, and no time limit
  // of the platform's requests: the check and the download carry their own deadlines.
  return net::HttpClient::create({.total_timeout = std::chrono::milliseconds(0),
                                  .user_agent = "orvane-updater/" + settings.current_version,
                                  .ca_file = settings.ca_file,
                                  .max_body = settings.max_manifest_bytes});
}

asio::awaitable<std::expected<bool, std::string>> run_update(Settings settings) {
  auto client = make_client(settings);
  if (!client) co_return std::unexpected(client.error());
  co_return co_await run_update(std::move(settings), *client);
}

asio::awaitable<std::expected<bool, std::string>> run_update(Settings settings,
                                                             net::HttpClient client) {
  // Read at each call, so that a policy set while the client runs applies at once.
  if (settings.policy) {
    const UpdatePolicy policy = read_update_policy(*settings.policy);
    if (!policy.note.empty()) log::warn("update", "policy: " + policy.note);
    if (policy.updates_disabled) {
      log::info("update", "turned off by the administrator's policy: no request made");
      co_return managed_by_administrator();
    }
  }
  // A second call while a package installs would only start a second installer behind the first.
  if (settings.installing && *settings.installing) co_return installing_now();
  if (auto ok = check_endpoints(settings.endpoints); !ok) co_return std::unexpected(ok.error());
  auto running = parse_version(settings.current_version);
  if (!running) co_return std::unexpected(running.error());

  const Target target = current_target(settings.package_kind);
  log::info("update", "checking " + log::host_of(settings.endpoints.front()) + " for " + target.os +
                          "-" + target.arch + (target.kind ? "-" + *target.kind : ""));
  auto manifest = co_await check_for_update(
      client, settings.endpoints, settings.current_version, target,
      {settings.min_rate, settings.max_manifest_bytes, settings.manifest_deadline});
  if (!manifest) co_return std::unexpected(manifest.error());
  if (!*manifest) co_return false;

  // The entry is chosen before the version is compared: a manifest without one for this client
  // is an error even when it offers nothing newer.
  auto entry = choose_platform(**manifest, target);
  if (!entry) co_return std::unexpected(entry.error());
  log::info("update", "offered " + version_text((*manifest)->version) + " as " +
                          (entry->key.empty() ? "the package for every target" : entry->key) +
                          " from " + log::host_of(entry->url));
  if (compare_versions((*manifest)->version, *running) <= 0) co_return false;
  // The signature protects the bytes, not their confidentiality: the package travels over TLS like
  // the manifest that named it.
  if (auto ok = check_package_url(entry->url); !ok) co_return std::unexpected(ok.error());

  const auto started = std::chrono::steady_clock::now();
  auto package = co_await download_package(
      client, entry->url,
      {settings.min_rate, settings.max_package_bytes, settings.package_deadline});
  if (!package) co_return std::unexpected(package.error());
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - started);
  log::info("update", "downloaded " + std::to_string(package->size()) + " bytes in " +
                          std::to_string(took.count()) + " ms");

  // Nothing touches the disk before the signature holds and names what the manifest offered: the
  // manifest is not signed, so only the signature can tie these bytes to a version and a target.
  auto comment = verify_package(settings.pubkey, entry->signature, *package);
  if (!comment) co_return std::unexpected(comment.error());
  const Offer offer{(*manifest)->version, *running, *entry, target};
  if (auto ok = check_binding(*comment, offer, settings.require_binding); !ok)
    co_return std::unexpected(ok.error());
  // Which key signed tells, while keys are rotated, whether the next one is in use yet.
  log::info("update", "signature by key " + signature_key_id(entry->signature).value_or("?") +
                          " verified and bound to the offer: " + *comment);
  // Calls that downloaded side by side install one at a time.
  if (!settings.installing) settings.installing = std::make_shared<std::atomic<bool>>(false);
  if (settings.installing->exchange(true)) co_return installing_now();
  const Installing installing{settings.installing};
  log::info("update", "installing a package of kind " + kind_name(detect_package_kind(*package)));
  // Named, not a temporary in the co_await: g++ 12 destroys such a temporary twice.
  InstallOptions options{.on_linux = {settings.target_executable},
                         .on_windows = {settings.before_exit},
                         .package_kind = settings.package_kind};
  co_return co_await install_package(std::move(*package), std::move(options));
}

}  // namespace orvane::update
