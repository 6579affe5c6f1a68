// orvane-proxy-lookup: GIO's proxies for the URL on the first line of its standard input, one a
// line, in GIO's order; exit status 1 when GIO has no answer. The client runs it where GIO's
// resolver is libproxy, whose modules (a JavaScript engine among them) would otherwise stay loaded
// in the client for good.
#include <iostream>
#include <string>

#include "net/proxy_sources_linux.hpp"

int main() {
  std::string url;
  if (!std::getline(std::cin, url) || url.empty()) {
    std::cerr << "usage: orvane-proxy-lookup < a line with the URL\n";
    return 2;
  }
  auto proxies = orvane::net::gio_proxies(url);
  if (!proxies) return 1;
  for (const auto& proxy : *proxies) std::cout << proxy << '\n';
  std::cout.flush();
  return std::cout ? 0 : 1;
}
