// The system's proxy on Linux: GIO's resolver, which follows the desktop's settings, PAC files
// and WPAD through glib-networking's modules, asked where it costs the client least
// (net/proxy_sources_linux.hpp).
#include <string_view>

#include "net/proxy.hpp"
#include "net/proxy_sources_linux.hpp"
#include "os/platform.hpp"

namespace orvane::net {

namespace {

// GIO's names as curl reads them. GIO hands a SOCKS 5 proxy the host name to resolve, which curl
// does only for "socks5h" ("socks5" resolves here); its "socks" leaves the version open.
std::optional<ProxyAddress> curl_address(std::string_view proxy) {
  auto sep = proxy.find("://");
  if (sep == std::string_view::npos) return std::nullopt;
  std::string_view scheme = proxy.substr(0, sep);
  if (scheme == "socks" || scheme == "socks5") return "socks5h" + std::string(proxy.substr(sep));
  for (std::string_view known : {"http", "https", "socks4", "socks4a", "socks5h"})
    if (scheme == known) return std::string(proxy);
  return std::nullopt;
}

}  // namespace

ProxyAddress system_proxy(const ProxyTarget& target) {
  // Outside GNOME, GIO's resolver is libproxy's, which reads HTTP_PROXY from the environment; a
  // CGI program finds its request's Proxy header there. The environment named no proxy of its own
  // for this request (it is asked first), so while that variable is set nothing else is asked.
  if (auto cgi = os::environment_variable("HTTP_PROXY"); cgi && !cgi->empty()) return {};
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
