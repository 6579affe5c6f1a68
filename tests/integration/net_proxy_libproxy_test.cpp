// The HTTP client where GIO's proxy resolver is libproxy's, as on any desktop but GNOME, which
// reads the environment's proxy variables itself.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "net/http.hpp"
#include "support/http_client.hpp"
#include "support/loopback_server.hpp"
#include "support/run_coroutine.hpp"
#include "support/self_signed_cert.hpp"
#include "support/silent_socket.hpp"
#include "support/system.hpp"

using namespace orvane;
using namespace orvane::testing;

namespace {

// GIO picks its resolver once per process, before anything asks.
const bool libproxy_resolver = [] {
  setenv("GIO_USE_PROXY_RESOLVER", "libproxy", 1);
  return true;
}();

// What GIO's own resolver in this process answers for url: its first proxy.
std::string gio_proxy(const std::string& url) {
  gchar** proxies =
      g_proxy_resolver_lookup(g_proxy_resolver_get_default(), url.c_str(), nullptr, nullptr);
  std::string first = proxies != nullptr && proxies[0] != nullptr ? proxies[0] : "";
  g_strfreev(proxies);
  return first;
}

}  // namespace

// A CGI program finds its request's Proxy header in HTTP_PROXY.
TEST(HttpProxy, uppercase_http_proxy_is_never_used_even_where_the_resolver_reads_it) {
  std::vector<std::unique_ptr<ScopedEnv>> clean;
  for (const char* name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY",
                           "no_proxy", "NO_PROXY"})
    clean.push_back(std::make_unique<ScopedEnv>(name, std::nullopt));
  TempDir dir;
  auto cert = make_self_signed(dir.path());
  // Nothing listens there: a request sent that way fails.
  const std::string named = "http://127.0.0.1:" + std::to_string(refused_port());
  ScopedEnv cgi("HTTP_PROXY", named);
  for (const std::string scheme : {"http", "https"}) {
    SCOPED_TRACE(scheme);
    LoopbackServer server(scheme == "https" ? std::optional<TlsFiles>(cert) : std::nullopt);
    server.answer("/d", 200, "direct", "text/plain");
    const std::string url = server.origin(scheme) + "/d";
    ASSERT_EQ(gio_proxy(url), named) << "GIO's resolver here does not read HTTP_PROXY";
    auto result = run(make_client({.ca_file = cert.cert}).send(get(url)));
    ASSERT_TRUE(result) << text_of(result);
    EXPECT_EQ(result->body, "direct");
  }
}
