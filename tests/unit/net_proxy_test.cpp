// The proxy decision without sockets: curl's environment variables, Windows' manual settings and
// bypass list, the kept answers of the system, and the curl options each system adds.
#include <gtest/gtest.h>

#include <curl/curl.h>

#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "net/proxy.hpp"
#include "net/system_curl.hpp"
#include "support/system.hpp"

using namespace orvane;
using namespace orvane::testing;

namespace {

// Plain tables drive the environment lookup and the manual-settings parser, while ProxyDecider
// gets a fake lookup that records or blocks its calls, so that caching and sharing can be counted.
// Tests that depend on the environment clear these names first, because a proxy set on the machine
// would be taken before the lookup is asked. The last test holds the options for the platform
// against what the linked curl can do.
constexpr const char* proxy_variables[] = {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY",
                                           "all_proxy",  "ALL_PROXY",  "no_proxy",    "NO_PROXY"};

// None of curl's proxy variables set, for the scope.
struct NoProxyVariables {
  // Pointers keep each guard at one address while the vector grows, and the guards last as long as
  // this object.
  std::vector<std::unique_ptr<ScopedEnv>> cleared;
  NoProxyVariables() {
    for (const char* name : proxy_variables)
      cleared.push_back(std::make_unique<ScopedEnv>(name, std::nullopt));
  }
};

}  // namespace

TEST(Proxy, the_environment_names_a_proxy_by_curls_rules) {
  struct Case {
    // Set in this order after everything else has been cleared.
    std::vector<std::pair<const char*, const char*>> set;
    const char* scheme;
    std::optional<std::string> expected;
  };
  std::vector<Case> cases = {
      {{}, "https", std::nullopt},
      {{{"http_proxy", "http://h:1"}}, "http", "http://h:1"},
      {{{"http_proxy", "http://h:1"}}, "https", std::nullopt},
      {{{"HTTPS_PROXY", "h:2"}}, "https", "h:2"},
      {{{"ALL_PROXY", "socks5://h:4"}}, "http", "socks5://h:4"},
      {{{"https_proxy", "h:3"}, {"all_proxy", "h:5"}}, "https", "h:3"},
      {{{"NO_PROXY", "*"}}, "https", std::nullopt},
  };
#ifndef _WIN32
  // Windows' variable names have no case: there HTTP_PROXY is http_proxy.
  cases.push_back({{{"HTTP_PROXY", "http://h:6"}}, "http", std::nullopt});
  // Lower case wins when both spellings are set. On Windows the two would be one variable and the
  // second value would replace the first.
  cases.push_back({{{"https_proxy", "h:3"}, {"HTTPS_PROXY", "h:2"}}, "https", "h:3"});
#endif
  for (const auto& c : cases) {
    // Built anew for each case and before `set`: the case's values go in after the clearing, and
    // their guards are destroyed before these.
    NoProxyVariables clean;
    std::vector<std::unique_ptr<ScopedEnv>> set;
    set.reserve(c.set.size());
    for (auto [name, value] : c.set) set.push_back(std::make_unique<ScopedEnv>(name, value));
    EXPECT_EQ(net::environment_proxy(c.scheme), c.expected)
        << c.scheme << " with " << (c.set.empty() ? "nothing" : c.set[0].first);
  }
}

