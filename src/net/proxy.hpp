// Which proxy a request goes through: curl's environment variables first, else the system's
// settings (GIO's resolver on Linux, WinHTTP's on Windows).
#pragma once

#include <chrono>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "net/url.hpp"

namespace orvane::net {

// A proxy address as curl takes it ("http://host:port", "socks5://host:port"); empty for none.
using ProxyAddress = std::string;

// The proxy curl's own environment variables name for a request with this scheme: http_proxy for
// http (lower case only, as curl reads it), https_proxy or HTTPS_PROXY for https, then all_proxy
// or ALL_PROXY. None when they name none. NO_PROXY is not read here: curl applies it to every
// proxy it is given.
std::optional<ProxyAddress> environment_proxy(std::string_view scheme);

// A request's address and the parts of it that a decision looks at (scheme and host in lower
// case, the port filled in from the scheme when the address has none).
struct ProxyTarget {
  std::string url;
  std::string scheme;
  std::string host;
  int port = 0;
};

// What the system's settings say for a request; empty for none, and for any failure. May take
// seconds (a PAC script, WPAD): never call it on the UI thread. One file per system.
ProxyAddress system_proxy(const ProxyTarget& target);

// One decision per request: the environment's proxy when it names one, else the system's, which
// is kept per scheme, host and port for `keep` so that a PAC script is not run for every request,
// and asked once for requests that want it at the same time. Safe to use from any thread.
class ProxyDecider {
 public:
  using Lookup = std::function<ProxyAddress(const ProxyTarget& target)>;
  explicit ProxyDecider(std::chrono::milliseconds keep = std::chrono::seconds(30),
                        Lookup lookup = system_proxy);

  // url must be one the HTTP client accepts (http or https, with a host).
  ProxyAddress proxy_for(const Url& url);
  ProxyAddress proxy_for(const std::string& url);

 private:
  struct Kept {
    ProxyAddress proxy;
    std::chrono::steady_clock::time_point until;
  };
  std::chrono::milliseconds keep_;
  Lookup lookup_;
  std::mutex lock_;
  std::map<std::string, Kept> kept_;  // under lock_; by "scheme://host:port"
  // Lookups under way, by the same key: a second request for the address waits for the first's
  // answer instead of asking the system again.
  std::map<std::string, std::shared_future<ProxyAddress>> asking_;  // under lock_
};

// Windows' manual proxy settings applied to one request: `proxies` is "host:port" for every
// scheme or a list of "scheme=host:port" entries (";" or blanks between them, "socks=" a SOCKS
// proxy for any scheme); `bypass` a list of host patterns with "*" wildcards, an optional
// "scheme://" and ":port", and "<local>" for any host name without a dot. Empty for none.
ProxyAddress manual_proxy(std::string_view proxies, std::string_view bypass,
                          std::string_view scheme, std::string_view host, int port);

}  // namespace orvane::net
