// The system's proxy on Linux: GIO's resolver, which follows the desktop's settings, PAC files
// and WPAD through glib-networking's modules, asked where it costs the client least
// (net/proxy_sources_linux.hpp).
#include <string_view>

#include "net/proxy.hpp"
#include "net/proxy_sources_linux.hpp"

namespace orvane::net {

namespace {

// GIO's names that curl takes as they are; its "socks" leaves the version open, and curl needs
// one.
std::optional<ProxyAddress> curl_address(std::string_view proxy) {
  auto sep = proxy.find("://");
  if (sep == std::string_view::npos) return std::nullopt;
  std::string_view scheme = proxy.substr(0, sep);
  if (scheme == "socks") return "socks5" + std::string(proxy.substr(sep));
  for (std::string_view known : {"http", "https", "socks4", "socks4a", "socks5", "socks5h"})
    if (scheme == known) return std::string(proxy);
  return std::nullopt;
}

}  // namespace

ProxyAddress system_proxy(const ProxyTarget& target) {
  static const std::filesystem::path helper = installed_helper();
  auto proxies = system_proxies(target.url, helper);
  if (!proxies) return {};
  // The first one curl can speak; "direct://" ends the list's usable part.
  for (const std::string& proxy : *proxies) {
    if (proxy == "direct://") break;
    if (auto address = curl_address(proxy)) return *address;
  }
  return {};
}

}  // namespace orvane::net