TEST(Proxy, windows_manual_settings_pick_a_proxy_per_scheme_and_honour_the_bypass_list) {
  struct Case {
    // Either one address for every scheme, or scheme=address entries parted by a semicolon or a
    // space.
    const char* proxies;
    // Hosts that go direct, parted by semicolons or commas; <local> stands for names without a
    // dot.
    const char* bypass;
    const char* scheme;
    const char* host;
    int port;
    // Empty means a direct connection.
    const char* expected;
  };
  const Case cases[] = {
      {"", "", "https", "api.example.com", 443, ""},
      {"proxy:8080", "", "https", "api.example.com", 443, "http://proxy:8080"},
      {"proxy:8080", "", "http", "api.example.com", 80, "http://proxy:8080"},
      {"http=h:1;https=s:2", "", "https", "a.example", 443, "http://s:2"},
      {"http=h:1;https=s:2", "", "http", "a.example", 80, "http://h:1"},
      {"HTTP=h:1 ftp=f:3", "", "https", "a.example", 443, ""},
      {"ftp=f:3;socks=k:1080", "", "https", "a.example", 443, "socks4://k:1080"},
      {"https=s:2;socks=k:1080", "", "https", "a.example", 443, "http://s:2"},
      {"https=https://s:2", "", "https", "a.example", 443, "https://s:2"},
      {"proxy:8080", "<local>", "https", "intranet", 443, ""},
      {"proxy:8080", "<local>", "https", "intranet.corp", 443, "http://proxy:8080"},
      {"proxy:8080", "*.corp;10.*", "https", "api.corp.example", 443, "http://proxy:8080"},
      {"proxy:8080", "*.corp;10.*", "https", "api.corp", 443, ""},
      {"proxy:8080", "*.corp;10.*", "https", "10.1.2.3", 443, ""},
      {"proxy:8080", "*.CORP", "https", "api.corp", 443, ""},
      {"proxy:8080", "127.0.0.1", "http", "127.0.0.1", 8787, ""},
      {"proxy:8080", "127.0.0.1:8787", "http", "127.0.0.1", 8787, ""},
      {"proxy:8080", "127.0.0.1:9999", "http", "127.0.0.1", 8787, "http://proxy:8080"},
      {"proxy:8080", "http://api.corp", "https", "api.corp", 443, "http://proxy:8080"},
      {"proxy:8080", "https://api.corp", "https", "api.corp", 443, ""},
      {"proxy:8080", "::1", "https", "[::1]", 443, ""},
      {"proxy:8080", "a.corp, b.corp", "https", "b.corp", 443, ""},
      {"proxy:8080", "corp", "https", "api.corp", 443, "http://proxy:8080"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(net::manual_proxy(c.proxies, c.bypass, c.scheme, c.host, c.port), c.expected)
        << '"' << c.proxies << "\" bypass \"" << c.bypass << "\" for " << c.scheme << "://"
        << c.host << ":" << c.port;
}

TEST(Proxy, the_environment_goes_first_and_the_systems_answer_is_kept_per_scheme_host_and_port) {
  NoProxyVariables clean;
  // Holds the target as the lookup receives it, which shows the host in lower case and the port
  // filled in.
  std::vector<std::string> asked;
  auto lookup = [&](const net::ProxyTarget& target) {
    asked.push_back(target.scheme + " " + target.host + " " + std::to_string(target.port));
    return net::ProxyAddress("http://system:3128");
  };
  // A minute outlasts the test, so no answer expires between the calls.
  net::ProxyDecider kept(std::chrono::minutes(1), lookup);
  EXPECT_EQ(kept.proxy_for("https://API.example.com/a"), "http://system:3128");
  // Same key as the call before: letter case, an explicit default port, path and query make no
  // difference. The four calls therefore leave three lookups.
  EXPECT_EQ(kept.proxy_for("https://api.example.com:443/b?c"), "http://system:3128");
  EXPECT_EQ(kept.proxy_for("http://api.example.com/a"), "http://system:3128");
  EXPECT_EQ(kept.proxy_for("https://api.example.com:8443/a"), "http://system:3128");
  EXPECT_EQ(asked, (std::vector<std::string>{"https api.example.com 443", "http api.example.com 80",
                                             "https api.example.com 8443"}));
  {
    // The host below is new to the decider, so a kept answer cannot be what comes back; the count
    // staying at three shows the lookup was skipped.
    ScopedEnv env("https_proxy", "http://env:1");
    EXPECT_EQ(kept.proxy_for("https://other.example/"), "http://env:1");
  }
  EXPECT_EQ(asked.size(), 3u);

  // With no lifetime, each of two calls in a row asks again, which takes the shared count from 3
  // to 5.
  net::ProxyDecider fresh(std::chrono::milliseconds(0), lookup);
  fresh.proxy_for("https://api.example.com/");
  fresh.proxy_for("https://api.example.com/");
  EXPECT_EQ(asked.size(), 5u);
}

TEST(Proxy, requests_that_want_the_same_answer_at_once_ask_the_system_once) {
  NoProxyVariables clean;
  std::mutex lock;
  // Signals both ways: the lookup tells the test it was entered, and the test tells the lookup to
  // return.
  std::condition_variable changed;
  int asked = 0;
  bool released = false;
  auto lookup = [&](const net::ProxyTarget&) {
    std::unique_lock guard(lock);
    ++asked;
    changed.notify_all();
    // Waiting gives up the mutex, so the test can read `asked` and set `released`, and a second
    // lookup could get in and be counted.
    changed.wait(guard, [&] { return released; });
    return net::ProxyAddress("http://system:3128");
  };
  // Nothing is kept, so only a shared lookup keeps the second request from asking again.
  net::ProxyDecider decider(std::chrono::milliseconds(0), lookup);
  // Each is written by one thread and read only after that thread is joined.
  net::ProxyAddress first, second;
  std::thread a([&] { first = decider.proxy_for("https://api.example.com/a"); });
  {
    // Thread b must not start until a is inside the lookup, or there might be no pending answer
    // for it to share.
    std::unique_lock guard(lock);
    changed.wait(guard, [&] { return asked == 1; });
  }
  std::thread b([&] { second = decider.proxy_for("https://api.example.com/b"); });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // b reaches the shared answer
  {
    std::lock_guard guard(lock);
    // Stays true from here on, so the lookup made by the last request returns at once.
    released = true;
  }
  changed.notify_all();
  a.join();
  b.join();
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(first, "http://system:3128");
  EXPECT_EQ(second, "http://system:3128");
  // Once answered, nothing is left waiting: the next request asks again.
  decider.proxy_for("https://api.example.com/c");
  EXPECT_EQ(asked, 2);
}

TEST(Proxy, each_systems_curl_options) {
  auto options = net::system_curl_options();
#ifdef _WIN32
  // Revocation best effort, any proxy scheme, and the logged-in user for Negotiate and NTLM: the
  // library has to be built with SSPI for those to exist.
  EXPECT_EQ(options.ssl_options & CURLSSLOPT_REVOKE_BEST_EFFORT, CURLSSLOPT_REVOKE_BEST_EFFORT);
  // curl defines its CURLAUTH bits as unsigned long but takes the option as a long, hence the
  // cast.
  EXPECT_EQ(options.proxy_auth, static_cast<long>(CURLAUTH_ANY));
  EXPECT_TRUE(options.proxy_login_as_user);
  // Read from the library at run time, so a curl linked without these features fails here.
  int features = curl_version_info(CURLVERSION_NOW)->features;
  for (int needed : {CURL_VERSION_SSPI, CURL_VERSION_SPNEGO, CURL_VERSION_NTLM})
    EXPECT_NE(features & needed, 0) << "curl feature bit " << needed;
  // The best-effort revocation flag has an effect only with this TLS backend.
  EXPECT_STREQ(curl_version_info(CURLVERSION_NOW)->ssl_version, "Schannel");
#else
  EXPECT_EQ(options.ssl_options, 0);
  // Basic is also what curl uses for a proxy when nothing is set.
  EXPECT_EQ(options.proxy_auth, static_cast<long>(CURLAUTH_BASIC));
  EXPECT_FALSE(options.proxy_login_as_user);
#endif
}
