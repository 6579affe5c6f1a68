// orvane-proxy-lookup URL: GIO's proxies for URL, one a line, in GIO's order; exit status 1 when
// GIO has no answer. The client runs it where GIO's resolver is libproxy, whose modules (a
// JavaScript engine among them) would otherwise stay loaded in the client for good.
#include <cstdio>

#include "net/proxy_sources_linux.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: orvane-proxy-lookup URL\n", stderr);
    return 2;
  }
  auto proxies = orvane::net::gio_proxies(argv[1]);
  if (!proxies) return 1;
  for (const auto& proxy : *proxies) std::printf("%s\n", proxy.c_str());
  return std::fflush(stdout) == 0 ? 0 : 1;
}
